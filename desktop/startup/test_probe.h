#pragma once

#include "commands/app_handle.h"
#include "common/event_sink.h"
#include "shell/app_printing.h"
#include "shell/window.h"
#include "updates/shell_hooks.h"

#include <optional>

namespace tolvane::test_probe {

// In the end-to-end tests' build only: once the page has loaded, runs the script named by TOLVANE_DESKTOP_PROBE in
// the page, writes its answer as JSON to TOLVANE_DESKTOP_PROBE_OUT and a snapshot of the view as a PNG to
// TOLVANE_DESKTOP_SNAPSHOT; with TOLVANE_DESKTOP_LOAD_GRACE_MS set, a framed app's first page is waited for that
// many milliseconds instead of the page's own grace, and with TOLVANE_DESKTOP_SIGN_IN_LOOK_MS set, the watch for
// sign-ins made elsewhere looks that often instead of the page's own. Does nothing in the program itself.
void attach(shell::MainWindow &window);

// In the end-to-end tests' build, with TOLVANE_DESKTOP_SAVE_IN set: the save dialog answers the suggested name in
// that folder at once, or that the user cancelled when it is empty. None otherwise.
std::optional<commands::AskSaveLocation> save_location();

// In the end-to-end tests' build, with TOLVANE_DESKTOP_PRINTED set: printing appends the printed page's address as
// one line to that file instead of opening the print dialog. None otherwise.
std::optional<app_printing::Printer> printer();
// In the end-to-end tests' build, with TOLVANE_DESKTOP_PRINTED set: each address the print window refused to go to
// is appended to that file as a line "refused <address>". Nothing is told otherwise.
app_printing::Refused print_refusals();

// In the end-to-end tests' build: each answer to the watch for sign-ins made elsewhere is sent to the page as the
// event "probe-sessions-asked" with the answer as payload, so that a page script counts the watch's looks. Nothing is
// told otherwise.
std::function<void(bool written)> sessions_asked(EventSink page);

// In the end-to-end tests' build, with TOLVANE_DESKTOP_FEED_CA set: updates run as in an AppImage (APPIMAGE names
// it) and trust that CA for the feed, so that a test's feed on a loopback port can be checked and downloaded from;
// TOLVANE_DESKTOP_FEED_KEY, when set, is the update public key instead of the program's. Leaves them as they are
// otherwise.
void adjust_updates(updates::shell_hooks::UpdateSurroundings &surroundings);

} // namespace tolvane::test_probe
