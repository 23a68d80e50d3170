/*
 * Tests what a statement reports about changes the service had already applied when the statement
 * ended. A helper records the changes on the client context, ends the statement as the engine
 * would and returns both the error, possibly reworded, and the changes kept for the transaction.
 * The tests cover statements outside an explicit transaction, a successful one inside it, and
 * failed ones inside it.
 */
#include "client/rest/tolvane_applied_changes.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// What is left after a statement's end: its error as QueryEnd left it, and what was noted for the
// surrounding transaction.
struct EndedStatement {
	ErrorData error;
	TolvaneTransactionChanges transaction_changes;
};

// Ends a statement that had the service apply `changes` and failed with `error`, as the engine ends it.
EndedStatement EndStatement(ClientContext &context, const vector<string> &changes, ErrorData error) {
	for (auto &change : changes) {
		TolvaneAppliedChanges::Record(context, change);
	}
	auto &state = TolvaneAppliedChanges::Get(context);
	// `error` is this function's own copy, so QueryEnd can rewrite its message while the caller's
	// original stays as it was for comparison. A null pointer stands for success.
	state.QueryEnd(context, error.HasError() ? &error : nullptr);
	return EndedStatement {error, state.TakeTransactionChanges()};
}

TEST(AppliedChangesTest, AnInterruptAfterAnAppliedChangeSaysWhatStays) {
	DuckDB db(nullptr);
	Connection connection(db);
	struct Case {
		const char *name;
		vector<string> changes;
		ErrorData error;
		string message;
	};
	// The cases share one connection, so "nothing applied" also shows that changes recorded by the
	// cases before it do not leak into a later message. In the second case the text after
	// "Interrupted!" has to survive, behind the added sentence.
	vector<Case> cases {
	    {"interrupted once applied",
	     {"2 row(s) inserted into \"t\""},
	     ErrorData(InterruptException()),
	     "Interrupted! The interrupt came after the server had applied 2 row(s) inserted into \"t\", which stays "
	     "applied."},
	    {"a later change cut short",
	     {"1 row(s) inserted into \"t\""},
	     ErrorData(ExceptionType::INTERRUPT, "Interrupted! Tolvane POST /x: the commit's outcome is unknown."),
	     "Interrupted! The interrupt came after the server had applied 1 row(s) inserted into \"t\", which stays "
	     "applied. Tolvane POST /x: the commit's outcome is unknown."},
	    {"nothing applied", {}, ErrorData(InterruptException()), "Interrupted!"},
	    {"another failure keeps its message", {"a change"}, ErrorData(IOException("boom")), "boom"},
	};
	for (auto &test_case : cases) {
		auto ended = EndStatement(*connection.context, test_case.changes, test_case.error);
		EXPECT_EQ(ended.error.RawMessage(), test_case.message) << test_case.name;
		EXPECT_EQ(ended.error.Type(), test_case.error.Type()) << test_case.name;
		// No transaction was begun explicitly, so nothing may be kept for one, even where changes
		// were applied.
		EXPECT_TRUE(ended.transaction_changes.Empty()) << test_case.name;
	}
}

TEST(AppliedChangesTest, AnExplicitTransactionKeepsItsAppliedStatementsUntilTheNextBegins) {
	DuckDB db(nullptr);
	Connection connection(db);
	auto &context = *connection.context;
	connection.BeginTransaction();
	// A default ErrorData holds no error, so this is a successful statement without changes; it
	// must leave no entry.
	auto ended = EndStatement(context, {}, ErrorData());
	EXPECT_TRUE(ended.transaction_changes.Empty());
	TolvaneAppliedChanges::Record(context, "table \"n\" created");
	TolvaneAppliedChanges::Get(context).QueryEnd(context, nullptr);
	auto changes = TolvaneAppliedChanges::Get(context).TakeTransactionChanges();
	// Fatal on purpose: the next check reads the first element, which must exist.
	ASSERT_EQ(changes.applied.size(), 1u);
	EXPECT_NE(changes.applied[0].find("(table \"n\" created)"), string::npos) << changes.applied[0];
	EXPECT_TRUE(changes.unknown.empty());
	connection.Rollback();
}

TEST(AppliedChangesTest, AFailedStatementOfATransactionSaysWhatOfItTheServiceHolds) {
	DuckDB db(nullptr);
	Connection connection(db);
	auto &context = *connection.context;
	// The cases that fail with this message expect "its own change" among the unknown outcomes;
	// those that fail with "refused" expect none there.
	const string unknown = "Tolvane POST /x: the statement's outcome is unknown (no answer); check the table.";
	struct Case {
		const char *name;
		vector<string> changes;
		ErrorData error;
		vector<string> applied;
		vector<string> unknown;
	} cases[] = {
	    {"refused after what went before it was applied",
	     {"the 1 row(s) this transaction inserted into \"t\""},
	     ErrorData(IOException("refused; nothing was applied")),
	     {"the 1 row(s) this transaction inserted into \"t\"; then the statement itself failed"},
	     {}},
	    {"refused before anything was applied", {}, ErrorData(IOException("refused; nothing was applied")), {}, {}},
	    {"its own outcome unknown", {}, ErrorData(IOException(unknown)), {}, {"its own change"}},
	    {"applied, then its own outcome unknown",
	     {"table \"n\" created"},
	     ErrorData(IOException(unknown)),
	     {"table \"n\" created"},
	     {"its own change"}},
	};
	for (auto &test_case : cases) {
		// Each case runs in a transaction of its own, rolled back at the end so that the next one
		// can begin.
		connection.BeginTransaction();
		auto ended = EndStatement(context, test_case.changes, test_case.error);
		vector<string> applied, unknown_outcome;
		for (auto &change : ended.transaction_changes.applied) {
			// Keeps only what stands between the first " (" and the final character: "ab (cd)" has
			// 7 bytes and the mark at 2, so 2 bytes from 4 on give "cd". The "(s)" of "row(s)" has
			// no blank before it and is not mistaken for the mark.
			applied.push_back(change.substr(change.find(" (") + 2, change.size() - change.find(" (") - 3));
		}
		for (auto &change : ended.transaction_changes.unknown) {
			unknown_outcome.push_back(change.substr(change.find(" (") + 2, change.size() - change.find(" (") - 3));
		}
		EXPECT_EQ(applied, test_case.applied) << test_case.name;
		EXPECT_EQ(unknown_outcome, test_case.unknown) << test_case.name;
		connection.Rollback();
	}
}

} // namespace
} // namespace duckdb
