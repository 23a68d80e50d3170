/*
 * Runs the updater from check to relaunch against a real HTTPS feed, with signatures made for the
 * run and a fake clock. The fixture builds an AppUpdates over a test app; a test sets the server's
 * routes with offer or answer, then calls check, download and install in that order, since each
 * step needs the state the one before leaves. Results are read from the state's JSON, the events,
 * the notes in app.log and the server's request log. Server and signing key are shared by the
 * suite, while app, folder and clock are new for each test.
 */
#include "commands/dispatch.h"
#include "local_server_fixtures.h"
#include "page_calls.h"
#include "runtime/loop.h"
#include "update_fixtures.h"
#include "updates/shell_hooks.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

#include <sys/stat.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using updates::app_updates::AppUpdates;

// Steady time that moves only when the controller sleeps; wall time fixed at 2026-03-01T09:30:12Z.
class FakeClock {
public:
	// The three functions are, in order, steady time, wall time and sleep. They share this object
	// through `this`, so it must outlive the AppUpdates calls that use them; the mutex is there
	// because a download may run on another thread than the test.
	updates::app_updates::Clock clock() {
		return {[this] {
			        std::lock_guard<std::mutex> lock(mutex_);
			        return now_;
		        },
		        [] { return std::chrono::system_clock::from_time_t(1772357412); },
		        [this](std::chrono::steady_clock::duration wait) {
			        std::lock_guard<std::mutex> lock(mutex_);
			        // Sleeping returns at once and moves time by the asked amount, so waits of 2,
			        // 5 and 10 seconds show up as exactly 17.0s in a note.
			        now_ += wait;
			        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
		        }};
	}
	std::vector<std::chrono::milliseconds> sleeps() {
		std::lock_guard<std::mutex> lock(mutex_);
		return sleeps_;
	}

private:
	std::mutex mutex_;
	std::chrono::steady_clock::time_point now_ {};
	std::vector<std::chrono::milliseconds> sleeps_;
};

const char *const PACKAGE_PATH = "/Tolvane.AppImage";

