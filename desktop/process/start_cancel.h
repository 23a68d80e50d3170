#pragma once

#include "common/unique_fd.h"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tolvane::start_cancel {

// One start of the local server that the user may stop while it waits: the processes it started, held by pidfd so
// that a stop never reaches a process that merely reused a number.
class StartCancel {
public:
	// Kills every process the start has started so far (with its group when it leads one) and every later one.
	void cancel();
	bool cancelled() const;
	void started(pid_t pid, bool leads_group);

private:
	struct Started {
		UniqueFd pidfd;
		pid_t pid;
		bool leads_group;
	};
	void kill(const Started &started) const;

	mutable std::mutex mutex_;
	bool cancelled_ = false;
	std::vector<Started> started_;
};

// The starts in flight, so that a cancel reaches each of them.
class Starts {
public:
	std::shared_ptr<StartCancel> begin();
	void end(const std::shared_ptr<StartCancel> &start);
	// Answers how many starts it stopped.
	size_t cancel_all();

private:
	std::mutex mutex_;
	std::vector<std::shared_ptr<StartCancel>> running_;
};

// While it lives, the processes this thread starts belong to the start, and the start's waits ask it.
class Scope {
public:
	explicit Scope(std::shared_ptr<StartCancel> start);
	~Scope();
	Scope(const Scope &) = delete;
	Scope &operator=(const Scope &) = delete;

private:
	std::shared_ptr<StartCancel> previous_;
};

// For `command::start`: hands a started process to the start of this thread, if there is one.
void started_here(pid_t pid, bool leads_group);
// Whether the start of this thread, if there is one, was cancelled.
bool cancelled_here();

} // namespace tolvane::start_cancel
