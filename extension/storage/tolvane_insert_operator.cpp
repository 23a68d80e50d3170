#include "storage/tolvane_insert_operator.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "catalog/tolvane_table_set.hpp"
#include "catalog/tolvane_transaction.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_applied_changes.hpp"
#include "client/rest/tolvane_change_outcome.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "routing/remote/tolvane_insert_values.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "scan/tolvane_statement_reads.hpp"
#include "storage/tolvane_insert_file.hpp"
#include "storage/tolvane_insert_through_server.hpp"
#include "storage/tolvane_staged_slots.hpp"
#include "storage/tolvane_staged_uploads.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/exception/transaction_exception.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/execution/execution_context.hpp"
#include "duckdb/execution/operator/persistent/batch_memory_manager.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parallel/thread_context.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"
#include "duckdb/transaction/transaction_context.hpp"

#include <atomic>
#include <random>
#include <thread>

namespace duckdb {

namespace {

constexpr idx_t MAX_COMMIT_ATTEMPTS = 5;
constexpr int64_t BACKOFF_BASE_MS = 50;
//! An insert larger than this goes in several files, each uploaded while the next is written.
constexpr idx_t PART_BYTES = 64ULL * 1024 * 1024;
//! The slots a split insert asks for; the last file takes what is left once they are used.
constexpr idx_t MOST_PARTS = 64;
//! Rows held for a transaction's COMMIT go in pieces of about this size, each let go once it is written.
constexpr idx_t HELD_PIECE_BYTES = 16ULL * 1024 * 1024;
//! From this size on, a piece of one INSERT's rows in a transaction is handed to it rather than copied.
constexpr idx_t MOVED_PIECE_BYTES = 4ULL * 1024 * 1024;

// Waits as the session's retried requests wait, so that an interrupt (looked at even when the draw is 0) or a test's
// wait reaches it. The stale answer applied nothing, so an interrupt here leaves the table as it was.
void BackOff(const TolvaneSession &session, std::mt19937_64 &generator, idx_t attempt) {
	std::uniform_int_distribution<int64_t> draw(0, BACKOFF_BASE_MS << attempt);
	if (!session.resend_wait(draw(generator))) {
		throw InterruptException();
	}
}

string RowsInsertedInto(idx_t rows, const TolvaneTableEntry &target) {
	return StringUtil::Format("%llu row(s) inserted into \"%s\"", static_cast<unsigned long long>(rows), target.name);
}

// Commits the uploaded file; false when a row-level policy turned out to protect the table. `what` names the
// committed rows among the changes the statement applied.
bool CommitOptimistically(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target,
                          const string &staging_id, const vector<TolvaneCommitFile> &files,
                          const std::function<string(idx_t)> &what) {
	auto &client = catalog.RestClient();
	auto &snapshots = TolvaneScanCaches::Of(catalog.Session()).snapshots;
	std::random_device random_device;
	std::mt19937_64 generator(random_device());

	optional_idx base;
	auto cached = snapshots.Get(target.catalog_id, target.schema_id, target.table_id);
	// Else the snapshot this client's last commit into the table made, which its answer named.
	auto committed = cached ? std::optional<int64_t>(cached->snapshot.snapshot_id)
	                        : snapshots.CommittedSnapshotId(target.catalog_id, target.schema_id, target.table_id);
	if (committed) {
		base = optional_idx(static_cast<idx_t>(*committed));
	}
	for (idx_t attempt = 0;; attempt++) {
		if (!base.IsValid()) {
			auto current = client.GetSnapshot(target.catalog_id, target.schema_id, target.table_id, string());
			if (current.relation_protected) {
				return false;
			}
			if (current.not_found) {
				target.ParentSchema().Cast<TolvaneSchemaEntry>().MarkTablesStale();
				throw CatalogException("Tolvane INSERT: target table was dropped or replaced on the server "
				                       "(TABLE_NOT_FOUND); the catalog cache has been refreshed -- re-run the "
				                       "statement.");
			}
			base = optional_idx(static_cast<idx_t>(current.snapshot.snapshot_id));
		}
		auto answer = client.CommitFiles(target.catalog_id, target.schema_id, target.table_id, staging_id,
		                                 static_cast<int64_t>(base.GetIndex()), TOLVANE_INTENT_APPEND, files);
		if (answer.committed) {
			snapshots.Clear();
			if (answer.new_snapshot_id > 0) {
				snapshots.NoteCommitted(target.catalog_id, target.schema_id, target.table_id, answer.new_snapshot_id);
			}
			target.ParentSchema().Cast<TolvaneSchemaEntry>().Tables().NoteCommitInto(context, target.name);
			idx_t rows = 0;
			for (auto &file : files) {
				rows += NumericCast<idx_t>(file.row_count);
			}
			TolvaneForgetKeptSnapshots(context, &catalog.Session(), NumericCast<idx_t>(target.table_id));
			TolvaneAppliedChanges::Record(context, what(rows));
			return true;
		}
		if (answer.relation_protected) {
			return false;
		}
		if (!answer.stale_base_snapshot) {
			throw InternalException("Tolvane INSERT: commit failed with no recognized status");
		}
		snapshots.Clear();
		if (attempt + 1 == MAX_COMMIT_ATTEMPTS) {
			throw IOException("Tolvane INSERT: commit failed after %d OCC retries (concurrent writer kept advancing "
			                  "the snapshot)",
			                  static_cast<int>(MAX_COMMIT_ATTEMPTS));
		}
		BackOff(catalog.Session(), generator, attempt);
		base.SetInvalid();
	}
}

//! Whether a file still to be uploaded has no slot, or one about to expire.
bool NeedsFreshSlots(const TolvaneStagingAnswer &staging, const vector<bool> &uploaded) {
	for (idx_t index = 0; index < uploaded.size(); index++) {
		if (!uploaded[index] && (index >= staging.files.size() || TolvaneSlotExpiresSoon(staging.files[index]))) {
			return true;
		}
	}
	return false;
}

//! Uploads the files not uploaded yet, each to the slot of its index; answers what the commit names.
vector<TolvaneCommitFile> UploadRest(ClientContext &context, TolvaneCatalog &catalog,
                                     const TolvaneStagingAnswer &staging, const vector<TolvaneStagedPart> &parts,
                                     const vector<bool> &uploaded) {
	auto &fs = FileSystem::GetFileSystem(context);
	vector<TolvaneCommitFile> files;
	for (auto &part : parts) {
		auto &grant = staging.files[part.index];
		if (!uploaded[part.index]) {
			auto handle = TolvaneOpenStagedPart(fs, part.path);
			catalog.RestClient().PutFile(grant.upload_url, *handle);
		}
		files.push_back(TolvaneCommitFile {grant.expected_path, NumericCast<int64_t>(part.size_bytes),
		                                   NumericCast<int64_t>(part.row_count)});
	}
	return files;
}

// Uploads what is not uploaded yet of the finished files (the first `granted` have slots), runs `before_commit` when
// given and commits them all; false when a row-level policy turned out to protect the table, which then takes the
// rows as SQL.
bool UploadAndCommit(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target,
                     const vector<TolvaneStagedPart> &parts, TolvaneStagingAnswer staging, vector<bool> uploaded,
                     idx_t granted, const std::function<string(idx_t)> &what,
                     const std::function<void()> &before_commit) {
	TolvaneRequireSlots(staging, granted);
	uploaded.resize(parts.size(), false);
	if (NeedsFreshSlots(staging, uploaded)) {
		staging = TolvaneAskStagingSlots(catalog, target, parts.size());
		if (staging.relation_protected) {
			return false;
		}
		TolvaneRequireSlots(staging, parts.size());
		uploaded.assign(parts.size(), false);
	}
	auto files = UploadRest(context, catalog, staging, parts, uploaded);
	if (before_commit) {
		before_commit();
	}
	return CommitOptimistically(context, catalog, target, staging.staging_id, files, what);
}

// The rows go to the service as SQL, where a row-level policy protects the table.
void InsertAsSql(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target,
                 const vector<string> &names, optional_ptr<ColumnDataCollection> rows,
                 const std::function<string(idx_t)> &what) {
	if (!rows) {
		TolvaneRefuseRowsThroughServer(target);
	}
	InsertThroughServer(context, catalog, target, names, *rows);
	TolvaneForgetKeptSnapshots(context, &catalog.Session(), NumericCast<idx_t>(target.table_id));
	TolvaneAppliedChanges::Record(context, what(rows->Count()));
}

// Before the first rows: a file that passes the part size is finished and uploaded while the rest is written, into
// no more files than the service grants upload slots for.
void SplitWithEarlyUploads(TolvaneStagedParquetFile &file, TolvaneStagedUploads &uploads,
                           const std::atomic<bool> &refused) {
	file.SplitInto(
	    PART_BYTES, MOST_PARTS, [&uploads, &refused]() { return refused ? MOST_PARTS : uploads.GrantedSlots(); },
	    [&uploads, &refused](const TolvaneStagedPart &part) {
		    if (!refused) {
			    uploads.Upload(part);
		    }
	    });
}

// Completes the written files, uploads what did not go early and commits them all; false when a row-level policy
// turned out to protect the table, which then takes the rows as SQL. A `refusal` refuses the rows unless it does:
// their last file is then never completed. Otherwise that file is completed while the one before may still be on
// its way.
bool CommitStagedFiles(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target,
                       TolvaneStagedParquetFile &file, unique_ptr<TolvaneStagedUploads> uploads, const string &refusal,
                       const std::function<string(idx_t)> &what, const std::function<void()> &before_commit) {
	optional_ptr<const vector<TolvaneStagedPart>> finished;
	if (refusal.empty()) {
		finished = &file.Finish(context);
	}
	TolvaneStagingAnswer staging;
	vector<bool> uploaded;
	auto asked_early = uploads && uploads->Finish(staging, uploaded);
	uploads.reset();
	if (!asked_early) {
		staging = TolvaneFirstStagingSlots(context, catalog, target, file.PartCount());
	}
	if (staging.relation_protected) {
		return false;
	}
	if (!finished) {
		throw TolvaneRefusal(refusal);
	}
	auto &parts = *finished;
	return UploadAndCommit(context, catalog, target, parts, staging, uploaded, asked_early ? 1 : parts.size(), what,
	                       before_commit);
}

//! Rows held in pieces, in order.
using HeldPieces = vector<unique_ptr<ColumnDataCollection>>;

//! One collection of a copy of every piece's rows, in order, for a reader that takes them whole while they stay held.
unique_ptr<ColumnDataCollection> CopyPieces(BufferManager &buffer_manager, const vector<LogicalType> &types,
                                            const HeldPieces &pieces) {
	auto rows = make_uniq<ColumnDataCollection>(buffer_manager, types);
	ColumnDataAppendState append_state;
	rows->InitializeAppend(append_state);
	for (auto &piece : pieces) {
		for (auto &chunk : piece->Chunks()) {
			rows->Append(append_state, chunk);
		}
	}
	return rows;
}

//! Puts the pieces after those already in `into`, as they are.
void MovePieces(HeldPieces pieces, HeldPieces &into) {
	for (auto &piece : pieces) {
		into.push_back(std::move(piece));
	}
}

//! One collection of every piece's rows, in order, which takes their blocks over rather than copying them.
unique_ptr<ColumnDataCollection> JoinPieces(BufferManager &buffer_manager, const vector<LogicalType> &types,
                                            HeldPieces pieces) {
	auto rows = make_uniq<ColumnDataCollection>(buffer_manager, types);
	for (auto &piece : pieces) {
		rows->Combine(*piece);
	}
	return rows;
}

// The table's snapshot, asked for while a transaction's held rows are written and uploaded: the service takes a commit
// whatever columns the table has now, so another client's ADD or DROP COLUMN since the rows were inserted must be
// caught before it. The answer is also the commit's base snapshot.
class TolvaneColumnsAtCommit {
public:
	TolvaneColumnsAtCommit(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target,
	                       const vector<string> &names)
	    : catalog(catalog), target(target), names(names) {
		auto cached = TolvaneScanCaches::Of(catalog.Session())
		                  .snapshots.Get(target.catalog_id, target.schema_id, target.table_id);
		if (cached) {
			known = std::move(cached->snapshot);
			etag = std::move(cached->etag);
		}
		asking = std::thread([this, &context]() {
			TolvaneInterruptScope interrupt_scope(&context);
			try {
				answer = this->catalog.RestClient().GetSnapshot(this->target.catalog_id, this->target.schema_id,
				                                                this->target.table_id, etag);
			} catch (...) {
				failure = std::current_exception();
			}
		});
	}

