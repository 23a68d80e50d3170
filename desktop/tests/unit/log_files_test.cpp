/*
 * Tests the desktop log files from both ends: writing notes through `LogFiles::record` and reading
 * them back through `read_since` and `merge_log_lines`. The writing tests build a `LogFiles` in a
 * temporary folder, record notes, then look at the bytes, modes and owners left on disk. Since
 * stamps change from run to run, `without_stamps` replaces them before texts are compared. The
 * reading tests drive one growing file through successive offsets, handing the `next_offset` of
 * one read to the next, as a poll would.
 */
#include "fake_tool.h"
#include "logs/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tolvane::logs::files {
namespace {

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same here.
std::string contents(const path &file) {
	std::ifstream in(file, std::ios::binary);
	std::stringstream buffer;
	buffer << in.rdbuf();
	return buffer.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when this returns.
void write_file(const path &file, const std::string &bytes) {
	std::ofstream(file, std::ios::binary) << bytes;
}

void append_file(const path &file, const std::string &bytes) {
	std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// The note lines of app.log without their stamps; checks each stamp's form on the way.
std::string without_stamps(const std::string &log) {
	// Takes whole seconds and a numeric offset such as +00:00; a stamp ending in "Z" would not
	// match and would stay in the text, failing the comparison.
	static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}\] )");
	std::string rest;
	std::istringstream lines(log);
	// `getline` drops the line feed and the loop puts one back on each line, so "a" and "a\n" come
	// out alike: a missing final line feed does not show.
	for (std::string line; std::getline(lines, line);) {
		std::smatch found;
		// The search finds a stamp anywhere in the line; the position check leaves one quoted
		// inside a note as it is.
		if (std::regex_search(line, found, stamp) && found.position(0) == 0) {
			rest += "<stamp>" + found.suffix().str() + "\n";
		} else {
			rest += line + "\n";
		}
	}
	return rest;
}

TEST(LogFilesPlace, PutsTheLogsInTheConfigDirectoryOrTheTemporaryOne) {
	EXPECT_EQ(LogFiles::for_shell(path("/home/u/.config/tolvane"), "/tmp").server_log(),
	          path("/home/u/.config/tolvane/logs/apps-server.log"));
	// Without a configuration directory the logs go under a "tolvane" folder of the temporary one,
	// while a given configuration directory gets "logs" directly.
	LogFiles fallback = LogFiles::for_shell(std::nullopt, "/var/tmp");
	EXPECT_EQ(fallback.server_log(), path("/var/tmp/tolvane/logs/apps-server.log"));
	auto sources = fallback.sources();
	EXPECT_EQ(sources[0].name, "server");
	EXPECT_EQ(sources[0].file, path("/var/tmp/tolvane/logs/apps-server.log"));
	// The names cross over: the source "shell" is app.log and the source "app" is apps.log.
	EXPECT_EQ(sources[1].name, "shell");
	EXPECT_EQ(sources[1].file, path("/var/tmp/tolvane/logs/app.log"));
	EXPECT_EQ(sources[2].name, "app");
	EXPECT_EQ(sources[2].file, path("/var/tmp/tolvane/logs/apps.log"));
	// A server log without a parent folder keeps its sibling logs relative too.
	LogFiles bare(path("server.log"));
	EXPECT_EQ(bare.app_log(), path("app.log"));
	EXPECT_EQ(bare.apps_log(), path("apps.log"));
}

TEST(LogFilesRecord, WritesEachNoteAsOneStampedEntry) {
	struct Case {
		std::string note;
		std::string written;
	};
	// Each line break inside a note, whether "\r\n", "\r" or "\n", becomes a line feed and two
	// spaces, so a line without that indent starts a new entry. A trailing line feed therefore
	// leaves a line of two spaces. The value of `access_token` is replaced before the note reaches
	// the file.
	const Case cases[] = {
	    {"the local server started", "<stamp>the local server started\n"},
	    {"a\r\nb\rc", "<stamp>a\n  b\n  c\n"},
	    {"ends in a line feed\n", "<stamp>ends in a line feed\n  \n"},
	    {"", "<stamp>\n"},
	    {"tolvane auth desktop-token: {\"access_token\":\"secret-value\"}",
	     "<stamp>tolvane auth desktop-token: {\"access_token\":\"REDACTED\"}\n"},
	};
	for (const Case &c : cases) {
		testing::TemporaryFolder folder;
		LogFiles files(folder.path() / "new" / "logs" / "apps-server.log");
		files.record(c.note);
		EXPECT_EQ(without_stamps(contents(files.app_log())), c.written) << c.note;
	}
}

