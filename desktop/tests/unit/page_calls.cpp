#include "page_calls.h"

#include <glib.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace tolvane::testing {

const char *const PAGE_KEY = "a key of this run";

bridge::BridgeAnswer PageCalls::post(const nlohmann::json &message, bool from_page, std::chrono::milliseconds within) {
	auto settled = std::make_shared<std::optional<bridge::BridgeAnswer>>();
	bridge::answer(app_, desktop_, message.dump(), PAGE_KEY, from_page,
	               [settled](bridge::BridgeAnswer answer) { *settled = std::move(answer); });
	const auto deadline = std::chrono::steady_clock::now() + within;
	while (!*settled && std::chrono::steady_clock::now() < deadline) {
		g_main_context_iteration(nullptr, FALSE);
		g_usleep(1000);
	}
	if (!*settled) {
		return bridge::BridgeError {"never settled"};
	}
	return **settled;
}

std::string PageCalls::call(const std::string &command, const nlohmann::json &args, std::chrono::milliseconds within) {
	bridge::BridgeAnswer answer = post({{"command", command}, {"args", args}, {"key", PAGE_KEY}}, true, within);
	if (auto *error = std::get_if<bridge::BridgeError>(&answer)) {
		return "refused: " + error->message;
	}
	return std::get<bridge::PageReply>(answer).json;
}

std::string file_text(const std::filesystem::path &file) {
	std::ifstream in(file);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

void run_loop_for(std::chrono::milliseconds duration) {
	const auto deadline = std::chrono::steady_clock::now() + duration;
	while (std::chrono::steady_clock::now() < deadline) {
		g_main_context_iteration(nullptr, FALSE);
		g_usleep(1000);
	}
}

} // namespace tolvane::testing