class UpdateFlow : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		// One server and one key pair serve the suite, so routes and the request log outlive a
		// test; a test that counts requests must first call answer or offer, which clear the log.
		server = new FeedServer();
		signer = new Signer();
	}
	static void TearDownTestSuite() {
		delete server;
		delete signer;
	}

	UpdateFlow() {
		// The installed program is a small shell script for 0.7.1, so a test can tell by its bytes
		// whether it was replaced.
		write_file(appimage, script("0.7.1"));
		chmod(appimage.c_str(), 0755);
	}

	std::string script(const std::string &version) const {
		// Running the script appends a line such as "0.7.2 started" to starts.log, which shows
		// which version was launched and how often.
		return "#!/bin/sh\necho \"" + version + " started\" >> '" + starts.string() + "'\n";
	}

	std::shared_ptr<AppUpdates> assembled(std::optional<std::string> endpoint,
	                                      std::shared_ptr<updates::update_teardown::ShippedOwners> owners = nullptr,
	                                      updates::update_teardown::TeardownBounds bounds = {}) {
		updates::shell_hooks::UpdateSurroundings surroundings;
		surroundings.package_kind = updates::eligibility::PackageKind::AppImage;
		surroundings.appimage = appimage.string();
		surroundings.endpoint = std::move(endpoint);
		// The configured address is port 1, where the test's feed is not served, so a check that
		// passed over `endpoint` would fail. Either platform key may match: tests offer releases
		// under both.
		surroundings.feed = {"https://127.0.0.1:1/configured.json",
		                     signer->public_key(),
		                     "0.7.1",
		                     {"linux-x86_64-appimage", "linux-x86_64"},
		                     server->ca(),
		                     appimage,
		                     "/tmp"};
		surroundings.bounds = bounds;
		surroundings.owners = std::move(owners);
		// Records the program and waits for it to finish instead of replacing this process, so the
		// test goes on and starts.log is written by the time this returns.
		surroundings.exec = [this](const std::filesystem::path &program, const std::vector<std::string> &) {
			relaunched.push_back(program);
			const char *argv[] = {program.c_str(), nullptr};
			g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
			             nullptr, nullptr, nullptr);
			return Outcome<Done>(Done {});
		};
		surroundings.clock = clock.clock();
		test.app.updates = updates::shell_hooks::assemble(test.app.update_services(), std::move(surroundings));
		return test.app.updates;
	}
	std::shared_ptr<AppUpdates> assembled() {
		return assembled(server->url("/update.json"));
	}

	static json release(const std::string &version, const std::string &platform, const std::string &signature) {
		return {{"version", version},
		        {"notes", "Faster starts"},
		        {"pub_date", "2026-02-28T12:00:00Z"},
		        {"platforms", {{platform, {{"url", server->url(PACKAGE_PATH)}, {"signature", signature}}}}}};
	}

	// Offers 0.7.2 signed as `signed_bytes` of release `signed_version`, its package answering `answers` in turn.
	void offer(const std::string &signed_bytes, json answers, const Signer &by = *signer,
	           const std::string &signed_version = "0.7.2") {
		// What is signed and what is served are separate arguments, so a test can offer a valid
		// signature for bytes that never arrive. The feed announces 0.7.2 whatever
		// `signed_version` says, which makes a mismatch possible.
		std::filesystem::path package = test.folder.path() / "package";
		write_file(package, signed_bytes);
		std::string signature = by.sign(package, signed_version);
		server->answer({{"/update.json",
		                 {{{"status", 200}, {"body", release("0.7.2", "linux-x86_64-appimage", signature).dump()}}}},
		                {PACKAGE_PATH, std::move(answers)}});
	}

	// Answers served from a file of these bytes.
	json served(const std::string &bytes, json knobs = json::object()) {
		// The counter gives each answer its own file, so a later call does not change bytes an
		// earlier answer still points to.
		std::filesystem::path file = test.folder.path() / ("served-" + std::to_string(served_files++));
		write_file(file, bytes);
		knobs["status"] = 200;
		knobs["file"] = file.string();
		return knobs;
	}

	std::vector<std::string> notes() {
		return notes_in(test.app.log->log_files().app_log());
	}
	// The notes from the first one that begins with `from`.
	std::vector<std::string> notes_from(const std::string &from) {
		std::vector<std::string> all = notes();
		// If no note begins with `from`, the search ends at all.end() and the result is empty,
		// which a test uses to show that a note is absent.
		auto first = std::find_if(all.begin(), all.end(), [&](const std::string &n) { return n.rfind(from, 0) == 0; });
		return std::vector<std::string>(first, all.end());
	}
	std::vector<nlohmann::ordered_json> update_events() {
		std::vector<nlohmann::ordered_json> states;
		for (const std::string &event : test.events->seen()) {
			if (event.rfind("update-state ", 0) == 0) {
				// 13 is the length of "update-state " with its space. ordered_json keeps the keys
				// as sent, so dump() can be compared with the text the page gets.
				states.push_back(nlohmann::ordered_json::parse(event.substr(13)));
			}
		}
		return states;
	}
	std::vector<std::string> event_states() {
		std::vector<std::string> names;
		for (const auto &state : update_events()) {
			names.push_back(state["state"]);
		}
		return names;
	}
	size_t package_requests() {
		std::vector<std::string> requests = server->requests();
		return std::count(requests.begin(), requests.end(), std::string("GET ") + PACKAGE_PATH);
	}

	static FeedServer *server;
	static Signer *signer;
	// Declaration order matters: `page` is built from `test` and `desktop`, and the two paths from
	// the test's folder, so these must come first.
	TestApp test;
	commands::Desktop desktop;
	PageCalls page {test.app, desktop};
	FakeClock clock;
	std::filesystem::path appimage = test.folder.path() / "Tolvane.AppImage";
	std::filesystem::path starts = test.folder.path() / "starts.log";
	std::vector<std::filesystem::path> relaunched;
	int served_files = 0;
};

FeedServer *UpdateFlow::server = nullptr;
Signer *UpdateFlow::signer = nullptr;

