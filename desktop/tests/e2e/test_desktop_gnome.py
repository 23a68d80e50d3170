"""The window as a GNOME user drives it, on a display with a window manager: right-clicks anywhere in the page
never bring up the web view's own menu (whose Reload would drop every tab) while the page's menus still open, the
keyboard shortcuts of the menus and tabs, and the window's size and state kept from one run to the next."""
import json
import os
import subprocess

from desktop_e2e import (ARTIFACTS, BOOTED, DESKTOP_PROBE, assert_ended_cleanly, desktop, fake_tool,  # noqa: F401
                         graphical_session, managed_session, noted, output_of, screen, wait_for)
from desktop_e2e import probe_script

# Helpers of every probe here: notes reach app.log, where the test reads them, and the page's own state.
PROBE_HELPERS = probe_script("gnome/probe_helpers.js")

RIGHT_CLICKS = PROBE_HELPERS + probe_script("gnome/right_clicks.js")


def start_probe(tmp_path, fake_tool, desktop, managed_session, script, booted=True, **environment):
    """Starts the probe build on the managed display with `script` run in its page, after the page's start-up has
    settled when `booted`."""
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text((BOOTED if booted else "") + script)
    process = desktop({**fake_tool.environment(tmp_path / "config"), "DISPLAY": managed_session["DISPLAY"],
                       "TOLVANE_DESKTOP_PROBE": str(probe), "TOLVANE_DESKTOP_PROBE_OUT": str(answer), **environment},
                      program=DESKTOP_PROBE)
    return process, answer, tmp_path / "config" / "logs" / "app.log"


def start_drawn_probe(tmp_path, fake_tool, desktop, managed_session, script, snapshot_name):
    """As start_probe, with the window drawn into the test artifact `snapshot_name` once the script has answered."""
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    snapshot = ARTIFACTS / snapshot_name
    snapshot.unlink(missing_ok=True)
    process, answer, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, script,
                                           TOLVANE_DESKTOP_SNAPSHOT=str(snapshot))
    return process, answer, app_log, snapshot


def in_window(screen, window, spot):
    """A point of the page as a point of the window's inside."""
    _, _, _, height = screen.geometry(window)
    return spot["x"], height - spot["below"] + spot["y"]


def test_right_clicks_bring_up_only_the_pages_own_menus(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {}})
    process, answer, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, RIGHT_CLICKS)
    window = screen.window(process)
    spots = noted(app_log, "probe: spots ")
    assert spots, output_of(process)
    for count, spot in enumerate(json.loads(spots), start=1):
        screen.right_click(window, *in_window(screen, window, spot))
        assert noted(app_log, f"probe: right-click {count}") is not None
        assert screen.popup_menus() == [], f"a native menu came up at {spot}"
        screen.keys(window, "Escape")
    screen.keys(window, "ctrl+comma")
    tab = noted(app_log, "probe: tab ")
    assert tab, output_of(process)
    screen.right_click(window, *in_window(screen, window, json.loads(tab)))
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert "probe_error" not in seen, seen
    assert any("tab-menu" in name for name in seen["menus"]), seen
    assert seen["tabs"] == ["home", "settings"] and seen["rightClicks"] == 4, seen
    assert screen.popup_menus() == []


CANCELS = (PROBE_HELPERS.replace('await until(() => shown(document.getElementById("shell")));', "")
           + probe_script("gnome/cancels.js"))


def test_a_cancelled_start_stays_cancelled_and_every_cancel_shows(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {"app serve": {"silent": True, "stderr": "serving soon\n"}}})
    # The probe waits out looks of the watch for sign-ins made elsewhere, not how far apart they are.
    process, answer, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, CANCELS, booted=False,
                                           TOLVANE_DESKTOP_SIGN_IN_LOOK_MS="250")
    window = screen.window(process)
    for step in ("boot cancel ", "connect ", "connect cancel "):
        spot = noted(app_log, "probe: " + step)
        assert spot, output_of(process)
        screen.click(window, *in_window(screen, window, json.loads(spot)))
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert seen == {"boot": {"visible": True, "offCentre": 0},
                    "afterBoot": {"label": "Connect", "busy": False},
                    "connecting": {"label": "Connecting…", "cancel": "Cancel", "visible": True},
                    "afterConnect": {"label": "Connect", "busy": False, "error": False}}, seen
    assert len([record for record in fake_tool.records() if record.get("call") == "app serve"]) == 2
    assert app_log.read_text().count("cancelled starting the local server") == 2


# Notes every change of the tabs as "<active>|<every tab>" until the program ends.
TABS = PROBE_HELPERS + probe_script("gnome/tabs.js")

