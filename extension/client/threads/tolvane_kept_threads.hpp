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

//! The outcome of work handed to `TolvaneKeptThreads`. It waits for the work when it goes unasked, so that no work
//! outlives what it refers to.
template <class RESULT>
class TolvaneKeptWork {
public:
	TolvaneKeptWork() = default;
	explicit TolvaneKeptWork(std::future<RESULT> future_p) : future(std::move(future_p)) {
	}
	TolvaneKeptWork(TolvaneKeptWork &&other) noexcept = default;
	TolvaneKeptWork &operator=(TolvaneKeptWork &&other) noexcept {
		Wait();
		future = std::move(other.future);
		return *this;
	}
	~TolvaneKeptWork() {
		Wait();
	}

	bool Valid() const {
		return future.valid();
	}
	//! The work's result, or its error raised again; once.
	RESULT Get() {
		return future.get();
	}
	//! The work's end for several waiters. This outcome no longer waits for it: one of them must.
	std::shared_future<RESULT> Share() {
		return future.share();
	}

private:
	void Wait() {
		if (future.valid()) {
			future.wait();
		}
	}

	std::future<RESULT> future;
};

//! Threads kept for work done beside a statement: its service requests, and the statements the result cache runs
//! alongside them. A new thread can wait milliseconds for a core on a busy machine before it runs at all, where a
//! kept one that sleeps is woken at once. Work never waits for a busy thread: without an idle one, another starts.
class TolvaneKeptThreads {
public:
	//! Idle threads beyond `kept_idle` end.
	explicit TolvaneKeptThreads(idx_t kept_idle) : kept_idle(kept_idle) {
	}
	~TolvaneKeptThreads();
	TolvaneKeptThreads(const TolvaneKeptThreads &) = delete;
	TolvaneKeptThreads &operator=(const TolvaneKeptThreads &) = delete;

	template <class WORK>
	TolvaneKeptWork<decltype(std::declval<WORK &>()())> Run(WORK work) {
		using RESULT = decltype(work());
		auto task = std::make_shared<std::packaged_task<RESULT()>>(std::move(work));
		TolvaneKeptWork<RESULT> outcome(task->get_future());
		Post([task]() { (*task)(); });
		return outcome;
	}

	//! Starts threads until `count` are idle or about to be, so that as many jobs posted together later wake threads
	//! instead of each making one: in a cold process the statement's thread would make them one after another, and
	//! each new one waits for its stack and a processor before it sends anything.
	void StartIdle(idx_t count);

private:
	void Post(std::function<void()> job);
	//! Starts a thread that serves jobs; `ahead`: by StartIdle, counted in `starting` until it first waits. The
	//! caller holds `lock`.
	void StartThread(bool ahead);
	void Serve(bool started_ahead);
	//! Joins the threads that have ended. The caller holds `lock`.
	void JoinEnded();

	const idx_t kept_idle;
	std::mutex lock;
	std::condition_variable job_posted;
	std::deque<std::function<void()>> jobs;
	idx_t idle = 0;
	//! Threads StartIdle made that have not yet waited for a job.
	idx_t starting = 0;
	bool stopping = false;
	unordered_map<std::thread::id, std::thread> threads;
	vector<std::thread::id> ended;
};

} // namespace duckdb
