#pragma once

#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_secret.hpp"

#include "duckdb.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace duckdb {

//! A database with the secret type registered, and one connection to it.
struct TolvaneTestDatabase {
	TolvaneTestDatabase();

	//! Runs the statement; fails the test when it fails.
	void Run(const std::string &sql);
	//! The raw error message of the statement, or empty when it succeeded.
	std::string ErrorOf(const std::string &sql);
	//! The stored secret, read back as ATTACH reads it.
	TolvaneSecretFields ReadSecret(const std::string &name);
	//! A credential following the named secret, as ATTACH builds it.
	unique_ptr<TolvaneAttachCredential> Credential(const std::string &secret_name,
	                                               const std::string &catalog_name = "lake",
	                                               bool attached_in_autocommit = true);
	//! A session over the named secret, as ATTACH builds it.
	unique_ptr<TolvaneSession> Session(const std::string &secret_name);

	DuckDB db;
	Connection con;
};

//! The service simulator as a process of its own, started on first use and stopped when the test program ends.
class TestSimulator {
public:
	static TestSimulator &Get();
	~TestSimulator();

	//! Forgets counters, requests, faults and tokens.
	void Reset();
	//! Forgets counters and requests only.
	void ResetCounters();
	//! Stores an object served with `content_encoding` (none when empty); answers a presigned GET URL of it.
	std::string StoreObject(const std::string &path, const std::string &bytes, const std::string &content_encoding);
	void AddFault(const nlohmann::json &fault);
	//! Replaces the accepted tokens, each {"token", "principal_id", "role_id"}.
	void SetTokens(const nlohmann::json &tokens);
	//! Loads catalogs, schemas, tables and views; answers their ids by name.
	nlohmann::json Load(const nlohmann::json &description);
	//! Changes the service's behaviour (sign-files limit, URL lifetime, ...).
	void Configure(const nlohmann::json &settings);
	//! Requests received for "METHOD /path".
	int64_t Count(const std::string &method_and_path);
	//! Waits until a request "METHOD /path" was received (since the counters were last reset); false after 20 s.
	bool WaitFor(const std::string &method_and_path);
	//! Lets go of the requests that faults with this "hold" hold, and of those they hold later.
	void Release(const std::string &hold);
	nlohmann::json Requests();
	//! Whether a request "METHOD /path" was received and is still without its answer: one a fault holds.
	bool Unanswered(const std::string &method_and_path);
	//! The statements /queries/run was sent, each with the rows it has sent so far and whether it completed.
	nlohmann::json Statements();
	//! New service connections since the counters were last reset.
	int64_t ServiceConnections();

	std::string endpoint;
	std::string ca_file;
	int port = 0;

private:
	TestSimulator();
	nlohmann::json Control(const std::string &method, const std::string &path, const nlohmann::json &body);

	int pid = -1;
	int stdin_fd = -1;
};

} // namespace duckdb
