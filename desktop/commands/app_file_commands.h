#pragma once

#include "commands/task.h"
#include "common/outcome.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::app_downloads {

// A file an app hands over through the page: the name to suggest (never empty) and its bytes.
struct HandedOver {
	static constexpr size_t MAX_BYTES = 64 * 1024 * 1024;

	std::string name;
	std::shared_ptr<const std::string> bytes;

	// `file_name` is the page's URI-component encoding of the name; `body` is null for a body that was not bytes.
	static Outcome<HandedOver> from_request(const std::optional<std::string> &file_name,
	                                        std::shared_ptr<const std::string> body);
	// Writes the bytes to `destination` whole, or leaves what was there: "{destination}: {reason}".
	Outcome<Done> write_to(const std::filesystem::path &destination) const;
};

// The name a header value of the page suggests: its last path component after form decoding, else "download".
std::string suggested_name(const std::string &file_name);

} // namespace tolvane::app_downloads

namespace tolvane::commands {

// `save_app_file`.
const AsyncTable &app_file_command_table();

} // namespace tolvane::commands
