"""Home in the real window: the launchpad's folder tree beside a folder's tiles, a drop into a folder, the list of a
folder and the folder picker, drawn by the page's own modules over stand-ins for the launchpad commands."""
import json

from desktop_e2e import FakeTool, desktop, graphical_session, run_probe  # noqa: F401
from desktop_e2e import probe_script

# Runs in the page once it has loaded: shows the shell, builds Home's launchpad in fresh mounts over a stand-in
# bridge that stores saves, reads what is drawn, drops a pin into a folder and ends on the screen STAGE names.
PROBE = probe_script("home/probe.js")


def probe(tmp_path, desktop, stage):
    """Runs the probe to STAGE in a program of its own with a fake tool of its own, so that each opens on the connect
    screen as on a first start."""
    folder = tmp_path / stage
    folder.mkdir()
    seen, _ = run_probe(folder, FakeTool(folder), desktop, PROBE.replace("STAGE", json.dumps(stage)),
                        f"home-{stage}-window.png")
    assert "probe_error" not in seen, seen
    return seen


def test_the_launchpad_shows_and_takes_a_drop_in_the_real_window(tmp_path, desktop):
    seen = probe(tmp_path, desktop, "tiles")
    assert seen["trail"] == "Ada (4)"
    assert seen["tiles"] == ["w", "p1", "p2", "e"]
    assert seen["columns"] > 1 and seen["panelWidth"] == 240
    # A level in: 16px of indent, then the chevron room and its gap before the icon.
    assert (seen["rowHeight"], seen["rowIndent"]) == (28, 38)
    assert seen["mark"] == ["launchpad-drop-into"]
    assert (seen["afterDrop"], seen["saves"]) == (["w", "p1", "e"], [1])


def test_a_folder_as_a_list_and_the_folder_picker_show_in_the_real_window(tmp_path, desktop):
    assert probe(tmp_path, desktop, "list")["listRows"] == ["t", "p4"]
    picker = probe(tmp_path, desktop, "picker")["picker"]
    assert picker == {"title": "Move sales to…", "treeHeight": 320, "rows": ["root", "w", "p1", "e"]}
