#pragma once

#include "commands/dispatch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::commands {

// Thrown while a handler reads its arguments and state objects; its body has not run yet.
struct Refusal {
	std::string message;
};

// The page's arguments of one call, read as the bridge reads them: a missing required key or a value of the
// wrong type refuses the call before its body runs. An optional key that is absent or null is not given.
class Arguments {
public:
	Arguments(std::string command, nlohmann::json args, std::shared_ptr<const std::string> raw_body = nullptr)
	    : command_(std::move(command)), args_(std::move(args)), raw_body_(std::move(raw_body)) {
	}

	const std::string &command() const {
		return command_;
	}
	const nlohmann::json &all() const {
		return args_;
	}

	std::string text(const char *key) const;
	std::optional<std::string> optional_text(const char *key) const;
	// The bytes of a call posted with a raw body; null for a call with JSON arguments or a JSON body.
	const std::shared_ptr<const std::string> &raw_body() const {
		return raw_body_;
	}
	std::optional<bool> optional_boolean(const char *key) const;
	uint64_t whole_number(const char *key) const;
	// Any JSON value, passed on without inspection; only an absent key is missing.
	nlohmann::ordered_json any(const char *key) const;

	// "invalid args `{key}` for command `{command}`: {why}".
	Refusal refused(const char *key, const std::string &why) const;

	// The state object the shell manages, or the refusal of a call whose object is not managed.
	template <class T>
	T &managed(const std::shared_ptr<T> &object, const char *type) const {
		if (!object) {
			throw Refusal {"state not managed for field `" + std::string(type) + "` on command `" + command_ + "`"};
		}
		return *object;
	}

private:
	const nlohmann::json *given(const char *key) const;

	std::string command_;
	nlohmann::json args_;
	std::shared_ptr<const std::string> raw_body_;
};

// A JSON value as one compact text; invalid UTF-8 is replaced.
std::string compact(const nlohmann::json &value);
std::string compact(const nlohmann::ordered_json &value);

// A failure whose value is one text.
CommandFailed failed_with(const std::string &text);

} // namespace tolvane::commands
