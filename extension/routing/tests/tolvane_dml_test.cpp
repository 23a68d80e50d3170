/*
 * Checks the text and parameter values that routed writes send to the service. The first test
 * feeds captured texts straight to TolvaneDmlStatementText and expects either the bare statement
 * or a refusal. The second goes through the engine: it attaches a simulated catalog, prepares the
 * writes, runs them, and reads the recorded requests back to compare text and values. Its setup
 * order matters, since the storage extension, option and secret must exist before the ATTACH that
 * relies on them.
 */
#include "catalog/tolvane_storage_extension.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/tests/tolvane_client_test_support.hpp"
#include "routing/remote/tolvane_dml_routing.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/tolvane_routing_hooks.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

#include <map>

namespace duckdb {

namespace {

const std::string DESCRIBING =
    "tolvane_disable_local_execution is on for this catalog, so the statement must execute on the server -- but its "
    "submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN). Rewrite the statement, "
    "or turn the mode off with SET tolvane_disable_local_execution = false (a catalog whose storage cannot presign "
    "stays in this mode regardless).";

struct TextCase {
	std::string captured;
	//! Empty when the text is refused.
	std::string sent;
	// Part of the expected message, looked up as a substring; empty when the text is to be sent.
	std::string refusal;
};

// Terminators and outer comments fall away, but the semicolon in 'a;b' is part of a literal and
// stays. A PREPARE is reduced to the statement after AS, unless that is itself an EXPLAIN, which
// is refused like a bare one.
TEST(TolvaneDmlTest, OnlyTheStatementItselfIsSentFromTheTextCapturedForIt) {
	const TextCase cases[] = {
	    {"DELETE FROM k.main.t WHERE id = 1", "DELETE FROM k.main.t WHERE id = 1", ""},
	    {" /* before */ DELETE FROM k.main.t ;; -- after\n", "DELETE FROM k.main.t", ""},
	    {"UPDATE k.main.t SET label = 'a;b'", "UPDATE k.main.t SET label = 'a;b'", ""},
	    {"PREPARE p AS DELETE FROM k.main.t WHERE id = $1;", "DELETE FROM k.main.t WHERE id = $1", ""},
	    {"prepare \"my p\" /* x */ as\n UPDATE k.main.t SET id = 1", "UPDATE k.main.t SET id = 1", ""},
	    {"DELETE FROM k.main.t; DELETE FROM k.main.u", "",
	     "but its text holds several statements, and only the one being run may be sent."},
	    {"EXECUTE p(1)", "", DESCRIBING},
	    {"EXPLAIN ANALYZE DELETE FROM k.main.t", "", DESCRIBING},
	    {"PREPARE p AS EXPLAIN ANALYZE DELETE FROM k.main.t", "", DESCRIBING},
	};
	DuckDB db(nullptr);
	Connection con(db);
	for (auto &test_case : cases) {
		try {
			auto captured = TolvaneStatementText::WithoutTerminator(*con.context, test_case.captured);
			EXPECT_EQ(TolvaneDmlStatementText(*captured), test_case.sent) << test_case.captured;
			EXPECT_TRUE(test_case.refusal.empty()) << test_case.captured;
		} catch (TolvaneRefusal &error) {
			// An empty refusal would be found in any message, so this check is what fails a case
			// that was refused although it should be sent.
			EXPECT_TRUE(test_case.sent.empty()) << test_case.captured;
			EXPECT_NE(ErrorData(error).RawMessage().find(test_case.refusal), std::string::npos)
			    << ErrorData(error).RawMessage();
		}
	}
}

struct PreparedCase {
	std::string statement;
	vector<Value> values;
	int64_t count;
	std::string sent;
	// Values are compared in the string form they have in the request, so INTEGER 5 is expected as
	// "5".
	std::vector<std::string> sent_values;
};

// The engine's prepare call plans a statement without parameters before its text is known, and one with them when
// it runs; each run must send the statement's text with the values it was run with.
TEST(TolvaneDmlTest, AWritePreparedThroughThePrepareCallIsSentWithTheValuesOfEachRun) {
	auto &simulator = TestSimulator::Get();
	simulator.Reset();
	// The table starts with ids 0 to 5. The cases delete 2, 5 and 4, update 0 and 1, then delete
	// 3, so no case needs a row that an earlier one removed, and the expected counts hold in this
	// order.
	simulator.Load({{"catalogs",
	                 {{{"name", "lake"},
	                   {"schemas",
	                    {{{"name", "main"},
	                      {"tables",
	                       {{{"name", "t"},
	                         {"rows", "SELECT range::INTEGER AS id, 'row ' || range AS label FROM range(6)"}}}}}}}}}}});
	TolvaneTestDatabase database;
	auto &config = DBConfig::GetConfig(*database.db.instance);
	StorageExtension::Register(config, "tolvane", make_shared_ptr<TolvaneStorageExtension>(TolvaneRoutingHooks()));
	config.AddExtensionOption("tolvane_disable_local_execution", "", LogicalType::BOOLEAN, Value::BOOLEAN(false));
	TolvaneRegisterRemoteExecution(config);
	database.Run("CREATE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
	             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "')");
	// The local alias k differs from the service's name lake, so the expected texts show the alias
	// rewrite along with the numbering of '?' as $1 and $2.
	database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake')");
	const PreparedCase cases[] = {
	    {"DELETE FROM k.main.t WHERE id = 2", {}, 1, "DELETE FROM lake.main.t WHERE id = 2", {}},
	    {"DELETE FROM k.main.t WHERE id = ?", {Value::INTEGER(5)}, 1, "DELETE FROM lake.main.t WHERE id = $1", {"5"}},
	    {"DELETE FROM k.main.t WHERE id = ?", {Value::INTEGER(4)}, 1, "DELETE FROM lake.main.t WHERE id = $1", {"4"}},
	    {"UPDATE k.main.t SET label = ? WHERE id < ?",
	     {Value("low"), Value::INTEGER(2)},
	     2,
	     "UPDATE lake.main.t SET label = $1 WHERE id < $2",
	     {"low", "2"}},
	    {"MERGE INTO k.main.t USING (SELECT ? AS id) AS s ON t.id = s.id WHEN MATCHED THEN DELETE",
	     {Value::INTEGER(3)},
	     1,
	     "MERGE INTO lake.main.t USING (SELECT $1 AS id) AS s ON t.id = s.id WHEN MATCHED THEN DELETE",
	     {"3"}},
	};
	// Every statement is prepared before any of them runs, so none is planned with a text or values at hand.
	std::map<std::string, unique_ptr<PreparedStatement>> prepared;
	for (auto &test_case : cases) {
		auto &statement = prepared[test_case.statement];
		// Two cases share the text DELETE ... WHERE id = ?, so they share one prepared statement,
		// which runs first with 5 and then with 4. Values kept from the first run would show up in
		// the second.
		if (!statement) {
			statement = database.con.Prepare(test_case.statement);
			ASSERT_FALSE(statement->HasError()) << statement->GetError();
		}
	}
	for (auto &test_case : cases) {
		simulator.ResetCounters();
		// Execute takes its values by non-const reference, and the cases are const, so it gets a
		// copy.
		auto values = test_case.values;
		// Passing false rules out a streaming result, which the cast to MaterializedQueryResult
		// depends on.
		auto result = prepared[test_case.statement]->Execute(values, false);
		ASSERT_FALSE(result->HasError()) << test_case.statement << ": " << result->GetError();
		auto &rows = result->Cast<MaterializedQueryResult>();
		EXPECT_EQ(rows.GetValue(0, 0), Value::BIGINT(test_case.count)) << test_case.statement;
		std::vector<nlohmann::json> sent;
		for (auto &request : simulator.Requests()) {
			// Requests to other paths, such as catalog lookups, do not count as sent statements.
			if (request["path"] == "/queries/run") {
				sent.push_back(nlohmann::json::parse(request["body"].get<std::string>()));
			}
		}
		// This stops the test before sent[0] is read if nothing was sent, and also catches a
		// statement that was sent twice.
		ASSERT_EQ(sent.size(), 1u) << test_case.statement;
		EXPECT_EQ(sent[0]["text"], test_case.sent);
		std::vector<std::string> sent_values;
		// When the body has no "parameters", indexing yields a null JSON value that iterates as
		// empty, which matches the case without values.
		for (auto &parameter : sent[0]["parameters"]) {
			sent_values.push_back(parameter["value"].get<std::string>());
		}
		EXPECT_EQ(sent_values, test_case.sent_values) << test_case.statement;
	}
}

} // namespace

} // namespace duckdb
