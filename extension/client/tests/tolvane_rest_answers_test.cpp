/*
 * Makes the simulated service answer badly, late or not at all, and checks what the REST client's
 * caller gets to see. A test loads the lake, queues a fault for a method and path, runs one client
 * call and compares the error text or type. For commits it also compares the table's snapshot
 * before and after, because the question there is whether the rows landed. A queued fault meets
 * one matching request; a resend then reaches the simulator's normal behaviour. Calls that change
 * data must report an unknown outcome where the answer leaves it open, while plain reads just
 * fail.
 */
#include "tolvane_rest_test_fixture.hpp"

#include "client/threads/tolvane_interrupt.hpp"

#include "duckdb/main/client_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace duckdb {
namespace {

// Reserves the full size first, so repeating a text 100000 times does not regrow the buffer along
// the way.
std::string Repeat(const std::string &text, idx_t times) {
	std::string result;
	result.reserve(text.size() * times);
	for (idx_t i = 0; i < times; i++) {
		result += text;
	}
	return result;
}

// A list type nested `depth` times around an integer.
std::string NestedListType(idx_t depth) {
	// Depth 2 gives {"name":"list","value_type":{"name":"list","value_type":{"name":"int32"}}}.
	// Each level opens one brace, and the run of depth closing braces at the end matches them; the
	// innermost type brings its own pair.
	return Repeat(R"({"name":"list","value_type":)", depth) + R"({"name":"int32"})" + std::string(depth, '}');
}

// Far past the 64 levels named in the message below, and deep enough that a reader recursing once
// per level would risk running out of stack.
constexpr idx_t DEEP = 100000;
const std::string TOO_DEEP = "federation data_type nests deeper than 64 levels; refusing to parse";

// Depth is an error of its own where a column type is read: both listings and the view definition
// give that message. The statement answer fails for want of a row count instead, and the snapshot
// reads without error although its "extra" member nests just as deep.
TEST_F(RestOperationsTest, DeeplyNestedAnswersFailWithTheDepthMessageAndNeverCrash) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto column = R"({"name":"c","data_type":)" + NestedListType(DEEP) + "}";
	auto deep_array = std::string(DEEP, '[') + std::string(DEEP, ']');
	struct Case {
		std::string name;
		std::string method;
		std::string path;
		std::string body;
		std::function<void()> read;
		std::string error;
	} cases[] = {
	    {"table listing", "GET", SchemaPath() + "/tables", R"([{"id":1,"name":"t","columns":[)" + column + "]}]",
	     [&] { client.ListTables(catalog_id, schema_id); }, TOO_DEEP},
	    {"view listing", "GET", SchemaPath() + "/views", R"([{"id":1,"name":"v","columns":[)" + column + "]}]",
	     [&] { client.ListViews(catalog_id, schema_id); }, TOO_DEEP},
	    {"view definition", "GET", SchemaPath() + "/views/" + std::to_string(view_id),
	     R"({"id":1,"name":"v","sql":"SELECT 1","columns":[)" + column + "]}",
	     [&] { client.GetView(catalog_id, schema_id, view_id, ""); }, TOO_DEEP},
	    {"statement answer", "POST", "/queries/run", deep_array + "\n",
	     [&] { client.RunQuery("DELETE FROM t", catalog_id, optional_idx(), {}, ""); },
	     UnknownStatementOutcome("HTTP 200 with an answer that cannot be read: Tolvane POST /queries/run: the answer "
	                             "carries no row count; treating query as failed")},
	    {"snapshot answer", "GET", TablePath() + "/snapshot",
	     R"({"snapshot_id":1,"data_files":[],"extra":)" + deep_array + "}",
	     [&] { client.GetSnapshot(catalog_id, schema_id, table_id, ""); }, ""},
	};
	for (auto &c : cases) {
		simulator.AddFault({{"method", c.method}, {"path", c.path}, {"status", 200}, {"body", c.body}});
		EXPECT_EQ(ErrorOf(c.read), c.error) << c.name;
	}
	// Sixty-four levels are still a type.
	simulator.AddFault(
	    {{"path", SchemaPath() + "/tables"},
	     {"status", 200},
	     {"body", R"([{"id":1,"name":"t","columns":[{"name":"c","data_type":)" + NestedListType(64) + "}]}]"}});
	// The limit is inclusive. The flag is checked on top of the missing error, so a listing that
	// reads but gives up the exact type fails here too.
	EXPECT_TRUE(client.ListTables(catalog_id, schema_id).at(0).columns.at(0).has_exact_type);
}

