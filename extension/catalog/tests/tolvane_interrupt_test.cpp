#include "tolvane_catalog_test_support.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/common/string_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace duckdb {
namespace {

struct Interrupted {
	std::string error_type;
	std::string message;
};

//! Runs `sql` on the connection and interrupts it once `waiting` says that the statement waits on the service (or on
//! a back-off).
Interrupted RunAndInterrupt(Connection &con, const std::string &sql, const std::function<bool()> &waiting) {
	std::thread interrupter([&] {
		// A statement that never comes to wait is interrupted anyway, and what it did shows the fault.
		EXPECT_TRUE(waiting()) << sql << ": it never came to wait";
		con.context->Interrupt();
	});
	auto result = con.Query(sql);
	interrupter.join();
	Interrupted outcome;
	if (result->HasError()) {
		auto &error = result->GetErrorObject();
		outcome.error_type = Exception::ExceptionTypeToString(error.Type());
		outcome.message = error.RawMessage();
	}
	return outcome;
}

TolvaneSession &SessionOf(Connection &con, const std::string &catalog) {
	optional_ptr<TolvaneSession> session;
	con.context->RunFunctionInTransaction(
	    [&] { session = &Catalog::GetCatalog(*con.context, catalog).Cast<TolvaneCatalog>().Session(); });
	return *session;
}

//! The back-off the service asks for: far longer than an interrupt takes.
const std::chrono::seconds BACK_OFF(30);

const nlohmann::json LAKE_SCHEMAS = {
    {{"name", "main"}, {"tables", {{{"name", "t"}, {"rows", "SELECT range AS id FROM range(10)"}, {"files", 2}}}}}};

TEST(TolvaneInterrupt, AStatementWaitingOnTheServiceStopsWithinAMomentAndTheNextOneWorks) {
	AttachedLake lake(LAKE_SCHEMAS);
	auto table_path = StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/tables/%lld", lake.CatalogId(),
	                                     lake.SchemaId(), lake.ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]);
	// The service holds the answer back until the test lets it go; each case's hold has a name of its own, since a
	// released name stays released.
	auto held = [](const std::string &method, const std::string &path, const std::string &hold) {
		return nlohmann::json {{"method", method}, {"path", path}, {"status", nullptr}, {"hold", hold}};
	};
	struct Case {
		std::string name;
		nlohmann::json fault;
		std::string statement;
		std::string next;
	} cases[] = {
	    {"ATTACH, its policy", held("GET", "/federation/policy", "attach"), "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)",
	     "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)"},
	    {"ATTACH, its identity probe", held("GET", "/auth/me/identity", "probe"),
	     "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)", "ATTACH 'tolvane:s' AS k2 (TYPE tolvane)"},
	    {"first scan, its snapshot", held("GET", table_path + "/snapshot", "snapshot"), "SELECT count(*) FROM k.main.t",
	     "SELECT count(*) FROM k.main.t"},
	    // Reading the files needs the host's HTTPS file system, which this test database lacks; a bare count is
	    // answered from the snapshot's row counts.
	    {"first scan, its signing", held("POST", table_path + "/sign-files", "signing"), "SELECT sum(id) FROM k.main.t",
	     "SELECT count(*) FROM k.main.t"},
	    {"DDL", held("POST", StringUtil::Format("/federation/catalogs/%lld/schemas", lake.CatalogId()), "ddl"),
	     "CREATE SCHEMA k.extra", "CREATE SCHEMA k.extra_too"},
	    {"a retry's back-off",
	     {{"method", "GET"},
	      {"path", table_path + "/snapshot"},
	      {"status", 503},
	      {"headers", {{"Retry-After", std::to_string(BACK_OFF.count())}}}},
	     "SELECT count(*) FROM k.main.t",
	     "SELECT count(*) FROM k.main.t"},
	    {"a commit's back-off after another writer moved the table on",
	     {{"method", "POST"},
	      {"path", table_path + "/commit"},
	      {"status", 409},
	      {"body", R"({"code": "STALE_BASE_SNAPSHOT", "message": "the table moved on"})"}},
	     "INSERT INTO k.main.t VALUES (10)",
	     "SELECT count(*) FROM k.main.t"},
	};
	for (auto &c : cases) {
		// Each statement starts cold: the scan's snapshot and signed URLs are not cached yet.
		lake.database.Run("DETACH DATABASE IF EXISTS k2");
		lake.database.Run("DETACH DATABASE IF EXISTS k");
		lake.database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane)");
		lake.simulator.ResetCounters();
		lake.simulator.AddFault(c.fault);
		auto key = c.fault["method"].get<std::string>() + " " + c.fault["path"].get<std::string>();
		const bool holds = c.fault.contains("hold");
		// The back-off is waited as the session waits it, seen from here.
		std::promise<void> backing_off;
		std::optional<bool> waited_out;
		if (!holds) {
			// As long as the service's Retry-After, whatever a commit's random back-off drew: the interrupt, not the
			// draw, ends the wait.
			SessionOf(lake.database.con, "k").resend_wait = [&](int64_t) {
				backing_off.set_value();
				waited_out = TolvaneWaitUnlessInterrupted(
				    std::chrono::duration_cast<std::chrono::milliseconds>(BACK_OFF).count());
				return *waited_out;
			};
		}
		auto outcome = RunAndInterrupt(lake.database.con, c.statement, [&] {
			if (holds) {
				return lake.simulator.WaitFor(key);
			}
			// A hang guard only: a statement that begins no back-off fails here instead of at the suite's limit.
			return backing_off.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
		});
		EXPECT_EQ(outcome.error_type, "INTERRUPT") << c.name << ": " << outcome.message;
		if (holds) {
			EXPECT_TRUE(lake.simulator.Unanswered(key)) << c.name << ": the statement waited for the held answer";
			lake.simulator.Release(c.fault["hold"]);
		} else {
			EXPECT_EQ(waited_out, false) << c.name << ": the back-off was waited out";
		}
		EXPECT_EQ(lake.simulator.Count(key), 1) << c.name << ": nothing more is sent after the interrupt";
		EXPECT_EQ(lake.database.ErrorOf(c.next), "") << c.name << ": the next statement";
	}
}

} // namespace
} // namespace duckdb
