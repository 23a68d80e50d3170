#pragma once

#include "client/http/tolvane_http.hpp"

#include "duckdb/common/string.hpp"

namespace duckdb {

class ClientContext;

//! Whether the connection may reach what lies outside the database (the engine's enable_external_access): a
//! tolvane catalog's files are in object storage, and a write goes through a local file first.
bool TolvaneExternalAccessAllowed(ClientContext &context);

//! Refuses, before anything is sent, a request whose URL or one of whose header values holds a control character:
//! CR and LF would add header lines of their own, and a NUL would cut the value where libcurl reads it. The
//! message names the header but never shows its value, which may be the token.
void TolvaneRequireSendableRequest(const string &url, const tolvane_http::Header &headers);

} // namespace duckdb
