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

bool holds_key(const json &message, const std::string &key) {
	auto given = message.find("key");
	return !key.empty() && given != message.end() && given->is_string() && given->get<std::string>() == key;
}

} // namespace

const char *const REFUSED_ORIGIN = "the command bridge answers only the main window's page";

BridgeAnswer answer(const shell::AppHandle &app, const commands::Desktop &desktop, const std::string &message,
                    const std::string &key, bool from_embedded_page) {
	json parsed = json::parse(message, nullptr, false);
	if (!from_embedded_page || !parsed.is_object() || !holds_key(parsed, key)) {
		return BridgeError {REFUSED_ORIGIN};
	}
	auto command = parsed.find("command");
	if (command == parsed.end() || !command->is_string()) {
		return BridgeError {"the command bridge needs a command name"};
	}
	const std::string name = command->get<std::string>();
	auto args = parsed.find("args");
	const json arguments = args == parsed.end() || args->is_null() ? json::object() : *args;
	std::optional<commands::Reply> outcome = commands::dispatch(app, desktop, name, arguments);
	if (!outcome) {
		return BridgeError {commands::not_found(name)};
	}
	if (auto *refused = std::get_if<commands::Refused>(&*outcome)) {
		return BridgeError {refused->message};
	}
	return reply(*outcome);
}

} // namespace tolvane::bridge
