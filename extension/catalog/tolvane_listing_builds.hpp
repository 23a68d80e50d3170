#pragma once

#include "client/tolvane_table_listing.hpp"

#include "duckdb/common/mutex.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

namespace duckdb {

class CatalogEntry;

//! Builds the entries of a listing's records on worker threads while the listing arrives, so that a statement that
//! lists every entry has most of them once the answer is in. Workers start once enough records came to keep one
//! busy, one more for each as many again, up to the most workers given, each at the lowest priority: the transfer
//! they overlap comes first.
class TolvaneListingBuilds : public TolvaneListedTableSink {
public:
	//! Builds the entry of the record of table `name`; null with `refusal` set when the record cannot stand for one.
	//! Runs on several threads at once.
	using Build = std::function<unique_ptr<CatalogEntry>(const string &name, std::string_view record, string &refusal)>;

	//! What became of one record taken; `built` is false when its building raised, so that it is built again where
	//! the error is reported.
	struct Outcome {
		unique_ptr<CatalogEntry> entry;
		string refusal;
		bool built = false;
	};

	//! `max_workers`: the most threads started besides the one that takes the records and finishes.
	TolvaneListingBuilds(Build build, idx_t max_workers);
	~TolvaneListingBuilds() override;

	void Restart() override;
	void Take(const TolvaneListedTable &table, std::string_view record) override;
	//! Builds on this thread what the workers have not taken yet, then waits for them.
	void Finish();
	//! The number of records taken since the last restart.
	idx_t Count() const;
	//! The outcome of the record taken `index`th, from 0; once finished.
	Outcome &OutcomeOf(idx_t index);

	//! Records handed to a thread at a time, and how many more records start one more worker.
	static constexpr idx_t BATCH = 512;
	static constexpr idx_t RECORDS_PER_WORKER = 4096;

private:
	struct Record {
		string name;
		std::string_view text;
	};
	struct Batch {
		vector<Record> records;
		vector<Outcome> outcomes;
	};

	void Submit();
	void Work();
	void BuildBatch(Batch &batch);
	//! Stops the workers and waits for them; forgets nothing.
	void StopWorkers();

	Build build;
	const idx_t max_workers;
	//! Every batch in the order of its records; the last one may still be filling.
	vector<unique_ptr<Batch>> batches;
	idx_t count = 0;
	mutex lock;
	std::condition_variable work_arrived;
	//! Batches submitted and not taken by a thread yet; under `lock`.
	std::deque<Batch *> waiting;
	//! Under `lock`: no more batches come, or every worker is to stop at once.
	bool finishing = false;
	bool stopping = false;
	vector<std::thread> workers;
};

} // namespace duckdb
