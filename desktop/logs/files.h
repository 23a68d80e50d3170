#pragma once

#include "common/outcome.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::logs::files {

using std::filesystem::path;

// One log the log view reads: its source name and its file.
struct LogSource {
	std::string name;
	path file;
};

// Where the desktop program's logs are: the server log, whose folder also holds app.log and apps.log.
class LogFiles {
public:
	// A folder in the shared temporary directory that the logs may only be written through while it is the user's
	// own: created private, refused when it is a symbolic link or belongs to someone else.
	explicit LogFiles(path server_log, std::optional<path> private_root = std::nullopt)
	    : server_log_(std::move(server_log)), private_root_(std::move(private_root)) {
	}

	// <configuration directory>/logs/apps-server.log, or <temporary directory>/tolvane/logs/apps-server.log.
	static LogFiles for_shell(const std::optional<path> &config_directory, const path &temporary_directory);

	const path &server_log() const {
		return server_log_;
	}
	// The same record with another server log; the private folder stays the one it was made with.
	LogFiles with_server_log(path server_log) const {
		LogFiles moved = *this;
		moved.server_log_ = std::move(server_log);
		return moved;
	}
	path app_log() const;
	path apps_log() const;

	// Appends one note "[<local time>] <text>" to app.log, rotating it at 5 MiB. The folders it creates are the
	// user's alone (0700), and so is app.log (0600). No failure reaches the caller; the first one for a log is said
	// on standard error.
	void record(const std::string &text) const;

	// ("server", server log), ("shell", app.log), ("app", apps.log).
	std::array<LogSource, 3> sources() const;
	// Every file the logs are kept in: the sources, with app.log.1, the older notes, just before app.log.
	std::vector<LogSource> kept_files() const;

private:
	path server_log_;
	std::optional<path> private_root_;
};

// What a file gained since an offset: whole lines only, and the offset to continue from.
struct Gained {
	std::string text;
	uint64_t next_offset = 0;
	// Lines before the text were passed over: the file held more than the backlog.
	bool skipped = false;
};

// `offset` is one an earlier read of this path answered, or none for a first read. Reads at most `backlog` bytes
// before the end.
Outcome<Gained> read_since(const path &file, std::optional<uint64_t> offset, uint64_t backlog);

// The lines of one poll's chunks (source name, text) in stamp order, each as "{source}  {line}\n". A line without
// a stamp of its own travels with the one before it; the first lines of a chunk take the source's newest stamp.
std::string merge_log_lines(const std::vector<std::pair<std::string, std::string>> &chunks,
                            const std::function<std::string(const std::string &)> &last_stamp);

// The size at which app.log moves to app.log.1 before the next note.
constexpr uint64_t ROTATE_AT_BYTES = 5242880;

} // namespace tolvane::logs::files
