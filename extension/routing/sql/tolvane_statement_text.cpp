/*
 * Reads a statement's text once and keeps what routing asks of it later. Tokens are made first,
 * because the placeholder scan and the terminator cut both work from them, and parsing comes last.
 * A failed parse is recorded rather than thrown, and HasParameters then answers from the
 * characters of the text alone.
 */
#include "routing/sql/tolvane_statement_text.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/parser.hpp"

namespace duckdb {

// The text is copied into both arguments, not moved, because the order in which they are evaluated
// is unspecified.
TolvaneStatementText::TolvaneStatementText(ClientContext &context, string text_p)
    : TolvaneStatementText(context, text_p, TolvaneTokenizeQuietly(text_p)) {
}

TolvaneStatementText::TolvaneStatementText(ClientContext &context, string text_p, vector<SimplifiedToken> tokens_p)
    : text(std::move(text_p)), tokens(std::move(tokens_p)) {
	placeholders = TolvaneScanPlaceholders(text, tokens);
	Parse(context);
}

shared_ptr<const TolvaneStatementText> TolvaneStatementText::WithoutTerminator(ClientContext &context,
                                                                               const string &text) {
	auto tokens = TolvaneTokenizeQuietly(text);
	auto stripped = TolvaneStripStatementTerminator(text, tokens);
	// The terminators and comments cut off are the last tokens; those before them lie wholly in the text kept.
	while (!tokens.empty() && tokens.back().start >= stripped.size()) {
		tokens.pop_back();
	}
	return shared_ptr<const TolvaneStatementText>(
	    new TolvaneStatementText(context, std::move(stripped), std::move(tokens)));
}

void TolvaneStatementText::Parse(ClientContext &context) {
	try {
		Parser parser(context.GetParserOptions());
		parser.ParseQuery(text);
		statements = std::move(parser.statements);
		parsed = true;
	} catch (std::exception &) {
		statements.clear();
		parsed = false;
	}
}

optional_ptr<SQLStatement> TolvaneStatementText::Single() const {
	return statements.size() == 1 ? statements[0].get() : nullptr;
}

bool TolvaneStatementText::HasParameters() const {
	// A '?' inside a literal also gets past this test; the parsed statements settle it, so SELECT
	// '?' gives false.
	if (text.find_first_of("?$") == string::npos) {
		return false;
	}
	if (!parsed) {
		return true;
	}
	for (auto &statement : statements) {
		if (!statement->named_param_map.empty()) {
			return true;
		}
	}
	return false;
}

} // namespace duckdb