TEST_F(UpdateFlow, ACheckSaysWhatTheFeedHasForThisBuild) {
	const std::filesystem::path package = test.folder.path() / "package";
	write_file(package, script("0.7.2"));
	const std::string signature = signer->sign(package, "0.7.2");
	// For a release that is not newer the signature does not matter, so "x" will do there;
	// 0.7.1-rc.1 is older than 0.7.1 because a pre-release precedes its release. For a newer
	// version the same "x" fails already at the check. The available row is offered as
	// linux-x86_64, the more general of the two keys this build accepts.
	struct Case {
		const char *name;
		json feed;
		const char *state;
	} cases[] = {
	    {"the running version",
	     {{"status", 200}, {"body", release("0.7.1", "linux-x86_64-appimage", "x").dump()}},
	     R"({"state":"up_to_date","checked_at":"2026-03-01T09:30:12Z"})"},
	    {"an older version",
	     {{"status", 200}, {"body", release("0.7.1-rc.1", "linux-x86_64-appimage", "x").dump()}},
	     R"({"state":"up_to_date","checked_at":"2026-03-01T09:30:12Z"})"},
	    {"other platforms only",
	     {{"status", 200}, {"body", release("0.7.2", "windows-x86_64", "x").dump()}},
	     R"({"state":"unavailable","reason":"no_build_for_platform"})"},
	    {"no feed", {{"status", 404}}, R"({"state":"unavailable","reason":"not_published"})"},
	    {"no release record",
	     {{"status", 200}, {"body", "{\"version\": 7}"}},
	     R"({"state":"unavailable","reason":"not_published"})"},
	    {"a newer version",
	     {{"status", 200}, {"body", release("0.7.2", "linux-x86_64", signature).dump()}},
	     R"({"state":"available","version":"0.7.2","notes":"Faster starts"})"},
	    {"a newer version whose signature is none",
	     {{"status", 200}, {"body", release("0.7.2", "linux-x86_64", "x").dump()}},
	     R"({"state":"failed","version":"0.7.2","reason":"the update's signature is not a minisign signature",)"
	     R"("stage":"refused"})"},
	};
	std::shared_ptr<AppUpdates> updates = assembled();
	for (const Case &c : cases) {
		server->answer({{"/update.json", {c.feed}}});
		EXPECT_EQ(page.call("update_check"), std::string(R"({"ok":true,"value":)") + c.state + "}") << c.name;
		EXPECT_EQ(update_events().back().dump(), c.state) << c.name;
	}
	EXPECT_EQ(event_states(),
	          (std::vector<std::string> {"checking", "up_to_date", "checking", "up_to_date", "checking", "unavailable",
	                                     "checking", "unavailable", "checking", "unavailable", "checking", "available",
	                                     "checking", "failed"}));
}

// The schedule's time is the loop's: its first check is asked as soon as the loop runs, on the pool, and a program
// that cannot update itself puts nothing on the loop.
TEST_F(UpdateFlow, TheScheduleChecksAtOnceFromTheLoopAndNotAtAllWhenUpdatesAreNotPossible) {
	// A context of its own, so that sources of the default context cannot be mistaken for the
	// schedule's. `loop` keeps a reference, which is why `own` stays usable after the unref.
	GMainContext *own = g_main_context_new();
	runtime::Context loop = runtime::hold(own);
	g_main_context_unref(own);
	auto blocking = std::make_shared<runtime::BlockingPool>(loop, 1);

	auto unavailable = std::make_shared<AppUpdates>(
	    updates::state::UpdateState {updates::state::NotOffered {updates::state::Unavailable::DevBuild}},
	    updates::app_updates::Collaborators {});
	unavailable->run_schedule(loop, blocking);
	EXPECT_FALSE(g_main_context_pending(own));

	server->answer({{"/update.json", {{{"status", 404}}}}});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->run_schedule(loop, blocking);
	EXPECT_EQ(updates->state().json(), R"({"state":"idle"})") << "nothing is checked before the loop runs";
	// Each wait ends with an event: the first tick, then the check's value handed back to the loop.
	auto checked = [&] {
		// Both idle and checking count as unfinished; leaving at the first change would stop at
		// checking, before the pool's answer is in.
		std::string now = updates->state().json();
		return now != R"({"state":"idle"})" && now != R"({"state":"checking"})";
	};
	while (!checked()) {
		g_main_context_iteration(own, TRUE);
	}
	EXPECT_EQ(updates->state().json(), R"({"state":"unavailable","reason":"not_published"})");
	EXPECT_EQ(event_states(), (std::vector<std::string> {"checking", "unavailable"}));
}

