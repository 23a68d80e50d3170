/*
 * Checks how a statement is judged fit to run whole on the Tolvane service, and what happens once
 * it runs there, using a simulated service. The path starts with a survey of the bound plan, which
 * together with the search path yields a routing group: a default catalog and schema, or a reason
 * to refuse. Further tests cover alias mappings, the setting with its refusal message, streaming
 * of a remote result, and the snapshot cache after a remote write. The tests share one simulator,
 * which the database fixture resets and loads before it attaches anything, so two fixtures must
 * not be in use at once.
 */
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_storage_extension.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/tests/tolvane_client_test_support.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/remote/tolvane_remote_exec_group.hpp"
#include "routing/remote/tolvane_remote_exec_query.hpp"
#include "routing/remote/tolvane_remote_exec_survey.hpp"
#include "routing/tolvane_routing_hooks.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/main/config.hpp"
#include "duckdb/optimizer/optimizer.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/logical_operator.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace duckdb {

namespace {

// The ids run from 0 to 9; the expected row count of the DELETE at the end depends on this.
const char *const TABLE_ROWS = "SELECT range::INTEGER AS id FROM range(10)";

// The survey looks at the name a function is registered under, so the body only has to be valid.
int32_t Probe(int32_t value) {
	return value;
}

// Every schema gets the same table t, so an unqualified t exists wherever the search path leads
// and the path alone decides which one is meant.
nlohmann::json Schemas(std::initializer_list<const char *> names) {
	auto schemas = nlohmann::json::array();
	for (auto name : names) {
		schemas.push_back({{"name", name}, {"tables", {{{"name", "t"}, {"rows", TABLE_ROWS}}}}});
	}
	return schemas;
}

//! Service catalogs "lake" (schemas main, s1, s2) and "sea" (main, its storage unable to presign), in a database with
//! the routing hooks; "lake" is attached as k through secret s.
struct RoutedDatabase {
	RoutedDatabase() : simulator(TestSimulator::Get()) {
		// The simulator is held by reference and outlives this object, so whatever an earlier test
		// loaded or configured has to go first.
		simulator.Reset();
		// The second token lets a test attach the same catalog from the same endpoint under
		// another identity.
		simulator.SetTokens({{{"token", "sim-token"}}, {{"token", "other-token"}}});
		simulator.Load({{"catalogs",
		                 {{{"name", "lake"}, {"schemas", Schemas({"main", "s1", "s2"})}},
		                  {{"name", "sea"},
		                   {"storage", {{"kind", "s3"}, {"presigning", false}}},
		                   {"schemas", Schemas({"main"})}}}}});
		auto &config = DBConfig::GetConfig(*database.db.instance);
		// The storage type and the setting have to be registered before the ATTACH at the end,
		// which looks the type up by name.
		StorageExtension::Register(config, "tolvane", make_shared_ptr<TolvaneStorageExtension>(TolvaneRoutingHooks()));
		config.AddExtensionOption("tolvane_disable_local_execution", "", LogicalType::BOOLEAN, Value::BOOLEAN(false));
		TolvaneRegisterRemoteExecution(config);
		AddSecret("s", "sim-token");
		Attach("s", "lake", "k");
	}

	void AddSecret(const std::string &name, const std::string &token) {
		database.Run("CREATE SECRET " + name + " (TYPE tolvane, ENDPOINT '" + simulator.endpoint + "', TOKEN '" +
		             token + "', CA_BUNDLE '" + simulator.ca_file + "')");
	}

	void Attach(const std::string &secret, const std::string &catalog, const std::string &alias) {
		database.Run("ATTACH 'tolvane:" + secret + "' AS " + alias + " (TYPE tolvane, CATALOG '" + catalog + "')");
	}

	// The tests call this inside RunFunctionInTransaction, because a catalog lookup needs an
	// active transaction. The cast relies on the alias having been attached with the tolvane type.
	TolvaneCatalog &CatalogNamed(const std::string &alias) {
		return Catalog::GetCatalog(*database.con.context, alias).Cast<TolvaneCatalog>();
	}

