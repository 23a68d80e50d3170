/*
 * Reads a file's size and modification time as a stamp that can be compared to notice changes,
 * without opening the file.
 */
#include "session/session_index_file.h"

#include <sys/stat.h>

namespace tolvane::session::session_index_file {

std::optional<IndexStamp> SessionIndexFile::stamp(const std::optional<std::filesystem::path> &path) {
	if (!path) {
		return std::nullopt;
	}
	struct stat metadata {};
	if (::stat(path->c_str(), &metadata) != 0) {
		return std::nullopt;
	}
	return IndexStamp {static_cast<uint64_t>(metadata.st_size), static_cast<int64_t>(metadata.st_mtim.tv_sec),
	                   static_cast<uint32_t>(metadata.st_mtim.tv_nsec)};
}

StampReader SessionIndexFile::reader(std::optional<std::filesystem::path> path) {
	// The closure owns its path, and each call reads the metadata afresh.
	return [path = std::move(path)] {
		return stamp(path);
	};
}

} // namespace tolvane::session::session_index_file
