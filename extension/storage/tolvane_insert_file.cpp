#include "storage/tolvane_insert_file.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/copy_function_catalog_entry.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"
#include "duckdb/execution/expression_executor.hpp"
#include "duckdb/execution/operator/persistent/batch_memory_manager.hpp"
#include "duckdb/function/copy_function.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parallel/task_scheduler.hpp"
#include "duckdb/parser/parsed_data/copy_info.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/storage/storage_lock.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace duckdb {

namespace {

std::atomic<uint64_t> temp_file_sequence {0};

string TempRoot() {
	for (auto name : {"TMPDIR", "TEMP", "TMP"}) {
		auto value = FileSystem::GetEnvVariable(name);
		if (!value.empty()) {
			return value;
		}
	}
	return "/tmp";
}

template <class OPERATION>
void RunWriter(OPERATION &&operation) {
	try {
		operation();
	} catch (std::exception &error) {
		throw IOException("Tolvane INSERT: internal COPY failed: %s", ErrorData(error).Message());
	}
}

//! The columns as the writer stores them, or nothing when it stores every column as it is given.
vector<unique_ptr<Expression>> StoredColumns(ClientContext &context, CopyFunction &function,
                                             const vector<string> &names, const vector<LogicalType> &types) {
	if (!function.copy_to_select) {
		return {};
	}
	case_insensitive_map_t<vector<Value>> options;
	CopyToSelectInput input {context, options, {}, CopyToType::COPY_TO_FILE};
	for (idx_t column = 0; column < types.size(); column++) {
		input.select_list.push_back(make_uniq<BoundReferenceExpression>(names[column], types[column], column));
	}
	return function.copy_to_select(input);
}

constexpr const char *INSERT_DIRECTORY_PREFIX = "tolvane_insert_";

//! The names in an open directory, but "." and "..".
vector<string> NamesIn(int directory_fd) {
	vector<string> names;
	auto listing = fdopendir(dup(directory_fd));
	if (!listing) {
		return names;
	}
	while (auto entry = readdir(listing)) {
		string name = entry->d_name;
		if (name != "." && name != "..") {
			names.push_back(std::move(name));
		}
	}
	closedir(listing);
	return names;
}

// An insert's directory is owned while its process lives: the owner holds a lock on it from before its first file
// until it removed the directory, and the kernel lets go of the lock however the process ends. A directory of this
// user whose lock is free and that holds files was left by a process that died during its insert. Only what the
// directory itself holds goes: it is opened without following a symbolic link, and removing a link inside removes
// the link, never what it names.
void RemoveIfOwnerless(int root_fd, const string &name) {
	auto directory_fd = openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (directory_fd < 0) {
		return;
	}
	struct stat status;
	if (fstat(directory_fd, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 0777) == 0700 &&
	    flock(directory_fd, LOCK_EX | LOCK_NB) == 0) {
		auto left = NamesIn(directory_fd);
		for (auto &file : left) {
			unlinkat(directory_fd, file.c_str(), 0);
		}
		// An empty directory may be one whose owner has yet to take its lock.
		if (!left.empty()) {
			unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
		}
	}
	close(directory_fd);
}

void RemoveOwnerlessInsertDirectories(const string &root) {
	auto root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (root_fd < 0) {
		return;
	}
	for (auto &name : NamesIn(root_fd)) {
		if (StringUtil::StartsWith(name, INSERT_DIRECTORY_PREFIX)) {
			RemoveIfOwnerless(root_fd, name);
		}
	}
	close(root_fd);
}

std::once_flag ownerless_directories_removed;

} // namespace

// The temporary root may be shared with other users: the files live in a directory made afresh for this insert
// that only its owner can enter, so nobody can read the rows or plant a file under a name.
class InsertTempDirectory {
public:
	explicit InsertTempDirectory(FileSystem &fs) : fs(fs) {
		auto root = TempRoot();
		// What processes of this user that died inserting left behind goes with the first insert of the next one.
		std::call_once(ownerless_directories_removed, RemoveOwnerlessInsertDirectories, root);
		auto pattern = fs.JoinPath(root, string(INSERT_DIRECTORY_PREFIX) + "XXXXXX");
		vector<char> buffer(pattern.begin(), pattern.end());
		buffer.push_back('\0');
		if (!mkdtemp(buffer.data())) {
			throw IOException("Tolvane INSERT: could not create a private temporary directory under %s: %s", root,
			                  strerror(errno));
		}
		directory = buffer.data();
		RequirePrivate();
		TakeOwnership();
	}

