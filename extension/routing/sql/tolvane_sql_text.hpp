#pragma once

#include "duckdb/common/string.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/unique_ptr.hpp"
#include "duckdb/common/vector.hpp"

namespace duckdb {

class ClientContext;
class SQLStatement;

//! What the placeholder scan found in the code of a statement text.
struct TolvanePlaceholderScan {
	//! Bare '?' placeholders (a '?' not followed by a digit).
	idx_t question_marks = 0;
	//! The first '?' followed by digits, with its digits (such as "?12"); empty when there is none.
	string first_numbered_question;
	//! '$' placeholders that can be read (numbered, named or quoted).
	idx_t dollar_placeholders = 0;
	//! The name of the first all-digit '$' placeholder with a leading zero or more than nine digits.
	string first_bad_dollar_number;
};

//! The '$' placeholders of a text the engine rendered from a parsed statement.
struct TolvaneRenderedPlaceholders {
	//! The placeholders' names in text order, repeats included.
	vector<string> names;
	//! The text with each placeholder cut down to a lone '$'.
	string shape;
};

//! A local catalog alias and the name the service knows that catalog by.
struct TolvaneAliasMapping {
	string alias;
	string catalog_name;
};

//! Replaces first and second with the text's first two words (ASCII letters and '_'), upper-cased.
void TolvaneLeadingKeywords(const string &sql, string &first, string &second);
//! The text without its trailing run of terminators and white space, and without comments after the terminator.
string TolvaneStripStatementTerminator(const string &sql);
//! The one statement a text holds, from its first token to its terminator; false when it holds several statements.
bool TolvaneCutSingleStatement(const string &sql, string &statement);
//! The identifier as SQL text: double-quoted only where the engine's keyword rules require it.
string TolvaneQuoteIdentifier(const string &name);
//! Counts the placeholders in the text's code (never in literals, quoted names or comments); never throws.
TolvanePlaceholderScan TolvaneScanPlaceholders(const string &sql);
//! Reads the '$' placeholders of an engine-rendered statement text; never throws.
TolvaneRenderedPlaceholders TolvaneReadRenderedPlaceholders(const string &sql);
//! The text with the k-th bare '?' replaced by '$' and the k-th name; InvalidInputException on a mismatch.
string TolvaneNameQuestionMarks(const string &sql, const vector<string> &names);
//! Whether the text holds parameter placeholders; hands out its single parsed statement through parsed, if asked.
bool TolvaneTextHasParameters(ClientContext &context, const string &sql, unique_ptr<SQLStatement> *parsed);
//! The text with every local catalog alias that opens a qualified name replaced by the service's catalog name.
string TolvaneRewriteAliases(const string &sql, const vector<TolvaneAliasMapping> &mappings);
//! How a NULL value is written: the cells of an INSERT's VALUES take their column's type, so a bare NULL, shorter,
//! means the same there; anywhere else it would read as an INTEGER.
enum class TolvaneNullLiteral : uint8_t { TYPED, BARE };
//! The text with each bare '?' replaced by the SQL literal of the next value; InvalidInputException on a refusal.
string TolvaneInlinePositionalParams(const string &sql, const vector<Value> &values, TolvaneNullLiteral nulls);

} // namespace duckdb
