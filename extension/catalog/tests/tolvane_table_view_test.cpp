/*
 * Tests table and view entries of an attached catalog against a simulated service. The
 * single-threaded tests look up entries inside an open transaction and question them directly, for
 * the cardinality held in the snapshot cache and for the thread count of a scan. The concurrent
 * ones hand a set of statements and a service change to a shared helper, which returns the errors
 * that the given filter does not accept. Such a run passes when that list is empty.
 */
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "scan/tolvane_file_system.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "tolvane_catalog_test_support.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/function/table_function.hpp"
#include "duckdb/storage/table_storage_info.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

// Paths are numbered from f0. A count of 0 stands for a file whose record count is unknown.
vector<TolvaneFileEntry> FilesOf(const vector<int64_t> &record_counts) {
	vector<TolvaneFileEntry> files;
	for (auto count : record_counts) {
		TolvaneFileEntry file;
		file.path = "f" + std::to_string(files.size());
		file.record_count = count;
		files.push_back(file);
	}
	return files;
}

// Without `cached` no snapshot is stored, and the estimate and the counts go unused. An `expected`
// without a value means that the cardinality must stay unknown.
struct CardinalityCase {
	const char *name;
	bool cached;
	int64_t row_count_estimate;
	vector<int64_t> record_counts;
	optional_idx expected;
};

TEST(TolvaneTableEntryTest, StorageInfoTakesTheCardinalityFromTheCachedSnapshotOnly) {
	AttachedLake lake(
	    nlohmann::json::array({{{"name", "main"}, {"tables", {{{"name", "t"}, {"rows", "SELECT 1 AS id"}}}}}}));
	// A nonzero estimate comes before the files: 40 is taken although the counts add up to 15.
	// With an estimate of 0 the counts decide, where 10 and 5 give 15, 10 and 0 give nothing, and
	// an empty file list gives a known 0.
	vector<CardinalityCase> cases {
	    {"nothing cached", false, 0, {}, optional_idx()},
	    {"the estimate wins", true, 40, {10, 5}, optional_idx(40)},
	    {"a file without a count leaves it unknown", true, 0, {10, 0}, optional_idx()},
	    {"the sum of the files' counts", true, 0, {10, 5}, optional_idx(15)},
	    {"no data files", true, 0, {}, optional_idx(0)},
	};
	auto &context = *lake.database.con.context;
	// The catalog lookup needs an active transaction, and the loop goes on using the entry it
	// returned.
	lake.database.con.BeginTransaction();
	auto &table = Catalog::GetEntry<TableCatalogEntry>(context, "k", "main", "t").Cast<TolvaneTableEntry>();
	auto &cache = TolvaneScanCaches::Of(table.ParentCatalog().Cast<TolvaneCatalog>().Session()).snapshots;
	for (auto &test_case : cases) {
		// Clearing first keeps the snapshot of one case from answering the next.
		cache.Clear();
		if (test_case.cached) {
			TolvaneSnapshot snapshot;
			snapshot.row_count_estimate = test_case.row_count_estimate;
			snapshot.data_files = FilesOf(test_case.record_counts);
			cache.Put(table.catalog_id, table.schema_id, table.table_id, snapshot, "\"tag\"");
		}
		auto info = table.GetStorageInfo(context);
		EXPECT_EQ(info.cardinality.IsValid(), test_case.expected.IsValid()) << test_case.name;
		if (info.cardinality.IsValid() && test_case.expected.IsValid()) {
			EXPECT_EQ(info.cardinality.GetIndex(), test_case.expected.GetIndex()) << test_case.name;
		}
	}
	lake.database.con.Rollback();
	auto snapshot_path = "GET /federation/catalogs/" + std::to_string(lake.CatalogId()) + "/schemas/" +
	                     std::to_string(lake.SchemaId()) + "/tables/" + std::to_string(table.table_id) + "/snapshot";
	// No snapshot request may have reached the service: with an empty cache the answer is an
	// unknown cardinality, not a fetch.
	EXPECT_EQ(lake.simulator.Count(snapshot_path), 0);
}

// The engine lets the scan of a single file use only as many threads as the row groups it read at bind, and the
// scan of a service table reads no file at bind: a table of one file must get its row groups' threads, no fewer (a
// large one read on one thread) and no more (a small one's per-thread state, random() among it, then differs from a
// read of the same file).
TEST(TolvaneTableEntryTest, AScanHasAThreadARowGroupOfOneFileAndEveryThreadForSeveral) {
	AttachedLake lake(
	    nlohmann::json::array({{{"name", "main"},
	                            {"tables",
	                             {{{"name", "small"}, {"rows", "SELECT range AS id FROM range(10)"}},
	                              {{"name", "large"}, {"rows", "SELECT range AS id FROM range(300000)"}},
	                              {{"name", "three"}, {"rows", "SELECT range AS id FROM range(10)"}, {"files", 3}},
	                              {{"name", "none"}, {"rows", "SELECT range AS id FROM range(0)"}}}}}}));
	// Five differs from the three row groups of "large" and the three files of "three", so a
	// result of 5 can only mean the full thread setting.
	lake.database.Run("SET threads = 5");
	auto &context = *lake.database.con.context;
	lake.database.con.BeginTransaction();
	// At the engine's default of 122880 rows a row group, 300000 rows fill two groups and part of
	// a third, hence 3. Ten rows in one file make 1. A table of several files, or one without
	// rows, is not held to a row group count.
	for (auto expected : vector<std::pair<string, idx_t>> {{"small", 1}, {"large", 3}, {"three", 5}, {"none", 5}}) {
		auto &table =
		    Catalog::GetEntry<TableCatalogEntry>(context, "k", "main", expected.first).Cast<TolvaneTableEntry>();
		unique_ptr<FunctionData> bind_data;
		auto scan = table.GetScanFunction(context, bind_data);
		// The scan is initialised by hand with the first column and no filters; asking for its
		// thread limit does not run it.
		TableFunctionInitInput input(bind_data.get(), vector<column_t> {0}, vector<idx_t>(), nullptr);
		EXPECT_EQ(scan.init_global(context, input)->MaxThreads(), expected.second) << expected.first;
	}
	lake.database.con.Rollback();
}

