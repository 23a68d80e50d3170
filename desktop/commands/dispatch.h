#pragma once

#include "commands/app_handle.h"
#include "common/outcome.h"
#include "shell/locations.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::commands {

// The command's answer, as compact JSON.
struct Answered {
	std::string json;
};
// The command ran and failed: a JSON text, or an object with `reason` and an optional `message`.
struct CommandFailed {
	std::string json;
};
// The bridge refused the call and nothing ran: missing or mistyped arguments, or a state object not managed.
struct Refused {
	std::string message;
};
using Reply = std::variant<Answered, CommandFailed, Refused>;

// What the commands reach of the desktop: its default handler for links, and the opener of locations.
struct Desktop {
	std::function<Outcome<Done>(const std::string &uri)> open_uri;
	locations::Opener opener;
	// Told each answer to the watch for sign-ins made elsewhere, so that the window tests count its looks; nothing
	// in the program itself.
	std::function<void(bool written)> sessions_asked;

	static Desktop of_this_session();
};

// Settles one call; called once, on the main thread.
using Respond = std::function<void(Reply)>;

// Hands one command call of the page to its handler. A synchronous command has answered when this returns; an
// asynchronous one answers later, from its task. False when no command has that name: nothing runs and `respond` is
// never called. `raw_body` holds the bytes of a call posted with a raw body instead of JSON arguments.
bool dispatch(const commands::AppHandle &app, const Desktop &desktop, const std::string &name,
              const nlohmann::json &args, std::shared_ptr<const std::string> raw_body, Respond respond);

// The refusal of a name no command has.
std::string not_found(const std::string &name);

} // namespace tolvane::commands
