#pragma once

#include "duckdb/common/string.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/vector.hpp"
#include "duckdb/parser/simplified_token.hpp"

namespace duckdb {

class ClientContext;
class TolvaneStatementText;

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
//! The text's tokens with their offsets; none when the text cannot be tokenized.
vector<SimplifiedToken> TolvaneTokenizeQuietly(const string &sql);
//! The text without its trailing run of terminators and white space, and without comments after the terminator.
string TolvaneStripStatementTerminator(const string &sql, const vector<SimplifiedToken> &tokens);
//! The one statement a text holds, from its first token to its terminator, and the offset it starts at in the text;
//! DConstants::INVALID_INDEX when the text holds several statements.
idx_t TolvaneCutSingleStatement(const string &sql, const vector<SimplifiedToken> &tokens, string &statement);
//! The identifier as SQL text: double-quoted only where the engine's keyword rules require it.
string TolvaneQuoteIdentifier(const string &name);
//! Counts the placeholders in the text's code (never in literals, quoted names or comments); never throws.
TolvanePlaceholderScan TolvaneScanPlaceholders(const string &sql, const vector<SimplifiedToken> &tokens);
//! Reads the '$' placeholders of an engine-rendered statement text; never throws.
TolvaneRenderedPlaceholders TolvaneReadRenderedPlaceholders(const string &sql);
//! The text with the k-th bare '?' replaced by '$' and the k-th name; InvalidInputException on a mismatch.
string TolvaneNameQuestionMarks(const string &sql, const vector<SimplifiedToken> &tokens, const vector<string> &names);
//! The text to send, the statement's own or one made from it, with every local catalog alias that opens a qualified
//! name replaced by the service's catalog name.
string TolvaneRewriteAliases(ClientContext &context, const TolvaneStatementText &statement, const string &sql,
                             const vector<TolvaneAliasMapping> &mappings);
//! How a NULL value is written: the cells of an INSERT's VALUES take their column's type, so a bare NULL, shorter,
//! means the same there; anywhere else it would read as an INTEGER.
enum class TolvaneNullLiteral : uint8_t { TYPED, BARE };
//! The text with each bare '?' replaced by the SQL literal of the next value; InvalidInputException on a refusal.
string TolvaneInlinePositionalParams(const string &sql, const vector<Value> &values, TolvaneNullLiteral nulls);

} // namespace duckdb