	~TolvaneColumnsAtCommit() {
		if (asking.joinable()) {
			asking.join();
		}
	}

	TolvaneColumnsAtCommit(const TolvaneColumnsAtCommit &) = delete;
	TolvaneColumnsAtCommit &operator=(const TolvaneColumnsAtCommit &) = delete;

	//! Raises when the table is gone or its columns are no longer those of the rows; leaves a current snapshot where
	//! the commit looks for its base first. A protected table is left to the commit, which finds it so.
	void Check() {
		if (asking.joinable()) {
			asking.join();
		}
		if (failure) {
			std::rethrow_exception(failure);
		}
		if (answer.not_found) {
			throw TransactionException("Tolvane COMMIT: Transaction conflict: attempting to insert into table \"%s\" "
			                           "but it has been dropped on the server by another client after this "
			                           "transaction inserted into it; none of its rows were committed",
			                           target.name);
		}
		if (answer.relation_protected) {
			return;
		}
		if (!answer.not_modified) {
			known = answer.snapshot;
			TolvaneScanCaches::Of(catalog.Session())
			    .snapshots.Put(target.catalog_id, target.schema_id, target.table_id, answer.snapshot, answer.etag);
		}
		if (!SameColumns(known.column_names)) {
			throw TransactionException(
			    "Tolvane COMMIT: Transaction conflict: attempting to insert into table \"%s\" but its columns were "
			    "changed on the server by another client (a column added or dropped) after this transaction inserted "
			    "into it; none of its rows were committed",
			    target.name);
		}
	}

private:
	//! Data files are read by column name; a snapshot that lists no columns cannot tell.
	bool SameColumns(const vector<string> &current) const {
		if (current.empty()) {
			return true;
		}
		case_insensitive_set_t current_names(current.begin(), current.end());
		if (current_names.size() != names.size()) {
			return false;
		}
		for (auto &name : names) {
			if (!current_names.count(name)) {
				return false;
			}
		}
		return true;
	}

