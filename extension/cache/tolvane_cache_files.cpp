#include "cache/tolvane_cache_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace duckdb {

namespace {

//! What the engine says of a file that is no database it can open with the cache's key.
constexpr const char *DAMAGE_MARKERS[] = {"not a valid DuckDB database file", "Could not read enough bytes",
                                          "is not encrypted", "Wrong encryption key", "Corrupt", "checksum"};
constexpr const char SET_ASIDE_SUFFIX[] = ".damaged";

bool MakeFolder(const string &path) {
	return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

//! Creates every missing folder of the path, each readable by the user alone.
bool MakeFolders(const string &path) {
	for (auto slash = path.find('/', 1); slash != string::npos; slash = path.find('/', slash + 1)) {
		if (!MakeFolder(path.substr(0, slash))) {
			return false;
		}
	}
	return MakeFolder(path);
}

void MoveAside(const string &path) {
	struct stat status;
	if (::lstat(path.c_str(), &status) == 0) {
		std::rename(path.c_str(), (path + SET_ASIDE_SUFFIX).c_str());
	}
}

} // namespace

bool TolvaneEnsurePrivateFolder(const string &path, string &problem) {
	struct stat status;
	if (::stat(path.c_str(), &status) != 0 && !MakeFolders(path)) {
		problem = string("it cannot be created: ") + std::strerror(errno);
		return false;
	}
	if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
		problem = "it is not a folder";
		return false;
	}
	if (status.st_uid != ::geteuid()) {
		problem = "it belongs to another user";
		return false;
	}
	if ((status.st_mode & 077) != 0) {
		problem = "others have access to it";
		return false;
	}
	return true;
}

bool TolvaneIsDamagedCacheError(const string &error) {
	for (auto marker : DAMAGE_MARKERS) {
		if (error.find(marker) != string::npos) {
			return true;
		}
	}
	return false;
}

bool TolvaneIsSymbolicLink(const string &path) {
	struct stat status;
	return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

string TolvaneSetAsideCacheFile(const string &path) {
	MoveAside(path);
	MoveAside(path + ".wal");
	return path + SET_ASIDE_SUFFIX;
}

} // namespace duckdb