TEST_F(UpdateFlow, NoUpdateLeavesNothingToDownload) {
	server->answer(
	    {{"/update.json", {{{"status", 200}, {"body", release("0.7.1", "linux-x86_64-appimage", "x").dump()}}}}});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->check();
	// The download is refused because the state offers no release; the refusal carries the state's
	// diagnostic text, leaves the state alone and adds no note, as the three notes below show.
	Outcome<Done> download = updates->download();
	EXPECT_EQ(download ? "downloaded" : download.failure(),
	          "no update is offered to download (UpToDate { checked_at: \"2026-03-01T09:30:12Z\" })");
	EXPECT_EQ(updates->state().json(), R"({"state":"up_to_date","checked_at":"2026-03-01T09:30:12Z"})");
	EXPECT_EQ(notes(), (std::vector<std::string> {
	                       "updates are read from TOLVANE_UPDATE_ENDPOINT: " + server->url("/update.json"),
	                       "update: Checking",
	                       "update: UpToDate { checked_at: \"2026-03-01T09:30:12Z\" }",
	                   }));
}

TEST_F(UpdateFlow, AFeedThatCannotBeReachedFailsTheCheckWithoutItsAddress) {
	// Nothing is expected to listen on port 1, so the connection itself fails. The reason shown
	// must not hold the address, and the note drops the query: ?channel=beta is gone from it.
	std::shared_ptr<AppUpdates> updates = assembled("https://127.0.0.1:1/update.json?channel=beta");
	json state = json::parse(updates->check().json());
	EXPECT_EQ(state["state"], "failed");
	EXPECT_EQ(state["stage"], "check");
	EXPECT_TRUE(state["version"].is_null());
	std::string reason = state["reason"];
	EXPECT_EQ(reason.rfind("error sending request: ", 0), 0u) << reason;
	EXPECT_EQ(reason.find("update.json"), std::string::npos) << reason;
	EXPECT_EQ(notes().front(), "updates are read from TOLVANE_UPDATE_ENDPOINT: https://127.0.0.1:1/update.json");
}

TEST_F(UpdateFlow, ARefusedEndpointIsNotedAndFailsEveryCheck) {
	// Empties the request log of the shared server, so that the final check for no requests speaks
	// of this test alone.
	server->answer({});
	std::shared_ptr<AppUpdates> updates = assembled("http://127.0.0.1/update.json");
	const std::string refused = updates::plugin_feed::ENDPOINT_REFUSED;
	for (int check = 0; check < 2; check++) {
		EXPECT_EQ(
		    updates->check().json(),
		    nlohmann::ordered_json({{"state", "failed"}, {"version", nullptr}, {"reason", refused}, {"stage", "check"}})
		        .dump());
	}
	EXPECT_EQ(notes().front(), "updates will not be checked: " + refused);
	EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateFlow, ADownloadAnswered503IsAskedAgainAfter2And5And10Seconds) {
	const std::string package = script("0.7.2");
	// The answers are used in turn: three 503s, then the package on the fourth request, so three
	// waits are needed.
	offer(package, {{{"status", 503}}, {{"status", 503}}, {{"status", 503}}, served(package)});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->check();
	EXPECT_TRUE(updates->download());

	EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds> {2s, 5s, 10s}));
	EXPECT_EQ(package_requests(), 4u);
	const std::string status = "Download request failed with status: 503 Service Unavailable";
	EXPECT_EQ(notes(), (std::vector<std::string> {
	                       "updates are read from TOLVANE_UPDATE_ENDPOINT: " + server->url("/update.json"),
	                       "update: Checking",
	                       "update: 0.7.2 is available",
	                       "update: " + status + "; asking again in 2.0s",
	                       "update: " + status + "; asking again in 5.0s",
	                       "update: " + status + "; asking again in 10.0s",
	                       "update: downloaded 0.0 MB in 17.0s",
	                       "update: Ready { version: \"0.7.2\", notes: \"Faster starts\" }",
	                   }));
	std::string size = std::to_string(package.size());
	std::vector<std::string> events;
	for (const auto &state : update_events()) {
		events.push_back(state.dump());
	}
	// Waits between attempts raise no events. The first downloading event has no total, since no
	// package answer has been accepted yet; the small package then arrives as one step, with
	// received equal to total.
	EXPECT_EQ(events,
	          (std::vector<std::string> {
	              R"({"state":"checking"})",
	              R"({"state":"available","version":"0.7.2","notes":"Faster starts"})",
	              R"({"state":"downloading","version":"0.7.2","received":0,"total":null})",
	              R"({"state":"downloading","version":"0.7.2","received":)" + size + R"(,"total":)" + size + "}",
	              R"({"state":"ready","version":"0.7.2","notes":"Faster starts"})",
	          }));
}

