#include "process/process_tree.h"

#include "common/text.h"
#include "process/group_watch.h"
#include "process/pidfd.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::process_tree {

namespace {

constexpr auto GROUP_POLL = std::chrono::milliseconds(20);
constexpr int GROUP_END_SECONDS = 10;

void kill_group(const command::ChildProcess &child) {
	::kill(-child.pid(), SIGKILL);
	group_watch::forget(child.pid());
}

void kill_leader(const command::ChildProcess &child) {
	if (!child.reaped()) {
		::kill(child.pid(), SIGKILL);
	}
}

bool group_is_gone(const command::ChildProcess &child) {
	return ::kill(-child.pid(), 0) != 0 && errno != EPERM;
}

bool leader_exited(const command::ChildProcess &child) {
	siginfo_t info {};
	return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// The group of the process whose /proc entry is `entry`, or 0 when it is gone or already dead (a zombie its parent
// has yet to reap ends with no event of its own).
pid_t living_group_of(const char *entry) {
	std::ifstream stat(std::string("/proc/") + entry + "/stat");
	std::string line;
	std::getline(stat, line);
	// The name in parentheses may hold spaces and parentheses of its own: the fields after it start at the last one.
	const size_t name_end = line.rfind(')');
	if (name_end == std::string::npos) {
		return 0;
	}
	std::istringstream fields(line.substr(name_end + 1));
	char state = 0;
	pid_t parent = 0;
	pid_t group = 0;
	if (!(fields >> state >> parent >> group) || state == 'Z') {
		return 0;
	}
	return group;
}

// Until a member of the group ends or the deadline comes. With none to wait on (the system shows none, or only dead
// ones that their parents are yet to reap) there is no event: one look's time passes instead.
void await_a_member_end(pid_t group, std::chrono::steady_clock::time_point deadline) {
	std::vector<UniqueFd> members;
	for (pid_t member : living_members(group)) {
		UniqueFd watch(::pidfd_open(member, 0));
		if (watch.valid()) {
			members.push_back(std::move(watch));
		}
	}
	const auto left =
	    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	if (members.empty()) {
		std::this_thread::sleep_for(std::min(GROUP_POLL, left));
		return;
	}
	std::vector<pollfd> watched;
	for (const UniqueFd &member : members) {
		watched.push_back({member.get(), POLLIN, 0});
	}
	// An interrupted wait returns early: the caller looks at the group again.
	::poll(watched.data(), watched.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
}

} // namespace

std::vector<pid_t> living_members(pid_t group) {
	std::vector<pid_t> members;
	DIR *proc = ::opendir("/proc");
	if (!proc) {
		return members;
	}
	while (const dirent *entry = ::readdir(proc)) {
		char *end = nullptr;
		const long pid = std::strtol(entry->d_name, &end, 10);
		if (pid > 0 && *end == '\0' && living_group_of(entry->d_name) == group) {
			members.push_back(static_cast<pid_t>(pid));
		}
	}
	::closedir(proc);
	return members;
}

void configure_process_group(command::Command &command) {
	command.new_session = true;
}

std::optional<command::ExitStatus> reap_exited(command::ChildProcess &child) {
	if (!leader_exited(child)) {
		return std::nullopt;
	}
	kill_group(child);
	return child.try_wait();
}

bool exits_within(const UniqueFd &watch, const std::function<bool()> &exited, std::chrono::milliseconds wait) {
	const auto deadline = std::chrono::steady_clock::now() + wait;
	if (!watch.valid()) {
		while (!exited()) {
			if (std::chrono::steady_clock::now() >= deadline) {
				return false;
			}
			std::this_thread::sleep_for(GROUP_POLL);
		}
		return true;
	}
	for (;;) {
		const auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		pollfd watched {watch.get(), POLLIN, 0};
		const int ready = ::poll(&watched, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
		if (ready >= 0 || errno != EINTR) {
			return ready > 0;
		}
	}
}

bool exits_within(const command::ChildProcess &child, std::chrono::milliseconds wait) {
	return child.reaped() || exits_within(
	                             child.exit_watch(), [&child] { return leader_exited(child); }, wait);
}

void kill_tree(command::ChildProcess &child) {
	kill_group(child);
	kill_leader(child);
	int ignored = 0;
	child.wait(ignored);
}

Outcome<Done> end_tree(command::ChildProcess &child, bool already_ended) {
	if (!already_ended) {
		kill_group(child);
		kill_leader(child);
		int error_number = 0;
		if (!child.wait(error_number)) {
			return Failure {"could not reap it: " + text::os_error(error_number)};
		}
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(GROUP_END_SECONDS);
	while (!group_is_gone(child)) {
		if (std::chrono::steady_clock::now() >= deadline) {
			return Failure {"its processes had not all ended after " + std::to_string(GROUP_END_SECONDS) + "s"};
		}
		await_a_member_end(child.pid(), deadline);
	}
	return Done {};
}

} // namespace tolvane::process_tree
