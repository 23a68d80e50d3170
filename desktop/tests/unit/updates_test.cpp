#include "update_fixtures.h"
#include "updates/download_retry.h"
#include "updates/install_timing.h"
#include "updates/minisign.h"
#include "updates/plugin_feed.h"
#include "updates/semver.h"
#include "updates/update_teardown.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using updates::download_retry::DownloadRetry;

std::string decided(const updates::download_retry::Decision &decision) {
	if (auto *retry = std::get_if<updates::download_retry::RetryAfter>(&decision)) {
		return "retry after " + std::to_string(retry->wait.count()) + "ms";
	}
	return std::holds_alternative<updates::download_retry::GiveUp>(decision) ? "give up" : "not retried";
}

TEST(DownloadRetry, OnlyAGatewaysOrABusyServersStatusIsAskedAgain) {
	struct Case {
		std::optional<std::string> failure;
		uint64_t attempt;
		const char *decision;
	} cases[] = {
	    {"Download request failed with status: 503 Service Unavailable", 1, "retry after 2000ms"},
	    {"Download request failed with status: 503 Service Unavailable", 2, "retry after 5000ms"},
	    {"Download request failed with status: 503 Service Unavailable", 3, "retry after 10000ms"},
	    {"Download request failed with status: 503 Service Unavailable", 4, "give up"},
	    {"Download request failed with status: 503", 0, "give up"},
	    {"Download request failed with status:   502   ", 1, "retry after 2000ms"},
	    {"Download request failed with status: +504", 1, "retry after 2000ms"},
	    {"Download request failed with status: \u00a0503 Service Unavailable", 1, "retry after 2000ms"},
	    {"Download request failed with status: 500 Internal Server Error", 1, "not retried"},
	    {"Download request failed with status: 404 Not Found", 1, "not retried"},
	    {"Download request failed with status: 70000", 1, "not retried"},
	    {"Download request failed with status: -503", 1, "not retried"},
	    {"Download request failed with status: +", 1, "not retried"},
	    {"Download request failed with status: 503x", 1, "not retried"},
	    {"Download request failed with status: ", 1, "not retried"},
	    {"download request failed with status: 503", 1, "not retried"},
	    {"error sending request: Couldn't connect to server", 1, "not retried"},
	    {std::nullopt, 1, "not retried"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(decided(DownloadRetry::standard().next(c.failure, c.attempt)), c.decision)
		    << c.failure.value_or("(none)") << " after attempt " << c.attempt;
	}
}

TEST(SemanticVersions, OrderFollowsPrecedence) {
	using updates::semver::Version;
	const char *ascending[] = {
	    "0.7.1-alpha", "0.7.1-alpha.1", "0.7.1-alpha.beta", "0.7.1-beta.2", "0.7.1-beta.11", "0.7.1-rc.1",
	    "0.7.1",       "0.7.2",         "0.10.0",           "1.0.0"};
	for (size_t i = 0; i + 1 < std::size(ascending); i++) {
		auto lower = Version::parse(ascending[i]), higher = Version::parse(ascending[i + 1]);
		ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
		EXPECT_EQ(updates::semver::compare(*lower, *higher), -1) << ascending[i] << " < " << ascending[i + 1];
		EXPECT_EQ(updates::semver::compare(*higher, *lower), 1);
	}
	EXPECT_EQ(updates::semver::compare(*Version::parse("1.2.3+build.7"), *Version::parse("1.2.3")), 0);
	for (const char *invalid : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.x", "", "1.2.3+"}) {
		EXPECT_FALSE(Version::parse(invalid)) << invalid;
	}
}

TEST(UpdateEndpoint, OnlyAnHttpsUrlWithoutUserInformationIsAccepted) {
	using updates::plugin_feed::PluginFeed;
	const std::string refused = updates::plugin_feed::ENDPOINT_REFUSED;
	struct Case {
		const char *given;
		std::string answer;
	} cases[] = {
	    {"  https://updates.example.test/feed.json \n", "https://updates.example.test/feed.json"},
	    {"HTTPS://updates.example.test/feed.json", "https://updates.example.test/feed.json"},
	    {"http://updates.example.test/feed.json", refused},
	    {"https://someone@updates.example.test/feed.json", refused},
	    {"https://someone:secret@updates.example.test/feed.json", refused},
	    {"https://:secret@updates.example.test/feed.json", refused},
	    {"not a url", refused},
	    {"", refused},
	};
	for (const Case &c : cases) {
		Outcome<std::string> read = PluginFeed::endpoint(c.given);
		EXPECT_EQ(read ? read.value() : read.failure(), c.answer) << c.given;
	}
	EXPECT_EQ(PluginFeed::shown("https://updates.example.test:8443/feed.json?channel=beta#top"),
	          "https://updates.example.test:8443/feed.json");
}

TEST(InstallTiming, NotesAreWrittenOnlyForWhatSucceeded) {
	std::vector<std::string> notes;
	auto now = std::chrono::steady_clock::time_point {};
	updates::install_timing::InstallTiming timing([&](const std::string &note) { notes.push_back(note); },
	                                              [&] { return now; });
	timing.in_place(true);
	timing.downloaded(false, 1, 1s);
	timing.stopped(false, 1s);
	EXPECT_TRUE(notes.empty()) << notes.front();
	timing.downloaded(true, 1572864, 12430ms);
	timing.writing(1572864, "/var/tmp");
	now += 2500ms;
	timing.in_place(false);
	timing.in_place(true);
	timing.stopped(true, 50ms);
	timing.retrying("Download request failed with status: 503 Service Unavailable", 2s);
	EXPECT_EQ(notes, (std::vector<std::string> {
	                     "update: downloaded 1.5 MB in 12.4s",
	                     "update: writing the 1.5 MB update; the temp folder is /var/tmp",
	                     "update: the new version was put in place in 2.5s",
	                     "update: everything from the shipped tree stopped in 0.1s",
	                     "update: Download request failed with status: 503 Service Unavailable; asking again in 2.0s",
	                 }));
}

TEST(MinisignSignatures, OnlyTheConfiguredKeysSignatureOfTheSameBytesVerifies) {
	Signer signer, stranger;
	TemporaryFolder folder;
	std::filesystem::path package = folder.path() / "package";
	write_file(package, "the package's bytes");
	Outcome<updates::minisign::PublicKey> key = updates::minisign::PublicKey::from_encoded_file(signer.public_key());
	ASSERT_TRUE(key) << key.failure();
	const std::string does_not_verify = "the update's signature does not verify against the update public key";
	struct Case {
		const char *name;
		std::string signature;
		std::string bytes;
		std::string outcome;
	} cases[] = {
	    {"prehashed", signer.sign(package, "0.7.2"), "the package's bytes", "verified"},
	    {"legacy", signer.sign(package, "0.7.2", true), "the package's bytes", "verified"},
	    {"other bytes", signer.sign(package, "0.7.2"), "the package's bytes, changed", does_not_verify},
	    {"other key", stranger.sign(package, "0.7.2"), "the package's bytes", does_not_verify},
	    {"not a signature", base64("untrusted comment: x\nRWQ=\n"), "the package's bytes",
	     "the update's signature is not a minisign signature"},
	};
	for (const Case &c : cases) {
		Outcome<std::string> verified = updates::minisign::verify(key.value(), c.signature, c.bytes);
		EXPECT_EQ(verified ? "verified" : verified.failure(), c.outcome) << c.name;
	}
	// The trusted comment is signed too: a signature file whose comment was edited does not verify.
	std::string file = signer.signature_file(package, "0.7.2");
	Outcome<std::string> comment = updates::minisign::verify(key.value(), base64(file), "the package's bytes");
	EXPECT_EQ(comment ? comment.value() : comment.failure(), "version:0.7.2\tfile:package");
	file.insert(file.find("\ntrusted comment: ") + 18, "x");
	Outcome<std::string> tampered = updates::minisign::verify(key.value(), base64(file), "the package's bytes");
	EXPECT_EQ(tampered ? "verified" : tampered.failure(), does_not_verify);
}

TEST(MinisignSignatures, AKeyThatIsNoMinisignPublicKeyIsRefused) {
	for (const std::string &encoded : {std::string("not base64"), base64("untrusted comment: x\nAAAA\n"), base64("")}) {
		Outcome<updates::minisign::PublicKey> key = updates::minisign::PublicKey::from_encoded_file(encoded);
		EXPECT_EQ(key ? "a key" : key.failure(), "the update public key is not a minisign public key") << encoded;
	}
}

TEST(UpdateTeardown, AStopThatOutlastsItsBoundKeepsTheGateClosedUntilItEnds) {
	auto gate = launch_gate::LaunchGate::create();
	auto owners = std::make_shared<HeldOwners>();
	std::vector<std::string> notes;
	std::mutex notes_mutex;
	std::condition_variable noted;
	auto teardown = std::make_shared<updates::update_teardown::UpdateTeardown>(
	    gate, owners,
	    [&](const std::string &note) {
		    std::lock_guard<std::mutex> lock(notes_mutex);
		    notes.push_back(note);
		    noted.notify_all();
	    },
	    updates::update_teardown::TeardownBounds {100ms, 100ms});

	Outcome<Done> first = teardown->quiet();
	EXPECT_EQ(first ? "quiet" : first.failure(),
	          "something Tolvane started was still running after 0s; nothing was installed");
	EXPECT_TRUE(gate->is_closed());
	EXPECT_FALSE(teardown->abandon());
	Outcome<Done> second = teardown->quiet();
	EXPECT_EQ(second ? "quiet" : second.failure(), updates::update_teardown::STILL_STOPPING);
	EXPECT_TRUE(gate->is_closed());

	owners->release();
	// The late stop's thread opens the gate and then writes its note.
	std::unique_lock<std::mutex> lock(notes_mutex);
	EXPECT_TRUE(noted.wait_for(lock, 30s, [&] { return !notes.empty(); }));
	EXPECT_FALSE(gate->is_closed());
	EXPECT_EQ(notes, std::vector<std::string> {"update: not installed; the sidecar may start again"});
}

TEST(UpdateTeardown, AFailedStopOrALeaseThatOutlastsTheBoundIsReported) {
	auto gate = launch_gate::LaunchGate::create();
	auto owners = std::make_shared<HeldOwners>();
	owners->release();
	// Only the held lease is meant to outlast a bound: the stops end at once, however loaded the machine.
	auto teardown = std::make_shared<updates::update_teardown::UpdateTeardown>(
	    gate, owners, nullptr, updates::update_teardown::TeardownBounds {30s, 30s});
	auto short_teardown = std::make_shared<updates::update_teardown::UpdateTeardown>(
	    gate, owners, nullptr, updates::update_teardown::TeardownBounds {100ms, 30s});

	owners->outcome = Failure {"the local server: its processes did not all end"};
	Outcome<Done> failed = teardown->quiet();
	EXPECT_EQ(
	    failed ? "quiet" : failed.failure(),
	    "Tolvane could not stop what it runs (the local server: its processes did not all end); nothing was installed");
	EXPECT_TRUE(teardown->abandon());
	EXPECT_FALSE(gate->is_closed());

	owners->outcome = Done {};
	Outcome<launch_gate::Lease> lease = launch_gate::LaunchGate::lease(gate);
	ASSERT_TRUE(lease);
	Outcome<Done> held = short_teardown->quiet();
	EXPECT_EQ(held ? "quiet" : held.failure(),
	          "something Tolvane started was still running after 0s; nothing was installed");
	EXPECT_TRUE(short_teardown->abandon());
	EXPECT_FALSE(gate->is_closed());
	{ launch_gate::Lease ended = std::move(lease.value()); }
	Outcome<Done> quiet = teardown->quiet();
	EXPECT_TRUE(quiet) << quiet.failure();
	EXPECT_TRUE(gate->is_closed());
}

} // namespace
} // namespace tolvane::testing
