/*
 * Reads typed values out of one call's JSON arguments and writes JSON text for replies. A reader
 * that cannot give its value throws the `Refusal` built by `refused`, which `dispatch` catches and
 * answers as `Refused`. Handlers should therefore read their arguments before they change
 * anything.
 */
#include "commands/command_call.h"

namespace tolvane::commands {

using nlohmann::json;

// Folds arguments that are not an object, an absent key and a null value into one null pointer.
// Otherwise the pointer leads into `args_` and is valid only as long as this object.
const json *Arguments::given(const char *key) const {
	auto found = args_.is_object() ? args_.find(key) : args_.end();
	if (found == args_.end() || found->is_null()) {
		return nullptr;
	}
	return &*found;
}

Refusal Arguments::refused(const char *key, const std::string &why) const {
	return Refusal {"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why};
}

std::string Arguments::text(const char *key) const {
	std::optional<std::string> value = optional_text(key);
	if (!value) {
		throw refused(key, "missing required key");
	}
	return *value;
}

std::optional<std::string> Arguments::optional_text(const char *key) const {
	const json *value = given(key);
	if (!value) {
		return std::nullopt;
	}
	if (!value->is_string()) {
		throw refused(key, "expected a string");
	}
	return value->get<std::string>();
}

std::optional<bool> Arguments::optional_boolean(const char *key) const {
	const json *value = given(key);
	if (!value) {
		return std::nullopt;
	}
	if (!value->is_boolean()) {
		throw refused(key, "expected a boolean");
	}
	return value->get<bool>();
}

uint64_t Arguments::whole_number(const char *key) const {
	const json *value = given(key);
	if (!value) {
		throw refused(key, "missing required key");
	}
	// The JSON parser stores a literal such as 5 as unsigned, while -1 is stored as signed and 5.0
	// as floating point, so both of those are refused.
	if (!value->is_number_unsigned()) {
		throw refused(key, "expected a whole number that is not negative");
	}
	return value->get<uint64_t>();
}

nlohmann::ordered_json Arguments::any(const char *key) const {
	// Does not use `given`, because here an explicit null is a value to pass on.
	auto found = args_.is_object() ? args_.find(key) : args_.end();
	if (found == args_.end()) {
		throw refused(key, "missing required key");
	}
	return nlohmann::ordered_json::parse(found->dump());
}

std::string compact(const json &value) {
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string compact(const nlohmann::ordered_json &value) {
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandFailed failed_with(const std::string &text) {
	// The text becomes a quoted JSON string, so it can be joined into a reply unchanged.
	return CommandFailed {compact(json(text))};
}

} // namespace tolvane::commands
