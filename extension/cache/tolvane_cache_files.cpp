#include "cache/tolvane_cache_files.hpp"

#include "duckdb/common/constants.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace duckdb {

namespace {

//! What the engine says of a file that is no database it can open with the cache's key.
constexpr const char *DAMAGE_MARKERS[] = {"not a valid DuckDB database file",
                                          "Could not read enough bytes",
                                          "is not encrypted",
                                          "Wrong encryption key",
                                          "Corrupt",
                                          "checksum"};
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

//! The largest number a set-aside name ends in before the file is left where it is.
constexpr idx_t MOST_SET_ASIDE = 1000;

string SetAsideName(const string &path, idx_t number) {
	return path + SET_ASIDE_SUFFIX + (number == 0 ? string() : "." + std::to_string(number));
}

} // namespace

string TolvaneSetAside(const string &path) {
	struct stat status;
	if (::lstat(path.c_str(), &status) != 0) {
		return SetAsideName(path, 0);
	}
	// An earlier one is never renamed over: set-aside files are kept.
	for (idx_t number = 0; number < MOST_SET_ASIDE; number++) {
		auto aside = SetAsideName(path, number);
		if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 || errno != EEXIST) {
			return aside;
		}
	}
	return path;
}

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
	auto aside = TolvaneSetAside(path);
	TolvaneSetAside(path + ".wal");
	return aside;
}

} // namespace duckdb
