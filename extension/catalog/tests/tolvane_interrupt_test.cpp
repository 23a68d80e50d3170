#include "tolvane_catalog_test_support.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/string_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace duckdb {
namespace {

using Clock = std::chrono::steady_clock;

struct Interrupted {
	std::string error_type;
	std::string message;
	//! Whether the statement ended before the service's answer (or the back-off) it waited on was due.
	bool ended_before_the_wait = false;
};

//! Runs `sql` on the connection and interrupts it once the service has received `sends` requests for `key`, so
//! that the statement is waiting on the service (or on a back-off) when the interrupt comes.
Interrupted RunAndInterrupt(Connection &con, TestSimulator &simulator, const std::string &sql, const std::string &key,
                            int64_t sends, std::chrono::seconds wait) {
	std::thread interrupter([&] {
		// A guard against a statement that never sends: it is interrupted anyway, and the count shows the fault.
		auto give_up_at = Clock::now() + wait / 2;
		while (simulator.Count(key) < sends && Clock::now() < give_up_at) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		con.context->Interrupt();
	});
	auto started_at = Clock::now();
	auto result = con.Query(sql);
	auto ended_at = Clock::now();
	interrupter.join();
	Interrupted outcome;
	if (result->HasError()) {
		auto &error = result->GetErrorObject();
		outcome.error_type = Exception::ExceptionTypeToString(error.Type());
		outcome.message = error.RawMessage();
	}
	// The wait began after the statement started, so a client that waited it out ends after this point.
	outcome.ended_before_the_wait = ended_at < started_at + wait;
	return outcome;
}

//! How long the service holds an answer back, and the back-off it asks for: far longer than an interrupt takes.
const std::chrono::seconds SERVICE_WAIT(30);

const nlohmann::json LAKE_SCHEMAS = {
    {{"name", "main"}, {"tables", {{{"name", "t"}, {"rows", "SELECT range AS id FROM range(10)"}, {"files", 2}}}}}};

TEST(TolvaneInterrupt, AStatementWaitingOnTheServiceStopsWithinAMomentAndTheNextOneWorks) {
	AttachedLake lake(LAKE_SCHEMAS);
	auto table_path = StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/tables/%lld", lake.CatalogId(),
	                                     lake.SchemaId(), lake.ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]);
	auto slow = [](const std::string &method, const std::string &path) {
		return nlohmann::json {
		    {"method", method}, {"path", path}, {"status", nullptr}, {"delay_seconds", SERVICE_WAIT.count()}};
	};
	struct Case {
		std::string name;
		nlohmann::json fault;
		std::string statement;
		std::string next;
		//! Requests for the fault's "METHOD /path" that the statement sends in all.
		int64_t sends;
	} cases[] = {
	    {"ATTACH", slow("GET", "/federation/*"), "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)",
	     "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)", 1},
	    {"ATTACH, its identity probe", slow("GET", "/auth/me/identity"), "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)",
	     "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)", 1},
	    {"first scan, its snapshot", slow("GET", table_path + "/snapshot"), "SELECT count(*) FROM k.main.t",
	     "SELECT count(*) FROM k.main.t", 1},
	    // Reading the files needs the host's HTTPS file system, which this test database lacks; a bare count is
	    // answered from the snapshot's row counts.
	    {"first scan, its signing", slow("POST", table_path + "/sign-files"), "SELECT sum(id) FROM k.main.t",
	     "SELECT count(*) FROM k.main.t", 1},
	    {"DDL", slow("POST", StringUtil::Format("/federation/catalogs/%lld/schemas", lake.CatalogId())),
	     "CREATE SCHEMA k.extra", "CREATE SCHEMA k.extra_too", 1},
	    {"a retry's back-off",
	     {{"method", "GET"},
	      {"path", table_path + "/snapshot"},
	      {"status", 503},
	      {"headers", {{"Retry-After", std::to_string(SERVICE_WAIT.count())}}}},
	     "SELECT count(*) FROM k.main.t",
	     "SELECT count(*) FROM k.main.t",
	     1},
	};
	for (auto &c : cases) {
		// Each statement starts cold: the scan's snapshot and signed URLs are not cached yet.
		lake.database.Run("DETACH DATABASE IF EXISTS k2");
		lake.database.Run("DETACH DATABASE IF EXISTS k");
		lake.database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane)");
		lake.simulator.ResetCounters();
		lake.simulator.AddFault(c.fault);
		// ATTACH asks for the policy first.
		auto key = c.fault["method"].get<std::string>() + " " +
		           StringUtil::Replace(c.fault["path"].get<std::string>(), "/federation/*", "/federation/policy");
		auto outcome = RunAndInterrupt(lake.database.con, lake.simulator, c.statement, key, c.sends, SERVICE_WAIT);
		EXPECT_EQ(outcome.error_type, "INTERRUPT") << c.name << ": " << outcome.message;
		EXPECT_TRUE(outcome.ended_before_the_wait) << c.name;
		EXPECT_EQ(lake.simulator.Count(key), c.sends) << c.name << ": nothing more is sent after the interrupt";
		EXPECT_EQ(lake.database.ErrorOf(c.next), "") << c.name << ": the next statement";
	}
}

} // namespace
} // namespace duckdb
