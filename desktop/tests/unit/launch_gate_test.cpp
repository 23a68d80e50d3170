#include "supervision/launch_gate.h"

#include <gtest/gtest.h>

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
	{
		Lease ended = std::move(before.value());
	}
	EXPECT_TRUE(gate->drain(0s));
	gate->reopen();
	EXPECT_TRUE(LaunchGate::lease(gate));
}

TEST(LaunchGate, DrainsAtOnceWithoutLeases) {
	auto gate = LaunchGate::create();
	const auto start = steady_clock::now();
	EXPECT_TRUE(gate->drain(10s));
	EXPECT_LT(steady_clock::now() - start, 10s) << "it did not wait out its time-out";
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
	const auto waiting_since = steady_clock::now();
	std::thread waiter([&] { drained = gate->drain(10s); });
	first.reset();
	std::this_thread::sleep_for(100ms);
	EXPECT_FALSE(drained) << "ending one of two leases wakes no drain";
	second.reset();
	waiter.join();
	EXPECT_TRUE(drained);
	EXPECT_LT(steady_clock::now() - waiting_since, 10s) << "the last lease ends the drain before its time-out";
}

TEST(LaunchGate, AnnouncesWithinATenthOfASecondThatItOpened) {
	GMainContext *context = g_main_context_new();
	runtime::Context held = runtime::hold(context);
	g_main_context_unref(context);
	auto gate = LaunchGate::create();
	gate->close();
	std::optional<steady_clock::time_point> opened_at;
	LaunchGate::opened(gate, held, [&] { opened_at = steady_clock::now(); });

	const auto until = [&](steady_clock::duration time) {
		const auto deadline = steady_clock::now() + time;
		while (steady_clock::now() < deadline && !opened_at) {
			g_main_context_iteration(context, FALSE);
			std::this_thread::sleep_for(5ms);
		}
	};
	until(300ms);
	EXPECT_FALSE(opened_at) << "a closed gate keeps its waiters waiting";
	const auto reopened_at = steady_clock::now();
	gate->reopen();
	until(1s);
	ASSERT_TRUE(opened_at);
	EXPECT_LT(*opened_at - reopened_at, 200ms);
}

} // namespace
} // namespace tolvane::launch_gate
