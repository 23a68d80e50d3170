#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/types.hpp"
#include "duckdb/common/types/data_chunk.hpp"

namespace duckdb {

class ClientContext;
class CopyFunction;
class ExecutionContext;
class Expression;
class ExpressionExecutor;
class FileSystem;
struct FunctionData;
struct GlobalFunctionData;
struct LocalFunctionData;
class InsertTempFile;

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

//! The Parquet file of one staged insert, written by the engine's own Parquet writer while the rows arrive, so that
//! a thread holds at most a row group of them rather than the whole insert. The file lives in a directory made for
//! it that only its owner may enter; both go with this object, however the insert ends.
class TolvaneStagedParquetFile {
public:
	//! Nothing is created on disk before the first rows are appended.
	TolvaneStagedParquetFile(ClientContext &context, const vector<string> &names, const vector<LogicalType> &types);
	~TolvaneStagedParquetFile();

	TolvaneStagedParquetFile(const TolvaneStagedParquetFile &) = delete;
	TolvaneStagedParquetFile &operator=(const TolvaneStagedParquetFile &) = delete;

	unique_ptr<TolvaneStagedParquetWriter> NewWriter(ExecutionContext &context) const;
	//! Safe to call from several threads, each with its own writer; the first call creates the file.
	void Append(ExecutionContext &context, TolvaneStagedParquetWriter &writer, DataChunk &chunk);
	//! Hands the rows the thread's writer still holds to the file.
	void Combine(ExecutionContext &context, TolvaneStagedParquetWriter &writer);
	//! Completes the file once every thread has combined; answers its path.
	const string &Finish(ClientContext &context);

private:
	GlobalFunctionData &Opened(ClientContext &context);

	FileSystem &fs;
	CopyFunction &function;
	//! The columns as the writer stores them; empty when it stores each as it is given.
	vector<unique_ptr<Expression>> conversions;
	vector<LogicalType> stored_types;
	unique_ptr<FunctionData> bind_data;
	mutex open_lock;
	//! Declared before the writer's state, so that the file is closed before it is removed.
	unique_ptr<InsertTempFile> temp_file;
	unique_ptr<GlobalFunctionData> copy_state;
};

} // namespace duckdb
