/*
 * Matches the values bound for a statement to the placeholders in its text and builds the
 * parameter list that goes out with the SQL. A chain of checks runs first, and the first one that
 * fails ends the build with a reason, the original text and an empty list. Dollar placeholders
 * leave the text as it is. Question marks are rewritten as numbered dollars, once their order in
 * the text has been worked out by comparing renderings of two parses.
 */
#include "routing/sql/tolvane_query_parameter.hpp"

#include "client/rest/tolvane_data_type.hpp"
#include "routing/sql/tolvane_statement_text.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/sql_statement.hpp"

#include <algorithm>

namespace duckdb {

namespace {

// The name is the key shared by the statement's parameter map and the bound values. The position
// starts as the engine's number and, for question marks, is replaced by the place in the text.
struct Placeholder {
	string name;
	idx_t position;
};

const char *const UNORDERED_QUESTION_MARKS =
    "the order of its '?' parameter placeholders could not be established from its text";

// The digit limit lets a caller convert the name without overflow; passing the name's own size
// lifts the limit and asks only whether it is all digits.
bool IsDecimalName(const string &name, idx_t max_digits) {
	if (name.empty() || name.size() > max_digits) {
		return false;
	}
	return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SortByPosition(vector<Placeholder> &placeholders) {
	std::sort(placeholders.begin(), placeholders.end(),
	          [](const Placeholder &a, const Placeholder &b) { return a.position < b.position; });
}

// Needs input sorted by position; a gap or a duplicate then shows as a mismatch, as positions 1
// and 3 fail at the second entry, where 2 is expected.
bool NumberedOneToN(const vector<Placeholder> &placeholders) {
	for (idx_t i = 0; i < placeholders.size(); i++) {
		if (placeholders[i].position != i + 1) {
			return false;
		}
	}
	return true;
}

// Only ever clears ok, so one flag can be carried through several renderings; the empty string
// returned on failure means nothing without it.
string RenderQuietly(const SQLStatement &statement, bool &ok) {
	try {
		return statement.ToString();
	} catch (...) {
		ok = false;
		return string();
	}
}

//! Gives each '?' placeholder its place in the text: the engine numbers them as its parser meets them, so the two
//! renderings of the statement, before and after numbering the question marks by text position, are paired.
bool OrderQuestionMarks(ClientContext &context, const TolvaneStatementText &text, const SQLStatement &statement,
                        vector<Placeholder> &placeholders, string &numbered_sql, string &reason) {
	auto n = placeholders.size();
	vector<string> numbers;
	for (idx_t k = 1; k <= n; k++) {
		numbers.push_back(std::to_string(k));
	}
	try {
		numbered_sql = TolvaneNameQuestionMarks(text.Text(), text.Tokens(), numbers);
	} catch (InvalidInputException &ex) {
		reason = ErrorData(ex).RawMessage();
		return false;
	}
	// The numbered text is another text, read on its own.
	TolvaneStatementText numbered_reading(context, numbered_sql);
	auto numbered_statement = numbered_reading.HasParameters() ? numbered_reading.Single() : nullptr;
	bool rendered_ok = numbered_statement != nullptr;
	auto engine_text = RenderQuietly(statement, rendered_ok);
	// The flag starts false when the numbered text gave no statement, so the null pointer is not
	// dereferenced here.
	auto numbered_text = rendered_ok ? RenderQuietly(*numbered_statement, rendered_ok) : string();
	// Set ahead as the reason for the failures below; only the final numbering check replaces it.
	reason = UNORDERED_QUESTION_MARKS;
	if (!rendered_ok) {
		return false;
	}
	auto engine = TolvaneReadRenderedPlaceholders(engine_text);
	auto numbered = TolvaneReadRenderedPlaceholders(numbered_text);
	// Equal shapes mean the renderings differ only in placeholder names, so the i-th name of one
	// stands where the i-th name of the other does.
	if (engine.shape != numbered.shape || engine.names.size() != n || numbered.names.size() != n) {
		return false;
	}
	case_insensitive_map_t<idx_t> text_position;
	for (idx_t i = 0; i < n; i++) {
		if (!IsDecimalName(numbered.names[i], 9)) {
			return false;
		}
		// If the engine's rendering reads $2 then $1 where the numbered one reads $1 then $2, name
		// 2 gets text position 1 and name 1 gets position 2, so the value bound as 2 is sent
		// first.
		text_position[engine.names[i]] = std::stoull(numbered.names[i]);
	}
	for (auto &placeholder : placeholders) {
		// A name rendered twice would take the place of another one, which this lookup then
		// misses.
		auto entry = text_position.find(placeholder.name);
		if (entry == text_position.end()) {
			return false;
		}
		placeholder.position = entry->second;
	}
	SortByPosition(placeholders);
	if (!NumberedOneToN(placeholders)) {
		reason = "its '?' parameter placeholders could not be numbered 1.." + std::to_string(n);
		return false;
	}
	return true;
}

// Answers that the parameters cannot be sent, and why; the text stays as it was.
bool CannotSendParameters(const string &sql, string &out_sql, vector<TolvaneQueryParameter> &parameters, string &reason,
                          string why) {
	parameters.clear();
	out_sql = sql;
	reason = std::move(why);
	return false;
}

} // namespace

// A text without placeholders succeeds at once with no parameters, before the values are looked
// at. The reason is written only on failure.
bool TolvaneBuildQueryParameters(ClientContext &context, const TolvaneStatementText &text,
                                 const case_insensitive_map_t<Value> &values, string &out_sql,
                                 vector<TolvaneQueryParameter> &parameters, string &reason) {
	auto &sql = text.Text();
	parameters.clear();
	out_sql = sql;
	if (!text.HasParameters()) {
		return true;
	}
	auto statement = text.Single();
	if (!statement) {
		return CannotSendParameters(
		    sql, out_sql, parameters, reason,
		    "its text carries parameter placeholders but could not be parsed back into a single statement "
		    "here");
	}
	auto &scan = text.Placeholders();
	if (!scan.first_numbered_question.empty()) {
		return CannotSendParameters(
		    sql, out_sql, parameters, reason,
		    "it uses the numbered parameter placeholder '" + scan.first_numbered_question +
		        "', which the Tolvane server does not accept; write one bare '?' per value, in order");
	}
	// The map is keyed by name, so a placeholder such as $a written twice counts once and needs
	// one value.
	auto count = statement->named_param_map.size();
	if (count != values.size()) {
		return CannotSendParameters(
		    sql, out_sql, parameters, reason,
		    StringUtil::Format("its text has %llu parameter placeholder(s) but %llu value(s) were bound for it", count,
		                       values.size()));
	}
	if (!scan.first_bad_dollar_number.empty()) {
		return CannotSendParameters(
		    sql, out_sql, parameters, reason,
		    "it writes the parameter placeholder '$" + scan.first_bad_dollar_number +
		        "', which the Tolvane server's parser does not accept; a number must be 1-based, without a "
		        "leading zero, and at most nine digits");
	}
	if (scan.question_marks != 0 && scan.question_marks != count) {
		return CannotSendParameters(
		    sql, out_sql, parameters, reason,
		    "the '?' it writes and the parameter placeholders DuckDB found in it do not match (a statement "
		    "may not mix '?' with '$' placeholders)");
	}
	vector<Placeholder> placeholders;
	bool all_numeric = true;
	for (auto &entry : statement->named_param_map) {
		if (values.find(entry.first) == values.end()) {
			return CannotSendParameters(sql, out_sql, parameters, reason,
			                            "no value was bound for its '" + entry.first + "' parameter placeholder");
		}
		placeholders.push_back({entry.first, entry.second});
		all_numeric = all_numeric && IsDecimalName(entry.first, entry.first.size());
	}
	SortByPosition(placeholders);
	string numbered_sql = sql;
	// Question marks must be put in text order and numbered, so "a = ? AND b = ?" is sent as "a =
	// $1 AND b = $2". Named placeholders skip the check for gaps because they are matched by name.
	if (scan.question_marks > 0) {
		string why;
		if (!OrderQuestionMarks(context, text, *statement, placeholders, numbered_sql, why)) {
			return CannotSendParameters(sql, out_sql, parameters, reason, why);
		}
	} else if (all_numeric && !NumberedOneToN(placeholders)) {
		return CannotSendParameters(sql, out_sql, parameters, reason,
		                            "its positional parameter placeholders are not numbered 1.." +
		                                std::to_string(count) + " without gaps");
	}
	vector<TolvaneQueryParameter> built;
	for (auto &placeholder : placeholders) {
		// The lookup cannot miss: each name was checked against the values above, and reordering
		// changes positions, not names.
		auto &value = values.find(placeholder.name)->second;
		TolvaneQueryParameter parameter;
		if (!LogicalTypeToWireDataTypeJsonExact(value.type(), parameter.data_type)) {
			return CannotSendParameters(sql, out_sql, parameters, reason,
			                            "one of its parameter values is a " + value.type().ToString() +
			                                ", which the federation type vocabulary cannot state");
		}
		// Positional parameters go without a name, so their order in the list is what ties them to
		// the text.
		parameter.name = all_numeric ? string() : placeholder.name;
		parameter.is_null = value.IsNull();
		// A null and an empty string both give empty text here; is_null tells them apart.
		parameter.value = value.IsNull() ? string() : value.ToString();
		built.push_back(std::move(parameter));
	}
	parameters = std::move(built);
	out_sql = numbered_sql;
	return true;
}

} // namespace duckdb