// The bodies are valid JSON under the status that normally means success, so the failure has to
// come from checking the members. An empty "files" array counts as missing upload slots, just like
// no array at all.
TEST_F(RestOperationsTest, AnAnswerWithoutWhatTheOperationNeedsIsAFailure) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto staging_path = TablePath() + "/files/staging";
	auto commit_path = TablePath() + "/commit";
	auto stage = [&] {
		client.CreateStaging(catalog_id, schema_id, table_id, "APPEND", 1);
	};
	// The staging id is made up and the file list is empty; neither matters, because the queued
	// fault answers in place of the simulator.
	auto commit = [&] {
		client.CommitFiles(catalog_id, schema_id, table_id, "stg-x", snapshot_id, "APPEND", {});
	};
	struct Case {
		std::string path;
		int status;
		std::string body;
		std::function<void()> read;
		std::string error;
	} cases[] = {
	    {staging_path, 201, R"({"staging_id":"stg-1"})", stage,
	     "Tolvane POST " + staging_path + " returned an answer without upload slots"},
	    {staging_path, 201, R"({"staging_id":"stg-1","files":[]})", stage,
	     "Tolvane POST " + staging_path + " returned an answer without upload slots"},
	    {staging_path, 201, R"({"files":[{"expected_path":"p","upload_url":"https://u"}]})", stage,
	     "Tolvane POST " + staging_path + " returned an answer without a staging_id"},
	    {staging_path, 201, R"({"staging_id":"stg-1","files":[{"expected_path":"p","upload_url":"https://u"}]})", stage,
	     ""},
	    {commit_path, 200, R"({"committed_files":1})", commit,
	     "Tolvane POST " + commit_path + " returned an answer without a new_snapshot_id"},
	    {commit_path, 200, R"([])", commit,
	     "Tolvane POST " + commit_path + " returned an answer without a new_snapshot_id"},
	    {commit_path, 200, R"({"new_snapshot_id":9,"committed_files":0})", commit, ""},
	};
	for (auto &c : cases) {
		simulator.AddFault({{"method", "POST"}, {"path", c.path}, {"status", c.status}, {"body", c.body}});
		// A staging answer that cannot be used is reported as it is. A commit answer is wrapped as
		// an unknown outcome, because HTTP 200 suggests that the rows may already be in the table.
		// For {"committed_files":1} the text about the missing new_snapshot_id therefore stands
		// inside the longer message.
		auto expected = c.path == commit_path && !c.error.empty()
		                    ? "Tolvane POST " + commit_path +
		                          ": the commit's outcome is unknown (HTTP 200 with an answer "
		                          "that cannot be read: " +
		                          c.error +
		                          "); the rows may have landed in the table. Check the "
		                          "table before running the insert again."
		                    : c.error;
		EXPECT_EQ(ErrorOf(c.read), expected) << c.body;
	}
}

TEST_F(RestOperationsTest, ACommitIsReportedAsItHappened) {
	LoadLake();
	TolvaneRestClient client(*session);
	const std::string unknown = "the rows may have landed in the table";
	struct Case {
		std::string name;
		// A fault with "after" lets the simulator apply the request before the fault shows; "drop"
		// with a null status ends the connection without an answer.
		nlohmann::json fault;
		std::string error; // part of the error; empty: committed
		// Compared with the service's own file list and not with the client's answer. The upload
		// has one file, so a commit applied twice by a resend would show as 2.
		idx_t files_added;
	} cases[] = {
	    {"applied, then a 503: the retry finds it committed", {{"status", 503}, {"after", true}}, "", 1},
	    {"a 503 before it applied: the retry applies it", {{"status", 503}}, "", 1},
	    {"applied, then the connection dropped", {{"status", nullptr}, {"after", true}, {"drop", true}}, unknown, 1},
	    {"dropped before it applied", {{"status", nullptr}, {"drop", true}}, unknown, 0},
	};
	for (auto &c : cases) {
		// Each pass needs its own staging and base snapshot: the pass before may have added a
		// file, and a commit on an older base is refused as stale.
		auto upload = StagedUpload(client);
		auto before = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
		auto fault = c.fault;
		fault["method"] = "POST";
		fault["path"] = TablePath() + "/commit";
		simulator.AddFault(fault);
		TolvaneCommitAnswer answer;
		auto error = ErrorOf([&] {
			answer = client.CommitFiles(catalog_id, schema_id, table_id, upload.first.staging_id, before.snapshot_id,
			                            "APPEND", upload.second);
		});
		if (c.error.empty()) {
			EXPECT_EQ(error, "") << c.name;
			EXPECT_TRUE(answer.committed) << c.name;
		} else {
			// Both dropped connections give the same error, since the client cannot tell them
			// apart; files_added is 1 for one and 0 for the other.
			EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
		}
		auto after = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
		EXPECT_EQ(after.data_files.size(), before.data_files.size() + c.files_added) << c.name;
	}
}

