#pragma once

#include "common/outcome.h"
#include "logs/buffer.h"
#include "logs/desktop_log.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::logs {

// The page's arguments of `read_server_log`; an absent one takes its default.
struct LogViewRequest {
	std::optional<std::string> search;
	std::optional<buffer::LogSort> sort;
	std::optional<bool> descending;
	std::optional<uint64_t> before;
	std::optional<uint64_t> after;
	std::optional<uint64_t> limit;
	std::optional<bool> first;

	// The command's JSON object (camelCase keys); a value of the wrong type is refused.
	static Outcome<LogViewRequest> from_command(const nlohmann::json &arguments);
};

// One page of the merged logs and the folder they are read from.
struct LogView {
	std::string directory;
	buffer::LogPage page;

	std::string json() const;
};

LogView read_server_log(DesktopLog &log, const LogViewRequest &request);

constexpr uint64_t DEFAULT_LIMIT = 300;
constexpr uint64_t LARGEST_LIMIT = 2000;

} // namespace tolvane::logs
