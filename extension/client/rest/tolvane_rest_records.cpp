/*
 * Turns JSON from the service and from table manifests into column and file records, and time
 * stamps into epoch seconds. ParseFileArray hands each array element to ParseFileEntry, which
 * reads sizes through JsonNumberToInt64 and per-column statistics through ParseColumnStats;
 * ParseColumns does the same for columns through ParseColumn. The functions share no state, and
 * the array readers append to the caller's vector. Optional members of the wrong kind are mostly
 * ignored, while a few required or numeric ones raise the JSON library's type error.
 */
#include "client/rest/tolvane_rest_records.hpp"

#include "client/rest/tolvane_data_type.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace duckdb {

namespace {

using ordered_json = nlohmann::ordered_json;

// The library's own error for a value of the wrong kind, for keys it would otherwise convert silently.
template <class JSON>
[[noreturn]] void ThrowWrongKind(const JSON &value, const char *expected) {
	throw JSON::type_error::create(302, string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

// Truncation toward zero; a value beyond the int64 range saturates instead of being undefined behaviour.
int64_t TruncateToInt64(double value) {
	// NaN compares false with both bounds below and would otherwise reach the cast, which is
	// undefined for it.
	if (std::isnan(value)) {
		return 0;
	}
	// As a double this literal rounds up to 2^63, the first value int64 cannot hold, so the test
	// needs >= rather than >. For example, 1e19 gives the int64 maximum.
	if (value >= 9223372036854775807.0) {
		return std::numeric_limits<int64_t>::max();
	}
	if (value <= -9223372036854775808.0) {
		return std::numeric_limits<int64_t>::min();
	}
	return static_cast<int64_t>(value);
}

// The order of the keys is their preference. A key whose value is null or not a string is passed
// over like an absent one, and an empty string means that none matched.
string FirstStringMember(const ordered_json &object, std::initializer_list<const char *> keys) {
	for (auto key : keys) {
		auto member = object.find(key);
		if (member != object.end() && member->is_string()) {
			return member->get<string>();
		}
	}
	return string();
}

TolvaneColumnInfo ParseColumn(const ordered_json &element) {
	TolvaneColumnInfo column;
	// The default covers only an absent key: a null or non-string name raises the library's type
	// error, as does an element that is not an object. The same holds for "nullable" below.
	column.name = element.value("name", string());
	auto wire_name = FirstStringMember(element, {"type_name", "type", "type_string"});
	auto data_type = element.find("data_type");
	// A structured type that cannot be converted takes the same path as an absent one, so the
	// column then falls back to its wire type name.
	if (data_type != element.end() && data_type->is_object() && WireDataTypeToLogicalType(*data_type, column.type)) {
		column.has_exact_type = true;
		column.type_is_precise = true;
	} else {
		column.type_text = WireTypeNameToDuckDBType(wire_name);
		column.type_is_precise = WireTypeNameIsPrecise(wire_name);
	}
	column.nullable = element.value("nullable", true);
	auto description = element.find("description");
	if (description != element.end() && description->is_string()) {
		column.description = description->get<string>();
		column.has_description = true;
	}
	return column;
}

// Reads "HH" at `pos` into `value`.
bool ReadTwoDigits(const string &text, idx_t pos, int &value) {
	// On failure `value` keeps what it had, and the length is tested first so that neither digit
	// is read past the end.
	if (pos + 2 > text.size() || !StringUtil::CharacterIsDigit(text[pos]) ||
	    !StringUtil::CharacterIsDigit(text[pos + 1])) {
		return false;
	}
	value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
	return true;
}

// Seconds east of UTC of the zone that follows the seconds field: "Z", "+HH", "+HHMM" or "+HH:MM" (or '-').
// Anything else, a fraction aside, counts as UTC.
int64_t ZoneOffsetSeconds(const string &text, idx_t pos) {
	// Fraction digits are skipped without being kept, so "10:20:30.123+02:00" still finds its zone
	// and the result stays in whole seconds.
	if (pos < text.size() && text[pos] == '.') {
		pos++;
		while (pos < text.size() && StringUtil::CharacterIsDigit(text[pos])) {
			pos++;
		}
	}
	if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
		return 0;
	}
	int64_t sign = text[pos] == '-' ? -1 : 1;
	int hours = 0;
	int minutes = 0;
	if (!ReadTwoDigits(text, pos + 1, hours)) {
		return 0;
	}
	idx_t minutes_at = pos + 3;
	// After a colon the minutes are required, and "+05:x" counts as UTC. Without a colon they are
	// optional, and "+05" means five hours.
	if (minutes_at < text.size() && text[minutes_at] == ':') {
		minutes_at++;
		if (!ReadTwoDigits(text, minutes_at, minutes)) {
			return 0;
		}
	} else if (!ReadTwoDigits(text, minutes_at, minutes)) {
		minutes = 0;
	}
	if (hours > 23 || minutes > 59) {
		return 0;
	}
	// For "-05:30" this gives -1 * (5 * 3600 + 30 * 60) = -19800.
	return sign * (hours * 3600 + minutes * 60);
}

} // namespace

void ParseColumns(const ordered_json &object, vector<TolvaneColumnInfo> &columns) {
	auto member = object.find("columns");
	if (member == object.end() || !member->is_array()) {
		return;
	}
	// Counts what the vector already holds, as the columns are appended. If an element throws,
	// those appended before it stay in the caller's vector.
	columns.reserve(columns.size() + member->size());
	for (auto &element : *member) {
		columns.push_back(ParseColumn(element));
	}
}

int64_t ParseNullableInt(const ordered_json &object) {
	auto member = object.find("current_snapshot_id");
	if (member == object.end() || !member->is_number_integer()) {
		return 0;
	}
	return member->get<int64_t>();
}

int64_t TolvaneEpochSecondsNow() {
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

int64_t ParseIso8601Utc(const string &text) {
	// The shortest accepted text, such as "2024-01-31T10:20:30", has 19 characters.
	if (text.size() < 19) {
		return 0;
	}
	struct tm fields {};
	int consumed = 0;
	// %n is not counted in sscanf's result, so 6 means that every field was read. `consumed` then
	// points just past the seconds, where the fraction or the zone begins.
	if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
	           &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &consumed) != 6) {
		return 0;
	}
	// struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
	fields.tm_year -= 1900;
	fields.tm_mon -= 1;
	// timegm reads the fields as UTC whatever the machine's time zone is; mktime would apply the
	// local one.
	time_t seconds = timegm(&fields);
	// -1 is timegm's failure value, so the second just before the epoch also yields 0.
	if (seconds == static_cast<time_t>(-1)) {
		return 0;
	}
	// A zone east of UTC is ahead of it, so its offset is subtracted: "2024-01-01T02:00:00+02:00"
	// gives 1704074400 - 7200 = 1704067200.
	return static_cast<int64_t>(seconds) - ZoneOffsetSeconds(text, static_cast<idx_t>(consumed));
}

