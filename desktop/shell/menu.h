#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace tolvane::menu {

// The attribute under which the shell names its default menu's submenus; its Help submenu is "help".
constexpr const char *SUBMENU_ID = "id";

// The shell's default menu on Linux: a File submenu with Quit and an empty Help submenu. Owned by the caller.
GMenu *default_menu();

// Adds the program's items to a default menu: "View Logs" and "Check for Updates…" at the end of its Help
// submenu, "Settings…" and a separator first in its File submenu; each submenu is created when missing.
void tolvane_menu(GMenu *menu);

// The first top-level submenu titled exactly "File", or null.
GMenuModel *submenu_named(GMenuModel *menu, const char *title);

// The event a chosen item's id is turned into; none for the shell's own items.
std::optional<std::string> event_for(const std::string &item_id);

// The items' ids; each is also the name of its action on the application.
constexpr const char *VIEW_LOGS = "view-logs";
constexpr const char *CHECK_UPDATES = "check-updates";
constexpr const char *SETTINGS = "settings";
constexpr const char *QUIT = "quit";
// Actions of the page's tabs that only the keyboard reaches; each is turned into the page's event of its name.
constexpr const char *CLOSE_TAB = "close-tab";
constexpr const char *NEXT_TAB = "next-tab";
constexpr const char *PREVIOUS_TAB = "previous-tab";
// F1: the Help menu, where the program's help items are.
constexpr const char *HELP_MENU = "help-menu";

// An action's keys as GNOME programs bind them, in GTK's accelerator syntax.
struct Accelerators {
	const char *action;
	const char *keys[3];
};
// Quit, Settings, the Help menu, and moving between and closing tabs.
extern const Accelerators ACCELERATORS[6];

} // namespace tolvane::menu
