#pragma once

#include "commands/bridge.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::testing {

extern const char *const PAGE_KEY;

// The page's side of the command bridge: posts a message as the page interface does and runs the main loop until
// the promise settles, as the program's loop would.
class PageCalls {
public:
	// Where a call's settling lands while the loop runs.
	using Pending = std::shared_ptr<std::optional<bridge::BridgeAnswer>>;

	PageCalls(const commands::AppHandle &app, const commands::Desktop &desktop) : app_(app), desktop_(desktop) {
	}

	bridge::BridgeAnswer post(const nlohmann::json &message, bool from_page = true,
	                          std::chrono::milliseconds within = std::chrono::seconds(15));
	// A call posted with a byte body, as the page interface posts `invoke(command, bytes, {headers})`.
	Pending begin_with_body(const std::string &command, const std::string &bytes, const nlohmann::json &headers);
	// The settled reply of a call from the embedded page, or the bridge's own refusal prefixed with "refused: ".
	std::string call(const std::string &command, const nlohmann::json &args = nlohmann::json::object(),
	                 std::chrono::milliseconds within = std::chrono::seconds(15));

	// A call from the embedded page, left to settle while the test goes on.
	Pending begin(const std::string &command, const nlohmann::json &args = nlohmann::json::object());
	// Its reply as `call` words it, running the loop until it settles; "never settled" when it does not in time.
	std::string settled(const Pending &pending, std::chrono::milliseconds within = std::chrono::seconds(10));

private:
	Pending posted(const nlohmann::json &message, bool from_page);

	const commands::AppHandle &app_;
	const commands::Desktop &desktop_;
};

// The whole text of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path &file);

// Runs the default main loop for a while, as the program's loop runs between calls.
void run_loop_for(std::chrono::milliseconds duration);

// Runs the default main loop until the condition holds, at most `within`; whether it came to hold. The condition
// is asked again after the loop has dispatched anything and, when `changes_in` names a folder, whenever a file in
// it was written, created, moved in or removed: what changes off the loop changes there.
bool run_loop_until(const std::function<bool()> &condition, std::chrono::milliseconds within = std::chrono::seconds(10),
                    const std::optional<std::filesystem::path> &changes_in = std::nullopt);

} // namespace tolvane::testing
