/*
 * Reports the start and finish of statements to the service in the background. Callers on any
 * thread append timed reports under `lock`; Run takes them from the front and passes them to Send
 * with the lock released, so queueing never waits for a request. The shared record carries the
 * query id from the start's answer to the finish.
 */
#include "client/history/tolvane_history_sender.hpp"

#include "client/rest/tolvane_rest_client.hpp"

#include <algorithm>

namespace duckdb {

TolvaneHistorySender::TolvaneHistorySender(TolvaneSession &session) : session(session) {
}

TolvaneHistorySender::~TolvaneHistorySender() {
	{
		lock_guard<mutex> guard(lock);
		// Must precede `closing`: a request under way calls KeepSending without the lock and reads
		// this deadline as soon as it sees the flag.
		drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DRAIN_BOUND_MS);
		closing = true;
	}
	wake.notify_all();
	if (thread.joinable()) {
		thread.join();
	}
}

void TolvaneHistorySender::QueueStart(shared_ptr<TolvaneHistoryRecord> record) {
	Report report;
	report.record = std::move(record);
	report.not_before = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_DELAY_MS);
	Queue(std::move(report));
}

void TolvaneHistorySender::QueueFinish(shared_ptr<TolvaneHistoryRecord> record, bool success, int64_t duration_ms,
                                       string message) {
	Report report;
	report.record = std::move(record);
	report.finish = true;
	report.not_before = std::chrono::steady_clock::now() + std::chrono::milliseconds(FINISH_DELAY_MS);
	report.success = success;
	report.duration_ms = duration_ms;
	report.message = std::move(message);
	Queue(std::move(report));
}

void TolvaneHistorySender::Queue(Report report) {
	{
		lock_guard<mutex> guard(lock);
		if (closing || queue.size() >= MAX_QUEUED) {
			return;
		}
		if (!thread.joinable()) {
			thread = std::thread([this] { Run(); });
		}
		if (report.finish) {
			// The finish sends the start first; a start still waiting for its time has nothing left to wait for.
			auto &record = report.record;
			// A start queued at 0 ms is due at 100; its finish queued at 30 removes it and is due
			// at 50, then sends both.
			queue.erase(std::remove_if(queue.begin(), queue.end(),
			                           [&record](const Report &queued) { return queued.record == record; }),
			            queue.end());
		}
		queue.push_back(std::move(report));
	}
	wake.notify_one();
}

bool TolvaneHistorySender::FirstIsDue() const {
	auto &first = queue.front();
	return closing || std::chrono::steady_clock::now() >= first.not_before;
}

void TolvaneHistorySender::Run() {
	unique_lock<mutex> guard(lock);
	while (true) {
		wake.wait(guard, [this] { return closing || !queue.empty(); });
		if (queue.empty() || !KeepSending()) {
			return;
		}
		if (!FirstIsDue()) {
			// Copied because the front report may be erased while the wait has released the lock.
			// After any wake-up the loop looks at the queue afresh.
			auto until = queue.front().not_before;
			wake.wait_until(guard, until);
			continue;
		}
		auto report = std::move(queue.front());
		queue.pop_front();
		guard.unlock();
		Send(report);
		guard.lock();
	}
}

bool TolvaneHistorySender::KeepSending() const {
	return !closing || std::chrono::steady_clock::now() < drain_until;
}

void TolvaneHistorySender::Send(Report &report) {
	tolvane_http::ProgressCallback keep_sending {[this] {
		return KeepSending();
	}};
	TolvaneRestClient client(session);
	auto &record = *report.record;
	if (!record.start_sent) {
		// Set before the request, so a failed start is not tried again by the finish; the id then
		// stays -1 and the finish is not sent.
		record.start_sent = true;
		try {
			record.query_id = client.StartQueryHistory(record.catalog_id, record.text, &keep_sending);
		} catch (...) {
			// Without an id no finish follows.
		}
	}
	if (!report.finish || record.query_id < 0) {
		return;
	}
	try {
		client.FinishQueryHistory(record.catalog_id, record.query_id, report.success, report.duration_ms,
		                          report.message, &keep_sending);
	} catch (...) {
	}
}

} // namespace duckdb
