#pragma once

#include "common/outcome.h"
#include "logs/desktop_log.h"
#include "process/tolvane_cli.h"
#include "supervision/server_state.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::locations {

enum class RevealMode { OpenFolder, ShowInFolder };

// One row of the machine settings' locations.
struct Location {
	std::string key;
	std::string group;
	std::string label;
	std::string action;
	std::optional<std::string> path;
	std::optional<std::string> note;
	RevealMode mode = RevealMode::OpenFolder;

	std::string json() const;
};

// What revealing a row opens: the nearest existing place at or above its path.
struct Target {
	std::filesystem::path place;
	bool exact = false;
	bool as_folder = true;
};

Outcome<Target> reveal(const Location &location);

// The two rows fixed for the process (the tool and the configuration directory); the others follow the server.
class Locations {
public:
	explicit Locations(const tolvane_cli::TolvaneCli &cli);

	std::vector<Location> rows(const std::filesystem::path &log_directory,
	                           const std::optional<server_state::SidecarLocations> &announced) const;
	std::optional<Location> located(const std::string &key, const std::filesystem::path &log_directory,
	                                const std::optional<server_state::SidecarLocations> &announced) const;

private:
	Location cli_;
	Location config_;
};

// How a place reaches the desktop: its default handler for a folder, the file manager for an item to select.
struct Opener {
	std::function<Outcome<Done>(const std::filesystem::path &folder)> open_folder;
	std::function<Outcome<Done>(const std::filesystem::path &item)> show_item;

	// The desktop's default handler and the file manager over the session bus.
	static Opener of_desktop();
};

std::string rows_json(const std::vector<Location> &rows);
// The `reveal_location` command: a `Reveal` object, or the failure text.
Outcome<std::string> reveal_location(const Locations &locations, const logs::DesktopLog &log,
                                     server_state::ServerState &server, const Opener &opener, const std::string &key);

} // namespace tolvane::locations
