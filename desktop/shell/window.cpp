#include "shell/window.h"

#include "shell/window_icons.h"

#include "shell/app_config.h"
#include "shell/page_assets.h"
#include "shell/view_resources.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tolvane::shell {

namespace {

const char *const HANDLER = "tolvane";
const char *const THEME_HANDLER = "tolvane-theme";

// The page names its theme's colour in its theme-color meta element. WebKitGTK announces that colour on the view only
// while it composites, so the page's own element is watched and its colour posted, with the key only this page knows.
const char *const THEME_WATCH = R"js((() => {
  const key = "__TOLVANE_BRIDGE_KEY__";
  const watched = new WeakSet();
  const post = (meta) => window.webkit.messageHandlers["tolvane-theme"].postMessage({ key, color: meta.content });
  const watch = () => {
    const meta = document.head?.querySelector('meta[name="theme-color"]');
    if (meta && !watched.has(meta)) {
      watched.add(meta);
      new MutationObserver(() => post(meta)).observe(meta, { attributes: true, attributeFilter: ["content"] });
      post(meta);
    }
  };
  if (document.head) {
    new MutationObserver(watch).observe(document.head, { childList: true });
  }
  watch();
})();)js";

std::string replaced(std::string text, const std::string &marker, const std::string &value) {
	for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
		text.replace(at, marker.size(), value);
	}
	return text;
}

std::string page_address() {
	return std::string(app_config::PAGE_ORIGIN) + "/" + app_config::MAIN_PAGE;
}

void serve_page_file(WebKitURISchemeRequest *request, gpointer) {
	const char *path = webkit_uri_scheme_request_get_path(request);
	std::optional<page_assets::Served> served = page_assets::serve(path && *path ? path : "/");
	if (!served) {
		GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", path);
		webkit_uri_scheme_request_finish_error(request, error);
		g_error_free(error);
		return;
	}
	const gsize size = served->bytes.size();
	GInputStream *stream =
	    g_memory_input_stream_new_from_data(g_memdup2(served->bytes.data(), size), static_cast<gssize>(size), g_free);
	WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
	webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
	webkit_uri_scheme_response_set_status(response, 200, nullptr);
	SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
	soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
	if (served->policy) {
		soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
	}
	webkit_uri_scheme_response_set_http_headers(response, headers);
	webkit_uri_scheme_request_finish_with_response(request, response);
	g_object_unref(response);
	g_object_unref(stream);
}

bool is_editing_item(WebKitContextMenuItem *item) {
	switch (webkit_context_menu_item_get_stock_action(item)) {
	case WEBKIT_CONTEXT_MENU_ACTION_CUT:
	case WEBKIT_CONTEXT_MENU_ACTION_COPY:
	case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
	case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
	case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
		return true;
	default:
		return false;
	}
}

// Separators only between items: none first, last or twice in a row.
void tidy_separators(WebKitContextMenu *menu) {
	GList *items = g_list_copy(webkit_context_menu_get_items(menu));
	bool after_item = false;
	WebKitContextMenuItem *pending = nullptr;
	for (GList *at = items; at; at = at->next) {
		auto *item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
		if (!webkit_context_menu_item_is_separator(item)) {
			after_item = true;
			pending = nullptr;
		} else if (!after_item || pending) {
			webkit_context_menu_remove(menu, item);
		} else {
			pending = item;
		}
	}
	if (pending) {
		webkit_context_menu_remove(menu, pending);
	}
	g_list_free(items);
}

// The web view's own menu offers Reload, which would drop every open tab, and the page's menus are its own: what is
// left of it are the editing commands where text can be edited or is selected, and no menu elsewhere.
gboolean editing_menu_only(WebKitWebView *, WebKitContextMenu *menu, GdkEvent *, WebKitHitTestResult *, gpointer) {
	GList *items = g_list_copy(webkit_context_menu_get_items(menu));
	for (GList *at = items; at; at = at->next) {
		auto *item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
		if (!webkit_context_menu_item_is_separator(item) && !is_editing_item(item)) {
			webkit_context_menu_remove(menu, item);
		}
	}
	g_list_free(items);
	tidy_separators(menu);
	return webkit_context_menu_get_n_items(menu) == 0;
}

constexpr const char *MAIN_WINDOW_CLASS = "tolvane-main";

bool is_dark(const GdkRGBA &background) {
	return 0.2126 * background.red + 0.7152 * background.green + 0.0722 * background.blue < 0.5;
}

