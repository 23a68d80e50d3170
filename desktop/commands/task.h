#pragma once

#include "commands/command_call.h"
#include "commands/command_services.h"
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
	Arguments args;
	Respond respond;
};

// An asynchronous command: its body, handed the services it names as its call begins.
struct AsyncCommand {
	const char *name;
	std::function<void(const AppHandle &app, const Task &task)> start;
};
using AsyncTable = std::vector<AsyncCommand>;

// The command whose body is called as `body(task, service...)`, one for each service named (`services::Server`,
// `services::Log`, ...), in that order.
template <class... Named, class Body>
AsyncCommand with_services(const char *name, Body body) {
	return {name, [body](const AppHandle &app, const Task &task) {
		        services::handed<Named...>(body, task, app, task.args);
	        }};
}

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