# Each key as a GNOME user presses it, and the tabs it leaves.
TAB_KEYS = [
    ("ctrl+comma", "settings|home,settings"),
    ("ctrl+Tab", "home|home,settings"),
    ("ctrl+Tab", "settings|home,settings"),
    ("ctrl+Page_Up", "home|home,settings"),
    ("ctrl+Page_Down", "settings|home,settings"),
    ("ctrl+shift+Tab", "home|home,settings"),
    ("ctrl+shift+Tab", "settings|home,settings"),
    ("ctrl+w", "home|home"),
    # F1 opens the Help menu with its first item, the log, selected.
    ("F1 Return", "logs|home,logs"),
]


def test_the_keyboard_moves_between_tabs_closes_them_opens_help_and_quits(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {}})
    process, _, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, TABS)
    window = screen.window(process)
    assert noted(app_log, "probe: tabs 1 ") == "home|home", output_of(process)
    for count, (key, tabs) in enumerate(TAB_KEYS, start=2):
        screen.keys(window, *key.split())
        assert noted(app_log, f"probe: tabs {count} ") == tabs, key
    screen.keys(window, "ctrl+q")
    assert_ended_cleanly(process)


def test_the_window_opens_as_it_was_left_and_fits_small_and_scaled_screens(tmp_path, fake_tool, desktop, managed_session,
                                                                          screen):
    fake_tool.script({"calls": {}})
    environment = {**fake_tool.environment(tmp_path / "config"), "DISPLAY": managed_session["DISPLAY"]}

    def run(then, **changes):
        process = desktop({**environment, **changes})
        window = screen.window(process)
        then(window)
        screen.keys(window, "ctrl+q")
        assert_ended_cleanly(process)

    def resized(window):
        assert wait_for(lambda: screen.geometry(window)[2:] == (1180, 800)), screen.geometry(window)
        hints = screen.normal_hints(window)
        # Half of a 1366-pixel screen, the frame included.
        assert hints["minimum"][0] + 16 <= 683, hints
        screen.run("windowsize", window, "900", "700")
        assert wait_for(lambda: screen.geometry(window)[2:] == (900, 700)), screen.geometry(window)

    def maximised(window):
        assert wait_for(lambda: screen.geometry(window)[2:] == (900, 700)), screen.geometry(window)
        screen.maximize(window, True)
        assert wait_for(lambda: screen.maximized(window))

    def restored(window):
        assert wait_for(lambda: screen.maximized(window))
        screen.maximize(window, False)
        assert wait_for(lambda: not screen.maximized(window) and screen.geometry(window)[2:] == (900, 700)), \
            screen.geometry(window)

    def fits(window):
        # 1600 by 1200 at scale 2 is a screen of 800 by 600: the window and its frame stay on it.
        frame = screen.frame(window)
        assert wait_for(lambda: screen.geometry(window)[2] <= 1600), screen.geometry(window)
        x, y, width, height = screen.frame(window)
        assert x >= 0 and y >= 0 and x + width <= 1600 and y + height <= 1200, (frame, screen.geometry(window))

    for then in (resized, maximised, restored):
        run(then)
    (tmp_path / "config" / "window-state.ini").unlink()
    run(fits, GDK_SCALE="2")


# Chooses the dark theme as the reader would and starts the page again on it.
DARK = PROBE_HELPERS + probe_script("gnome/dark.js")


def test_the_menu_bar_follows_the_pages_dark_theme(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {}})
    process, _, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, DARK)
    window = screen.window(process)
    assert noted(app_log, "probe: light") is not None, output_of(process)
    # A point of the menu bar right of its last title.
    # Once the window is drawn: a light page leaves the bar to the desktop's light theme.
    assert wait_for(lambda: screen.brightness(window, 400, 8) > 0.8), screen.brightness(window, 400, 8)
    assert wait_for(lambda: screen.brightness(window, 400, 8) < 0.2), screen.brightness(window, 400, 8)
    # The page script may tell the shell its theme before the reloaded page's first frame is shown.
    assert wait_for(lambda: screen.brightness(window, 400, 8 + 60) < 0.2), "the page below is dark too"


# The page turns dark by its theme-color element, then a script without the page's key names white the way the
# page's own watch does: only the page's own colour counts.
FORGED_THEME = PROBE_HELPERS + """
document.querySelector('meta[name="theme-color"]').content = "#101114";
// The watch posts the page's colour from its observer, once this task has ended.
await new Promise((resolve) => setTimeout(resolve));
const handler = window.webkit.messageHandlers["tolvane-theme"];
for (const forged of [{ key: "not the page's", color: "#ffffff" }, { color: "#ffffff" }, "#ffffff"]) {
  handler.postMessage(forged);
}
await note("forged");
"""


