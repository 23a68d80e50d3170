/*
 * Checks the workers that run a callable on another thread and hand back an outcome, whose Get
 * waits and then yields the value or rethrows the error. Each test builds its own workers, and its
 * outcomes end before them.
 */
#include "cache/tolvane_cache_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace duckdb {
namespace {

TEST(TolvaneCacheWorkersTest, HandsBackTheResultOrTheErrorOfTheWork) {
	TolvaneCacheWorkers workers;
	auto answer = workers.Run([]() { return 42; });
	auto failure = workers.Run([]() -> int { throw std::runtime_error("no answer"); });
	EXPECT_EQ(answer.Get(), 42);
	EXPECT_THROW(failure.Get(), std::runtime_error);
}

TEST(TolvaneCacheWorkersTest, WorkNeverWaitsForWorkThatIsStillRunning) {
	// The first work waits for the second: had the second to wait for a free thread, neither would end.
	TolvaneCacheWorkers workers;
	std::promise<void> second_ran;
	auto second_ran_future = second_ran.get_future();
	// The limit of 30 seconds turns blocked work into a failed expectation, timeout instead of
	// ready, rather than a test that hangs.
	auto first = workers.Run([&second_ran_future]() { return second_ran_future.wait_for(std::chrono::seconds(30)); });
	auto second = workers.Run([&second_ran]() {
		second_ran.set_value();
		return true;
	});
	EXPECT_TRUE(second.Get());
	EXPECT_EQ(first.Get(), std::future_status::ready);
}

TEST(TolvaneCacheWorkersTest, AnOutcomeLeftUnaskedWaitsForItsWork) {
	TolvaneCacheWorkers workers;
	std::atomic<bool> finished {false};
	{
		// Get is not called here, so finished can be relied on below only if destroying the
		// outcome at the end of this scope waits out the sleep.
		auto unasked = workers.Run([&finished]() {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			finished = true;
			return 0;
		});
	}
	EXPECT_TRUE(finished);
}

TEST(TolvaneCacheWorkersTest, KeptThreadsServeWorkAgainAfterManyRanAtOnce) {
	TolvaneCacheWorkers workers;
	for (int round = 0; round < 3; round++) {
		// All 16 are started before the first is asked, and the outcomes end with the round, so
		// rounds two and three can meet threads that already worked.
		vector<TolvaneCacheWork<int>> outcomes;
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
