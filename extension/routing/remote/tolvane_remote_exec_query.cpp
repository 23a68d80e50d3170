#include "routing/remote/tolvane_remote_exec_query.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_transaction.hpp"
#include "client/rest/tolvane_applied_changes.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "routing/ndjson/tolvane_ndjson_result.hpp"
#include "routing/ndjson/tolvane_ndjson_text_values.hpp"
#include "routing/sql/tolvane_sql_text.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/catalog/entry_lookup_info.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/common/type_visitor.hpp"
#include "duckdb/common/vector_operations/vector_operations.hpp"
#include "duckdb/execution/execution_context.hpp"
#include "duckdb/execution/physical_plan_generator.hpp"
#include "duckdb/main/client_context.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

namespace duckdb {

namespace {

// Decoded chunks that may wait for the plan to take them; beyond that the transfer waits, so an answer is never
// held whole.
constexpr idx_t MAX_WAITING_CHUNKS = 4;

// The rows of one run: a producer thread posts the statement and decodes the answer as it arrives, the plan takes
// the chunks as they are filled. The plan's task blocks while no chunk waits and is woken by the next one; the
// producer wakes it after letting go of the hand-over lock, because waking reschedules through the executor, whose
// own lock is held while the executor destroys this state.
class TolvaneRemoteGlobalSource : public GlobalSourceState {
public:
	~TolvaneRemoteGlobalSource() override {
		{
			lock_guard<mutex> guard(hand_over_lock);
			stopping = true;
			blocked.clear();
		}
		room.notify_all();
		if (producer.joinable()) {
			producer.join();
		}
	}

	idx_t MaxThreads() override {
		return 1;
	}

	//! False when the plan stopped taking rows; the chunk is then dropped.
	bool Push(unique_ptr<DataChunk> chunk) {
		vector<InterruptState> to_wake;
		{
			unique_lock<mutex> guard(hand_over_lock);
			room.wait(guard, [&]() { return stopping || waiting.size() < MAX_WAITING_CHUNKS; });
			if (stopping) {
				return false;
			}
			waiting.push_back(std::move(chunk));
			to_wake.swap(blocked);
		}
		finished_signal.notify_all();
		Wake(to_wake);
		return true;
	}

	void Finish(bool was_interrupted, std::exception_ptr error) {
		vector<InterruptState> to_wake;
		{
			lock_guard<mutex> guard(hand_over_lock);
			finished = true;
			interrupted = was_interrupted;
			failure = std::move(error);
			to_wake.swap(blocked);
		}
		finished_signal.notify_all();
		Wake(to_wake);
	}

	static void Wake(const vector<InterruptState> &tasks) {
		for (auto &task : tasks) {
			task.Callback();
		}
	}

