#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

class ColumnDefinition;
struct CreateTableInfo;

//! Refuses a table definition whose clauses the service would not keep (constraints, defaults, generated columns,
//! collations) or whose column types its wire types cannot carry exactly; `statement` opens the message.
void TolvaneRefuseUnkeptTable(const string &statement, const CreateTableInfo &info);
//! The same for one column added to a table.
void TolvaneRefuseUnkeptColumn(const string &statement, const ColumnDefinition &column);

} // namespace duckdb
