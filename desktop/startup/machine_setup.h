#pragma once

#include "common/event_sink.h"
#include "common/outcome.h"
#include "logs/note_sink.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::path_install_output {

// What the tool's PATH installer printed: things left for the user and texts for the log, in the tool's order.
struct PathInstallOutput {
	std::vector<std::string> notices;
	std::vector<std::string> warnings;

	// Output that is not a JSON object with those arrays counts as neither; members that are not texts are skipped.
	static PathInstallOutput read(std::string_view bytes);
};

} // namespace tolvane::path_install_output

namespace tolvane::setup {

using std::filesystem::path;

// The payload of `agents-configured`.
struct AgentSetupReport {
	std::vector<std::string> configured;
	std::vector<std::string> failed;

	std::string json() const;
};

// The payload of `path-configured`: exactly one of the two.
struct PathSetupReport {
	std::optional<std::string> error;
	std::optional<std::string> notice;

	std::string json() const;
};

// The coding agents installed for the user, by the folder each keeps in the home directory, in the order tried.
std::vector<std::string> detect_agents(const path &home);

// Configures every detected agent through the tool, one note per agent.
AgentSetupReport auto_setup_agents(const std::shared_ptr<launch_gate::LaunchGate> &gate, const path &home,
                                   const logs::NoteSink &notes);

// Puts the tool on the user's PATH unless the user opted out; the installer's output, or the failure of the call.
Outcome<path_install_output::PathInstallOutput>
install_cli_on_path(const std::shared_ptr<launch_gate::LaunchGate> &gate);

// The two set-up passes, each run once on the blocking pool: what they did is noted as it happens, and what the
// page is told comes back. The agents' pass tells nothing when it found no agent (or no home directory).
std::optional<AgentSetupReport> set_up_agents(const std::optional<path> &home,
                                              const std::shared_ptr<launch_gate::LaunchGate> &gate,
                                              const logs::NoteSink &notes);
std::vector<PathSetupReport> set_up_path(const logs::NoteSink &notes,
                                         const std::shared_ptr<launch_gate::LaunchGate> &gate);

// Runs both passes on the pool, so that the window never waits for them, and tells the page on the main thread.
void start_machine_setup(runtime::BlockingPool &pool, const std::shared_ptr<launch_gate::LaunchGate> &gate,
                         const logs::NoteSink &notes, const EventSink &emit, const std::optional<path> &home);

} // namespace tolvane::setup
