"""Home at scale in the window users get: the desktop program's own WebKitGTK window on a virtual display with a
window manager, over the fake command-line tool serving thousands of apps and hundreds of launchpad folders, keys
pressed with xdotool as a user presses them. Each round starts the program afresh in a configuration and page storage
of its own and measures, by the machine's one clock:

- opening Home: from the start of the page's navigation, and from the frame the shell first shows in, to the first
  frame painted with the folder tree and the root's tiles;
- opening All apps: from the click on its tree row to the frame painted with it;
- each keystroke of a word typed in All apps' search: from the key press sent to the display to the frame painted
  after the list was narrowed, less the search's pause (120 ms), which is waiting by design; of which the delivery,
  from the press to the page's input event, and the drawing, from the list drawn to the frame painted;
- the web process's resident memory at Home and after the typing (the goal's measure), and after the typing its
  proportional and private memory beside it.

A frame counts as painted once a task queued in the frame's animation callback runs (the page's thread has then
drawn it). Medians of the rounds are printed beside the goals (Home <= 1 000 ms from navigation, a keystroke <= 50 ms
beyond the pause, the web process <= 300 MB at 10 000 apps and 500 folders), and for Home and the keystrokes their
90th percentile and how many rounds were over the goal. Each round over a goal is told as a timeline: Home's from the
document's own steps (read, style sheet and page script read, parsed, scripts run) and the page's marks (its script
started, the server started, the shell shown, the launchpad's and the apps' answers, Home drawn) to the frame
painted; a keystroke's from its press to the page's input event, the end of the pause, the folder tree and the
entries narrowed, the page drawn and the frame painted. `--cores` pins everything to those cores and `--busy` starts
processes there that keep them half busy; `--json` keeps every round's figures. `--program` names another build of the
probe program to measure in interleaved rounds beside this checkout's, with its ratio. Every round also opens this
checkout's window over 3 apps and one folder, the baseline of the same run: what the web process holds with next to
nothing drawn (WebKit's own, the libraries it maps among it) and how long the same steps take with next to nothing to
read or draw; the figures are printed as ratios to it as well.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_window_home.py [--apps 10000] [--folders 500]
        [--rounds 5] [--program other/build/desktop/tolvane_desktop_probe] [--cores 10,11 --busy 2] [--json out.json]
"""
import argparse
import json
import math
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "desktop" / "tests" / "e2e"))

from desktop_e2e import DESKTOP_PROBE, FakeTool, Screen, _started_with_announcement, noted  # noqa: E402

GOALS = {"home": 1000, "keystroke": 50, "memory": 300}
SEARCH_PAUSE_MS = 120
TYPED = "app-19"
GUARD = 180
BASELINE = "baseline: 3 apps"
# The page's marks of a keystroke: the narrowing worked out during the pause, its start once the pause is over, the
# folder tree and the entries narrowed, the page drawn.
KEYSTROKE_MARKS = ("home foreseen", "home narrowing", "home folders drawn", "home entries found", "home drawn")

