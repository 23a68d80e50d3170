/*
 * Inspects and edits SQL at the level of its bytes, so that whatever is not replaced keeps its
 * original spelling. The placeholder and alias functions turn the tokenizer's output into a map
 * from start offset to token type, then walk the text and act only where a fitting token starts,
 * which leaves string contents alone. Tokens handed in must therefore come from the very text
 * being edited. Alias rewriting also consults the parse tree, since tokens alone cannot tell a
 * table qualifier from a catalog name.
 */
#include "routing/sql/tolvane_sql_text.hpp"

#include "client/common/tolvane_refusal.hpp"
#include "routing/sql/tolvane_sql_literal.hpp"
#include "routing/sql/tolvane_statement_text.hpp"
#include "routing/sql/tolvane_statement_walk.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/common/unordered_set.hpp"
#include "duckdb/parser/expression/columnref_expression.hpp"
#include "duckdb/parser/expression/star_expression.hpp"
#include "duckdb/parser/keyword_helper.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"

#include <algorithm>
#include <cctype>

namespace duckdb {

namespace {

using TokenStartMap = unordered_map<idx_t, SimplifiedTokenType>;

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsTerminatorByte(char c) {
	return c == ';' || IsSpace(c);
}

// Bytes inside a token or between tokens get no entry, which is how the scans tell a real '?' from
// one within a string.
TokenStartMap BuildTokenStartMap(const vector<SimplifiedToken> &tokens) {
	TokenStartMap map;
	for (auto &token : tokens) {
		map[token.start] = token.type;
	}
	return map;
}

// A text that cannot be tokenized gives an empty map, so no placeholder is found in it.
TokenStartMap BuildTokenStartMap(const string &sql) {
	return BuildTokenStartMap(TolvaneTokenizeQuietly(sql));
}

bool IsPlaceholderCandidate(const TokenStartMap &map, const string &sql, idx_t position) {
	auto c = sql[position];
	if (c != '?' && c != '$') {
		return false;
	}
	auto entry = map.find(position);
	return entry != map.end() && entry->second == SimplifiedTokenType::SIMPLIFIED_TOKEN_OPERATOR;
}

//! The end of the run of digits that starts at position.
idx_t DigitRunEnd(const string &sql, idx_t position) {
	// Returns position itself when no digit stands there, which callers use to tell '?' from '?1'.
	while (position < sql.size() && IsDigit(sql[position])) {
		position++;
	}
	return position;
}

//! Reads the double-quoted identifier at position: its name and the offset just past the closing quote, or
//! position itself when it is not closed.
idx_t ReadQuotedIdentifier(const string &sql, idx_t position, string &name) {
	// Expects the opening quote at position and appends to name, so callers pass an empty one. A
	// doubled quote stands for one: "a""b" yields a"b and an end 6 bytes on.
	for (idx_t i = position + 1; i < sql.size(); i++) {
		if (sql[i] != '"') {
			name += sql[i];
		} else if (i + 1 < sql.size() && sql[i + 1] == '"') {
			name += '"';
			i++;
		} else {
			return i + 1;
		}
	}
	return position;
}

// Returns the offset just past the placeholder, or position itself when there is none; name is set
// only on success. The forms read are a quoted name, a run of digits, and a word that opens with a
// letter or '_'.
idx_t ReadDollarPlaceholder(const string &sql, idx_t position, string &name) {
	if (position + 1 >= sql.size() || sql[position] != '$') {
		return position;
	}
	auto start = position + 1;
	if (sql[start] == '"') {
		string quoted;
		auto end = ReadQuotedIdentifier(sql, start, quoted);
		if (end == start) {
			return position;
		}
		name = quoted;
		return end;
	}
	if (IsDigit(sql[start])) {
		auto end = DigitRunEnd(sql, start);
		name = sql.substr(start, end - start);
		return end;
	}
	if (IsLetter(sql[start]) || sql[start] == '_') {
		auto end = start + 1;
		// The cast matters because isalnum is undefined for the negative values a plain char can
		// hold.
		while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) {
			end++;
		}
		name = sql.substr(start, end - start);
		return end;
	}
	return position;
}

// Applies to names made of digits alone: 0, 01 and a ten-digit number are bad, while a1 is a name
// and passes.
bool IsBadDollarNumber(const string &name) {
	if (name.empty() || DigitRunEnd(name, 0) != name.size()) {
		return false;
	}
	return name[0] == '0' || name.size() > 9;
}

//! Reads a word of ASCII letters and '_' from position on, upper-cased; position moves past it.
string ReadLeadingWord(const string &sql, idx_t &position) {
	// Only whitespace is skipped, so a comment or parenthesis ahead of the word yields an empty
	// word and position stays in front of it.
	while (position < sql.size() && IsSpace(sql[position])) {
		position++;
	}
	string word;
	while (position < sql.size() && (IsLetter(sql[position]) || sql[position] == '_')) {
		word += StringUtil::CharacterToUpper(sql[position]);
		position++;
	}
	return word;
}

bool IsTerminatorToken(const string &sql, const SimplifiedToken &token) {
	return token.type == SimplifiedTokenType::SIMPLIFIED_TOKEN_OPERATOR && sql[token.start] == ';';
}

//! Where the text's trailing terminators begin: the first of the ';' tokens that no other token follows, so that
//! comments after the terminator go with it; the text's length when the text does not end in a terminator.
idx_t TrailingTerminatorStart(const string &sql, const vector<SimplifiedToken> &tokens) {
	// Walks back from the last token: in "SELECT 1;;" the cut moves from 10 to 9 and then to 8,
	// and stops at the token 1.
	auto cut = sql.size();
	for (idx_t i = tokens.size(); i > 0 && IsTerminatorToken(sql, tokens[i - 1]); i--) {
		cut = tokens[i - 1].start;
	}
	return cut;
}

// Works on bytes rather than tokens, so it also trims whitespace before the cut, and a text that
// could not be tokenized still loses its final ';'.
string StripTerminatorBytes(const string &sql, idx_t end) {
	while (end > 0 && IsTerminatorByte(sql[end - 1])) {
		end--;
	}
	return sql.substr(0, end);
}

// Both strings end in '.', so the alias db cannot match the start of db2.t, and the replacement
// brings the dot back.
struct PreparedMapping {
	string needle;
	string replacement;
};

vector<PreparedMapping> PrepareMappings(const vector<TolvaneAliasMapping> &mappings) {
	vector<PreparedMapping> prepared;
	for (auto &mapping : mappings) {
		// An empty alias would match a bare dot, and one equal to its catalog name, letter case
		// aside, has nothing to change.
		if (mapping.alias.empty() || StringUtil::CIEquals(mapping.alias, mapping.catalog_name)) {
			continue;
		}
		prepared.push_back({mapping.alias + ".", TolvaneQuoteIdentifier(mapping.catalog_name) + "."});
	}
	// The longest needle is tried first because an alias may itself contain a dot: with aliases a
	// and a.b, the text a.b.t must match a.b. The stable sort keeps the given order among equal
	// lengths.
	std::stable_sort(prepared.begin(), prepared.end(), [](const PreparedMapping &a, const PreparedMapping &b) {
		return a.needle.size() > b.needle.size();
	});
	return prepared;
}

bool BytesMatchIgnoringLetterCase(const string &sql, idx_t position, const string &needle) {
	if (position + needle.size() > sql.size()) {
		return false;
	}
	for (idx_t i = 0; i < needle.size(); i++) {
		if (StringUtil::CharacterToLower(sql[position + i]) != StringUtil::CharacterToLower(needle[i])) {
			return false;
		}
	}
	return true;
}

//! The length of the alias and its '.' that a mapping finds at position, and which mapping; 0 when none does.
idx_t MatchAlias(const string &sql, idx_t position, const vector<PreparedMapping> &prepared,
                 optional_ptr<const PreparedMapping> &winner) {
	// A quoted name is compared after its quotes are resolved, but the length returned covers the
	// source bytes: "my db".t matches the alias my db with 8 bytes, quotes and dot included. The
	// dot must follow the closing quote directly.
	if (sql[position] == '"') {
		string name;
		auto end = ReadQuotedIdentifier(sql, position, name);
		if (end == position || end >= sql.size() || sql[end] != '.') {
			return 0;
		}
		for (auto &mapping : prepared) {
			if (StringUtil::CIEquals(mapping.needle, name + ".")) {
				winner = &mapping;
				return end + 1 - position;
			}
		}
		return 0;
	}
	for (auto &mapping : prepared) {
		if (BytesMatchIgnoringLetterCase(sql, position, mapping.needle)) {
			winner = &mapping;
			return mapping.needle.size();
		}
	}
	return 0;
}

//! Finds where a qualified name opens with a relation rather than a catalog: a column reference qualified by a
//! table or its alias (two parts always; more when the first part names a relation of the statement) and the
//! relation before a star. The text tells these apart from catalog names only through the parse tree.
class RelationQualifierFinder {
public:
	// Returns the offsets of names that must not be rewritten; an empty set holds nothing back.
	// The result is moved out of the object, so a finder serves one call.
	unordered_set<idx_t> Find(const TolvaneStatementText &statement) {
		string stripped;
		if (Parser::StripUnicodeSpaces(statement.Text(), stripped)) {
			// The parser reported offsets into the stripped text.
			return {};
		}
		try {
			for (auto &parsed : statement.Statements()) {
				WalkStatement(*parsed);
			}
		} catch (...) {
			// A walk cut short found too little to tell qualifiers apart: nothing it found is kept.
			return {};
		}
		// Decided only after the whole walk, since a select list may be visited before the FROM
		// clause that names its relations. In "SELECT t.s.f FROM t" the first part is a relation
		// and is kept; in "SELECT db.t.c FROM db.t" it is not, so db stays open to rewriting.
		for (auto &candidate : long_qualified) {
			if (relations.count(candidate.second)) {
				offsets.insert(candidate.first);
			}
		}
		return std::move(offsets);
	}

private:
	void WalkStatement(SQLStatement &statement) {
		TolvaneWalkStatement(
		    statement, [&](ParsedExpression &expression) { NoteQualifier(expression); },
		    [&](TableRef &ref) { NoteRelation(ref); });
	}