	~InsertTempDirectory() {
		for (auto &path : paths) {
			try {
				fs.TryRemoveFile(path);
			} catch (...) {
				// A file that was never written, or is gone already, is no error.
			}
		}
		rmdir(directory.c_str());
		close(owner_fd);
	}

	InsertTempDirectory(const InsertTempDirectory &) = delete;
	InsertTempDirectory &operator=(const InsertTempDirectory &) = delete;

	string NewPath() {
		std::random_device random_device;
		paths.push_back(
		    fs.JoinPath(directory, StringUtil::Format("tolvane_insert_%d_%u_%llu.parquet", getpid(),
		                                              static_cast<uint32_t>(random_device()),
		                                              static_cast<unsigned long long>(temp_file_sequence++))));
		return paths.back();
	}

private:
	void RequirePrivate() {
		struct stat status;
		if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
		    (status.st_mode & 0777) != 0700) {
			rmdir(directory.c_str());
			throw IOException("Tolvane INSERT: the temporary directory %s is not private to this user", directory);
		}
	}

	// Held until the directory is gone, so that no other process takes it for one left behind.
	void TakeOwnership() {
		owner_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (owner_fd < 0 || flock(owner_fd, LOCK_EX) != 0) {
			auto reason = string(strerror(errno));
			if (owner_fd >= 0) {
				close(owner_fd);
			}
			rmdir(directory.c_str());
			throw IOException("Tolvane INSERT: could not lock the temporary directory %s: %s", directory, reason);
		}
	}

	FileSystem &fs;
	string directory;
	vector<string> paths;
	int owner_fd = -1;
};

//! A file of the insert while rows are written into it.
struct TolvaneStagedParquetFile::OpenPart {
	idx_t index = 0;
	string path;
	//! Filled by the writer when the file is completed.
	CopyFunctionFileStatistics statistics;
	//! Shared by each write into the file, taken whole before the file is completed.
	StorageLock write_lock;
	unique_ptr<GlobalFunctionData> copy_state;
};

struct TolvaneStagedParquetFile::PreparedRowGroup {
	OpenPart *part;
	unique_ptr<PreparedBatchData> data;
	idx_t memory_usage;
};

TolvaneStagedParquetWriter::TolvaneStagedParquetWriter() {
}

TolvaneStagedParquetWriter::~TolvaneStagedParquetWriter() {
}

TolvaneStagedParquetFile::TolvaneStagedParquetFile(ClientContext &context, const vector<string> &names,
                                                   const vector<LogicalType> &types)
    : fs(FileSystem::GetFileSystem(context)),
      function(Catalog::GetSystemCatalog(context)
                   .GetEntry(context, CatalogType::COPY_FUNCTION_ENTRY, DEFAULT_SCHEMA, "parquet")
                   .Cast<CopyFunctionCatalogEntry>()
                   .function) {
	conversions = StoredColumns(context, function, names, types);
	stored_types = types;
	for (idx_t column = 0; column < conversions.size(); column++) {
		stored_types[column] = conversions[column]->return_type;
	}
	CopyInfo info;
	info.format = "parquet";
	CopyFunctionBindInput input(info, function.function_info);
	input.file_extension = function.extension;
	RunWriter([&]() { bind_data = function.copy_to_bind(context, input, names, stored_types); });
	if (function.desired_batch_size) {
		row_group_rows = function.desired_batch_size(context, *bind_data);
	}
}

TolvaneStagedParquetFile::~TolvaneStagedParquetFile() {
}

