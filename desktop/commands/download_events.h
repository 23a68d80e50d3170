#pragma once

#include "commands/app_handle.h"

#include <webkit2/webkit2.h>

namespace tolvane::app_downloads {

// What the downloads reach: where they are staged, the log of their outcomes, the dialog that asks where each goes,
// and the pool that delivers it there.
struct DownloadServices {
	std::shared_ptr<AppDownloads> downloads;
	std::shared_ptr<logs::DesktopLog> log;
	commands::AskSaveLocation ask_save_location;
	std::shared_ptr<runtime::BlockingPool> blocking;
};

// Stages every download of the context's web views, the main window's and the print window's alike, and asks the
// user where each goes once it has finished.
void on_download(WebKitWebContext *context, const DownloadServices &services);

} // namespace tolvane::app_downloads
