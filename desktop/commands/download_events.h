#pragma once

#include "commands/app_handle.h"

#include <webkit2/webkit2.h>

namespace tolvane::app_downloads {

// Stages every download of the context's web views, the main window's and the print window's alike, and asks the
// user where each goes once it has finished.
void on_download(WebKitWebContext *context, const commands::AppHandle &app);

} // namespace tolvane::app_downloads