unique_ptr<TolvaneStagedParquetWriter> TolvaneStagedParquetFile::NewWriter(ExecutionContext &context) const {
	auto writer = make_uniq<TolvaneStagedParquetWriter>();
	RunWriter([&]() { writer->copy_state = function.copy_to_initialize_local(context, *bind_data); });
	if (!conversions.empty()) {
		writer->conversion = make_uniq<ExpressionExecutor>(context.client, conversions);
		writer->converted.Initialize(context.client, stored_types);
	}
	return writer;
}

void TolvaneStagedParquetFile::SplitInto(idx_t part_bytes_p, idx_t most_parts_p, PartsGranted granted,
                                         PartFinished finished) {
	part_bytes = optional_idx(part_bytes_p);
	most_parts = most_parts_p;
	parts_granted = std::move(granted);
	finished_part = std::move(finished);
}

void TolvaneStagedParquetFile::LimitParts(idx_t most_parts_p) {
	auto known = most_parts.load();
	while (most_parts_p < known && !most_parts.compare_exchange_weak(known, most_parts_p)) {
	}
}

unique_ptr<TolvaneStagedParquetFile::OpenPart> TolvaneStagedParquetFile::OpenNext(ClientContext &context) {
	if (!directory) {
		directory = make_uniq<InsertTempDirectory>(fs);
	}
	auto part = make_uniq<OpenPart>();
	part->index = opened_parts++;
	part->path = directory->NewPath();
	RunWriter([&]() {
		part->copy_state = function.copy_to_initialize_global(context, *bind_data, part->path);
		function.copy_to_get_written_statistics(context, *bind_data, *part->copy_state, part->statistics);
	});
	return part;
}

TolvaneStagedPart TolvaneStagedParquetFile::FinishPart(ClientContext &context, OpenPart &part) {
	if (function.copy_to_finalize) {
		RunWriter([&]() { function.copy_to_finalize(context, *bind_data, *part.copy_state); });
	}
	part.copy_state.reset();
	TolvaneStagedPart finished;
	finished.index = part.index;
	finished.path = part.path;
	finished.row_count = part.statistics.row_count;
	finished.size_bytes = part.statistics.file_size_bytes;
	return finished;
}

bool TolvaneStagedParquetFile::IsFull(OpenPart &part) {
	if (!part_bytes.IsValid() || opened_parts >= most_parts.load() ||
	    !function.rotate_next_file(*part.copy_state, *bind_data, part_bytes)) {
		return false;
	}
	if (parts_granted) {
		// Before a second file exists: the rows go to no more files than there are upload slots for them.
		LimitParts(MaxValue<idx_t>(parts_granted(), 1));
		parts_granted = nullptr;
	}
	return opened_parts < most_parts.load();
}

void TolvaneStagedParquetFile::WriteToCurrent(ClientContext &context,
                                              const std::function<void(GlobalFunctionData &)> &write) {
	while (true) {
		unique_lock<mutex> guard(lock);
		if (!current) {
			current = OpenNext(context);
		}
		if (!IsFull(*current)) {
			// The shared key keeps the file from being completed under this write; it is taken before the lock is
			// let go, so a rotation cannot slip in between.
			auto writing = current->write_lock.GetSharedLock();
			auto &copy_state = *current->copy_state;
			guard.unlock();
			write(copy_state);
			return;
		}
		auto full = std::move(current);
		current = OpenNext(context);
		guard.unlock();
		// Writes that took the full file finish first; new ones already go to the next file.
		auto completing = full->write_lock.GetExclusiveLock();
		auto part = FinishPart(context, *full);
		{
			lock_guard<mutex> parts_guard(lock);
			parts.push_back(part);
		}
		finished_part(part);
	}
}

DataChunk &TolvaneStagedParquetFile::Stored(TolvaneStagedParquetWriter &writer, DataChunk &chunk) {
	if (!writer.conversion) {
		return chunk;
	}
	RunWriter([&]() {
		writer.converted.Reset();
		writer.conversion->Execute(chunk, writer.converted);
	});
	return writer.converted;
}

const vector<LogicalType> &TolvaneStagedParquetFile::StoredTypes() const {
	return stored_types;
}

