/*
 * Turns one message posted by a page into a command call, and the command's outcome into the
 * page's answer. The origin and the key are checked before the command name is read. A refusal
 * settles as a BridgeError, while an answer or a failed command settles as a PageReply.
 */
#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace tolvane::bridge {

namespace {

using nlohmann::json;

PageReply reply(const commands::Reply &outcome) {
	if (auto *answered = std::get_if<commands::Answered>(&outcome)) {
		return {R"({"ok":true,"value":)" + answered->json + "}"};
	}
	return {R"({"ok":false,"error":)" + std::get<commands::CommandFailed>(outcome).json + "}"};
}

// An empty expected key matches nothing, so an unset key admits no message.
bool holds_key(const json &message, const std::string &key) {
	auto given = message.find("key");
	return !key.empty() && given != message.end() && given->is_string() && given->get<std::string>() == key;
}

} // namespace

const char *const REFUSED_ORIGIN = "the command bridge answers only the main window's page";

void answer(const shell::AppHandle &app, const commands::Desktop &desktop, const std::string &message,
            const std::string &key, bool from_embedded_page, Settle settle) {
	// Malformed text gives a discarded value instead of an exception; that is not an object, so
	// the next test refuses it.
	json parsed = json::parse(message, nullptr, false);
	if (!from_embedded_page || !parsed.is_object() || !holds_key(parsed, key)) {
		settle(BridgeError {REFUSED_ORIGIN});
		return;
	}
	auto command = parsed.find("command");
	if (command == parsed.end() || !command->is_string()) {
		settle(BridgeError {"the command bridge needs a command name"});
		return;
	}
	const std::string name = command->get<std::string>();
	auto args = parsed.find("args");
	const json arguments = args == parsed.end() || args->is_null() ? json::object() : *args;
	const bool known = commands::dispatch(app, desktop, name, arguments, [settle](const commands::Reply &outcome) {
		if (auto *refused = std::get_if<commands::Refused>(&outcome)) {
			settle(BridgeError {refused->message});
		} else {
			settle(reply(outcome));
		}
	});
	if (!known) {
		settle(BridgeError {commands::not_found(name)});
	}
}

} // namespace tolvane::bridge
