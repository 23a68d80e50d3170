/*
 * Follows each download of a WebKit context from its start to the question where it should be
 * saved. `download_started` attaches a `Tracked` record to the download and connects the other
 * three handlers, which find the record again under the same data key. The destination and failure
 * handlers only set its flags, and `download_finished` reads them to choose what happens. That
 * works because WebKit emits "finished" after "failed" as well.
 */
#include "commands/download_events.h"

#include "commands/app_downloads.h"

#include <memory>

namespace tolvane::app_downloads {

namespace {

// What one download's handlers share; freed with the download.
struct Tracked {
	// A copy, so the shared pointers keep the services alive for as long as the download exists.
	DownloadServices services;
	std::string url;
	bool staged = false;
	bool failed = false;
};

Tracked &tracked(WebKitDownload *download) {
	return *static_cast<Tracked *>(g_object_get_data(G_OBJECT(download), "tolvane-download"));
}

gboolean decide_destination(WebKitDownload *download, gchar *suggested_name, gpointer) {
	Tracked &state = tracked(download);
	Outcome<path> staged = state.services.downloads->stage(state.url, suggested_name ? suggested_name : "");
	if (!staged) {
		state.services.log->note(staged.failure());
		// `staged` stays false here, so the "finished" handler that follows returns without asking
		// the user or logging again.
		webkit_download_cancel(download);
		return TRUE;
	}
	state.staged = true;
	// WebKit expects the destination as a URI, so the staged path is converted and escaped.
	gchar *uri = g_filename_to_uri(staged.value().c_str(), nullptr, nullptr);
	webkit_download_set_destination(download, uri);
	g_free(uri);
	return TRUE;
}

void download_failed(WebKitDownload *download, GError *, gpointer) {
	tracked(download).failed = true;
}

void download_finished(WebKitDownload *download, gpointer) {
	Tracked &state = tracked(download);
	std::optional<Staged> staged = state.staged ? state.services.downloads->finish(state.url) : std::nullopt;
	if (!staged) {
		return;
	}
	// A failed download still has its staged entry, which is settled with no destination and
	// without showing the dialog.
	if (state.failed) {
		staged->deliver(std::nullopt);
		state.services.log->note("an app's download failed before it could be saved");
		return;
	}
	ask_where(state.services.ask_save_location, state.services.log, state.services.blocking, *staged);
}

void download_started(WebKitWebContext *, WebKitDownload *download, gpointer data) {
	const auto &services = *static_cast<const DownloadServices *>(data);
	const char *url = webkit_uri_request_get_uri(webkit_download_get_request(download));
	g_object_set_data_full(G_OBJECT(download), "tolvane-download", new Tracked {services, url ? url : ""},
	                       [](gpointer state) { delete static_cast<Tracked *>(state); });
	g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
	g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
	g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
}

} // namespace

void on_download(WebKitWebContext *context, const DownloadServices &services) {
	// The signal connection owns this copy of the services and deletes it when the handler is
	// disconnected or the context goes away.
	g_signal_connect_data(
	    context, "download-started", G_CALLBACK(download_started), new DownloadServices(services),
	    [](gpointer held, GClosure *) { delete static_cast<DownloadServices *>(held); }, GConnectFlags(0));
}

} // namespace tolvane::app_downloads
