#include "tolvane_rest_test_fixture.hpp"

#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_table_listing.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/local_file_system.hpp"
#include "duckdb/common/string_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace duckdb {
namespace {

std::set<std::string> HeaderNames(const nlohmann::json &headers) {
	std::set<std::string> names;
	for (auto &header : headers.items()) {
		names.insert(StringUtil::Lower(header.key()));
	}
	return names;
}

// gzip of "hello\n", as an object stored with "Content-Encoding: gzip" holds it.
const std::string GZIPPED_HELLO("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\xe7\x02\x00\x20\x30"
                                "\x3a\x36\x06\x00\x00\x00",
                                26);

class HttpContractTest : public RestOperationsTest {
protected:
	void SetUp() override {
		RestOperationsTest::SetUp();
		LoadLake();
	}

	//! The headers of the last request for "METHOD /path" (object storage: "OBJECT METHOD").
	nlohmann::json LastHeaders(const std::string &method) {
		nlohmann::json headers;
		for (auto &request : simulator.Requests()) {
			if (request["method"] == method) {
				headers = request["headers"];
			}
		}
		return headers;
	}
};

TEST_F(HttpContractTest, SendsOnlyTheHeadersTheRequestContractNames) {
	TolvaneRestClient client(*session);
	// Beyond a megabyte libcurl would ask for "Expect: 100-continue" on its own.
	std::string large(2 << 20, 'x');
	auto object_url = simulator.StoreObject("objects/plain.bin", "plain", "");
	auto upload_url = object_url; // any PUT URL the store signed answers its refusal after recording the headers
	auto large_path = std::string(std::getenv("HOME")) + "/.cache/tolvane-contract-test-upload.bin";
	std::ofstream(large_path, std::ios::binary) << large;
	LocalFileSystem file_system;
	auto large_file = file_system.OpenFile(large_path, FileOpenFlags(FileOpenFlags::FILE_FLAGS_READ));
	struct Case {
		std::string name;
		std::function<void()> send;
		std::string method;
		std::set<std::string> headers;
	} cases[] = {
	    {"service GET", [&] { client.ListCatalogs(); }, "GET", {"host", "authorization", "accept"}},
	    {"service POST",
	     [&] { client.RunQuery("SELECT '" + large + "' AS x, 1 AS count", catalog_id, optional_idx(), {}, ""); },
	     "POST",
	     {"host", "authorization", "accept", "content-type", "content-length"}},
	    {"presigned GET", [&] { client.FetchUrl(object_url); }, "OBJECT GET", {"host", "accept"}},
	    // Read from the file while it is sent, still with its length and in one body, not in chunks.
	    {"presigned PUT from a file",
	     [&] { ErrorOf([&] { client.PutFile(upload_url, *large_file); }); },
	     "OBJECT PUT",
	     {"host", "content-type", "content-length"}},
	};
	for (auto &c : cases) {
		c.send();
		EXPECT_EQ(HeaderNames(LastHeaders(c.method)), c.headers) << c.name << ": " << LastHeaders(c.method).dump();
	}
	large_file.reset();
	std::remove(large_path.c_str());
}

TEST_F(HttpContractTest, AnswersAreReadAsSentEvenWhereTheServerCouldCompress) {
	simulator.Configure({{"compress", true}});
	TolvaneRestClient client(*session);
	// A short statement answer is longer on the wire once compressed than after decoding.
	EXPECT_EQ(client.RunQuery("SELECT 10 AS count", catalog_id, optional_idx(), {}, "").affected_rows, 10);
	EXPECT_EQ(client.ListCatalogs().size(), 1u);
	// The manifest reader gets an object's bytes as stored, whatever encoding it was stored with.
	EXPECT_EQ(client.FetchUrl(simulator.StoreObject("objects/hello.gz", GZIPPED_HELLO, "gzip")), GZIPPED_HELLO);
}

TEST_F(HttpContractTest, ChunkedAndSlowAnswersStreamLineByLine) {
	simulator.Configure({{"chunked", true}, {"chunk_bytes", 7}, {"chunk_delay_seconds", 0.05}});
	TolvaneRestClient client(*session);
	vector<std::string> lines;
	auto count = client.RunQueryStreaming("SELECT range AS id FROM range(5)", catalog_id, optional_idx(),
	                                      [&](const char *line, idx_t length) {
		                                      lines.emplace_back(line, length);
		                                      return true;
	                                      },
	                                      {});
	EXPECT_EQ(count, 5u);
	EXPECT_EQ(lines, (vector<std::string> {"{\"id\":0}", "{\"id\":1}", "{\"id\":2}", "{\"id\":3}", "{\"id\":4}"}));
	EXPECT_EQ(client.RunQuery("SELECT 3 AS count", catalog_id, optional_idx(), {}, "").affected_rows, 3);
	EXPECT_EQ(client.ListSchemas(catalog_id).size(), 1u);
}

// An exception a line's reader raises inside the transfer (an allocation that fails among them) never unwinds
// through libcurl: the request ends, the exception comes out of it, and the next request is answered.
TEST_F(HttpContractTest, AnExceptionOfAStreamedLinesReaderEndsTheRequestWithIt) {
	simulator.Configure({{"chunked", true}, {"chunk_bytes", 7}});
	TolvaneRestClient client(*session);
	idx_t lines = 0;
	EXPECT_THROW(client.RunQueryStreaming("SELECT range AS id FROM range(5)", catalog_id, optional_idx(),
	                                      [&](const char *, idx_t) -> bool {
		                                      if (++lines == 2) {
			                                      throw std::bad_alloc();
		                                      }
		                                      return true;
	                                      },
	                                      {}),
	             std::bad_alloc);
	EXPECT_EQ(lines, 2u);
	EXPECT_EQ(client.RunQuery("SELECT 3 AS count", catalog_id, optional_idx(), {}, "").affected_rows, 3);
}

// Names the tables of a listing read while it arrived, and how often it was told to forget it.
class NamesTaken : public TolvaneListedTableSink {
public:
	void Restart() override {
		restarts++;
		read = TolvaneTableListingText();
		taken = 0;
		names.clear();
	}
	bool Take(std::string_view element, idx_t offset) override {
		return ReadTableListingElement(element, offset, ++taken, read);
	}
	bool Finish(TolvaneTableListingText &listing) override {
		for (auto &table : read.tables) {
			names.push_back(table.name);
		}
		listing = std::move(read);
		return true;
	}

