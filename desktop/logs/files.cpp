#include "logs/files.h"

#include "common/text.h"
#include "common/unique_fd.h"
#include "logs/redaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

namespace tolvane::logs::files {

namespace {

const char *const APP_LOG = "app.log";
const char *const APP_LOG_ROTATED = "app.log.1";

// Rotation and append of one note are one step for the whole process.
std::mutex notes_mutex;

std::string local_stamp() {
	std::time_t now = std::time(nullptr);
	std::tm local {};
	localtime_r(&now, &local);
	long offset_minutes = local.tm_gmtoff / 60;
	char sign = offset_minutes < 0 ? '-' : '+';
	offset_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
	char stamp[64];
	std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
	              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset_minutes / 60,
	              offset_minutes % 60);
	return stamp;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
		text.replace(at, from.size(), to);
	}
}

std::string normalised(std::string text) {
	replace_all(text, "\r\n", "\n");
	replace_all(text, "\r", "\n");
	replace_all(text, "\n", "\n  ");
	return text;
}

path folder_of(const path &file) {
	return file.has_parent_path() ? file.parent_path() : path(".");
}

UniqueFd open_directory_at(int parent, const path &name, int extra_flags) {
	return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags));
}

// Each folder from the private root down to the log folder: created 0700, opened without following a symbolic
// link, and used only while it belongs to this user (then made private if it was not).
UniqueFd open_private_folder(const path &private_root, const path &folder) {
	path below = folder.lexically_relative(private_root);
	UniqueFd current = open_directory_at(AT_FDCWD, folder_of(private_root), 0);
	std::vector<path> steps {private_root.filename()};
	for (const path &step : below) {
		if (step != ".") {
			steps.push_back(step);
		}
	}
	for (const path &step : steps) {
		if (!current.valid()) {
			return {};
		}
		::mkdirat(current.get(), step.c_str(), 0700);
		UniqueFd next = open_directory_at(current.get(), step, O_NOFOLLOW);
		struct stat metadata;
		if (!next.valid() || ::fstat(next.get(), &metadata) != 0) {
			return {};
		}
		if (metadata.st_uid != ::geteuid()) {
			errno = 0;
			return {};
		}
		if ((metadata.st_mode & 077) != 0) {
			::fchmod(next.get(), 0700);
		}
		current = std::move(next);
	}
	return current;
}

bool lies_within(const path &folder, const path &root) {
	path below = folder.lexically_relative(root);
	return !below.empty() && *below.begin() != "..";
}

// Made the user's alone when it is the user's and others may reach it: a log written before with looser modes, or
// a folder someone loosened, is not left readable to others.
void tighten(int fd, mode_t mode) {
	struct stat metadata;
	if (::fstat(fd, &metadata) == 0 && metadata.st_uid == ::geteuid() && (metadata.st_mode & 077) != 0) {
		::fchmod(fd, mode);
	}
}

// Every missing folder on the way is created for this user alone; existing ones are left as they are, except the
// log folder itself, which is tightened.
UniqueFd open_shared_folder(const path &folder) {
	path made;
	for (const path &step : folder) {
		made /= step;
		::mkdir(made.c_str(), 0700);
	}
	UniqueFd opened = open_directory_at(AT_FDCWD, folder, 0);
	if (opened.valid()) {
		tighten(opened.get(), 0700);
	}
	return opened;
}

// 0, or the error number of the write that failed.
int write_whole(int fd, const std::string &line) {
	size_t written = 0;
	while (written < line.size()) {
		ssize_t count = ::write(fd, line.data() + written, line.size() - written);
		if (count < 0 && errno == EINTR) {
			continue;
		}
		if (count <= 0) {
			return count < 0 ? errno : EIO;
		}
		written += static_cast<size_t>(count);
	}
	return 0;
}

// Notes are never reported to their writers; the person running the program hears once per log that it cannot be
// written, instead of losing every note in silence.
void say_once_that_it_cannot_be_written(const path &log, int error_number) {
	static std::mutex *mutex = new std::mutex;
	static std::set<path> *told = new std::set<path>;
	std::lock_guard<std::mutex> lock(*mutex);
	if (!told->insert(log).second) {
		return;
	}
	const std::string reason = error_number ? text::os_error(error_number) : "its folder is not this user's own";
	std::fprintf(stderr, "tolvane_desktop: the desktop log %s cannot be written (%s); its notes are dropped\n",
	             text::lossy_utf8(log.string()).c_str(), reason.c_str());
}

Failure could_not_read(const path &file, int error_number) {
	return Failure {"could not read " + text::lossy_utf8(file.string()) + ": " + text::os_error(error_number)};
}

// The key a line sorts by: its bracketed stamp up to, not including, the first "]".
std::string stamp_key(const std::string &line) {
	return line.substr(0, line.find(']'));
}

} // namespace

