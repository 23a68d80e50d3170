#include "catalog/tolvane_listing_builds.hpp"

#include "duckdb/catalog/catalog_entry.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace duckdb {

namespace {

constexpr int WORKER_NICENESS = 19;

} // namespace

TolvaneListingBuilds::TolvaneListingBuilds(Build build_p, idx_t max_workers)
    : build(std::move(build_p)), max_workers(max_workers) {
}

TolvaneListingBuilds::~TolvaneListingBuilds() {
	StopWorkers();
}

void TolvaneListingBuilds::StopWorkers() {
	{
		lock_guard<mutex> guard(lock);
		stopping = true;
	}
	work_arrived.notify_all();
	for (auto &worker : workers) {
		worker.join();
	}
	workers.clear();
	lock_guard<mutex> guard(lock);
	stopping = false;
	finishing = false;
	waiting.clear();
}

void TolvaneListingBuilds::Restart() {
	StopWorkers();
	batches.clear();
	count = 0;
}

void TolvaneListingBuilds::Take(const TolvaneListedTable &table, std::string_view record) {
	if (batches.empty() || !batches.back()->outcomes.empty()) {
		batches.push_back(make_uniq<Batch>());
		batches.back()->records.reserve(BATCH);
	}
	batches.back()->records.push_back(Record {table.name, record});
	count++;
	if (batches.back()->records.size() == BATCH) {
		Submit();
	}
}

void TolvaneListingBuilds::Submit() {
	auto &batch = *batches.back();
	batch.outcomes.resize(batch.records.size());
	{
		lock_guard<mutex> guard(lock);
		waiting.push_back(&batch);
	}
	work_arrived.notify_one();
	if (workers.size() < max_workers && count >= RECORDS_PER_WORKER * (workers.size() + 1)) {
		workers.emplace_back([this]() {
			// The answer still arriving comes first: a worker takes only the processor time its transfer leaves.
			setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), WORKER_NICENESS);
			Work();
		});
	}
}

void TolvaneListingBuilds::Work() {
	while (true) {
		Batch *batch;
		{
			unique_lock<mutex> guard(lock);
			work_arrived.wait(guard, [&]() { return stopping || finishing || !waiting.empty(); });
			if (stopping || waiting.empty()) {
				return;
			}
			batch = waiting.front();
			waiting.pop_front();
		}
		BuildBatch(*batch);
	}
}

void TolvaneListingBuilds::BuildBatch(Batch &batch) {
	for (idx_t i = 0; i < batch.records.size(); i++) {
		auto &outcome = batch.outcomes[i];
		try {
			outcome.entry = build(batch.records[i].name, batch.records[i].text, outcome.refusal);
			outcome.built = true;
		} catch (...) {
			// Left to be built again where its error is reported.
			outcome = Outcome();
		}
		if (i % 64 == 0) {
			lock_guard<mutex> guard(lock);
			if (stopping) {
				return;
			}
		}
	}
	// Only the outcomes are wanted from now on.
	vector<Record>().swap(batch.records);
}

void TolvaneListingBuilds::Finish() {
	if (!batches.empty() && batches.back()->outcomes.empty()) {
		Submit();
	}
	{
		lock_guard<mutex> guard(lock);
		finishing = true;
	}
	work_arrived.notify_all();
	Work();
	for (auto &worker : workers) {
		worker.join();
	}
	workers.clear();
	lock_guard<mutex> guard(lock);
	finishing = false;
}

idx_t TolvaneListingBuilds::Count() const {
	return count;
}

TolvaneListingBuilds::Outcome &TolvaneListingBuilds::OutcomeOf(idx_t index) {
	return batches[index / BATCH]->outcomes[index % BATCH];
}

} // namespace duckdb
