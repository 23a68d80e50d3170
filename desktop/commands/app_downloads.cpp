/*
 * Holds an app's download in a private folder until the user has said where it goes. Staging gives
 * each request its own subfolder and queues the path under the url; finishing takes the oldest
 * path of that url off the queue, and asking then delivers it on the pool. The mutex guards both
 * the root folder and the queues, while the subfolder counter is atomic because it is used outside
 * the lock.
 */
#include "commands/app_downloads.h"

#include "commands/file_placing.h"
#include "commands/task.h"
#include "common/text.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::app_downloads {

namespace {

const char *const ROOT_PREFIX = "tolvane-app-downloads-";

std::string system_error(int error) {
	return "could not stage an app's download: " + text::os_error(error);
}

// A folder this user made, no one else can enter and that is not a link to somewhere else.
bool private_folder(const path &folder) {
	struct stat status {};
	// lstat reports a link as a link, so one that points at a folder fails S_ISDIR. The mask 077
	// covers the bits of group and others: 0700 passes, 0750 leaves 050 and fails.
	return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
	       (status.st_mode & 077) == 0;
}

} // namespace

std::string Staged::name() const {
	return text::lossy_utf8(file_.filename().string());
}

Outcome<std::optional<path>> Staged::deliver(const std::optional<path> &destination) const {
	Outcome<std::optional<path>> delivered = destination;
	// A rename cannot cross file systems; after any failed rename the whole copy is tried, and
	// only its failure is reported.
	if (destination && std::rename(file_.c_str(), destination->c_str()) != 0) {
		Outcome<Done> copied = file_placing::copy_whole(file_, *destination);
		if (!copied) {
			delivered = Failure {copied.failure()};
		}
	}
	std::error_code ignored;
	// Removes the parent, which stage() made for this one file, even after a failed delivery: a
	// second deliver() would find nothing. Errors here do not change the answer.
	std::filesystem::remove_all(file_.parent_path(), ignored);
	return delivered;
}

Outcome<path> AppDownloads::root() {
	// The mutex is not recursive, so stage() has to call this before it takes the lock itself.
	std::lock_guard<std::mutex> hold(mutex_);
	if (root_) {
		return *root_;
	}
	std::error_code error;
	std::filesystem::create_directories(base_, error);
	std::string folder = (base_ / (std::string(ROOT_PREFIX) + "XXXXXX")).string();
	// Replaces the XXXXXX inside the string itself, so afterwards `folder` holds the real name.
	if (!g_mkdtemp_full(folder.data(), 0700)) {
		return Failure {system_error(errno)};
	}
	if (!private_folder(folder)) {
		return Failure {"could not stage an app's download: " + folder + " is not a private folder"};
	}
	root_ = path(folder);
	return *root_;
}

Outcome<path> AppDownloads::stage(const std::string &url, const std::string &proposed_destination) {
	const char *scheme = g_uri_peek_scheme(url.c_str());
	const std::string scheme_text = scheme ? scheme : "";
	// The scheme comes back in lower case, or null when the url has none; null becomes an empty
	// text and is refused like https.
	if (scheme_text != "blob" && scheme_text != "data") {
		return Failure {"refused a " + scheme_text + " download from an app: only content the page holds can be saved"};
	}
	// Only the last component of the proposal counts: "/home/a.pdf" gives "a.pdf", and one ending
	// in a slash gives an empty name.
	path name = path(proposed_destination).filename();
	if (name.empty()) {
		name = "download";
	}
	Outcome<path> staging_root = root();
	if (!staging_root) {
		return staging_root;
	}
	// Process id and counter give each download a folder of its own, so two files of the same name
	// do not meet.
	path folder = staging_root.value() / (std::to_string(getpid()) + "-" + std::to_string(next_.fetch_add(1)));
	if (g_mkdir(folder.c_str(), 0700) != 0) {
		return Failure {system_error(errno)};
	}
	path staged = folder / name;
	std::lock_guard<std::mutex> hold(mutex_);
	staged_[url].push_back(staged);
	return staged;
}

std::optional<Staged> AppDownloads::finish(const std::string &url) {
	std::lock_guard<std::mutex> hold(mutex_);
	auto found = staged_.find(url);
	if (found == staged_.end()) {
		return std::nullopt;
	}
	Staged oldest(found->second.front());
	found->second.pop_front();
	// An emptied queue leaves the map, so a url that is found has a front to take.
	if (found->second.empty()) {
		staged_.erase(found);
	}
	return oldest;
}

void ask_where(const commands::AskSaveLocation &ask, std::shared_ptr<logs::DesktopLog> log,
               std::shared_ptr<runtime::BlockingPool> blocking, Staged staged) {
	ask(staged.name(), [log, blocking, staged](Outcome<std::optional<path>> chosen) {
		if (!chosen) {
			// Without an answer there is no destination, but the staging folder still has to go.
			staged.deliver(std::nullopt);
			log->note("could not save an app's download: " + chosen.failure());
			return;
		}
		std::optional<path> destination = chosen.value();
		// A cancelled dialog takes this way too: delivering to no destination just cleans up, and
		// nothing is noted.
		commands::off_thread<Outcome<std::optional<path>>>(
		    *blocking, [staged, destination] { return staged.deliver(destination); },
		    [log, destination](Outcome<Outcome<std::optional<path>>> ended) {
			    // The outer outcome tells whether the pool's step ended, the inner one how the
			    // delivery went; both failures are folded into one.
			    Outcome<std::optional<path>> delivered =
			        ended ? ended.value() : Outcome<std::optional<path>>(Failure {ended.failure()});
			    if (!delivered) {
				    log->note("could not save an app's download: " + delivered.failure());
			    } else if (destination) {
				    log->note("saved an app's download to " + destination->string());
			    }
		    });
	});
}

} // namespace tolvane::app_downloads
