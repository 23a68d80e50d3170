#pragma once

// The application configuration compiled into the program; nothing of it is read at run time.
namespace tolvane::app_config {

constexpr const char *PRODUCT_NAME = "Tolvane";
constexpr const char *VERSION = "0.7.1";
constexpr const char *APPLICATION_ID = "com.tolvane.desktop";

// The main window, the only window the configuration declares.
constexpr const char *MAIN_LABEL = "main";
constexpr const char *MAIN_PAGE = "index.html";
constexpr const char *MAIN_TITLE = "Tolvane";
constexpr int MAIN_WIDTH = 1180;
constexpr int MAIN_HEIGHT = 800;
// Half of a 1366-pixel screen takes it, and so does a screen of 800 by 600 logical pixels (1600 by 1200 at scale 2).
constexpr int MAIN_MIN_WIDTH = 640;
constexpr int MAIN_MIN_HEIGHT = 480;

// The embedded page's origin: the shell serves every file of it from memory on its own scheme.
constexpr const char *PAGE_SCHEME = "tolvane";
constexpr const char *PAGE_ORIGIN = "tolvane://localhost";

} // namespace tolvane::app_config
