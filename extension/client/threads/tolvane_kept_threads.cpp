/*
 * Runs posted jobs on threads that outlive them: a thread in Serve sleeps on `job_posted`, runs a
 * job without holding `lock`, then sleeps again or ends if enough others are idle. `lock` guards
 * the queue, the counts and the thread map. A thread can't join itself, so one that ends leaves
 * its id for a later Post or StartIdle to join.
 */
#include "client/threads/tolvane_kept_threads.hpp"

namespace duckdb {

TolvaneKeptThreads::~TolvaneKeptThreads() {
	unordered_map<std::thread::id, std::thread> stopped;
	{
		std::lock_guard<std::mutex> guard(lock);
		stopping = true;
		stopped = std::move(threads);
	}
	job_posted.notify_all();
	// Joined without `lock`, which a waking thread must take before it can end.
	for (auto &entry : stopped) {
		entry.second.join();
	}
}

void TolvaneKeptThreads::Post(std::function<void()> job) {
	std::lock_guard<std::mutex> guard(lock);
	JoinEnded();
	jobs.push_back(std::move(job));
	// The new job is already counted. With one thread asleep, a first job gives 1 <= 1 and wakes
	// it; a second posted before it wakes gives 2 > 1 and starts a thread.
	if (jobs.size() <= idle + starting) {
		job_posted.notify_one();
		return;
	}
	try {
		StartThread(false);
	} catch (...) {
		// Dropped, the work reports a broken promise to whoever waits for it.
		jobs.pop_back();
		throw;
	}
}

void TolvaneKeptThreads::StartIdle(idx_t count) {
	std::lock_guard<std::mutex> guard(lock);
	JoinEnded();
	while (!stopping && idle + starting < count) {
		StartThread(true);
		// The new thread can't count itself out before this: Serve first needs `lock`, which is
		// held here.
		starting++;
	}
}

void TolvaneKeptThreads::StartThread(bool ahead) {
	auto thread = std::thread([this, ahead]() { Serve(ahead); });
	auto id = thread.get_id();
	threads.emplace(id, std::move(thread));
}

void TolvaneKeptThreads::Serve(bool started_ahead) {
	std::unique_lock<std::mutex> guard(lock);
	if (started_ahead) {
		starting--;
	}
	while (true) {
		idle++;
		job_posted.wait(guard, [this]() { return stopping || !jobs.empty(); });
		idle--;
		if (jobs.empty()) {
			return;
		}
		auto job = std::move(jobs.front());
		jobs.pop_front();
		guard.unlock();
		job();
		guard.lock();
		if (stopping) {
			return;
		}
		if (idle >= kept_idle) {
			ended.push_back(std::this_thread::get_id());
			return;
		}
	}
}

void TolvaneKeptThreads::JoinEnded() {
	for (auto &id : ended) {
		auto entry = threads.find(id);
		if (entry != threads.end()) {
			entry->second.join();
			threads.erase(entry);
		}
	}
	ended.clear();
}

} // namespace duckdb