	TolvaneCatalog &catalog;
	TolvaneTableEntry &target;
	const vector<string> &names;
	TolvaneSnapshot known;
	string etag;
	TolvaneSnapshotAnswer answer;
	std::exception_ptr failure;
	std::thread asking;
};

// The rows of an explicit transaction's INSERTs into one table, kept until its COMMIT writes them into Parquet files
// and commits them together, as one INSERT of them all would be: one staging request, the uploads and one commit
// for the whole transaction. A read of the table in the transaction sees them beside the table's snapshot.
class TolvaneHeldRows : public TolvaneHeldInsert {
public:
	TolvaneHeldRows(ClientContext &context, TolvaneCatalog &catalog, TolvaneTableEntry &target, vector<string> names,
	                vector<LogicalType> types)
	    : catalog(catalog), target(target), names(std::move(names)), types(std::move(types)),
	      buffer_manager(BufferManager::GetBufferManager(context)),
	      file(make_uniq<TolvaneStagedParquetFile>(context, this->names, this->types)) {
	}

	//! Takes the rows of one INSERT, in order. A large piece moves over as it is, so that its rows are never held
	//! twice; a small one (an INSERT of a few rows, or a small batch of the source) is copied and let go, so that
	//! many small ones fill the same chunks, in pieces that the COMMIT lets go in turn.
	void Append(HeldPieces inserted) {
		for (auto &piece : inserted) {
			if (piece->Count() == 0) {
				continue;
			}
			row_count += piece->Count();
			if (piece->AllocationSize() >= MOVED_PIECE_BYTES) {
				pieces.push_back(std::move(piece));
				appending = false;
				continue;
			}
			auto &last = AppendTarget();
			for (auto &chunk : piece->Chunks()) {
				last.Append(append_state, chunk);
			}
			piece.reset();
			appending = last.AllocationSize() < HELD_PIECE_BYTES;
		}
	}

