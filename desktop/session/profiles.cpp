/*
 * Runs the tool's profile commands and turns their JSON listing into typed rows. list passes the
 * command's standard output to read_listing, which parses it and has read_row check each element.
 * A shape error inside a row travels as an exception up to read_listing and leaves it as an
 * ordinary Failure. resume_target builds on list and then picks one row, while save runs a
 * separate rename command.
 */
#include "session/profiles.h"

#include "common/strict_json.h"
#include "process/child.h"

namespace tolvane::profiles {

namespace {

using nlohmann::json;

// Thrown by the row readers and caught in read_listing, so it does not reach callers.
struct ListingFault : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The pointer refers into the row, so it is valid only while that row lives unchanged.
const json *member(const json &row, const char *key) {
	auto found = row.find(key);
	return found == row.end() ? nullptr : &*found;
}

// An absent optional key gives an empty string, but a present null is a fault, because null is not
// a string.
std::string text_member(const json &row, const char *key, bool required) {
	const json *value = member(row, key);
	if (!value) {
		if (required) {
			throw ListingFault(std::string("a row has no \"") + key + "\"");
		}
		return {};
	}
	if (!value->is_string()) {
		throw ListingFault(std::string("\"") + key + "\" is not a string");
	}
	return value->get<std::string>();
}

// Absent and null both give none; any other value that is not a string is a fault.
std::optional<std::string> nullable_text_member(const json &row, const char *key) {
	const json *value = member(row, key);
	if (!value || value->is_null()) {
		return std::nullopt;
	}
	return text_member(row, key, true);
}

std::optional<bool> nullable_bool_member(const json &row, const char *key) {
	const json *value = member(row, key);
	if (!value || value->is_null()) {
		return std::nullopt;
	}
	if (!value->is_boolean()) {
		throw ListingFault(std::string("\"") + key + "\" is not a boolean");
	}
	return value->get<bool>();
}

// The object check comes first because the member lookups after it expect an object. Keys not read
// here are ignored.
ProfileRow read_row(const json &row) {
	if (!row.is_object()) {
		throw ListingFault("a row is not an object");
	}
	ProfileRow profile;
	profile.name = text_member(row, "name", true);
	profile.endpoint = nullable_text_member(row, "endpoint");
	profile.token_store = text_member(row, "token_store", false);
	const json *is_default = member(row, "default");
	if (is_default && !is_default->is_boolean()) {
		throw ListingFault("\"default\" is not a boolean");
	}
	// An absent "default" counts as false.
	profile.is_default = is_default && is_default->get<bool>();
	profile.terminal_signed_in = nullable_bool_member(row, "terminal_signed_in");
	return profile;
}

Failure unexpected(const std::string &fault) {
	return Failure {"unexpected profile listing: " + fault};
}

} // namespace

// Uses ordered_json because plain nlohmann::json would sort the keys by name.
std::string ProfileRow::to_json() const {
	nlohmann::ordered_json row;
	row["name"] = name;
	row["endpoint"] = endpoint ? nlohmann::ordered_json(*endpoint) : nlohmann::ordered_json(nullptr);
	row["token_store"] = token_store;
	row["default"] = is_default;
	row["terminal_signed_in"] =
	    terminal_signed_in ? nlohmann::ordered_json(*terminal_signed_in) : nlohmann::ordered_json(nullptr);
	return row.dump();
}

Outcome<std::vector<ProfileRow>> read_listing(std::string_view listing) {
	Outcome<json> parsed = strict_json::parse(listing);
	if (!parsed) {
		return unexpected(parsed.failure());
	}
	if (!parsed.value().is_array()) {
		return unexpected("the listing is not an array");
	}
	std::vector<ProfileRow> rows;
	try {
		for (const json &row : parsed.value()) {
			rows.push_back(read_row(row));
		}
	} catch (const ListingFault &fault) {
		// One bad row rejects the whole listing; the rows read before it are discarded.
		return unexpected(fault.what());
	}
	return rows;
}

// With a default row "a" in the store "session" and a row "b" in another store, no name gives
// BrowserSession "a" and the name "b" gives OtherStore "b". An unknown name "c" gives NotListed
// with an empty name; it does not fall back to the default.
ResumeTarget choose_resume_target(const std::vector<ProfileRow> &rows, const std::optional<std::string> &name) {
	for (const ProfileRow &row : rows) {
		if (name ? row.name == *name : row.is_default) {
			auto kind =
			    row.token_store == "session" ? ResumeTarget::Kind::BrowserSession : ResumeTarget::Kind::OtherStore;
			return ResumeTarget {kind, row.name};
		}
	}
	return ResumeTarget {};
}

Outcome<std::vector<ProfileRow>> list(const Gate &gate) {
	Outcome<child::Output> output = child::succeeded(gate, {"auth", "list", "-o", "json"}, "tolvane auth list");
	if (!output) {
		return Failure {output.failure()};
	}
	return read_listing(output.value().standard_output);
}

Outcome<ResumeTarget> resume_target(const Gate &gate, const std::optional<std::string> &name) {
	Outcome<std::vector<ProfileRow>> rows = list(gate);
	if (!rows) {
		return Failure {rows.failure()};
	}
	return choose_resume_target(rows.value(), name);
}

Outcome<Done> save(const Gate &gate, const ProfileEdit &edit, const logs::NoteSink &recorder) {
	// Without a new name the tool is not started at all.
	if (!edit.new_name) {
		return Done {};
	}
	Outcome<std::string> renamed = child::run_recording_warnings(gate, {"auth", "rename", edit.name, *edit.new_name},
	                                                             "tolvane auth rename", recorder);
	if (!renamed) {
		return Failure {renamed.failure()};
	}
	return Done {};
}

} // namespace tolvane::profiles
