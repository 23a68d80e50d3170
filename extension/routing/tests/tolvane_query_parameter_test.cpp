/*
 * Feeds SQL statements and bound values to TolvaneBuildQueryParameters and checks the text and
 * parameter list it hands back, or the reason it gives for refusing. The fixture turns each
 * value's SQL expression into a DuckDB Value, fills the outputs with leftovers and then calls the
 * builder. Accepted statements are compared field by field, and a list of harder types is compared
 * by value text alone. For a refusal the reason must match word for word, the text must come back
 * as it went in, and the list must be empty.
 */
#include "routing/sql/tolvane_query_parameter.hpp"
#include "routing/sql/tolvane_statement_text.hpp"

#include "tolvane_routing_text_test_support.hpp"

namespace duckdb {
namespace {

// The name is the placeholder without its sign: "1" for the first `?` or for `$1`, "a" for `$a`.
// The expression is SQL, so a string carries its own quotes, as in 'x'.
struct Bound {
	std::string name;
	std::string expression;
};

// The name is empty for positional parameters, whose place in the list is their number. A NULL has
// an empty value, so is_null is what tells it from an empty string.
struct Sent {
	std::string name;
	std::string data_type;
	std::string value;
	bool is_null;
};

struct BuildCase {
	std::string sql;
	vector<Bound> values;
	std::string out_sql;
	vector<Sent> parameters;
};

struct RefusalCase {
	std::string sql;
	vector<Bound> values;
	std::string reason;
};

class QueryParameterTest : public RoutingTextTest {
protected:
	// The map ignores letter case, which lets values bound as "B" and "A" serve `$a` and `$b`. A
	// name listed twice would keep its last value.
	case_insensitive_map_t<Value> Bind(const vector<Bound> &values) {
		case_insensitive_map_t<Value> bound;
		for (auto &value : values) {
			bound[value.name] = ValueOf(value.expression);
		}
		return bound;
	}

