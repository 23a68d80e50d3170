#include "routing/remote/tolvane_held_reads.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "catalog/tolvane_transaction.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "routing/remote/tolvane_remote_exec_scan.hpp"
#include "scan/tolvane_multi_file_reader.hpp"

#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/optimizer/optimizer.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/expression/bound_cast_expression.hpp"
#include "duckdb/planner/expression/bound_columnref_expression.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/operator/logical_column_data_get.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/operator/logical_projection.hpp"
#include "duckdb/planner/operator/logical_set_operation.hpp"
#include "duckdb/transaction/transaction_context.hpp"

namespace duckdb {

namespace {

using HeldPieces = vector<unique_ptr<ColumnDataCollection>>;

// The rows the connection's transaction holds for the service table until its COMMIT; null when it holds none.
optional_ptr<const HeldPieces> HeldRowsOf(ClientContext &context, TableCatalogEntry &table) {
	if (context.transaction.IsAutoCommit() || table.ParentCatalog().GetCatalogType() != TOLVANE_CATALOG_TYPE) {
		return nullptr;
	}
	auto &catalog = table.ParentCatalog().Cast<TolvaneCatalog>();
	auto held = TolvaneTransaction::Get(context, catalog).HeldInsertFor(table.Cast<TolvaneTableEntry>());
	if (!held || held->RowCount() == 0) {
		return nullptr;
	}
	return &held->Rows();
}

bool ReadsRowIds(const LogicalGet &get) {
	for (auto &column : get.GetColumnIds()) {
		if (column.IsRowIdColumn()) {
			return true;
		}
	}
	return false;
}

// A copy for the statement, which a later INSERT or the COMMIT cannot change under it; with row ids numbered from
// where a local table numbers its transaction's own rows, in a last column.
unique_ptr<ColumnDataCollection> HeldRowsForRead(ClientContext &context, const HeldPieces &held, bool with_row_ids) {
	auto types = held.front()->Types();
	if (with_row_ids) {
		types.push_back(LogicalType::ROW_TYPE);
	}
	auto copy = make_uniq<ColumnDataCollection>(context, types);
	ColumnDataAppendState append_state;
	copy->InitializeAppend(append_state);
	DataChunk out;
	out.Initialize(context, types);
	auto next_row_id = MAX_ROW_ID;
	for (auto &piece : held) {
		for (auto &chunk : piece->Chunks()) {
			out.Reset();
			for (idx_t column = 0; column < chunk.ColumnCount(); column++) {
				out.data[column].Reference(chunk.data[column]);
			}
			if (with_row_ids) {
				out.data.back().Sequence(next_row_id, 1, chunk.size());
				next_row_id += NumericCast<row_t>(chunk.size());
			}
			out.SetCardinality(chunk.size());
			copy->Append(append_state, out);
		}
	}
	return copy;
}

// The held rows' value of one column the scan reads, in the type the scan gives it; a virtual column other than
// the row id has no value there.
unique_ptr<Expression> HeldColumn(ClientContext &context, const ColumnIndex &column, const LogicalType &type,
                                  idx_t held_index, const vector<LogicalType> &held_types) {
	idx_t position;
	if (column.IsRowIdColumn()) {
		position = held_types.size() - 1;
	} else if (column.IsVirtualColumn() || column.GetPrimaryIndex() >= held_types.size()) {
		return make_uniq<BoundConstantExpression>(Value(type));
	} else {
		position = column.GetPrimaryIndex();
	}
	auto value = make_uniq<BoundColumnRefExpression>(held_types[position], ColumnBinding(held_index, position));
	return BoundCastExpression::AddCastToType(context, std::move(value), type);
}

// The scan becomes the union of itself and the held rows, under a projection that keeps the scan's own bindings
// for the plan above it, so that the optimizers push filters and columns into both sides.
unique_ptr<LogicalOperator> WithHeldRows(ClientContext &context, Binder &binder, unique_ptr<LogicalOperator> scan,
                                         const HeldPieces &held) {
	auto &get = scan->Cast<LogicalGet>();
	get.ResolveOperatorTypes();
	auto types = get.types;
	auto &columns = get.GetColumnIds();

	auto rows = HeldRowsForRead(context, held, ReadsRowIds(get));
	auto held_types = rows->Types();
	auto held_index = binder.GenerateTableIndex();
	vector<unique_ptr<Expression>> held_columns;
	for (idx_t i = 0; i < columns.size(); i++) {
		held_columns.push_back(HeldColumn(context, columns[i], types[i], held_index, held_types));
	}
	auto held_side = make_uniq<LogicalProjection>(binder.GenerateTableIndex(), std::move(held_columns));
	held_side->AddChild(make_uniq<LogicalColumnDataGet>(held_index, held_types, std::move(rows)));

	auto scan_index = get.table_index;
	get.table_index = binder.GenerateTableIndex();
	auto union_index = binder.GenerateTableIndex();
	// In order, as a local table hands out its committed rows before its transaction's own.
	auto both = make_uniq<LogicalSetOperation>(union_index, types.size(), std::move(scan), std::move(held_side),
	                                           LogicalOperatorType::LOGICAL_UNION, true, false);
	vector<unique_ptr<Expression>> outputs;
	for (idx_t i = 0; i < types.size(); i++) {
		outputs.push_back(make_uniq<BoundColumnRefExpression>(types[i], ColumnBinding(union_index, i)));
	}
	auto top = make_uniq<LogicalProjection>(scan_index, std::move(outputs));
	top->AddChild(std::move(both));
	return std::move(top);
}

void RefuseServiceRead(TableCatalogEntry &table, const HeldPieces &held) {
	idx_t count = 0;
	for (auto &piece : held) {
		count += piece->Count();
	}
	throw TolvaneRefusal("This statement reads \"%s\" through the Tolvane server, which cannot see the %llu row(s) "
	                     "this transaction inserted into it and holds until COMMIT. COMMIT (or ROLLBACK) first, then "
	                     "read the table.",
	                     table.name, static_cast<unsigned long long>(count));
}

bool ReadHeldRowsBelow(ClientContext &context, Binder &binder, unique_ptr<LogicalOperator> &node) {
	bool reads_held_rows = false;
	for (auto &child : node->children) {
		reads_held_rows = ReadHeldRowsBelow(context, binder, child) || reads_held_rows;
	}
	if (node->type != LogicalOperatorType::LOGICAL_GET) {
		return reads_held_rows;
	}
	auto &get = node->Cast<LogicalGet>();
	auto table = get.GetTable();
	auto held = table ? HeldRowsOf(context, *table) : nullptr;
	if (!held) {
		return reads_held_rows;
	}
	if (RouteOf(context, get, table->ParentCatalog().Cast<TolvaneCatalog>()) != TolvaneScanRoute::LOCAL) {
		RefuseServiceRead(*table, *held);
	}
	if (!get.projection_ids.empty()) {
		throw InternalException("Tolvane: a scan of \"%s\" was projected before the rows this transaction holds for it "
		                        "could be added",
		                        table->name);
	}
	node = WithHeldRows(context, binder, std::move(node), *held);
	return true;
}

} // namespace

bool TolvaneReadHeldRows(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan) {
	return !input.context.transaction.IsAutoCommit() && ReadHeldRowsBelow(input.context, input.optimizer.binder, plan);
}

} // namespace duckdb
