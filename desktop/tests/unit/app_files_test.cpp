/*
 * Checks how a file that an app posts as bytes is named, limited in size and written. The first
 * tests call the parts directly: decoding the name header, accepting the body, and placing a file
 * so that the old one survives a failed write. The SaveAppFile tests then run the whole command
 * from the page, where a call is begun, the dialog answers with a preset outcome, and settling the
 * call gives the JSON the page receives. They also read the app log, as the command notes its
 * successes and failures there.
 */
#include "commands/app_file_commands.h"
#include "commands/file_placing.h"
#include "commands/save_dialog.h"
#include "local_server_fixtures.h"
#include "page_calls.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

namespace tolvane::app_downloads {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Decoding comes before the path is cut: "dir%2Fsub%2Ffile.txt" becomes "dir/sub/file.txt" and
// then "file.txt". Cutting first would find no slash and let the folders through. A plus sign
// means a space, and a bare & or # ends the name while an encoded one stays in it. An incomplete
// escape is kept as written, a byte that is not UTF-8 becomes the replacement character, and a
// result of nothing or ".." falls back to "download".
TEST(SuggestedName, DecodesTheHeaderToTheLastPathComponent) {
	const std::pair<const char *, const char *> cases[] = {
	    {"report%202024.csv", "report 2024.csv"},
	    {"a+b.txt", "a b.txt"},
	    {"a%26b%3Dc%2Bd%23e%25.txt", "a&b=c+d#e%.txt"},
	    {"dir%2Fsub%2Ffile.txt", "file.txt"},
	    {"..%2F..%2Fetc%2Fpasswd", "passwd"},
	    {"dir%2F", "dir"},
	    {"", "download"},
	    {"%2F", "download"},
	    {"dir%2F..", "download"},
	    {"..", "download"},
	    {"first&second", "first"},
	    {"cut#here", "cut"},
	    {"50%", "50%"},
	    {"%FF.txt", "\xEF\xBF\xBD.txt"},
	};
	for (const auto &[header, name] : cases) {
		EXPECT_EQ(suggested_name(header), name) << header;
	}
}

TEST(HandedOverFile, ReadsTheBodyWithinItsLimit) {
	auto bytes = [](size_t size) {
		return std::make_shared<const std::string>(size, 'x');
	};
	// An empty body is a valid, empty file. A null body, as in the next check, means that no raw
	// bytes came at all, and is refused.
	EXPECT_EQ(HandedOver::from_request(std::nullopt, bytes(0)).value().name, "download");
	EXPECT_EQ(HandedOver::from_request(std::nullopt, nullptr).failure(), "a file an app saves arrives as raw bytes");
	// The limit is inclusive: exactly MAX_BYTES passes and one byte more is refused.
	EXPECT_TRUE(HandedOver::from_request("a.bin", bytes(HandedOver::MAX_BYTES)).ok());
	EXPECT_EQ(HandedOver::from_request("a.bin", bytes(HandedOver::MAX_BYTES + 1)).failure(),
	          "a file an app saves may be at most 64 MB");
}

std::string contents(const fs::path &file) {
	return testing::file_text(file);
}

// Counts hidden entries too, so a temporary file left beside the target shows up in the count.
size_t entries(const fs::path &folder) {
	return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteWhole, ReplacesTheOldFileOnlyWhenTheNewOneIsWhole) {
	testing::TemporaryFolder folder;
	const fs::path target = folder.path() / "kept.csv";
	std::ofstream(target) << "the old contents";

	ASSERT_TRUE(file_placing::write_whole(target, "new").ok());
	EXPECT_EQ(contents(target), "new");
	EXPECT_EQ(entries(folder.path()), 1u);

	// A write cut short (here by the file size limit, as a full disk would) leaves the old file as it was.
	std::signal(SIGXFSZ, SIG_IGN);
	rlimit before {};
	getrlimit(RLIMIT_FSIZE, &before);
	rlimit small = before;
	// Only the soft limit is lowered, so it can be raised again afterwards. With SIGXFSZ ignored,
	// a write past 4 bytes returns an error instead of ending the process, and the 21 bytes
	// written below are sure to hit it.
	small.rlim_cur = 4;
	setrlimit(RLIMIT_FSIZE, &small);
	Outcome<Done> cut = file_placing::write_whole(target, "longer than the limit");
	// The limit holds for the whole process, so it is restored before any assertion can leave the
	// test; otherwise later tests could not write their files.
	setrlimit(RLIMIT_FSIZE, &before);
	std::signal(SIGXFSZ, SIG_DFL);
	ASSERT_FALSE(cut.ok());
	EXPECT_EQ(cut.failure(), target.string() + ": File too large");
	EXPECT_EQ(contents(target), "new");
	// The count is still one, so the part written before the cut was removed as well.
	EXPECT_EQ(entries(folder.path()), 1u);

	// A missing parent folder is not created, and the failure names the path asked for.
	const fs::path missing = folder.path() / "no such folder" / "file";
	EXPECT_EQ(file_placing::write_whole(missing, "x").failure(), missing.string() + ": No such file or directory");
}

TEST(WriteWhole, CopiesAFileWhole) {
	testing::TemporaryFolder folder;
	std::string big(200000, 'b');
	// The unnamed stream closes at the end of the statement, so the contents are on file before
	// the copy starts.
	std::ofstream(folder.path() / "source") << big;
	std::ofstream(folder.path() / "target") << "old";
	ASSERT_TRUE(file_placing::copy_whole(folder.path() / "source", folder.path() / "target").ok());
	EXPECT_EQ(contents(folder.path() / "target"), big);
	// Two entries mean that the source is still there and nothing temporary remains.
	EXPECT_EQ(entries(folder.path()), 2u);
}

// `save_app_file` from the page's side: a body of bytes, the name in its header and a save dialog the test answers.
class SaveAppFile : public ::testing::Test {
protected:
	SaveAppFile() {
		test.app.ask_save_location = [this](const std::string &suggested, commands::SaveLocationAnswer answer) {
			suggestions.push_back(suggested);
			answer(chosen);
		};
	}

