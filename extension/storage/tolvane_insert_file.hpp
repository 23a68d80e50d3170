#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_idx.hpp"
#include "duckdb/common/types.hpp"
#include "duckdb/common/types/data_chunk.hpp"

#include <atomic>
#include <deque>
#include <functional>

namespace duckdb {

class BatchMemoryManager;
class ClientContext;
class ColumnDataCollection;
class CopyFunction;
class ExecutionContext;
class Expression;
class ExpressionExecutor;
class FileSystem;
struct FunctionData;
struct GlobalFunctionData;
struct LocalFunctionData;
struct CopyFunctionFileStatistics;
struct PreparedBatchData;
class InsertTempDirectory;
class StorageLock;

//! One finished Parquet file of a staged insert.
struct TolvaneStagedPart {
	idx_t index = 0;
	string path;
	idx_t row_count = 0;
	idx_t size_bytes = 0;
};

//! One thread's share of the writes into a staged Parquet file: the rows it holds until they make a row group.
struct TolvaneStagedParquetWriter {
	TolvaneStagedParquetWriter();
	~TolvaneStagedParquetWriter();

	unique_ptr<LocalFunctionData> copy_state;
	//! Set when the writer stores some column as another type (as the engine's COPY does).
	unique_ptr<ExpressionExecutor> conversion;
	DataChunk converted;
	bool appended = false;
};

//! The Parquet files of one staged insert, written by the engine's own Parquet writer while the rows arrive, so that
//! a thread holds at most a row group of them rather than the whole insert (in the source's order, the batches that
//! wait for an earlier one besides, within the memory they count against). Once told where finished files go, the
//! writer starts a new file whenever the current one passes a size, so that a file can be uploaded while the next is
//! written. The files live in a directory made for them that only its owner may enter; all go with this object,
//! however the insert ends.
class TolvaneStagedParquetFile {
public:
	using PartFinished = std::function<void(const TolvaneStagedPart &)>;
	//! How many files the rows may go to at most, asked once, when the first file is full.
	using PartsGranted = std::function<idx_t()>;

	//! Nothing is created on disk before the first rows are appended.
	TolvaneStagedParquetFile(ClientContext &context, const vector<string> &names, const vector<LogicalType> &types);
	~TolvaneStagedParquetFile();

	TolvaneStagedParquetFile(const TolvaneStagedParquetFile &) = delete;
	TolvaneStagedParquetFile &operator=(const TolvaneStagedParquetFile &) = delete;

	//! Before the first rows: a file that passes `part_bytes` is finished and handed to `finished` (on the thread
	//! that noticed), while fewer than `most_parts` files exist, and fewer than `granted` answers when the first file
	//! is full (the file takes the rest when it answers 1).
	void SplitInto(idx_t part_bytes, idx_t most_parts, PartsGranted granted, PartFinished finished);
	//! Lowers the number of files the rows may go to; the current file takes the rest once it is reached.
	void LimitParts(idx_t most_parts);

	unique_ptr<TolvaneStagedParquetWriter> NewWriter(ExecutionContext &context) const;
	//! Safe to call from several threads, each with its own writer; the first call creates the first file.
	void Append(ExecutionContext &context, TolvaneStagedParquetWriter &writer, DataChunk &chunk);
	//! Hands the rows the thread's writer still holds to the file.
	void Combine(ExecutionContext &context, TolvaneStagedParquetWriter &writer);

