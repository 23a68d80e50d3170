#pragma once

#include "duckdb/common/atomic.hpp"
#include "duckdb/common/common.hpp"
#include "duckdb/common/mutex.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace duckdb {

class TolvaneSession;

//! One statement's record in an attachment's query history.
struct TolvaneHistoryRecord {
	int64_t catalog_id = 0;
	string text;
	//! Read and written by the sender's thread only.
	bool start_sent = false;
	//! -1 while the service has answered no id.
	int64_t query_id = -1;
};

//! Sends the query-history reports of one attachment from a thread of its own, in the order they were queued, so
//! that no statement waits for them. Best effort: a full queue drops what comes, failures are dropped.
class TolvaneHistorySender {
public:
	//! Reports waiting at most; more are dropped until the service catches up.
	static constexpr idx_t MAX_QUEUED = 1024;
	//! How long closing the attachment keeps sending what is queued; what is left then is dropped.
	static constexpr int64_t DRAIN_BOUND_MS = 2000;
	//! A start waits this long for its statement to end, so that a short statement's start and finish go out
	//! together after it, not beside it.
	static constexpr int64_t START_DELAY_MS = 100;
	//! A finish waits this long, so that the reports go out after the host has taken its statement's result.
	static constexpr int64_t FINISH_DELAY_MS = 20;

	explicit TolvaneHistorySender(TolvaneSession &session);
	~TolvaneHistorySender();
	TolvaneHistorySender(const TolvaneHistorySender &) = delete;
	TolvaneHistorySender &operator=(const TolvaneHistorySender &) = delete;

	//! The start goes out once its statement has run START_DELAY_MS, or with its finish.
	void QueueStart(shared_ptr<TolvaneHistoryRecord> record);
	//! The finish follows the record's start, which is sent first when it was not queued (or was dropped).
	void QueueFinish(shared_ptr<TolvaneHistoryRecord> record, bool success, int64_t duration_ms, string message);

private:
	struct Report {
		shared_ptr<TolvaneHistoryRecord> record;
		//! A start is not sent before this.
		std::chrono::steady_clock::time_point not_before;
		bool finish = false;
		bool success = false;
		int64_t duration_ms = 0;
		string message;
	};

	void Queue(Report report);
	//! With `lock` held: whether the first report may go out now (else it waits until its time or its finish).
	bool FirstIsDue() const;
	void Run();
	void Send(Report &report);
	//! False once closing has used up its bound: a request under way stops.
	bool KeepSending() const;

	TolvaneSession &session;
	mutex lock;
	std::condition_variable wake;
	std::deque<Report> queue;
	//! Set under `lock` after drain_until.
	atomic<bool> closing {false};
	std::chrono::steady_clock::time_point drain_until;
	//! Started with the first report.
	std::thread thread;
};

} // namespace duckdb
