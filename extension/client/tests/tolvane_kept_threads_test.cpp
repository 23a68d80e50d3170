#include "client/threads/tolvane_kept_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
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

//! The threads of this process now.
int ThreadCount() {
	int count = 0;
	auto folder = opendir("/proc/self/task");
	while (auto entry = folder ? readdir(folder) : nullptr) {
		count += entry->d_name[0] != '.';
	}
	if (folder) {
		closedir(folder);
	}
	return count;
}

// Threads started idle serve as many jobs posted together, even before they first waited, and none is made for
// them; a count already idle starts none.
TEST(TolvaneKeptThreadsTest, JobsPostedAfterThreadsWereStartedIdleMakeNoThread) {
	TolvaneKeptThreads workers(8);
	auto before = ThreadCount();
	workers.StartIdle(4);
	EXPECT_EQ(ThreadCount(), before + 4);
	workers.StartIdle(4);
	EXPECT_EQ(ThreadCount(), before + 4);

	std::mutex lock;
	std::condition_variable changed;
	int running = 0;
	vector<TolvaneKeptWork<int>> outcomes;
	for (int i = 0; i < 4; i++) {
		// Each waits for all four to run at once: four threads serve them.
		outcomes.push_back(workers.Run([&]() {
			std::unique_lock<std::mutex> guard(lock);
			running++;
			changed.notify_all();
			changed.wait_for(guard, std::chrono::seconds(30), [&]() { return running == 4; });
			return ThreadCount();
		}));
	}
	for (auto &outcome : outcomes) {
		EXPECT_EQ(outcome.Get(), before + 4);
	}
}

} // namespace
} // namespace duckdb