// In the configuration directory as in the temporary fallback, what the log creates is the user's alone.
TEST(LogFilesRecord, CreatesTheLogsForTheUserAlone) {
	// With no umask, the modes found below are those the log asks for itself; a usual umask of 022
	// or 077 could hide a loose one. The umask belongs to the whole process, so it is put back
	// right after the record.
	const mode_t umask_before = ::umask(0);
	testing::TemporaryFolder folder;
	const path config = folder.path() / "new" / "config";
	LogFiles::for_shell(config, folder.path()).record("first");
	::umask(umask_before);
	struct stat metadata;
	const std::pair<path, mode_t> cases[] = {
	    {folder.path() / "new", 0700},
	    {config, 0700},
	    {config / "logs", 0700},
	    {config / "logs" / "app.log", 0600},
	};
	for (const auto &[made, mode] : cases) {
		ASSERT_EQ(::lstat(made.c_str(), &metadata), 0) << made;
		EXPECT_EQ(metadata.st_mode & 0777, mode) << made;
	}
}

// A log folder and app.log that already exist with modes others may use are made the user's alone again.
TEST(LogFilesRecord, TightensALooseLogFolderAndAppLog) {
	testing::TemporaryFolder folder;
	const path config = folder.path() / "config";
	// Made before the log sees them, then loosened with `chmod`, which sets a mode exactly,
	// whereas modes at creation pass through the umask.
	std::filesystem::create_directories(config / "logs");
	std::ofstream(config / "logs" / "app.log") << "an earlier note\n";
	::chmod((config / "logs").c_str(), 0777);
	::chmod((config / "logs" / "app.log").c_str(), 0666);
	LogFiles::for_shell(config, folder.path()).record("first");
	struct stat metadata;
	const std::pair<path, mode_t> cases[] = {{config / "logs", 0700}, {config / "logs" / "app.log", 0600}};
	for (const auto &[made, mode] : cases) {
		ASSERT_EQ(::lstat(made.c_str(), &metadata), 0) << made;
		EXPECT_EQ(metadata.st_mode & 0777, mode) << made;
	}
}

// The first note that cannot be written is said on standard error; the later ones of the same log are not.
TEST(LogFilesRecord, SaysOnceThatALogCannotBeWritten) {
	testing::TemporaryFolder folder;
	// A plain file where a folder is needed makes the creation of "logs" beneath it fail with "Not
	// a directory", for the superuser as well, whom permission bits would not stop.
	write_file(folder.path() / "not-a-folder", "");
	const LogFiles files(folder.path() / "not-a-folder" / "logs" / "apps-server.log");
	::testing::internal::CaptureStderr();
	files.record("lost");
	files.record("lost too");
	const std::string said = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(said, "tolvane_desktop: the desktop log " + files.app_log().string() +
	                    " cannot be written (Not a directory); its notes are dropped\n");
}

// The size is judged before the note is added: a file one byte short of the limit still takes the
// note and grows past it, while one exactly at the limit is moved to app.log.1 first. The move
// replaces the generation already there.
TEST(LogFilesRecord, RotatesAtFiveMebibytes) {
	struct Case {
		uint64_t size;
		bool rotates;
	};
	for (const Case &c : {Case {ROTATE_AT_BYTES - 1, false}, Case {ROTATE_AT_BYTES, true}}) {
		testing::TemporaryFolder folder;
		LogFiles files(folder.path() / "apps-server.log");
		write_file(folder.path() / "app.log.1", "older generation\n");
		// The line feed counts, so the file holds exactly `c.size` bytes.
		write_file(files.app_log(), std::string(c.size - 1, 'x') + "\n");
		files.record("next");
		if (c.rotates) {
			EXPECT_EQ(std::filesystem::file_size(folder.path() / "app.log.1"), c.size);
			EXPECT_EQ(without_stamps(contents(files.app_log())), "<stamp>next\n");
		} else {
			EXPECT_GT(std::filesystem::file_size(files.app_log()), c.size);
			EXPECT_EQ(contents(folder.path() / "app.log.1"), "older generation\n");
		}
	}
}

