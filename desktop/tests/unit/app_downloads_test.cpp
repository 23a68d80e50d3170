/*
 * Follows an app's download from its URL to the place the user chose. Staging reserves a folder
 * and returns the path to write to, the test writes the file there, finishing hands over the
 * staged download for that URL, and delivery places the file and removes the folder. The Delivery
 * fixture swaps the save dialog for one that answers at once with a preset outcome, which a test
 * must set before it asks. Delivery may still be running when that call returns, so the tests run
 * the loop until the log or the disk shows the result.
 */
#include "commands/app_downloads.h"
#include "local_server_fixtures.h"
#include "page_calls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tolvane::app_downloads {
namespace {

namespace fs = std::filesystem;

TEST(AppDownloadsStage, RefusesContentThePageDoesNotHold) {
	testing::TemporaryFolder base;
	AppDownloads downloads(base.path());
	// The other tests stage blob: and data: URLs, whose content is in the page itself; these three
	// schemes would need a fetch or a read from disk.
	for (const char *scheme : {"https", "http", "file"}) {
		EXPECT_EQ(downloads.stage(std::string(scheme) + "://example.test/rows.csv", "rows.csv").failure(),
		          "refused a " + std::string(scheme) +
		              " download from an app: only content the page holds can be saved");
	}
	EXPECT_TRUE(fs::is_empty(base.path())) << "a refused download stages nothing";
}

TEST(AppDownloadsStage, StagesEachDownloadInAFolderOfItsOwnInsideAPrivateRoot) {
	testing::TemporaryFolder base;
	AppDownloads downloads(base.path());
	const std::string pid = std::to_string(getpid());
	fs::path first = downloads.stage("blob:tolvane://app/1", "").value();
	fs::path second = downloads.stage("data:text/csv,a", "/some/where/rows.csv").value();
	// An empty suggestion falls back to a fixed name, and a suggestion with folders, as in the
	// second download, keeps only its last component, so the file stays inside its own folder.
	EXPECT_EQ(first.filename(), "download");
	// Folders are named after the process and a counter from 0, so two downloads with the same
	// file name do not collide.
	EXPECT_EQ(first.parent_path().filename(), pid + "-0");
	EXPECT_EQ(second.filename(), "rows.csv");
	EXPECT_EQ(second.parent_path().filename(), pid + "-1");

	const fs::path root = first.parent_path().parent_path();
	EXPECT_EQ(root.parent_path(), base.path());
	struct stat status {};
	// lstat looks at the root itself, where stat would follow a symbolic link and report on its
	// target.
	ASSERT_EQ(lstat(root.c_str(), &status), 0);
	EXPECT_EQ(status.st_uid, getuid());
	EXPECT_EQ(status.st_mode & 0777, 0700u);
	// Another process's staging root is never shared, whatever name was there before.
	EXPECT_NE(AppDownloads(base.path()).stage("blob:x", "a").value().parent_path().parent_path(), root);
}

TEST(AppDownloadsFinish, PairsDownloadsOfOneUrlInTheOrderRequested) {
	testing::TemporaryFolder base;
	AppDownloads downloads(base.path());
	fs::path first = downloads.stage("blob:same", "a.csv").value();
	fs::path second = downloads.stage("blob:same", "a.csv").value();
	EXPECT_FALSE(downloads.finish("blob:other"));
	// The URL is the only key finish gets, so downloads that share one are told apart by order:
	// the oldest still waiting comes first. Each finish uses up its entry, which is why the third
	// call finds none.
	EXPECT_EQ(downloads.finish("blob:same")->file(), first);
	EXPECT_EQ(downloads.finish("blob:same")->file(), second);
	EXPECT_FALSE(downloads.finish("blob:same"));
}

// A staged download delivered through the save dialog the test answers.
class Delivery : public ::testing::Test {
protected:
	// The answer is given inside the call, before the dialog function returns, and each suggested
	// name is recorded for the tests to compare.
	Delivery() {
		test.app.downloads = std::make_shared<AppDownloads>(test.folder.path() / "runtime");
		test.app.ask_save_location = [this](const std::string &suggested, commands::SaveLocationAnswer answer) {
			suggestions.push_back(suggested);
			answer(chosen);
		};
	}
	Staged staged_with(const std::string &contents) {
		fs::path file = test.app.downloads->stage("blob:tolvane://app/1", "rows.csv").value();
		std::ofstream(file) << contents;
		// The dereference relies on the stage call just above having left a download waiting under
		// this URL.
		return *test.app.downloads->finish("blob:tolvane://app/1");
	}
	std::string app_log() {
		return testing::file_text(test.app.log->log_files().app_log());
	}
	// Runs the loop until the app log holds the text.
	bool noted(const std::string &text) {
		return testing::run_loop_until([&] { return app_log().find(text) != std::string::npos; },
		                               std::chrono::seconds(10), test.app.log->log_files().app_log().parent_path());
	}