	// Builds by hand what a surveyed plan would yield. The order of the aliases and any duplicates
	// are kept, since the group picks its default by order and the alias mappings must drop
	// repeats.
	RoutingSurvey SurveyOf(const std::vector<std::string> &aliases) {
		RoutingSurvey survey;
		survey.stored = true;
		for (auto &alias : aliases) {
			survey.catalogs.push_back(&CatalogNamed(alias));
		}
		return survey;
	}

	TestSimulator &simulator;
	TolvaneTestDatabase database;
};

// The last two fields are sizes, not names: joining k.main.t with k.s1.t gives two tables but one
// catalog.
struct SurveyCase {
	const char *statement;
	bool reads_other_relations;
	bool calls_tolvane_function;
	bool has_parameters;
	idx_t tables;
	idx_t catalogs;
};

// The bound plan, as the pre-optimize hook sees it: the optimizer (and with it every hook) is switched off.
TEST(TolvaneRoutingRemoteTest, TheSurveyRecordsServiceScansOtherRelationsFunctionsAndPlaceholders) {
	RoutedDatabase routed;
	auto &con = routed.database.con;
	// The two names differ only by the underscore, which pins the match to the prefix "tolvane_":
	// tolvane_probe counts as a plugin function and tolvaneprobe does not.
	con.CreateScalarFunction<int32_t, int32_t>("tolvane_probe", &Probe);
	con.CreateScalarFunction<int32_t, int32_t>("tolvaneprobe", &Probe);
	auto parquet = testing::TempDir() + "tolvane_survey.parquet";
	routed.database.Run("COPY (SELECT 1 AS id) TO '" + parquet + "' (FORMAT parquet)");
	routed.database.Run("CREATE TEMP TABLE local_rows AS SELECT 1 AS id");
	routed.database.Run("PRAGMA disable_optimizer");
	// range() and unnest() do not count as other relations, while a temporary table and a Parquet
	// file do. The rows without any table make sure that a survey may come out empty.
	vector<SurveyCase> cases {
	    {"SELECT * FROM range(10) r JOIN k.main.t ON r.range = t.id", false, false, false, 1, 1},
	    {"SELECT * FROM unnest([1, 2]) u JOIN k.main.t ON true", false, false, false, 1, 1},
	    {"SELECT * FROM k.main.t a JOIN k.s1.t b ON a.id = b.id", false, false, false, 2, 1},
	    {"SELECT * FROM k.main.t JOIN local_rows USING (id)", true, false, false, 1, 1},
	    {"SELECT * FROM read_parquet('PARQUET') p JOIN k.main.t USING (id)", true, false, false, 1, 1},
	    {"SELECT 1", false, false, false, 0, 0},
	    {"VALUES (1), (2)", false, false, false, 0, 0},
	    {"SELECT tolvane_probe(id) FROM k.main.t", false, true, false, 1, 1},
	    {"SELECT tolvaneprobe(id) FROM k.main.t", false, false, false, 1, 1},
	    {"SELECT id FROM k.main.t WHERE id = $1", false, false, true, 1, 1},
	};
	for (auto &test_case : cases) {
		// The replacement is case-sensitive, so it fills in the file path and leaves the function
		// name read_parquet alone.
		auto statement = StringUtil::Replace(test_case.statement, "PARQUET", parquet);
		auto plan = con.ExtractPlan(statement);
		PlanSurvey plan_survey;
		SurveyPlan(*plan, plan_survey);
		auto survey = TolvaneRoutingSurveyOf(plan_survey);
		// This must hold for SELECT 1 too, where every other field is false or empty; it marks
		// that a survey took place at all.
		EXPECT_TRUE(survey.stored) << statement;
		EXPECT_EQ(survey.reads_other_relations, test_case.reads_other_relations) << statement;
		EXPECT_EQ(survey.calls_tolvane_function, test_case.calls_tolvane_function) << statement;
		EXPECT_EQ(survey.has_parameters, test_case.has_parameters) << statement;
		EXPECT_EQ(survey.tables.size(), test_case.tables) << statement;
		EXPECT_EQ(survey.catalogs.size(), test_case.catalogs) << statement;
	}
	std::remove(parquet.c_str());
}

// Rows are filled by position, so a new field in the middle shifts every row below. A row that
// leaves out the last field sends the default text.
struct GroupCase {
	const char *name;
	//! Run before the group is resolved.
	std::vector<std::string> setup;
	// Aliases in the order in which the statement reads them, which matters when no catalog is on
	// the search path.
	std::vector<std::string> catalogs;
	//! Empty for a read.
	std::string target;
	//! Empty when the group must form.
	std::string reason;
	// Compared only when the group forms; refused rows leave it empty.
	std::string default_catalog;
	//! The schema whose id is sent, or empty for none.
	std::string default_schema;
	std::string no_default_schema_reason;
	//! The statement to send; every schema of k holds a table t.
	std::string text = "SELECT * FROM t";
};

TEST(TolvaneRoutingRemoteTest, TheRoutingGroupChecksServerModeAndTokenAndFindsTheDefaultCatalogAndSchema) {
	// Expected when k is the write target and k2 is on the search path as well: the server would
	// resolve names in k, while DuckDB could also find them in k2.
	const std::string unqualified = "an unqualified name in it could resolve to catalog \"k2\" locally but would "
	                                "resolve inside \"k\" on the server";
	// With k2 and k both off the search path, k2 becomes the default because it is read first, and
	// no schema is sent. Once both are on the path, a read is refused as ambiguous. Within a
	// single catalog the first schema on the path wins, so 'k.s2,k.main' sends the id of s2. No
	// schema is sent when the text holds no unqualified table name that needs one.
	vector<GroupCase> cases {
	    {"the default database, its search path at the default", {"USE k"}, {"k"}, "", "", "k", "main", ""},
	    {"two catalogs off the search path: the first read", {"ATTACH_K2"}, {"k2", "k"}, "", "", "k2", "", ""},
	    {"two catalogs on the search path: a read cannot choose",
	     {"ATTACH_K2", "SET search_path = 'k.main,k2.main'"},
	     {"k", "k2"},
	     "",
	     "an unqualified name in it could resolve to more than one tolvane catalog",
	     "",
	     "",
	     ""},
	    {"two catalogs on the search path: a write to the first",
	     {"ATTACH_K2", "SET search_path = 'k.main,k2.main'"},
	     {"k2"},
	     "k",
	     unqualified,
	     "",
	     "",
	     ""},
	    {"a catalog that allows local execution",
	     {"SET tolvane_disable_local_execution = false", "ATTACH 'tolvane:s' AS sea (TYPE tolvane, CATALOG 'sea')"},
	     {"sea", "k"},
	     "",
	     "it also reads catalog \"k\", which is not in server-side execution mode -- a statement cannot be half "
	     "executed on the server",
	     "",
	     "",
	     ""},
	    {"another token for the same endpoint",
	     {"CREATE SECRET other (TYPE tolvane, ENDPOINT '{endpoint}', TOKEN 'other-token', CA_BUNDLE '{ca}')",
	      "ATTACH 'tolvane:other' AS k3 (TYPE tolvane, CATALOG 'lake')"},
	     {"k", "k3"},
	     "",
	     "catalogs \"k\" and \"k3\" are on different Tolvane servers, or were attached with different tokens, so one "
	     "statement cannot read both",
	     "",
	     "",
	     ""},
	    {"two schemas of the default catalog on the search path: the first holds the name",
	     {"SET search_path = 'k.s1,k.s2'"},
	     {"k"},
	     "",
	     "",
	     "k",
	     "s1",
	     ""},
	    {"one schema written twice, in two letter cases",
	     {"SET search_path = 'k.main,k.MAIN'"},
	     {"k"},
	     "",
	     "",
	     "k",
	     "main",
	     ""},
	    {"USE of another schema, though the engine keeps main of the default catalog on the path",
	     {"USE k.s2"},
	     {"k"},
	     "",
	     "",
	     "k",
	     "s2",
	     ""},
	    {"a search path of another schema, then main",
	     {"SET search_path = 'k.s2,k.main'"},
	     {"k"},
	     "",
	     "",
	     "k",
	     "s2",
	     ""},
	    {"a write under USE of another schema", {"USE k.s1"}, {}, "k", "", "k", "s1", "", "DELETE FROM t WHERE id = 0"},
	    {"only qualified names: none is sent", {"USE k.s2"}, {"k"}, "", "", "k", "", "", "SELECT * FROM k.s1.t"},
	    {"a name of no relation is a common table expression",
	     {"USE k.s2"},
	     {"k"},
	     "",
	     "",
	     "k",
	     "",
	     "",
	     "WITH w AS (SELECT 1) SELECT * FROM w"},
	};
	for (auto &test_case : cases) {
		// Each case gets its own database, because USE, search_path and extra attachments would
		// otherwise carry over into the next one.
		RoutedDatabase routed;
		// Set before the case's own statements so that one of them can turn it off again. In that
		// case k allows local execution while sea, whose storage cannot presign, stays in server
		// mode, and the mix is refused.
		routed.database.Run("SET tolvane_disable_local_execution = true");
		for (auto &sql : test_case.setup) {
			if (sql == "ATTACH_K2") {
				// The alias k2 stands for the same service catalog through the same secret, so
				// endpoint and token agree and only the search path can cause a refusal.
				routed.Attach("s", "lake", "k2");
				continue;
			}
			// The endpoint and the certificate file are known only once the simulator runs, so the
			// table holds markers for them.
			auto statement = StringUtil::Replace(StringUtil::Replace(sql, "{endpoint}", routed.simulator.endpoint),
			                                     "{ca}", routed.simulator.ca_file);
			routed.database.Run(statement);
		}
		auto &context = *routed.database.con.context;
		context.RunFunctionInTransaction([&]() {
			auto survey = routed.SurveyOf(test_case.catalogs);
			// Left null for a read; a write passes the catalog it changes.
			optional_ptr<TolvaneCatalog> target;
			if (!test_case.target.empty()) {
				target = &routed.CatalogNamed(test_case.target);
			}
			TolvaneStatementText text(context, test_case.text);
			auto group = ResolveRoutingGroup(context, survey, target, text);
			// The two checks tie the flag to the text: a group that forms has no reason, and a
			// refused one has exactly the expected reason.
			EXPECT_EQ(group.ok, test_case.reason.empty()) << test_case.name;
			EXPECT_EQ(group.reason, test_case.reason) << test_case.name;
			if (!group.ok) {
				// Leaves only the lambda, so the loop goes on with the next case.
				return;
			}
			EXPECT_EQ(group.default_catalog.get(), &routed.CatalogNamed(test_case.default_catalog)) << test_case.name;
			optional_idx schema_id;
			if (!test_case.default_schema.empty()) {
				// Loading an empty object adds nothing and is done for the answer, which holds the
				// ids the simulator gave to what it already has.
				auto ids = routed.simulator.Load(nlohmann::json::object())["lake"]["schemas"];
				schema_id = optional_idx(ids[test_case.default_schema]["id"].get<idx_t>());
			}
			// With no schema expected, schema_id is still unset here, so the check also proves
			// that no id is sent.
			EXPECT_EQ(group.default_schema.schema_id, schema_id) << test_case.name;
			EXPECT_EQ(group.default_schema.no_default_schema_reason, test_case.no_default_schema_reason)
			    << test_case.name;
		});
	}
}

TEST(TolvaneRoutingRemoteTest, AliasMappingsNameEveryCatalogOnceTheTargetFirst) {
	RoutedDatabase routed;
	routed.Attach("s", "sea", "k2");
	auto &context = *routed.database.con.context;
	context.RunFunctionInTransaction([&]() {
		// The survey lists k2, k, k2 and the target is k. The target moves to the front, its own
		// mention in the survey adds nothing, and the second k2 is dropped, which leaves k and
		// then k2.
		auto mappings = AliasMappings(routed.SurveyOf({"k2", "k", "k2"}), &routed.CatalogNamed("k"));
		std::vector<std::pair<std::string, std::string>> found;
		for (auto &mapping : mappings) {
			found.emplace_back(mapping.alias, mapping.catalog_name);
		}
		EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>> {{"k", "lake"}, {"k2", "sea"}}));
	});
}

