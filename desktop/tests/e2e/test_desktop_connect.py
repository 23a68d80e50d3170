"""The connecting screens in the real window: the connect screen the page opens on, then each of its cards, the
approval code and the shell's profile menu drawn in the page over stand-ins for the desktop program."""

from desktop_e2e import NOTHING_TO_RESUME, desktop, fake_tool, graphical_session, run_probe  # noqa: F401
from desktop_e2e import probe_script

# Runs in the page once it has loaded: reads the card the page opened on, then builds a connect screen of its own on
# a fresh card over stand-ins for the commands and walks it through its screens, reading each as drawn.
PROBE = probe_script("connect/probe.js")


def test_the_connecting_screens_show_in_the_real_window(tmp_path, fake_tool, desktop):
    seen, _ = run_probe(tmp_path, fake_tool, desktop, PROBE, "connect-window.png")
    assert "probe_error" not in seen, seen
    # The stored profile has no sign-in to resume: the page opens on signing it in again.
    assert seen["opened"]["title"] == "Sign in to default" and seen["opened"]["cardWidth"] == 400, seen
    assert seen["choose"] == {"title": "Connect", "cardWidth": 400, "button": "Connect", "boxes": False, "choice": True}
    assert seen["edit"] == {"title": "Edit work", "cardWidth": 400, "button": "Save", "boxes": True, "choice": False}
    assert seen["forget"] == {"question": True, "focused": "forget-confirm"}
    assert seen["add"] == {"title": "Add a profile", "cardWidth": 400, "button": "Sign in with browser", "boxes": True,
                           "choice": False}
    assert seen["approval"] == {"title": "Sign in to lab2", "cardWidth": 400, "button": "Waiting for approval…",
                                "boxes": False, "choice": False, "code": "WXYZ-2345",
                                "codeHeight": seen["approval"]["codeHeight"]}
    assert seen["approval"]["codeHeight"] >= 28
    assert seen["menu"] == {"width": 284, "name": "work", "switchOffered": True}


def test_a_start_that_failed_reads_plainly_first_with_the_tools_own_words_under_details(tmp_path, fake_tool, desktop):
    fake_tool.script({"calls": {"app serve": {"exit_early": True, "exit": 139,
                                              "stderr": "Error: segfault at 0000000000000010 in libduckdb.so\n"}}})
    seen, _ = run_probe(tmp_path, fake_tool, desktop, probe_script("connect/failed_start.js"),
                        "connect-failed-start-window.png")
    assert "probe_error" not in seen, seen
    assert seen["said"] == "Could not start the local server.", seen
    assert seen["advice"] == "The local server could not start. Its log will say why.", seen
    assert seen["summary"] == "Details"
    # What the program logs, word for word: the exit status and the tool's own line.
    assert "exit status: 139" in seen["details"] and "segfault at 0000000000000010" in seen["details"], seen


def test_a_profiles_name_is_shown_as_written_and_reorders_nothing_around_it(tmp_path, fake_tool, desktop):
    # Markup that must stay text, then a right-to-left override that, unisolated, reverses what follows it.
    name = "<b>bold</b>\u202eevil"
    fake_tool.script({"calls": NOTHING_TO_RESUME, "profiles": [
        {"name": name, "endpoint": "https://127.0.0.1:1", "token_store": "session", "default": True,
         "terminal_signed_in": True}]})
    seen, _ = run_probe(tmp_path, fake_tool, desktop, probe_script("connect/names_isolated.js"),
                        "connect-names-isolated-window.png")
    assert "probe_error" not in seen, seen
    written = "<b>bold</b>evil"
    assert seen == [
        {"text": f"Sign in to {written}", "name": written, "wordsRightOfName": None},
        {"text": f"Sign in with your browser to use profile {written}.", "name": written, "wordsRightOfName": True},
    ], seen