void TolvaneStagedParquetFile::Append(ExecutionContext &context, TolvaneStagedParquetWriter &writer, DataChunk &chunk) {
	auto &stored = Stored(writer, chunk);
	WriteToCurrent(context.client, [&](GlobalFunctionData &copy_state) {
		RunWriter([&]() { function.copy_to_sink(context, *bind_data, copy_state, *writer.copy_state, stored); });
	});
	writer.appended = true;
}

void TolvaneStagedParquetFile::CountMemoryIn(BatchMemoryManager &memory_p) {
	memory = &memory_p;
}

void TolvaneStagedParquetFile::AppendBatch(ClientContext &context, idx_t batch_index,
                                           unique_ptr<ColumnDataCollection> rows, idx_t memory_usage, idx_t below) {
	lock_guard<mutex> guard(lock);
	if (rows && rows->Count() > 0) {
		batches[batch_index] = RawBatch {std::move(rows), memory_usage};
	}
	for (auto &row_group : CutRowGroups(context, below, false)) {
		to_prepare.push_back(std::move(row_group));
	}
}

bool TolvaneStagedParquetFile::PrepareOne(ClientContext &context) {
	CutRowGroup row_group;
	{
		lock_guard<mutex> guard(lock);
		if (to_prepare.empty()) {
			return false;
		}
		row_group = std::move(to_prepare.front());
		to_prepare.pop_front();
	}
	Prepare(context, row_group);
	WriteInTurn(context);
	return true;
}

vector<TolvaneStagedParquetFile::CutRowGroup> TolvaneStagedParquetFile::CutRowGroups(ClientContext &context,
                                                                                     idx_t below, bool final) {
	vector<CutRowGroup> cut;
	ColumnDataAppendState append_state;
	if (cutting) {
		cutting->InitializeAppend(append_state);
	}
	auto cut_one = [&]() {
		auto &part = PartForNextRowGroup(context);
		cut.push_back(CutRowGroup {cut_row_groups++, &part, std::move(cutting), cutting_memory});
		cutting_memory = 0;
	};
	while (!batches.empty() && (final || batches.begin()->first < below)) {
		auto batch = std::move(batches.begin()->second);
		batches.erase(batches.begin());
		// A batch's memory is given back with the row group its first rows go to, as the engine's ordered COPY counts.
		cutting_memory += batch.memory_usage;
		if (!cutting && (row_group_rows == 0 || batch.rows->Count() >= row_group_rows)) {
			// A batch of a row group or more is a row group of its own, as the engine's ordered COPY leaves it.
			cutting = std::move(batch.rows);
			cut_one();
			continue;
		}
		for (auto &chunk : batch.rows->Chunks()) {
			if (!cutting) {
				cutting = make_uniq<ColumnDataCollection>(context, stored_types);
				cutting->InitializeAppend(append_state);
			}
			cutting->Append(append_state, chunk);
			if (cutting->Count() >= row_group_rows) {
				cut_one();
			}
		}
	}
	if (final && cutting && cutting->Count() > 0) {
		cut_one();
	}
	return cut;
}

TolvaneStagedParquetFile::OpenPart &TolvaneStagedParquetFile::PartForNextRowGroup(ClientContext &context) {
	if (!current) {
		current = OpenNext(context);
	} else if (!previous && IsFull(*current)) {
		// Row groups cut before go to the full file, which is completed once the last of them is written.
		previous = std::move(current);
		current = OpenNext(context);
	}
	return *current;
}

void TolvaneStagedParquetFile::Prepare(ClientContext &context, CutRowGroup &row_group) {
	auto ready = make_uniq<PreparedRowGroup>();
	ready->part = row_group.part;
	ready->memory_usage = row_group.memory_usage;
	RunWriter([&]() {
		ready->data =
		    function.prepare_batch(context, *bind_data, *row_group.part->copy_state, std::move(row_group.rows));
	});
	lock_guard<mutex> guard(lock);
	prepared[row_group.turn] = std::move(ready);
}

