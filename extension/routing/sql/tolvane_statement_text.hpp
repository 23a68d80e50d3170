#pragma once

#include "routing/sql/tolvane_sql_text.hpp"

#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/unique_ptr.hpp"
#include "duckdb/parser/sql_statement.hpp"

namespace duckdb {

class ClientContext;

//! A statement's text read once, as the engine keeps a prepared statement's parsed tree: the text, its tokens with
//! their offsets, its statements parsed with the connection's parser options, and its placeholders. A text that does
//! not parse has no statements, and nothing found in a reading cut short is kept. The routing checks read the
//! statements; none changes them.
class TolvaneStatementText {
public:
	//! Reads the text as it stands.
	TolvaneStatementText(ClientContext &context, string text);
	//! Reads the text without its trailing terminators and the comments after them: the text routing sends.
	static shared_ptr<const TolvaneStatementText> WithoutTerminator(ClientContext &context, const string &text);

	const string &Text() const {
		return text;
	}
	const vector<SimplifiedToken> &Tokens() const {
		return tokens;
	}
	//! Whether the text parsed with the connection's parser options.
	bool Parsed() const {
		return parsed;
	}
	const vector<unique_ptr<SQLStatement>> &Statements() const {
		return statements;
	}
	//! The one statement the text holds; null when it did not parse or holds several.
	optional_ptr<SQLStatement> Single() const;
	const TolvanePlaceholderScan &Placeholders() const {
		return placeholders;
	}
	//! Whether the text holds parameter placeholders; a text with '?' or '$' that does not parse may, so it does.
	bool HasParameters() const;

private:
	TolvaneStatementText(ClientContext &context, string text, vector<SimplifiedToken> tokens);
	void Parse(ClientContext &context);

	string text;
	vector<SimplifiedToken> tokens;
	bool parsed = false;
	vector<unique_ptr<SQLStatement>> statements;
	TolvanePlaceholderScan placeholders;
};

} // namespace duckdb
