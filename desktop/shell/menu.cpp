/*
 * Builds the GMenu model of the menu bar and turns chosen item ids into page events. The caller
 * starts from default_menu or another GMenu, and tolvane_menu then edits it in place, finding Help
 * by its id attribute and File by its label. Items carry their actions under the "app." prefix,
 * while the accelerator table and event_for use the bare ids. tolvane_menu adds its items afresh
 * on each call, so a menu should pass through it once.
 */
#include "shell/menu.h"

#include <cstring>

namespace tolvane::menu {

namespace {

GMenuItem *item(const char *label, const char *id) {
	std::string action = std::string("app.") + id;
	return g_menu_item_new(label, action.c_str());
}

void append(GMenu *menu, const char *label, const char *id) {
	GMenuItem *entry = item(label, id);
	g_menu_append_item(menu, entry);
	g_object_unref(entry);
}

// A separator in a GMenu is a section boundary: the items after it form a section of their own.
void insert_settings_first(GMenu *file) {
	// The items are copied out before the menu is cleared, and the same `file` object is refilled,
	// so a parent that links to it needs no change. A File of [Quit] becomes two sections,
	// [Settings…] and [Quit].
	GMenu *rest = g_menu_new();
	for (int i = 0, n = g_menu_model_get_n_items(G_MENU_MODEL(file)); i < n; i++) {
		GMenuItem *copy = g_menu_item_new_from_model(G_MENU_MODEL(file), i);
		g_menu_append_item(rest, copy);
		g_object_unref(copy);
	}
	g_menu_remove_all(file);
	GMenu *first = g_menu_new();
	append(first, "Settings…", SETTINGS);
	g_menu_append_section(file, nullptr, G_MENU_MODEL(first));
	g_menu_append_section(file, nullptr, G_MENU_MODEL(rest));
	g_object_unref(first);
	g_object_unref(rest);
}

GMenu *submenu_with_id(GMenu *menu, const char *id) {
	for (int i = 0, n = g_menu_model_get_n_items(G_MENU_MODEL(menu)); i < n; i++) {
		gchar *value = nullptr;
		if (g_menu_model_get_item_attribute(G_MENU_MODEL(menu), i, SUBMENU_ID, "s", &value)) {
			bool named = std::strcmp(value, id) == 0;
			g_free(value);
			GMenuModel *submenu = g_menu_model_get_item_link(G_MENU_MODEL(menu), i, G_MENU_LINK_SUBMENU);
			if (named && submenu) {
				// The link getter returned a new reference; once it is dropped the result is
				// borrowed, kept alive by the menu's own link, and the caller must not unref it.
				g_object_unref(submenu);
				return G_IS_MENU(submenu) ? G_MENU(submenu) : nullptr;
			}
			if (submenu) {
				g_object_unref(submenu);
			}
		}
	}
	return nullptr;
}

void add_submenu(GMenu *menu, int position, const char *label, const char *id, GMenu *submenu) {
	GMenuItem *entry = g_menu_item_new_submenu(label, G_MENU_MODEL(submenu));
	g_menu_item_set_attribute(entry, SUBMENU_ID, "s", id);
	if (position < 0) {
		g_menu_append_item(menu, entry);
	} else {
		g_menu_insert_item(menu, position, entry);
	}
	g_object_unref(entry);
}

} // namespace

GMenu *default_menu() {
	GMenu *menu = g_menu_new();
	GMenu *file = g_menu_new();
	append(file, "Quit", QUIT);
	add_submenu(menu, -1, "File", "file", file);
	g_object_unref(file);
	GMenu *help = g_menu_new();
	add_submenu(menu, -1, "Help", "help", help);
	g_object_unref(help);
	return menu;
}

GMenuModel *submenu_named(GMenuModel *menu, const char *title) {
	for (int i = 0, n = g_menu_model_get_n_items(menu); i < n; i++) {
		GMenuModel *submenu = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SUBMENU);
		if (!submenu) {
			continue;
		}
		gchar *label = nullptr;
		bool titled = g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label) &&
		              std::strcmp(label, title) == 0;
		// Still null when the item has no label, which g_free accepts.
		g_free(label);
		g_object_unref(submenu);
		if (titled) {
			return submenu;
		}
	}
	return nullptr;
}

void tolvane_menu(GMenu *menu) {
	if (GMenu *help = submenu_with_id(menu, "help")) {
		append(help, "View Logs", VIEW_LOGS);
		append(help, "Check for Updates…", CHECK_UPDATES);
	} else {
		GMenu *created = g_menu_new();
		append(created, "View Logs", VIEW_LOGS);
		append(created, "Check for Updates…", CHECK_UPDATES);
		add_submenu(menu, -1, "Help", "help", created);
		g_object_unref(created);
	}
	GMenuModel *file = submenu_named(G_MENU_MODEL(menu), "File");
	if (file && G_IS_MENU(file)) {
		insert_settings_first(G_MENU(file));
		return;
	}
	// Reached also when a File submenu exists but is not a GMenu and so cannot be edited; position
	// 0 puts the new one ahead of Help.
	GMenu *created = g_menu_new();
	append(created, "Quit", QUIT);
	insert_settings_first(created);
	add_submenu(menu, 0, "File", "file", created);
	g_object_unref(created);
}

// The null that ends each key list leaves room for two keys at most. Shift+Tab arrives as
// ISO_Left_Tab, hence that name for the previous tab.
const Accelerators ACCELERATORS[6] = {
    {QUIT, {"<Primary>q", nullptr, nullptr}},
    {SETTINGS, {"<Primary>comma", nullptr, nullptr}},
    {HELP_MENU, {"F1", nullptr, nullptr}},
    {CLOSE_TAB, {"<Primary>w", nullptr, nullptr}},
    {NEXT_TAB, {"<Primary>Tab", "<Primary>Page_Down", nullptr}},
    {PREVIOUS_TAB, {"<Primary><Shift>ISO_Left_Tab", "<Primary>Page_Up", nullptr}},
};

std::optional<std::string> event_for(const std::string &item_id) {
	if (item_id == VIEW_LOGS) {
		return "show-logs";
	}
	if (item_id == CHECK_UPDATES) {
		return "check-updates";
	}
	if (item_id == SETTINGS) {
		return "show-settings";
	}
	// These ids already are the event names; quit and help-menu fall through to none.
	if (item_id == CLOSE_TAB || item_id == NEXT_TAB || item_id == PREVIOUS_TAB) {
		return item_id;
	}
	return std::nullopt;
}

} // namespace tolvane::menu
