#pragma once

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/string.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/vector.hpp"

namespace duckdb {

class ClientContext;

//! One bound value of a statement sent to the service, in placeholder order.
struct TolvaneQueryParameter {
	//! May be empty; the first parameter's name decides whether the values go by name or as a list.
	string name;
	//! The JSON text of the value's wire data type.
	string data_type;
	//! The value's text; not sent when is_null.
	string value;
	bool is_null = false;
};

//! Fits the bound values to the text's placeholders: out_sql and parameters to send, or false with the reason.
bool TolvaneBuildQueryParameters(ClientContext &context, const string &sql, const case_insensitive_map_t<Value> &values,
                                 string &out_sql, vector<TolvaneQueryParameter> &parameters, string &reason);

} // namespace duckdb
