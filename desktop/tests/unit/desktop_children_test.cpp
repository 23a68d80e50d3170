#include "fake_tool.h"
#include "session/desktop_calls.h"
#include "session/desktop_children.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

namespace tolvane::session::desktop_children {
namespace {

using namespace std::chrono_literals;
using confined_child::SharedChild;

class SessionChildren : public ::testing::Test {
protected:
	// A confined fake call that hangs, or exits by itself after `exits_after` seconds.
	SharedChild start_call(const std::string &call, std::optional<double> exits_after = std::nullopt) {
		nlohmann::json behaviour =
		    exits_after ? nlohmann::json {{"delay", *exits_after}} : nlohmann::json {{"hang", true}};
		script["calls"][call] = behaviour;
		fake.script(script);
		size_t before = fake.records().size();
		SharedChild child = confined_child::share(testing::start_confined({"auth", call.substr(5), "--profile", "p"}));
		fake.await_records(before + 1);
		return child;
	}

	static std::string ending(const SharedChild &child) {
		std::lock_guard<std::mutex> lock(child->mutex);
		confined_child::ConfinedChild &record = child->record;
		std::optional<command::ExitStatus> status = record.exited ? record.exited : record.child.try_wait();
		return status ? status->describe() : "running";
	}

	testing::FakeTool fake;
	nlohmann::json script = nlohmann::json::object();
	std::shared_ptr<DesktopChildren> children = DesktopChildren::create();
};

TEST_F(SessionChildren, StopsAChildWithoutGraceAtOnceAndGivesTheOtherItsGrace) {
	// The patient one would end by itself after 6 s: killed, it was ended at its grace.
	SharedChild patient = start_call("auth desktop-token", 6.0);
	SharedChild hasty = start_call("auth desktop-sign-in");
	children->add(patient, 1s);
	children->add(hasty, 0s);

	const auto start = std::chrono::steady_clock::now();
	std::thread stop([&] { children->stop_all(); });
	std::this_thread::sleep_for(400ms);
	EXPECT_EQ(ending(hasty), "signal: 9 (SIGKILL)") << "no grace: ended first, at once";
	EXPECT_EQ(ending(patient), "running") << "still within its grace";
	stop.join();
	EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
	EXPECT_EQ(ending(patient), "signal: 9 (SIGKILL)") << "the stop waited beyond the grace";
}

TEST_F(SessionChildren, LetsAChildThatEndsWithinItsGraceEndOnItsOwn) {
	SharedChild child = start_call("auth desktop-token", 0.3);
	const auto grace_from = std::chrono::steady_clock::now();
	children->add(child, 5s);
	children->stop_all();
	EXPECT_LT(std::chrono::steady_clock::now() - grace_from, 5s) << "it did not wait out the grace";
	EXPECT_EQ(ending(child), "exit status: 0");
	EXPECT_TRUE(child->record.ended);
}

TEST_F(SessionChildren, ReturnsAtOnceWhenEveryChildIsGone) {
	SharedChild child = start_call("auth desktop-token", 0.0);
	children->add(child, 5s);
	ASSERT_TRUE(desktop_calls::exited_within(child, 5s));
	child.reset();
	const auto grace_from = std::chrono::steady_clock::now();
	children->stop_all();
	EXPECT_LT(std::chrono::steady_clock::now() - grace_from, 5s) << "it did not wait out a grace";
}

TEST_F(SessionChildren, ExitedWithinAZeroDurationLooksOnce) {
	SharedChild child = start_call("auth desktop-token");
	constexpr int LOOKS = 100;
	const auto start = std::chrono::steady_clock::now();
	for (int look = 0; look < LOOKS; ++look) {
		EXPECT_FALSE(desktop_calls::exited_within(child, 0s));
	}
	const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
	EXPECT_LT(took.count(), LOOKS * 20) << "a look came with a pause of 20 ms";
	children->add(child, 0s);
	children->stop_all();
}

TEST_F(SessionChildren, ASecondStopOnlyWaitsForTheEmptiedGroups) {
	SharedChild child = start_call("auth desktop-token");
	children->add(child, 0s);
	children->stop_all();
	const auto start = std::chrono::steady_clock::now();
	children->stop_all();
	EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "it waited out the bound for a group to empty";
	EXPECT_EQ(ending(child), "signal: 9 (SIGKILL)");
}

} // namespace
} // namespace tolvane::session::desktop_children
