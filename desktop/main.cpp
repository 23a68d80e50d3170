// tolvane_desktop: resolves the command-line tool once, opens the desktop log and supervises the tool's children
// until it is asked to stop.

#include "logs/files.h"
#include "session/desktop_children.h"
#include "supervision/bundled.h"
#include "supervision/child.h"
#include "supervision/tolvane_cli.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using std::filesystem::path;
using namespace tolvane;

#ifdef TOLVANE_DESKTOP_DEBUG_BUILD
constexpr bool DEBUG_BUILD = true;
#else
constexpr bool DEBUG_BUILD = false;
#endif

// An environment variable, an empty value counting as unset.
std::optional<std::string> setting(const char *name) {
	const char *value = g_getenv(name);
	if (!value || !*value) {
		return std::nullopt;
	}
	return std::string(value);
}

// XDG's user configuration directory joined with "tolvane".
std::optional<path> user_config_directory() {
	if (std::optional<std::string> xdg = setting("XDG_CONFIG_HOME"); xdg && path(*xdg).is_absolute()) {
		return path(*xdg) / "tolvane";
	}
	const char *home = g_get_home_dir();
	if (!home || !*home) {
		return std::nullopt;
	}
	return path(home) / ".config" / "tolvane";
}

tolvane_cli::TolvaneCli resolved_cli() {
	tolvane_cli::TolvaneCli cli;
	std::optional<std::string> config = setting("TOLVANE_CONFIG_DIR");
	cli.config_directory = config ? std::optional<path>(*config) : user_config_directory();
	std::error_code ignored;
	if (path temporary = g_get_tmp_dir(); std::filesystem::is_directory(temporary, ignored)) {
		cli.working_directory = temporary;
	}
	std::optional<std::string> tolvane_bin = setting("TOLVANE_BIN");
	std::optional<path> given;
	if (tolvane_bin) {
		given = tolvane_cli::given_tool(*tolvane_bin, std::filesystem::current_path(ignored));
	}
	cli.source = tolvane_cli::CliSource::resolve(DEBUG_BUILD, given,
	                                             bundled::tolvane_location(std::nullopt), child::repo_root());
	return cli;
}

gboolean quit(gpointer loop) {
	g_main_loop_quit(static_cast<GMainLoop *>(loop));
	return G_SOURCE_REMOVE;
}

} // namespace

int main() {
	// A write to a child that has ended fails with an error instead of ending the program.
	std::signal(SIGPIPE, SIG_IGN);
	bundled::store(resolved_cli());
	const tolvane_cli::TolvaneCli &cli = bundled::tolvane();
	logs::files::LogFiles::for_shell(cli.config_directory, g_get_tmp_dir()).record(cli.describe());

	auto children = session::desktop_children::DesktopChildren::create();
	GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
	g_unix_signal_add(SIGTERM, quit, loop);
	g_unix_signal_add(SIGINT, quit, loop);
	g_main_loop_run(loop);
	children->stop_all();
	g_main_loop_unref(loop);
	return 0;
}