TEST(TolvaneRoutingRemoteTest, TheSettingAndTheRefusalTemplate) {
	RoutedDatabase routed;
	auto &context = *routed.database.con.context;
	// The steps run in order on one connection. NULL counts as off, like the registered default,
	// and the last step shows that the mode can be switched back.
	vector<std::pair<const char *, bool>> settings {{"RESET tolvane_disable_local_execution", false},
	                                                {"SET tolvane_disable_local_execution = NULL", false},
	                                                {"SET tolvane_disable_local_execution = true", true},
	                                                {"SET tolvane_disable_local_execution = false", false}};
	for (auto &setting : settings) {
		routed.database.Run(setting.first);
		EXPECT_EQ(TolvaneLocalExecutionDisabled(context), setting.second) << setting.first;
	}
	try {
		// Reaching the next line means that nothing was thrown. An exception of another type is
		// not caught below and fails the test as well.
		Refuse("it calls a tolvane_* function that only exists in this plugin, not on the server");
		FAIL() << "Refuse returned";
	} catch (TolvaneRefusal &error) {
		// The reason is placed between "-- but " and a full stop, so reasons are written as a
		// clause without a capital or a closing dot.
		EXPECT_EQ(
		    ErrorData(error).RawMessage(),
		    "tolvane_disable_local_execution is on for this catalog, so the statement must execute on the server "
		    "-- but it calls a tolvane_* function that only exists in this plugin, not on the server. Rewrite the "
		    "statement, or turn the mode off with SET tolvane_disable_local_execution = false (a catalog whose "
		    "storage cannot presign stays in this mode regardless).");
	}
}

