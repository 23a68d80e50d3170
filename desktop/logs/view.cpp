/*
 * Turns the JSON arguments of `read_server_log` into a typed request, runs that as a query on the
 * desktop log's buffer and writes the resulting page as JSON. `from_command` checks types and
 * leaves absent arguments empty; the defaults and the cap on the limit are applied later, in
 * `read_server_log`. Within the parsing, a wrong type travels as a thrown `Refused`, which
 * `from_command` catches and returns as a `Failure`.
 */
#include "logs/view.h"

#include "common/text.h"

namespace tolvane::logs {

namespace {

using nlohmann::json;

struct Refused {
	std::string text;
};

Refused wrong_type(const char *key, const char *expected) {
	return Refused {std::string("invalid args `") + key + "` for command `read_server_log`: expected " + expected};
}

// The value of the key, or none when it is absent or null.
const json *given(const json &arguments, const char *key) {
	// The pointer leads into `arguments`, so it may be used only while that object lives
	// unchanged.
	auto found = arguments.find(key);
	return found == arguments.end() || found->is_null() ? nullptr : &*found;
}

// Parsed JSON stores -1 as a signed number and 2.0 as a floating one, so both are refused, while 0
// passes.
std::optional<uint64_t> count_of(const json &arguments, const char *key) {
	const json *value = given(arguments, key);
	if (!value) {
		return std::nullopt;
	}
	if (!value->is_number_unsigned()) {
		throw wrong_type(key, "a whole number that is not negative");
	}
	return value->get<uint64_t>();
}

std::optional<bool> flag_of(const json &arguments, const char *key) {
	const json *value = given(arguments, key);
	if (!value) {
		return std::nullopt;
	}
	if (!value->is_boolean()) {
		throw wrong_type(key, "a boolean");
	}
	return value->get<bool>();
}

// A sort column by name, or written as an object whose one key is the name and whose value is null.
std::optional<buffer::LogSort> sort_of(const json &arguments) {
	const json *value = given(arguments, "sort");
	if (!value) {
		return std::nullopt;
	}
	std::optional<buffer::LogSort> sort;
	if (value->is_string()) {
		sort = buffer::sort_named(value->get<std::string>());
	} else if (value->is_object() && value->size() == 1 && value->begin().value().is_null()) {
		sort = buffer::sort_named(value->begin().key());
	}
	// Any value that gave no sort is refused, so an empty answer from this function means the
	// argument was absent or null.
	if (!sort) {
		throw wrong_type("sort", "one of `stamp`, `source`, `message`");
	}
	return sort;
}

} // namespace

Outcome<LogViewRequest> LogViewRequest::from_command(const json &arguments) {
	if (!arguments.is_object()) {
		return Failure {"invalid args for command `read_server_log`: expected an object"};
	}
	try {
		// Arguments are checked in this order and the first wrong one decides the message. Keys
		// not read here are ignored.
		LogViewRequest request;
		if (const json *search = given(arguments, "search")) {
			if (!search->is_string()) {
				throw wrong_type("search", "a string");
			}
			request.search = search->get<std::string>();
		}
		request.sort = sort_of(arguments);
		request.descending = flag_of(arguments, "descending");
		request.first = flag_of(arguments, "first");
		request.before = count_of(arguments, "before");
		request.after = count_of(arguments, "after");
		request.limit = count_of(arguments, "limit");
		return request;
	} catch (const Refused &refused) {
		return Failure {refused.text};
	}
}

std::string LogView::json() const {
	nlohmann::ordered_json view {{"directory", directory},          {"entries", page.entries},
	                             {"matching", page.matching},       {"total", page.total},
	                             {"more_before", page.more_before}, {"anchor_lost", page.anchor_lost},
	                             {"held_from", page.held_from},     {"holds_all", page.holds_all}};
	// With the `replace` handler, bytes that are not valid UTF-8 become U+FFFD; the default
	// handler would throw.
	return view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LogView read_server_log(DesktopLog &log, const LogViewRequest &request) {
	buffer::LogQuery query;
	if (request.search) {
		// A search of nothing but white space counts as no search.
		if (std::string trimmed = text::trim(*request.search); !trimmed.empty()) {
			query.search = std::move(trimmed);
		}
	}
	query.sort = request.sort.value_or(buffer::LogSort::Stamp);
	query.descending = request.descending.value_or(false);
	query.before = request.before;
	query.after = request.after;
	query.first = request.first.value_or(false);
	// The cap comes before the cast, so the narrowing cannot lose bits: 5000 becomes 2000, an
	// absent limit 300, and 0 stays 0.
	query.limit = static_cast<size_t>(std::min(request.limit.value_or(DEFAULT_LIMIT), LARGEST_LIMIT));
	return LogView {text::lossy_utf8(log.log_directory().string()), log.log_buffer().query(query)};
}

} // namespace tolvane::logs
