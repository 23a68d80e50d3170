#pragma once

#include "routing/remote/tolvane_service_settings.hpp"
#include "routing/sql/tolvane_statement_text.hpp"

namespace duckdb {

class ClientContext;
class LogicalOperator;
class TolvaneCatalog;

//! What an UPDATE, DELETE or MERGE INTO on a service table is sent with.
struct TolvaneDmlRouting {
	//! The target catalog first, then every other service catalog the statement reads.
	vector<TolvaneAliasMapping> alias_mappings;
};

//! Checks that the statement being planned can run on the service as one statement, and what it is sent with.
TolvaneDmlRouting TolvaneResolveDmlRouting(ClientContext &context, TolvaneCatalog &target, bool has_returning);

//! Refuses an UPDATE, DELETE or MERGE INTO of a service table whose plan, optimized or as bound (`bound`), depends on
//! a setting that differs from the service's: run there, it would change other rows than here; and one that sets a
//! column to a value known here that the table cannot store exactly.
void TolvaneRefuseDmlDependingOnSettings(ClientContext &context, LogicalOperator &plan,
                                         const TolvaneSettingReach &bound, const TolvaneStatementText &text);

//! Empties what the materialized common table expressions above an UPDATE, DELETE or MERGE INTO of a service table
//! would compute here: the service runs the whole text, and this connection may not read the tables they scan.
void TolvaneLeaveOutCteMaterialization(LogicalOperator &plan);

//! Whether the plan is an UPDATE, DELETE or MERGE INTO of a service table, also one being prepared, executed or
//! explained.
bool TolvaneWritesServiceTable(LogicalOperator &plan);

//! Whether the plan is an UPDATE, DELETE or MERGE INTO, also one being prepared, executed or explained; the catalog
//! plans these onto the service, so routing leaves them as they are.
bool TolvanePlansDml(LogicalOperator &plan);

//! The statement's own text from the text captured for it: a PREPARE gives the statement it prepares; a text that
//! holds several statements, or one that names a prepared statement to run, is refused.
string TolvaneDmlStatementText(const TolvaneStatementText &captured);

} // namespace duckdb
