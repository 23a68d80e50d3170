#pragma once

#include "client/rest/tolvane_table_listing.hpp"

#include "duckdb/common/atomic.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_ptr.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>

namespace duckdb {

class CatalogEntry;

//! Reads a listing's records and builds their entries on worker threads while the listing arrives, so that a
//! statement that lists every entry has most of them once the answer is in: the thread that takes the records only
//! hands out where they lie. Workers start once enough records came to keep one busy, one more for each as many
//! again, up to the most workers given, each at the lowest priority: the transfer they overlap comes first.
class TolvaneListingBuilds : public TolvaneListedTableSink {
public:
	//! Builds the entry of the record of table `name`, from `table` when its reading was had already, else from
	//! `record`; null with `refusal` set when the record cannot stand for one. Runs on several threads at once.
	using Build = std::function<unique_ptr<CatalogEntry>(const string &name, std::string_view record,
	                                                     optional_ptr<TolvaneTableInfo> table, string &refusal)>;

	//! What the records of a finished listing made, in listing order: a name listed again stands for its last record.
	struct Built {
		case_insensitive_map_t<unique_ptr<CatalogEntry>> entries;
		//! Names whose records were refused as their entries were built, with what a lookup reports.
		case_insensitive_map_t<string> refused;
		//! Names whose building raised, each with the index of its table in the listing's tables: they are built
		//! again where the error is reported.
		case_insensitive_map_t<idx_t> unbuilt;
	};

	//! `max_workers`: the most threads started besides the one that takes the records and finishes.
	TolvaneListingBuilds(Build build, idx_t max_workers);
	~TolvaneListingBuilds() override;

	void Restart() override;
	bool Take(std::string_view element, idx_t offset) override;
	//! Reads and builds on this thread what the workers have not taken yet, then waits for them.
	bool Finish(TolvaneTableListingText &listing) override;
	//! True from a Finish that took the whole listing until the next restart.
	bool Finished() const;
	//! What the listing made; once finished.
	Built &Result();

	//! Records handed to a thread at a time, and how many more records start one more worker.
	static constexpr idx_t BATCH = 512;
	static constexpr idx_t RECORDS_PER_WORKER = 4096;

private:
	struct Element {
		std::string_view text;
		idx_t offset;
	};
	struct Outcome {
		unique_ptr<CatalogEntry> entry;
		string refusal;
		//! False when its building raised.
		bool built = false;
	};
	struct Batch {
		//! The batch's place in listing order, from 0.
		idx_t sequence = 0;
		vector<Element> elements;
		//! What its elements are, and the outcome of each of its tables.
		TolvaneTableListingText read;
		vector<Outcome> outcomes;
	};

	void Submit();
	void Work();
	//! Reads and builds the batch's records; false when it stopped short.
	bool ReadBatch(Batch &batch);
	void BuildTable(const TolvaneListedTable &listed, std::string_view record, optional_ptr<TolvaneTableInfo> table,
	                Outcome &outcome);
	//! Folds the batch, and those after it already read, once every batch before it was.
	void FoldInOrder(unique_ptr<Batch> batch);
	//! Needs fold_lock.
	void Fold(Batch &batch);
	//! Stops the workers and waits for them; forgets nothing.
	void StopWorkers();

	Build build;
	const idx_t max_workers;
	//! The batch being filled by the thread that takes the records.
	unique_ptr<Batch> filling;
	idx_t count = 0;
	idx_t batches_submitted = 0;
	mutex lock;
	std::condition_variable work_arrived;
	//! Batches submitted and not taken by a thread yet; under `lock`.
	std::deque<unique_ptr<Batch>> waiting;
	//! Under `lock`: no more batches come.
	bool finishing = false;
	//! Every worker is to stop at once.
	atomic<bool> stopping {false};
	//! A record taken is no JSON: the listing is to be read whole.
	atomic<bool> unusual {false};
	vector<std::thread> workers;

	mutex fold_lock;
	//! Under fold_lock: batches read while one before them is not yet, by their place.
	std::map<idx_t, unique_ptr<Batch>> read_ahead;
	idx_t next_fold = 0;
	Built built;
	TolvaneTableListingText folded;
	bool finished = false;
};

} // namespace duckdb
