#pragma once

#include "commands/app_handle.h"

#include <gtk/gtk.h>

namespace tolvane::save_dialog {

// The desktop's own save-file dialog over `parent`, the suggested name proposed and no file-type filter.
commands::AskSaveLocation native(GtkWindow *parent);

// The dialog asked for one place at a time: while it waits for the user, a further request is refused at once with
// "another save dialog is open: choose a place in it or cancel it first", so no app can stack dialogs.
commands::AskSaveLocation one_at_a_time(commands::AskSaveLocation ask);

} // namespace tolvane::save_dialog
