#include "tolvane_client_test_support.hpp"

#include "client/http/tolvane_http.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/common/types/blob.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/secret/secret_manager.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace duckdb {

namespace {

struct StoredSecret {
	std::string storage;
	TolvaneSecretFields fields;
};

StoredSecret LookUpSecret(Connection &con, const std::string &name) {
	StoredSecret result;
	con.context->RunFunctionInTransaction([&]() {
		auto transaction = CatalogTransaction::GetSystemCatalogTransaction(*con.context);
		auto entry = SecretManager::Get(*con.context).GetSecretByName(transaction, name);
		if (!entry) {
			throw std::runtime_error("no secret named " + name);
		}
		result.storage = entry->storage_mode;
		result.fields = ReadTolvaneSecretFields(dynamic_cast<const KeyValueSecret &>(*entry->secret));
	});
	return result;
}

std::string ReadLine(int fd) {
	std::string line;
	char c;
	while (read(fd, &c, 1) == 1 && c != '\n') {
		line.push_back(c);
	}
	return line;
}

} // namespace

TolvaneTestDatabase::TolvaneTestDatabase() : db(nullptr), con(db) {
	ExtensionLoader loader(*db.instance, "tolvane");
	RegisterTolvaneSecretType(loader);
}

void TolvaneTestDatabase::Run(const std::string &sql) {
	auto result = con.Query(sql);
	ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
}

std::string TolvaneTestDatabase::ErrorOf(const std::string &sql) {
	auto result = con.Query(sql);
	return result->HasError() ? result->GetErrorObject().RawMessage() : std::string();
}

TolvaneSecretFields TolvaneTestDatabase::ReadSecret(const std::string &name) {
	return LookUpSecret(con, name).fields;
}

unique_ptr<TolvaneAttachCredential> TolvaneTestDatabase::Credential(const std::string &secret_name,
                                                                    const std::string &catalog_name,
                                                                    bool attached_in_autocommit) {
	auto secret = LookUpSecret(con, secret_name);
	return make_uniq<TolvaneAttachCredential>(*db.instance, secret_name, secret.storage, std::move(secret.fields),
	                                          attached_in_autocommit, catalog_name);
}

unique_ptr<TolvaneSession> TolvaneTestDatabase::Session(const std::string &secret_name) {
	auto secret = LookUpSecret(con, secret_name);
	auto timeout_ms = secret.fields.timeout_ms;
	auto ca_bundle = secret.fields.ca_bundle;
	auto insecure = secret.fields.insecure;
	auto credential = make_uniq<TolvaneAttachCredential>(*db.instance, secret_name, secret.storage,
	                                                     std::move(secret.fields), true, "lake");
	return make_uniq<TolvaneSession>(std::move(credential), timeout_ms, ca_bundle, insecure,
	                                 make_uniq<TolvaneScanCaches>());
}

TestSimulator &TestSimulator::Get() {
	static TestSimulator simulator;
	return simulator;
}

TestSimulator::TestSimulator() {
	int to_child[2];
	int from_child[2];
	if (pipe(to_child) != 0 || pipe(from_child) != 0) {
		throw std::runtime_error("cannot make the simulator's pipes");
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, to_child[1]);
	posix_spawn_file_actions_addclose(&actions, from_child[0]);
	const char *python = TOLVANE_TEST_PYTHON;
	const char *script = TOLVANE_TEST_SIMULATOR;
	char *const argv[] = {const_cast<char *>(python), const_cast<char *>(script), nullptr};
	auto failed = posix_spawn(&pid, python, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	close(to_child[0]);
	close(from_child[1]);
	if (failed) {
		throw std::runtime_error("cannot start the simulator");
	}
	stdin_fd = to_child[1];
	auto info = nlohmann::json::parse(ReadLine(from_child[0]));
	close(from_child[0]);
	endpoint = info["endpoint"].get<std::string>();
	ca_file = info["ca_file"].get<std::string>();
	port = info["port"].get<int>();
}

TestSimulator::~TestSimulator() {
	// Closing its standard input stops the simulator, which then removes its private directory.
	close(stdin_fd);
	int status;
	waitpid(pid, &status, 0);
}

int64_t TestSimulator::ServiceConnections() {
	return Control("GET", "connections", nlohmann::json()).value("service", 0);
}

nlohmann::json TestSimulator::Control(const std::string &method, const std::string &path, const nlohmann::json &body) {
	tolvane_http::Request http;
	http.SetUrl(endpoint + "/_sim/" + path);
	tolvane_http::SslOptions tls;
	tls.ca_info = ca_file;
	http.SetSslOptions(tls);
	// A machine short of memory can stall the simulator for tens of seconds; ctest's own limit catches a hang.
	http.SetTimeout(tolvane_http::Timeout(240000));
	http.SetBody(tolvane_http::Body {body.dump()});
	auto response = method == "GET" ? http.Get() : http.Post();
	if (response.status_code != 200) {
		throw std::runtime_error("simulator control " + path + " failed: " + response.error.message + response.text);
	}
	return nlohmann::json::parse(response.text);
}

void TestSimulator::Reset() {
	Control("POST", "reset", nlohmann::json::object());
}

void TestSimulator::ResetCounters() {
	Control("POST", "reset-counters", nlohmann::json::object());
}

std::string TestSimulator::StoreObject(const std::string &path, const std::string &bytes,
                                       const std::string &content_encoding) {
	auto body_base64 = Blob::ToBase64(string_t(bytes));
	return Control("POST", "object",
	               {{"path", path}, {"body_base64", body_base64}, {"content_encoding", content_encoding}})["url"];
}

void TestSimulator::AddFault(const nlohmann::json &fault) {
	Control("POST", "faults", {{"faults", nlohmann::json::array({fault})}});
}

void TestSimulator::SetTokens(const nlohmann::json &tokens) {
	Control("POST", "tokens", {{"tokens", tokens}});
}

nlohmann::json TestSimulator::Load(const nlohmann::json &description) {
	return Control("POST", "load", description);
}

void TestSimulator::Configure(const nlohmann::json &settings) {
	Control("POST", "config", settings);
}

int64_t TestSimulator::Count(const std::string &method_and_path) {
	auto counters = Control("GET", "counters", nlohmann::json::object());
	return counters.value(method_and_path, 0);
}

bool TestSimulator::WaitFor(const std::string &method_and_path) {
	return Control("POST", "wait", {{"requests", {method_and_path}}, {"seconds", 20}})["received"];
}

void TestSimulator::Release(const std::string &hold) {
	Control("POST", "release", {{"holds", {hold}}});
}

nlohmann::json TestSimulator::Requests() {
	return Control("GET", "requests", nlohmann::json::object());
}

bool TestSimulator::Unanswered(const std::string &method_and_path) {
	for (auto &request : Requests()) {
		if (request["method"].get<std::string>() + " " + request["path"].get<std::string>() == method_and_path &&
		    request["answered"].is_null()) {
			return true;
		}
	}
	return false;
}

nlohmann::json TestSimulator::Statements() {
	return Control("GET", "statements", nlohmann::json::object());
}

} // namespace duckdb