template <class JSON>
int64_t JsonNumberToInt64(const JSON &number) {
	// This test has to come first, because is_number_integer is also true for unsigned values and
	// reading a large one as int64 would not saturate. 18446744073709551615 becomes the int64
	// maximum here.
	if (number.is_number_unsigned()) {
		auto value = number.template get<uint64_t>();
		return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
		                                                                          : static_cast<int64_t>(value);
	}
	if (number.is_number_integer()) {
		return number.template get<int64_t>();
	}
	if (number.is_number_float()) {
		return TruncateToInt64(number.template get<double>());
	}
	ThrowWrongKind(number, "number");
}

template <class JSON>
int64_t JsonNumberMemberToInt64(const JSON &object, const char *key) {
	// Only an absent member gives 0; a member that is present but null or a string throws.
	auto member = object.find(key);
	return member == object.end() ? 0 : JsonNumberToInt64(*member);
}

template <class JSON>
case_insensitive_map_t<TolvaneColumnStats> ParseColumnStats(const JSON &stats) {
	case_insensitive_map_t<TolvaneColumnStats> result;
	for (auto &member : stats.items()) {
		auto &value = member.value();
		// A column whose statistics are not an object gets no entry at all, rather than one with
		// every flag unset.
		if (!value.is_object()) {
			continue;
		}
		TolvaneColumnStats column;
		auto min = value.find("min");
		auto max = value.find("max");
		// Bounds are taken only as a pair of strings. With one missing, or sent as a number, both
		// stay NULL and has_min_max stays false.
		if (min != value.end() && max != value.end() && min->is_string() && max->is_string()) {
			column.has_min_max = true;
			column.min = Value(min->template get<string>());
			column.max = Value(max->template get<string>());
		}
		auto null_count = value.find("null_count");
		if (null_count != value.end() && null_count->is_number_integer()) {
			column.has_null_count = true;
			column.null_count = null_count->template get<int64_t>();
		}
		auto contains_nan = value.find("contains_nan");
		if (contains_nan != value.end() && contains_nan->is_boolean()) {
			column.has_contains_nan = true;
			column.contains_nan = contains_nan->template get<bool>();
		}
		result.emplace(member.key(), std::move(column));
	}
	return result;
}

