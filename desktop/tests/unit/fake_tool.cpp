#include "fake_tool.h"

#include "process/bundled.h"
#include "process/child.h"
#include "process/process_tree.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tolvane::testing {

TemporaryFolder::TemporaryFolder() {
	gchar *made = g_dir_make_tmp("tolvane-desktop-test-XXXXXX", nullptr);
	path_ = made;
	g_free(made);
}

TemporaryFolder::~TemporaryFolder() {
	std::error_code ignored;
	std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path FakeTool::executable() {
	return TOLVANE_FAKE_TOOL;
}

std::filesystem::path FakeTool::config_directory() {
	static const TemporaryFolder folder;
	return folder.path() / "config";
}

std::filesystem::path FakeTool::sessions_file() {
	return config_directory() / "sessions.json";
}

FakeTool::FakeTool() {
	tolvane_cli::TolvaneCli cli;
	cli.config_directory = config_directory();
	cli.working_directory = std::filesystem::path(g_get_tmp_dir());
	cli.source = tolvane_cli::CliSource {tolvane_cli::File {executable()}};
	bundled::store(cli);
	g_setenv("TOLVANE_FAKE_SCRIPT", (folder_.path() / "script.json").c_str(), TRUE);
	g_setenv("TOLVANE_FAKE_RECORD", (folder_.path() / "record.jsonl").c_str(), TRUE);
	script(nlohmann::json::object());
	std::error_code ignored;
	std::filesystem::remove(sessions_file(), ignored);
}

void FakeTool::script(const nlohmann::json &script) const {
	std::ofstream(folder_.path() / "script.json") << script.dump();
}

std::vector<nlohmann::json> FakeTool::records() const {
	std::vector<nlohmann::json> records;
	std::ifstream file(folder_.path() / "record.jsonl");
	for (std::string line; std::getline(file, line);) {
		records.push_back(nlohmann::json::parse(line));
	}
	return records;
}

std::vector<nlohmann::json> FakeTool::await_records(size_t count) const {
	return await([count](const std::vector<nlohmann::json> &found) { return found.size() >= count; });
}

std::vector<nlohmann::json> FakeTool::await(const std::function<bool(const std::vector<nlohmann::json> &)> &enough,
                                            std::chrono::milliseconds within) const {
	std::vector<nlohmann::json> found;
	// Each record is one write of a descriptor closed after it.
	await_written(
	    folder_.path(),
	    [&] {
		    found = records();
		    return enough(found);
	    },
	    within);
	return found;
}

bool await_written(const std::filesystem::path &folder, const std::function<bool()> &condition,
                   std::chrono::milliseconds within) {
	// Watched before the first look, no write is missed.
	UniqueFd written(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
	::inotify_add_watch(written.get(), folder.c_str(), IN_CLOSE_WRITE);
	const auto deadline = std::chrono::steady_clock::now() + within;
	for (;;) {
		if (condition()) {
			return true;
		}
		const auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0) {
			return false;
		}
		pollfd watched {written.get(), POLLIN, 0};
		::poll(&watched, 1, static_cast<int>(left.count()));
		char events[4096];
		while (::read(written.get(), events, sizeof(events)) > 0) {
		}
	}
}

command::ChildProcess start_confined(const std::vector<std::string> &arguments) {
	command::Command call = child::command().value();
	call.arguments.insert(call.arguments.end(), arguments.begin(), arguments.end());
	call.input = command::Input::NullDevice;
	process_tree::configure_process_group(call);
	auto started = command::start(call);
	if (!std::holds_alternative<command::ChildProcess>(started)) {
		ADD_FAILURE() << "the fake tool did not start";
		std::abort();
	}
	return std::move(std::get<command::ChildProcess>(started));
}

command::ChildProcess start_server(const std::string &profile) {
	command::Command call = child::command().value();
	call.arguments = {"app",       "serve", "--exit-with-parent", std::to_string(::getpid()),
	                  "--profile", profile, "--token-from-stdin"};
	call.input = command::Input::Piped;
	call.capture_output = true;
	process_tree::configure_process_group(call);
	return std::move(std::get<command::ChildProcess>(command::start(call)));
}

bool process_runs(int pid) {
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	size_t after_name = content.rfind(')');
	if (after_name == std::string::npos || after_name + 2 >= content.size()) {
		return false;
	}
	char state = content[after_name + 2];
	return state != 'Z' && state != 'X';
}

} // namespace tolvane::testing