// The first chunk reaches the caller while the service still holds back the rest of the answer. A streamed result
// is ready once its collector holds a chunk and waits with the next, so two chunks come before the pause.
TEST(TolvaneRoutingRemoteTest, RowsAreHandedOutBeforeTheWholeAnswerArrived) {
	RoutedDatabase routed;
	// Replaces the fixture's small tables with one that spans several chunks, before the first
	// query on k binds.
	routed.simulator.Load(
	    {{"catalogs",
	      {{{"name", "lake"},
	        {"schemas",
	         {{{"name", "main"},
	           {"tables", {{{"name", "big"}, {"rows", "SELECT range AS n FROM range(8000)"}}}}}}}}}}});
	// The service holds back the rest far longer than handing out a chunk takes.
	routed.simulator.Configure({{"query_stall_after_rows", 5000}, {"query_stall_seconds", 30}});
	routed.database.Run("SET tolvane_disable_local_execution = true");
	// A result streams a chunk as soon as its buffer holds one.
	routed.database.Run("SET streaming_buffer_size = '1kb'");
	auto &con = routed.database.con;
	// SendQuery can return a streaming result. Query would collect every row first and so sit
	// through the stall.
	auto result = con.SendQuery("SELECT n FROM k.main.big");
	ASSERT_FALSE(result->HasError()) << result->GetError();
	auto chunk = result->Fetch();
	ASSERT_TRUE(chunk);
	EXPECT_EQ(chunk->size(), STANDARD_VECTOR_SIZE);
	auto statements = routed.simulator.Statements();
	ASSERT_EQ(statements.size(), 1u);
	// The simulator's own record is the proof: a statement that is not completed, with fewer than
	// all 8000 rows sent, was still in transfer when the chunk was handed out.
	EXPECT_FALSE(statements[0]["completed"].get<bool>()) << "the chunk waited for the whole answer";
	EXPECT_LT(statements[0]["rows_sent"].get<int64_t>(), 8000);
	// The whole statement went out as a single request, with no retry and no second run.
	EXPECT_EQ(routed.simulator.Count("POST /queries/run"), 1);
	// Stops the transfer that waits out the stall, so the test does not.
	con.Interrupt();
	result.reset();
}

