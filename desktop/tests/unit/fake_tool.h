#pragma once

#include "process/command.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {

// A private folder that is removed with everything in it when the test ends.
class TemporaryFolder {
public:
	TemporaryFolder();
	~TemporaryFolder();
	const std::filesystem::path &path() const {
		return path_;
	}

private:
	std::filesystem::path path_;
};

// The fake command-line tool as the resolved tool of this test process, with a script and a record of its own per
// test.
class FakeTool {
public:
	FakeTool();

	// Writes the script the fake follows from now on.
	void script(const nlohmann::json &script) const;
	// Every call and grandchild the fake recorded, in order.
	std::vector<nlohmann::json> records() const;
	// The records once at least `count` exist, waiting at most five seconds.
	std::vector<nlohmann::json> await_records(size_t count) const;
	// The records once `enough` holds of them, looked at again whenever the fake records more; waiting at most
	// `within`.
	std::vector<nlohmann::json> await(const std::function<bool(const std::vector<nlohmann::json> &)> &enough,
	                                  std::chrono::milliseconds within = std::chrono::seconds(5)) const;

	// Where the fake keeps this test's script and records.
	const std::filesystem::path &folder() const {
		return folder_.path();
	}
	static std::filesystem::path config_directory();
	// Where the fake keeps its sign-ins; each test starts without one.
	static std::filesystem::path sessions_file();
	static std::filesystem::path executable();

private:
	TemporaryFolder folder_;
};

// Whether `condition` holds within the wait, asked again whenever a file in the folder was written and closed.
bool await_written(const std::filesystem::path &folder, const std::function<bool()> &condition,
                   std::chrono::milliseconds within);

// Starts the fake's call as a confined child (a session of its own), standard input from the null device.
command::ChildProcess start_confined(const std::vector<std::string> &arguments);

// Starts the fake's local server for the profile as a confined child, standard input and output as pipes.
command::ChildProcess start_server(const std::string &profile);

// Whether a process with this pid still exists and has not ended (a zombie counts as ended).
bool process_runs(int pid);

// Whether a signal waits for the process to take it: one sent to end it shows here until the process has ended.
bool signal_pending(int pid);

// Whether the thread of this process is asleep in the kernel, as one waiting on a condition or a timer is, within
// the wait; at once not when it has ended.
bool await_thread_asleep(int tid, std::chrono::milliseconds within = std::chrono::seconds(10));

// The times this thread gave up the processor of its own accord (a sleep, a blocking wait): a machine busy with
// other work preempts it instead, which is counted apart.
long voluntary_switches();

} // namespace tolvane::testing