def test_only_the_pages_own_theme_colour_reaches_the_menu_bar(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {}})
    process, _, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, FORGED_THEME)
    window = screen.window(process)
    # Posted after the forged colours, the note is handled after them too.
    assert noted(app_log, "probe: forged") is not None, output_of(process)
    assert wait_for(lambda: screen.brightness(window, 400, 8) < 0.2), screen.brightness(window, 400, 8)


# Where text can be edited or is selected, the right-click offers the editing commands: a search text cut and pasted
# back, then a line of the log copied and pasted into the log's search. The probe notes where to click and what came
# of each choice.
EDITING = PROBE_HELPERS + probe_script("gnome/editing.js")


def choose_first_command(screen, window, spot):
    """Right-clicks the spot and chooses the first command the native menu offers that can be used."""
    screen.right_click(window, *spot)
    assert wait_for(lambda: screen.popup_menus() != []), f"no menu came up at {spot}"
    screen.run("key", "Down", "Return")


def test_right_clicks_on_text_offer_cut_copy_and_paste(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {}})
    process, answer, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, EDITING)
    window = screen.window(process)
    # The field is noted after the page's start-up, whose waits may outlast one guard; a failed probe answers instead.
    field = noted(app_log, "probe: field ", unless=answer.exists)
    assert field, (answer.read_text() if answer.exists() else "") + output_of(process)
    field = in_window(screen, window, json.loads(field))
    # Chosen text offers Cut first; an empty field offers nothing but Paste.
    choose_first_command(screen, window, field)
    assert noted(app_log, "probe: cut") is not None
    choose_first_command(screen, window, field)
    assert noted(app_log, "probe: pasted ") == "sales report"
    line = noted(app_log, "probe: line ")
    assert line, output_of(process)
    # Selected text that cannot be edited offers Copy alone; the log's empty search then takes it by Paste.
    choose_first_command(screen, window, in_window(screen, window, json.loads(line)))
    search = noted(app_log, "probe: search ")
    assert search, output_of(process)
    choose_first_command(screen, window, in_window(screen, window, json.loads(search)))
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert "probe_error" not in seen, seen
    assert seen["searched"] == seen["line"] != "", seen


# Chooses the dark theme as the reader would, in the profile menu.
TURNS_DARK = PROBE_HELPERS + probe_script("gnome/turns_dark.js")
SEEN_THEME = PROBE_HELPERS + probe_script("gnome/seen_theme.js")


def theme_variant(screen, window):
    said = subprocess.run(["xprop", "-id", window, "_GTK_THEME_VARIANT"], env={**os.environ, "DISPLAY": screen.display},
                          capture_output=True, text=True).stdout
    return said.partition("=")[2].strip().strip('"') or None


def test_a_dark_page_darkens_the_frame_and_the_next_run_opens_dark(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {}})
    process, answer, _ = start_probe(tmp_path, fake_tool, desktop, managed_session, TURNS_DARK)
    window = screen.window(process)
    assert wait_for(answer.exists), output_of(process)
    assert wait_for(lambda: theme_variant(screen, window) == "dark"), theme_variant(screen, window)
    answer.unlink()
    screen.keys(window, "ctrl+q")
    assert_ended_cleanly(process)
    # Opened again: from its first frame, before its page has painted, the window is dark, frame and all.
    process, answer, _ = start_probe(tmp_path, fake_tool, desktop, managed_session, SEEN_THEME)
    window = screen.window(process)
    assert theme_variant(screen, window) == "dark"
    _, _, width, height = screen.geometry(window)
    # The menu bar right of its titles, and the page's bottom corner: the view's background, then the page's.
    seen = [max(screen.brightness(window, 400, 8), screen.brightness(window, width - 8, height - 8)) for _ in range(100)]
    assert wait_for(answer.exists), output_of(process)
    assert max(seen) < 0.2, ([(at, round(value, 3)) for at, value in enumerate(seen) if at == 0 or value != seen[at - 1]],
                             answer.read_text())
    screen.keys(window, "ctrl+q")
    assert_ended_cleanly(process)


ALL_APPS = 10000
ALL_APPS_KEYS = f"const APPS = {ALL_APPS};\n" + PROBE_HELPERS + probe_script("gnome/all_apps_keys.js")
# The notches of the wheel that may take All apps into its middle, and how many are turned at once.
WHEEL_NOTCHES = 600
WHEEL_TURN = 50


def in_the_middle(where):
    """Whether All apps, where the probe noted it, has been scrolled into its middle, where the probe ends."""
    first = int(where["firstInView"].split(":")[1]) - 100
    return 200 < first < ALL_APPS - 200


