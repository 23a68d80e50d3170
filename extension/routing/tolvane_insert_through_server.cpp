/*
 * Refuses every call by throwing NotImplementedException before it reads an argument, so the
 * collected rows are neither consumed nor sent.
 */
#include "routing/tolvane_insert_through_server.hpp"

#include "duckdb/common/exception.hpp"

namespace duckdb {

void InsertThroughServer(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &table,
                         const vector<string> &column_names, ColumnDataCollection &rows) {
	throw NotImplementedException("Inserting into a table protected by a row-level policy is not supported yet.");
}

} // namespace duckdb
