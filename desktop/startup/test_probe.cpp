#include "startup/test_probe.h"

#ifdef TOLVANE_DESKTOP_TEST_PROBE

#include <fstream>
#include <sstream>
#include <string>

namespace tolvane::test_probe {

namespace {

// An unset variable and an empty one look the same to callers; `save_location` reads the
// environment itself because it must tell them apart.
std::string variable(const char *name) {
	const char *value = g_getenv(name);
	return value ? value : "";
}

// The text goes to a neighbouring name first and is then renamed, so a test that polls for `path`
// never reads half an answer: "out.json" is filled as "out.json.partial". The stream is a
// temporary, closed at the end of its statement and thus flushed before the rename.
void write_file(const std::string &path, const std::string &text) {
	std::string partial = path + ".partial";
	std::ofstream(partial) << text;
	std::rename(partial.c_str(), path.c_str());
}

void snapshot_taken(GObject *view, GAsyncResult *result, gpointer) {
	cairo_surface_t *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
	// A failed snapshot yields null, and then no file appears at all.
	if (surface) {
		std::string partial = variable("TOLVANE_DESKTOP_SNAPSHOT") + ".partial.png";
		cairo_surface_write_to_png(surface, partial.c_str());
		std::rename(partial.c_str(), variable("TOLVANE_DESKTOP_SNAPSHOT").c_str());
		cairo_surface_destroy(surface);
	}
}

void take_snapshot(WebKitWebView *view) {
	if (!variable("TOLVANE_DESKTOP_SNAPSHOT").empty()) {
		webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
		                             snapshot_taken, nullptr);
	}
}

void probe_answered(GObject *view, GAsyncResult *result, gpointer) {
	GError *error = nullptr;
	JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
	std::string text;
	if (value) {
		gchar *json = jsc_value_to_json(value, 0);
		// A script that returns undefined has no JSON form; "null" is written so that the file
		// still appears and parses.
		text = json ? json : "null";
		g_free(json);
		g_object_unref(value);
	} else {
		text = std::string("{\"probe_error\":") + "\"" + (error ? error->message : "no answer") + "\"}";
		g_clear_error(&error);
	}
	write_file(variable("TOLVANE_DESKTOP_PROBE_OUT"), text);
	// Taken only after the answer is written, so the picture shows the page as the script left it.
	take_snapshot(WEBKIT_WEB_VIEW(view));
}

void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer) {
	if (event != WEBKIT_LOAD_FINISHED) {
		return;
	}
	// Disconnects itself, so later navigations do not run the script again.
	g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load), nullptr);
	std::ifstream file(variable("TOLVANE_DESKTOP_PROBE"));
	if (!file) {
		// Without a readable script the snapshot is still taken, of the page as loaded.
		take_snapshot(view);
		return;
	}
	std::stringstream body;
	body << file.rdbuf();
	// The text is the body of an async function, so the script gives its answer with `return` and
	// may use `await`; a returned promise is waited for before `probe_answered` is called.
	webkit_web_view_call_async_javascript_function(view, body.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
	                                               probe_answered, nullptr);
}

// Each page timer a test may shorten: the variable that gives its milliseconds and the setting the page reads.
struct PageTimer {
	const char *variable;
	const char *setting;
};

constexpr PageTimer PAGE_TIMERS[] = {{"TOLVANE_DESKTOP_LOAD_GRACE_MS", "loadGraceMs"},
                                     {"TOLVANE_DESKTOP_SIGN_IN_LOOK_MS", "signInLookMs"}};

// The page reads them before its scripts run; the program never sets them.
void shorten_page_timers(WebKitWebView *view) {
	std::string settings;
	for (const PageTimer &timer : PAGE_TIMERS) {
		std::string milliseconds = variable(timer.variable);
		if (!milliseconds.empty()) {
			// Going through a number keeps other text out of the script source. With "50" and
			// "200" set, `settings` becomes "loadGraceMs: 50, signInLookMs: 200".
			settings += (settings.empty() ? "" : ", ") + std::string(timer.setting) + ": " +
			            std::to_string(std::stoi(milliseconds));
		}
	}
	if (settings.empty()) {
		return;
	}
	// A property defined this way cannot be reassigned, and the frozen object cannot be changed by
	// the page.
	std::string source =
	    "Object.defineProperty(window, \"__TOLVANE_PROBE__\", { value: Object.freeze({ " + settings + " }) });";
	WebKitUserScript *script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
	                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
	webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
	// The content manager holds its own reference, so ours is given up here.
	webkit_user_script_unref(script);
}

} // namespace

// Has to run before the page is loaded: a document that has already started misses the timers, and
// a load that has already finished never reaches `on_load`.
void attach(shell::MainWindow &window) {
	shorten_page_timers(window.view());
	g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load), nullptr);
}

std::optional<app_printing::Printer> printer() {
	std::string printed = variable("TOLVANE_DESKTOP_PRINTED");
	if (printed.empty()) {
		return std::nullopt;
	}
	// Appending keeps one line for each print, in order, in the same file that `print_refusals`
	// writes to. The callback in the second parameter is not called.
	return [printed](WebKitWebView *view, std::function<void(const std::string &)>) {
		std::ofstream(printed, std::ios::app) << webkit_web_view_get_uri(view) << "\n";
	};
}

app_printing::Refused print_refusals() {
	std::string printed = variable("TOLVANE_DESKTOP_PRINTED");
	if (printed.empty()) {
		return nullptr;
	}
	return [printed](const std::string &target) {
		std::ofstream(printed, std::ios::app) << "refused " << target << "\n";
	};
}

std::function<void(bool written)> sessions_asked(EventSink page) {
	return [page](bool written) {
		page("probe-sessions-asked", written ? "true" : "false");
	};
}

std::optional<commands::AskSaveLocation> save_location() {
	// Unset means that the real dialog is used, while set but empty means a cancelled one, hence
	// no use of `variable` here.
	const char *chosen = g_getenv("TOLVANE_DESKTOP_SAVE_IN");
	if (!chosen) {
		return std::nullopt;
	}
	std::filesystem::path folder = chosen;
	return [folder](const std::string &suggested_name, commands::SaveLocationAnswer answer) {
		answer(folder.empty() ? std::optional<std::filesystem::path>()
		                      : std::optional<std::filesystem::path>(folder / suggested_name));
	};
}

void adjust_updates(updates::shell_hooks::UpdateSurroundings &surroundings) {
	std::string ca = variable("TOLVANE_DESKTOP_FEED_CA");
	if (ca.empty()) {
		return;
	}
	surroundings.package_kind = updates::eligibility::PackageKind::AppImage;
	surroundings.feed.ca_file = std::filesystem::path(ca);
	// The key is looked at only when the CA is set; on its own it changes nothing.
	if (std::string key = variable("TOLVANE_DESKTOP_FEED_KEY"); !key.empty()) {
		surroundings.feed.public_key = key;
	}
}

} // namespace tolvane::test_probe

#else

namespace tolvane::test_probe {

void attach(shell::MainWindow &) {
}

void adjust_updates(updates::shell_hooks::UpdateSurroundings &) {
}

std::optional<commands::AskSaveLocation> save_location() {
	return std::nullopt;
}

std::optional<app_printing::Printer> printer() {
	return std::nullopt;
}

app_printing::Refused print_refusals() {
	return nullptr;
}

// The result is an empty function, and calling one throws, so a caller has to test it first.
std::function<void(bool written)> sessions_asked(EventSink) {
	return nullptr;
}

} // namespace tolvane::test_probe

#endif