# Runs in the page from its load on: watches each frame for the shell and for Home drawn, then opens All apps, takes
# the keys the benchmark presses in its search, and answers every stamp on the machine's clock (milliseconds since
# the epoch). `TITLES` are the titles All apps shows once narrowed by each prefix of the typed word.
PROBE = """
const now = () => performance.timeOrigin + performance.now();
const note = (message) => window.__TOLVANE__.invoke("record_app_log", { message: `bench: ${message}` });
// The stamp of the first frame painted once `drawn()` holds.
const painted = (drawn) => new Promise((resolve) => {
  const look = () => (drawn() ? setTimeout(() => resolve(now())) : requestAnimationFrame(look));
  requestAnimationFrame(look);
});
const out = { navigation: performance.timeOrigin, probeStart: now(), homeBeforeProbe: false };
// The page's own marks (the last of each name) and the document's steps, on the machine's clock.
const marks = () => Object.fromEntries(performance.getEntriesByType("mark")
  .map((mark) => [mark.name, performance.timeOrigin + mark.startTime]));
const documentSteps = () => {
  const [loaded] = performance.getEntriesByType("navigation");
  const resource = (ending) => performance.getEntriesByType("resource").find((one) => one.name.endsWith(ending));
  const at = (value) => (value ? performance.timeOrigin + value : null);
  return { "document read": at(loaded?.responseEnd), "style sheet read": at(resource("/styles/index.css")?.responseEnd),
    "page script read": at(resource("/main.js")?.responseEnd), "HTML parsed": at(loaded?.domInteractive),
    "scripts run": at(loaded?.domContentLoadedEventStart), "loaded": at(loaded?.loadEventEnd) };
};
const homeDrawn = () => document.querySelector("#home-folders .folder-tree-row[data-id='marketplace'] .folder-tree-count")
  && document.querySelector("#launchpad-tiles .launchpad-folder");
out.homeBeforeProbe = Boolean(homeDrawn());
const shellShown = painted(() => !document.getElementById("shell").hidden);
out.home = await painted(homeDrawn);
out.shell = await shellShown;
out.homeSteps = { ...documentSteps(), ...marks(), "probe started": out.probeStart, "shell painted": out.shell };
await note("home");
const title = () => document.getElementById("home-title").textContent;
const allApps = document.querySelector("#home-folders .folder-tree-row[data-id='marketplace']");
const clicked = now();
allApps.click();
out.allApps = (await painted(() => title() === TITLES.all)) - clicked;
const field = document.querySelector(".filter-search-input");
field.focus();
// Every render of the list draws its title anew, the same text or not: the narrowing of a key is seen there.
let renders = 0;
let rendered = 0;
new MutationObserver(() => { renders += 1; rendered = now(); }).observe(document.getElementById("home-title"), { childList: true, subtree: true });
out.typed = [];
let inputs = 0;
field.addEventListener("input", () => { inputs += 1; });
await note("ready");
for (let at = 0; at < TITLES.typed.length; at++) {
  await new Promise((resolve) => {
    const wait = () => (inputs > at ? resolve() : setTimeout(wait, 1));
    wait();
  });
  const before = renders;
  const input = now();
  const drawn = await painted(() => renders > before && title() === TITLES.typed[at]);
  out.typed.push({ input, rendered, painted: drawn, value: field.value, steps: marks() });
  await note(`typed ${at + 1}`);
}
return out;
"""


def apps_of(count):
    return [{"project_id": 100 + at, "project": f"app-{at}", "name": "index.html", "path": "app/index.html",
             "status": "ACTIVE", "git_enabled": at % 3 == 0, "owner_role": {"name": f"team-{at % 7}", "is_system": False},
             "created_by": {"id": at % 11, "name": f"Person {at % 11}", "you": at % 11 == 0}, "has_thumbnail": False}
            for at in range(count)]


def launchpad_of(folders, apps):
    """`folders` folders at the root, each holding four pins."""
    def pin(at):
        return {"kind": "pin", "id": f"p{at}", "project_id": 100 + at % apps, "path": "app/index.html",
                "project": f"app-{at % apps}", "owner_role": None}
    children = [{"kind": "folder", "id": f"f{top}", "name": f"Folder {top}",
                 "children": [pin(top * 4 + inner) for inner in range(4)]} for top in range(folders)]
    return {"launchpad": {"revision": 1, "root": {"kind": "folder", "id": "root", "name": "", "children": children}},
            "limits": {"depth": 3, "entries": 5000, "name": 80}, "owner": {"name": "Fake User"}}


def titles_of(apps):
    typed = [TYPED[:letters] for letters in range(1, len(TYPED) + 1)]
    return {"all": f"All apps ({len(apps)})",
            "typed": [f"All apps ({sum(prefix in app['project'] for app in apps)})" for prefix in typed]}


