#pragma once

#include "duckdb/common/string.hpp"
#include "duckdb/common/vector.hpp"

namespace duckdb {

//! The CA bundle TLS uses by default: SSL_CERT_FILE, then the usual distribution paths; empty when none exists.
string ResolveDefaultCaBundle();
//! The first candidate that names an existing regular file (symbolic links followed), or the empty text.
string ResolveDefaultCaBundle(const vector<string> &candidates);
//! Refuses a bundle that could silently change meaning or be swapped (relative, world-writable, no certificate).
//! An empty path passes; the caller keeps using the path as given.
void ValidateCaBundle(const string &path);

} // namespace duckdb
