/*
 * Checks how the program decides which tolvane command-line tool to run, and how it names that
 * choice to people. Settings go through given_tool and CliSource::resolve into a CliSource, which
 * a TolvaneCli wraps to give an executable path, a description or a command to start;
 * Absence::probe says why a shipped copy cannot be used. Files are made in temporary folders, so
 * the lookups meet a real file system. Two tests change PATH for the whole process and put it
 * back.
 */
#include "fake_tool.h"
#include "process/bundled.h"
#include "process/child.h"
#include "process/tolvane_cli.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tolvane::tolvane_cli {
namespace {

using std::filesystem::path;

// The position in `names` is the variant's index, so the array must keep the order in which the
// variant lists its alternatives; a fifth alternative would index past its end.
std::string case_name(const CliSource &source) {
	const char *names[] = {"File", "Checkout", "Missing", "Unshipped"};
	return names[source.source.index()];
}

TEST(CliLocation, ResolvesByTheFirstRuleThatApplies) {
	testing::TemporaryFolder folder;
	const path shipped = folder.path() / "tolvane";
	std::ofstream(shipped) << "#!/bin/sh\n";
	const path checkout = "/checkout";
	struct Case {
		const char *name;
		bool debug_build;
		std::optional<path> tolvane_bin;
		std::optional<path> shipped;
		std::string expected_case;
		path expected_path;
	};
	// The rows show the precedence: TOLVANE_BIN wins without having to exist, a debug build then
	// takes the checkout, and the shipped copy is looked at last. `expected_path` is empty for
	// Unshipped, where there is no path to give.
	const Case cases[] = {
	    {"a TOLVANE_BIN naming nothing is taken as given", false, path("/nowhere/tolvane"), shipped, "File",
	     "/nowhere/tolvane"},
	    {"TOLVANE_BIN wins in a debug build too", true, path("/nowhere/tolvane"), shipped, "File", "/nowhere/tolvane"},
	    {"a debug build runs the checkout even with a shipped copy", true, std::nullopt, shipped, "Checkout", checkout},
	    {"no resource directory", false, std::nullopt, std::nullopt, "Unshipped", ""},
	    {"the shipped copy is a file", false, std::nullopt, shipped, "File", shipped},
	    {"the shipped copy is gone", false, std::nullopt, folder.path() / "gone", "Missing", folder.path() / "gone"},
	};
	for (const Case &c : cases) {
		CliSource source = CliSource::resolve(c.debug_build, c.tolvane_bin, c.shipped, checkout);
		EXPECT_EQ(case_name(source), c.expected_case) << c.name;
		const TolvaneCli cli {std::nullopt, std::nullopt, source};
		// A checkout's root cannot be run itself, so /checkout becomes
		// /checkout/.venv/bin/tolvane; a Missing source still answers the path that was looked at.
		EXPECT_EQ(cli.executable(), c.expected_case == "Checkout" ? checkout / ".venv/bin/tolvane" : c.expected_path)
		    << c.name;
	}
}

TEST(CliLocation, TakesTolvaneBinFromTheStartingDirectoryOrFromPathOnce) {
	testing::TemporaryFolder folder;
	const path on_path = folder.path() / "bin";
	std::filesystem::create_directories(on_path);
	std::ofstream(on_path / "tolvane-on-path") << "#!/bin/sh\n";
	std::filesystem::permissions(on_path / "tolvane-on-path", std::filesystem::perms::owner_all);
	const std::string saved_path = g_getenv("PATH") ? g_getenv("PATH") : "";
	g_setenv("PATH", on_path.c_str(), TRUE);
	// A name with a slash is joined to the starting directory as it stands, so "./tolvane" keeps
	// its dot. A bare name is searched on PATH first and falls back to the starting directory:
	// tolvane-nowhere becomes /home/me/work/tolvane-nowhere.
	const std::pair<path, path> cases[] = {
	    {"/opt/tolvane/tolvane", "/opt/tolvane/tolvane"},
	    {"bin/tolvane", "/home/me/work/bin/tolvane"},
	    {"./tolvane", "/home/me/work/./tolvane"},
	    {"tolvane-on-path", on_path / "tolvane-on-path"},
	    {"tolvane-nowhere", "/home/me/work/tolvane-nowhere"},
	};
	for (const auto &[given, expected] : cases) {
		EXPECT_EQ(given_tool(given, "/home/me/work"), expected) << given;
	}
	g_setenv("PATH", saved_path.c_str(), TRUE);
}

// Children run in the temporary directory, so a TOLVANE_BIN relative to where the program started only runs once
// it is resolved.
TEST(CliLocation, RunsTheGivenToolFromTheTemporaryDirectoryHoweverItIsNamed) {
	testing::FakeTool script;
	// Made absolute so that its parents can be taken apart: from the grandparent,
	// fake_tolvane/tolvane leads back to the same file.
	const path fake = std::filesystem::canonical(testing::FakeTool::executable());
	const std::string saved_path = g_getenv("PATH") ? g_getenv("PATH") : "";
	struct Case {
		const char *name;
		path given;
		path starting_directory;
		std::string path_variable;
	};
	const Case cases[] = {
	    {"an absolute path", fake, "/", saved_path},
	    {"a path relative to the starting directory", path("fake_tolvane") / "tolvane",
	     fake.parent_path().parent_path(), saved_path},
	    {"a bare name on PATH", "tolvane", "/", fake.parent_path().string() + ":" + saved_path},
	};
	for (const Case &c : cases) {
		g_setenv("PATH", c.path_variable.c_str(), TRUE);
		const TolvaneCli cli {std::nullopt, path(g_get_tmp_dir()),
		                      CliSource {File {given_tool(c.given, c.starting_directory)}}};
		// PATH is put back once given_tool has resolved the name and before the child starts, so
		// the child gets no help from the row's PATH.
		g_setenv("PATH", saved_path.c_str(), TRUE);
		command::Command call = child::command_for(cli).value();
		call.arguments = {"auth", "list", "-o", "json"};
		call.input = command::Input::NullDevice;
		call.capture_output = true;
		auto started = command::start(call);
		ASSERT_TRUE(std::holds_alternative<command::ChildProcess>(started)) << c.name;
		command::ChildProcess &process = std::get<command::ChildProcess>(started);
		UniqueFd output = process.take_output();
		char first = 0;
		EXPECT_EQ(::read(output.get(), &first, 1), 1) << c.name;
		EXPECT_EQ(first, '[') << c.name;
		int ignored = 0;
		EXPECT_TRUE(process.wait(ignored)->success()) << c.name;
	}
}

TEST(CliLocation, ProbesTheShippedCopy) {
	testing::TemporaryFolder folder;
	const path file = folder.path() / "file";
	std::ofstream(file) << "x";
	const path link = folder.path() / "link";
	std::filesystem::create_symlink(file, link);
	const path dangling = folder.path() / "dangling";
	std::filesystem::create_symlink(folder.path() / "absent", dangling);
	const path through_a_file = file / "tolvane";
	struct Case {
		path location;
		std::optional<Absence::Kind> expected;
		std::string description;
	};
	// A link is followed: one to a file passes, while a dangling one counts as nothing there.
	// Looking beneath a plain file fails with a different error from a missing name, so it is
	// reported as Unchecked with the system's message.
	const Case cases[] = {
	    {file, std::nullopt, ""},
	    {link, std::nullopt, ""},
	    {folder.path(), Absence::Kind::NotAFile, folder.path().string() + " is not a file"},
	    {folder.path() / "absent", Absence::Kind::Nothing, "nothing at " + (folder.path() / "absent").string()},
	    {dangling, Absence::Kind::Nothing, "nothing at " + dangling.string()},
	    {through_a_file, Absence::Kind::Unchecked, through_a_file.string() + " could not be checked: Not a directory"},
	    {"/dev/null", Absence::Kind::NotAFile, "/dev/null is not a file"},
	};
	for (const Case &c : cases) {
		std::optional<Absence> absence = Absence::probe(c.location);
		ASSERT_EQ(absence.has_value(), c.expected.has_value()) << c.location;
		if (absence) {
			EXPECT_EQ(absence->kind(), *c.expected) << c.location;
			EXPECT_EQ(absence->describe(c.location), c.description);
		}
	}
}

TEST(CliLocation, ReportsAFolderThatMayNotBeSearchedAsDenied) {
	if (::geteuid() == 0) {
		GTEST_SKIP() << "permissions do not bind the superuser";
	}
	testing::TemporaryFolder folder;
	const path closed = folder.path() / "closed";
	std::filesystem::create_directory(closed);
	::chmod(closed.c_str(), 0);
	// Probed while the folder has mode 0; the mode is restored before the first assertion, so a
	// failing ASSERT does not leave a closed folder behind.
	std::optional<Absence> absence = Absence::probe(closed / "tolvane");
	::chmod(closed.c_str(), 0700);
	ASSERT_TRUE(absence);
	EXPECT_EQ(absence->kind(), Absence::Kind::Denied);
	EXPECT_EQ(absence->describe(closed / "tolvane"), "access to " + (closed / "tolvane").string() + " was denied");
}

TEST(CliLocation, DescribesWhichToolRunsAndItsConfigDirectory) {
	struct Case {
		CliSource source;
		std::optional<path> config;
		std::string expected;
	};
	// Missing joins the path with its Absence, Unshipped has no path to name, and a config
	// directory of nullopt is spelled out instead of left blank.
	const Case cases[] = {
	    {{File {"/opt/tolvane"}},
	     path("/home/u/.config/tolvane"),
	     "tolvane: /opt/tolvane; config directory: /home/u/.config/tolvane"},
	    {{Checkout {"/src/tolvane"}},
	     path("/c"),
	     "tolvane: uv run tolvane (dev, from /src/tolvane); config directory: /c"},
	    {{Missing {"/res/tolvane", Absence::not_a_file()}},
	     path("/c"),
	     "tolvane: MISSING \u2014 /res/tolvane is not a file; config directory: /c"},
	    {{Unshipped {}},
	     std::nullopt,
	     "tolvane: MISSING \u2014 this build has no resource directory to have shipped it in; config directory: "
	     "unresolved; each tolvane process decides its own"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ((TolvaneCli {c.config, std::nullopt, c.source}.describe()), c.expected);
	}
}

TEST(CliLocation, PlacesACheckoutsToolByPlatform) {
	CliSource checkout {Checkout {"/src"}};
	EXPECT_EQ((TolvaneCli {std::nullopt, std::nullopt, checkout, HostPlatform::Linux}.executable()),
	          path("/src/.venv/bin/tolvane"));
	EXPECT_EQ((TolvaneCli {std::nullopt, std::nullopt, checkout, HostPlatform::Windows}.executable()),
	          path("/src/.venv/Scripts/tolvane.exe"));
}

TEST(CliLocation, KeepsTheFirstStoredToolAndFindsTheShippedCopy) {
	testing::FakeTool fake;
	TolvaneCli other;
	other.source = CliSource {Unshipped {}};
	// A tool is already stored here, so the second store returns false and changes nothing:
	// tolvane() still leads to the fake and not to the Unshipped `other`.
	EXPECT_FALSE(bundled::store(other));
	EXPECT_EQ(bundled::tolvane().executable(), testing::FakeTool::executable());
	// The location is worked out from the resource directory alone; nothing has to exist there,
	// and without a directory there is no location.
	EXPECT_EQ(bundled::tolvane_location(path("/usr/lib/tolvane")), path("/usr/lib/tolvane/sidecar/tolvane/tolvane"));
	EXPECT_EQ(bundled::tolvane_location(std::nullopt), std::nullopt);
}

} // namespace
} // namespace tolvane::tolvane_cli
