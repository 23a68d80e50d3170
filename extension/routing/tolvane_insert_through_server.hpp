#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

class ClientContext;
class ColumnDataCollection;
class TolvaneCatalog;
class TolvaneTableEntry;

//! Sends the rows of an insert into a table that a row-level policy protects to the service as INSERT ... VALUES;
//! only the service may write such a table.
void InsertThroughServer(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &table,
                         const vector<string> &column_names, ColumnDataCollection &rows);

} // namespace duckdb
