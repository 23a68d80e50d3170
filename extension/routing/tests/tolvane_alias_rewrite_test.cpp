/*
 * Checks how local catalog aliases in a statement's text are replaced by the service's catalog
 * names. Most tests are tables of input and expected text, run through ExpectRewrites, which opens
 * a fresh in-memory database, or through ExpectRewritesOn when the connection needs settings of
 * its own. Each case is first read into a TolvaneStatementText, because telling a catalog from a
 * table alias takes the parsed statement as well as the tokens. Comparisons are exact, so spacing,
 * comments and letter case outside the alias must survive.
 */
#include "routing/sql/tolvane_statement_text.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace duckdb {
namespace {

struct RewriteCase {
	std::string sql;
	std::string expected;
};

void ExpectRewritesOn(Connection &con, const vector<TolvaneAliasMapping> &mappings, const vector<RewriteCase> &cases) {
	for (auto &c : cases) {
		// The statement and the text to rewrite are the same here;
		// RewritesATextMadeFromTheStatement covers the case where they differ.
		TolvaneStatementText statement(*con.context, c.sql);
		EXPECT_EQ(TolvaneRewriteAliases(*con.context, statement, c.sql, mappings), c.expected) << c.sql;
	}
}

void ExpectRewrites(const vector<TolvaneAliasMapping> &mappings, const vector<RewriteCase> &cases) {
	DuckDB db(nullptr);
	Connection con(db);
	ExpectRewritesOn(con, mappings, cases);
}

//! `SELECT prod.x FROM prod.s.t AS prod WHERE x = 1 + (1 + (...))`, nested deeper than the parser's default limit.
std::string DeeplyNestedRead() {
	std::string sum = "1";
	// The engine's default max_expression_depth is 1000, so 1100 nested sums fail to parse unless
	// the limit is raised.
	for (int i = 0; i < 1100; i++) {
		sum = "(1 + " + sum + ")";
	}
	return "SELECT prod.x FROM prod.s.t AS prod WHERE x = " + sum;
}

const vector<TolvaneAliasMapping> PROD_IS_ANALYTICS = {{"prod", "analytics"}};

// Aliases match in any letter case, in names of two parts or more, and at each place they occur.
// The four-part prod.s.t.id has room for a catalog, so its first part changes even in the select
// list.
TEST(AliasRewriteTest, RewritesTheAliasThatOpensAQualifiedName) {
	ExpectRewrites(PROD_IS_ANALYTICS,
	               {
	                   {"SELECT * FROM prod.s.t JOIN Prod.s.u USING (id)",
	                    "SELECT * FROM analytics.s.t JOIN analytics.s.u USING (id)"},
	                   {"SELECT * FROM PROD.sales.orders", "SELECT * FROM analytics.sales.orders"},
	                   {"SELECT * FROM prod.orders", "SELECT * FROM analytics.orders"},
	                   {"INSERT INTO prod.s.t VALUES (1)", "INSERT INTO analytics.s.t VALUES (1)"},
	                   {"CREATE TABLE prod.s.n AS SELECT * FROM prod.s.t",
	                    "CREATE TABLE analytics.s.n AS SELECT * FROM analytics.s.t"},
	                   {"UPDATE prod.s.t SET a = 1 WHERE b IN (SELECT b FROM prod.s.u)",
	                    "UPDATE analytics.s.t SET a = 1 WHERE b IN (SELECT b FROM analytics.s.u)"},
	                   {"DELETE FROM prod.s.t", "DELETE FROM analytics.s.t"},
	                   {"SELECT prod.s.t.id FROM prod.s.t", "SELECT analytics.s.t.id FROM analytics.s.t"},
	               });
}

// The alias must be the whole first part with the dot right behind it: "prod .sales" has a space,
// x.prod.t has the alias in second place, and production merely begins with it. The last case has
// an unclosed literal, so it yields no tokens and comes back as it was.
TEST(AliasRewriteTest, LeavesLiteralsCommentsAndNonCatalogSpellingsAlone) {
	ExpectRewrites(PROD_IS_ANALYTICS, {
	                                      {"SELECT 'prod.s.t' FROM x", "SELECT 'prod.s.t' FROM x"},
	                                      {"SELECT 1 -- prod.s.t\n", "SELECT 1 -- prod.s.t\n"},
	                                      {"SELECT /* prod.s.t */ 1", "SELECT /* prod.s.t */ 1"},
	                                      {"SELECT $$prod.s.t$$", "SELECT $$prod.s.t$$"},
	                                      {"USE prod", "USE prod"},
	                                      {"SELECT * FROM prod .sales", "SELECT * FROM prod .sales"},
	                                      {"SELECT * FROM x.prod.t", "SELECT * FROM x.prod.t"},
	                                      {"SELECT * FROM production.s.t", "SELECT * FROM production.s.t"},
	                                      {"SELECT 'never closed prod.s.t", "SELECT 'never closed prod.s.t"},
	                                  });
}

// A catalog alias in double quotes names the same catalog as the bare one.
TEST(AliasRewriteTest, RewritesADoubleQuotedAliasLikeABareOne) {
	// A quoted alias loses its quotes because the whole token is replaced. A quoted name without a
	// dot after it is left as a column, and "pr""od" stands for pr"od, which is a different name.
	ExpectRewrites(PROD_IS_ANALYTICS, {
	                                      {"SELECT * FROM \"prod\".s.t", "SELECT * FROM analytics.s.t"},
	                                      {"SELECT * FROM \"PROD\".s.t", "SELECT * FROM analytics.s.t"},
	                                      {"SELECT \"prod\" FROM x", "SELECT \"prod\" FROM x"},
	                                      {"SELECT * FROM \"pr\"\"od\".s.t", "SELECT * FROM \"pr\"\"od\".s.t"},
	                                  });
}

// The binder reads these first parts as relations, never as catalogs.
TEST(AliasRewriteTest, LeavesATableAliasOrColumnQualifierSpelledLikeACatalogAlias) {
	// In each pair the table name after FROM or UPDATE changes while the column qualifier stays.
	// The subquery case has both readings in one text: prod.a belongs to the inner table alias,
	// yet the outer prod.s.t still opens with the catalog.
	ExpectRewrites(
	    PROD_IS_ANALYTICS,
	    {
	        {"SELECT prod.x FROM prod.s.t AS prod", "SELECT prod.x FROM analytics.s.t AS prod"},
	        {"SELECT p.x FROM prod.s.t p WHERE prod.y > 0", "SELECT p.x FROM analytics.s.t p WHERE prod.y > 0"},
	        {"SELECT prod.* FROM prod.s.t prod", "SELECT prod.* FROM analytics.s.t prod"},
	        {"SELECT prod.col.field FROM prod.s.t prod", "SELECT prod.col.field FROM analytics.s.t prod"},
	        {"SELECT \"prod\".x FROM prod.s.t AS \"prod\"", "SELECT \"prod\".x FROM analytics.s.t AS \"prod\""},
	        {"SELECT (SELECT max(prod.a) FROM prod.s.u AS prod) FROM prod.s.t",
	         "SELECT (SELECT max(prod.a) FROM analytics.s.u AS prod) FROM analytics.s.t"},
	        {"UPDATE prod.s.t AS prod SET a = prod.b", "UPDATE analytics.s.t AS prod SET a = prod.b"},
	    });
	// No table alias is declared here, but p.x has only two parts in a select list and is still
	// read as a column of a relation p.
	ExpectRewrites({{"p", "analytics"}}, {
	                                         {"SELECT p.x FROM p.s.t", "SELECT p.x FROM analytics.s.t"},
	                                     });
}

// The qualifiers are told apart in the statement as the connection parses it, under its own expression depth limit.
TEST(AliasRewriteTest, ReadsTheTextWithTheConnectionsParserOptions) {
	DuckDB db(nullptr);
	Connection con(db);
	// The limit is set on this connection before the text is read, since the parser options are
	// taken from its context. Under the default limit the statement would not parse, and there
	// would be no tree to tell the qualifier prod.x from the catalog in prod.s.t.
	ASSERT_FALSE(con.Query("SET max_expression_depth = 100000")->HasError());
	auto sql = DeeplyNestedRead();
	// The first "= " in the text is the one after WHERE x, so the substring is the whole nested
	// sum, carried over unchanged.
	auto expected = "SELECT prod.x FROM analytics.s.t AS prod WHERE x = " + sql.substr(sql.find("= ") + 2);
	ExpectRewritesOn(con, PROD_IS_ANALYTICS, {{sql, expected}});
}

// A text made from the statement's, such as one with its placeholders numbered, is read on its own.
TEST(AliasRewriteTest, RewritesATextMadeFromTheStatement) {
	DuckDB db(nullptr);
	Connection con(db);
	// The statement holds '?' while the text passed below holds $1, one character longer, so
	// offsets taken from the statement's tokens would not fit a text changed this way in general.
	TolvaneStatementText statement(*con.context, "SELECT prod.x FROM prod.s.t AS prod WHERE x = ?");
	EXPECT_EQ(TolvaneRewriteAliases(*con.context, statement, "SELECT prod.x FROM prod.s.t AS prod WHERE x = $1",
	                                PROD_IS_ANALYTICS),
	          "SELECT prod.x FROM analytics.s.t AS prod WHERE x = $1");
}

// A mapping whose two names differ only in case leaves the text as written, and an empty alias is
// passed over without stopping the mapping after it.
TEST(AliasRewriteTest, SkipsMappingsThatChangeNothing) {
	ExpectRewrites({}, {{"SELECT * FROM prod.s.t", "SELECT * FROM prod.s.t"}});
	ExpectRewrites({{"Prod", "prod"}}, {{"SELECT * FROM prod.s.t", "SELECT * FROM prod.s.t"}});
	ExpectRewrites({{"", "x"}, {"prod", "analytics"}}, {{"SELECT * FROM prod.s.t", "SELECT * FROM analytics.s.t"}});
}

// The name order is a reserved keyword and My Catalog contains a space, so both need quotes.
// Analytics needs none, and keeps its capital letter.
TEST(AliasRewriteTest, QuotesACatalogNameThatNeedsIt) {
	ExpectRewrites({{"prod", "order"}}, {{"SELECT * FROM prod.s.t", "SELECT * FROM \"order\".s.t"}});
	ExpectRewrites({{"prod", "My Catalog"}}, {{"SELECT * FROM prod.s.t", "SELECT * FROM \"My Catalog\".s.t"}});
	ExpectRewrites({{"prod", "Analytics"}}, {{"SELECT * FROM prod.s.t", "SELECT * FROM Analytics.s.t"}});
}

// Since db is a prefix of dbx, the result must not depend on the order of the mappings, so both
// orders are run. An alias may also contain a dot: a.b.t matches the longer a.b and becomes two.t,
// while a.c matches only a and becomes one.c.
TEST(AliasRewriteTest, TriesTheLongestAliasFirst) {
	const vector<RewriteCase> cases = {
	    {"SELECT * FROM dbx.t, db.t", "SELECT * FROM b.t, a.t"},
	};
	ExpectRewrites({{"db", "a"}, {"dbx", "b"}}, cases);
	ExpectRewrites({{"dbx", "b"}, {"db", "a"}}, cases);
	ExpectRewrites({{"a", "one"}, {"a.b", "two"}}, {{"SELECT * FROM a.b.t, a.c", "SELECT * FROM two.t, one.c"}});
}

} // namespace
} // namespace duckdb
