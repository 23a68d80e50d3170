#pragma once

#include "logs/note_sink.h"
#include "process/confined_child.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"
#include "session/desktop_children.h"
#include "session/session_cli.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::session::desktop_calls {

using session_cli::CallCancel;
using session_cli::SessionFailure;

// Whether the held child has exited, looking at once and then woken by its exit, for at most `within`; an exit
// that is seen is recorded in the child and ends it.
bool exited_within(const confined_child::SharedChild &holder, std::chrono::steady_clock::duration within);

// The lines a reader on the main loop takes from a child's standard output, each with its line feed.
class LineChannel {
public:
	enum class Received { Line, Nothing, Closed };

	// False once the receiving end is gone.
	bool send(std::string line);
	void close();
	void abandon();
	// Waits up to `within` for a line.
	Received receive(std::string &line, std::chrono::steady_clock::duration within);

private:
	std::mutex mutex_;
	std::condition_variable arrived_;
	std::deque<std::string> lines_;
	bool closed_ = false;
	bool abandoned_ = false;
};

// The receiving end of a reader's lines; the reader stops at its next line once this end is gone.
class LineReceiver {
public:
	explicit LineReceiver(std::shared_ptr<LineChannel> channel) : channel_(std::move(channel)) {
	}
	LineReceiver(LineReceiver &&) = default;
	LineReceiver(const LineReceiver &) = delete;
	LineReceiver &operator=(const LineReceiver &) = delete;
	~LineReceiver() {
		if (channel_) {
			channel_->abandon();
		}
	}
	LineChannel::Received receive(std::string &line, std::chrono::steady_clock::duration within) {
		return channel_->receive(line, within);
	}

private:
	std::shared_ptr<LineChannel> channel_;
};

// Reads standard output line by line on the loop; a pipe that was not opened gives a closed channel.
LineReceiver following_lines(const runtime::Context &loop, UniqueFd output);
// Reads standard error to its end on the loop and hands it over once.
std::future<std::string> collected(const runtime::Context &loop, UniqueFd errors);

// The tool's error answer {"error": <reason name>}: its reason name, when the line is one.
struct ErrorLine {
	static std::optional<std::string> read(std::string_view line);
};

// The failure an error line's reason name stands for; the names are compared exactly.
std::optional<SessionFailure> named_failure(const std::string &name);

// What a line reader makes of one line: nothing (read on), or the call's answer or failure.
template <class T>
using LineVerdict = std::optional<session_cli::SessionOutcome<T>>;
template <class T>
using LineReader = std::function<LineVerdict<T>(const std::string &)>;

// What an `auth` call needs of the shell.
struct DesktopCalls {
	std::shared_ptr<launch_gate::LaunchGate> gate;
	logs::NoteSink note;
	std::shared_ptr<desktop_children::DesktopChildren> children;
	// The main loop a call's output is read on while the call blocks its own thread.
	runtime::Context loop;
	// Whether an ended call's tool exits by itself within the time it is given, before it is ended; a test sees the
	// times given without waiting them out.
	std::function<bool(const confined_child::SharedChild &, std::chrono::steady_clock::duration)> exits_in_time =
	    exited_within;

	// Runs one `auth` call confined in a process group of its own, under a lease, until the line reader answers,
	// the output ends, the time-out passes, the cancel flag is set or the gate closes. Blocks its thread.
	template <class T>
	session_cli::SessionOutcome<T> run(const std::vector<std::string> &arguments, std::chrono::seconds time_out,
	                                   const std::optional<CallCancel> &cancel, const LineReader<T> &read_line,
	                                   std::chrono::seconds grace) const {
		LineVerdict<T> verdict;
		std::optional<SessionFailure> failure = run_lines(
		    arguments, time_out, cancel,
		    [&](const std::string &line) {
			    verdict = read_line(line);
			    if (!verdict) {
				    return LineEnd::ReadOn;
			    }
			    return std::holds_alternative<SessionFailure>(*verdict) ? LineEnd::Refused : LineEnd::Answered;
		    },
		    grace);
		if (failure) {
			return *failure;
		}
		return std::move(*verdict);
	}

	enum class LineEnd { ReadOn, Answered, Refused };
	// The call itself: answers a failure of its own, or none once the line reader ended it.
	std::optional<SessionFailure> run_lines(const std::vector<std::string> &arguments, std::chrono::seconds time_out,
	                                        const std::optional<CallCancel> &cancel,
	                                        const std::function<LineEnd(const std::string &)> &read_line,
	                                        std::chrono::seconds grace) const;
};

} // namespace tolvane::session::desktop_calls
