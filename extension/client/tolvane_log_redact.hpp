#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

//! The text with the secret parts of presigned URLs and bearer-token headers replaced by REDACTED.
string RedactSensitive(const string &text);
//! One line "[tolvane] WARNING: <redacted text>" on standard error.
void EmitTolvaneWarning(const string &text);
//! Refuses a URL that is not https (http passes too when allow_http is set); `what` names the URL in the message.
void RequireHttpsUrl(const string &url, const string &what, bool allow_http);

} // namespace duckdb
