#pragma once

#include "shell/bridge_answer.h"
#include "shell/window_state.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tolvane::shell {

// Serves the embedded page from memory on the page scheme of the default web context; called once.
void register_page_scheme();

// The main window: the web view showing the embedded page, its command bridge and its events.
class MainWindow {
public:
	struct Hooks {
		// Answers one message the view's pages posted, now or later through `settle`; `from_page` says the main frame
		// shows the embedded page.
		std::function<void(const std::string &message, bool from_page, bridge::Settle settle)> message;
		// The main window was asked to close; the close itself goes ahead.
		std::function<void()> closing;
	};

	// Opens the window with the page loading, at the size and state it was left in when `state_file` keeps them,
	// else at its configured size, within the screen either way. The bridge key is written into the page interface
	// only the embedded page receives.
	MainWindow(GtkApplication *application, Hooks hooks, const std::string &bridge_key,
	           std::optional<std::filesystem::path> state_file);
	~MainWindow();
	MainWindow(const MainWindow &) = delete;
	MainWindow &operator=(const MainWindow &) = delete;

	// Delivers one event to the embedded page's listeners; on the main thread. Nothing is delivered while the main
	// frame shows anything else.
	void emit(const std::string &event, const std::string &payload);
	// Opens the menu bar's last menu, Help, as F1 does in GNOME programs; nothing without a menu bar.
	void open_help_menu();
	bool shows_embedded_page() const;

	WebKitWebView *view() const {
		return view_;
	}
	GtkWindow *window() const {
		return window_;
	}

private:
	static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
	                           gpointer self);
	static gboolean on_delete(GtkWidget *widget, GdkEvent *event, gpointer self);
	static void on_destroy(GtkWidget *widget, gpointer self);
	static void on_theme_message(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer self);
	// The window, its frame, its menu bar and the view's empty frames in the page's background.
	void follow_background(const GdkRGBA &background);

	Hooks hooks_;
	// What the page's own scripts carry in every message, which no app frame knows.
	std::string bridge_key_;
	WindowState state_;
	GtkWindow *window_ = nullptr;
	WebKitWebView *view_ = nullptr;
	WebKitUserContentManager *content_ = nullptr;
	// The menu bar's colours, following the page's theme.
	GtkCssProvider *menu_bar_style_ = nullptr;
};

} // namespace tolvane::shell
