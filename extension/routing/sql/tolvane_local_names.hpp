#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

class ClientContext;

//! Whether every relation and function the statement text names resolves, on this connection, to something the
//! service has too: false when the binder expanded a local or temporary view, a macro, a function defined on this
//! connection, a type made here or a session variable, which the service would resolve differently or not at all;
//! `local_name` then says what the first of them is, when it could be told. Never throws.
bool TolvaneTextNamesOnlyServiceObjects(ClientContext &context, const string &text, string *local_name = nullptr);

} // namespace duckdb