LogFiles LogFiles::for_shell(const std::optional<path> &config_directory, const path &temporary_directory) {
	if (config_directory) {
		return LogFiles(*config_directory / "logs" / "apps-server.log");
	}
	path root = temporary_directory / "tolvane";
	return LogFiles(root / "logs" / "apps-server.log", root);
}

path LogFiles::app_log() const {
	return server_log_.parent_path() / APP_LOG;
}

path LogFiles::apps_log() const {
	return server_log_.parent_path() / "apps.log";
}

std::array<LogSource, 3> LogFiles::sources() const {
	return {LogSource {"server", server_log_}, LogSource {"shell", app_log()}, LogSource {"app", apps_log()}};
}

std::vector<LogSource> LogFiles::kept_files() const {
	const std::array<LogSource, 3> tailed = sources();
	return {tailed[0], LogSource {"shell", server_log_.parent_path() / APP_LOG_ROTATED}, tailed[1], tailed[2]};
}

void LogFiles::record(const std::string &text) const {
	const std::string line = "[" + local_stamp() + "] " + normalised(redact_secrets(text)) + "\n";
	const path folder = folder_of(app_log());
	const bool is_private = private_root_ && lies_within(folder, *private_root_);

	std::lock_guard<std::mutex> lock(notes_mutex);
	errno = 0;
	UniqueFd directory = is_private ? open_private_folder(*private_root_, folder) : open_shared_folder(folder);
	if (!directory.valid()) {
		say_once_that_it_cannot_be_written(app_log(), errno);
		return;
	}
	struct stat metadata;
	const int no_follow = is_private ? AT_SYMLINK_NOFOLLOW : 0;
	if (::fstatat(directory.get(), APP_LOG, &metadata, no_follow) == 0 &&
	    static_cast<uint64_t>(metadata.st_size) >= ROTATE_AT_BYTES) {
		::renameat(directory.get(), APP_LOG, directory.get(), APP_LOG_ROTATED);
	}
	UniqueFd log(::openat(directory.get(), APP_LOG,
	                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (is_private ? O_NOFOLLOW : 0), 0600));
	if (log.valid()) {
		tighten(log.get(), 0600);
	}
	int error = log.valid() ? write_whole(log.get(), line) : errno;
	if (error != 0) {
		say_once_that_it_cannot_be_written(app_log(), error);
	}
}

Outcome<Gained> read_since(const path &file, std::optional<uint64_t> offset, uint64_t backlog) {
	UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
	if (!fd.valid()) {
		if (errno == ENOENT) {
			return Gained {};
		}
		return could_not_read(file, errno);
	}
	struct stat metadata;
	if (::fstat(fd.get(), &metadata) != 0) {
		return could_not_read(file, errno);
	}
	const uint64_t size = static_cast<uint64_t>(metadata.st_size);
	const uint64_t tail_start = size > backlog ? size - backlog : 0;
	const bool continued = offset && *offset <= size;
	const uint64_t start = continued ? std::max(*offset, tail_start) : tail_start;
	if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
		return could_not_read(file, errno);
	}
	std::string bytes;
	char buffer[8192];
	for (;;) {
		ssize_t count = ::read(fd.get(), buffer, sizeof(buffer));
		if (count < 0 && errno == EINTR) {
			continue;
		}
		if (count < 0) {
			return could_not_read(file, errno);
		}
		if (count == 0) {
			break;
		}
		bytes.append(buffer, static_cast<size_t>(count));
	}
	const size_t last_line_feed = bytes.rfind('\n');
	const size_t consumed = last_line_feed == std::string::npos ? 0 : last_line_feed + 1;
	std::string text = text::lossy_utf8(std::string_view(bytes).substr(0, consumed));
	const uint64_t stood_at = continued ? *offset : 0;
	const bool skipped = start > stood_at;
	if (skipped) {
		size_t first_line_feed = text.find('\n');
		text.erase(0, first_line_feed == std::string::npos ? text.size() : first_line_feed + 1);
	}
	return Gained {std::move(text), start + consumed, skipped};
}

std::string merge_log_lines(const std::vector<std::pair<std::string, std::string>> &chunks,
                            const std::function<std::string(const std::string &)> &last_stamp) {
	struct Record {
		std::string key;
		std::string line;
	};
	std::vector<Record> records;
	for (const auto &[source, chunk] : chunks) {
		std::string key = last_stamp(source);
		for (const std::string &line : text::lines(chunk)) {
			if (!line.empty() && line.front() == '[') {
				key = stamp_key(line);
			}
			records.push_back(Record {key, source + "  " + line});
		}
	}
	// Stable, so that lines with the same key keep their reading order.
	std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) { return a.key < b.key; });
	std::string merged;
	for (const Record &record : records) {
		merged += record.line;
		merged += '\n';
	}
	return merged;
}

} // namespace tolvane::logs::files