// The window and its menu bar in the page's background, the bar's labels light on a dark one: the theme's look from
// the top edge down. A light page leaves them to the desktop's own theme.
std::string menu_bar_css(const GdkRGBA &background) {
	if (!is_dark(background)) {
		return {};
	}
	gchar *shown = gdk_rgba_to_string(&background);
	std::string css = std::string("window.") + MAIN_WINDOW_CLASS + " { background-color: " + shown + "; }\n" +
	                  "window." + MAIN_WINDOW_CLASS + " menubar { background: " + shown +
	                  "; color: #e6e8ec; box-shadow: none; border-bottom: 1px solid rgba(255, 255, 255, 0.08); }\n" +
	                  "window." + MAIN_WINDOW_CLASS + " menubar > menuitem { color: #e6e8ec; }\n";
	g_free(shown);
	return css;
}

// The window manager draws the frame in the dark variant of the desktop's theme when the window asks for it. Asked of
// the window alone: the application-wide setting would also turn the page's "system" theme dark.
void ask_frame_variant(GtkWindow *window, bool dark) {
#ifdef GDK_WINDOWING_X11
	GdkWindow *surface = gtk_widget_get_window(GTK_WIDGET(window));
	if (surface && GDK_IS_X11_WINDOW(surface)) {
		// The call takes a mutable string it only reads.
		gdk_x11_window_set_theme_variant(surface, dark ? const_cast<char *>("dark") : nullptr);
	}
#endif
}

// Where the window opens before it has a place of its own: the primary monitor, else the first.
GdkMonitor *first_monitor() {
	GdkDisplay *display = gdk_display_get_default();
	if (!display) {
		return nullptr;
	}
	GdkMonitor *primary = gdk_display_get_primary_monitor(display);
	return primary ? primary : gdk_display_get_monitor(display, 0);
}

} // namespace

void register_page_scheme() {
	WebKitWebContext *context = webkit_web_context_get_default();
	webkit_web_context_register_uri_scheme(context, app_config::PAGE_SCHEME, serve_page_file, nullptr, nullptr);
	webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
	                                                            app_config::PAGE_SCHEME);
}

MainWindow::MainWindow(GtkApplication *application, Hooks hooks, const std::string &bridge_key,
                       std::optional<std::filesystem::path> state_file)
    : hooks_(std::move(hooks)), bridge_key_(bridge_key), state_(std::move(state_file)) {
	window_ = GTK_WINDOW(gtk_application_window_new(application));
	gtk_window_set_title(window_, app_config::MAIN_TITLE);
	window_icons::set_on(window_);
	const WindowState::Shape shape =
	    state_.opening(first_monitor(), {app_config::MAIN_WIDTH, app_config::MAIN_HEIGHT, false});
	gtk_window_set_default_size(window_, shape.width, shape.height);
	if (shape.maximized) {
		gtk_window_maximize(window_);
	}
	state_.follow(window_);
	GdkGeometry minimum {};
	minimum.min_width = app_config::MAIN_MIN_WIDTH;
	minimum.min_height = app_config::MAIN_MIN_HEIGHT;
	gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
	gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
	menu_bar_style_ = gtk_css_provider_new();
	gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window_)), MAIN_WINDOW_CLASS);
	gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
	                                          GTK_STYLE_PROVIDER(menu_bar_style_),
	                                          GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

	content_ = webkit_user_content_manager_new();
	std::string interface = replaced(replaced(page_assets::PAGE_INTERFACE, "__TOLVANE_VERSION__", app_config::VERSION),
	                                 "__TOLVANE_BRIDGE_KEY__", bridge_key);
	// Only the embedded page in the top frame gets the interface, and with it the key the bridge asks for.
	std::string allowed = std::string(app_config::PAGE_ORIGIN) + "/*";
	const gchar *allow_list[] = {allowed.c_str(), nullptr};
	WebKitUserScript *script = webkit_user_script_new(interface.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
	                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
	webkit_user_content_manager_add_script(content_, script);
	webkit_user_script_unref(script);
	std::string theme_watch = replaced(THEME_WATCH, "__TOLVANE_BRIDGE_KEY__", bridge_key);
	script = webkit_user_script_new(theme_watch.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
	                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
	webkit_user_content_manager_add_script(content_, script);
	webkit_user_script_unref(script);
	g_signal_connect(content_, (std::string("script-message-received::") + THEME_HANDLER).c_str(),
	                 G_CALLBACK(on_theme_message), this);
	webkit_user_content_manager_register_script_message_handler(content_, THEME_HANDLER);
	g_signal_connect(content_, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
	                 G_CALLBACK(on_message), this);
	webkit_user_content_manager_register_script_message_handler_with_reply(content_, HANDLER, nullptr);

	view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
	view_resources::fit_settings(webkit_web_view_get_settings(view_), view_resources::has_render_node("/dev/dri"));
	gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
	g_signal_connect(view_, "context-menu", G_CALLBACK(editing_menu_only), nullptr);
	g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
	g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
	gtk_widget_show_all(GTK_WIDGET(window_));
	// The first frames, before the page paints, in the background it was last left with. Set before the load: a page
	// whose first paint comes before its style sheet otherwise paints on the view's default white.
	if (state_.background()) {
		follow_background(*state_.background());
	}
	webkit_web_view_load_uri(view_, page_address().c_str());
}

MainWindow::~MainWindow() {
	if (window_) {
		state_.keep();
		g_signal_handlers_disconnect_by_data(window_, this);
		gtk_widget_destroy(GTK_WIDGET(window_));
	}
	g_signal_handlers_disconnect_by_data(content_, this);
	g_object_unref(content_);
	gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(menu_bar_style_));
	g_object_unref(menu_bar_style_);
}

