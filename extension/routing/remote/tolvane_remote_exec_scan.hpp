#pragma once

#include "routing/remote/tolvane_remote_exec_survey.hpp"

#include "duckdb/common/column_index.hpp"
#include "duckdb/common/unordered_map.hpp"

namespace duckdb {

class ClientContext;
class LogicalGet;
class LogicalOperator;
class TableFilter;
class TolvaneCatalog;
class TolvaneTableEntry;
enum class TolvaneScanRoute : uint8_t;

//! The route of one scan of a service table: its scan info's route, or by its catalog when it has none.
TolvaneScanRoute RouteOf(ClientContext &context, LogicalGet &get, TolvaneCatalog &catalog);
//! Replaces each scan of a service table that must be read through the service by a single-table remote query, so
//! that a statement that is not sent whole still reads those tables on the service.
void ReadScansThroughService(ClientContext &context, unique_ptr<LogicalOperator> &plan);
//! The remote query that stands for the scan, under a filter that re-applies its pushed-down filters; refuses the
//! statement when the scan has no single-table form.
unique_ptr<LogicalOperator> BuildSingleTableQueryScan(ClientContext &context, LogicalGet &get, const TolvaneGetRef &ref,
                                                      TolvaneScanRoute route);
//! The scan's single-table query with one result type, wire type and name per column; empty with the reason when
//! the scan has none.
string BuildSingleTableSql(LogicalGet &get, TolvaneTableEntry &table, TolvaneCatalog &catalog,
                           vector<LogicalType> &result_types, vector<LogicalType> &wire_types, vector<string> &names,
                           string &reason);
//! One pushed-down filter on the column as a SQL condition; false when it has none.
bool RenderFilterSql(const TableFilter &filter, const string &column_sql, string &out);
//! Types whose values the service writes as text that the decoder would not read back exactly: they are selected as
//! VARCHAR and cast back here.
bool TolvaneTravelsAsText(const LogicalType &type);
//! Table column index to its first position in the column list.
unordered_map<idx_t, idx_t> RelativeColumnIndexes(const vector<ColumnIndex> &columns);

} // namespace duckdb
