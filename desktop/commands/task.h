#pragma once

#include "commands/command_call.h"
#include "common/outcome.h"
#include "runtime/loop.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::commands {

// One call of an asynchronous command. Its body reads its arguments first (a refusal then settles the call before
// anything runs), hands every step that blocks to the blocking pool and answers once, on the main thread.
struct Task {
	commands::AppHandle app;
	Arguments args;
	Respond respond;
};

struct AsyncCommand {
	const char *name;
	void (*body)(const Task &task);
};
using AsyncTable = std::vector<AsyncCommand>;

// "the blocking step did not finish: {}".
std::string ended_abnormally(const std::string &description);

// Runs one blocking step on the pool and hands its value back on the main thread; a step that throws instead of
// answering gives the failure of `ended_abnormally`.
template <class T>
void off_thread(runtime::BlockingPool &pool, std::function<T()> work, std::function<void(Outcome<T>)> then) {
	pool.run<Outcome<T>>(
	    [work = std::move(work)]() -> Outcome<T> {
		    try {
			    return work();
		    } catch (const std::exception &error) {
			    return Failure {ended_abnormally(error.what())};
		    } catch (...) {
			    return Failure {ended_abnormally("an unknown error")};
		    }
	    },
	    std::move(then));
}

} // namespace tolvane::commands