	//! Guards everything below.
	mutex hand_over_lock;
	bool started = false;
	bool finished = false;
	bool interrupted = false;
	bool stopping = false;
	bool completion_applied = false;
	std::exception_ptr failure;
	std::deque<unique_ptr<DataChunk>> waiting;
	//! The chunk handed out last; the plan's output chunk references its vectors until the next call.
	unique_ptr<DataChunk> handed_out;
	//! The plan's task while it waits for a chunk.
	vector<InterruptState> blocked;
	std::condition_variable room;
	//! Signalled when a chunk waits or the run finished.
	std::condition_variable finished_signal;
	std::thread producer;
};

unique_ptr<DataChunk> NewChunk(ClientContext &context, const vector<LogicalType> &types) {
	auto chunk = make_uniq<DataChunk>();
	chunk->Initialize(Allocator::Get(context), types, STANDARD_VECTOR_SIZE);
	return chunk;
}

// The engine writes an interval of more hours than its cast reads back: such texts are read value by value.
void CastFromText(Vector &text, Vector &result, idx_t rows) {
	auto &type = result.GetType();
	if (!TypeVisitor::Contains(type, LogicalTypeId::INTERVAL)) {
		VectorOperations::DefaultCast(text, result, rows);
		return;
	}
	string error;
	if (VectorOperations::DefaultTryCast(text, result, rows, &error)) {
		return;
	}
	for (idx_t row = 0; row < rows; row++) {
		result.SetValue(row, TolvaneIntervalsFromText(text.GetValue(row), type));
	}
}

// The decoded rows under the result types: a column read from the wire as another type (text the service sent for
// a value it cannot write exactly) is converted by the engine's default cast.
unique_ptr<DataChunk> ResultChunk(ClientContext &context, const PhysicalTolvaneRemoteQuery &op,
                                  unique_ptr<DataChunk> decoded, idx_t rows) {
	decoded->SetCardinality(rows);
	if (op.wire_types == op.types) {
		return decoded;
	}
	auto result = NewChunk(context, op.types);
	for (idx_t column = 0; column < op.types.size(); column++) {
		if (op.wire_types[column] == op.types[column]) {
			result->data[column].Reference(decoded->data[column]);
		} else {
			CastFromText(decoded->data[column], result->data[column], rows);
		}
	}
	result->SetCardinality(rows);
	return result;
}

// Runs on the producer thread: every row is decoded as its line arrives, and each full chunk goes to the plan.
void ProduceRows(const PhysicalTolvaneRemoteQuery &op, ClientContext &context, TolvaneRemoteGlobalSource &source) {
	TolvaneInterruptScope interrupt_scope(context);
	bool interrupted = false;
	std::exception_ptr failure;
	try {
		TolvaneNdjsonRowDecoder decoder(op.wire_types, op.names);
		auto chunk = NewChunk(context, op.wire_types);
		idx_t rows = 0;
		bool plan_stopped = false;
		auto on_line = [&](const char *line, idx_t length) {
			decoder.DecodeRow(line, length, *chunk, rows);
			if (++rows == STANDARD_VECTOR_SIZE) {
				plan_stopped = !source.Push(ResultChunk(context, op, std::move(chunk), rows));
				rows = 0;
				if (plan_stopped) {
					return false;
				}
				chunk = NewChunk(context, op.wire_types);
			}
			// A write's answer is its count: once it arrives the write is done, interrupted or not.
			interrupted = !op.writes && context.IsInterrupted();
			return !interrupted;
		};
		TolvaneRestClient client(op.catalog.Session());
		auto change = TolvaneRoutedWriteChange(op.sql);
		client.RunQueryStreaming(op.sql, op.catalog.catalog_id, op.default_schema_id, on_line, op.parameters,
		                         op.writes ? &change : nullptr, op.returns_rows);
		if (op.writes) {
			TolvaneForgetKeptSnapshots(context, &op.catalog.Session());
			TolvaneAppliedChanges::Record(context, "the statement's write");
		}
		if (rows > 0 && !interrupted && !plan_stopped) {
			source.Push(ResultChunk(context, op, std::move(chunk), rows));
		}
	} catch (...) {
		failure = std::current_exception();
	}
	source.Finish(interrupted, std::move(failure));
}

// After a run that completed: a write makes every cached snapshot of the attachment doubtful, and a table created
// on the service is missing from its schema's table list.
void ApplyCompletion(const PhysicalTolvaneRemoteQuery &op, ClientContext &context) {
	if (op.writes) {
		TolvaneScanCaches::Of(op.catalog.Session()).snapshots.Clear();
	}
	if (op.stale_schema.empty()) {
		return;
	}
	EntryLookupInfo lookup(CatalogType::SCHEMA_ENTRY, op.stale_schema);
	auto schema =
	    op.catalog.LookupSchema(CatalogTransaction(op.catalog, context), lookup, OnEntryNotFound::RETURN_NULL);
	if (schema) {
		schema->Cast<TolvaneSchemaEntry>().MarkTablesStale();
	}
}

InsertionOrderPreservingMap<string> SqlParams(const string &sql) {
	InsertionOrderPreservingMap<string> result;
	result["SQL"] = sql;
	return result;
}

} // namespace

LogicalTolvaneRemoteQuery::LogicalTolvaneRemoteQuery(TolvaneCatalog &catalog, string sql,
                                                     optional_idx default_schema_id, idx_t table_index,
                                                     vector<LogicalType> result_types_p,
                                                     vector<LogicalType> wire_types_p, vector<string> names,
                                                     vector<TolvaneRemoteTableRef> tables, bool writes)
    : catalog(catalog), sql(std::move(sql)), default_schema_id(default_schema_id), table_index(table_index),
      result_types(std::move(result_types_p)), wire_types(std::move(wire_types_p)), names(std::move(names)),
      tables(std::move(tables)), writes(writes) {
	if (wire_types.empty()) {
		wire_types = result_types;
	}
	for (idx_t column = 0; column < result_types.size(); column++) {
		bindings.emplace_back(table_index, column);
	}
	types = result_types;
}

vector<ColumnBinding> LogicalTolvaneRemoteQuery::GetColumnBindings() {
	return bindings;
}

string LogicalTolvaneRemoteQuery::GetName() const {
	return NAME;
}

InsertionOrderPreservingMap<string> LogicalTolvaneRemoteQuery::ParamsToString() const {
	auto result = SqlParams(sql);
	SetParamsEstimatedCardinality(result);
	return result;
}

vector<idx_t> LogicalTolvaneRemoteQuery::GetTableIndex() const {
	return {table_index};
}

void LogicalTolvaneRemoteQuery::ResolveTypes() {
	types = result_types;
}

PhysicalOperator &LogicalTolvaneRemoteQuery::CreatePlan(ClientContext &context, PhysicalPlanGenerator &planner) {
	return planner.Make<PhysicalTolvaneRemoteQuery>(*this);
}

string LogicalTolvaneRemoteQuery::GetExtensionName() const {
	return "tolvane_remote_query";
}

PhysicalTolvaneRemoteQuery::PhysicalTolvaneRemoteQuery(PhysicalPlan &physical_plan, LogicalTolvaneRemoteQuery &op)
    : PhysicalOperator(physical_plan, PhysicalOperatorType::EXTENSION, op.types, op.estimated_cardinality),
      catalog(op.catalog), sql(op.sql), default_schema_id(op.default_schema_id), wire_types(op.wire_types),
      names(op.names), writes(op.writes), returns_rows(op.returns_rows), stale_schema(op.stale_schema),
      planned_without_text(op.planned_without_text), parameters(op.parameters) {
}

string PhysicalTolvaneRemoteQuery::GetName() const {
	return NAME;
}

InsertionOrderPreservingMap<string> PhysicalTolvaneRemoteQuery::ParamsToString() const {
	return SqlParams(sql);
}

unique_ptr<GlobalSourceState> PhysicalTolvaneRemoteQuery::GetGlobalSourceState(ClientContext &context) const {
	return make_uniq<TolvaneRemoteGlobalSource>();
}

SourceResultType PhysicalTolvaneRemoteQuery::GetDataInternal(ExecutionContext &context, DataChunk &chunk,
                                                             OperatorSourceInput &input) const {
	auto &source = input.global_state.Cast<TolvaneRemoteGlobalSource>();
	unique_lock<mutex> guard(source.hand_over_lock);
	if (!source.started) {
		if (sql.empty()) {
			throw InvalidInputException(
			    "tolvane: a statement prepared without its text was executed without the re-plan that supplies it. "
			    "This is a plugin bug; run the statement directly rather than through a prepared handle, and report "
			    "the statement.");
		}
		source.started = true;
		auto &client = context.client;
		if (writes) {
			TolvaneBeforeAppliedAtOnce(client, catalog);
		}
		source.producer = std::thread([this, &client, &source]() { ProduceRows(*this, client, source); });
	}
	source.handed_out.reset();
	if (writes) {
		// Waited for here: a blocked task woken after an interrupt fails with a bare "Interrupted!", and a write
		// interrupted after it was sent must say that its outcome is unknown.
		source.finished_signal.wait(guard, [&]() { return source.finished || !source.waiting.empty(); });
	}
	// A failed or interrupted run fails the statement at once, with rows still waiting.
	if (source.failure) {
		std::rethrow_exception(source.failure);
	}
	if (source.interrupted) {
		throw InterruptException();
	}
	if (!source.waiting.empty()) {
		source.handed_out = std::move(source.waiting.front());
		source.waiting.pop_front();
		source.room.notify_all();
		chunk.Reference(*source.handed_out);
		return SourceResultType::HAVE_MORE_OUTPUT;
	}
	if (!source.finished) {
		source.blocked.push_back(input.interrupt_state);
		return SourceResultType::BLOCKED;
	}
	if (!source.completion_applied) {
		source.completion_applied = true;
		ApplyCompletion(*this, context.client);
	}
	return SourceResultType::FINISHED;
}

TolvaneChange TolvaneRoutedWriteChange(const string &sql) {
	string first;
	string second;
	TolvaneLeadingKeywords(sql, first, second);
	return TolvaneChange {"Tolvane " + (first.empty() ? string("statement") : first) + " on the server: its outcome",
	                      ". The server may have applied it, and the rows it writes may have landed: check the table "
	                      "before running the statement again."};
}

} // namespace duckdb