def test_end_page_down_and_the_wheel_go_through_the_whole_of_all_apps(tmp_path, fake_tool, desktop, managed_session,
                                                                     screen):
    listing = tmp_path / "gallery.json"
    listing.write_text(json.dumps({"apps": [
        {"project_id": 100 + at, "project": f"app-{at}", "name": "index.html", "path": "app/index.html",
         "status": "ACTIVE", "has_thumbnail": False} for at in range(ALL_APPS)]}))
    fake_tool.script({"calls": {}, "http": {"GET /gallery": {"raw_file": str(listing)}}})
    process, answer, app_log, snapshot = start_drawn_probe(tmp_path, fake_tool, desktop, managed_session,
                                                           ALL_APPS_KEYS, "gnome-all-apps-wheeled.png")
    window = screen.window(process)
    ready = noted(app_log, "probe: ready ")
    assert ready, output_of(process)
    changes = 1

    def after(*keys):
        nonlocal changes
        screen.keys(window, *keys)
        changes += 1
        return json.loads(noted(app_log, f"probe: where {changes} ") or "null")

    assert json.loads(noted(app_log, "probe: where 1 "))["focused"] == "app:100:app/index.html"
    last = f"app:{100 + ALL_APPS - 1}:app/index.html"
    # End goes to the last app, not the last one drawn, and the scroll bar stands at the end of its room.
    at_end = after("End")
    assert at_end["focused"] == last and at_end["shows"] and at_end["at"] > 95, at_end
    assert after("ctrl+Home")["focused"] == "app:100:app/index.html"
    paged = after("Next")
    assert paged["shows"] and int(paged["focused"].split(":")[1]) - 100 >= 4, paged
    at_end = after("ctrl+End")
    assert at_end["focused"] == last, at_end
    screen.run("key", "--clearmodifiers", "ctrl+Home")
    changes += 1
    assert noted(app_log, f"probe: where {changes} ") is not None
    # The wheel, turned over the tiles, scrolls into the middle of the list, which was not drawn when it began, and
    # the scroll bar says where.
    spot = json.loads(ready)
    screen.run("mousemove", "--window", window, *map(str, in_window(screen, window, spot)))
    # Turned a notch at a time in turns of WHEEL_TURN, each waited for until the page has settled, up to
    # WHEEL_NOTCHES in all: the web view takes each notch in turn and far slower than they come, so a single turn of
    # them all would be waited out to its last notch long after the middle was reached.
    for _ in range(WHEEL_NOTCHES // WHEEL_TURN):
        screen.run("click", "--repeat", str(WHEEL_TURN), "--delay", "5", "5")
        changes += 1
        settled = json.loads(noted(app_log, f"probe: where {changes} ", unless=answer.exists) or "null")
        if settled is None or in_the_middle(settled):
            break
    assert wait_for(lambda: answer.exists() and snapshot.exists()), output_of(process)
    far = json.loads(answer.read_text())
    assert far["at"] >= 1, far
    screen.keys(window, "ctrl+q")
    assert_ended_cleanly(process)


FOCUS_WALK = 'const LAST = "Browse all apps";\n' + PROBE_HELPERS + probe_script("gnome/focus_walk.js")


def test_every_control_tab_reaches_on_home_draws_the_pages_own_focus_indicator(tmp_path, fake_tool, desktop,
                                                                               managed_session, screen):
    fake_tool.script({"calls": {}, "http": {"GET /gallery": {"body": {"apps": [
        {"project_id": 1, "project": "sales", "name": "index.html", "path": "app/index.html", "status": "ACTIVE"}]}}}})
    process, answer, app_log, snapshot = start_drawn_probe(tmp_path, fake_tool, desktop, managed_session, FOCUS_WALK,
                                                           "gnome-focus-browse-all-apps.png")
    window = screen.window(process)
    assert noted(app_log, "probe: ready") is not None, output_of(process)
    for _ in range(40):
        if answer.exists():
            break
        screen.keys(window, "Tab")
    assert wait_for(lambda: answer.exists() and snapshot.exists()), output_of(process)
    seen = json.loads(answer.read_text())
    reached = {control["named"] for control in seen}
    # The refresh button is named by where its read stands.
    reached = {"Refresh apps" if named == "Apps refreshed" else named for named in reached}
    assert {"Filter apps", "Actions for folder Fake User", "Hide folders", "View options", "Refresh apps",
            "Browse all apps"} <= reached, seen
    # The web view's own ring is too faint on the bars: each control draws the page's accent, 2 px or more.
    short = [control for control in seen if not control["visible"] or not control["drawn"]
             or not any(colour in control["drawn"] for colour in ("rgb(39, 96, 255)", "rgb(107, 147, 255)"))]
    assert short == [], seen
    screen.keys(window, "ctrl+q")
    assert_ended_cleanly(process)