	// Locations are used as byte offsets and compared with token starts later, so an expression
	// without one cannot be noted. A column name of one part has no qualifier and is passed over.
	void NoteQualifier(ParsedExpression &expr) {
		auto location = expr.GetQueryLocation();
		if (!location.IsValid()) {
			return;
		}
		if (expr.GetExpressionClass() == ExpressionClass::COLUMN_REF) {
			auto &names = expr.Cast<ColumnRefExpression>().column_names;
			if (names.size() == 2) {
				offsets.insert(location.GetIndex());
			} else if (names.size() > 2) {
				long_qualified.emplace_back(location.GetIndex(), names[0]);
			}
		} else if (expr.GetExpressionClass() == ExpressionClass::STAR &&
		           !expr.Cast<StarExpression>().relation_name.empty()) {
			offsets.insert(location.GetIndex());
		}
	}

	void NoteRelation(TableRef &ref) {
		// An alias hides the table's own name: "FROM db.t AS x" notes x and not t.
		if (!ref.alias.empty()) {
			relations.insert(ref.alias);
		} else if (ref.type == TableReferenceType::BASE_TABLE) {
			relations.insert(ref.Cast<BaseTableRef>().table_name);
		}
	}

	unordered_set<idx_t> offsets;
	// Offset and first part of each column reference with more than two parts, kept until the
	// relations are known.
	vector<std::pair<idx_t, string>> long_qualified;
	case_insensitive_set_t relations;
};

} // namespace

