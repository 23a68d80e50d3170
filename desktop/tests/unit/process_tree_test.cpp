#include "fake_tool.h"
#include "process/confined_child.h"
#include "process/pidfd.h"
#include "process/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace tolvane::process_tree {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ProcessTree : public ::testing::Test {
protected:
	// Starts a confined fake that hangs after starting `grandchildren` of its own, and waits until all recorded.
	command::ChildProcess start_tree(int grandchildren, bool grandchildren_leave = false) {
		json behaviour {
		    {"grandchildren", grandchildren}, {"grandchild_new_session", grandchildren_leave}, {"hang", true}};
		fake.script({{"calls", {{"agent setup", behaviour}}}});
		const size_t before = fake.records().size();
		command::ChildProcess child = testing::start_confined({"agent", "setup", "codex", "--yes"});
		records = fake.await_records(before + 1 + grandchildren);
		records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
		EXPECT_EQ(records.size(), static_cast<size_t>(1 + grandchildren));
		return child;
	}

	std::vector<int> grandchild_pids() const {
		std::vector<int> pids;
		for (const json &record : records) {
			if (record.contains("grandchild_of")) {
				pids.push_back(record["pid"].get<int>());
			}
		}
		return pids;
	}

	// Woken by each process's descriptor; one that is gone already has none to open.
	static bool all_end_within(const std::vector<int> &pids, std::chrono::milliseconds time) {
		const auto deadline = std::chrono::steady_clock::now() + time;
		for (int pid : pids) {
			UniqueFd watch(::pidfd_open(pid, 0));
			const auto left = std::max(
			    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
			    0ms);
			if (watch.valid() && !exits_within(
			                         watch, [pid] { return !testing::process_runs(pid); }, left)) {
				return false;
			}
		}
		return true;
	}

	testing::FakeTool fake;
	std::vector<json> records;
};

TEST_F(ProcessTree, ConfinesTheChildToASessionAndGroupOfItsOwn) {
	command::ChildProcess child = start_tree(1);
	EXPECT_EQ(records[0]["pid"], child.pid());
	EXPECT_EQ(records[0]["pgid"], child.pid());
	EXPECT_EQ(records[0]["sid"], child.pid());
	EXPECT_EQ(records[1]["pgid"], child.pid()) << "a grandchild stays in the group";
	kill_tree(child);
}

TEST_F(ProcessTree, EndsTheWholeTreeAndWaitsForTheGroupToEmpty) {
	command::ChildProcess child = start_tree(3);
	Outcome<Done> ended = end_tree(child, false);
	EXPECT_TRUE(ended) << ended.failure() << ": the group was not emptied within end_tree's own bound";
	EXPECT_TRUE(child.reaped());
	EXPECT_EQ(child.try_wait()->describe(), "signal: 9 (SIGKILL)");
	for (int pid : grandchild_pids()) {
		EXPECT_FALSE(testing::process_runs(pid)) << pid;
	}
}

TEST_F(ProcessTree, FindsTheLivingMembersOfTheGroupAndNoneThatLeftIt) {
	for (bool grandchildren_leave : {false, true}) {
		command::ChildProcess child = start_tree(2, grandchildren_leave);
		std::vector<pid_t> expected {child.pid()};
		if (!grandchildren_leave) {
			for (int pid : grandchild_pids()) {
				expected.push_back(pid);
			}
		}
		std::vector<pid_t> found = living_members(child.pid());
		std::sort(found.begin(), found.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(found, expected) << "grandchildren leave: " << grandchildren_leave;
		const std::vector<int> left = grandchild_pids();
		kill_tree(child);
		for (int pid : grandchildren_leave ? left : std::vector<int> {}) {
			kill(pid, SIGKILL);
		}
	}
}

TEST_F(ProcessTree, ReapExitedLooksWithoutSignallingAndThenKillsWhatTheLeaderLeft) {
	testing::TemporaryFolder folder;
	const std::filesystem::path go_on = folder.path() / "go on";
	fake.script(
	    {{"calls",
	      {{"agent setup", {{"grandchildren", 1}, {"after_text", {{"file", go_on.string()}, {"text", "go on"}}}}}}}});
	command::ChildProcess child = testing::start_confined({"agent", "setup", "codex", "--yes"});
	records = fake.await_records(2);
	ASSERT_EQ(records.size(), 2u);
	EXPECT_FALSE(reap_exited(child)) << "the leader still runs";
	EXPECT_TRUE(testing::process_runs(child.pid())) << "looking sent no signal";
	std::ofstream(go_on) << "go on";

	ASSERT_TRUE(exits_within(child, 5s));
	std::optional<command::ExitStatus> status = reap_exited(child);
	ASSERT_TRUE(status);
	EXPECT_EQ(status->describe(), "exit status: 0");
	EXPECT_TRUE(all_end_within(grandchild_pids(), 2000ms)) << "the grandchild went with the group";
	EXPECT_TRUE(end_tree(child, true)) << "an ended tree only waits for its group";
}

TEST_F(ProcessTree, SparesAProcessThatLeftTheGroup) {
	command::ChildProcess child = start_tree(1, true);
	const int escaped = grandchild_pids().at(0);
	EXPECT_TRUE(end_tree(child, false));
	EXPECT_TRUE(testing::process_runs(escaped));
	kill(escaped, SIGKILL);
}

TEST_F(ProcessTree, EndingAnAlreadyEndedTreeSendsNoSignalAndWaitsForTheGroup) {
	command::ChildProcess child = start_tree(1);
	const int grandchild = grandchild_pids().at(0);
	kill(child.pid(), SIGKILL);
	int ignored = 0;
	ASSERT_TRUE(child.wait(ignored));

	std::atomic<int> ending_thread {0};
	std::atomic<bool> grandchild_killed {false};
	std::thread late_end([&] {
		while (ending_thread == 0) {
			std::this_thread::yield();
		}
		// Asleep, end_tree has looked at the group once, and sent any signal it was going to.
		EXPECT_TRUE(testing::await_thread_asleep(ending_thread)) << "end_tree never waited";
		EXPECT_TRUE(testing::process_runs(grandchild) && !testing::signal_pending(grandchild))
		    << "end_tree signalled an ended tree";
		grandchild_killed = true;
		kill(grandchild, SIGKILL);
	});
	ending_thread = ::gettid();
	Outcome<Done> ended = end_tree(child, true);
	const bool ended_after_the_group = grandchild_killed;
	late_end.join();
	EXPECT_TRUE(ended) << ended.failure();
	EXPECT_TRUE(ended_after_the_group) << "end_tree returned before the group ended";
}

TEST_F(ProcessTree, DestroyingARunningChildKillsItsTreeButLeavesAnEndedOneAlone) {
	int leader = 0;
	std::vector<int> grandchildren;
	{
		confined_child::ConfinedChild running(start_tree(2));
		leader = running.child.pid();
		grandchildren = grandchild_pids();
	}
	EXPECT_FALSE(testing::process_runs(leader));
	EXPECT_TRUE(all_end_within(grandchildren, 2000ms));

	{
		confined_child::ConfinedChild ended(start_tree(0));
		leader = ended.child.pid();
		ended.ended = true;
	}
	EXPECT_TRUE(testing::process_runs(leader)) << "an ended child is never signalled again";
	kill(leader, SIGKILL);
	waitpid(leader, nullptr, 0);
}

} // namespace
} // namespace tolvane::process_tree