void TolvaneStagedParquetFile::PrepareAndWrite(ClientContext &context, vector<CutRowGroup> cut, idx_t threads) {
	std::atomic<idx_t> next {0};
	auto prepare = [&]() {
		for (auto index = next++; index < cut.size(); index = next++) {
			Prepare(context, cut[index]);
		}
	};
	vector<std::thread> helpers;
	vector<std::exception_ptr> failures(MinValue<idx_t>(threads, cut.size()));
	for (idx_t helper = 1; helper < failures.size(); helper++) {
		helpers.emplace_back([&, helper]() {
			try {
				prepare();
			} catch (...) {
				failures[helper] = std::current_exception();
			}
		});
	}
	try {
		prepare();
	} catch (...) {
		failures[0] = std::current_exception();
	}
	for (auto &helper : helpers) {
		helper.join();
	}
	for (auto &failure : failures) {
		if (failure) {
			std::rethrow_exception(failure);
		}
	}
	WriteInTurn(context);
}

void TolvaneStagedParquetFile::WriteInTurn(ClientContext &context) {
	unique_lock<mutex> guard(lock);
	if (writing) {
		return;
	}
	writing = true;
	while (!prepared.empty() && prepared.begin()->first == written_row_groups) {
		auto ready = std::move(prepared.begin()->second);
		prepared.erase(prepared.begin());
		auto memory_usage = ready->memory_usage;
		unique_ptr<OpenPart> full;
		if (previous && ready->part != previous.get()) {
			full = std::move(previous);
		}
		guard.unlock();
		if (full) {
			auto part = FinishPart(context, *full);
			{
				lock_guard<mutex> parts_guard(lock);
				parts.push_back(part);
			}
			finished_part(part);
		}
		RunWriter([&]() { function.flush_batch(context, *bind_data, *ready->part->copy_state, *ready->data); });
		ready.reset();
		guard.lock();
		written_row_groups++;
		if (memory) {
			memory->ReduceUnflushedMemory(memory_usage);
		}
	}
	writing = false;
}

void TolvaneStagedParquetFile::WriteLastBatches(ClientContext &context) {
	vector<CutRowGroup> cut;
	{
		lock_guard<mutex> guard(lock);
		cut.assign(std::make_move_iterator(to_prepare.begin()), std::make_move_iterator(to_prepare.end()));
		to_prepare.clear();
		for (auto &row_group : CutRowGroups(context, 0, true)) {
			cut.push_back(std::move(row_group));
		}
	}
	// Once every thread handed its last batch in, those are prepared on as many threads as the engine has: a
	// thread's last batch is seldom cut before, while the others still work.
	PrepareAndWrite(context, std::move(cut),
	                NumericCast<idx_t>(TaskScheduler::GetScheduler(context).NumberOfThreads()));
	// A row group prepared on a thread that found another writing is written here, in its turn.
	WriteInTurn(context);
	if (!prepared.empty()) {
		throw InternalException("Tolvane INSERT: a row group was left unwritten");
	}
}

void TolvaneStagedParquetFile::Combine(ExecutionContext &context, TolvaneStagedParquetWriter &writer) {
	// A writer that appended saw a file opened; one that did not has nothing to hand over.
	if (!writer.appended || !function.copy_to_combine) {
		return;
	}
	WriteToCurrent(context.client, [&](GlobalFunctionData &copy_state) {
		RunWriter([&]() { function.copy_to_combine(context, *bind_data, copy_state, *writer.copy_state); });
	});
}

idx_t TolvaneStagedParquetFile::PartCount() {
	lock_guard<mutex> guard(lock);
	return parts.size() + (current ? 1 : 0);
}

const vector<TolvaneStagedPart> &TolvaneStagedParquetFile::Finish(ClientContext &context) {
	WriteLastBatches(context);
	lock_guard<mutex> guard(lock);
	if (current) {
		parts.push_back(FinishPart(context, *current));
		current.reset();
	}
	std::sort(parts.begin(), parts.end(),
	          [](const TolvaneStagedPart &a, const TolvaneStagedPart &b) { return a.index < b.index; });
	return parts;
}

} // namespace duckdb