TEST_F(UpdateFlow, RetriesUsedUpFailTheDownload) {
	// One listed answer serves four requests, so the server repeats the last one; the four are the
	// first request and three retries.
	offer(script("0.7.2"), {{{"status", 503}}});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->check();
	updates->download();
	EXPECT_EQ(package_requests(), 4u);
	EXPECT_EQ(
	    updates->state().json(),
	    R"({"state":"failed","version":"0.7.2","reason":"Something went wrong. Try again later.","stage":"download"})");
	EXPECT_EQ(notes_from("update: downloaded").size(), 0u);
	EXPECT_EQ(notes_from("update: Download request failed with status: 503 Service Unavailable; not asked again"),
	          (std::vector<std::string> {
	              "update: Download request failed with status: 503 Service Unavailable; not asked again",
	              "update: Failed { version: \"0.7.2\", reason: \"Something went wrong. Try again later.\", "
	              "stage: Download }",
	          }));
}

// A package that does not verify, that is signed as another release than the one announced, or that did not arrive
// whole, is neither retried nor kept for an installation; what its signature refuses by itself is not downloaded.
TEST_F(UpdateFlow, AFailedDownloadIsNotRetriedAndNothingIsInstalled) {
	const std::string package = script("0.7.2");
	const std::string older = script("0.7.0");
	Signer stranger;
	const std::string does_not_verify = "the update's signature does not verify against the update public key";
	struct Case {
		const char *name;
		std::string signed_bytes;
		json answer;
		const Signer *by;
		std::string reason;
		const char *stage;
		// Package requests expected: 0 where the signature alone is enough to refuse, so the check
		// already fails; 1 where the fault shows in the answer or its bytes.
		size_t requests;
		// The version signed into the trusted comment; the feed still says 0.7.2, so "0.7.0" is a
		// mismatch, and an empty one leaves minisign's own comment, which names no version.
		std::string signed_version = "0.7.2";
	} cases[] = {
	    {"not found",
	     package,
	     {{"status", 404}},
	     signer,
	     "`Download request failed with status: 404 Not Found`",
	     "download",
	     1},
	    {"signed by another key", package, served(package), &stranger, does_not_verify, "refused", 0},
	    {"other bytes than were signed", package, served(script("0.6.6")), signer, does_not_verify, "refused", 1},
	    {"cut short", package, served(package, {{"truncate", 10}}), signer, "error sending request: ", "download", 1},
	    {"an older release announced as newer", older, served(older), signer,
	     "the update's signature is for version 0.7.0, not the announced 0.7.2", "refused", 0, "0.7.0"},
	    {"a signature naming no release", package, served(package), signer,
	     "the update's signature names no version in its trusted comment", "refused", 0, ""},
	};
	for (const Case &c : cases) {
		offer(c.signed_bytes, {c.answer}, *c.by, c.signed_version);
		std::shared_ptr<AppUpdates> updates = assembled();
		updates->check();
		updates->download();
		json state = json::parse(updates->state().json());
		EXPECT_EQ(state["state"], "failed") << c.name;
		EXPECT_EQ(state["stage"], c.stage) << c.name;
		std::string reason = state["reason"];
		EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.name;
		EXPECT_EQ(reason.find("127.0.0.1"), std::string::npos) << c.name << ": " << reason;
		EXPECT_EQ(package_requests(), c.requests) << c.name;
		EXPECT_TRUE(clock.sleeps().empty()) << c.name;
		// A failed state offers nothing to install: the call is refused with the state's
		// diagnostic, and the AppImage still holds the 0.7.1 bytes.
		Outcome<Done> install = updates->install();
		EXPECT_EQ(install ? "installed" : install.failure(),
		          "no update is ready to install (" + updates->state().diagnostic() + ")")
		    << c.name;
		EXPECT_EQ(read_file(appimage), script("0.7.1")) << c.name;
	}
	for (const std::string &note : notes()) {
		EXPECT_EQ(note.find("asking again"), std::string::npos) << note;
	}
}