	void AskColumns(ClientContext &context) override {
		if (!columns) {
			columns = make_uniq<TolvaneColumnsAtCommit>(context, catalog, target, names);
		}
	}

	void CheckColumns() override {
		columns->Check();
	}

	void Commit(ClientContext &context, const std::function<void()> &before_applying) override {
		TolvaneInterruptScope interrupt_scope(context);
		AskColumns(context);
		auto what = [this](idx_t count) {
			return StringUtil::Format("the %llu row(s) this transaction inserted into \"%s\"",
			                          static_cast<unsigned long long>(count), target.name);
		};
		try {
			if (!CommitAsStaged(context, what, before_applying)) {
				before_applying();
				auto rows =
				    row_count <= TolvaneMostRowsThroughServer() ? CopyPieces(buffer_manager, types, pieces) : nullptr;
				InsertAsSql(context, catalog, target, names, rows.get(), what);
			}
		} catch (std::exception &failure) {
			// The staging of a table that another client dropped is refused before its columns are looked at;
			// their answer says why.
			if (TolvaneFailedWithAnswer(failure, HTTP_NOT_FOUND)) {
				CheckColumns();
			}
			throw;
		}
	}

	idx_t RowCount() const override {
		return row_count;
	}

	const HeldPieces &Rows() const override {
		return pieces;
	}

private:
	ColumnDataCollection &AppendTarget() {
		if (!appending) {
			pieces.push_back(make_uniq<ColumnDataCollection>(buffer_manager, types));
			pieces.back()->InitializeAppend(append_state);
			appending = true;
		}
		return *pieces.back();
	}

	// The COMMIT ends the transaction's hold on the rows, whatever its outcome: past what a protected table could
	// take as SQL, each piece is let go once written, so that the file grows as they shrink.
	void WriteRows(ExecutionContext &execution, TolvaneStagedParquetFile &staged_file) {
		auto let_go = row_count > TolvaneMostRowsThroughServer();
		auto writer = staged_file.NewWriter(execution);
		for (auto &piece : pieces) {
			for (auto &chunk : piece->Chunks()) {
				staged_file.Append(execution, *writer, chunk);
			}
			if (let_go) {
				piece.reset();
			}
		}
		if (let_go) {
			pieces.clear();
		}
		staged_file.Combine(execution, *writer);
	}

	bool CommitAsStaged(ClientContext &context, const std::function<string(idx_t)> &what,
	                    const std::function<void()> &before_applying) {
		const std::atomic<bool> never_refused {false};
		auto staged_file = std::move(file);
		auto uploads = make_uniq<TolvaneStagedUploads>(context, catalog, target, MOST_PARTS, *staged_file);
		SplitWithEarlyUploads(*staged_file, *uploads, never_refused);
		{
			ThreadContext thread(context);
			ExecutionContext execution(context, thread, nullptr);
			WriteRows(execution, *staged_file);
		}
		return CommitStagedFiles(context, catalog, target, *staged_file, std::move(uploads), string(), what,
		                         [this, &before_applying]() {
			                         CheckColumns();
			                         before_applying();
		                         });
	}

	TolvaneCatalog &catalog;
	TolvaneTableEntry &target;
	vector<string> names;
	vector<LogicalType> types;
	BufferManager &buffer_manager;
	//! Every row held so far, in order; none empty.
	HeldPieces pieces;
	idx_t row_count = 0;
	//! The last piece takes small INSERTs' rows.
	bool appending = false;
	ColumnDataAppendState append_state;
	//! Bound at the first INSERT, while the engine's catalog can still be read; written only at the COMMIT.
	unique_ptr<TolvaneStagedParquetFile> file;
	//! Asked for once the COMMIT begins.
	unique_ptr<TolvaneColumnsAtCommit> columns;
};

class TolvaneInsertLocalSink : public LocalSinkState {
public:
	TolvaneInsertLocalSink(ExecutionContext &context, optional_ptr<TolvaneStagedParquetFile> file,
	                       const vector<LogicalType> &types)
	    : writer(file ? file->NewWriter(context) : nullptr), types(types) {
		StartHeldRows(context.client);
	}

	void StartHeldRows(ClientContext &context) {
		held_rows = make_uniq<ColumnDataCollection>(context, types);
		held_rows->InitializeAppend(append_state);
	}

	//! The rows held on this thread so far, in order, leaving it to hold the next ones from the start.
	HeldPieces TakeHeldRows(ClientContext &context) {
		if (held_rows->Count() > 0) {
			held_pieces.push_back(std::move(held_rows));
			StartHeldRows(context);
		}
		HeldPieces taken;
		taken.swap(held_pieces);
		return taken;
	}

