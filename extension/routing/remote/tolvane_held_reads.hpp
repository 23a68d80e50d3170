#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

class LogicalOperator;
struct OptimizerExtensionInput;

//! Has each scan of a service table whose rows the transaction holds read them too, after the table's snapshot, as a
//! local table's scan sees its transaction's own rows; answers whether some scan does. A scan the service serves is
//! refused instead: the service cannot see those rows, and committing them first would keep them past a ROLLBACK.
bool TolvaneReadHeldRows(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);

} // namespace duckdb
