#pragma once

#include "duckdb/execution/physical_operator.hpp"

namespace duckdb {

struct BoundCreateTableInfo;
class SchemaCatalogEntry;
class TolvaneCatalog;
class TolvaneTableEntry;

//! How the rows of an insert keep their source's order, as the engine's own inserts choose it.
enum class TolvaneInsertOrder : uint8_t {
	//! The order may change (preserve_insertion_order off, or a source without one): every thread writes at once.
	ANY,
	//! Each thread's batch of the source goes to the files in the order of the source's batch indexes.
	BATCHES,
	//! A source without batch indexes, or RETURNING: one thread takes the rows as they come.
	ONE_THREAD
};

//! Writes the rows of an INSERT or CREATE TABLE AS into Parquet files as they arrive, uploads them to staging slots
//! (a large insert's first files while the rest is written) and commits them together on the table's current
//! snapshot, retrying while other writers move the snapshot on.
class PhysicalTolvaneInsert : public PhysicalOperator {
public:
	static constexpr const PhysicalOperatorType TYPE = PhysicalOperatorType::EXTENSION;
	static constexpr const char *NAME = "TOLVANE_INSERT";

	PhysicalTolvaneInsert(PhysicalPlan &physical_plan, TolvaneCatalog &catalog, TolvaneTableEntry &table,
	                      vector<LogicalType> insert_types, vector<string> column_names, idx_t estimated_cardinality,
	                      bool return_chunk);
	//! CREATE TABLE AS: the table is created on the service when the statement runs, never when it is only planned.
	PhysicalTolvaneInsert(PhysicalPlan &physical_plan, TolvaneCatalog &catalog, SchemaCatalogEntry &schema,
	                      unique_ptr<BoundCreateTableInfo> create_info, vector<LogicalType> insert_types,
	                      vector<string> column_names, idx_t estimated_cardinality);
	~PhysicalTolvaneInsert() override;

	string GetName() const override;

	unique_ptr<GlobalSourceState> GetGlobalSourceState(ClientContext &context) const override;
	SourceResultType GetDataInternal(ExecutionContext &context, DataChunk &chunk,
	                                 OperatorSourceInput &input) const override;
	bool IsSource() const override {
		return true;
	}

	SinkResultType Sink(ExecutionContext &context, DataChunk &chunk, OperatorSinkInput &input) const override;
	SinkCombineResultType Combine(ExecutionContext &context, OperatorSinkCombineInput &input) const override;
	SinkFinalizeType Finalize(Pipeline &pipeline, Event &event, ClientContext &context,
	                          OperatorSinkFinalizeInput &input) const override;
	unique_ptr<LocalSinkState> GetLocalSinkState(ExecutionContext &context) const override;
	unique_ptr<GlobalSinkState> GetGlobalSinkState(ClientContext &context) const override;
	bool IsSink() const override {
		return true;
	}
	bool ParallelSink() const override {
		return order != TolvaneInsertOrder::ONE_THREAD;
	}
	OperatorPartitionInfo RequiredPartitionInfo() const override {
		return order == TolvaneInsertOrder::BATCHES ? OperatorPartitionInfo::BatchIndex()
		                                            : OperatorPartitionInfo::NoPartitionInfo();
	}
	SinkNextBatchType NextBatch(ExecutionContext &context, OperatorSinkNextBatchInput &input) const override;
	//! The rows of a UNION ALL are written in its order, as the engine's own inserts keep it.
	bool SinkOrderDependent() const override {
		return true;
	}

	TolvaneCatalog &catalog;
	//! Null for CREATE TABLE AS until the statement runs (the global sink then holds the new table).
	optional_ptr<TolvaneTableEntry> table;
	optional_ptr<SchemaCatalogEntry> create_schema;
	unique_ptr<BoundCreateTableInfo> create_info;
	//! In table column order.
	vector<LogicalType> insert_types;
	vector<string> column_names;
	bool return_chunk;
	//! Chosen when the statement is planned, from its source.
	TolvaneInsertOrder order = TolvaneInsertOrder::ANY;

private:
	//! Whether the thread may take rows of its batch now; false when it waits for an earlier batch to be written.
	bool MayTakeBatchRows(ExecutionContext &context, GlobalSinkState &global_state, LocalSinkState &local_state,
	                      const InterruptState &interrupt) const;
	//! Counts the growth of the thread's batch against the memory the waiting batches may hold.
	void CountBatchMemory(GlobalSinkState &global_state, LocalSinkState &local_state) const;
	//! Hands the batch the thread collected to the file and to the rows held in order.
	void HandInBatch(ExecutionContext &context, GlobalSinkState &global_state, LocalSinkState &local_state) const;
	//! Whether an insert of this many rows holds them all: RETURNING hands them out, and a table a row-level policy
	//! protects takes them as SQL, which only so many rows fit.
	bool HoldsEveryRow(idx_t row_count) const;
	//! Null when IF NOT EXISTS finds the name taken. Rows refused with `refusal` raise it before anything is created
	//! or replaced.
	optional_ptr<TolvaneTableEntry> CreateTarget(ClientContext &context, const string &refusal) const;
	//! Drops the table a failed CREATE TABLE AS created; when that fails too, raises an error that says what may be
	//! left on the server, and that the table it was to replace (when not empty) stays.
	void DropCreatedTable(ClientContext &context, TolvaneTableEntry &created, std::exception &failure,
	                      const string &replaced) const;
	//! Hands the rows of an INSERT in an explicit transaction to it, for its COMMIT.
	SinkFinalizeType HoldForCommit(ClientContext &context, GlobalSinkState &state) const;
};

} // namespace duckdb
