#pragma once

#include "client/rest/tolvane_change_outcome.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/sql/tolvane_query_parameter.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/execution/physical_operator.hpp"
#include "duckdb/planner/operator/logical_extension_operator.hpp"

namespace duckdb {

//! A statement, or one table scan, that runs its SQL text on the service; the rows come back as its output.
class LogicalTolvaneRemoteQuery : public LogicalExtensionOperator {
public:
	static constexpr const char *NAME = "TOLVANE_REMOTE_QUERY";

	//! Empty `wire_types` read the wire as the result types.
	LogicalTolvaneRemoteQuery(TolvaneCatalog &catalog, string sql, optional_idx default_schema_id, idx_t table_index,
	                          vector<LogicalType> result_types, vector<LogicalType> wire_types, vector<string> names,
	                          vector<TolvaneRemoteTableRef> tables, bool writes);

	vector<ColumnBinding> GetColumnBindings() override;
	string GetName() const override;
	InsertionOrderPreservingMap<string> ParamsToString() const override;
	bool SupportSerialization() const override {
		return false;
	}
	vector<idx_t> GetTableIndex() const override;
	PhysicalOperator &CreatePlan(ClientContext &context, PhysicalPlanGenerator &planner) override;
	string GetExtensionName() const override;

	TolvaneCatalog &catalog;
	//! Empty when routing planned the operator without the statement's text.
	string sql;
	optional_idx default_schema_id;
	idx_t table_index;
	vector<ColumnBinding> bindings;
	vector<LogicalType> result_types;
	//! Where a wire type differs from the result type, the decoded value is cast when it is stored.
	vector<LogicalType> wire_types;
	//! The result column names, which key each row object of the answer.
	vector<string> names;
	vector<TolvaneRemoteTableRef> tables;
	bool writes;
	//! A write with RETURNING: its answer is the rows it returns, none when it wrote none, not its row count.
	bool returns_rows = false;
	//! A schema of `catalog` whose table list is reloaded after the run; empty for none.
	string stale_schema;
	bool planned_without_text = false;
	vector<TolvaneQueryParameter> parameters;

protected:
	void ResolveTypes() override;
};

//! The source operator of a remote query: posts the text to the service and hands out the streamed rows in chunks.
class PhysicalTolvaneRemoteQuery : public PhysicalOperator {
public:
	static constexpr const PhysicalOperatorType TYPE = PhysicalOperatorType::EXTENSION;
	static constexpr const char *NAME = "TOLVANE_REMOTE_QUERY";

	PhysicalTolvaneRemoteQuery(PhysicalPlan &physical_plan, LogicalTolvaneRemoteQuery &op);

	string GetName() const override;
	InsertionOrderPreservingMap<string> ParamsToString() const override;
	unique_ptr<GlobalSourceState> GetGlobalSourceState(ClientContext &context) const override;
	SourceResultType GetDataInternal(ExecutionContext &context, DataChunk &chunk,
	                                 OperatorSourceInput &input) const override;
	bool IsSource() const override {
		return true;
	}

	TolvaneCatalog &catalog;
	string sql;
	optional_idx default_schema_id;
	vector<LogicalType> wire_types;
	vector<string> names;
	bool writes;
	bool returns_rows;
	string stale_schema;
	bool planned_without_text;
	vector<TolvaneQueryParameter> parameters;
};

//! How the failures of a write sent to the service name it: one that may have been applied although it failed says
//! its outcome is unknown. Such a write is never sent again.
TolvaneChange TolvaneRoutedWriteChange(const string &sql);

} // namespace duckdb