	// Begins the call and runs it to its end, so it suits only a dialog that answers by itself.
	// The default header decodes to "report 2024.csv".
	std::string save(std::string bytes, const json &headers = {{"x-tolvane-file-name", "report%202024.csv"}}) {
		return page.settled(page.begin_with_body("save_app_file", std::move(bytes), headers));
	}
	std::string app_log() {
		return testing::file_text(test.app.log->log_files().app_log());
	}

	testing::TestApp test;
	commands::Desktop desktop;
	// Built from references to the two members above, so it has to stay declared after them.
	testing::PageCalls page {test.app, desktop};
	Outcome<std::optional<fs::path>> chosen = std::optional<fs::path>();
	std::vector<std::string> suggestions;
};

TEST_F(SaveAppFile, WritesTheChosenFileAndNotesIt) {
	const fs::path target = test.folder.path() / "chosen.csv";
	chosen = std::optional<fs::path>(target);
	// The length is given because the bytes include a NUL, where a plain literal would end; all 6
	// must reach the file unchanged.
	EXPECT_EQ(save(std::string("a,b\n\0\xff", 6)), R"({"ok":true,"value":)" + json(target.string()).dump() + "}");
	EXPECT_EQ(contents(target), std::string("a,b\n\0\xff", 6));
	EXPECT_EQ(suggestions, std::vector<std::string> {"report 2024.csv"});
	EXPECT_NE(app_log().find("saved a file from an app to " + target.string()), std::string::npos);
}

TEST_F(SaveAppFile, SuggestsDownloadForAMissingOrUnreadableHeader) {
	// No header, a name with raw non-ASCII bytes and an empty name: each still opens the dialog,
	// with the fallback name.
	const json headers[] = {
	    json::object(), {{"x-tolvane-file-name", "caf\xc3\xa9.txt"}}, {{"X-Tolvane-File-Name", ""}}};
	for (const json &given : headers) {
		EXPECT_EQ(save("x", given), R"({"ok":true,"value":null})");
	}
	EXPECT_EQ(suggestions, (std::vector<std::string> {"download", "download", "download"}));
}

TEST_F(SaveAppFile, ACancelledDialogAnswersNullAndNotesNothing) {
	EXPECT_EQ(save("x"), R"({"ok":true,"value":null})");
	// The success note and the failure note both contain these words, so one search rules out
	// both.
	EXPECT_EQ(app_log().find("from an app"), std::string::npos);
}

TEST_F(SaveAppFile, FailuresAreAnsweredAndNoted) {
	// The dialog itself fails first, then the write to a folder that does not exist; the page and
	// the log must get the same reason.
	chosen = Failure {"the save dialog closed unexpectedly"};
	EXPECT_EQ(save("x"), R"({"ok":false,"error":"the save dialog closed unexpectedly"})");
	const fs::path unwritable = test.folder.path() / "gone" / "file.csv";
	chosen = std::optional<fs::path>(unwritable);
	const std::string reason = unwritable.string() + ": No such file or directory";
	EXPECT_EQ(save("x"), R"({"ok":false,"error":)" + json(reason).dump() + "}");
	EXPECT_NE(app_log().find("could not save a file from an app: the save dialog closed unexpectedly"),
	          std::string::npos);
	EXPECT_NE(app_log().find("could not save a file from an app: " + reason), std::string::npos);
}

// An app cannot stack save dialogs: while one waits for the user, more saves are refused, and the next one after
// it has answered opens again.
TEST_F(SaveAppFile, OneSaveDialogAtATime) {
	// Answers are kept here instead of given, which holds a dialog open for as long as the test
	// needs.
	std::vector<commands::SaveLocationAnswer> waiting;
	test.app.ask_save_location = save_dialog::one_at_a_time(
	    [&](const std::string &, commands::SaveLocationAnswer answer) { waiting.push_back(std::move(answer)); });
	const fs::path target = test.folder.path() / "first.csv";
	// Only begun, not settled: its answer depends on the callback that this test calls further
	// down.
	testing::PageCalls::Pending first = page.begin_with_body("save_app_file", "1", {{"x-tolvane-file-name", "a"}});
	const std::string refused =
	    R"({"ok":false,"error":"another save dialog is open: choose a place in it or cancel it first"})";
	EXPECT_EQ(save("2"), refused);
	EXPECT_EQ(save("3"), refused);
	// Still one, so the two refused saves never reached the wrapped dialog.
	ASSERT_EQ(waiting.size(), 1u);
	// Answering also frees the place for the next dialog, which the second entry in the list
	// proves below.
	waiting[0](std::optional<fs::path>(target));
	EXPECT_EQ(page.settled(first), R"({"ok":true,"value":)" + json(target.string()).dump() + "}");
	testing::PageCalls::Pending next = page.begin_with_body("save_app_file", "4", {{"x-tolvane-file-name", "b"}});
	ASSERT_EQ(waiting.size(), 2u);
	waiting[1](std::optional<fs::path>());
	EXPECT_EQ(page.settled(next), R"({"ok":true,"value":null})");
}

TEST_F(SaveAppFile, AJsonBodyFailsWithoutADialog) {
	// The body is a JSON array inside the message instead of raw bytes.
	json message = {
	    {"command", "save_app_file"}, {"body", {1, 2}}, {"headers", json::object()}, {"key", testing::PAGE_KEY}};
	bridge::BridgeAnswer answer = page.post(message);
	// The reply comes straight from the post; std::get would throw if the answer were of another
	// kind, such as one still pending.
	EXPECT_EQ(std::get<bridge::PageReply>(answer).json,
	          R"({"ok":false,"error":"a file an app saves arrives as raw bytes"})");
	// The body is checked before the user is asked, so no dialog opens for a file that could not
	// be saved.
	EXPECT_TRUE(suggestions.empty());
	EXPECT_NE(app_log().find("a file an app saves arrives as raw bytes"), std::string::npos);
}

} // namespace
} // namespace tolvane::app_downloads
