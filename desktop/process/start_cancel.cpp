/*
 * Lets one thread stop a start that runs on another. A Scope puts the start in a thread-local
 * slot, through which started_here records processes and cancelled_here answers waits, while
 * Starts lists what cancel_all must reach. Processes are killed here but never reaped.
 */
#include "process/start_cancel.h"

#include "process/pidfd.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

namespace tolvane::start_cancel {

namespace {

thread_local std::shared_ptr<StartCancel> current;

} // namespace

void StartCancel::kill(const Started &started) const {
	::pidfd_send_signal(started.pidfd.get(), SIGKILL, nullptr, 0);
	// The group's number is the leader's, which is not free for another process while the leader is unreaped.
	siginfo_t info {};
	// WNOHANG lets the query succeed for a leader still running and WNOWAIT leaves an exited one
	// unreaped; once it was reaped the query fails and the group is not signalled.
	if (started.leads_group &&
	    ::waitid(P_PIDFD, static_cast<id_t>(started.pidfd.get()), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
		::kill(-started.pid, SIGKILL);
	}
}

void StartCancel::cancel() {
	std::lock_guard<std::mutex> lock(mutex_);
	cancelled_ = true;
	for (const Started &started : started_) {
		kill(started);
	}
}

bool StartCancel::cancelled() const {
	std::lock_guard<std::mutex> lock(mutex_);
	return cancelled_;
}

void StartCancel::started(pid_t pid, bool leads_group) {
	Started record {UniqueFd(::pidfd_open(pid, 0)), pid, leads_group};
	if (!record.pidfd.valid()) {
		return;
	}
	std::lock_guard<std::mutex> lock(mutex_);
	// Tested under the lock that cancel holds for its loop, so a process recorded just after a
	// cancel is killed too.
	if (cancelled_) {
		kill(record);
	}
	started_.push_back(std::move(record));
}

std::shared_ptr<StartCancel> Starts::begin() {
	auto start = std::make_shared<StartCancel>();
	std::lock_guard<std::mutex> lock(mutex_);
	running_.push_back(start);
	return start;
}

void Starts::end(const std::shared_ptr<StartCancel> &start) {
	std::lock_guard<std::mutex> lock(mutex_);
	running_.erase(std::remove(running_.begin(), running_.end(), start), running_.end());
}

size_t Starts::cancel_all() {
	std::vector<std::shared_ptr<StartCancel>> running;
	{
		// Copied, so that begin and end need not wait while the starts are being cancelled.
		std::lock_guard<std::mutex> lock(mutex_);
		running = running_;
	}
	for (const auto &start : running) {
		start->cancel();
	}
	return running.size();
}

// Keeps the start it replaces, so scopes may nest; each must end on its own thread, innermost
// first.
Scope::Scope(std::shared_ptr<StartCancel> start) : previous_(std::exchange(current, std::move(start))) {
}

Scope::~Scope() {
	current = std::move(previous_);
}

void started_here(pid_t pid, bool leads_group) {
	if (current) {
		current->started(pid, leads_group);
	}
}

bool cancelled_here() {
	return current && current->cancelled();
}

} // namespace tolvane::start_cancel