// The second word is read from where the first stopped, so "select 1" gives SELECT and an empty
// string, and a text that opens with a parenthesis gives two empty ones.
void TolvaneLeadingKeywords(const string &sql, string &first, string &second) {
	idx_t position = 0;
	first = ReadLeadingWord(sql, position);
	second = ReadLeadingWord(sql, position);
}

// A failure looks the same to the caller as a text without tokens.
vector<SimplifiedToken> TolvaneTokenizeQuietly(const string &sql) {
	try {
		return Parser::Tokenize(sql);
	} catch (std::exception &) {
		return {};
	}
}

string TolvaneStripStatementTerminator(const string &sql, const vector<SimplifiedToken> &tokens) {
	return StripTerminatorBytes(sql, TrailingTerminatorStart(sql, tokens));
}

// Returns where the statement begins in sql, so offsets in the cut text can be mapped back: ";
// SELECT 1 ;" gives "SELECT 1" and 2. A ';' between other tokens means more than one statement;
// the result is then INVALID_INDEX and the output string is left untouched.
idx_t TolvaneCutSingleStatement(const string &sql, const vector<SimplifiedToken> &tokens, string &statement) {
	idx_t first = 0;
	while (first < tokens.size() && IsTerminatorToken(sql, tokens[first])) {
		first++;
	}
	auto end = TrailingTerminatorStart(sql, tokens);
	for (idx_t i = first; i < tokens.size() && tokens[i].start < end; i++) {
		if (IsTerminatorToken(sql, tokens[i])) {
			return DConstants::INVALID_INDEX;
		}
	}
	auto begin = first < tokens.size() ? tokens[first].start : 0;
	auto stripped = StripTerminatorBytes(sql, end);
	// A text of terminators alone strips to nothing and gives an empty statement.
	statement = begin < stripped.size() ? stripped.substr(begin) : string();
	return begin;
}

