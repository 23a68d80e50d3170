#pragma once

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/string.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/vector.hpp"

namespace duckdb {

class ClientContext;
class TolvaneStatementText;

//! Fits the bound values to the text's placeholders: out_sql and parameters to send, or false with the reason.
bool TolvaneBuildQueryParameters(ClientContext &context, const TolvaneStatementText &text,
                                 const case_insensitive_map_t<Value> &values, string &out_sql,
                                 vector<TolvaneQueryParameter> &parameters, string &reason);

} // namespace duckdb
