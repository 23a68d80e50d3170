#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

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

} // namespace duckdb
