/*
 * Turns one message posted by a page into one command call and settles it with the outcome.
 * `answer` parses the text, checks the origin flag and the key, then takes out the command name,
 * the arguments and the byte body and gives them to `commands::dispatch`. The order matters:
 * nothing about the command is read until the key has matched. Outcomes come back through a
 * callback that turns them into a page reply or a bridge error.
 */
#include "commands/bridge.h"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace tolvane::bridge {

namespace {

using nlohmann::json;

// The outcome already holds serialised JSON, so it is joined in unquoted: an answer of `true`
// gives {"ok":true,"value":true}. The caller must take out `Refused` first, as std::get would
// throw on it.
PageReply reply(const commands::Reply &outcome) {
	if (auto *answered = std::get_if<commands::Answered>(&outcome)) {
		return {R"({"ok":true,"value":)" + answered->json + "}"};
	}
	return {R"({"ok":false,"error":)" + std::get<commands::CommandFailed>(outcome).json + "}"};
}

// An empty expected key matches no message, not even one that posts an empty `key`. The type is
// tested before the read because get throws on a value that is not a string.
bool holds_key(const json &message, const std::string &key) {
	auto given = message.find("key");
	return !key.empty() && given != message.end() && given->is_string() && given->get<std::string>() == key;
}

// The arguments a command reads: the JSON object posted as `args`, or for a message with a body its headers and a
// body that was not bytes.
json arguments_of(const json &message) {
	auto headers = message.find("headers");
	auto body = message.find("body");
	// One of the three fields is enough to mark a message with a body, and `args` is then ignored.
	// With `headers` {"a":"b"} and `bytes` "aGk=" the command reads {"headers":{"a":"b"}}, while
	// the two bytes "hi" travel apart through `raw_body_of`.
	if (headers != message.end() || body != message.end() || message.contains("bytes")) {
		json form = {{"headers", headers == message.end() ? json::object() : *headers}};
		if (body != message.end()) {
			form["body"] = *body;
		}
		return form;
	}
	auto args = message.find("args");
	return args == message.end() || args->is_null() ? json::object() : *args;
}

// The byte body of a message, sent as base64 text because the message handler keeps only JSON values.
std::shared_ptr<const std::string> raw_body_of(const json &message) {
	auto bytes = message.find("bytes");
	if (bytes == message.end() || !bytes->is_string()) {
		return nullptr;
	}
	gsize length = 0;
	guchar *decoded = g_base64_decode(bytes->get_ref<const std::string &>().c_str(), &length);
	// Built with the decoder's length, since the bytes may hold zeros that would end a C string
	// early.
	auto body = std::make_shared<const std::string>(reinterpret_cast<const char *>(decoded), length);
	g_free(decoded);
	return body;
}

} // namespace

const char *const REFUSED_ORIGIN = "the command bridge answers only the main window's page";

void answer(const commands::AppHandle &app, const commands::Desktop &desktop, const std::string &message,
            const std::string &key, bool from_embedded_page, Settle settle) {
	// With exceptions turned off, malformed text gives a discarded value; that is not an object,
	// so the next test refuses it.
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
	// The callback holds its own copy of `settle`, because an asynchronous command calls it after
	// this function has returned.
	const bool known = commands::dispatch(app, desktop, name, arguments_of(parsed), raw_body_of(parsed),
	                                      [settle](const commands::Reply &outcome) {
		                                      if (auto *refused = std::get_if<commands::Refused>(&outcome)) {
			                                      settle(BridgeError {refused->message});
		                                      } else {
			                                      settle(reply(outcome));
		                                      }
	                                      });
	// `dispatch` has not called the callback when it returns false, so this is the call's first
	// and only answer.
	if (!known) {
		settle(BridgeError {commands::not_found(name)});
	}
}

} // namespace tolvane::bridge
