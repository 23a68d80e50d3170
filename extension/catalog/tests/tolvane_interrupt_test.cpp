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
	//! From the interrupt to the statement's end.
	double seconds_to_stop = 0;
};

//! Runs `sql` on the connection and interrupts it after one second.
Interrupted RunAndInterrupt(Connection &con, const std::string &sql) {
	Clock::time_point interrupted_at;
	std::thread interrupter([&] {
		std::this_thread::sleep_for(std::chrono::seconds(1));
		interrupted_at = Clock::now();
		con.context->Interrupt();
	});
	auto result = con.Query(sql);
	auto ended_at = Clock::now();
	interrupter.join();
	Interrupted outcome;
	if (result->HasError()) {
		auto &error = result->GetErrorObject();
		outcome.error_type = Exception::ExceptionTypeToString(error.Type());
		outcome.message = error.RawMessage();
	}
	outcome.seconds_to_stop = std::chrono::duration<double>(ended_at - interrupted_at).count();
	return outcome;
}

const nlohmann::json LAKE_SCHEMAS = {
    {{"name", "main"}, {"tables", {{{"name", "t"}, {"rows", "SELECT range AS id FROM range(10)"}, {"files", 2}}}}}};

TEST(TolvaneInterrupt, AStatementWaitingOnTheServiceStopsWithinAMomentAndTheNextOneWorks) {
	AttachedLake lake(LAKE_SCHEMAS);
	auto table_path = StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/tables/%lld", lake.CatalogId(),
	                                     lake.SchemaId(), lake.ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]);
	auto slow = [](const std::string &method, const std::string &path) {
		return nlohmann::json {{"method", method}, {"path", path}, {"status", nullptr}, {"delay_seconds", 30}};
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
	     {{"method", "GET"}, {"path", table_path + "/snapshot"}, {"status", 503},
	      {"headers", {{"Retry-After", "30"}}}},
	     "SELECT count(*) FROM k.main.t", "SELECT count(*) FROM k.main.t", 1},
	};
	for (auto &c : cases) {
		// Each statement starts cold: the scan's snapshot and signed URLs are not cached yet.
		lake.database.Run("DETACH DATABASE IF EXISTS k2");
		lake.database.Run("DETACH DATABASE IF EXISTS k");
		lake.database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane)");
		lake.simulator.ResetCounters();
		lake.simulator.AddFault(c.fault);
		auto outcome = RunAndInterrupt(lake.database.con, c.statement);
		EXPECT_EQ(outcome.error_type, "INTERRUPT") << c.name << ": " << outcome.message;
		EXPECT_LT(outcome.seconds_to_stop, 0.5) << c.name;
		// ATTACH asks for the policy first.
		auto key = c.fault["method"].get<std::string>() + " " +
		           StringUtil::Replace(c.fault["path"].get<std::string>(), "/federation/*", "/federation/policy");
		EXPECT_EQ(lake.simulator.Count(key), c.sends) << c.name << ": nothing more is sent after the interrupt";
		EXPECT_EQ(lake.database.ErrorOf(c.next), "") << c.name << ": the next statement";
	}
}

} // namespace
} // namespace duckdb
