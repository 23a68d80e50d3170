#include "fake_tool.h"
#include "process/child.h"
#include "runtime/loop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

namespace tolvane::runtime {
namespace {

using namespace std::chrono_literals;

class BlockingWork : public ::testing::Test {
protected:
	BlockingWork() : context_(g_main_context_new()), held_(hold(context_)) {
		g_main_context_unref(context_);
	}

	// Iterates the context until the condition holds or the time is up; a source of its own wakes the context at
	// the deadline, so that each iteration may sleep until something happens.
	bool iterate_until(const std::function<bool()> &condition, std::chrono::milliseconds time) {
		bool late = false;
		GSource *deadline = g_timeout_source_new(static_cast<guint>(time.count()));
		g_source_set_callback(
		    deadline,
		    [](gpointer data) {
			    *static_cast<bool *>(data) = true;
			    return G_SOURCE_REMOVE;
		    },
		    &late, nullptr);
		g_source_attach(deadline, context_);
		while (!condition() && !late) {
			g_main_context_iteration(context_, TRUE);
		}
		g_source_destroy(deadline);
		g_source_unref(deadline);
		return condition();
	}

	GMainContext *context_;
	Context held_;
};

TEST_F(BlockingWork, HandsItsValueBackOnTheLoopsThread) {
	BlockingPool pool(held_, 2);
	const std::thread::id loop_thread = std::this_thread::get_id();
	std::optional<std::thread::id> worker, receiver;
	std::optional<int> value;
	pool.run<int>(
	    [&] {
		    worker = std::this_thread::get_id();
		    return 42;
	    },
	    [&](int answered) {
		    receiver = std::this_thread::get_id();
		    value = answered;
	    });
	ASSERT_TRUE(iterate_until([&] { return value.has_value(); }, 5000ms));
	EXPECT_EQ(*value, 42);
	EXPECT_NE(*worker, loop_thread);
	EXPECT_EQ(*receiver, loop_thread);
}

TEST_F(BlockingWork, ShutdownDoesNotWaitForAHangingCallAndDropsItsAnswer) {
	testing::FakeTool fake;
	fake.script({{"calls", {{"auth list", {{"hang", true}}}}}});
	auto gate = launch_gate::LaunchGate::create();
	bool answered = false;
	{
		BlockingPool pool(held_, 2);
		pool.run<bool>(
		    [gate] {
			    return child::succeeded(gate, {"auth", "list", "-o", "json"}, "tolvane auth list").ok();
		    },
		    [&](bool) { answered = true; });
		ASSERT_EQ(fake.await_records(1).size(), 1u);
		const int pid = fake.records()[0]["pid"].get<int>();
		// A generous hang guard: a shutdown that waits for the call would otherwise never return.
		std::promise<void> shut_down;
		std::thread hang_guard([pid, done = shut_down.get_future()] {
			if (done.wait_for(30s) == std::future_status::timeout) {
				kill(pid, SIGKILL);
			}
		});
		pool.shutdown();
		shut_down.set_value();
		hang_guard.join();
		EXPECT_TRUE(testing::process_runs(pid)) << "shutdown returned only once the call had ended";
	}
	iterate_until([] { return false; }, 100ms);
	EXPECT_FALSE(answered);
	EXPECT_FALSE(gate->drain(0s)) << "the hanging call still holds its lease";
	kill(fake.records()[0]["pid"].get<int>(), SIGKILL);
}

TEST_F(BlockingWork, PollsUntilItsTickDeclines) {
	int ticks = 0;
	poll(held_, 10ms, [&] { return ++ticks < 3; });
	EXPECT_TRUE(iterate_until([&] { return ticks == 3; }, 2000ms));
	iterate_until([] { return false; }, 100ms);
	EXPECT_EQ(ticks, 3);
}

TEST_F(BlockingWork, ADelayedFunctionTakenBackNeverRuns) {
	std::vector<std::string> ran;
	Cancel first = after(held_, 10ms, [&] { ran.push_back("taken back"); });
	after(held_, 20ms, [&] { ran.push_back("kept"); });
	first();
	// The kept one is due later: once it ran, the other's time has passed too.
	ASSERT_TRUE(iterate_until([&] { return !ran.empty(); }, 2000ms));
	EXPECT_EQ(ran, std::vector<std::string> {"kept"});
	first();
}

} // namespace
} // namespace tolvane::runtime
