#include "fake_tool.h"
#include "session/profiles.h"

#include <gtest/gtest.h>

namespace tolvane::profiles {
namespace {

TEST(ProfileListing, ReadsRowsByTheirRules) {
	Outcome<std::vector<ProfileRow>> rows =
	    read_listing(" [{\"name\":\"work\",\"endpoint\":\"https://a\",\"token_store\":\"session\",\"default\":true,"
	                 "\"terminal_signed_in\":false,\"colour\":{\"deep\":[1,2]}},{\"name\":\"bare\"},"
	                 "{\"name\":\"nulls\",\"endpoint\":null,\"terminal_signed_in\":null}]\n");
	ASSERT_TRUE(rows) << rows.failure();
	ASSERT_EQ(rows.value().size(), 3u);
	EXPECT_EQ(rows.value()[0].to_json(),
	          "{\"name\":\"work\",\"endpoint\":\"https://a\",\"token_store\":\"session\",\"default\":true,"
	          "\"terminal_signed_in\":false}");
	const char *bare =
	    "{\"name\":\"bare\",\"endpoint\":null,\"token_store\":\"\",\"default\":false,\"terminal_signed_in\":null}";
	EXPECT_EQ(rows.value()[1].to_json(), bare);
	EXPECT_EQ(
	    rows.value()[2].to_json(),
	    "{\"name\":\"nulls\",\"endpoint\":null,\"token_store\":\"\",\"default\":false,\"terminal_signed_in\":null}");
	EXPECT_TRUE(read_listing("[]").value().empty());
}

TEST(ProfileListing, RefusesAWholeListingThatIsNotRows) {
	const char *faults[] = {
	    "",
	    "{\"name\":\"a\"}",
	    "[{\"endpoint\":\"https://a\"}]",
	    "[{\"name\":\"a\",\"name\":\"b\"}]",
	    "[{\"name\":\"a\",\"extra\":{\"k\":1,\"k\":2}}]",
	    "[{\"name\":\"a\",\"default\":\"true\"}]",
	    "[{\"name\":\"a\",\"token_store\":null}]",
	    "[{\"name\":7}]",
	    "[{\"name\":\"a\",\"endpoint\":3}]",
	    "[{\"name\":\"a\",\"terminal_signed_in\":\"yes\"}]",
	    "[\"a\"]",
	    "[{\"name\":\"a\"}] trailing",
	    "\x7f}{ not json ]]",
	};
	for (const char *listing : faults) {
		Outcome<std::vector<ProfileRow>> rows = read_listing(listing);
		ASSERT_FALSE(rows) << listing;
		EXPECT_EQ(rows.failure().rfind("unexpected profile listing: ", 0), 0u) << rows.failure();
		EXPECT_GT(rows.failure().size(), std::string("unexpected profile listing: ").size());
	}
}

TEST(ResumeTarget, TakesTheFirstMatchingRow) {
	auto row = [](std::string name, std::string store, bool is_default) {
		ProfileRow profile;
		profile.name = std::move(name);
		profile.token_store = std::move(store);
		profile.is_default = is_default;
		return profile;
	};
	const std::vector<ProfileRow> rows {row("Work", "keyring", false), row("work", "session", true),
	                                    row("home", "Session", true), row("spaced", "session ", false),
	                                    row("work", "keyring", false)};
	using Kind = ResumeTarget::Kind;
	struct Case {
		std::vector<ProfileRow> rows;
		std::optional<std::string> name;
		Kind kind;
		std::string found;
	};
	const Case cases[] = {
	    {{}, std::nullopt, Kind::NotListed, ""},
	    {rows, std::nullopt, Kind::BrowserSession, "work"},
	    {rows, std::string("work"), Kind::BrowserSession, "work"},
	    {rows, std::string("Work"), Kind::OtherStore, "Work"},
	    {rows, std::string("WORK"), Kind::NotListed, ""},
	    {rows, std::string("home"), Kind::OtherStore, "home"},
	    {rows, std::string("spaced"), Kind::OtherStore, "spaced"},
	    {rows, std::string(" work"), Kind::NotListed, ""},
	    {{row("a", "session", false)}, std::nullopt, Kind::NotListed, ""},
	};
	for (const Case &c : cases) {
		ResumeTarget target = choose_resume_target(c.rows, c.name);
		EXPECT_EQ(target.kind, c.kind) << c.name.value_or("(default)");
		EXPECT_EQ(target.name, c.found) << c.name.value_or("(default)");
	}
}

class ProfilesThroughTheTool : public ::testing::Test {
protected:
	testing::FakeTool fake;
	std::shared_ptr<launch_gate::LaunchGate> gate = launch_gate::LaunchGate::create();
	std::vector<std::string> notes;
	logs::NoteSink recorder = [this](const std::string &note) {
		notes.push_back(note);
	};
};

TEST_F(ProfilesThroughTheTool, ListsAndFindsTheResumeProfile) {
	fake.script({{"profiles",
	              {{{"name", "ci"}, {"token_store", "keyring"}, {"default", true}},
	               {{"name", "me"}, {"token_store", "session"}, {"default", true}}}}});
	Outcome<std::vector<ProfileRow>> rows = list(gate);
	ASSERT_TRUE(rows) << rows.failure();
	EXPECT_EQ(rows.value().size(), 2u);
	Outcome<ResumeTarget> target = resume_target(gate, std::nullopt);
	ASSERT_TRUE(target);
	EXPECT_EQ(target.value().kind, ResumeTarget::Kind::OtherStore);
	EXPECT_EQ(target.value().name, "ci");
	EXPECT_EQ(fake.records()[0]["argv"], nlohmann::json({"auth", "list", "-o", "json"}));
}

TEST_F(ProfilesThroughTheTool, AnswersTheListingFailureForGarbage) {
	fake.script({{"calls", {{"auth list", {{"garbage", true}}}}}});
	Outcome<std::vector<ProfileRow>> rows = list(gate);
	ASSERT_FALSE(rows);
	EXPECT_EQ(rows.failure().rfind("unexpected profile listing: ", 0), 0u) << rows.failure();
	EXPECT_FALSE(resume_target(gate, std::string("default")));
}

TEST_F(ProfilesThroughTheTool, PassesOnTheToolsRefusalAndTheGatesRefusal) {
	fake.script({{"calls", {{"auth list", {{"stderr", "Error: the keyring is locked\n"}, {"exit", 1}}}}}});
	EXPECT_EQ(list(gate).failure(), "the keyring is locked");
	gate->close();
	EXPECT_EQ(list(gate).failure(), "Tolvane is installing an update");
	EXPECT_EQ(save(gate, {"a", std::string("b")}, recorder).failure(), "Tolvane is installing an update");
	EXPECT_EQ(fake.records().size(), 1u);
}

TEST_F(ProfilesThroughTheTool, RenamesWithTheToolAndNotesItsWarnings) {
	fake.script({{"calls", {{"auth rename", {{"stderr", "moved the stored credential\n"}}}}}});
	Outcome<Done> saved = save(gate, {"old name", std::string("new name")}, recorder);
	ASSERT_TRUE(saved) << saved.failure();
	EXPECT_EQ(fake.records()[0]["argv"], nlohmann::json({"auth", "rename", "old name", "new name"}));
	EXPECT_EQ(notes, std::vector<std::string> {"tolvane auth rename: moved the stored credential"});

	fake.script({{"calls", {{"auth rename", {{"stderr", "Error: no profile named old name\n"}, {"exit", 1}}}}}});
	EXPECT_EQ(save(gate, {"old name", std::string("x")}, recorder).failure(), "no profile named old name");
}

TEST_F(ProfilesThroughTheTool, AnEditWithoutANewNameStartsNoChild) {
	EXPECT_TRUE(save(gate, {"work", std::nullopt}, recorder));
	EXPECT_TRUE(fake.records().empty());
}

} // namespace
} // namespace tolvane::profiles