string TolvaneQuoteIdentifier(const string &name) {
	return KeywordHelper::WriteOptionallyQuoted(name, '"', true, KeywordCategory::KEYWORD_NONE);
}

namespace {

// Numbered question marks are recorded but not counted as bare ones. With an operator token at
// each placeholder, "? ?2 $x $01" gives one question mark, ?2 as the first numbered one, two
// dollar placeholders and 01 as the first bad number.
TolvanePlaceholderScan ScanPlaceholders(const string &sql, const TokenStartMap &map) {
	TolvanePlaceholderScan scan;
	for (idx_t p = 0; p < sql.size(); p++) {
		if (!IsPlaceholderCandidate(map, sql, p)) {
			continue;
		}
		if (sql[p] == '?') {
			auto digits_end = DigitRunEnd(sql, p + 1);
			if (digits_end == p + 1) {
				scan.question_marks++;
			} else if (scan.first_numbered_question.empty()) {
				scan.first_numbered_question = sql.substr(p, digits_end - p);
			}
			continue;
		}
		string name;
		// A '$' operator that opens no placeholder is passed over.
		if (ReadDollarPlaceholder(sql, p, name) == p) {
			continue;
		}
		scan.dollar_placeholders++;
		if (IsBadDollarNumber(name) && scan.first_bad_dollar_number.empty()) {
			scan.first_bad_dollar_number = name;
		}
	}
	return scan;
}

} // namespace

TolvanePlaceholderScan TolvaneScanPlaceholders(const string &sql, const vector<SimplifiedToken> &tokens) {
	return ScanPlaceholders(sql, BuildTokenStartMap(tokens));
}

// Splits a text into its placeholder names and a shape with each name removed: "a = $12 AND b =
// $x" gives the names 12 and x and the shape "a = $ AND b = $". Renderings that differ only in
// those names thus have equal shapes.
TolvaneRenderedPlaceholders TolvaneReadRenderedPlaceholders(const string &sql) {
	TolvaneRenderedPlaceholders rendered;
	auto map = BuildTokenStartMap(sql);
	rendered.shape.reserve(sql.size());
	for (idx_t p = 0; p < sql.size(); p++) {
		if (sql[p] == '$' && IsPlaceholderCandidate(map, sql, p)) {
			string name;
			auto end = ReadDollarPlaceholder(sql, p, name);
			if (end != p) {
				rendered.names.push_back(name);
				rendered.shape += '$';
				// The loop adds one, so the scan resumes right after the placeholder.
				p = end - 1;
				continue;
			}
		}
		rendered.shape += sql[p];
	}
	return rendered;
}

// Names are used in text order and written as given, without quoting, so each must be valid right
// after '$'. Their number must match the bare question marks exactly; too many or too few throws.
string TolvaneNameQuestionMarks(const string &sql, const vector<SimplifiedToken> &tokens, const vector<string> &names) {
	auto map = BuildTokenStartMap(tokens);
	string result;
	result.reserve(sql.size() + 4 * names.size());
	idx_t used = 0;
	for (idx_t p = 0; p < sql.size(); p++) {
		if (sql[p] != '?' || !IsPlaceholderCandidate(map, sql, p)) {
			result += sql[p];
			continue;
		}
		auto digits_end = DigitRunEnd(sql, p + 1);
		if (digits_end != p + 1) {
			throw TolvaneRefusal("the statement uses the numbered parameter placeholder '%s', which cannot be named",
			                     sql.substr(p, digits_end - p));
		}
		// Checked before the name is taken, which keeps the index below in range.
		if (used == names.size()) {
			throw TolvaneRefusal("the statement has more '?' placeholders than names to give them");
		}
		result += '$';
		result += names[used++];
	}
	if (used < names.size()) {
		throw TolvaneRefusal("the statement has %llu '?' placeholder(s) but %llu name(s) were given", used,
		                     names.size());
	}
	return result;
}

