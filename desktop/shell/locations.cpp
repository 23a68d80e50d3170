/*
 * Lists the places the program uses on this machine and opens one of them on request. The CLI and
 * config rows are built once with Locations, while the log row and the rows announced by the
 * server are made anew on each call from the values passed in. To open a place, reveal_location
 * finds its row by key, reveal settles on the nearest place that exists, and the Opener hands that
 * to the desktop. Where a row has no path, its note says why, and the same note becomes the
 * failure text.
 */
#include "shell/locations.h"

#include "common/overloaded.h"
#include "common/text.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace tolvane::locations {

namespace {

using nlohmann::ordered_json;
using std::filesystem::path;

const char *const NOT_RUNNING = "known once the local server is running";
const char *const NOT_ANNOUNCED = "not announced by this local server";
const char *const NO_CACHE = "none — no per-user cache directory could be determined, so results are not cached";

std::string shown(const path &place) {
	return text::lossy_utf8(place.native());
}

Location folder_row(const char *key, const char *label, std::optional<std::string> place,
                    std::optional<std::string> note) {
	return {key, "Directories", label, "Open folder", std::move(place), std::move(note), RevealMode::OpenFolder};
}

// A File gives only a path and a Checkout both a path and a note. Missing and Unshipped give only
// a note, so reveal has nothing to open for them.
Location cli_row(const tolvane_cli::TolvaneCli &cli) {
	Location row {"cli",        "Programs",   "tolvane CLI",           "Show in folder",
	              std::nullopt, std::nullopt, RevealMode::ShowInFolder};
	// The visit needs a handler for each alternative, so a new kind of source does not compile
	// until it is handled here.
	std::visit(Overloaded {
	               [&](const tolvane_cli::File &file) { row.path = shown(file.executable); },
	               [&](const tolvane_cli::Checkout &checkout) {
		               row.path = shown(cli.executable());
		               row.note = "a debug build: children run `uv run tolvane` from " + shown(checkout.root);
	               },
	               [&](const tolvane_cli::Missing &missing) {
		               row.note = "missing — " + missing.absence.describe(missing.location);
	               },
	               [&](const tolvane_cli::Unshipped &) {
		               row.note = std::string("missing — ") + tolvane_cli::NO_RESOURCE_DIRECTORY;
	               },
	           },
	           cli.source.source);
	return row;
}

// A row whose place the running server announced.
std::optional<std::string> announced_place(const std::optional<server_state::SidecarLocations> &announced,
                                           std::optional<std::string> server_state::SidecarLocations::*member) {
	// Empty both when no server has announced its places and when it left this one out;
	// announced_note tells the two apart.
	return announced ? (*announced).*member : std::nullopt;
}

// Nothing announced gives NOT_RUNNING, an announcement without this place gives `unannounced`, and
// one with it gives no note.
std::optional<std::string> announced_note(const std::optional<server_state::SidecarLocations> &announced,
                                          const std::optional<std::string> &place, const char *unannounced) {
	if (!announced) {
		return std::string(NOT_RUNNING);
	}
	return place ? std::nullopt : std::optional<std::string>(unannounced);
}

Location announced_row(const char *key, const char *group, const char *label,
                       const std::optional<server_state::SidecarLocations> &announced,
                       std::optional<std::string> server_state::SidecarLocations::*member, const char *unannounced) {
	// The note is worked out before the row is built, because it depends on `place`, which is
	// moved into the row.
	std::optional<std::string> place = announced_place(announced, member);
	std::optional<std::string> note = announced_note(announced, place, unannounced);
	// The group text decides both the action's wording and the reveal mode: "Directories" opens
	// the place itself, any other group shows it inside its folder. Renaming that group would
	// therefore change what the row does.
	bool folder = std::string(group) == "Directories";
	return {key,
	        group,
	        label,
	        folder ? "Open folder" : "Show in folder",
	        std::move(place),
	        std::move(note),
	        folder ? RevealMode::OpenFolder : RevealMode::ShowInFolder};
}

// With the error code, a place that cannot be examined counts as absent instead of throwing.
// Symbolic links are followed, so a dangling link is absent too.
bool place_exists(const path &place) {
	std::error_code error;
	return std::filesystem::exists(place, error);
}

Outcome<Done> launch_default(const path &folder) {
	GError *error = nullptr;
	// g_filename_to_uri accepts only absolute paths. When it fails, the launch is skipped and its
	// error supplies the text below.
	gchar *uri = g_filename_to_uri(std::filesystem::absolute(folder).c_str(), nullptr, &error);
	bool launched = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
	g_free(uri);
	if (!launched) {
		std::string text = error ? error->message : "no handler";
		g_clear_error(&error);
		return Failure {text};
	}
	return Done {};
}

// org.freedesktop.FileManager1.ShowItems on the session bus, as every common Linux file manager offers it.
Outcome<Done> show_in_file_manager(const path &item) {
	GError *error = nullptr;
	GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
	if (!bus) {
		std::string text = error->message;
		g_clear_error(&error);
		return Failure {text};
	}
	// The item must be absolute for this conversion; reveal_location passes a canonical path
	// whenever it can resolve one.
	gchar *uri = g_filename_to_uri(item.c_str(), nullptr, &error);
	GVariant *answer = nullptr;
	if (uri) {
		const gchar *uris[] = {uri, nullptr};
		// Blocks the calling thread until the file manager replies, for at most 5000 milliseconds.
		// The call takes over the floating variant with the arguments, so only the answer is
		// released here.
		answer = g_dbus_connection_call_sync(
		    bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
		    "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
	}
	g_free(uri);
	g_object_unref(bus);
	// Null after a failed conversion as well as after a failed call; `error` comes from whichever
	// failed.
	if (!answer) {
		std::string text = error ? error->message : "the file manager did not answer";
		g_clear_error(&error);
		return Failure {text};
	}
	g_variant_unref(answer);
	return Done {};
}

} // namespace

std::string Location::json() const {
	// An absent path or note is written as null, so each row has the same six keys. The ordered
	// type keeps them in the order given below.
	auto optional = [](const std::optional<std::string> &text) {
		return text ? ordered_json(*text) : ordered_json(nullptr);
	};
	ordered_json out {{"key", key},       {"group", group},         {"label", label},
	                  {"action", action}, {"path", optional(path)}, {"note", optional(note)}};
	return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Joins rows that are already JSON; an empty list gives "[]".
std::string rows_json(const std::vector<Location> &rows) {
	std::string out = "[";
	for (size_t i = 0; i < rows.size(); i++) {
		out += (i ? "," : "") + rows[i].json();
	}
	return out + "]";
}

// Climbs from the recorded path to the nearest ancestor that exists. If only /data exists of
// /data/a/b, the target is /data with exact false, opened as a folder.
Outcome<Target> reveal(const Location &location) {
	if (!location.path) {
		return Failure {"nothing to open: " + location.note.value_or("no path")};
	}
	const path own = *location.path;
	path place = own;
	while (!place_exists(place)) {
		// The root is its own parent and a relative path runs out of parents; without this test
		// the loop would not end for either.
		if (!place.has_parent_path() || place.parent_path() == place) {
			return Failure {*location.path + " does not exist, nor anything above it"};
		}
		place = place.parent_path();
	}
	bool exact = place == own;
	// An ancestor is opened as a folder even for a ShowInFolder row, since the item to point at is
	// not there.
	return Target {place, exact, location.mode == RevealMode::OpenFolder || !exact};
}

// The config row has either a path or a note, never both.
Locations::Locations(const tolvane_cli::TolvaneCli &cli)
    : cli_(cli_row(cli)),
      config_(folder_row("config", "Config",
                         cli.config_directory ? std::optional<std::string>(shown(*cli.config_directory)) : std::nullopt,
                         cli.config_directory
                             ? std::nullopt
                             : std::optional<std::string>("unresolved — each tolvane process decides its own"))) {
}

std::vector<Location> Locations::rows(const path &log_directory,
                                      const std::optional<server_state::SidecarLocations> &announced) const {
	using server_state::SidecarLocations;
	// Keys must stay distinct, because located returns the first row that matches.
	return {cli_,
	        config_,
	        folder_row("logs", "Logs", shown(log_directory), std::nullopt),
	        announced_row("cache", "Directories", "Local query results", announced, &SidecarLocations::cache, NO_CACHE),
	        announced_row("spill", "Directories", "Query spill (temporary files)", announced, &SidecarLocations::spill,
	                      NOT_ANNOUNCED),
	        announced_row("knowledge", "Directories", "Knowledge outbox", announced, &SidecarLocations::knowledge,
	                      NOT_ANNOUNCED),
	        announced_row("extension", "Files", "DuckDB tolvane extension", announced, &SidecarLocations::extension,
	                      NOT_ANNOUNCED)};
}

std::optional<Location> Locations::located(const std::string &key, const path &log_directory,
                                           const std::optional<server_state::SidecarLocations> &announced) const {
	// rows returns a fresh vector, so the matching row can be moved out of it.
	for (Location &row : rows(log_directory, announced)) {
		if (row.key == key) {
			return std::move(row);
		}
	}
	return std::nullopt;
}

Opener Opener::of_desktop() {
	return {launch_default, show_in_file_manager};
}

Outcome<std::string> reveal_location(const Locations &locations, const logs::DesktopLog &log,
                                     server_state::ServerState &server, const Opener &opener, const std::string &key) {
	std::optional<Location> row = locations.located(key, log.log_directory(), server.sidecar_locations());
	if (!row) {
		return Failure {"no such location: " + key};
	}
	Outcome<Target> target = reveal(*row);
	if (!target) {
		return Failure {target.failure()};
	}
	path place = target.value().place;
	if (!target.value().as_folder) {
		// Links are resolved only for a single item, so the file manager shows the folder that
		// holds the real file. If resolving fails, the path stays as it was.
		std::error_code ignored;
		if (path canonical = std::filesystem::canonical(place, ignored); !ignored) {
			place = canonical;
		}
	}
	Outcome<Done> opened = target.value().as_folder ? opener.open_folder(place) : opener.show_item(place);
	if (!opened) {
		return Failure {"could not open " + shown(place) + ": " + opened.failure()};
	}
	// `opened` is the place after climbing and resolving. `exact` was settled before links were
	// resolved, so an item reached through a link still counts as exact.
	ordered_json out {{"opened", shown(place)}, {"exact", target.value().exact}};
	return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace tolvane::locations
