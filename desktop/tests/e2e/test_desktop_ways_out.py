"""The way out of each failure at start, in the real window: a tool that is not where it was looked for is said to be
missing, where it was looked for and how to point at another, with no sign-in that cannot work, and a local server
that ends as it starts sends the reader to its log with a control that opens it."""
import json

from desktop_e2e import (desktop, fake_tool, graphical_session, managed_session, noted, output_of, screen,  # noqa: F401
                         wait_for)
from desktop_e2e import probe_script
from test_desktop_gnome import PROBE_HELPERS, in_window, start_probe

# What the connect screen shows once the start has failed: its title, error, controls and, for a control that
# sends the reader to the log, where it is.
LANDED = (PROBE_HELPERS.replace('await until(() => shown(document.getElementById("shell")));', "")
          + probe_script("ways_out/landed.js"))


def test_a_missing_tool_is_said_with_where_it_was_looked_for_and_no_sign_in(tmp_path, fake_tool, desktop,
                                                                          managed_session, screen):
    process, answer, _ = start_probe(tmp_path, fake_tool, desktop, managed_session, LANDED, booted=False,
                                     TOLVANE_BIN="/nonexistent/tolvane")
    screen.window(process)
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert seen["title"] == "The command-line tool is missing", seen
    assert "nothing at /nonexistent/tolvane" in seen["error"] and "TOLVANE_BIN" in seen["error"], seen
    assert "could not start" not in seen["error"], seen
    # No box, no Connect and no sign-in: only the way to the log, which is always there from the menu.
    assert seen["controls"] == [], seen


def test_a_server_that_ends_at_start_links_to_its_log(tmp_path, fake_tool, desktop, managed_session, screen):
    fake_tool.script({"calls": {"app serve": {"exit_early": True, "stderr": "Error: the cache folder is locked\n",
                                              "exit": 2}}})
    process, answer, app_log = start_probe(tmp_path, fake_tool, desktop, managed_session, LANDED, booted=False)
    window = screen.window(process)
    spot = noted(app_log, "probe: view log ")
    assert spot, output_of(process)
    screen.click(window, *in_window(screen, window, json.loads(spot)))
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert "the cache folder is locked" in seen["error"] and "Its log will say why." in seen["error"], seen
    assert seen["logShown"] is True, seen


SIGNS_IN = (PROBE_HELPERS.replace('await until(() => shown(document.getElementById("shell")));', "")
            + probe_script("ways_out/signs_in.js"))


def test_an_error_the_sign_in_tool_answers_is_said_plainly_with_its_answer_under_details(tmp_path, fake_tool, desktop,
                                                                                          managed_session):
    fake_tool.script({"calls": {"auth desktop-token": {"errors": ["not_signed_in"]},
                                "auth desktop-sign-in": {"error": "quota_exceeded"}}})
    process, answer, _ = start_probe(tmp_path, fake_tool, desktop, managed_session, SIGNS_IN)
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert seen["title"] == "Sign in to default", seen
    assert seen["error"] == "The sign-in failed — try again.", seen
    assert ('The sign-in failed: tolvane auth desktop-sign-in answered the error "quota_exceeded", which this program '
            'does not know') in seen["details"], seen
    assert "gave no answer" not in seen["details"], seen