	//! Null while the rows are held for the transaction's COMMIT.
	unique_ptr<TolvaneStagedParquetWriter> writer;
	const vector<LogicalType> &types;
	//! This thread's rows, while the statement may still need them whole; null once it cannot. Taking the source's
	//! batches in order, the rows of the batch in hand.
	unique_ptr<ColumnDataCollection> held_rows;
	ColumnDataAppendState append_state;
	//! This thread's earlier rows (of the batch in hand) held for the transaction, in full pieces.
	HeldPieces held_pieces;
	idx_t row_count = 0;
	//! Taking the source's batches in order: the batch in hand, its rows as the file stores them and the memory
	//! they take; set while the thread, ahead of the others and out of memory, prepares their row groups instead.
	optional_idx batch_index;
	unique_ptr<ColumnDataCollection> batch_rows;
	ColumnDataAppendState batch_append_state;
	idx_t batch_memory = 0;
	bool helping = false;
};

class TolvaneInsertGlobalSink : public GlobalSinkState {
public:
	TolvaneInsertGlobalSink(ClientContext &context, const vector<string> &names, const vector<LogicalType> &types,
	                        optional_ptr<TolvaneTableEntry> target)
	    : target(target), held_for_commit(target && !context.transaction.IsAutoCommit()),
	      file(held_for_commit ? nullptr : make_uniq<TolvaneStagedParquetFile>(context, names, types)) {
	}

	//! Null for CREATE TABLE AS until its rows are all collected.
	optional_ptr<TolvaneTableEntry> target;
	//! An INSERT of an explicit transaction hands every row to it, for its COMMIT to write and commit together
	//! with the other INSERTs into the table.
	const bool held_for_commit;
	//! Null while the rows are held for the transaction.
	unique_ptr<TolvaneStagedParquetFile> file;
	//! Declared after the file, whose parts its thread reads; null where the target is not known before the end.
	unique_ptr<TolvaneStagedUploads> uploads;
	//! Set once a value was refused, so that no part of the insert is uploaded early.
	std::atomic<bool> refused {false};
	//! Rows sunk so far on every thread.
	std::atomic<idx_t> rows_seen {0};
	mutex lock;
	//! Every row in the source's order, in the threads' pieces: for the transaction's COMMIT, or when RETURNING hands
	//! them out or a protected table must take them as SQL (see HoldsEveryRow).
	HeldPieces held_rows;
	//! Set once the rows are not needed whole: none are held from then on.
	bool let_go_rows = false;
	//! Taking the source's batches in order: the rows held of each, by batch index, until they join held_rows.
	map<idx_t, HeldPieces> held_batches;
	idx_t row_count = 0;
	//! Why the first value the Parquet file cannot keep exactly is refused; empty while there is none.
	string refusal;
	shared_ptr<ColumnDataCollection> returned_rows;
	//! Taking the source's batches in order into the file: how much the batches that wait for an earlier one may
	//! hold, as the engine's own ordered writes bound it.
	unique_ptr<BatchMemoryManager> memory;

	idx_t MaxThreads(idx_t source_max_threads) override {
		if (!memory) {
			return source_max_threads;
		}
		auto per_thread = MemoryPerThread();
		memory->SetMemorySize(source_max_threads * per_thread);
		return MinValue<idx_t>(source_max_threads, memory->AvailableMemory() / per_thread + 1);
	}

