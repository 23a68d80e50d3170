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
		// A time-out no run outlasts: only the last lease's end lets the waiter return.
		drained = gate->drain(1h);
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
	second.reset();
	waiter.join();
	EXPECT_TRUE(drained);
}

// The waiter looks every 100 ms. A poll at that interval started right after it is never ahead of it: once the
// gate reopens after any of the poll's looks, the waiter announces it by the poll's next look.
TEST(LaunchGate, AnnouncesThatItOpenedAtItsNextLookAfterReopening) {
	GMainContext *context = g_main_context_new();
	runtime::Context held = runtime::hold(context);
	g_main_context_unref(context);
	const auto iterate_until = [&](const std::function<bool()> &condition) {
		// Every change comes from a poll of this context, whose next look wakes the blocked iteration. A generous
		// hang guard only: a waiter that stopped looking would otherwise keep the test waiting.
		const auto deadline = steady_clock::now() + 30s;
		while (!condition() && steady_clock::now() < deadline) {
			g_main_context_iteration(context, TRUE);
		}
	};
	for (int reopen_after = 2; reopen_after <= 4; ++reopen_after) {
		auto gate = LaunchGate::create();
		gate->close();
		bool opened = false;
		LaunchGate::opened(gate, held, [&] { opened = true; });
		int looks = 0;
		runtime::poll(held, 100ms, [&] {
			++looks;
			return !opened;
		});

		iterate_until([&] { return looks >= reopen_after; });
		EXPECT_FALSE(opened) << "a closed gate keeps its waiters waiting";
		const int looks_before = looks;
		gate->reopen();
		iterate_until([&] { return opened; });
		ASSERT_TRUE(opened);
		EXPECT_LE(looks - looks_before, 1) << "reopened after look " << reopen_after << ": the waiter looks less often "
		                                   << "than every 100 ms";
		iterate_until([&] { return looks > looks_before; });
	}
}

} // namespace
} // namespace tolvane::launch_gate
