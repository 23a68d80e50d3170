/*
 * Runs one call of the tool's auth command as a child process and turns its output lines into an
 * answer or a SessionFailure. The loop's thread reads both pipes: output lines go through a
 * LineChannel to the calling thread, standard error into a future. The caller blocks on these, so
 * run_lines must not be called on the loop's thread, where nothing would then arrive. The child's
 * record is shared with other threads that may end it, and is therefore read and changed under the
 * holder's mutex.
 */
#include "session/desktop_calls.h"

#include "common/bounded_lines.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "process/child.h"
#include "process/process_tree.h"
#include "session/token_lines.h"

namespace tolvane::session::desktop_calls {

namespace {

using namespace std::chrono_literals;
using Reason = SessionFailure::Reason;

// The longest single wait for a line, and so about how late a cancel, a closed gate or the
// deadline may be noticed.
constexpr auto ROUND = 100ms;
constexpr auto ANSWERED_EXIT = 5s;
constexpr auto ERRORS_ARRIVE = 1s;

// Reaps the child on the call that first finds it exited. The `ended` flag keeps later calls from
// asking about a process that is already gone.
bool has_exited(confined_child::GuardedChild &holder) {
	std::lock_guard<std::mutex> lock(holder.mutex);
	confined_child::ConfinedChild &record = holder.record;
	if (record.ended) {
		return true;
	}
	if (std::optional<command::ExitStatus> status = process_tree::reap_exited(record.child)) {
		record.exited = status;
		record.ended = true;
		return true;
	}
	return false;
}

// Hands the output's lines to the channel as they are read, and closes it at the output's end; a receiver that is
// gone stops the reading at its next line.
void send_lines(const runtime::Context &loop, UniqueFd output, std::shared_ptr<LineChannel> channel) {
	auto lines = std::make_shared<BoundedLines>();
	auto receiver_gone = std::make_shared<bool>(false);
	runtime::read_until_end(
	    loop, std::move(output),
	    [lines, channel, receiver_gone](std::string_view bytes) {
		    // One piece of bytes may hold several lines or none; the false answer stops the feed
		    // and, through the flag, the reading as well.
		    lines->feed(bytes, [&](std::string line) {
			    *receiver_gone = !channel->send(std::move(line));
			    return !*receiver_gone;
		    });
		    return !*receiver_gone;
	    },
	    [lines, channel, receiver_gone] {
		    // Output that ends without a line end still counts: the rest is sent as a last line,
		    // and before the close, so that the receiver gets it first.
		    if (std::string rest = lines->rest(); !rest.empty() && !*receiver_gone) {
			    channel->send(std::move(rest));
		    }
		    channel->close();
	    });
}

// Why the line loop stopped.
enum class Stop { Answered, Refused, OutputEnded, Cancelled, GateClosed, TimedOut };

// Ends the child as the way the loop stopped allows: an answered call or ended output may exit by itself within
// 5 s, a refused one at once, an abandoned one after its grace.
void end_child(const DesktopCalls &calls, const confined_child::SharedChild &holder, Stop stop,
               std::chrono::seconds grace, const std::string &label) {
	// Stays zero for a refused call, which goes straight to end_tree; a grace of zero does the
	// same for a cancelled, timed-out or gate-closed one.
	std::chrono::steady_clock::duration wait = 0s;
	if (stop == Stop::Answered || stop == Stop::OutputEnded) {
		wait = ANSWERED_EXIT;
	} else if (stop != Stop::Refused) {
		wait = grace;
	}
	// An exit seen here needs no end_tree, because reap_exited has already killed what was left of
	// the group.
	if (wait > 0s && calls.exits_in_time(holder, wait)) {
		return;
	}
	std::lock_guard<std::mutex> lock(holder->mutex);
	confined_child::ConfinedChild &record = holder->record;
	// Another thread may have ended the child since the wait, so the flag is read again under the
	// lock. It is set afterwards even on failure, and no later has_exited tries to reap the child
	// again.
	Outcome<Done> ended = process_tree::end_tree(record.child, record.ended);
	record.ended = true;
	if (!ended) {
		calls.note(label + " was not seen to end: " + ended.failure());
	}
}

} // namespace

// Answers true only once has_exited confirms the exit, which also reaps the leader that
// exits_within may leave unreaped. The wait is rounded up to whole milliseconds, so 1.2 ms becomes
// 2 ms and a short wait does not shrink to none.
bool exited_within(const confined_child::SharedChild &holder, std::chrono::steady_clock::duration within) {
	if (has_exited(*holder)) {
		return true;
	}
	UniqueFd watch;
	{
		std::lock_guard<std::mutex> lock(holder->mutex);
		watch = holder->record.child.exit_watch();
	}
	// The wait holds no lock: a stop on another thread may end the child meanwhile.
	return process_tree::exits_within(
	           watch, [&holder] { return has_exited(*holder); },
	           std::chrono::ceil<std::chrono::milliseconds>(within)) &&
	       has_exited(*holder);
}

// False tells the sender that the receiver has gone and that reading on is pointless; the line is
// dropped then.
bool LineChannel::send(std::string line) {
	std::lock_guard<std::mutex> lock(mutex_);
	if (abandoned_) {
		return false;
	}
	lines_.push_back(std::move(line));
	arrived_.notify_one();
	return true;
}

void LineChannel::close() {
	std::lock_guard<std::mutex> lock(mutex_);
	closed_ = true;
	arrived_.notify_one();
}

void LineChannel::abandon() {
	std::lock_guard<std::mutex> lock(mutex_);
	abandoned_ = true;
	lines_.clear();
}

// Queued lines come before the end: with two lines waiting in a closed channel, three calls answer
// Line, Line and Closed. The wait tests the state itself, so a line sent before the call is not
// missed, and Nothing means only that the time ran out.
LineChannel::Received LineChannel::receive(std::string &line, std::chrono::steady_clock::duration within) {
	std::unique_lock<std::mutex> lock(mutex_);
	arrived_.wait_for(lock, within, [this] { return !lines_.empty() || closed_; });
	if (!lines_.empty()) {
		line = std::move(lines_.front());
		lines_.pop_front();
		return Received::Line;
	}
	return closed_ ? Received::Closed : Received::Nothing;
}

LineReceiver following_lines(const runtime::Context &loop, UniqueFd output) {
	auto channel = std::make_shared<LineChannel>();
	if (!output.valid()) {
		// With no pipe to read nobody else would close the channel, and the receiver would wait
		// until its deadline.
		channel->close();
	} else {
		send_lines(loop, std::move(output), channel);
	}
	return LineReceiver(channel);
}

std::future<std::string> collected(const runtime::Context &loop, UniqueFd errors) {
	// Shared because std::function needs a callable that can be copied, and a promise can only be
	// moved.
	auto promise = std::make_shared<std::promise<std::string>>();
	std::future<std::string> future = promise->get_future();
	if (!errors.valid()) {
		promise->set_value(std::string());
		return future;
	}
	// Of standard error, the last lines are kept.
	auto kept = std::make_shared<LastLines>(MOST_TOOL_ERRORS);
	runtime::read_until_end(
	    loop, std::move(errors),
	    [kept](std::string_view bytes) {
		    // Reads to the end however much comes, since a child whose error pipe is full would
		    // block on its next write.
		    kept->feed(bytes);
		    return true;
	    },
	    [kept, promise] { promise->set_value(kept->text()); });
	return future;
}

// Takes only an object whose single member is a string "error": {"error":"denied"} gives denied,
// while the same object with a second member gives none and goes to the caller's read_line.
std::optional<std::string> ErrorLine::read(std::string_view line) {
	Outcome<nlohmann::json> parsed = strict_json::parse(line);
	if (!parsed || !parsed.value().is_object() || parsed.value().size() != 1) {
		return std::nullopt;
	}
	auto error = parsed.value().find("error");
	if (error == parsed.value().end() || !error->is_string()) {
		return std::nullopt;
	}
	return error->get<std::string>();
}

// Compares the whole name, case included. An unknown name gives none, which lets run_lines go on
// to its less specific failures.
std::optional<SessionFailure> named_failure(const std::string &name) {
	static const std::pair<const char *, Reason> NAMES[] = {
	    {"denied", Reason::Denied},
	    {"expired", Reason::Expired},
	    {"no_browser_sign_in", Reason::NoBrowserSignIn},
	    {"unreachable", Reason::Unreachable},
	    {"not_saved", Reason::NotSaved},
	    {"ended", Reason::Ended},
	    {"not_signed_in", Reason::NotSignedIn},
	    {"role_not_held", Reason::RoleNotHeld},
	};
	for (const auto &[text, reason] : NAMES) {
		if (name == text) {
			return SessionFailure(reason);
		}
	}
	return std::nullopt;
}

// Returns none when read_line ended the loop, whether it answered or refused, so the caller must
// keep the result that its read_line saw. The lease is taken before the child starts and held
// until end_child is done.
std::optional<SessionFailure> DesktopCalls::run_lines(const std::vector<std::string> &arguments,
                                                      std::chrono::seconds time_out,
                                                      const std::optional<CallCancel> &cancel,
                                                      const std::function<LineEnd(const std::string &)> &read_line,
                                                      std::chrono::seconds grace) const {
	const std::string label = "tolvane auth " + (arguments.empty() ? std::string() : arguments.front());
	Outcome<launch_gate::Lease> leased = launch_gate::LaunchGate::lease(gate);
	if (!leased) {
		return SessionFailure(Reason::GateClosed);
	}
	std::optional<launch_gate::Lease> lease(std::move(leased.value()));
	if (cancel && cancel->cancelled()) {
		return SessionFailure(Reason::Cancelled);
	}
	Outcome<command::Command> base = child::command();
	if (!base) {
		return SessionFailure::failed(base.failure());
	}
	command::Command call = std::move(base.value());
	call.arguments.push_back("auth");
	call.arguments.insert(call.arguments.end(), arguments.begin(), arguments.end());
	call.input = command::Input::NullDevice;
	call.capture_output = true;
	call.capture_errors = true;
	// Has to come before the start, as the group is set up in the child before it executes, and
	// end_tree relies on that group.
	process_tree::configure_process_group(call);
	auto started = command::start(call);
	if (auto *error = std::get_if<command::StartError>(&started)) {
		return SessionFailure::failed(child::not_started(call, label, error->error_number));
	}
	auto &process = std::get<command::ChildProcess>(started);
	// Both pipes are taken out before the process moves into the shared holder, so reading them
	// needs no lock.
	UniqueFd output = process.take_output();
	UniqueFd errors = process.take_errors();
	confined_child::SharedChild holder = confined_child::share(std::move(process));
	LineReceiver lines = following_lines(loop, std::move(output));
	std::future<std::string> standard_error = collected(loop, std::move(errors));
	children->add(holder, grace);

	// One limit for the whole call, not for each line: with a time-out of 30 s, a tool that prints
	// every 10 s is still stopped at about 30 s. The steady clock keeps changes of the system time
	// out of it.
	const auto deadline = std::chrono::steady_clock::now() + time_out;
	std::optional<std::string> last_error;
	// The value that stands when the channel closes, the one way out of the loop that sets no
	// reason.
	Stop stop = Stop::OutputEnded;
	for (;;) {
		if (cancel && cancel->cancelled()) {
			stop = Stop::Cancelled;
			break;
		}
		if (gate->is_closed()) {
			stop = Stop::GateClosed;
			break;
		}
		if (std::chrono::steady_clock::now() >= deadline) {
			stop = Stop::TimedOut;
			break;
		}
		std::string line;
		LineChannel::Received received = lines.receive(line, ROUND);
		if (received == LineChannel::Received::Closed) {
			break;
		}
		if (received == LineChannel::Received::Nothing || !text::is_valid_utf8(line)) {
			continue;
		}
		if (std::optional<std::string> error = ErrorLine::read(token_lines::without_line_end(line))) {
			// An error line does not end the loop: a later one replaces it, and an answer after it
			// still wins, since last_error is used only when the output ended.
			last_error = std::move(error);
			continue;
		}
		LineEnd end = read_line(line);
		if (end != LineEnd::ReadOn) {
			stop = end == LineEnd::Answered ? Stop::Answered : Stop::Refused;
			break;
		}
	}
	end_child(*this, holder, stop, grace, label);
	lease.reset();

	std::string error_text;
	// The pipe ends only when its last holder closes it, and a process outside the killed group
	// may still have it open. After 1 s the call goes on with an empty text.
	if (standard_error.wait_for(ERRORS_ARRIVE) == std::future_status::ready) {
		error_text = standard_error.get();
	}
	// Noted whatever the outcome, so what the tool wrote to standard error is kept for successful
	// calls too.
	for (const std::string &record : child::stderr_records(label, error_text)) {
		note(record);
	}

	switch (stop) {
	case Stop::Cancelled:
		return SessionFailure(Reason::Cancelled);
	case Stop::GateClosed:
		return SessionFailure(Reason::GateClosed);
	case Stop::TimedOut:
		return SessionFailure::failed(label + " gave no answer within " + std::to_string(time_out.count()) +
		                              " seconds");
	case Stop::Answered:
	case Stop::Refused:
		return std::nullopt;
	case Stop::OutputEnded:
		break;
	}
	// From here the output ended without an answer, and the most specific reason wins: a known
	// error name, then a refusal found in standard error, then the unknown error quoted, and last
	// the plain lack of an answer.
	if (last_error) {
		if (std::optional<SessionFailure> named = named_failure(*last_error)) {
			return named;
		}
	}
	if (std::string refused = child::refusal(error_text); !refused.empty()) {
		return SessionFailure::failed(refused);
	}
	// The tool did answer: what it said is the only clue to a newer tool's reason.
	if (last_error) {
		return SessionFailure::failed(label + " answered the error \"" + child::shown_output(*last_error) +
		                              "\", which this program does not know");
	}
	return SessionFailure::failed(label + " gave no answer");
}

} // namespace tolvane::session::desktop_calls
