#pragma once

#include "commands/app_handle.h"
#include "process/tolvane_cli.h"
#include "updates/shell_hooks.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::setup {

using std::filesystem::path;

// What the start-up reads from the process's surroundings; an empty environment value counts as unset.
struct Surroundings {
	std::optional<std::string> tolvane_bin;
	std::optional<std::string> tolvane_config_dir;
	std::optional<std::string> xdg_config_home;
	std::optional<path> home;
	std::optional<path> temporary;
	std::optional<path> resource_directory;
	path starting_directory;
	updates::shell_hooks::UpdateSurroundings updates;

	static Surroundings of_this_process();
};

// The user's configuration directory by the XDG rule, joined with "tolvane"; none without a home directory.
std::optional<path> tolvane_config_dir(const std::optional<std::string> &xdg_config_home,
                                       const std::optional<path> &home);

// The command-line tool, its configuration directory and its children's working directory.
tolvane_cli::TolvaneCli resolved_cli(const Surroundings &surroundings, bool debug_build);

// "Tolvane {} starting: {} build, {} {}, pid {}": a "packaged" build, or a "development" one, as the update dialog
// calls a build that carries no package kind.
std::string startup_note(const std::string &version, bool packaged, long pid);

// Makes every long-lived object of the process, in the order the start-up depends on, and writes the two
// start-up notes. The resolved tool is stored first, before anything can start a child.
commands::AppHandle managed_state(const Surroundings &surroundings, bool debug_build, EventSink emit);

// Asks the tool, off the main thread, what the page's first start of the default profile will need, so that the
// calls run while the window and its page load; a cancel of that start reaches them.
void ask_resume_ahead(commands::AppHandle &app);

// A window asked to close: only the main window's close stops the local server, a waiting sign-in and the
// session children.
void window_closing(const commands::AppHandle &app, const std::string &label);
// The event loop is ending: the same stops, which then find nothing left after a closed main window.
void loop_exiting(const commands::AppHandle &app);

} // namespace tolvane::setup