// The log starts exactly at the limit, so the first note of whichever thread comes first rotates
// it. The 8 * 50 = 400 notes take 28 bytes of stamp, 200 of text and a line feed each, 91,600
// bytes together, too few for a second rotation. A second one would push the full log out of
// app.log.1 and lose notes from the count.
TEST(LogFilesRecord, KeepsNotesFromManyThreadsWholeAcrossRotations) {
	testing::TemporaryFolder folder;
	LogFiles files(folder.path() / "apps-server.log");
	write_file(files.app_log(), std::string(ROTATE_AT_BYTES - 1, 'x') + "\n");
	const std::string note(200, 'n');
	std::vector<std::thread> writers;
	for (int writer = 0; writer < 8; ++writer) {
		// The threads share one `LogFiles` by reference; `files` and `note` outlive them because
		// they are joined below.
		writers.emplace_back([&] {
			for (int i = 0; i < 50; ++i) {
				files.record(note);
			}
		});
	}
	for (std::thread &writer : writers) {
		writer.join();
	}
	std::istringstream lines(contents(files.app_log()));
	size_t count = 0;
	for (std::string line; std::getline(lines, line); ++count) {
		// Two notes mixed within a line would leave a text that differs from the single expected
		// one.
		EXPECT_EQ(without_stamps(line + "\n"), "<stamp>" + note + "\n");
	}
	EXPECT_EQ(count, 400u) << "the first note rotated the full log, and no later note rotated the fresh one";
	EXPECT_EQ(std::filesystem::file_size(folder.path() / "app.log.1"), ROTATE_AT_BYTES);
}

// Runs the log in the temporary fallback, where others may have put something first. `temporary`
// has to be declared before the members whose initializers use its path. Building `files` must not
// create `root`: the tests put their own link or folder there before the first record.
class SharedTemporaryFallback : public ::testing::Test {
protected:
	testing::TemporaryFolder temporary;
	LogFiles files = LogFiles::for_shell(std::nullopt, temporary.path());
	path root = temporary.path() / "tolvane";
};

TEST_F(SharedTemporaryFallback, CreatesTheFolderPrivateToTheUser) {
	files.record("first");
	struct stat metadata;
	for (const path &folder : {root, root / "logs"}) {
		ASSERT_EQ(::lstat(folder.c_str(), &metadata), 0);
		EXPECT_EQ(metadata.st_mode & 0777, 0700u) << folder;
		EXPECT_EQ(metadata.st_uid, ::geteuid());
	}
	ASSERT_EQ(::lstat(files.app_log().c_str(), &metadata), 0);
	EXPECT_EQ(metadata.st_mode & 077, 0u);
	EXPECT_EQ(without_stamps(contents(files.app_log())), "<stamp>first\n");
}

// Puts a link at each level in turn: the "tolvane" folder, "logs" within it, and app.log itself.
// "logs" exists in the other folder beforehand, so a followed link would lead to a successful
// write and show.
TEST_F(SharedTemporaryFallback, RefusesAPlantedSymbolicLink) {
	testing::TemporaryFolder elsewhere;
	std::filesystem::create_directories(elsewhere.path() / "logs");
	std::filesystem::create_directory_symlink(elsewhere.path(), root);
	files.record("must not arrive");
	EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "logs" / "app.log"));

	// Removes the link itself, not the folder it points to.
	std::filesystem::remove(root);
	std::filesystem::create_directory(root);
	std::filesystem::create_directory_symlink(elsewhere.path() / "logs", root / "logs");
	files.record("must not arrive");
	EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "logs" / "app.log"));

	std::filesystem::remove(root / "logs");
	std::filesystem::create_directory(root / "logs");
	// The target does not exist; opening app.log for creation through the link would create it,
	// which the check below would see.
	std::filesystem::create_symlink(elsewhere.path() / "target", files.app_log());
	files.record("must not arrive");
	EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "target"));
}

