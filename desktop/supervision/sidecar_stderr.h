#pragma once

#include "common/unique_fd.h"
#include "logs/note_sink.h"
#include "process/confined_child.h"
#include "runtime/loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tolvane::sidecar_stderr {

// The last lines a server wrote on standard error, from which the sentence of a failed start is drawn.
struct KeptLines {
	std::mutex mutex;
	std::deque<std::string> lines;
};

// Keeps at most 16 lines, each cut to its first 1000 characters.
void keep(std::deque<std::string> &lines, const std::string &line);

// Sent once when the follower has stopped reading.
class EndedSignal {
public:
	void send();
	bool arrives_within(std::chrono::steady_clock::duration wait);

private:
	std::mutex mutex_;
	std::condition_variable sent_;
	bool ended_ = false;
};

// The launch's handle on the reader that follows a server's standard error on the loop: it notes every line and
// keeps the last ones.
class SidecarStderr {
public:
	static SidecarStderr following(const runtime::Context &loop, UniqueFd errors, std::string label,
	                               logs::NoteSink note);

	// Why the server did not come up, after giving it the exit wait to exit (a hung one is killed) and its
	// follower 1 second to read what it wrote. Blocks its thread, which is not the loop's.
	std::string not_ready(confined_child::ConfinedChild &child, const std::string &context,
	                      std::chrono::milliseconds exit_wait) &&;

private:
	SidecarStderr(std::string label, std::shared_ptr<KeptLines> kept, std::shared_ptr<EndedSignal> ended)
	    : label_(std::move(label)), kept_(std::move(kept)), ended_(std::move(ended)) {
	}

	std::string label_;
	std::shared_ptr<KeptLines> kept_;
	std::shared_ptr<EndedSignal> ended_;
};

} // namespace tolvane::sidecar_stderr