// "Try again" checks the feed: a release refused once is refused again without a download until the feed changes.
TEST_F(UpdateFlow, ARefusedReleaseIsOfferedAgainOnlyWhenTheFeedChanges) {
	const std::string package = script("0.7.2");
	// The second answer would verify, so a repeated download would end in ready; staying refused
	// with one package request shows that the release was not fetched again.
	offer(package, {served(script("0.6.6")), served(package)});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->check();
	updates->download();
	const std::string refused = R"({"state":"failed","version":"0.7.2","reason":"the update's signature does not )"
	                            R"(verify against the update public key","stage":"refused"})";
	EXPECT_EQ(updates->state().json(), refused);
	EXPECT_EQ(updates->check().json(), refused);
	Outcome<Done> again = updates->download();
	EXPECT_FALSE(again);
	EXPECT_EQ(package_requests(), 1u);

	// One more newline changes the bytes and with them the signature, while the version stays
	// 0.7.2. So a refusal is tied to more than the version number.
	const std::string republished = package + "\n";
	offer(republished, {served(republished)});
	EXPECT_EQ(updates->check().json(), R"({"state":"available","version":"0.7.2","notes":"Faster starts"})");
	updates->download();
	EXPECT_EQ(json::parse(updates->state().json())["state"], "ready");
}

TEST_F(UpdateFlow, ACheckDuringADownloadAnswersTheDownloadAndAsksNothing) {
	const std::string package = script("0.7.2");
	// The package is held until the test has asked its questions of the download in flight.
	const std::filesystem::path answered_mark = test.folder.path() / "let the package go";
	offer(package, {served(package, {{"until_file", answered_mark.string()}})});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->check();
	// While this thread is joinable the test must not return early, or its destructor would end
	// the program; hence expectations and no ASSERT until the join.
	std::thread download([&] { updates->download(); });
	// Waits for the first downloading event, so the questions below meet a download that is
	// already running.
	test.events->await("update-state {\"state\":\"downloading\"");
	EXPECT_EQ(updates->check().json(), R"({"state":"downloading","version":"0.7.2","received":0,"total":null})");
	Outcome<Done> second = updates->download();
	EXPECT_EQ(second ? "downloaded" : second.failure(),
	          "no update is offered to download (Downloading { version: \"0.7.2\", received: 0, total: none })");
	// Must come before the join: the server holds the package until this file exists, and the
	// download would not end.
	write_file(answered_mark, "");
	download.join();
	EXPECT_EQ(updates->state().json(), R"({"state":"ready","version":"0.7.2","notes":"Faster starts"})");
	std::vector<std::string> requests = server->requests();
	EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /update.json"), 1);
}

TEST_F(UpdateFlow, ProgressIsAnnouncedPerWholePercentOrPerMiBWhenTheSizeIsUnknown) {
	// Padding makes the package a little over 3 MiB, so three whole MiB marks are passed, and 1
	// percent is about 31 KB, small enough for each percent to be seen. The # keeps the padding a
	// shell comment.
	const std::string package = script("0.7.2") + "#" + std::string(3 * 1048576 + 4096, 'x') + "\n";
	struct Case {
		const char *name;
		json answer;
		size_t progress_events;
		json total;
	} cases[] = {
	    {"known size", served(package), 100, package.size()},
	    {"unknown size", served(package, {{"length", false}}), 3, nullptr},
	};
	for (const Case &c : cases) {
		offer(package, {c.answer});
		test.events = std::make_shared<Recorded>();
		test.app.emit = [events = test.events](const std::string &event, const std::string &payload) {
			events->add(event + " " + payload);
		};
		std::shared_ptr<AppUpdates> updates = assembled();
		updates->check();
		updates->download();
		std::vector<nlohmann::ordered_json> progress;
		for (const auto &state : update_events()) {
			if (state["state"] == "downloading" && state["received"] != 0) {
				progress.push_back(state);
			}
		}
		ASSERT_EQ(progress.size(), c.progress_events) << c.name;
		for (size_t i = 0; i < progress.size(); i++) {
			uint64_t received = progress[i]["received"];
			EXPECT_EQ(progress[i]["total"].dump(), c.total.dump()) << c.name;
			// The mark an event has reached: whole MiB without a total, whole percent with one.
			// 2097152 bytes give 2, enough for the second event (i = 1). The lower bound also
			// holds when one read passes several marks.
			uint64_t step = c.total.is_null() ? received / 1048576 : received * 100 / package.size();
			EXPECT_GE(step, i + 1) << c.name;
			if (i > 0) {
				EXPECT_GT(received, progress[i - 1]["received"].get<uint64_t>()) << c.name;
			}
		}
		EXPECT_EQ(updates->state().json(), R"({"state":"ready","version":"0.7.2","notes":"Faster starts"})") << c.name;
	}
}