TEST_F(SharedTemporaryFallback, RefusesAFolderOfAnotherUser) {
	if (::geteuid() != 0) {
		GTEST_SKIP() << "only the superuser can hand a folder to another user";
	}
	std::filesystem::create_directories(root / "logs");
	// The tests run as user 0 here, so permission bits would not stop the write; app.log stays
	// absent only if the owner is checked.
	ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
	files.record("must not arrive");
	EXPECT_FALSE(std::filesystem::exists(files.app_log()));

	// With the outer folder handed back, "logs" alone belongs to another user, so this asks for
	// the check at the inner level.
	ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
	ASSERT_EQ(::chown((root / "logs").c_str(), 65534, 65534), 0);
	files.record("must not arrive");
	EXPECT_FALSE(std::filesystem::exists(files.app_log()));
}

// A loose mode on the user's own folder is mended and the note kept, unlike a link or a foreign
// owner, which lose the note.
TEST_F(SharedTemporaryFallback, MakesAnOwnFolderPrivateAgain) {
	std::filesystem::create_directories(root / "logs");
	::chmod(root.c_str(), 0777);
	files.record("kept");
	struct stat metadata;
	ASSERT_EQ(::lstat(root.c_str(), &metadata), 0);
	EXPECT_EQ(metadata.st_mode & 0777, 0700u);
	EXPECT_EQ(without_stamps(contents(files.app_log())), "<stamp>kept\n");
}

TEST(ReadSince, ReadsWhatAFileGainedAsWholeLines) {
	testing::TemporaryFolder folder;
	const path file = folder.path() / "server.log";
	// One read and what is done to the file before it: `truncate` replaces the content with
	// `append`, otherwise `append` is added, and an empty one leaves the file alone. No `offset`
	// means a first read.
	struct Step {
		const char *name;
		std::string append;
		bool truncate;
		std::optional<uint64_t> offset;
		uint64_t backlog;
		std::string text;
		uint64_t next;
		bool skipped = false;
	};
	// The steps share one file, so their order matters. "partial line\n" ends at byte 13 and
	// "next\n" at 18; an unfinished line is held back by not moving the offset. The next 15 bytes
	// end at 33, and a backlog of 8 starts at byte 25, inside the digits: "789\n" is dropped,
	// "abc\n" remains and `skipped` is set. In the last step one bad byte becomes three in the
	// text, yet the offset moves by the 6 bytes of the file.
	const Step steps[] = {
	    {"a missing file", "", false, std::nullopt, 100, "", 0},
	    {"no line feed yet", "partial", true, std::nullopt, 100, "", 0},
	    {"the line is finished", " line\nnext", false, 0ull, 100, "partial line\n", 13},
	    {"only whole lines", "\n", false, 13ull, 100, "next\n", 18},
	    {"nothing new", "", false, 18ull, 100, "", 18},
	    {"grew past the backlog: the first fragment goes", "0123456789\nabc\n", false, 18ull, 8, "abc\n", 33, true},
	    {"a first read starts the backlog before the end", "", false, std::nullopt, 6, "abc\n", 33, true},
	    {"shorter than the offset: read again from the start", "fresh\n", true, 33ull, 100, "fresh\n", 6},
	    {"invalid bytes are replaced", "bad \xff\n", false, 6ull, 100, "bad \xef\xbf\xbd\n", 12},
	};
	for (const Step &step : steps) {
		if (step.truncate) {
			write_file(file, step.append);
		} else if (!step.append.empty()) {
			append_file(file, step.append);
		}
		Outcome<Gained> gained = read_since(file, step.offset, step.backlog);
		ASSERT_TRUE(gained) << step.name << ": " << gained.failure();
		EXPECT_EQ(gained.value().text, step.text) << step.name;
		EXPECT_EQ(gained.value().next_offset, step.next) << step.name;
		EXPECT_EQ(gained.value().skipped, step.skipped) << step.name;
	}
}