TEST_F(RestOperationsTest, AStatementAnswerBrokenAfterItsStatusLineIsAbortedAndNotQuoted) {
	LoadLake();
	TolvaneRestClient client(*session);
	// The marker is part of the statement, so an error quoting the statement contains "partial".
	// The first column is named count, so a quoted answer would show a row opening with {"count".
	// The two searches below look for these.
	const std::string statement = "SELECT 42 AS count, 'partial-body-marker' AS x";
	auto stream = [&] {
		client.RunQueryStreaming(statement, catalog_id, optional_idx(), [](const char *, idx_t) { return true; }, {});
	};
	auto count = [&] {
		client.RunQuery(statement, catalog_id, optional_idx(), {}, "");
	};
	const std::string aborted = "Tolvane POST /queries/run: NDJSON stream aborted mid-response (";
	// A statement whose count was cut off may have been applied all the same; a read just failed.
	std::pair<std::function<void()>, std::string> reads[] = {
	    {count, "Tolvane POST /queries/run: the statement's outcome is unknown (" + aborted}, {stream, aborted}};
	for (auto &read : reads) {
		simulator.AddFault({{"path", "/queries/run"}, {"status", nullptr}, {"break_body", 20}});
		auto error = ErrorOf(read.first);
		// With a start position of 0, rfind can match only at the beginning, so this tests a
		// prefix. The reason after the opening parenthesis is left open.
		EXPECT_EQ(error.rfind(read.second, 0), 0u) << error;
		EXPECT_EQ(error.find("partial"), std::string::npos) << error;
		EXPECT_EQ(error.find("{\"count\""), std::string::npos) << error;
	}
}

TEST_F(RestOperationsTest, TheEnginesRefusalOfAStatementIsRaisedAsTheEnginesError) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto stream = [&] {
		client.RunQueryStreaming("SELECT 1", catalog_id, optional_idx(), [](const char *, idx_t) { return true; }, {});
	};
	auto count = [&] {
		client.RunQuery("UPDATE t SET id = id + 1", catalog_id, optional_idx(), {}, "");
	};
	// Handing this to the streaming call marks the statement as a change. With the same overflow
	// message, "a read" expects just the engine's text, while "a change, streamed" also expects
	// the note that nothing was applied.
	const TolvaneChange change {"Tolvane POST /queries/run: the statement's outcome", "."};
	auto stream_change = [&] {
		client.RunQueryStreaming(
		    "UPDATE t SET id = 1", catalog_id, optional_idx(), [](const char *, idx_t) { return true; }, {}, &change);
	};
	const std::string overflow = "Out of Range Error: Overflow in addition of INT32 (2147483647 + 1)!";
	const std::string not_applied = " (the Tolvane server refused the statement; nothing was applied)";
	// Three things must hold together for the engine's error to be raised: status 400, the code
	// QUERY_FAILED and a message opening with a known kind of error. "Conversion Error:" gives
	// CONVERSION, for example. The last three cases each break one of these and expect an IO error
	// that shows the service's answer.
	struct Case {
		std::string name;
		std::function<void()> run;
		long status;
		nlohmann::json body;
		ExceptionType type;
		std::string message;
	} cases[] = {
	    {"a read",
	     stream,
	     400,
	     {{"code", "QUERY_FAILED"}, {"message", overflow + "\n\nLINE 1: SELECT * FROM (\n"}},
	     ExceptionType::OUT_OF_RANGE,
	     "Overflow in addition of INT32 (2147483647 + 1)!"},
	    {"a change",
	     count,
	     400,
	     {{"code", "QUERY_FAILED"}, {"message", "Conversion Error: Could not convert"}},
	     ExceptionType::CONVERSION,
	     "Could not convert" + not_applied},
	    {"a change, streamed",
	     stream_change,
	     400,
	     {{"code", "QUERY_FAILED"}, {"message", overflow}},
	     ExceptionType::OUT_OF_RANGE,
	     "Overflow in addition of INT32 (2147483647 + 1)!" + not_applied},
	    // Not the engine's words, or not a refusal of the statement: the service's answer as it came.
	    {"another kind",
	     stream,
	     400,
	     {{"code", "QUERY_FAILED"}, {"message", "Strange Error: no such kind"}},
	     ExceptionType::IO,
	     "HTTP 400"},
	    {"another code",
	     stream,
	     400,
	     {{"code", "QUERY_TABLE_CONTEXT_MISSING"}, {"message", overflow}},
	     ExceptionType::IO,
	     "QUERY_TABLE_CONTEXT_MISSING"},
	    {"another status",
	     stream,
	     500,
	     {{"code", "QUERY_FAILED"}, {"message", overflow}},
	     ExceptionType::IO,
	     "HTTP 500"},
	};
	for (auto &c : cases) {
		simulator.AddFault({{"path", "/queries/run"}, {"status", c.status}, {"body", c.body.dump()}});
		try {
			c.run();
			// Records the failure and goes on, so the remaining cases still run.
			ADD_FAILURE() << c.name << ": no error";
		} catch (std::exception &raised) {
			ErrorData error(raised);
			EXPECT_EQ(error.Type(), c.type) << c.name << ": " << error.RawMessage();
			EXPECT_NE(error.RawMessage().find(c.message), std::string::npos) << c.name << ": " << error.RawMessage();
			EXPECT_EQ(error.RawMessage().find("LINE 1"), std::string::npos) << c.name;
		}
	}
}