	//! The chunk as the file stores it, converted by the thread's writer when the file stores some column as
	//! another type; the rows of a batch are collected so.
	DataChunk &Stored(TolvaneStagedParquetWriter &writer, DataChunk &chunk);
	const vector<LogicalType> &StoredTypes() const;
	//! Writes the rows in the order of the source's batch indexes, as the engine's own ordered COPY does: the batches
	//! below `below` are all in, so those are cut into row groups in order, each to be prepared by whichever thread
	//! takes it (PrepareOne) and written once every one before it is. `memory_usage` is what the batch's rows took
	//! of `memory`'s budget, given back once they are written. Safe to call from several threads; use either this
	//! or Append for one file.
	void AppendBatch(ClientContext &context, idx_t batch_index, unique_ptr<ColumnDataCollection> rows,
	                 idx_t memory_usage, idx_t below);
	//! Before the first batch: the budget the batches' rows count against until they are written.
	void CountMemoryIn(BatchMemoryManager &memory);
	//! Prepares one row group cut and not yet prepared, then writes those whose turn it is; false when none waited.
	bool PrepareOne(ClientContext &context);
	//! How many files the rows went to so far, the one being written included.
	idx_t PartCount();
	//! Completes the last file once every thread has combined; answers every file, in order.
	const vector<TolvaneStagedPart> &Finish(ClientContext &context);

private:
	struct OpenPart;

	//! Runs `write` on the file being written, first starting a new one when the current one is full.
	void WriteToCurrent(ClientContext &context, const std::function<void(GlobalFunctionData &)> &write);
	unique_ptr<OpenPart> OpenNext(ClientContext &context);
	//! A row group's rows, in the file's turn of row groups, with the memory they count for.
	struct CutRowGroup {
		idx_t turn;
		OpenPart *part;
		unique_ptr<ColumnDataCollection> rows;
		idx_t memory_usage;
	};
	struct RawBatch {
		unique_ptr<ColumnDataCollection> rows;
		idx_t memory_usage;
	};
	//! The row groups the batches below `below` (every batch when final) make, each with the file it goes to;
	//! called under the lock.
	vector<CutRowGroup> CutRowGroups(ClientContext &context, idx_t below, bool final);
	//! The file the next row group cut goes to: the current one, or the next once it is full.
	OpenPart &PartForNextRowGroup(ClientContext &context);
	void Prepare(ClientContext &context, CutRowGroup &row_group);
	//! Prepares the row groups on up to `threads` threads, then writes those whose turn it is.
	void PrepareAndWrite(ClientContext &context, vector<CutRowGroup> cut, idx_t threads);
	//! Writes the prepared row groups whose turn it is, unless another thread is doing so.
	void WriteInTurn(ClientContext &context);
	//! Cuts, prepares and writes what is left of the batches, once every thread handed its own in.
	void WriteLastBatches(ClientContext &context);
	TolvaneStagedPart FinishPart(ClientContext &context, OpenPart &part);
	bool IsFull(OpenPart &part);

	FileSystem &fs;
	CopyFunction &function;
	//! The columns as the writer stores them; empty when it stores each as it is given.
	vector<unique_ptr<Expression>> conversions;
	vector<LogicalType> stored_types;
	unique_ptr<FunctionData> bind_data;
	optional_idx part_bytes;
	std::atomic<idx_t> most_parts {1};
	PartsGranted parts_granted;
	PartFinished finished_part;
	mutex lock;
	//! Declared before the files' states, so that each file is closed before it is removed.
	unique_ptr<InsertTempDirectory> directory;
	unique_ptr<OpenPart> current;
	idx_t opened_parts = 0;
	vector<TolvaneStagedPart> parts;

	//! The batches handed in and not cut yet, by batch index; the rows cut so far short of a row group, with the
	//! memory they count for; the row groups cut and not yet taken to be prepared, in turn.
	map<idx_t, RawBatch> batches;
	unique_ptr<ColumnDataCollection> cutting;
	idx_t cutting_memory = 0;
	idx_t row_group_rows = 0;
	idx_t cut_row_groups = 0;
	std::deque<CutRowGroup> to_prepare;
	optional_ptr<BatchMemoryManager> memory;
	//! Prepared row groups by their turn, and the next turn to write.
	struct PreparedRowGroup;
	map<idx_t, unique_ptr<PreparedRowGroup>> prepared;
	idx_t written_row_groups = 0;
	bool writing = false;
	//! The file written before the current one, until its last row group is written.
	unique_ptr<OpenPart> previous;
};

} // namespace duckdb