def web_process_megabytes(pid):
    """The memory of the program's web process (the renderer of its page), in megabytes: resident (every page it
    maps that is in memory, the libraries' shared pages whole), proportional (each shared page divided among the
    processes that map it) and private (the pages it alone maps)."""
    total = {"rss": 0.0, "pss": 0.0, "private": 0.0}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
            fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
            if fields["Name"].strip().startswith("WebKitWebProces") and descends_from(int(entry.name), pid):
                rollup = dict(line.split(":", 1) for line in (entry / "smaps_rollup").read_text().splitlines()[1:])
                kilobytes = {key: int(value.split()[0]) for key, value in rollup.items()}
                total["rss"] += kilobytes["Rss"] / 1024
                total["pss"] += kilobytes["Pss"] / 1024
                total["private"] += (kilobytes["Private_Clean"] + kilobytes["Private_Dirty"]) / 1024
        except (OSError, KeyError, ValueError):
            continue
    return total


def descends_from(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
        pid = int(next(line.split()[1] for line in status.splitlines() if line.startswith("PPid:")))
    return False


def until_noted(app_log, text, process):
    if noted(app_log, text) is None:
        process.kill()
        raise SystemExit(f"the page never noted {text!r}: {process.communicate()[1][-4000:]}")


def one_round(program, session, screen, script, titles, folder):
    tool = FakeTool(folder)
    tool.script(script)
    probe, answer = folder / "probe.js", folder / "probe.json"
    probe.write_text(f"const TITLES = {json.dumps(titles)};\n" + PROBE)
    environment = {**os.environ, **{key: value for key, value in session.items() if value is not None},
                   **tool.environment(folder / "config"), "XDG_DATA_HOME": str(folder / "data"),
                   "TOLVANE_DESKTOP_PROBE": str(probe), "TOLVANE_DESKTOP_PROBE_OUT": str(answer)}
    environment.pop("WAYLAND_DISPLAY", None)
    process = subprocess.Popen([str(program)], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
    try:
        app_log = folder / "config" / "logs" / "app.log"
        window = screen.window(process)
        until_noted(app_log, "bench: home", process)
        at_home = web_process_megabytes(process.pid)
        until_noted(app_log, "bench: ready", process)
        screen.run("windowactivate", "--sync", window)
        pressed = []
        for at, letter in enumerate(TYPED, start=1):
            key = "minus" if letter == "-" else letter
            pressed.append(time.time() * 1000)
            screen.run("key", key)
            until_noted(app_log, f"bench: typed {at}", process)
        deadline = time.monotonic() + GUARD
        while not answer.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        seen = json.loads(answer.read_text())
        if "probe_error" in seen or seen["homeBeforeProbe"]:
            raise SystemExit(f"the probe failed: {seen}")
        typed_value = seen["typed"][-1]["value"]
        if typed_value != TYPED:
            raise SystemExit(f"the search holds {typed_value!r}, not {TYPED!r}")
        after_typing = web_process_megabytes(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=GUARD)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return {"home": seen["home"] - seen["navigation"], "from shell": seen["home"] - seen["shell"],
            "all apps": seen["allApps"],
            "keystroke": [typed["painted"] - press - SEARCH_PAUSE_MS for typed, press in zip(seen["typed"], pressed)],
            "of which delivery": [typed["input"] - press for typed, press in zip(seen["typed"], pressed)],
            "of which drawing": [typed["painted"] - typed["rendered"] for typed in seen["typed"]],
            "memory at Home": at_home["rss"], "memory typed": after_typing["rss"], "PSS typed": after_typing["pss"],
            "private typed": after_typing["private"],
            "home timeline": timeline(seen["navigation"], {**seen["homeSteps"], "Home painted": seen["home"]}),
            "keystroke timelines": [keystroke_timeline(typed, press) for typed, press in zip(seen["typed"], pressed)]}


def timeline(start, steps):
    """The steps that happened, in order, as milliseconds since `start`."""
    return sorted(((name, at - start) for name, at in steps.items() if at is not None and at >= start),
                  key=lambda step: step[1])


def keystroke_timeline(typed, press):
    """A keystroke's steps from its press: the page's input event, the narrowing foreseen in the pause, the end of
    the pause, the narrowed folder tree and entries, the page drawn, the frame painted. The page's marks of an
    earlier key are left out."""
    marked = {name: at for name, at in typed["steps"].items() if name in KEYSTROKE_MARKS and at >= typed["input"]}
    return timeline(press, {"input event": typed["input"], **marked, "frame painted": typed["painted"]})


def served(apps_count, folders, answers, inline):
    """The fake tool's script serving `apps_count` apps and `folders` folders, and the titles All apps shows. The
    fake reads its script anew for each request: the two large answers are files of their own in `answers` that it
    sends as they are, as a server would, or with `inline` texts in the script that every request parses again."""
    apps = apps_of(apps_count)
    bodies = {"GET /gallery": json.dumps({"apps": apps}),
              "GET /launchpad": json.dumps(launchpad_of(folders, apps_count))}
    http = {}
    for request, body in bodies.items():
        if inline:
            http[request] = {"raw": body}
        else:
            answer = answers / f"{apps_count}-{request.split('/')[-1]}.json"
            answer.write_text(body)
            http[request] = {"raw_file": str(answer)}
    return {"calls": {}, "http": http}, titles_of(apps)


def display_session():
    """A virtual display run by metacity and a session bus, as the window tests have them."""
    display, number = _started_with_announcement(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"])
    bus, address = _started_with_announcement(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
    session = {"DISPLAY": f":{number}", "DBUS_SESSION_BUS_ADDRESS": address, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"}
    if os.geteuid() == 0:
        session["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    manager = subprocess.Popen(["metacity", "--replace", "--sm-disable"], env={**os.environ, **session},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return session, [manager, bus, display]


def busy_cores(cores, count):
    """Pins this process, and with it everything it starts, to `cores`, and starts `count` processes there that
    each keep a core busy half of every 10 ms, as other work sharing them would."""
    if cores:
        os.sched_setaffinity(0, cores)
    spin = "import time\nwhile True:\n    end = time.monotonic() + 0.005\n    while time.monotonic() < end: pass\n" \
           "    time.sleep(0.005)\n"
    return [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]


def percentile(values, share):
    """The nearest-rank percentile: the least value with at least `share` of the values at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def values_of(rounds, key):
    return [value for one in rounds for value in (one[key] if isinstance(one[key], list) else [one[key]])]


def said_timeline(steps):
    return ", ".join(f"{name} {at:.0f}" for name, at in steps)


def print_slow_rounds(name, rounds):
    """Where the time went in the rounds over the goals: Home's steps from the navigation, each slow keystroke's
    from its press (milliseconds)."""
    for index, one in enumerate(rounds):
        if one["home"] > GOALS["home"]:
            print(f"  {name}, round {index + 1}, Home {one['home']:.0f} ms: {said_timeline(one['home timeline'])}")
        for key, (spent, steps) in enumerate(zip(one["keystroke"], one["keystroke timelines"]), start=1):
            if spent > GOALS["keystroke"]:
                print(f"  {name}, round {index + 1}, key {key} ({TYPED[:key]!r}) {spent:.0f} ms beyond the pause: "
                      f"press 0, {said_timeline(steps)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--apps", type=int, default=10000)
    parser.add_argument("--folders", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--program", type=pathlib.Path, help="another build of tolvane_desktop_probe to compare")
    parser.add_argument("--inline-answers", action="store_true",
                        help="the fake carries the large answers in its script, parsed anew for every request")
    parser.add_argument("--cores", type=lambda text: {int(core) for core in text.split(",")},
                        help="the cores everything runs on, e.g. 10,11")
    parser.add_argument("--busy", type=int, default=0, help="processes keeping those cores half busy beside")
    parser.add_argument("--json", type=pathlib.Path, help="where to keep every round's figures and timelines, as they come")
    arguments = parser.parse_args()
    spinners = busy_cores(arguments.cores, arguments.busy)
    session, processes = display_session()
    screen = Screen(session["DISPLAY"])
    loads = [os.getloadavg()[0]]
    try:
        with tempfile.TemporaryDirectory(prefix="bench-window-home-") as work:
            answers, inline = pathlib.Path(work), arguments.inline_answers
            sides = {"this checkout": (DESKTOP_PROBE, *served(arguments.apps, arguments.folders, answers, inline))}
            if arguments.program:
                sides["other"] = (arguments.program.resolve(),
                                  *served(arguments.apps, arguments.folders, answers, inline))
            sides[BASELINE] = (DESKTOP_PROBE, *served(3, 1, answers, inline))
            seen = {name: [] for name in sides}
            for round_index in range(max(5, arguments.rounds)):
                names = list(sides)
                shift = round_index % len(names)
                for name in names[shift:] + names[:shift]:
                    folder = pathlib.Path(work) / f"{round_index}-{len(seen[name])}-{name.replace(' ', '-')}"
                    folder.mkdir()
                    program, script, titles = sides[name]
                    seen[name].append(one_round(program, session, screen, script, titles, folder))
                loads.append(os.getloadavg()[0])
                if arguments.json:
                    arguments.json.write_text(json.dumps({"loads": loads, "rounds": seen}, indent=1))
    finally:
        for process in processes + spinners:
            process.terminate()
            process.wait(timeout=GUARD)
    report(arguments, seen, loads)


def report(arguments, seen, loads):
    keys = ["home", "from shell", "all apps", "keystroke", "of which delivery", "of which drawing", "memory at Home",
            "memory typed", "PSS typed", "private typed"]
    pinned = f" on cores {','.join(map(str, sorted(arguments.cores)))}" if arguments.cores else ""
    print(f"Home in the window with {arguments.apps} apps and {arguments.folders} folders, medians of "
          f"{len(next(iter(seen.values())))} rounds (ms; memory in MB){pinned} with {arguments.busy} busy beside; "
          f"load {min(loads):.1f}-{max(loads):.1f}; the fake's large answers "
          f"{'in its script' if arguments.inline_answers else 'in files'}")
    print("".join(cell.rjust(18) for cell in ["", *keys]))
    medians = {}
    for name, rounds in seen.items():
        medians[name] = {key: statistics.median(values_of(rounds, key)) for key in keys}
        print("".join(cell.rjust(18) for cell in [name, *(f"{medians[name][key]:.1f}" for key in keys)]))
    print("90th percentiles (nearest rank) and how many over the goal:")
    for name, rounds in seen.items():
        for key in ["home", "keystroke"]:
            values = values_of(rounds, key)
            over = sum(value > GOALS[key] for value in values)
            print(f"  {name}: {key} median {statistics.median(values):.1f}, p90 {percentile(values, 0.9):.1f}, "
                  f"at most {max(values):.1f}; {over} of {len(values)} over {GOALS[key]}")
    floor = medians[BASELINE]
    ours = medians["this checkout"]
    for key, goal, name in [("home", GOALS["home"], "open Home"), ("keystroke", GOALS["keystroke"], "keystroke"),
                            ("memory typed", GOALS["memory"], "web process")]:
        ratio = f", {ours[key] / medians['other'][key]:.2f}x the other's" if "other" in medians else ""
        print(f"{name}: {ours[key]:.1f}{ratio}, {ours[key] / floor[key]:.2f}x the baseline's {floor[key]:.1f} "
              f"(above it: {ours[key] - floor[key]:.1f}); goal <= {goal}: {'met' if ours[key] <= goal else 'not met'}")
    print("Where the time went in the rounds over the goals (ms from the navigation, or from the key's press):")
    for name, rounds in seen.items():
        if name != BASELINE:
            print_slow_rounds(name, rounds)


if __name__ == "__main__":
    main()
