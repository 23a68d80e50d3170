#include "supervision/server_state.h"

#include "logs/redaction.h"
#include "session/token_lines.h"

#include <map>
#include <stdexcept>

namespace tolvane::server_state {

namespace {

using nlohmann::json;

struct Fault : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The handshake's keys and where each goes; any other key is skipped.
using Text = std::string RawHandshake::*;
using Optional = std::optional<std::string> RawHandshake::*;
using Location = std::optional<std::string> SidecarLocations::*;
const std::map<std::string, Text> REQUIRED_TEXTS = {{"control_token", &RawHandshake::control_token},
                                                    {"endpoint", &RawHandshake::endpoint}};
const std::map<std::string, Optional> OPTIONAL_TEXTS = {
    {"catalog", &RawHandshake::catalog}, {"profile", &RawHandshake::profile}, {"log", &RawHandshake::log}};
const std::map<std::string, Location> LOCATIONS = {{"cache", &SidecarLocations::cache},
                                                   {"spill", &SidecarLocations::spill},
                                                   {"extension", &SidecarLocations::extension},
                                                   {"knowledge", &SidecarLocations::knowledge}};

bool is_known(const std::string &key) {
	return key == "port" || REQUIRED_TEXTS.count(key) || OPTIONAL_TEXTS.count(key) || LOCATIONS.count(key);
}

// The line read as JSON; a known key of the handshake object that occurs twice is a fault.
json read_object(std::string_view line) {
	int object_depth = -1;
	std::map<std::string, int> seen;
	auto refuse_known_repeats = [&](int depth, json::parse_event_t event, json &parsed) {
		if (event == json::parse_event_t::object_start && object_depth < 0) {
			object_depth = depth + 1;
		} else if (event == json::parse_event_t::key && depth == object_depth) {
			std::string key = parsed.get<std::string>();
			if (is_known(key) && ++seen[key] > 1) {
				throw Fault("the key `" + key + "` occurs twice");
			}
		}
		return true;
	};
	json value = json::parse(line, refuse_known_repeats);
	if (!value.is_object()) {
		throw Fault("expected an object, found " + std::string(value.type_name()));
	}
	return value;
}

const json &required(const json &object, const char *key) {
	auto found = object.find(key);
	if (found == object.end()) {
		throw Fault(std::string("missing key `") + key + "`");
	}
	return *found;
}

std::string text_of(const json &object, const std::string &key) {
	const json &value = required(object, key.c_str());
	if (!value.is_string()) {
		throw Fault("`" + key + "` is " + value.type_name() + ", expected a string");
	}
	return value.get<std::string>();
}

std::optional<std::string> optional_text_of(const json &object, const std::string &key) {
	auto found = object.find(key);
	if (found == object.end() || found->is_null()) {
		return std::nullopt;
	}
	if (!found->is_string()) {
		throw Fault("`" + key + "` is " + found->type_name() + ", expected a string or null");
	}
	return found->get<std::string>();
}

uint16_t port_of(const json &object) {
	const json &value = required(object, "port");
	if (!value.is_number_unsigned() || value.get<uint64_t>() > 65535) {
		throw Fault("`port` is not a whole number from 0 to 65535");
	}
	return static_cast<uint16_t>(value.get<uint64_t>());
}

RawHandshake read(std::string_view line) {
	json object = read_object(line);
	RawHandshake raw;
	raw.port = port_of(object);
	for (const auto &[key, field] : REQUIRED_TEXTS) {
		raw.*field = text_of(object, key);
	}
	for (const auto &[key, field] : OPTIONAL_TEXTS) {
		raw.*field = optional_text_of(object, key);
	}
	for (const auto &[key, field] : LOCATIONS) {
		raw.locations.*field = optional_text_of(object, key);
	}
	return raw;
}

std::string quoted(std::string_view line) {
	return json(std::string(line)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string refusal(std::string_view line, const std::string &fault) {
	size_t start = line.find_first_not_of(" \t\r\n");
	if (start != std::string_view::npos && line[start] == '{') {
		return "unexpected handshake: " + fault;
	}
	// A banner or an error printed instead of the handshake is shown, with any secret in it hidden.
	return "unexpected handshake " + logs::redact_secrets(quoted(line)) + ": " + fault;
}

} // namespace

Outcome<RawHandshake> RawHandshake::parse(std::string_view line) {
	try {
		return read(line);
	} catch (const Fault &fault) {
		return Failure {refusal(line, fault.what())};
	} catch (const json::exception &fault) {
		return Failure {refusal(line, session::token_lines::Strict::describe(fault))};
	}
}

Handshake Handshake::of(const RawHandshake &raw) {
	return Handshake {"http://127.0.0.1:" + std::to_string(raw.port), raw.port, raw.catalog, raw.log, raw.endpoint,
	                  raw.profile};
}

void to_json(nlohmann::ordered_json &json, const Handshake &handshake) {
	auto optional = [](const std::optional<std::string> &value) {
		return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
	};
	json = nlohmann::ordered_json {{"base_url", handshake.base_url}, {"port", handshake.port},
	                               {"catalog", optional(handshake.catalog)}, {"log", optional(handshake.log)},
	                               {"endpoint", handshake.endpoint}, {"profile", optional(handshake.profile)}};
}

std::string Handshake::json() const {
	return nlohmann::ordered_json(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvane::server_state