bool MainWindow::shows_embedded_page() const {
	const char *uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
	std::string prefix = std::string(app_config::PAGE_ORIGIN) + "/";
	return uri && std::string(uri).rfind(prefix, 0) == 0;
}

void MainWindow::open_help_menu() {
	GtkWidget *bar = nullptr;
	// The application window holds its menu bar as an internal child.
	gtk_container_forall(
	    GTK_CONTAINER(window_),
	    [](GtkWidget *child, gpointer found) {
		    if (GTK_IS_MENU_BAR(child)) {
			    *static_cast<GtkWidget **>(found) = child;
		    }
	    },
	    &bar);
	if (!bar) {
		return;
	}
	GList *items = gtk_container_get_children(GTK_CONTAINER(bar));
	if (GList *last = g_list_last(items)) {
		gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(last->data));
		// With its first item selected, as a menu opened from the keyboard is: Return then acts at once, and a
		// screen reader says where the keyboard is.
		if (GtkWidget *menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(last->data))) {
			gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
		}
	}
	g_list_free(items);
}

void MainWindow::emit(const std::string &event, const std::string &payload) {
	if (!shows_embedded_page()) {
		return;
	}
	std::string name = nlohmann::json(event).dump();
	std::string call = "window.__TOLVANE_SHELL__ && window.__TOLVANE_SHELL__.deliver(" + name + ", " +
	                   (payload.empty() ? "null" : payload) + ");";
	webkit_web_view_evaluate_javascript(view_, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean MainWindow::on_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                                gpointer self) {
	auto *window = static_cast<MainWindow *>(self);
	gchar *text = jsc_value_to_json(value, 0);
	std::string message = text ? text : "null";
	g_free(text);
	// An asynchronous command settles after this handler has returned: the reply and its context are held till then.
	auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
	                                                      webkit_script_message_reply_unref);
	auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_object_unref);
	window->hooks_.message(message, window->shows_embedded_page(), [held, context](bridge::BridgeAnswer answer) {
		if (auto *error = std::get_if<bridge::BridgeError>(&answer)) {
			webkit_script_message_reply_return_error_message(held.get(), error->message.c_str());
			return;
		}
		// Sent as its JSON text, which the page parses: a large answer (thousands of apps) made into values here
		// would be built twice more, once here and once as the web process reads it back.
		JSCValue *result = jsc_value_new_string(context.get(), std::get<bridge::PageReply>(answer).json.c_str());
		webkit_script_message_reply_return_value(held.get(), result);
		g_object_unref(result);
	});
	return TRUE;
}

void MainWindow::follow_background(const GdkRGBA &background) {
	webkit_web_view_set_background_color(view_, &background);
	gtk_css_provider_load_from_data(menu_bar_style_, menu_bar_css(background).c_str(), -1, nullptr);
	ask_frame_variant(window_, is_dark(background));
	state_.remember_background(background);
}

void MainWindow::on_theme_message(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer self) {
	auto *window = static_cast<MainWindow *>(self);
	JSCValue *value = webkit_javascript_result_get_js_value(result);
	if (!window->shows_embedded_page() || !jsc_value_is_object(value)) {
		return;
	}
	JSCValue *key = jsc_value_object_get_property(value, "key");
	JSCValue *named = jsc_value_object_get_property(value, "color");
	gchar *key_text = jsc_value_to_string(key);
	gchar *color_text = jsc_value_to_string(named);
	GdkRGBA color;
	if (window->bridge_key_ == key_text && gdk_rgba_parse(&color, color_text)) {
		window->follow_background(color);
	}
	g_free(color_text);
	g_free(key_text);
	g_object_unref(named);
	g_object_unref(key);
}

void MainWindow::on_destroy(GtkWidget *, gpointer self) {
	auto *window = static_cast<MainWindow *>(self);
	window->window_ = nullptr;
	window->view_ = nullptr;
}

gboolean MainWindow::on_delete(GtkWidget *, GdkEvent *, gpointer self) {
	auto *window = static_cast<MainWindow *>(self);
	window->state_.keep();
	window->hooks_.closing();
	return FALSE;
}

} // namespace tolvane::shell
