#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

//! Creates the cache folder (and missing parents) readable by the user alone, then checks that it is a folder of the
//! user's own with no access for others; false with the reason otherwise.
bool TolvaneEnsurePrivateFolder(const string &path, string &problem);
//! Whether an ATTACH error says the file is no database the cache can open: empty, truncated, overwritten, of
//! another kind, or encrypted with another key.
bool TolvaneIsDamagedCacheError(const string &error);
//! Whether the path is a symbolic link (the cache opens no file through one).
bool TolvaneIsSymbolicLink(const string &path);
//! Moves the file aside (a link is moved, never followed) as "<file>.damaged", or ".damaged.1" and on when that is
//! taken; answers the new name.
string TolvaneSetAside(const string &path);
//! Moves the file and its write-ahead log aside; answers the new name of the file.
string TolvaneSetAsideCacheFile(const string &path);

} // namespace duckdb
