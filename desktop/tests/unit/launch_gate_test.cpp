#include "fake_tool.h"
#include "process/launch_gate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tolvane::launch_gate {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A wait far beyond what the tests wait for: one that ends only there missed what should have ended it.
constexpr auto FAR = 60s;

TEST(LaunchGate, RefusesLeasesWhileClosedAndGrantsThemAgainOnceReopened) {
	auto gate = LaunchGate::create();
	Outcome<Lease> before = LaunchGate::lease(gate);
	ASSERT_TRUE(before);
	gate->close();
	EXPECT_TRUE(gate->is_closed());
	Outcome<Lease> refused = LaunchGate::lease(gate);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.failure(), "Tolvane is installing an update");
	EXPECT_FALSE(gate->drain(0s)) << "closing revokes no lease, and a refusal counts none";
	{ Lease ended = std::move(before.value()); }
	EXPECT_TRUE(gate->drain(0s));
	gate->reopen();
	EXPECT_TRUE(LaunchGate::lease(gate));
}

TEST(LaunchGate, DrainsAtOnceWithoutLeases) {
	auto gate = LaunchGate::create();
	const long before = testing::voluntary_switches();
	EXPECT_TRUE(gate->drain(10s));
	EXPECT_LT(testing::voluntary_switches() - before, 1) << "it waited";
}

TEST(LaunchGate, DrainWaitsForTheLastLeaseOrItsTimeOut) {
	auto gate = LaunchGate::create();
	std::optional<Lease> first(std::move(LaunchGate::lease(gate).value()));
	std::optional<Lease> second(std::move(LaunchGate::lease(gate).value()));
	gate->close();

	auto start = steady_clock::now();
	EXPECT_FALSE(gate->drain(200ms));
	EXPECT_GE(steady_clock::now() - start, 200ms);

	std::atomic<bool> drained {false};
	std::atomic<bool> returned {false};
	std::atomic<int> waiter_thread {0};
	std::thread waiter([&] {
		waiter_thread = ::gettid();
		// A time-out far beyond the test: a drain that missed the last lease's end would return only there.
		drained = gate->drain(FAR);
		returned = true;
	});
	// Asleep, the waiter is inside its drain; woken, it has either gone back to sleep or returned.
	const auto waiter_asleep = [&] {
		while (waiter_thread == 0) {
			std::this_thread::yield();
		}
		return testing::await_thread_asleep(waiter_thread);
	};
	ASSERT_TRUE(waiter_asleep());
	first.reset();
	EXPECT_TRUE(waiter_asleep() && !returned) << "ending one of two leases wakes no drain";
	const auto last_ended = steady_clock::now();
	second.reset();
	waiter.join();
	EXPECT_TRUE(drained);
	EXPECT_LT(steady_clock::now() - last_ended, FAR) << "the drain returned at its time-out, not at the last end";
}

// A waiter is called on its context's thread, once the gate is open there: a gate that closed again before the
// context got to the waiter keeps it for the next reopening.
TEST(LaunchGate, CallsItsWaitersOnTheirContextOnceItIsOpenThere) {
	GMainContext *context = g_main_context_new();
	runtime::Context held = runtime::hold(context);
	g_main_context_unref(context);
	// Everything the gate hands the context is pending on it at once, so a context with nothing pending has run it.
	const auto run_pending = [&] {
		while (g_main_context_pending(context)) {
			g_main_context_iteration(context, FALSE);
		}
	};
	struct Case {
		const char *name;
		bool closed_at_first;
		// Closed again after the reopening, before the context runs.
		bool closed_again;
	} cases[] = {
	    {"an open gate", false, false},
	    {"a closed gate that reopens", true, false},
	    {"a gate that reopens and closes again", true, true},
	};
	for (const Case &c : cases) {
		auto gate = LaunchGate::create();
		if (c.closed_at_first) {
			gate->close();
		}
		int calls = 0;
		LaunchGate::opened(gate, held, [&] { ++calls; });
		EXPECT_EQ(calls, 0) << c.name << ": called before its context ran";
		run_pending();
		if (c.closed_at_first) {
			EXPECT_EQ(calls, 0) << c.name << ": a closed gate keeps its waiters waiting";
			EXPECT_EQ(gate->waiting(), 1u) << c.name;
			gate->reopen();
			if (c.closed_again) {
				gate->close();
			}
			EXPECT_EQ(calls, 0) << c.name << ": called on the reopening's thread";
			run_pending();
		}
		if (c.closed_again) {
			EXPECT_EQ(calls, 0) << c.name;
			EXPECT_EQ(gate->waiting(), 1u) << c.name << ": the waiter was dropped";
			gate->reopen();
			run_pending();
		}
		EXPECT_EQ(calls, 1) << c.name;
		EXPECT_EQ(gate->waiting(), 0u) << c.name;
	}
}

} // namespace
} // namespace tolvane::launch_gate
