/*
 * Admits a URL only when it has the shape and origin of a print snapshot, then shows it in a
 * window that keeps to that address and prints after its first finished load. The checked URL is
 * copied into a PrintView owned by the web view, and the policy and load handlers both work from
 * that object. Printing itself is a function handed in by the caller, so the window does not
 * depend on the print dialog.
 */
#include "shell/app_printing.h"

#include <atomic>
#include <memory>
#include <optional>

namespace tolvane::app_printing {

const char *const PRINT_LABEL = "print";

namespace {

constexpr int PRINT_WIDTH = 860;
constexpr int PRINT_HEIGHT = 1000;

using Parsed = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// Null when the text is not a valid URI, so callers test the result before reading it. The flag
// keeps percent escapes as they are: an escaped slash (%2F) stays inside its segment and does not
// become a separator in snapshot_path.
Parsed parsed(const std::string &text) {
	return Parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
}

// A missing port counts as the scheme's default, so an https address without a port equals one
// with :443. Other schemes without a port give -1.
int effective_port(GUri *uri) {
	if (g_uri_get_port(uri) != -1) {
		return g_uri_get_port(uri);
	}
	const char *scheme = g_uri_get_scheme(uri);
	return g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : g_ascii_strcasecmp(scheme, "http") == 0 ? 80 : -1;
}

// Both sides need a host, so two addresses without one do not match.
bool same_origin(GUri *one, GUri *other) {
	const char *host = g_uri_get_host(one);
	const char *other_host = g_uri_get_host(other);
	return host && other_host && g_ascii_strcasecmp(g_uri_get_scheme(one), g_uri_get_scheme(other)) == 0 &&
	       g_ascii_strcasecmp(host, other_host) == 0 && effective_port(one) == effective_port(other);
}

// "/print-snapshots/a/b" splits into "", "print-snapshots", "a" and "b". A slash added at the end
// gives a fifth piece, and "/print-snapshots/a/" an empty fourth one, so both are refused. The
// length is tested first because the other tests index the pieces.
bool snapshot_path(const std::string &path) {
	gchar **segments = g_strsplit(path.c_str(), "/", -1);
	// A path that starts with "/" splits into an empty first piece and then its segments.
	bool matches = g_strv_length(segments) == 4 && !*segments[0] && std::string(segments[1]) == "print-snapshots" &&
	               *segments[2] && *segments[3];
	g_strfreev(segments);
	return matches;
}

// What the print window and its handlers share; freed with the window.
struct PrintView {
	std::string snapshot;
	std::atomic<bool> printed {false};
	Printer printer;
	logs::NoteSink notes;
	Refused refused;
};

gboolean keep_to_snapshot(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                          gpointer data) {
	// FALSE leaves response decisions to WebKit's default handling; navigations and new windows
	// are decided below.
	if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
		return FALSE;
	}
	auto *view = static_cast<PrintView *>(data);
	WebKitNavigationAction *action =
	    webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
	const char *target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
	// The comparison is exact, so even an added fragment makes another address. A new-window
	// request is ignored even when it names the snapshot.
	if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target && view->snapshot == target) {
		webkit_policy_decision_use(decision);
	} else {
		webkit_policy_decision_ignore(decision);
		if (view->refused) {
			view->refused(target ? target : "");
		}
	}
	return TRUE;
}

void print_once_loaded(WebKitWebView *web_view, WebKitLoadEvent event, gpointer data) {
	auto *view = static_cast<PrintView *>(data);
	// The event is tested first, so the earlier load events do not set the flag. exchange returns
	// the old value, so a reload finds true and does not print again.
	if (event != WEBKIT_LOAD_FINISHED || view->printed.exchange(true)) {
		return;
	}
	// The callback holds its own copy of the sink, because a failure may arrive after the window
	// and its PrintView are gone.
	view->printer(web_view,
	              [notes = view->notes](const std::string &failure) { notes("could not print an app: " + failure); });
}

GtkWindow *open_print_window(GtkApplication *application) {
	for (GList *each = gtk_application_get_windows(application); each; each = each->next) {
		if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(each->data)), PRINT_LABEL) == 0) {
			return GTK_WINDOW(each->data);
		}
	}
	return nullptr;
}

void print_failed(WebKitPrintOperation *, GError *error, gpointer data) {
	(*static_cast<std::function<void(const std::string &)> *>(data))(error ? error->message : "printing failed");
}

// Runs when the signal's closure is destroyed, so the callback is released whether or not printing
// failed.
void free_failed(gpointer data, GClosure *) {
	delete static_cast<std::function<void(const std::string &)> *>(data);
}

} // namespace

Outcome<SnapshotUrl> SnapshotUrl::on_sidecar(const std::string &base_url, const std::string &url) {
	Parsed base = parsed(base_url);
	Parsed given = parsed(url);
	if (!base || !given || g_uri_get_query(given.get()) || g_uri_get_fragment(given.get()) ||
	    !snapshot_path(g_uri_get_path(given.get())) || !same_origin(base.get(), given.get())) {
		return Failure {"refused to print " + url + ": not a print snapshot of this server"};
	}
	return SnapshotUrl(url);
}

Outcome<Done> AppPrinting::print(SnapshotUrl snapshot, const std::string &title) {
	if (GtkWindow *open = open_print_window(application_)) {
		gtk_window_present(open);
		return Failure {"a print window is already open; close it to print again"};
	}
	GtkWindow *window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
	gtk_widget_set_name(GTK_WIDGET(window), PRINT_LABEL);
	gtk_window_set_title(window, ("Print — " + title).c_str());
	gtk_window_set_default_size(window, PRINT_WIDTH, PRINT_HEIGHT);
	gtk_window_set_transient_for(window, main_window_);
	gtk_window_set_destroy_with_parent(window, TRUE);
	gtk_application_add_window(application_, window);

	auto *view = new PrintView {snapshot.text(), {}, printer_, notes_, refused_};
	// A view of its own without the command bridge: nothing it shows can call a command.
	WebKitWebView *web_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
	// The web view owns the PrintView, which keeps the handlers' data alive as long as the object
	// that emits their signals.
	g_object_set_data_full(G_OBJECT(web_view), "tolvane-print-view", view,
	                       [](gpointer data) { delete static_cast<PrintView *>(data); });
	// The handlers are connected before the load starts, so the first navigation is judged too.
	g_signal_connect(web_view, "decide-policy", G_CALLBACK(keep_to_snapshot), view);
	g_signal_connect(web_view, "load-changed", G_CALLBACK(print_once_loaded), view);
	gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
	webkit_web_view_load_uri(web_view, view->snapshot.c_str());
	gtk_widget_show_all(GTK_WIDGET(window));
	return Done {};
}

Printer AppPrinting::with_dialog() {
	return [](WebKitWebView *view, std::function<void(const std::string &)> failed) {
		WebKitPrintOperation *operation = webkit_print_operation_new(view);
		g_signal_connect_data(operation, "failed", G_CALLBACK(print_failed),
		                      new std::function<void(const std::string &)>(std::move(failed)), free_failed,
		                      GConnectFlags(0));
		GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(view));
		// Printing goes on after the dialog closes; the operation is let go once it has finished.
		if (webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr) ==
		    WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
			g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
		} else {
			g_object_unref(operation);
		}
	};
}

} // namespace tolvane::app_printing