// What binding a view may answer while the service replaces and drops it; anything else is a fault.
bool IsExpectedViewRaceError(const string &message) {
	// The first text asks for a retry after a stale bind; the second fits the moment between the
	// drop and the re-creation of a view.
	for (auto known : {"-- re-run the query.", "does not exist"}) {
		if (message.find(known) != string::npos) {
			return true;
		}
	}
	return false;
}

// Eight connections bind two views while the service keeps replacing one and dropping and re-creating the other.
TEST(TolvaneViewSetTest, EightConnectionsBindViewsWhileTheServiceReplacesAndDropsThem) {
	AttachedLake lake(nlohmann::json::array({{{"name", "main"},
	                                          {"views",
	                                           {{{"name", "changing"}, {"sql", "SELECT 0 AS n"}},
	                                            {{"name", "coming_and_going"}, {"sql", "SELECT 1 AS n"}}}}}}));
	auto catalog_id = lake.CatalogId();
	auto schema_id = lake.SchemaId();
	auto statements = [](idx_t, idx_t) {
		// The third statement binds the same view twice, so one bind has to cope with a
		// replacement between its two references.
		return vector<string> {"SELECT n FROM k.main.changing", "SELECT * FROM k.main.coming_and_going",
		                       "SELECT a.n + b.n FROM k.main.changing a, k.main.changing b",
		                       "SELECT count(*) FROM duckdb_views() WHERE database_name = 'k'"};
	};
	auto replace_and_drop = [catalog_id, schema_id](TolvaneRestClient &client, idx_t change) {
		// The views are listed anew in each round, so that the calls use the ids the service has
		// now, also for a view it has just re-created.
		for (auto &view : client.ListViews(catalog_id, schema_id)) {
			if (view.name == "changing") {
				// The round's number goes into the text, so the definition differs from one round
				// to the next.
				client.ReplaceView(catalog_id, schema_id, view.id, view.columns,
				                   "SELECT " + std::to_string(change) + " AS n");
			} else {
				client.DropView(catalog_id, schema_id, view.id);
			}
		}
		client.CreateView(catalog_id, schema_id, "coming_and_going", {}, "SELECT 1 AS n");
	};
	auto unexpected =
	    UnexpectedErrorsWhileTheServiceChanges(lake, statements, replace_and_drop, IsExpectedViewRaceError);
	// The message is evaluated only when the check fails, so the first element is not read from an
	// empty list.
	EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected errors, first: " << unexpected[0];
}

// Eight connections scan a table whose declared type is a guess, and read its columns, while the service keeps
// adding and dropping a column: every reload brings entries whose first scans take the files' type.
TEST(TolvaneTableEntryTest, EightConnectionsScanATableWhileScansTakeItsFilesTypes) {
	// The service declares `amount` as a bare "decimal" while the files hold DECIMAL(10,2), so the
	// width and scale have to come from the files.
	AttachedLake lake(
	    nlohmann::json::array({{{"name", "main"},
	                            {"tables",
	                             {{{"name", "g"},
	                               {"rows", "SELECT range AS id, (range / 4)::DECIMAL(10,2) AS amount FROM range(100)"},
	                               {"files", 2},
	                               {"type_names", {{"amount", "decimal"}}}}}}}}));
	auto &instance = *lake.database.db.instance;
	// These scans read real files over HTTPS. The certificate setting belongs to httpfs, so the
	// extension is loaded first, and it is set globally to reach the other connections too.
	FileSystem::GetFileSystem(instance).RegisterSubSystem(make_uniq<TolvaneFileSystem>(instance));
	lake.database.Run("LOAD httpfs");
	lake.database.Run("SET GLOBAL ca_cert_file = '" + lake.simulator.ca_file + "'");
	auto catalog_id = lake.CatalogId();
	auto schema_id = lake.SchemaId();
	auto table_id = lake.ids["lake"]["schemas"]["main"]["tables"]["g"]["id"].get<int64_t>();
	auto statements = [](idx_t, idx_t) {
		return vector<string> {
		    "SELECT sum(amount)::DOUBLE FROM k.main.g",
		    "SELECT data_type FROM duckdb_columns() WHERE table_name = 'g' AND column_name = 'amount'",
		    "SELECT count(*) FROM k.main.g a JOIN k.main.g b USING (id)"};
	};
	auto add_and_drop = [&](TolvaneRestClient &client, idx_t change) {
		TolvaneColumnInfo extra;
		extra.name = "extra";
		extra.type = LogicalType::BIGINT;
		// Odd rounds add the column and even ones drop it, so consecutive rounds keep changing the
		// schema.
		if (change % 2) {
			client.PatchTable(catalog_id, schema_id, table_id, {extra}, {}, "", "");
		} else {
			client.PatchTable(catalog_id, schema_id, table_id, {}, {"extra"}, "", "");
		}
	};
	// The table itself is never dropped, so "does not exist" would be a fault here and only the
	// request to retry is accepted.
	auto unexpected = UnexpectedErrorsWhileTheServiceChanges(lake, statements, add_and_drop, [](const string &error) {
		return error.find("-- re-run the query.") != string::npos;
	});
	EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected errors, first: " << unexpected[0];
}

} // namespace

} // namespace duckdb
