#include "process/process_tree.h"

#include "common/text.h"
#include "process/group_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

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

} // namespace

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
		std::this_thread::sleep_for(GROUP_POLL);
	}
	return Done {};
}

} // namespace tolvane::process_tree
