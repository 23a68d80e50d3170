#pragma once

#include "common/outcome.h"
#include "logs/note_sink.h"
#include "process/command.h"
#include "process/launch_gate.h"
#include "process/tolvane_cli.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::child {

// What a call that ran to completion left behind.
struct Output {
	std::string standard_output;
	std::string standard_error;
	command::ExitStatus status;
};

// The base command of every call of the resolved tool; the caller appends its arguments.
Outcome<command::Command> command();
// The same for a given record of the tool.
Outcome<command::Command> command_for(const tolvane_cli::TolvaneCli &cli);

// Runs one call to completion under a lease of the gate, standard input closed, no time-out; a failed call is
// refused with what it said on standard error.
Outcome<Output> succeeded(const std::shared_ptr<launch_gate::LaunchGate> &gate,
                          const std::vector<std::string> &arguments, const std::string &label);

// `succeeded`, then every line the call wrote on standard error becomes a note; answers standard output.
Outcome<std::string> run_recording_warnings(const std::shared_ptr<launch_gate::LaunchGate> &gate,
                                            const std::vector<std::string> &arguments, const std::string &label,
                                            const logs::NoteSink &notes);

// "could not start {} ({}): {}".
std::string not_started(const command::Command &command, const std::string &label, int error_number);

// The reason a failed call gave: the rest of its last "Error: " line, else all it wrote; trimmed, and shown as
// `shown_output` shows it.
std::string refusal(const std::string &standard_error);

// What the tool wrote, as a failure text, an event or a note may quote it: every secret hidden (`redact_secrets`),
// then cut to its first 16,015 characters.
std::string shown_output(std::string_view output);

// "{label}: {line}" for every non-empty line of standard error.
std::vector<std::string> stderr_records(const std::string &label, const std::string &standard_error);

// The root of the development checkout this program was built from.
std::filesystem::path repo_root();

} // namespace tolvane::child
