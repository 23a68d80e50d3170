#pragma once

#include "common/outcome.h"
#include "logs/desktop_log.h"
#include "session/desktop_children.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::updates::relaunch {

// What starting the installed version needs of the shell.
class RelaunchSeams {
public:
	virtual ~RelaunchSeams() = default;
	virtual void note(const std::string &line) = 0;
	// Replaces this process by the installed program; returns only when that could not be done.
	virtual void restart() = 0;
};

// Replaces the running process by the program and its arguments; answers only on failure.
using Exec = std::function<Outcome<Done>(const std::filesystem::path &program, const std::vector<std::string> &args)>;
Outcome<Done> exec_program(const std::filesystem::path &program, const std::vector<std::string> &args);

// The arguments this process was started with.
std::vector<std::string> own_arguments();

// The seams over the application: the restart starts the executable the installation replaced.
class ShellRelaunch : public RelaunchSeams {
public:
	ShellRelaunch(std::shared_ptr<logs::DesktopLog> log,
	              std::shared_ptr<session::desktop_children::DesktopChildren> children,
	              std::optional<std::filesystem::path> executable, Exec exec = exec_program)
	    : log_(std::move(log)), children_(std::move(children)), executable_(std::move(executable)),
	      exec_(std::move(exec)) {
	}

	void note(const std::string &line) override;
	void restart() override;

private:
	std::shared_ptr<logs::DesktopLog> log_;
	std::shared_ptr<session::desktop_children::DesktopChildren> children_;
	std::optional<std::filesystem::path> executable_;
	Exec exec_;
};

// Starts the installed version in place of this process.
void carry_out(RelaunchSeams &seams);

} // namespace tolvane::updates::relaunch
