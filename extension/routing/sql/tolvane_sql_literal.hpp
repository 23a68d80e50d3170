#pragma once

#include "duckdb/common/types/value.hpp"

namespace duckdb {

//! Whether the value may be written into a statement text as its engine SQL literal; never throws.
bool TolvaneIsInlineSafeValue(const Value &value);

} // namespace duckdb
