#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane::session::session_index_file {

// What the program knows of the tool's sessions.json: only its size and modification time.
struct IndexStamp {
	uint64_t size = 0;
	int64_t modified_seconds = 0;
	uint32_t modified_nanoseconds = 0;

	bool operator==(const IndexStamp &other) const {
		return size == other.size && modified_seconds == other.modified_seconds &&
		       modified_nanoseconds == other.modified_nanoseconds;
	}
	bool operator!=(const IndexStamp &other) const {
		return !(*this == other);
	}
};

// Reads the stamp of the sessions file; shared by every kept session and the page's watch.
using StampReader = std::function<std::optional<IndexStamp>()>;

struct SessionIndexFile {
	// The file's stamp, following symbolic links; none without a path or when its metadata cannot be read.
	static std::optional<IndexStamp> stamp(const std::optional<std::filesystem::path> &path);
	// A reader of the stamp at this path, or of none.
	static StampReader reader(std::optional<std::filesystem::path> path);
};

} // namespace tolvane::session::session_index_file
