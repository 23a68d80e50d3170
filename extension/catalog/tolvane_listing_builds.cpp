/*
 * Turns the records of an arriving listing into catalog entries, in batches of 512. Take fills a
 * batch and Submit queues it; threads running Work read and build one batch at a time without a
 * lock, then fold it into the shared result in listing order. Finish adds the calling thread to
 * that work and hands over the merged text. A record that is not JSON sets `unusual`, on which the
 * threads give up and Finish answers false. Restart, Take and Finish must not overlap, as
 * `filling`, `count` and `workers` have no lock.
 */
#include "catalog/tolvane_listing_builds.hpp"

#include "duckdb/catalog/catalog_entry.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace duckdb {

namespace {

constexpr int WORKER_NICENESS = 19;
// Records a thread reads between looks at whether it is to stop.
constexpr idx_t STOP_CHECK_RECORDS = 64;

} // namespace

TolvaneListingBuilds::TolvaneListingBuilds(Build build_p, idx_t max_workers)
    : build(std::move(build_p)), max_workers(max_workers) {
}

// The workers use this object's members, and destroying a std::thread that is still joinable would
// end the process.
TolvaneListingBuilds::~TolvaneListingBuilds() {
	StopWorkers();
}

void TolvaneListingBuilds::StopWorkers() {
	{
		// Set under the lock, so that a worker between testing its wait condition and falling
		// asleep cannot miss the wake-up.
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
	// Comes first: the fields below are reset without a lock, which needs every worker joined.
	StopWorkers();
	filling.reset();
	count = 0;
	batches_submitted = 0;
	unusual = false;
	read_ahead.clear();
	next_fold = 0;
	built = Built();
	folded = TolvaneTableListingText();
	finished = false;
}

bool TolvaneListingBuilds::Take(std::string_view element, idx_t offset) {
	if (!filling) {
		filling = make_uniq<Batch>();
		filling->sequence = batches_submitted;
		filling->elements.reserve(BATCH);
	}
	// Only a view is kept: the text must stay in place until its batch is read or the workers have
	// stopped.
	filling->elements.push_back(Element {element, offset});
	count++;
	if (filling->elements.size() == BATCH) {
		Submit();
	}
	return !unusual;
}

void TolvaneListingBuilds::Submit() {
	{
		lock_guard<mutex> guard(lock);
		waiting.push_back(std::move(filling));
	}
	batches_submitted++;
	work_arrived.notify_one();
	// With room under `max_workers`, the first worker starts at the 8th full batch (4096 records),
	// the second at the 16th.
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
		unique_ptr<Batch> batch;
		{
			unique_lock<mutex> guard(lock);
			work_arrived.wait(guard, [&]() { return stopping || finishing || !waiting.empty(); });
			if (stopping || waiting.empty()) {
				return;
			}
			batch = std::move(waiting.front());
			waiting.pop_front();
		}
		if (!ReadBatch(*batch)) {
			return;
		}
		FoldInOrder(std::move(batch));
	}
}

bool TolvaneListingBuilds::ReadBatch(Batch &batch) {
	// Every batch but the last holds BATCH records.
	auto first_position = batch.sequence * BATCH + 1;
	for (idx_t i = 0; i < batch.elements.size(); i++) {
		if (i % STOP_CHECK_RECORDS == 0 && (stopping || unusual)) {
			return false;
		}
		auto &element = batch.elements[i];
		auto tables_before = batch.read.tables.size();
		TolvaneTableInfo table;
		bool table_read = false;
		bool is_json;
		try {
			// Positions count from 1 over the whole listing: element 3 of batch 2 is 2 * 512 + 1 +
			// 3 = 1028.
			is_json = ReadTableListingElementAndTable(element.text, element.offset, first_position + i, batch.read,
			                                          table, table_read);
		} catch (...) {
			// The whole listing's reading raises it where a listing's errors are reported.
			is_json = false;
		}
		if (!is_json) {
			unusual = true;
			return false;
		}
		if (batch.read.tables.size() > tables_before) {
			batch.outcomes.emplace_back();
			BuildTable(batch.read.tables.back(), element.text, table_read ? &table : nullptr, batch.outcomes.back());
		}
	}
	// The text is not read again.
	vector<Element>().swap(batch.elements);
	return true;
}

