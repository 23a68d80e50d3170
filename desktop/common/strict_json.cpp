#include "common/strict_json.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::strict_json {

namespace {

struct RepeatedKey : std::runtime_error {
	using std::runtime_error::runtime_error;
};

} // namespace

Outcome<nlohmann::json> parse(std::string_view text) {
	std::vector<std::set<std::string>> open_objects;
	auto refuse_repeats = [&](int, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
		switch (event) {
		case nlohmann::json::parse_event_t::object_start:
			open_objects.emplace_back();
			break;
		case nlohmann::json::parse_event_t::object_end:
			open_objects.pop_back();
			break;
		case nlohmann::json::parse_event_t::key:
			if (!open_objects.back().insert(parsed.get<std::string>()).second) {
				throw RepeatedKey("a key repeats: " + parsed.dump());
			}
			break;
		default:
			break;
		}
		return true;
	};
	try {
		return nlohmann::json::parse(text, refuse_repeats);
	} catch (const RepeatedKey &repeated) {
		return Failure {repeated.what()};
	} catch (const nlohmann::json::exception &fault) {
		return Failure {fault.what()};
	}
}

} // namespace tolvane::strict_json
