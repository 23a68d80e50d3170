#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

class ClientContext;
class TolvaneStatementText;

//! Whether every relation and function the statement text names resolves, on this connection, to something the
//! service has too: false when the binder expanded a local or temporary view, a macro, a function defined on this
//! connection, a type made here, a sequence or a session variable, which the service would resolve differently or
//! not at all, and when the text hands names to query() or query_table(), which the service would resolve on its
//! own; `reason` then says why for the first of them ("it names ..."), when it could be told. Never throws.
bool TolvaneTextNamesOnlyServiceObjects(ClientContext &context, const TolvaneStatementText &statement,
                                        string *reason = nullptr);

} // namespace duckdb
