#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/http/tolvane_request_check.hpp"
#include "routing/history/tolvane_query_history.hpp"
#include "routing/remote/tolvane_dml_routing.hpp"
#include "routing/remote/tolvane_fallback_operator.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/sql/tolvane_sql_text.hpp"
#include "storage/tolvane_insert_operator.hpp"

#include "duckdb/execution/physical_plan_generator.hpp"
#include "duckdb/planner/operator/logical_create_table.hpp"
#include "duckdb/planner/operator/logical_delete.hpp"
#include "duckdb/planner/operator/logical_insert.hpp"
#include "duckdb/planner/operator/logical_merge_into.hpp"
#include "duckdb/planner/operator/logical_update.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"

namespace duckdb {

namespace {

// An insert planned locally while statements on the catalog must run on the service: routing never saw it.
void RefuseLocalWriteWhenRouted(ClientContext &context, TolvaneCatalog &catalog) {
	if (!catalog.LocalExecutionDisabled(context)) {
		return;
	}
	string first, second;
	TolvaneLeadingKeywords(TolvaneCurrentStatementText(context), first, second);
	if (first == "EXPLAIN" && second != "ANALYZE") {
		return;
	}
	throw TolvaneRefusal(
	    "tolvane_disable_local_execution is on for this catalog, so the statement must execute on the server -- but "
	    "it reached the plugin's local write path, which routing never saw. A PREPARE / EXECUTE of a write is the "
	    "known shape; run the statement directly instead.");
}

// The rows of a write go into a Parquet file in the temporary folder before they are sent; the engine would refuse
// to open it, naming it "internal COPY".
void RefuseWriteWithoutExternalAccess(ClientContext &context, const string &what) {
	if (!TolvaneExternalAccessAllowed(context)) {
		throw TolvaneRefusal("Tolvane %s cannot be written: its rows go through a Parquet file in the temporary "
		                     "folder before they are sent, which enable_external_access = false forbids; nothing was "
		                     "sent",
		                     what);
	}
}

// Every column the table stores (generated ones are computed, never written), in table order.
void StoredColumns(const ColumnList &columns, vector<string> &names, vector<LogicalType> &types) {
	for (auto &column : columns.Physical()) {
		names.push_back(column.Name());
		types.push_back(column.Type());
	}
}

// The engine's own inserts keep the source's order unless preserve_insertion_order is off or the source has none:
// by the source's batch indexes where it has them and threads are several, else on one thread.
void ChooseOrder(ClientContext &context, PhysicalTolvaneInsert &insert, PhysicalOperator &source) {
	if (!PhysicalPlanGenerator::PreserveInsertionOrder(context, source)) {
		insert.order = TolvaneInsertOrder::ANY;
	} else if (!insert.return_chunk && PhysicalPlanGenerator::UseBatchIndex(context, source)) {
		insert.order = TolvaneInsertOrder::BATCHES;
	} else {
		insert.order = TolvaneInsertOrder::ONE_THREAD;
	}
}

// UPDATE, DELETE or MERGE INTO a table of the catalog: the service runs the statement's text; the locally planned
// child is left out and never runs.
PhysicalOperator &PlanOnService(ClientContext &context, PhysicalPlanGenerator &planner, TolvaneCatalog &catalog,
                                TableCatalogEntry &table, bool has_returning, idx_t estimated_cardinality) {
	TolvaneTableEntry::AsWriteTarget(table);
	auto routing = TolvaneResolveDmlRouting(context, catalog, has_returning);
	TolvaneQueryHistoryState::MarkFallbackQuery(context);
	auto &fallback =
	    planner.Make<PhysicalTolvaneFallback>(catalog, std::move(routing.alias_mappings), estimated_cardinality)
	        .Cast<PhysicalTolvaneFallback>();
	fallback.planned_text = TolvaneCurrentStatementText(context);
	return fallback;
}

} // namespace

// The catalog declares its writes; they are planned here, beside the operators they plan onto, so that the catalog
// needs no way up to them.
PhysicalOperator &TolvaneCatalog::PlanCreateTableAs(ClientContext &context, PhysicalPlanGenerator &planner,
                                                    LogicalCreateTable &op, PhysicalOperator &plan) {
	RefuseUnsupportedTable(*op.info);
	RefuseLocalWriteWhenRouted(context, *this);
	RefuseWriteWithoutExternalAccess(context, "table \"" + op.info->Base().table + "\"");
	TolvaneQueryHistoryState::MarkQuery(context, *this);
	vector<string> names;
	vector<LogicalType> types;
	StoredColumns(op.info->Base().columns, names, types);
	auto &insert = planner.Make<PhysicalTolvaneInsert>(*this, op.schema, std::move(op.info), std::move(types),
	                                                   std::move(names), op.estimated_cardinality);
	ChooseOrder(context, insert.Cast<PhysicalTolvaneInsert>(), plan);
	insert.children.push_back(plan);
	return insert;
}

PhysicalOperator &TolvaneCatalog::PlanInsert(ClientContext &context, PhysicalPlanGenerator &planner, LogicalInsert &op,
                                             optional_ptr<PhysicalOperator> plan) {
	auto &table = TolvaneTableEntry::AsWriteTarget(op.table);
	RefuseLocalWriteWhenRouted(context, *this);
	RefuseWriteWithoutExternalAccess(context, "table \"" + table.name + "\"");
	TolvaneQueryHistoryState::MarkQuery(context, *this);
	vector<string> names;
	vector<LogicalType> types;
	StoredColumns(table.GetColumns(), names, types);
	auto &insert = planner.Make<PhysicalTolvaneInsert>(*this, table, std::move(types), std::move(names),
	                                                   op.estimated_cardinality, op.return_chunk);
	if (plan) {
		// A column list in another order, or naming only some columns: widen each row to the table's columns in
		// table order, the missing ones filled with their defaults, as the engine does for its own tables.
		auto &child = op.column_index_map.empty() ? *plan : planner.ResolveDefaultsProjection(op, *plan);
		ChooseOrder(context, insert.Cast<PhysicalTolvaneInsert>(), child);
		insert.children.push_back(child);
	}
	return insert;
}

PhysicalOperator &TolvaneCatalog::PlanDelete(ClientContext &context, PhysicalPlanGenerator &planner, LogicalDelete &op,
                                             PhysicalOperator &plan) {
	return PlanOnService(context, planner, *this, op.table, op.return_chunk, op.estimated_cardinality);
}

PhysicalOperator &TolvaneCatalog::PlanUpdate(ClientContext &context, PhysicalPlanGenerator &planner, LogicalUpdate &op,
                                             PhysicalOperator &plan) {
	return PlanOnService(context, planner, *this, op.table, op.return_chunk, op.estimated_cardinality);
}

PhysicalOperator &TolvaneCatalog::PlanMergeInto(ClientContext &context, PhysicalPlanGenerator &planner,
                                                LogicalMergeInto &op, PhysicalOperator &plan) {
	return PlanOnService(context, planner, *this, op.table, op.return_chunk, op.estimated_cardinality);
}

} // namespace duckdb
