/*
 * Asks the user where to save a file through GTK's native dialog and hands the choice to a
 * callback. The callback travels as a heap object through the dialog's response signal, whose
 * handler takes it back and frees it. A wrapper with a shared flag lets one request through at a
 * time.
 */
#include "commands/save_dialog.h"

#include <atomic>
#include <memory>

namespace tolvane::save_dialog {

namespace {

using Chosen = Outcome<std::optional<std::filesystem::path>>;

// Cancelling is a success without a path, not a failure; a location that GIO knows only by its URI
// is a failure that names that URI.
Chosen chosen_location(GtkFileChooser *chooser, gint response) {
	if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT) {
		return std::optional<std::filesystem::path>();
	}
	GFile *file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(chooser) : nullptr;
	if (!file) {
		return Failure {"the save dialog closed unexpectedly"};
	}
	gchar *local = g_file_get_path(file);
	gchar *uri = g_file_get_uri(file);
	Chosen chosen =
	    local ? Chosen(std::optional<std::filesystem::path>(local))
	          : Chosen(Failure {"that location cannot be written to: " + std::string(uri) + " is not a local file"});
	g_free(local);
	g_free(uri);
	g_object_unref(file);
	return chosen;
}

void on_response(GtkNativeDialog *dialog, gint response, gpointer data) {
	std::unique_ptr<commands::SaveLocationAnswer> answer(static_cast<commands::SaveLocationAnswer *>(data));
	// The choice is read while the dialog still exists; its reference is dropped before the answer
	// runs.
	Chosen chosen = chosen_location(GTK_FILE_CHOOSER(dialog), response);
	g_object_unref(dialog);
	(*answer)(std::move(chosen));
}

} // namespace

commands::AskSaveLocation native(GtkWindow *parent) {
	return [parent](const std::string &suggested_name, commands::SaveLocationAnswer answer) {
		GtkFileChooserNative *dialog =
		    gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
		gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
		gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
		g_signal_connect(dialog, "response", G_CALLBACK(on_response),
		                 new commands::SaveLocationAnswer(std::move(answer)));
		gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
	};
}

commands::AskSaveLocation one_at_a_time(commands::AskSaveLocation ask) {
	auto open = std::make_shared<std::atomic<bool>>(false);
	return [ask = std::move(ask), open](const std::string &suggested_name, commands::SaveLocationAnswer answer) {
		if (open->exchange(true)) {
			answer(Failure {"another save dialog is open: choose a place in it or cancel it first"});
			return;
		}
		ask(suggested_name, [open, answer = std::move(answer)](Outcome<std::optional<std::filesystem::path>> chosen) {
			// Cleared before the answer runs, so that the answer itself may ask for another place.
			// The wrapped dialog must call back, also on cancel, or the flag stays set.
			open->store(false);
			answer(std::move(chosen));
		});
	};
}

} // namespace tolvane::save_dialog