namespace {

string RewriteAliases(const TolvaneStatementText &statement, const vector<PreparedMapping> &prepared) {
	auto &sql = statement.Text();
	auto map = BuildTokenStartMap(statement.Tokens());
	auto qualifiers = RelationQualifierFinder().Find(statement);
	string result;
	result.reserve(sql.size() + 16 * prepared.size());
	for (idx_t p = 0; p < sql.size();) {
		auto token = map.find(p);
		// Only the first part of a qualified name can be a catalog, so an identifier right after a
		// dot is skipped, as is one the parse tree showed to be a relation.
		bool name_start = token != map.end() && token->second == SimplifiedTokenType::SIMPLIFIED_TOKEN_IDENTIFIER &&
		                  (p == 0 || sql[p - 1] != '.') && qualifiers.find(p) == qualifiers.end();
		optional_ptr<const PreparedMapping> winner;
		auto matched = name_start ? MatchAlias(sql, p, prepared, winner) : 0;
		if (matched == 0) {
			result += sql[p++];
			continue;
		}
		result += winner->replacement;
		// The map and the qualifiers hold offsets into sql, so growth of the result does not
		// disturb them. The position lands just after the dot, which keeps the next part from
		// being rewritten too.
		p += matched;
	}
	return result;
}

} // namespace

string TolvaneRewriteAliases(ClientContext &context, const TolvaneStatementText &statement, const string &sql,
                             const vector<TolvaneAliasMapping> &mappings) {
	// Without a usable mapping the text goes back as it came, before any parsing.
	auto prepared = PrepareMappings(mappings);
	if (prepared.empty()) {
		return sql;
	}
	if (sql == statement.Text()) {
		return RewriteAliases(statement, prepared);
	}
	// A text made from the statement's (its placeholders numbered, its values written in) is read on its own.
	return RewriteAliases(TolvaneStatementText(context, sql), prepared);
}

string TolvaneInlinePositionalParams(const string &sql, const vector<Value> &values, TolvaneNullLiteral nulls) {
	if (values.empty()) {
		return sql;
	}
	auto map = BuildTokenStartMap(sql);
	auto scan = ScanPlaceholders(sql, map);
	if (!scan.first_numbered_question.empty()) {
		throw TolvaneRefusal("the statement uses the numbered parameter placeholder '%s'; only the bare '?' form "
		                     "is substituted here, so write one '?' per value, in order",
		                     scan.first_numbered_question);
	}
	// Checked for all values before any text is built; the number in the message counts from 1.
	for (idx_t i = 0; i < values.size(); i++) {
		if (!TolvaneIsInlineSafeValue(values[i])) {
			throw TolvaneRefusal("parameter %llu cannot be safely inlined as a SQL literal (unsupported parameter "
			                     "type %s); use a scalar, or a list/struct of scalars",
			                     i + 1, LogicalTypeIdToString(values[i].type().id()));
		}
	}
	string result;
	result.reserve(sql.size() + 8 * values.size());
	idx_t placeholders = 0;
	for (idx_t p = 0; p < sql.size(); p++) {
		// The scan runs over sql and not over the result, so a '?' inside an inserted string
		// literal is not taken for a placeholder.
		if (sql[p] != '?' || !IsPlaceholderCandidate(map, sql, p)) {
			result += sql[p];
			continue;
		}
		// Placeholders beyond the values are still counted, though nothing is written for them, so
		// the error below can state the true number; the partial text is then dropped.
		if (placeholders < values.size()) {
			auto &value = values[placeholders];
			// With BARE a null is written without a type; otherwise it is cast to its own type
			// where that type can be named in a cast.
			auto literal =
			    value.IsNull() && nulls == TolvaneNullLiteral::BARE ? string("NULL") : TolvaneTypedLiteral(value);
			// "- -5" must not become the comment start "--5".
			if (!result.empty() && result.back() == '-' && !literal.empty() && literal[0] == '-') {
				result += ' ';
			}
			result += literal;
		}
		placeholders++;
	}
	if (placeholders != values.size()) {
		throw TolvaneRefusal("the statement has %llu '?' parameter placeholder(s) but %llu parameter value(s) "
		                     "were provided (only the bare '?' form is substituted; '?1', '$1' and '$name' are "
		                     "not)",
		                     placeholders, values.size());
	}
	return result;
}

} // namespace duckdb
