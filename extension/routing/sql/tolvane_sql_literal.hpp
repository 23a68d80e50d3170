#pragma once

#include "duckdb/common/types/value.hpp"

namespace duckdb {

//! Whether the value may be written into a statement text as its engine SQL literal; never throws.
bool TolvaneIsInlineSafeValue(const Value &value);
//! The SQL literal of an inline-safe value that reads back as that value in its own type, as a bound parameter of
//! it would be: text stays a plain string literal, which converts where the statement needs another type.
string TolvaneTypedLiteral(const Value &value);

} // namespace duckdb