TEST_F(RestOperationsTest, AnInterruptedCommitIsNotSentAgainAndSaysTheRowsMayHaveLanded) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto upload = StagedUpload(client);
	auto before = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
	auto commit_key = "POST " + TablePath() + "/commit";
	auto &context = *database.con.context;
	// The service holds the answer back, or asks for a back-off longer than a test waits; the statement is
	// interrupted once the client waits on either.
	struct Case {
		const char *name;
		nlohmann::json fault;
	} cases[] = {
	    {"an answer held back", {{"status", nullptr}, {"hold", "commit"}}},
	    {"a back-off asked for", {{"status", 503}, {"headers", {{"Retry-After", "30"}}}}},
	};
	for (auto &c : cases) {
		// Starts the count afresh, so the 1 expected at the end belongs to this case alone.
		simulator.ResetCounters();
		auto commit_fault = c.fault;
		commit_fault["method"] = "POST";
		commit_fault["path"] = TablePath() + "/commit";
		simulator.AddFault(commit_fault);
		// The pass before left the context interrupted; without this the second commit would start
		// out cancelled.
		context.ClearInterrupt();
		std::promise<void> backing_off;
		std::optional<bool> waited_out;
		// Reports that the back-off has begun, then really waits and notes whether the wait ran to
		// its end. The promise takes one value, so a second back-off in the same pass would throw.
		// The function refers to locals of this pass and must not be called after it; the next
		// pass installs its own.
		session->resend_wait = [&](int64_t wait_ms) {
			backing_off.set_value();
			waited_out = TolvaneWaitUnlessInterrupted(wait_ms);
			return *waited_out;
		};
		// The commit blocks the test's thread, so the interrupt has to come from another one. It
		// waits for the request to arrive or the back-off to begin, because an earlier interrupt
		// could stop the commit before it was sent.
		std::thread interrupter([&] {
			if (c.fault.contains("hold")) {
				EXPECT_TRUE(simulator.WaitFor(commit_key)) << c.name;
			} else {
				// A hang guard only: a client that began no back-off fails at once instead of at the suite's limit.
				EXPECT_EQ(backing_off.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
				    << "the client began no back-off";
			}
			context.Interrupt();
		});
		ErrorData error;
		try {
			TolvaneInterruptScope scope(context);
			client.CommitFiles(catalog_id, schema_id, table_id, upload.first.staging_id, before.snapshot_id, "APPEND",
			                   upload.second);
		} catch (std::exception &ex) {
			error = ErrorData(ex);
		}
		// Joined before the locals it refers to go away; destroying a std::thread that is still
		// joinable ends the process.
		interrupter.join();
		EXPECT_EQ(error.Type(), ExceptionType::INTERRUPT) << c.name << ": " << error.RawMessage();
		// A 503 that names when to come back proves the commit was not applied; a held request may be.
		if (c.fault.contains("hold")) {
			EXPECT_NE(error.RawMessage().find("the rows may have landed in the table"), std::string::npos)
			    << error.RawMessage();
			// Has to come before Release, which lets the held answer go.
			EXPECT_TRUE(simulator.Unanswered(commit_key)) << "the client waited for the held answer";
			simulator.Release("commit");
		} else {
			EXPECT_EQ(error.RawMessage(), "Interrupted!");
			// An optional that was never set compares unequal to false, so a back-off that never
			// began fails here too.
			EXPECT_EQ(waited_out, false) << "the back-off was waited out";
		}
		EXPECT_EQ(simulator.Count(commit_key), 1) << c.name;
	}
}

} // namespace
} // namespace duckdb