template <class JSON>
TolvaneFileEntry ParseFileEntry(const JSON &value, const string &context) {
	TolvaneFileEntry entry;
	entry.path = value.value("path", string());
	auto size_bytes = value.find("size_bytes");
	// A size that is present must be a number, or JsonNumberToInt64 throws. The record count below
	// is more lenient: null, text or a value such as 5.0 leaves it at 0, which means unknown.
	if (size_bytes != value.end()) {
		entry.size_bytes = JsonNumberToInt64(*size_bytes);
	}
	auto record_count = value.find("record_count");
	if (record_count != value.end() && record_count->is_number_integer()) {
		entry.record_count = record_count->template get<int64_t>();
	}
	// Keeps the rule that an entry's path is never empty; an absent path arrives here as the empty
	// default.
	if (entry.path.empty()) {
		throw IOException("Tolvane %s has a file entry without a path", RedactSensitive(context));
	}
	auto column_stats = value.find("column_stats");
	if (column_stats != value.end() && column_stats->is_object()) {
		entry.column_stats = ParseColumnStats(*column_stats);
	}
	return entry;
}

template <class JSON>
void ParseFileArray(const JSON &object, const string &key, const string &context, vector<TolvaneFileEntry> &entries) {
	if (!object.is_object()) {
		return;
	}
	auto member = object.find(key);
	if (member == object.end() || !member->is_array()) {
		return;
	}
	// Reserving once for old and new entries avoids regrowth during the loop. An element that
	// throws ends the loop, and the entries before it stay appended.
	entries.reserve(entries.size() + member->size());
	for (auto &element : *member) {
		entries.push_back(ParseFileEntry(element, context));
	}
}

// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. Another JSON type, or a new template, needs its own lines.
template int64_t JsonNumberToInt64(const nlohmann::json &);
template int64_t JsonNumberToInt64(const nlohmann::ordered_json &);
template int64_t JsonNumberMemberToInt64(const nlohmann::json &, const char *);
template int64_t JsonNumberMemberToInt64(const nlohmann::ordered_json &, const char *);
template case_insensitive_map_t<TolvaneColumnStats> ParseColumnStats(const nlohmann::json &);
template case_insensitive_map_t<TolvaneColumnStats> ParseColumnStats(const nlohmann::ordered_json &);
template TolvaneFileEntry ParseFileEntry(const nlohmann::json &, const string &);
template TolvaneFileEntry ParseFileEntry(const nlohmann::ordered_json &, const string &);
template void ParseFileArray(const nlohmann::json &, const string &, const string &, vector<TolvaneFileEntry> &);
template void ParseFileArray(const nlohmann::ordered_json &, const string &, const string &,
                             vector<TolvaneFileEntry> &);

} // namespace duckdb