	bool Build(const std::string &sql, const vector<Bound> &values, string &out_sql,
	           vector<TolvaneQueryParameter> &parameters, string &reason) {
		// The outputs start dirty so that a builder which appends to them, or leaves them alone,
		// is caught: for "SELECT 1" the list goes in with one entry and must come out empty.
		out_sql = "stale";
		parameters.push_back(TolvaneQueryParameter());
		reason.clear();
		TolvaneStatementText text(*con.context, sql);
		return TolvaneBuildQueryParameters(*con.context, text, Bind(values), out_sql, parameters, reason);
	}
};

// Data types are compared as plain strings, so spacing inside the JSON matters.
const std::string INT32 = R"({"name":"int32"})";
const std::string VARCHAR = R"({"name":"varchar"})";

TEST_F(QueryParameterTest, BuildsTheTextAndParametersToSend) {
	// A question mark inside a literal or a comment is no placeholder: in `SELECT '?', ? -- ?`
	// only the middle one becomes `$1`. Numbered parameters are listed by number, not by
	// appearance, so `SELECT $2, $1` sends 1 first and then 'two'.
	const BuildCase cases[] = {
	    {"SELECT 1", {}, "SELECT 1", {}},
	    {"SELECT '$1 ?'", {}, "SELECT '$1 ?'", {}},
	    {"SELECT * FROM t WHERE a = ? AND b = ?",
	     {{"1", "10"}, {"2", "'x'"}},
	     "SELECT * FROM t WHERE a = $1 AND b = $2",
	     {{"", INT32, "10", false}, {"", VARCHAR, "x", false}}},
	    {"SELECT '?', ? -- ?", {{"1", "7"}}, "SELECT '?', $1 -- ?", {{"", INT32, "7", false}}},
	    {"SELECT $2, $1",
	     {{"1", "1"}, {"2", "'two'"}},
	     "SELECT $2, $1",
	     {{"", INT32, "1", false}, {"", VARCHAR, "two", false}}},
	    {"SELECT $a, $b",
	     {{"B", "2"}, {"A", "1"}},
	     "SELECT $a, $b",
	     {{"a", INT32, "1", false}, {"b", INT32, "2", false}}},
	    {"SELECT ?", {{"1", "NULL::INTEGER"}}, "SELECT $1", {{"", INT32, "", true}}},
	    {"SELECT ?", {{"1", "DATE '2024-01-31'"}}, "SELECT $1", {{"", R"({"name":"date"})", "2024-01-31", false}}},
	    {"SELECT ?", {{"1", "'it''s'"}}, "SELECT $1", {{"", VARCHAR, "it's", false}}},
	};
	for (auto &c : cases) {
		string out_sql, reason;
		vector<TolvaneQueryParameter> parameters;
		ASSERT_TRUE(Build(c.sql, c.values, out_sql, parameters, reason)) << c.sql << ": " << reason;
		EXPECT_EQ(out_sql, c.out_sql) << c.sql;
		// The loop below indexes both lists with one counter, so a difference in size has to end
		// the test here.
		ASSERT_EQ(parameters.size(), c.parameters.size()) << c.sql;
		for (idx_t i = 0; i < parameters.size(); i++) {
			EXPECT_EQ(parameters[i].name, c.parameters[i].name) << c.sql << " #" << i;
			EXPECT_EQ(parameters[i].data_type, c.parameters[i].data_type) << c.sql << " #" << i;
			EXPECT_EQ(parameters[i].value, c.parameters[i].value) << c.sql << " #" << i;
			EXPECT_EQ(parameters[i].is_null, c.parameters[i].is_null) << c.sql << " #" << i;
		}
	}
}

TEST_F(QueryParameterTest, AcceptsEveryTypeTheWireStatesExactly) {
	// The HUGEINT is 2^127 - 1, the largest there is, so a detour through a double or a 64-bit
	// integer would show in its digits.
	const char *expressions[] = {"TIMESTAMP_NS '2024-01-31 12:00:00'",
	                             "170141183460469231731687303715884105727::HUGEINT",
	                             "INTERVAL 3 DAY",
	                             "[1, 2]",
	                             "{'a': [1]}",
	                             "MAP {1: 'x'}",
	                             "'\\x01'::BLOB",
	                             "12.50::DECIMAL(5,2)"};
	for (auto expression : expressions) {
		string out_sql, reason;
		vector<TolvaneQueryParameter> parameters;
		EXPECT_TRUE(Build("SELECT ?", {{"1", expression}}, out_sql, parameters, reason))
		    << expression << ": " << reason;
		ASSERT_EQ(parameters.size(), 1u) << expression;
		// The expected text is DuckDB's own rendering of the same expression, so DECIMAL(5,2) has
		// to keep both decimals of 12.50.
		EXPECT_EQ(parameters[0].value, ValueOf(expression).ToString()) << expression;
	}
}

const std::string NO_TYPE = ", which the federation type vocabulary cannot state";

TEST_F(QueryParameterTest, RefusesWithTheReason) {
	// Each row breaks one rule. `$1, $3` has two placeholders, so the numbers must be 1 and 2, and
	// 3 leaves a gap. For a list of BIT the reason names the whole type, BIT[], although the
	// element is what cannot be stated.
	const RefusalCase cases[] = {
	    {"SELECT ?1",
	     {{"1", "1"}, {"2", "2"}},
	     "it uses the numbered parameter placeholder '?1', which the Tolvane server does not accept; write one bare "
	     "'?' "
	     "per value, in order"},
	    {"SELECT ?, ?",
	     {{"1", "1"}, {"2", "2"}, {"3", "3"}},
	     "its text has 2 parameter placeholder(s) but 3 value(s) were bound for it"},
	    {"SELECT ?, ?", {{"1", "1"}}, "its text has 2 parameter placeholder(s) but 1 value(s) were bound for it"},
	    {"SELECT $1, $3",
	     {{"1", "1"}, {"3", "3"}},
	     "its positional parameter placeholders are not numbered 1..2 without gaps"},
	    {"SELECT $01",
	     {{"01", "1"}},
	     "it writes the parameter placeholder '$01', which the Tolvane server's parser does not accept; a number must "
	     "be "
	     "1-based, without a leading zero, and at most nine digits"},
	    {"SELECT $1234567890",
	     {{"1234567890", "1"}},
	     "it writes the parameter placeholder '$1234567890', which the Tolvane server's parser does not accept; a "
	     "number must be 1-based, without a leading zero, and at most nine digits"},
	    {"SELECT $a", {{"b", "1"}}, "no value was bound for its 'a' parameter placeholder"},
	    {"SELECT ?, $2",
	     {{"1", "1"}, {"2", "2"}},
	     "the '?' it writes and the parameter placeholders DuckDB found in it do not match (a statement may not mix "
	     "'?' "
	     "with '$' placeholders)"},
	    {"SELECT ?", {{"1", "'a'::ENUM('a', 'b')"}}, "one of its parameter values is a ENUM('a', 'b')" + NO_TYPE},
	    {"SELECT ?", {{"1", "[1, 2, 3]::INTEGER[3]"}}, "one of its parameter values is a INTEGER[3]" + NO_TYPE},
	    {"SELECT ?", {{"1", "['1'::BIT]"}}, "one of its parameter values is a BIT[]" + NO_TYPE},
	    {"SELECT ?, ?",
	     {{"1", "1"}, {"2", "'12:00:00'::TIME_NS"}},
	     "one of its parameter values is a TIME_NS" + NO_TYPE},
	    {"SELECT 1; SELECT ?",
	     {{"1", "1"}},
	     "its text carries parameter placeholders but could not be parsed back into a single statement here"},
	    {"SELEKT ?",
	     {{"1", "1"}},
	     "its text carries parameter placeholders but could not be parsed back into a single statement here"},
	};
	for (auto &c : cases) {
		string out_sql, reason;
		vector<TolvaneQueryParameter> parameters;
		EXPECT_FALSE(Build(c.sql, c.values, out_sql, parameters, reason)) << c.sql;
		EXPECT_EQ(reason, c.reason) << c.sql;
		EXPECT_EQ(out_sql, c.sql) << c.sql;
		// A refusal leaves no partial list, even in the TIME_NS row, where the first value could
		// have been sent.
		EXPECT_TRUE(parameters.empty()) << c.sql;
	}
}

} // namespace
} // namespace duckdb
