#pragma once

#include "common/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::server_state {

// Where the running local server keeps its cache, spill, extension and knowledge; shown in the settings page's
// location rows, never in the page's handshake.
struct SidecarLocations {
	std::optional<std::string> cache;
	std::optional<std::string> spill;
	std::optional<std::string> extension;
	std::optional<std::string> knowledge;
};

// The local server's handshake line as it announced itself.
struct RawHandshake {
	uint16_t port = 0;
	// Authorises the desktop program's own requests to the server; never given to the page.
	std::string control_token;
	std::string endpoint;
	std::optional<std::string> catalog;
	std::optional<std::string> profile;
	std::optional<std::string> log;
	SidecarLocations locations;

	// One handshake line, its surrounding white space already removed.
	static Outcome<RawHandshake> parse(std::string_view line);
};

// What the page learns of a started local server.
struct Handshake {
	std::string base_url;
	uint16_t port = 0;
	std::optional<std::string> catalog;
	std::optional<std::string> log;
	std::string endpoint;
	std::optional<std::string> profile;

	static Handshake of(const RawHandshake &raw);
	// One compact object with the six keys in order; an empty optional is null.
	std::string json() const;
};

void to_json(nlohmann::ordered_json &json, const Handshake &handshake);

} // namespace tolvane::server_state