//! A statement text that the next plan is replaced with, as a remote query that writes on the service.
std::string planned_write;

// An optimizer hook is a plain function pointer and cannot capture, so the text reaches it through
// the global above. While that is empty, plans pass through untouched. Otherwise whatever was
// planned is swapped for a remote query that yields one BIGINT column, Count.
void PlanTheWrite(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan) {
	if (planned_write.empty()) {
		return;
	}
	auto &catalog = Catalog::GetCatalog(input.context, "k").Cast<TolvaneCatalog>();
	plan = make_uniq<LogicalTolvaneRemoteQuery>(catalog, planned_write, optional_idx(),
	                                            input.optimizer.binder.GenerateTableIndex(),
	                                            vector<LogicalType> {LogicalType::BIGINT}, vector<LogicalType>(),
	                                            vector<string> {"Count"}, vector<TolvaneRemoteTableRef>(), true);
}

// Every cached snapshot of the attachment is doubtful after a write ran on the service, and only then.
TEST(TolvaneRoutingRemoteTest, AWriteThatRanOnTheServiceClearsTheSnapshotCacheAndAFailedOneDoesNot) {
	RoutedDatabase routed;
	OptimizerExtension write_planner;
	write_planner.optimize_function = PlanTheWrite;
	// Registered only after the fixture has finished its setup, and in this database's config
	// alone.
	OptimizerExtension::Register(DBConfig::GetConfig(*routed.database.db.instance), std::move(write_planner));
	auto ids = routed.simulator.Load(nlohmann::json::object())["lake"];
	auto catalog_id = ids["id"].get<int64_t>();
	auto schema_id = ids["schemas"]["main"]["id"].get<int64_t>();
	auto table_id = ids["schemas"]["main"]["tables"]["t"]["id"].get<int64_t>();
	auto &context = *routed.database.con.context;
	// Finding the catalog needs a transaction, so the pointer is carried out of one, and the cache
	// is looked up anew for every use.
	auto snapshot_cache = [&]() -> TolvaneSnapshotCache & {
		TolvaneSnapshotCache *cache = nullptr;
		context.RunFunctionInTransaction(
		    [&]() { cache = &TolvaneScanCaches::Of(routed.CatalogNamed("k").Session()).snapshots; });
		return *cache;
	};
	struct WriteCase {
		std::string statement;
		std::string error;
		bool cleared;
	};
	// The first statement names a column that does not exist, so the service rejects it and the
	// cached entry must survive. Both address the table as lake.main.t, by the service's catalog
	// name, because the service never sees the local alias k.
	vector<WriteCase> cases {{"DELETE FROM lake.main.t WHERE nowhere = 1", "nothing was applied", false},
	                         {"DELETE FROM lake.main.t WHERE id < 2", "", true}};
	for (auto &test_case : cases) {
		// Each round stores its own entry for t, so the check at the end does not depend on what
		// the round before left behind.
		snapshot_cache().Put(catalog_id, schema_id, table_id, TolvaneSnapshot(), "\"tag\"");
		planned_write = test_case.statement;
		// The text of this query does not matter, since the hook replaces its plan.
		auto result = routed.database.con.Query("SELECT 1");
		// Cleared before any check, because a failing ASSERT returns at once and would leave the
		// text set for later plans.
		planned_write.clear();
		if (test_case.error.empty()) {
			ASSERT_FALSE(result->HasError()) << result->GetError();
			// Of the ids 0 to 9, two are below 2, namely 0 and 1.
			EXPECT_EQ(result->GetValue(0, 0), Value::BIGINT(2));
		} else {
			EXPECT_NE(result->GetError().find(test_case.error), std::string::npos) << result->GetError();
		}
		// The entry must be gone exactly when the write succeeded, hence the negation.
		EXPECT_EQ(snapshot_cache().Get(catalog_id, schema_id, table_id).has_value(), !test_case.cleared)
		    << test_case.statement;
	}
}

} // namespace

} // namespace duckdb