	int restarts = 0;
	vector<std::string> names;

private:
	TolvaneTableListingText read;
	idx_t taken = 0;
};

// A listing is read while it arrives only where the answer announced its length, so that its text stays in one
// place; what a broken transfer showed is withdrawn before its text goes.
TEST_F(HttpContractTest, AListingIsShownWhileItArrivesOnlyWhereItsTextStaysInPlace) {
	// Broken off before its closing bracket: after its one record was whole.
	auto listing_bytes = TolvaneRestClient(*session).ListTablesByName(catalog_id, schema_id)[0].listing->size();
	struct Case {
		std::string name;
		nlohmann::json config;
		nlohmann::json fault;
		vector<std::string> taken;
		bool fails;
	} cases[] = {
	    {"with its length", nlohmann::json::object(), nullptr, {"t"}, false},
	    {"in chunks", {{"chunked", true}, {"chunk_bytes", 7}}, nullptr, {}, false},
	    {"broken off", nlohmann::json::object(), {{"status", nullptr}, {"break_body", listing_bytes - 1}}, {}, true},
	    {"a success that is no listing's",
	     nlohmann::json::object(),
	     {{"status", 203}, {"body", R"([{"id":1,"name":"x","columns":[{"name":"c"}]}])"}},
	     {},
	     true},
	};
	for (auto &c : cases) {
		simulator.Configure(c.config.empty() ? nlohmann::json({{"chunked", false}}) : c.config);
		if (!c.fault.is_null()) {
			auto fault = c.fault;
			fault["method"] = "GET";
			fault["path"] = SchemaPath() + "/tables";
			simulator.AddFault(fault);
		}
		TolvaneRestClient client(*session);
		NamesTaken sink;
		TolvaneTableListingAnswer answer;
		auto error = ErrorOf([&] { answer = client.ListTablesByNameIfChanged(catalog_id, schema_id, "", sink); });
		EXPECT_EQ(!error.empty(), c.fails) << c.name << ": " << error;
		EXPECT_GE(sink.restarts, 1) << c.name;
		EXPECT_EQ(sink.names, c.taken) << c.name;
		if (!c.fails) {
			ASSERT_EQ(answer.tables.size(), 1u) << c.name;
			EXPECT_EQ(answer.tables[0].name, "t") << c.name;
		}
	}
}

// The attachment's requests, whatever their method, share kept-alive connections until what they were opened for
// changes.
TEST_F(HttpContractTest, RequestsReuseConnectionsUntilTheTlsSettingsChange) {
	TolvaneRestClient client(*session);
	auto new_connections = [&](const std::function<void()> &requests) {
		simulator.ResetCounters();
		requests();
		return simulator.ServiceConnections();
	};
	auto three_lists = [&] {
		for (int i = 0; i < 3; i++) {
			client.ListSchemas(catalog_id);
		}
	};
	EXPECT_EQ(new_connections(three_lists), 1);
	EXPECT_EQ(new_connections(three_lists), 0);
	auto path = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot.data_files[0].path;
	EXPECT_EQ(new_connections([&] {
		          client.SignFiles(catalog_id, schema_id, table_id, snapshot_id, {path}, 0, nullptr);
		          client.RunQuery("SELECT 3 AS count", catalog_id, optional_idx(), {}, "");
		          client.StartQueryHistory(catalog_id, "SELECT 1");
	          }),
	          0);
	session->insecure = true;
	EXPECT_EQ(new_connections(three_lists), 1);
	session->insecure = false;
	EXPECT_EQ(new_connections(three_lists), 1);
}

// A kept connection that closes after the server read the request and before it answered: libcurl would send the
// request again on a new connection. Only requests that change nothing may go out twice.
TEST_F(HttpContractTest, AKeptConnectionDroppedUnansweredResendsOnlyWhatChangesNothing) {
	TolvaneRestClient client(*session);
	auto path = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot.data_files[0].path;
	auto table_path =
	    StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/tables/%lld", catalog_id, schema_id, table_id);
	auto history_path = StringUtil::Format("/federation/catalogs/%lld/queries", catalog_id);
	struct Case {
		std::string method;
		std::string path;
		bool applied;
		std::function<void()> send;
		int64_t sends;
		std::string error;
	} cases[] = {
	    {"GET", "/federation/policy", false, [&] { client.GetClientExecutionPolicy(); }, 2, ""},
	    {"POST", table_path + "/sign-files", false,
	     [&] { client.SignFiles(catalog_id, schema_id, table_id, snapshot_id, {path}, 0, nullptr); }, 2, ""},
	    {"POST", "/queries/run", true,
	     [&] { client.RunQuery("SELECT 3 AS count", catalog_id, optional_idx(), {}, ""); }, 1,
	     "Tolvane POST /queries/run: the statement's outcome is unknown ("},
	    {"POST", "/queries/run", false,
	     [&] { client.RunQuery("SELECT 3 AS count", catalog_id, optional_idx(), {}, ""); }, 1,
	     "Tolvane POST /queries/run: the statement's outcome is unknown ("},
	    {"POST", history_path, true, [&] { client.StartQueryHistory(catalog_id, "SELECT 1"); }, 1,
	     "Tolvane POST " + history_path + " failed for "},
	};
	for (auto &c : cases) {
		client.ListSchemas(catalog_id); // a kept connection for the request under test
		simulator.ResetCounters();
		simulator.AddFault({{"method", c.method}, {"path", c.path}, {"drop", true}, {"after", c.applied}});
		auto error = ErrorOf(c.send);
		EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.method << " " << c.path << ": " << error;
		EXPECT_EQ(simulator.Count(c.method + " " + c.path), c.sends) << c.method << " " << c.path;
		EXPECT_EQ(simulator.ServiceConnections(), c.sends - 1) << c.method << " " << c.path;
	}
}

// ---- the trust store ----

std::string Shell(const std::string &command) {
	std::string output;
	auto pipe = popen(command.c_str(), "r");
	char buffer[512];
	while (pipe && fgets(buffer, sizeof(buffer), pipe)) {
		output += buffer;
	}
	if (pipe) {
		pclose(pipe);
	}
	return StringUtil::Replace(output, "\n", "");
}

tolvane_http::Response ProbeWithBundle(const std::string &url, const std::string &bundle,
                                       tolvane_http::ConnectionPool *pool = nullptr) {
	tolvane_http::Request http;
	if (pool) {
		http.SetConnectionPool(*pool, bundle);
	}
	http.SetUrl(url);
	tolvane_http::SslOptions tls;
	tls.ca_info = bundle;
	http.SetSslOptions(tls);
	http.SetTimeout(tolvane_http::Timeout(10000));
	return http.Get();
}

// Runs inside a private mount namespace whose system CA folder trusts the server (started by the test below).
TEST(CaFolderProbe, OnlyTheConfiguredBundleIsTrusted) {
	auto url = std::getenv("TOLVANE_CA_PROBE_URL");
	auto other_bundle = std::getenv("TOLVANE_CA_PROBE_BUNDLE");
	if (!url || !other_bundle) {
		GTEST_SKIP() << "run by TrustsOnlyTheConfiguredBundleNotTheSystemFolder";
	}
	tolvane_http::ConnectionPool pool;
	for (auto with_pool : {false, true}) {
		auto response = ProbeWithBundle(url, other_bundle, with_pool ? &pool : nullptr);
		EXPECT_EQ(response.status_code, 0) << "a CA of the system folder was trusted beside the bundle";
		EXPECT_NE(response.error.message.find("certificate"), std::string::npos) << response.error.message;
	}
}

TEST_F(HttpContractTest, TrustsOnlyTheConfiguredBundleNotTheSystemFolder) {
	if (Shell("unshare -rm true 2>&1 && echo ok") != "ok") {
		GTEST_SKIP() << "no private mount namespaces here";
	}
	auto directory = Shell("mktemp -d \"$HOME/.cache/tolvane-ca-folder-XXXXXX\"");
	ASSERT_FALSE(directory.empty());
	auto folder = directory + "/system";
	auto other = directory + "/other-ca.pem";
	// The system folder holds the simulator's CA under its hashed name; the bundle holds another CA only.
	Shell("mkdir -m 700 '" + folder + "' && cp '" + simulator.ca_file + "' \"" + folder + "/$(openssl x509 -hash " +
	      "-noout -in '" + simulator.ca_file + "').0\" && openssl req -x509 -newkey ec -pkeyopt " +
	      "ec_paramgen_curve:prime256v1 -nodes -keyout '" + directory + "/other.key' -out '" + other +
	      "' -days 1 -subj /CN=other 2>/dev/null");
	char program[4096] = {0};
	ASSERT_GT(readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
	// curl trusting the folder beside the other bundle shows that the probe is not vacuous.
	auto url = simulator.endpoint + "/federation/policy";
	auto command = "TOLVANE_CA_PROBE_URL='" + url + "' TOLVANE_CA_PROBE_BUNDLE='" + other +
	               "' unshare -rm sh -c 'mount --bind \"$0\" /etc/ssl/certs && curl -s -o /dev/null --cacert \"$2\" " +
	               "--capath /etc/ssl/certs \"$3\" && exec \"$1\" --gtest_filter=CaFolderProbe.*' '" + folder + "' '" +
	               program + "' '" + other + "' '" + url + "'";
	auto status = std::system(command.c_str());
	Shell("rm -rf '" + directory + "'");
	EXPECT_EQ(status, 0) << command;
}

// A copy of a CA bundle in a file of its own, for a test to change; empty when none could be made.
std::string CopyOfBundle(const std::string &ca_file) {
	auto bundle = Shell("mktemp \"$HOME/.cache/tolvane-bundle-XXXXXX\"");
	if (!bundle.empty()) {
		Shell("cp '" + ca_file + "' '" + bundle + "'");
	}
	return bundle;
}

// A pool reads its bundle once for all the connections it opens, and anew once the file changed: also a bundle
// rewritten in place under the same size and modification time, whose change time tells it.
TEST_F(HttpContractTest, APoolReadsItsBundleOnceUntilTheFileChanges) {
	auto bundle = CopyOfBundle(simulator.ca_file);
	ASSERT_FALSE(bundle.empty());
	tolvane_http::ConnectionPool keeps_none(0);
	auto url = simulator.endpoint + "/federation/policy";
	// The error of a request on a connection of its own, empty when it was answered.
	auto on_new_connection = [&] {
		simulator.ResetCounters();
		auto response = ProbeWithBundle(url, bundle, &keeps_none);
		if (response.status_code == 0) {
			return response.error.message;
		}
		EXPECT_EQ(simulator.ServiceConnections(), 1);
		return std::string();
	};
	// Rewrites the bundle in place (same inode) from `source`, keeping its size and modification time.
	auto rewrite_keeping_time = [&](const std::string &source) {
		Shell("touch -r '" + bundle + "' '" + bundle + ".time' && " + source + " > '" + bundle + "' && touch -r '" +
		      bundle + ".time' '" + bundle + "'");
	};

	EXPECT_EQ(on_new_connection(), "");
	EXPECT_EQ(on_new_connection(), "");
	rewrite_keeping_time("tr -c '\\n' x < '" + simulator.ca_file + "'");
	EXPECT_NE(on_new_connection().find("certificate"), std::string::npos);
	rewrite_keeping_time("cat '" + simulator.ca_file + "'");
	EXPECT_EQ(on_new_connection(), "");
	Shell("rm -f '" + bundle + "' '" + bundle + ".time'");
}

// A new connection of a pool resumes the TLS session of one opened before it, so that neither side verifies or
// signs a chain again, but only a session verified by its own trust: not another profile's, nor a bundle read
// before its file changed.
TEST_F(HttpContractTest, ANewConnectionResumesOnlyASessionItsOwnTrustVerified) {
	auto bundle = CopyOfBundle(simulator.ca_file);
	ASSERT_FALSE(bundle.empty());
	tolvane_http::ConnectionPool keeps_none(0);
	auto url = simulator.endpoint + "/federation/policy";
	// Whether the request, on a connection of its own, resumed a session.
	auto resumed = [&](const std::string &trusted) {
		simulator.ResetCounters();
		auto response = ProbeWithBundle(url, trusted, &keeps_none);
		EXPECT_NE(response.status_code, 0) << response.error.message;
		auto requests = simulator.Requests();
		EXPECT_EQ(requests.size(), 1u);
		return requests.size() == 1 && requests[0]["resumed"] == true;
	};

	EXPECT_FALSE(resumed(simulator.ca_file));
	EXPECT_TRUE(resumed(simulator.ca_file));
	EXPECT_TRUE(resumed(simulator.ca_file));
	EXPECT_FALSE(resumed(bundle)) << "resumed a session another profile verified";
	EXPECT_TRUE(resumed(bundle));
	Shell("touch -d '+1 minute' '" + bundle + "'");
	EXPECT_FALSE(resumed(bundle)) << "resumed a session verified before the bundle changed";
	EXPECT_TRUE(resumed(bundle));
	Shell("rm -f '" + bundle + "'");
}

//! How many descriptors the process's table holds now ("FDSize" of /proc/self/status).
int DescriptorTableSize() {
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("FDSize:", 0) == 0) {
			return std::atoi(line.c_str() + 7);
		}
	}
	return -1;
}

int LowestFreeDescriptor() {
	auto descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
	close(descriptor);
	return descriptor;
}

// The table is grown once, ahead, past what it holds now: room for three descriptors a connection (its socket and
// its multi handle's waking pair) above those in use, and none of them left open.
TEST(ConnectionPoolDescriptors, ReservingGrowsTheTableForTheConnectionsAndKeepsNoDescriptor) {
	auto lowest_free = LowestFreeDescriptor();
	auto size = DescriptorTableSize();
	ASSERT_GT(size, 0);
	size_t connections = static_cast<size_t>((size - lowest_free) / 3 + 40);
	tolvane_http::ConnectionPool::ReserveDescriptors(connections);
	EXPECT_GT(DescriptorTableSize(), lowest_free + 3 * static_cast<int>(connections));
	EXPECT_EQ(LowestFreeDescriptor(), lowest_free);
}

} // namespace
} // namespace duckdb
