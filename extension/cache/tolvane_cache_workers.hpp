#pragma once

#include "duckdb/common/types.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/common/vector.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace duckdb {

//! The outcome of work handed to `TolvaneCacheWorkers`. It waits for the work when it goes unasked, so that no work
//! outlives what it refers to.
template <class RESULT>
class TolvaneCacheWork {
public:
	TolvaneCacheWork() = default;
	explicit TolvaneCacheWork(std::future<RESULT> future_p) : future(std::move(future_p)) {
	}
	TolvaneCacheWork(TolvaneCacheWork &&other) noexcept = default;
	TolvaneCacheWork &operator=(TolvaneCacheWork &&other) noexcept {
		Wait();
		future = std::move(other.future);
		return *this;
	}
	~TolvaneCacheWork() {
		Wait();
	}

	bool Valid() const {
		return future.valid();
	}
	//! The work's result, or its error raised again; once.
	RESULT Get() {
		return future.get();
	}

private:
	void Wait() {
		if (future.valid()) {
			future.wait();
		}
	}

	std::future<RESULT> future;
};

//! Threads kept for the work the cache does beside a statement: its service requests and the statements run
//! alongside them. A new thread can wait milliseconds for a core on a busy machine before it runs at all, where a
//! kept one that sleeps is woken at once. Work never waits for a busy thread: without an idle one, another starts.
class TolvaneCacheWorkers {
public:
	TolvaneCacheWorkers() = default;
	~TolvaneCacheWorkers();
	TolvaneCacheWorkers(const TolvaneCacheWorkers &) = delete;
	TolvaneCacheWorkers &operator=(const TolvaneCacheWorkers &) = delete;

	template <class WORK>
	TolvaneCacheWork<decltype(std::declval<WORK &>()())> Run(WORK work) {
		using RESULT = decltype(work());
		auto task = std::make_shared<std::packaged_task<RESULT()>>(std::move(work));
		TolvaneCacheWork<RESULT> outcome(task->get_future());
		Post([task]() { (*task)(); });
		return outcome;
	}

private:
	void Post(std::function<void()> job);
	void Serve();
	//! Joins the threads that have ended. The caller holds `lock`.
	void JoinEnded();

	std::mutex lock;
	std::condition_variable job_posted;
	std::deque<std::function<void()>> jobs;
	idx_t idle = 0;
	bool stopping = false;
	unordered_map<std::thread::id, std::thread> threads;
	vector<std::thread::id> ended;
};

} // namespace duckdb