TEST_F(UpdateFlow, AnInstalledUpdateReplacesTheAppImageAndRelaunchesIt) {
	const std::string package = script("0.7.2");
	offer(package, {served(package)});
	std::shared_ptr<AppUpdates> updates = assembled();
	updates->check();
	updates->download();
	EXPECT_TRUE(updates->install());

	EXPECT_EQ(read_file(appimage), package);
	struct stat installed {};
	ASSERT_EQ(stat(appimage.c_str(), &installed), 0);
	EXPECT_EQ(installed.st_mode & 0777, 0755u);
	// No working copy with this prefix may be left beside the AppImage once the new version is in
	// place.
	for (const auto &entry : std::filesystem::directory_iterator(appimage.parent_path())) {
		EXPECT_EQ(entry.path().filename().string().find(".Tolvane.AppImage.update-"), std::string::npos)
		    << entry.path();
	}
	EXPECT_EQ(relaunched, std::vector<std::filesystem::path> {appimage});
	// One line from 0.7.2: the new program was started once, and the old one not at all.
	EXPECT_EQ(read_file(starts), "0.7.2 started\n");
	// The gate stays closed after success, so nothing of the old version starts again while the
	// new one takes over.
	EXPECT_TRUE(test.app.gate->is_closed());
	EXPECT_EQ(notes_from("update: Installing"), (std::vector<std::string> {
	                                                "update: Installing { version: \"0.7.2\" }",
	                                                "update: stopping the sidecar to install",
	                                                "update: everything from the shipped tree stopped in 0.0s",
	                                                "update: writing the 0.0 MB update; the temp folder is /tmp",
	                                                "update: the new version was put in place in 0.0s",
	                                            }));
	EXPECT_EQ(event_states().back(), "installing");
}

TEST_F(UpdateFlow, AStopThatOverrunsItsBoundFailsTheInstallAndTheGateWaitsForIt) {
	const std::string package = script("0.7.2");
	offer(package, {served(package)});
	auto owners = std::make_shared<HeldOwners>();
	// Bounds of 1s each, against a stop that ends only at release(), make the overrun certain.
	std::shared_ptr<AppUpdates> updates = assembled(server->url("/update.json"), owners, {1s, 1s});
	updates->check();
	updates->download();
	// install still returns success here; the overrun is reported through the state, unlike the
	// refusal given when no update is ready.
	EXPECT_TRUE(updates->install());

	const std::string reason = "something Tolvane started was still running after 1s; nothing was installed";
	EXPECT_EQ(
	    updates->state().json(),
	    nlohmann::ordered_json({{"state", "failed"}, {"version", "0.7.2"}, {"reason", reason}, {"stage", "install"}})
	        .dump());
	// Still closed although the install failed, because the stop goes on in the background and
	// would otherwise overlap with a new start.
	EXPECT_TRUE(test.app.gate->is_closed());
	EXPECT_EQ(read_file(appimage), script("0.7.1"));
	EXPECT_TRUE(relaunched.empty());
	EXPECT_EQ(notes_from("update: Installing"),
	          (std::vector<std::string> {
	              "update: Installing { version: \"0.7.2\" }",
	              "update: still stopping after 1s; nothing starts until it has",
	              "update: Failed { version: \"0.7.2\", reason: \"" + reason + "\", stage: Install }",
	          }));
	EXPECT_EQ(event_states(), (std::vector<std::string> {"checking", "available", "downloading", "downloading", "ready",
	                                                     "installing", "failed"}));

	// Lets the stop return; without it the thread that waits in stop_server would never end and
	// the gate would stay closed.
	owners->release();
	// The late stop's thread reopens the gate and then notes it.
	EXPECT_TRUE(await_written(
	    test.app.log->log_files().app_log().parent_path(),
	    [&] { return notes().back() == "update: not installed; the sidecar may start again"; }, 10s));
	EXPECT_FALSE(test.app.gate->is_closed());
}

} // namespace
} // namespace tolvane::testing
