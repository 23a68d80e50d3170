#include "process/group_watch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::group_watch {
namespace {

// Far above any process id the kernel hands out (at most 2^22), so that the watcher's kill of such a group at its
// end reaches nothing.
constexpr int32_t FIRST_IMPOSSIBLE_GROUP = 1 << 30;

// A child leading a group of its own, announced to the watcher before the test goes on.
pid_t announced_group_leader(int announcements) {
	int ready[2];
	EXPECT_EQ(::pipe(ready), 0);
	pid_t pid = ::fork();
	if (pid == 0) {
		::setsid();
		announce(announcements);
		// As an executed child's would, its copy of the pipe goes: the watcher sees the end of the program's.
		::close(announcements);
		char done = 1;
		(void)!::write(ready[1], &done, 1);
		for (;;) {
			::pause();
		}
	}
	::close(ready[1]);
	char done = 0;
	EXPECT_EQ(::read(ready[0], &done, 1), 1);
	::close(ready[0]);
	return pid;
}

void await_watcher(const Watcher &watcher) {
	int status = 0;
	EXPECT_EQ(::waitpid(watcher.pid, &status, 0), watcher.pid);
}

const std::string ENDED = "the process group watcher ended: the groups of the tool's calls no longer end with the "
                          "program if it is killed";

// The notes of the watcher's reports, followed on the main loop until their end.
std::vector<std::string> reports_until_the_end(const Watcher &watcher) {
	auto notes = std::make_shared<std::vector<std::string>>();
	follow_reports(runtime::hold(g_main_context_default()), UniqueFd(watcher.reports),
	               [notes](const std::string &text) { notes->push_back(text); });
	while (notes->empty() || notes->back() != ENDED) {
		g_main_context_iteration(nullptr, TRUE);
	}
	return *notes;
}

TEST(GroupWatch, KillsTheGroupsItHoldsWhenTheProgramsEndClosesThePipe) {
	struct Case {
		const char *name;
		bool forgotten;
	};
	for (const Case &test_case : {Case {"held", false}, Case {"forgotten", true}}) {
		Watcher watcher = start_watcher();
		ASSERT_GE(watcher.announcements, 0);
		pid_t leader = announced_group_leader(watcher.announcements);
		if (test_case.forgotten) {
			forget(watcher.announcements, leader);
		}
		::close(watcher.announcements);
		await_watcher(watcher);
		if (test_case.forgotten) {
			EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), 0) << test_case.name << ": a forgotten group lives on";
			::kill(leader, SIGKILL);
		}
		int status = 0;
		ASSERT_EQ(::waitpid(leader, &status, 0), leader) << test_case.name;
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << test_case.name;
		EXPECT_EQ(reports_until_the_end(watcher), std::vector<std::string> {ENDED}) << test_case.name;
	}
}

TEST(GroupWatch, ReportsEachGroupBeyondWhatItHolds) {
	Watcher watcher = start_watcher();
	ASSERT_GE(watcher.announcements, 0);
	const int32_t held = 4096;
	for (int32_t group = FIRST_IMPOSSIBLE_GROUP; group < FIRST_IMPOSSIBLE_GROUP + held + 2; group++) {
		ASSERT_EQ(::write(watcher.announcements, &group, sizeof(group)), static_cast<ssize_t>(sizeof(group)));
	}
	::close(watcher.announcements);
	await_watcher(watcher);
	std::vector<std::string> expected;
	for (int32_t group : {FIRST_IMPOSSIBLE_GROUP + held, FIRST_IMPOSSIBLE_GROUP + held + 1}) {
		expected.push_back("the process group watcher holds 4096 groups already, so group " + std::to_string(group) +
		                   " does not end with the program if it is killed");
	}
	expected.push_back(ENDED);
	EXPECT_EQ(reports_until_the_end(watcher), expected);
}

TEST(GroupWatch, ItsOwnDeathIsReportedWhileTheLoopRuns) {
	Watcher watcher = start_watcher();
	ASSERT_GE(watcher.announcements, 0);
	auto notes = std::make_shared<std::vector<std::string>>();
	// Following a watcher that lives on returns at once: its reports are read as the loop sees them come.
	follow_reports(runtime::hold(g_main_context_default()), UniqueFd(watcher.reports),
	               [notes](const std::string &text) { notes->push_back(text); });
	EXPECT_TRUE(notes->empty());
	ASSERT_EQ(::kill(watcher.pid, SIGKILL), 0);
	while (notes->empty()) {
		g_main_context_iteration(nullptr, TRUE);
	}
	EXPECT_EQ(*notes, std::vector<std::string> {ENDED});
	await_watcher(watcher);
	::close(watcher.announcements);
}

} // namespace
} // namespace tolvane::group_watch
