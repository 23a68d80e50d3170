#include "client/tolvane_kept_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace duckdb {
namespace {

TEST(TolvaneKeptThreadsTest, HandsBackTheResultOrTheErrorOfTheWork) {
	TolvaneKeptThreads workers(4);
	auto answer = workers.Run([]() { return 42; });
	auto failure = workers.Run([]() -> int { throw std::runtime_error("no answer"); });
	EXPECT_EQ(answer.Get(), 42);
	EXPECT_THROW(failure.Get(), std::runtime_error);
}

TEST(TolvaneKeptThreadsTest, WorkNeverWaitsForWorkThatIsStillRunning) {
	// The first work waits for the second: had the second to wait for a free thread, neither would end.
	TolvaneKeptThreads workers(4);
	std::promise<void> second_ran;
	auto second_ran_future = second_ran.get_future();
	auto first = workers.Run([&second_ran_future]() { return second_ran_future.wait_for(std::chrono::seconds(30)); });
	auto second = workers.Run([&second_ran]() {
		second_ran.set_value();
		return true;
	});
	EXPECT_TRUE(second.Get());
	EXPECT_EQ(first.Get(), std::future_status::ready);
}

TEST(TolvaneKeptThreadsTest, AnOutcomeLeftUnaskedWaitsForItsWork) {
	TolvaneKeptThreads workers(4);
	std::atomic<bool> finished {false};
	{
		auto unasked = workers.Run([&finished]() {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			finished = true;
			return 0;
		});
	}
	EXPECT_TRUE(finished);
}

TEST(TolvaneKeptThreadsTest, AnOutcomeSharedLeavesTheWaitToItsWaiters) {
	TolvaneKeptThreads workers(4);
	std::promise<void> release;
	auto released = release.get_future().share();
	std::shared_future<void> shared;
	{
		auto outcome = workers.Run([released]() { released.wait(); });
		shared = outcome.Share();
	}
	// The outcome went without waiting for its work, which its waiters still see end.
	EXPECT_EQ(shared.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
	release.set_value();
	shared.wait();
}

TEST(TolvaneKeptThreadsTest, KeptThreadsServeWorkAgainAfterManyRanAtOnce) {
	TolvaneKeptThreads workers(4);
	for (int round = 0; round < 3; round++) {
		vector<TolvaneKeptWork<int>> outcomes;
		for (int i = 0; i < 16; i++) {
			outcomes.push_back(workers.Run([i]() { return i; }));
		}
		for (int i = 0; i < 16; i++) {
			EXPECT_EQ(outcomes[i].Get(), i);
		}
	}
}

} // namespace
} // namespace duckdb
