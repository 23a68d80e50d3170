/*
 * Writes text as a JSON string literal, replacing malformed UTF-8 instead of throwing.
 */
#include "shell/app_handle.h"

#include <nlohmann/json.hpp>

namespace tolvane::shell {

std::string json_text(const std::string &text) {
	return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvane::shell