TEST(ReadSince, ReadsOnlyTheBacklogOfALargeFile) {
	testing::TemporaryFolder folder;
	const path file = folder.path() / "app.log";
	std::string big;
	for (int line = 0; big.size() < 10'000'000; ++line) {
		big += "[2025-01-01T00:00:00+00:00] line " + std::to_string(line) + "\n";
	}
	write_file(file, big);
	const uint64_t backlog = 1747626;
	Outcome<Gained> first = read_since(file, std::nullopt, backlog);
	ASSERT_TRUE(first);
	EXPECT_EQ(first.value().next_offset, big.size());
	// Smaller than the backlog, because the line cut by the start of the window is left out.
	EXPECT_LT(first.value().text.size(), backlog);
	EXPECT_EQ(first.value().text.rfind("[2025", 0), 0u) << "starts at the first whole line";
	EXPECT_EQ(big.compare(big.size() - first.value().text.size(), std::string::npos, first.value().text), 0)
	    << "is the file's tail";

	append_file(file, "[2025-01-01T00:00:01+00:00] new\n");
	Outcome<Gained> second = read_since(file, first.value().next_offset, backlog);
	EXPECT_EQ(second.value().text, "[2025-01-01T00:00:01+00:00] new\n");
}

TEST(ReadSince, FailsForAFileItCannotOpen) {
	testing::TemporaryFolder folder;
	// A folder is a failure, whereas a missing file reads as empty with offset 0.
	Outcome<Gained> gained = read_since(folder.path(), std::nullopt, 100);
	ASSERT_FALSE(gained);
	EXPECT_EQ(gained.failure(), "could not read " + folder.path().string() + ": Is a directory");
}

TEST(MergeLogLines, OrdersTheLinesOfAPollByStamp) {
	std::map<std::string, std::string> newest {{"server", "2025-01-01T09:00:00+00:00"}};
	// Gives the newest stamp already known for a source, or an empty one. It matters for a chunk
	// that begins in the middle of an entry: server's 09:00 lies before the shell line's 10:00,
	// and the tail comes out first although its chunk is second.
	auto last_stamp = [&](const std::string &source) {
		return newest.count(source) ? newest[source] : std::string();
	};
	struct Case {
		const char *name;
		std::vector<std::pair<std::string, std::string>> chunks;
		std::string merged;
	};
	// Lines are ordered by the text in their brackets, within a chunk as well as across chunks,
	// and ties keep the order of the chunks. The source name goes before continuation lines too,
	// and a "\r" before the line feed is dropped.
	const Case cases[] = {
	    {"an earlier shell line comes first",
	     {{"server", "[2025-01-01T10:00:02+00:00] x\n"}, {"shell", "[2025-01-01T10:00:01+00:00] y\n"}},
	     "shell  [2025-01-01T10:00:01+00:00] y\nserver  [2025-01-01T10:00:02+00:00] x\n"},
	    {"equal stamps keep their reading order",
	     {{"server", "[s] one\n"}, {"shell", "[s] two\n"}, {"app", "[s] three\n"}},
	     "server  [s] one\nshell  [s] two\napp  [s] three\n"},
	    {"continuation lines travel with their entry",
	     {{"server", "[b] first\n  more\r\n"}, {"shell", "[a] second\n"}},
	     "shell  [a] second\nserver  [b] first\nserver    more\n"},
	    {"a head continuation of a dated entry sorts before every stamped line",
	     {{"shell", "[2025-01-01T10:00:00+00:00] y\n"}, {"server", "  tail of an older entry\n"}},
	     "server    tail of an older entry\nshell  [2025-01-01T10:00:00+00:00] y\n"},
	    {"a bracket without a closing one is all key", {{"app", "[unclosed\n[a] b\n"}}, "app  [a] b\napp  [unclosed\n"},
	    {"nothing", {}, ""},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(merge_log_lines(c.chunks, last_stamp), c.merged) << c.name;
	}
}

} // namespace
} // namespace tolvane::logs::files
