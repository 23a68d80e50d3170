#pragma once

#include "shell/app_handle.h"

#include <gtk/gtk.h>

namespace tolvane::save_dialog {

// The desktop's own save-file dialog over `parent`, the suggested name proposed and no file-type filter.
shell::AskSaveLocation native(GtkWindow *parent);

} // namespace tolvane::save_dialog
