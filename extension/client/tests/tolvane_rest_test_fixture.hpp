#pragma once

#include "tolvane_client_test_support.hpp"

#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/local_file_system.hpp"
#include "duckdb/common/string_util.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace duckdb {

//! The raw message of what `operation` raised, or "" when it returned.
template <class OPERATION>
inline std::string ErrorOf(OPERATION operation) {
	try {
		operation();
		return "";
	} catch (std::exception &ex) {
		return ErrorData(ex).RawMessage();
	}
}

//! What a statement whose answer was not what it needs says: the service may have applied it.
inline std::string UnknownStatementOutcome(const std::string &reason) {
	return "Tolvane POST /queries/run: the statement's outcome is unknown (" + reason +
	       "); the service may have applied it. Check the table before running the statement again.";
}

class RestOperationsTest : public ::testing::Test {
protected:
	void SetUp() override {
		simulator.Reset();
		database.Run("CREATE OR REPLACE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
		             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "')");
		session = database.Session("s");
	}

	//! Loads catalog "lake" with schema "main", table "t" (ten rows in two files, and `padding` further files
	//! "lake/padding/<table id>/<n>.parquet" of its snapshot that only its manifest lists) and view "v".
	void LoadLake(bool protect = false, idx_t padding = 0) {
		auto ids = simulator.Load({{"catalogs",
		                            {{{"name", "lake"},
		                              {"schemas",
		                               {{{"name", "main"},
		                                 {"tables",
		                                  {{{"name", "t"},
		                                    {"rows", "SELECT range AS id, 'x' || range AS label FROM range(10)"},
		                                    {"files", 2},
		                                    {"manifest", padding > 0},
		                                    {"manifest_padding", padding},
		                                    {"protected", protect}}}},
		                                 {"views", {{{"name", "v"}, {"sql", "SELECT id FROM lake.main.t"}}}}}}}}}}});
		catalog_id = ids["lake"]["id"];
		schema_id = ids["lake"]["schemas"]["main"]["id"];
		table_id = ids["lake"]["schemas"]["main"]["tables"]["t"]["id"];
		snapshot_id = ids["lake"]["schemas"]["main"]["tables"]["t"]["snapshot_id"];
		view_id = ids["lake"]["schemas"]["main"]["views"]["v"]["id"];
	}

	std::string SchemaPath() {
		return StringUtil::Format("/federation/catalogs/%lld/schemas/%lld", catalog_id, schema_id);
	}

	std::string TablePath() {
		return StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/tables/%lld", catalog_id, schema_id,
		                          table_id);
	}

	//! A staging of one slot with a real three-row Parquet file uploaded to it, and the commit's file record.
	std::pair<TolvaneStagingAnswer, vector<TolvaneCommitFile>> StagedUpload(TolvaneRestClient &client) {
		auto staging = client.CreateStaging(catalog_id, schema_id, table_id, "APPEND", 1);
		// One file a process: the tests that stage one may run side by side.
		auto parquet_path =
		    std::string(std::getenv("HOME")) + "/.cache/tolvane-upload-test-" + std::to_string(::getpid()) + ".parquet";
		database.Run("COPY (SELECT range AS id, 'y' AS label FROM range(3)) TO '" + parquet_path +
		             "' (FORMAT parquet)");
		LocalFileSystem file_system;
		auto parquet_file = file_system.OpenFile(parquet_path, FileOpenFlags(FileOpenFlags::FILE_FLAGS_READ));
		auto size = parquet_file->GetFileSize();
		client.PutFile(staging.files.at(0).upload_url, *parquet_file);
		parquet_file.reset();
		std::remove(parquet_path.c_str());
		vector<TolvaneCommitFile> files {{staging.files[0].expected_path, static_cast<int64_t>(size), 3}};
		return {std::move(staging), std::move(files)};
	}

	//! The body of the last request the simulator received for "METHOD /path".
	std::string LastBody(const std::string &method, const std::string &path) {
		std::string body = "(none)";
		for (auto &request : simulator.Requests()) {
			if (request["method"] == method && request["path"] == path) {
				body = request["body"];
			}
		}
		return body;
	}

	void Answer(const std::string &method, const std::string &path, int status, const std::string &body,
	            int times = 1) {
		simulator.AddFault({{"method", method}, {"path", path}, {"status", status}, {"body", body}, {"times", times}});
	}

	TestSimulator &simulator = TestSimulator::Get();
	TolvaneTestDatabase database;
	unique_ptr<TolvaneSession> session;
	int64_t catalog_id = 0, schema_id = 0, table_id = 0, view_id = 0, snapshot_id = 0;
};

} // namespace duckdb
