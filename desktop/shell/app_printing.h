#pragma once

#include "common/outcome.h"
#include "logs/note_sink.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tolvane::app_printing {

// The address of a print snapshot the running local server serves: /print-snapshots/{first}/{second} on the
// server's own origin, without query or fragment.
class SnapshotUrl {
public:
	// "refused to print {url}: not a print snapshot of this server" for any other url.
	static Outcome<SnapshotUrl> on_sidecar(const std::string &base_url, const std::string &url);

	const std::string &text() const {
		return text_;
	}

private:
	explicit SnapshotUrl(std::string text) : text_(std::move(text)) {
	}

	std::string text_;
};

// Asks a web view to print its page; `failed` is told the reason when the request fails.
using Printer = std::function<void(WebKitWebView *view, std::function<void(const std::string &)> failed)>;
// Told of each address the print window did not leave its snapshot for; the tests' way to know it happened.
using Refused = std::function<void(const std::string &target)>;

// Opens the one print window of the application, labelled "print", on a snapshot. The window shows only the
// snapshot, prints once after its first finished load and stays until the user closes it.
class AppPrinting {
public:
	// The print window goes with `main_window`: the program ends when the main window closes.
	AppPrinting(GtkApplication *application, GtkWindow *main_window, Printer printer, logs::NoteSink notes,
	            Refused refused = nullptr)
	    : application_(application), main_window_(main_window), printer_(std::move(printer)), notes_(std::move(notes)),
	      refused_(std::move(refused)) {
	}

	Outcome<Done> print(SnapshotUrl snapshot, const std::string &title);

	// Prints through the desktop's print dialog.
	static Printer with_dialog();

private:
	GtkApplication *application_;
	GtkWindow *main_window_;
	Printer printer_;
	logs::NoteSink notes_;
	Refused refused_;
};

extern const char *const PRINT_LABEL;

} // namespace tolvane::app_printing
