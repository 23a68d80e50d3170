#pragma once

#include "duckdb/common/common.hpp"

#include <functional>

namespace duckdb {

class ParsedExpression;
class SQLStatement;
class TableRef;

//! Calls `on_expression` for every expression of a parsed SELECT, INSERT, UPDATE, DELETE, MERGE INTO or CREATE TABLE
//! AS, at any depth and inside subqueries, `on_ref` for every table reference, and `on_cte_name`, when given, for
//! the name of each common table expression of the statement and of its query nodes; false, having visited nothing,
//! for any other kind of statement.
bool TolvaneWalkStatement(SQLStatement &statement, const std::function<void(ParsedExpression &)> &on_expression,
                          const std::function<void(TableRef &)> &on_ref,
                          const std::function<void(const string &)> &on_cte_name = nullptr);

} // namespace duckdb