	testing::TestApp test;
	// Three outcomes fit in here: a failed dialog, an empty optional when no place was chosen,
	// which is the default, and a path.
	Outcome<std::optional<fs::path>> chosen = std::optional<fs::path>();
	std::vector<std::string> suggestions;
};

TEST_F(Delivery, TheChosenPlaceGetsTheWholeFileOverAnOldOne) {
	const fs::path target = test.folder.path() / "kept.csv";
	std::ofstream(target) << "old";
	chosen = std::optional<fs::path>(target);
	Staged staged = staged_with("a,b\n1,2\n");
	ask_where(test.app.ask_save_location, test.app.log, test.app.blocking, staged);
	// Wait for the note before looking at the disk, since the file may not be in place yet when
	// ask_where returns. The checks below count on the note coming after the file is placed and
	// the folder removed.
	EXPECT_TRUE(noted("saved an app's download to " + target.string()));
	EXPECT_EQ(testing::file_text(target), "a,b\n1,2\n");
	EXPECT_FALSE(fs::exists(staged.file().parent_path()));
	EXPECT_EQ(suggestions, std::vector<std::string> {"rows.csv"});
}

TEST_F(Delivery, EveryOtherOutcomeRemovesTheStagingFolder) {
	struct Case {
		Outcome<std::optional<fs::path>> chosen;
		std::string note;
	};
	// The parent folder does not exist and is not created, so placing the file fails with the
	// system's message for a missing path.
	const fs::path unreachable = test.folder.path() / "gone" / "rows.csv";
	const Case cases[] = {
	    {std::optional<fs::path>(), ""},
	    {Failure {"the save dialog closed unexpectedly"},
	     "could not save an app's download: the save dialog closed unexpectedly"},
	    {std::optional<fs::path>(unreachable),
	     "could not save an app's download: " + unreachable.string() + ": No such file or directory"},
	};
	for (const Case &each : cases) {
		chosen = each.chosen;
		Staged staged = staged_with("rows");
		ask_where(test.app.ask_save_location, test.app.log, test.app.blocking, staged);
		if (!each.note.empty()) {
			EXPECT_TRUE(noted(each.note)) << each.note;
		}
		// A delivery without a destination cleans up off the main thread and notes nothing.
		EXPECT_TRUE(testing::run_loop_until([&] { return !fs::exists(staged.file().parent_path()); },
		                                    std::chrono::seconds(10), staged.file().parent_path().parent_path()))
		    << each.note;
	}
	// The failure notes say "could not save an app's download", which does not contain "saved an",
	// so this search finds only a false report of success.
	EXPECT_EQ(app_log().find("saved an app's download"), std::string::npos);
}

TEST(StagedDeliver, WithoutADestinationOnlyCleansUp) {
	testing::TemporaryFolder base;
	AppDownloads downloads(base.path());
	fs::path file = downloads.stage("blob:x", "a").value();
	std::ofstream(file) << "x";
	Outcome<std::optional<fs::path>> delivered = downloads.finish("blob:x")->deliver(std::nullopt);
	ASSERT_TRUE(delivered.ok());
	// No destination is a success without a path, not a failure.
	EXPECT_FALSE(delivered.value());
	EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(StagedDeliver, ReachesAnotherFileSystemByCopying) {
	testing::TemporaryFolder base;
	struct stat staged_device {
	}, other_device {};
	// A rename cannot cross file systems, so the copying path is reached only if the two folders
	// are on different devices. Where /dev/shm is absent or on the same device, the test is
	// skipped.
	if (stat(base.path().c_str(), &staged_device) != 0 || stat("/dev/shm", &other_device) != 0 ||
	    staged_device.st_dev == other_device.st_dev) {
		GTEST_SKIP() << "no second file system at /dev/shm";
	}
	AppDownloads downloads(base.path());
	fs::path file = downloads.stage("blob:x", "a").value();
	std::ofstream(file) << "copied rows";
	// The process id keeps test runs going on at the same time from sharing this file, which lies
	// outside the temporary folder.
	const fs::path target = fs::path("/dev/shm") / ("tolvane-test-" + std::to_string(getpid()));
	Outcome<std::optional<fs::path>> delivered = downloads.finish("blob:x")->deliver(target);
	EXPECT_EQ(testing::file_text(target), "copied rows");
	// Removed before the ASSERT below, which leaves the test on failure and would leave the file
	// behind in /dev/shm.
	fs::remove(target);
	ASSERT_TRUE(delivered.ok()) << delivered.failure();
	EXPECT_EQ(delivered.value(), target);
	EXPECT_FALSE(fs::exists(file.parent_path()));
}

} // namespace
} // namespace tolvane::app_downloads