	//! The engine's ordered COPY asks 4 MiB of each column for each thread.
	idx_t MemoryPerThread() const {
		return 4ULL * 1024ULL * 1024ULL * column_count;
	}
	idx_t column_count = 0;
};

class TolvaneInsertGlobalSource : public GlobalSourceState {
public:
	std::atomic<bool> emitted {false};
	ColumnDataScanState scan_state;
};

} // namespace

PhysicalTolvaneInsert::PhysicalTolvaneInsert(PhysicalPlan &physical_plan, TolvaneCatalog &catalog,
                                             TolvaneTableEntry &table, vector<LogicalType> insert_types_p,
                                             vector<string> column_names_p, idx_t estimated_cardinality,
                                             bool return_chunk)
    : PhysicalOperator(physical_plan, TYPE, return_chunk ? insert_types_p : vector<LogicalType> {LogicalType::BIGINT},
                       estimated_cardinality),
      catalog(catalog), table(table), insert_types(std::move(insert_types_p)), column_names(std::move(column_names_p)),
      return_chunk(return_chunk) {
}

PhysicalTolvaneInsert::PhysicalTolvaneInsert(PhysicalPlan &physical_plan, TolvaneCatalog &catalog,
                                             SchemaCatalogEntry &schema, unique_ptr<BoundCreateTableInfo> create_info,
                                             vector<LogicalType> insert_types_p, vector<string> column_names_p,
                                             idx_t estimated_cardinality)
    : PhysicalOperator(physical_plan, TYPE, {LogicalType::BIGINT}, estimated_cardinality), catalog(catalog),
      create_schema(&schema), create_info(std::move(create_info)), insert_types(std::move(insert_types_p)),
      column_names(std::move(column_names_p)), return_chunk(false) {
}

PhysicalTolvaneInsert::~PhysicalTolvaneInsert() {
}

string PhysicalTolvaneInsert::GetName() const {
	return NAME;
}

void PhysicalTolvaneInsert::DropCreatedTable(ClientContext &context, TolvaneTableEntry &created,
                                             std::exception &failure, const string &replaced) const {
	DropInfo drop;
	drop.type = CatalogType::TABLE_ENTRY;
	drop.name = created.name;
	drop.if_not_found = OnEntryNotFound::RETURN_NULL;
	try {
		created.ParentSchema().Cast<TolvaneSchemaEntry>().DropEntry(context, drop);
	} catch (std::exception &drop_failure) {
		throw IOException("Tolvane CREATE TABLE AS: writing the rows of table \"%s\" failed (%s), and dropping the "
		                  "table it had created failed too (%s). The table may still exist on the server, empty or "
		                  "holding the rows if their commit was applied: check it, and DROP TABLE it if it should not "
		                  "exist.%s",
		                  created.name, ErrorData(failure).RawMessage(), ErrorData(drop_failure).RawMessage(),
		                  replaced.empty() ? string()
		                                   : " Table \"" + replaced +
		                                         "\", which the statement was to replace, stays as "
		                                         "it was.");
	}
}

namespace {

//! The failure of a CREATE TABLE AS once the table it created was dropped again.
[[noreturn]] void ThrowWithCreatedTableDropped(std::exception &failure, const string &table_name,
                                               const string &replaced) {
	ErrorData error(failure);
	auto note = replaced.empty() ? string()
	                             : " Table \"" + replaced + "\", which the statement was to replace, stays as it was.";
	// Whatever a commit of unknown outcome did, it did to the table just dropped: nothing of it stays.
	if (error.Type() != ExceptionType::INTERRUPT && TolvaneSaysOutcomeUnknown(error.RawMessage())) {
		IOException settled(StringUtil::Format("Tolvane CREATE TABLE AS: writing the rows of table \"%s\" failed "
		                                       "(%s), and the table it had created was dropped again, with whatever "
		                                       "rows the commit gave it.",
		                                       table_name, error.RawMessage()));
		if (note.empty()) {
			throw settled;
		}
		TolvaneThrowWithNote(settled, note);
	}
	if (note.empty()) {
		// Called while the failure is being handled: it goes on as it was raised.
		throw;
	}
	TolvaneThrowWithNote(failure, note);
}

} // namespace

optional_ptr<TolvaneTableEntry> PhysicalTolvaneInsert::CreateTarget(ClientContext &context,
                                                                    const string &refusal) const {
	if (!create_info) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	auto &base = create_info->Base();
	auto transaction = catalog.GetCatalogTransaction(context);
	// IF NOT EXISTS over a table or view of that name writes nothing, as the engine's own tables do.
	if (base.on_conflict == OnCreateConflict::IGNORE_ON_CONFLICT &&
	    create_schema.get_mutable()->GetEntry(transaction, CatalogType::TABLE_ENTRY, base.table)) {
		return nullptr;
	}
	// Rows it cannot write leave even an empty table out.
	if (!refusal.empty()) {
		throw TolvaneRefusal(refusal);
	}
	auto created = create_schema.get_mutable()->Cast<TolvaneSchemaEntry>().CreateTableToFill(transaction, *create_info);
	if (!created) {
		throw InternalException("CREATE TABLE AS: tolvane catalog returned no table entry");
	}
	return &created->Cast<TolvaneTableEntry>();
}

bool PhysicalTolvaneInsert::HoldsEveryRow(idx_t row_count) const {
	return return_chunk || row_count <= TolvaneMostRowsThroughServer();
}

unique_ptr<GlobalSinkState> PhysicalTolvaneInsert::GetGlobalSinkState(ClientContext &context) const {
	auto state = make_uniq<TolvaneInsertGlobalSink>(context, column_names, insert_types, table);
	if (table && state->file) {
		auto &global = *state;
		global.uploads =
		    make_uniq<TolvaneStagedUploads>(context, catalog, *table.get_mutable(), MOST_PARTS, *global.file);
		SplitWithEarlyUploads(*global.file, *global.uploads, global.refused);
	}
	if (state->file && order == TolvaneInsertOrder::BATCHES) {
		state->column_count = insert_types.size();
		state->memory = make_uniq<BatchMemoryManager>(context, state->MemoryPerThread());
		state->file->CountMemoryIn(*state->memory);
	}
	return std::move(state);
}

unique_ptr<LocalSinkState> PhysicalTolvaneInsert::GetLocalSinkState(ExecutionContext &context) const {
	auto &global = sink_state->Cast<TolvaneInsertGlobalSink>();
	return make_uniq<TolvaneInsertLocalSink>(context, global.file.get(), insert_types);
}

SinkResultType PhysicalTolvaneInsert::Sink(ExecutionContext &context, DataChunk &chunk,
                                           OperatorSinkInput &input) const {
	if (chunk.size() == 0) {
		return SinkResultType::NEED_MORE_INPUT;
	}
	auto &local = input.local_state.Cast<TolvaneInsertLocalSink>();
	auto &global = input.global_state.Cast<TolvaneInsertGlobalSink>();
	if (global.memory && !MayTakeBatchRows(context, global, local, input.interrupt_state)) {
		// The chunk comes again once an earlier batch was written.
		return SinkResultType::BLOCKED;
	}
	auto refusal = TolvaneInexactParquetValueRefusal(chunk, column_names, insert_types);
	if (!refusal.empty()) {
		lock_guard<mutex> guard(global.lock);
		if (global.refusal.empty()) {
			global.refusal = std::move(refusal);
		}
		global.refused = true;
	}
	auto seen = global.rows_seen.fetch_add(chunk.size()) + chunk.size();
	if (order == TolvaneInsertOrder::BATCHES && !local.batch_index.IsValid()) {
		local.batch_index = local.partition_info.batch_index;
	}
	if (local.held_rows && (global.held_for_commit || HoldsEveryRow(seen))) {
		local.held_rows->Append(local.append_state, chunk);
		if (global.held_for_commit && local.held_rows->AllocationSize() >= HELD_PIECE_BYTES) {
			local.held_pieces.push_back(std::move(local.held_rows));
			local.StartHeldRows(context.client);
		}
	} else {
		local.held_rows.reset();
	}
	if (global.file && order == TolvaneInsertOrder::BATCHES) {
		if (!local.batch_rows) {
			local.batch_rows = make_uniq<ColumnDataCollection>(context.client, global.file->StoredTypes());
			// As the engine's ordered COPY marks its batches: less likely to be spilled.
			local.batch_rows->SetPartitionIndex(0);
			local.batch_rows->InitializeAppend(local.batch_append_state);
		}
		local.batch_rows->Append(local.batch_append_state, global.file->Stored(*local.writer, chunk));
		CountBatchMemory(global, local);
	} else if (global.file) {
		global.file->Append(context, *local.writer, chunk);
	}
	local.row_count += chunk.size();
	return SinkResultType::NEED_MORE_INPUT;
}

SinkCombineResultType PhysicalTolvaneInsert::Combine(ExecutionContext &context, OperatorSinkCombineInput &input) const {
	auto &local = input.local_state.Cast<TolvaneInsertLocalSink>();
	auto &global = input.global_state.Cast<TolvaneInsertGlobalSink>();
	HandInBatch(context, global, local);
	if (global.memory) {
		global.memory->UpdateMinBatchIndex(local.partition_info.min_batch_index.GetIndex());
		while (global.file->PrepareOne(context.client)) {
		}
	}
	if (global.file) {
		global.file->Combine(context, *local.writer);
	}
	if (local.row_count == 0) {
		return SinkCombineResultType::FINISHED;
	}
	lock_guard<mutex> guard(global.lock);
	// The count only grows: rows held everywhere while it stays in bounds, and let go everywhere once it is past.
	if (!global.held_for_commit && !HoldsEveryRow(global.rows_seen.load())) {
		global.let_go_rows = true;
		global.held_rows.clear();
		global.held_batches.clear();
	} else if (!global.let_go_rows && order != TolvaneInsertOrder::BATCHES) {
		// The thread's pieces go after those of the threads that combined before it, as its rows would.
		MovePieces(local.TakeHeldRows(context.client), global.held_rows);
	}
	global.row_count += local.row_count;
	local.row_count = 0;
	return SinkCombineResultType::FINISHED;
}

SinkNextBatchType PhysicalTolvaneInsert::NextBatch(ExecutionContext &context, OperatorSinkNextBatchInput &input) const {
	HandInBatch(context, input.global_state, input.local_state);
	auto &global = input.global_state.Cast<TolvaneInsertGlobalSink>();
	if (global.memory) {
		global.memory->UpdateMinBatchIndex(input.local_state.partition_info.min_batch_index.GetIndex());
	}
	return SinkNextBatchType::READY;
}

// As the engine's ordered COPY does: a thread ahead of the lowest batch still read, once the batches waiting hold
// all the memory they may, prepares the row groups already cut, and waits when there are none.
bool PhysicalTolvaneInsert::MayTakeBatchRows(ExecutionContext &context, GlobalSinkState &global_state,
                                             LocalSinkState &local_state, const InterruptState &interrupt) const {
	auto &global = global_state.Cast<TolvaneInsertGlobalSink>();
	auto &local = local_state.Cast<TolvaneInsertLocalSink>();
	auto &memory = *global.memory;
	auto batch_index = local.partition_info.batch_index.GetIndex();
	if (local.helping) {
		while (global.file->PrepareOne(context.client)) {
		}
		if (!memory.IsMinimumBatchIndex(batch_index) && memory.OutOfMemory(batch_index)) {
			auto guard = memory.Lock();
			if (!memory.IsMinimumBatchIndex(batch_index)) {
				// A task that may not wait takes its rows, beyond the bound.
				local.helping = memory.BlockSink(guard, interrupt) == SinkResultType::BLOCKED;
				return !local.helping;
			}
		}
		local.helping = false;
	}
	if (!memory.IsMinimumBatchIndex(batch_index)) {
		memory.UpdateMinBatchIndex(local.partition_info.min_batch_index.GetIndex());
		if (memory.OutOfMemory(batch_index)) {
			local.helping = true;
			return MayTakeBatchRows(context, global_state, local_state, interrupt);
		}
	}
	return true;
}

void PhysicalTolvaneInsert::CountBatchMemory(GlobalSinkState &global_state, LocalSinkState &local_state) const {
	auto &global = global_state.Cast<TolvaneInsertGlobalSink>();
	auto &local = local_state.Cast<TolvaneInsertLocalSink>();
	auto size = local.batch_rows->AllocationSize();
	if (size > local.batch_memory) {
		global.memory->IncreaseUnflushedMemory(size - local.batch_memory);
		local.batch_memory = size;
	}
}

void PhysicalTolvaneInsert::HandInBatch(ExecutionContext &context, GlobalSinkState &global_state,
                                        LocalSinkState &local_state) const {
	auto &global = global_state.Cast<TolvaneInsertGlobalSink>();
	auto &local = local_state.Cast<TolvaneInsertLocalSink>();
	if (!local.batch_index.IsValid()) {
		return;
	}
	auto batch_index = local.batch_index.GetIndex();
	local.batch_index.SetInvalid();
	if (global.file) {
		// Every batch below the lowest one a thread still works on is in.
		global.file->AppendBatch(context.client, batch_index, std::move(local.batch_rows), local.batch_memory,
		                         local.partition_info.min_batch_index.GetIndex());
		local.batch_memory = 0;
		// A thread waiting for memory takes the row groups cut; else this one prepares one of them.
		bool any_unblocked;
		{
			auto guard = global.memory->Lock();
			any_unblocked = global.memory->UnblockTasks(guard);
		}
		if (!any_unblocked) {
			global.file->PrepareOne(context.client);
		}
	}
	if (!local.held_rows) {
		return;
	}
	lock_guard<mutex> guard(global.lock);
	if (global.let_go_rows) {
		local.held_rows.reset();
		return;
	}
	global.held_batches[batch_index] = local.TakeHeldRows(context.client);
}

SinkFinalizeType PhysicalTolvaneInsert::Finalize(Pipeline &pipeline, Event &event, ClientContext &context,
                                                 OperatorSinkFinalizeInput &input) const {
	auto &global = input.global_state.Cast<TolvaneInsertGlobalSink>();
	for (auto &batch : global.held_batches) {
		MovePieces(std::move(batch.second), global.held_rows);
	}
	global.held_batches.clear();
	if (!global.target) {
		// CREATE TABLE AS makes its table only once every row is here, and undoes it when the rows cannot be written.
		// A table it replaces stays until the new one holds every row.
		auto &schema = create_schema.get_mutable()->Cast<TolvaneSchemaEntry>();
		auto &table_name = create_info->Base().table;
		auto replaced = schema.ReplacesTable(context, create_info->Base()) ? table_name : string();
		global.target = CreateTarget(context, global.refusal);
		if (!global.target) {
			global.row_count = 0;
			return SinkFinalizeType::READY;
		}
		try {
			Finalize(pipeline, event, context, input);
		} catch (std::exception &error) {
			DropCreatedTable(context, *global.target, error, replaced);
			ThrowWithCreatedTableDropped(error, table_name, replaced);
		}
		if (!replaced.empty()) {
			global.target = &schema.PutReplacementInPlace(context, *global.target.get_mutable(), table_name);
		}
		return SinkFinalizeType::READY;
	}
	if (global.row_count == 0) {
		return SinkFinalizeType::READY;
	}
	if (global.held_for_commit) {
		return HoldForCommit(context, global);
	}
	// Removed with their directory when Finalize is left, however it is left; the uploads end first.
	auto staged_file = std::move(global.file);
	auto uploads = std::move(global.uploads);
	auto &target = *global.target;
	TolvaneInterruptScope interrupt_scope(context);
	shared_ptr<ColumnDataCollection> rows;
	if (HoldsEveryRow(global.row_count)) {
		rows = JoinPieces(BufferManager::GetBufferManager(context), insert_types, std::move(global.held_rows));
	}
	global.held_rows.clear();
	if (return_chunk) {
		global.returned_rows = rows;
	}
	auto what = [&target](idx_t count) {
		return RowsInsertedInto(count, target);
	};
	if (!CommitStagedFiles(context, catalog, target, *staged_file, std::move(uploads), global.refusal, what, nullptr)) {
		InsertAsSql(context, catalog, target, column_names, rows.get(), what);
	}
	return SinkFinalizeType::READY;
}

SinkFinalizeType PhysicalTolvaneInsert::HoldForCommit(ClientContext &context, GlobalSinkState &state) const {
	auto &global = state.Cast<TolvaneInsertGlobalSink>();
	if (!global.refusal.empty()) {
		throw TolvaneRefusal(global.refusal);
	}
	auto &target = *global.target;
	auto &held = TolvaneTransaction::Get(context, catalog).HeldInsertInto(target, [&]() {
		return make_uniq<TolvaneHeldRows>(context, catalog, target, column_names, insert_types);
	});
	if (return_chunk) {
		// RETURNING hands out rows that the transaction holds on.
		global.returned_rows = CopyPieces(BufferManager::GetBufferManager(context), insert_types, global.held_rows);
	}
	held.Cast<TolvaneHeldRows>().Append(std::move(global.held_rows));
	global.held_rows.clear();
	return SinkFinalizeType::READY;
}

unique_ptr<GlobalSourceState> PhysicalTolvaneInsert::GetGlobalSourceState(ClientContext &context) const {
	auto state = make_uniq<TolvaneInsertGlobalSource>();
	auto &sink = sink_state->Cast<TolvaneInsertGlobalSink>();
	if (return_chunk && sink.returned_rows) {
		sink.returned_rows->InitializeScan(state->scan_state, ColumnDataScanProperties::ALLOW_ZERO_COPY);
	}
	return std::move(state);
}

SourceResultType PhysicalTolvaneInsert::GetDataInternal(ExecutionContext &context, DataChunk &chunk,
                                                        OperatorSourceInput &input) const {
	auto &state = input.global_state.Cast<TolvaneInsertGlobalSource>();
	auto &sink = sink_state->Cast<TolvaneInsertGlobalSink>();
	if (return_chunk) {
		if (!sink.returned_rows) {
			return SourceResultType::FINISHED;
		}
		sink.returned_rows->Scan(state.scan_state, chunk);
		return chunk.size() == 0 ? SourceResultType::FINISHED : SourceResultType::HAVE_MORE_OUTPUT;
	}
	if (state.emitted.exchange(true)) {
		return SourceResultType::FINISHED;
	}
	chunk.SetCardinality(1);
	chunk.SetValue(0, 0, Value::BIGINT(static_cast<int64_t>(sink.row_count)));
	return SourceResultType::HAVE_MORE_OUTPUT;
}

} // namespace duckdb
