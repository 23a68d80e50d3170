/*
 * Plays the page's side of the command bridge for tests and runs the default main loop while they
 * wait. A call is posted as a JSON message with the key, and its answer lands in a shared slot
 * once the loop has dispatched it. Waiting, whether for a slot or for another condition, goes
 * through `run_loop_until`, which bounds it with a timer and can also wake on changes in a folder.
 */
#include "page_calls.h"

#include "common/unique_fd.h"

#include <glib-unix.h>
#include <glib.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tolvane::testing {

namespace {

void run_until_settled(const PageCalls::Pending &pending, std::chrono::milliseconds within) {
	run_loop_until([&pending] { return pending->has_value(); }, within);
}

std::string worded(const bridge::BridgeAnswer &answer) {
	if (auto *error = std::get_if<bridge::BridgeError>(&answer)) {
		return "refused: " + error->message;
	}
	return std::get<bridge::PageReply>(answer).json;
}

nlohmann::json message_of(const std::string &command, const nlohmann::json &args) {
	return {{"command", command}, {"args", args}, {"key", PAGE_KEY}};
}

} // namespace

// A constant at namespace scope is local to its file by default; the `extern` declaration in the
// header makes this one visible to the tests.
const char *const PAGE_KEY = "a key of this run";

PageCalls::Pending PageCalls::posted(const nlohmann::json &message, bool from_page) {
	// Held by the callback as well, so an answer that comes after the caller gave up still has a
	// place to land.
	auto pending = std::make_shared<std::optional<bridge::BridgeAnswer>>();
	bridge::answer(app_, desktop_, message.dump(), PAGE_KEY, from_page,
	               [pending](bridge::BridgeAnswer answer) { *pending = std::move(answer); });
	return pending;
}

bridge::BridgeAnswer PageCalls::post(const nlohmann::json &message, bool from_page, std::chrono::milliseconds within) {
	Pending pending = posted(message, from_page);
	run_until_settled(pending, within);
	if (!*pending) {
		// Through `call` this reads "refused: never settled", while `settled` gives "never
		// settled" without the prefix.
		return bridge::BridgeError {"never settled"};
	}
	return **pending;
}

std::string PageCalls::call(const std::string &command, const nlohmann::json &args, std::chrono::milliseconds within) {
	return worded(post(message_of(command, args), true, within));
}

PageCalls::Pending PageCalls::begin_with_body(const std::string &command, const std::string &bytes,
                                              const nlohmann::json &headers) {
	gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
	nlohmann::json message = {{"command", command}, {"bytes", encoded}, {"headers", headers}, {"key", PAGE_KEY}};
	// The message holds its own copy of the text by now, so the buffer from GLib can go.
	g_free(encoded);
	return posted(message, true);
}

PageCalls::Pending PageCalls::begin(const std::string &command, const nlohmann::json &args) {
	return posted(message_of(command, args), true);
}

std::string PageCalls::settled(const Pending &pending, std::chrono::milliseconds within) {
	run_until_settled(pending, within);
	return *pending ? worded(**pending) : "never settled";
}

std::string file_text(const std::filesystem::path &file) {
	std::ifstream in(file);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

void run_loop_for(std::chrono::milliseconds duration) {
	run_loop_until([] { return false; }, duration);
}

bool run_loop_until(const std::function<bool()> &condition, std::chrono::milliseconds within,
                    const std::optional<std::filesystem::path> &changes_in) {
	// The timer writes here through a pointer, so it must be gone before this function returns.
	bool expired = false;
	const guint timer = g_timeout_add(
	    static_cast<guint>(within.count()),
	    [](gpointer flag) -> gboolean {
		    *static_cast<bool *>(flag) = true;
		    return G_SOURCE_REMOVE;
	    },
	    &expired);
	// Watched before the first look, no change is missed; each wakes the loop and is then let go.
	UniqueFd changes;
	guint watcher = 0;
	if (changes_in) {
		// Non-blocking, so that the draining loop below ends when no events are left instead of
		// hanging the main loop.
		changes = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
		inotify_add_watch(changes.get(), changes_in->c_str(), IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE);
		watcher = g_unix_fd_add(
		    changes.get(), G_IO_IN,
		    [](gint fd, GIOCondition, gpointer) -> gboolean {
			    char events[4096];
			    // Left unread, the events would keep the descriptor readable and wake the loop
			    // again and again.
			    while (read(fd, events, sizeof(events)) > 0) {
			    }
			    return G_SOURCE_CONTINUE;
		    },
		    nullptr);
	}
	// A condition that already holds returns without running the loop. Each iteration blocks until
	// something is dispatched; the timer makes sure that happens by the deadline.
	while (!condition() && !expired) {
		g_main_context_iteration(nullptr, TRUE);
	}
	// An expired timer has removed itself, and its id is no longer valid to remove.
	if (!expired) {
		g_source_remove(timer);
	}
	if (watcher) {
		// Goes before `changes` closes the descriptor it watches.
		g_source_remove(watcher);
	}
	// Asked once more, so a condition that came to hold in the same iteration as the timeout still
	// counts.
	return condition();
}

} // namespace tolvane::testing