void TolvaneListingBuilds::BuildTable(const TolvaneListedTable &listed, std::string_view record,
                                      optional_ptr<TolvaneTableInfo> table, Outcome &outcome) {
	try {
		outcome.entry = build(listed.name, record, table, outcome.refusal);
		outcome.built = true;
	} catch (...) {
		// Left to be built again where its error is reported.
		outcome = Outcome();
	}
}

void TolvaneListingBuilds::FoldInOrder(unique_ptr<Batch> batch) {
	lock_guard<mutex> guard(fold_lock);
	read_ahead.emplace(batch->sequence, std::move(batch));
	// Batch 1, read before batch 0, stays in `read_ahead`; the arrival of batch 0 then folds both.
	for (auto next = read_ahead.begin(); next != read_ahead.end() && next->first == next_fold;
	     next = read_ahead.begin()) {
		Fold(*next->second);
		read_ahead.erase(next);
		next_fold++;
	}
}

void TolvaneListingBuilds::Fold(Batch &batch) {
	auto &tables = batch.read.tables;
	auto first_index = folded.tables.size();
	for (idx_t i = 0; i < tables.size(); i++) {
		auto &name = tables[i].name;
		auto &outcome = batch.outcomes[i];
		if (outcome.built && outcome.refusal.empty()) {
			auto placed = built.entries.try_emplace(name, std::move(outcome.entry));
			// try_emplace leaves its argument untouched when the name is already there, so the
			// entry can still be moved in.
			if (!placed.second) {
				placed.first->second = std::move(outcome.entry);
			}
			if (!built.refused.empty()) {
				built.refused.erase(name);
			}
			if (!built.unbuilt.empty()) {
				built.unbuilt.erase(name);
			}
			continue;
		}
		// A later record that was refused or raised displaces the entry an earlier one made for
		// the name.
		built.entries.erase(name);
		if (outcome.built) {
			built.unbuilt.erase(name);
			built.refused[name] = std::move(outcome.refusal);
		} else {
			built.refused.erase(name);
			// Counted over the whole listing: with 300 tables folded before, this batch's third is
			// 302.
			built.unbuilt[name] = first_index + i;
		}
	}
	folded.tables.insert(folded.tables.end(), std::make_move_iterator(tables.begin()),
	                     std::make_move_iterator(tables.end()));
	folded.refusals.insert(folded.refusals.end(), std::make_move_iterator(batch.read.refusals.begin()),
	                       std::make_move_iterator(batch.read.refusals.end()));
}

bool TolvaneListingBuilds::Finish(TolvaneTableListingText &listing) {
	if (filling) {
		Submit();
	}
	{
		lock_guard<mutex> guard(lock);
		finishing = true;
	}
	work_arrived.notify_all();
	// A listing under 4096 records starts no worker, so this thread reads all of it here.
	Work();
	for (auto &worker : workers) {
		worker.join();
	}
	workers.clear();
	{
		lock_guard<mutex> guard(lock);
		finishing = false;
	}
	// The batch given up on left a gap, so `folded` lacks it and all that follow.
	if (unusual) {
		return false;
	}
	// Each batch was folded by the thread that read the last of those before it.
	D_ASSERT(next_fold == batches_submitted);
	listing = std::move(folded);
	finished = true;
	return true;
}

bool TolvaneListingBuilds::Finished() const {
	return finished;
}

TolvaneListingBuilds::Built &TolvaneListingBuilds::Result() {
	return built;
}

} // namespace duckdb
