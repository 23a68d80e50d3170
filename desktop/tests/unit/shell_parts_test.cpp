/*
 * Checks parts of the shell one at a time, without opening a window: the update state's text
 * forms, the locations and how they are revealed, the menus, the bundled page files and their
 * policy, the start-up settings and the delivery of events to the page. Most tests are tables that
 * pair an input with the exact result expected. Parts that look at the disk get a temporary
 * folder, so the tests share no state. The menu and event tests use GLib directly: they release
 * the references they own, and events arrive when the test itself iterates the main context.
 */
#include "fake_tool.h"
#include "shell/locations.h"
#include "shell/menu.h"
#include "shell/page_assets.h"
#include "shell/page_events.h"
#include "shell/view_resources.h"
#include "startup/setup.h"
#include "updates/eligibility.h"
#include "updates/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using std::filesystem::path;
using namespace updates::state;

// The same state is written in two ways. JSON has snake_case names and null for an absent value;
// the diagnostic form has type-like names and the word none. Both escape quotes, tabs and
// backslashes: the real tab in "failed" rows becomes a backslash and a t in the expected raw
// strings. NotOffered appears as "unavailable" in either form.
TEST(UpdateState, JsonAndDiagnosticFormsOfEveryVariant) {
	struct Case {
		UpdateState state;
		const char *json;
		const char *diagnostic;
	} cases[] = {
	    {{Idle {}}, R"({"state":"idle"})", "Idle"},
	    {{Checking {}}, R"({"state":"checking"})", "Checking"},
	    {{UpToDate {"2025-03-01T09:30:12Z"}},
	     R"({"state":"up_to_date","checked_at":"2025-03-01T09:30:12Z"})",
	     R"(UpToDate { checked_at: "2025-03-01T09:30:12Z" })"},
	    {{Available {"0.8.0", std::nullopt}},
	     R"({"state":"available","version":"0.8.0","notes":null})",
	     R"(Available { version: "0.8.0", notes: none })"},
	    {{Downloading {"0.8.0", 1048576, std::nullopt}},
	     R"({"state":"downloading","version":"0.8.0","received":1048576,"total":null})",
	     R"(Downloading { version: "0.8.0", received: 1048576, total: none })"},
	    {{Ready {"0.8.0", std::string("fixes")}},
	     R"({"state":"ready","version":"0.8.0","notes":"fixes"})",
	     R"(Ready { version: "0.8.0", notes: "fixes" })"},
	    {{Installing {"0.8.0"}}, R"({"state":"installing","version":"0.8.0"})", R"(Installing { version: "0.8.0" })"},
	    {{Failed {std::nullopt, "the \"feed\"\tfailed", FailedStage::Check}},
	     R"({"state":"failed","version":null,"reason":"the \"feed\"\tfailed","stage":"check"})",
	     R"(Failed { version: none, reason: "the \"feed\"\tfailed", stage: Check })"},
	    {{Failed {std::string("0.8.0"), "no\\space", FailedStage::Download}},
	     R"({"state":"failed","version":"0.8.0","reason":"no\\space","stage":"download"})",
	     R"(Failed { version: "0.8.0", reason: "no\\space", stage: Download })"},
	    {{NotOffered {Unavailable::LinuxPackage}},
	     R"({"state":"unavailable","reason":"linux_package"})",
	     "Unavailable { reason: LinuxPackage }"},
	    {{NotOffered {Unavailable::NoBuildForPlatform}},
	     R"({"state":"unavailable","reason":"no_build_for_platform"})",
	     "Unavailable { reason: NoBuildForPlatform }"},
	    {{NotOffered {Unavailable::NotInstalled}},
	     R"({"state":"unavailable","reason":"not_installed"})",
	     "Unavailable { reason: NotInstalled }"},
	    {{NotOffered {Unavailable::NotPublished}},
	     R"({"state":"unavailable","reason":"not_published"})",
	     "Unavailable { reason: NotPublished }"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.state.json(), c.json);
		EXPECT_EQ(c.state.diagnostic(), c.diagnostic);
	}
}

// An AppImage build starts idle if it has a non-empty path; an empty path counts as none. For the
// Debian and no-package kinds a path makes no difference, so the same "/opt/Tolvane.AppImage"
// still ends in linux_package and dev_build.
TEST(UpdateState, TheBuildsPackageKindDecidesTheFirstState) {
	using updates::eligibility::initial_state;
	using updates::eligibility::PackageKind;
	struct Case {
		PackageKind kind;
		std::optional<std::string> appimage;
		const char *json;
	} cases[] = {
	    {PackageKind::AppImage, "/opt/Tolvane.AppImage", R"({"state":"idle"})"},
	    {PackageKind::AppImage, "", R"({"state":"unavailable","reason":"linux_package"})"},
	    {PackageKind::AppImage, std::nullopt, R"({"state":"unavailable","reason":"linux_package"})"},
	    {PackageKind::Debian, "/opt/Tolvane.AppImage", R"({"state":"unavailable","reason":"linux_package"})"},
	    {PackageKind::Rpm, std::nullopt, R"({"state":"unavailable","reason":"linux_package"})"},
	    {PackageKind::None, "/opt/Tolvane.AppImage", R"({"state":"unavailable","reason":"dev_build"})"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(initial_state(c.kind, c.appimage).json(), c.json);
	}
}

TEST(Locations, RowsFollowTheToolAndTheRunningServer) {
	tolvane_cli::TolvaneCli cli;
	// The tool is missing and no configuration directory is set, so the first two rows have to
	// explain themselves through their notes.
	cli.source = {tolvane_cli::Missing {"/opt/t/sidecar/tolvane/tolvane", tolvane_cli::Absence::nothing()}};
	locations::Locations locations(cli);
	server_state::SidecarLocations announced;
	// The one place this server announces; the cache, knowledge and extension places stay unset.
	announced.spill = "/tmp/spill";
	std::vector<locations::Location> rows = locations.rows("/var/logs", announced);
	// The size is asserted first because the indexing below would run past the end of a shorter
	// list.
	ASSERT_EQ(rows.size(), 7u);
	EXPECT_EQ(rows[0].note, "missing — nothing at /opt/t/sidecar/tolvane/tolvane");
	EXPECT_EQ(rows[1].json(), R"({"key":"config","group":"Directories","label":"Config","action":"Open folder",)"
	                          R"("path":null,"note":"unresolved — each tolvane process decides its own"})");
	// An absent cache means that none is in use, so its note differs from the "not announced" of
	// the knowledge and extension rows.
	EXPECT_EQ(rows[3].note, "none — no per-user cache directory could be determined, so results are not cached");
	EXPECT_EQ(rows[4].path, "/tmp/spill");
	// A note stands in for a path, so a row that has its path carries none.
	EXPECT_EQ(rows[4].note, std::nullopt);
	EXPECT_EQ(rows[5].note, "not announced by this local server");
	EXPECT_EQ(rows[6].json(), R"({"key":"extension","group":"Files","label":"DuckDB tolvane extension",)"
	                          R"("action":"Show in folder","path":null,"note":"not announced by this local server"})");
	// Keys match exactly: "Logs" finds nothing, "logs" finds the folder passed in.
	EXPECT_FALSE(locations.located("Logs", "/var/logs", announced));
	EXPECT_EQ(locations.located("logs", "/var/logs", announced)->path, "/var/logs");
}

TEST(Locations, RevealOpensTheNearestExistingPlace) {
	testing::TemporaryFolder folder;
	// The extension folder and one file in it are all that exists; the other paths used below are
	// missing on purpose.
	std::filesystem::create_directories(folder.path() / "extension");
	std::ofstream(folder.path() / "extension" / "tolvane.duckdb_extension") << "x";
	using locations::Location;
	using locations::RevealMode;
	// Fills the fields that reveal is not tested on with placeholders, leaving the place and the
	// mode to each row.
	auto row = [](std::optional<std::string> place, RevealMode mode) {
		return Location {"k", "g", "l", "a", std::move(place), std::string("its note"), mode};
	};
	const std::string file = (folder.path() / "extension" / "tolvane.duckdb_extension").string();
	const std::string gone = (folder.path() / "extension" / "gone.duckdb_extension").string();
	// Three levels are missing here, so the search upwards has to climb to the temporary folder
	// itself.
	const std::string config = (folder.path() / "not" / "yet" / "config").string();
	struct Case {
		Location location;
		std::string opened;
		// True when the place itself exists, false when a folder above it was taken instead.
		bool exact;
		// A missing file turns into opening its folder, even in ShowInFolder mode, because there
		// is no file left to point at.
		bool as_folder;
	} cases[] = {
	    {row(file, RevealMode::ShowInFolder), file, true, false},
	    {row(gone, RevealMode::ShowInFolder), (folder.path() / "extension").string(), false, true},
	    {row(config, RevealMode::OpenFolder), folder.path().string(), false, true},
	};
	for (const Case &c : cases) {
		Outcome<locations::Target> target = locations::reveal(c.location);
		ASSERT_TRUE(target) << target.failure();
		EXPECT_EQ(target.value().place.string(), c.opened);
		EXPECT_EQ(target.value().exact, c.exact) << c.opened;
		EXPECT_EQ(target.value().as_folder, c.as_folder) << c.opened;
	}
	// Without a path the failure quotes the row's note, or "no path" when there is no note either.
	EXPECT_EQ(locations::reveal(row(std::nullopt, RevealMode::OpenFolder)).failure(), "nothing to open: its note");
	EXPECT_EQ(
	    locations::reveal(Location {"k", "g", "l", "a", std::nullopt, std::nullopt, RevealMode::OpenFolder}).failure(),
	    "nothing to open: no path");
	// The path is relative so that the climb can run out: an absolute one would end at the root,
	// which exists. It relies on the working directory holding nothing named "nowhere".
	EXPECT_EQ(locations::reveal(row("nowhere/at/all", RevealMode::OpenFolder)).failure(),
	          "nowhere/at/all does not exist, nor anything above it");
}

TEST(ViewResources, AGraphicsDeviceIsARenderNodeAmongTheDevices) {
	testing::TemporaryFolder folder;
	struct Case {
		const char *folder;
		// An empty list leaves the folder uncreated, and an empty name creates the folder with
		// nothing in it.
		std::vector<const char *> devices;
		bool render_node;
	} cases[] = {
	    {"none", {}, false},
	    {"empty", {""}, false},
	    {"display only", {"card0"}, false},
	    {"render node", {"card0", "renderD128"}, true},
	};
	for (const Case &c : cases) {
		const std::filesystem::path devices = folder.path() / c.folder;
		for (const char *device : c.devices) {
			std::filesystem::create_directories(devices);
			if (*device) {
				// An ordinary empty file is enough, since the test tells "renderD128" from "card0"
				// by name.
				std::ofstream(devices / device) << "";
			}
		}
		EXPECT_EQ(shell::view_resources::has_render_node(devices), c.render_node) << c.folder;
	}
}

// The labels of a menu model's items, a submenu as "label[...]" and a section as "(...)".
std::string shape(GMenuModel *menu) {
	// Calls itself for sections and submenus, so a File submenu with two sections of one item each
	// reads "File[(Settings…) (Quit)]".
	std::string out;
	for (int i = 0, n = g_menu_model_get_n_items(menu); i < n; i++) {
		out += i ? " " : "";
		// The link lookup returns a new reference or null, so each one found is released after
		// use. A section is written without a label, hence the continue.
		if (GMenuModel *section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)) {
			out += "(" + shape(section) + ")";
			g_object_unref(section);
			continue;
		}
		gchar *label = nullptr;
		// The "s" format hands out a copy that must be freed. The label stays null when the item
		// has none, which g_free accepts.
		g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
		out += label ? label : "";
		g_free(label);
		if (GMenuModel *submenu = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SUBMENU)) {
			out += "[" + shape(submenu) + "]";
			g_object_unref(submenu);
		}
	}
	return out;
}

// File and Help are filled in place if present and created if not. In the second row File keeps
// its Close item in a section after Settings, and Help is added at the end. In the third, a
// submenu labelled "file" does not count as File although its id is "file", so a new File goes in
// front of it.
TEST(Menu, ProgramItemsGoIntoFileAndHelpWhateverTheDefaultMenuHolds) {
	auto submenu = [](GMenu *menu, const char *label, const char *id) {
		GMenu *inner = g_menu_new();
		// One item that was there before, to show that existing entries survive.
		g_menu_append(inner, "Close", "app.close");
		GMenuItem *entry = g_menu_item_new_submenu(label, G_MENU_MODEL(inner));
		g_menu_item_set_attribute(entry, menu::SUBMENU_ID, "s", id);
		g_menu_append_item(menu, entry);
		// Appending copies the item's attributes and links into the menu, so the local references
		// can be dropped here without emptying it.
		g_object_unref(entry);
		g_object_unref(inner);
	};
	struct Case {
		const char *name;
		// Makes a new menu for its row; the loop owns it and releases it.
		std::function<GMenu *()> defaults;
		const char *shape;
	} cases[] = {
	    {"the shell's default", menu::default_menu, "File[(Settings…) (Quit)] Help[View Logs Check for Updates…]"},
	    {"no Help submenu",
	     [&] {
		     GMenu *menu = g_menu_new();
		     submenu(menu, "File", "file");
		     return menu;
	     },
	     "File[(Settings…) (Close)] Help[View Logs Check for Updates…]"},
	    {"a lower-case file submenu",
	     [&] {
		     GMenu *menu = g_menu_new();
		     submenu(menu, "file", "file");
		     submenu(menu, "Help", "help");
		     return menu;
	     },
	     "File[(Settings…) (Quit)] file[Close] Help[Close View Logs Check for Updates…]"},
	};
	for (const Case &c : cases) {
		GMenu *menu = c.defaults();
		// Changes the menu it is given, which is why the shape is read from the same object
		// afterwards.
		menu::tolvane_menu(menu);
		EXPECT_EQ(shape(G_MENU_MODEL(menu)), c.shape) << c.name;
		g_object_unref(menu);
	}
}

// Some ids are renamed on the way, such as "view-logs" to "show-logs", while the tab ids pass
// through unchanged. An id that is not the program's own, or differs in case, gives no event.
TEST(Menu, OnlyTheProgramsItemsBecomeEvents) {
	EXPECT_EQ(menu::event_for("view-logs"), "show-logs");
	EXPECT_EQ(menu::event_for("check-updates"), "check-updates");
	EXPECT_EQ(menu::event_for("settings"), "show-settings");
	EXPECT_EQ(menu::event_for("close-tab"), "close-tab");
	EXPECT_EQ(menu::event_for("next-tab"), "next-tab");
	EXPECT_EQ(menu::event_for("previous-tab"), "previous-tab");
	EXPECT_EQ(menu::event_for("quit"), std::nullopt);
	EXPECT_EQ(menu::event_for("Settings"), std::nullopt);
}

TEST(PageAssets, EveryFileIsServedDecompressedAndOnlyHtmlCarriesThePolicy) {
	std::optional<shell::page_assets::Served> page = shell::page_assets::serve("/index.html");
	ASSERT_TRUE(page);
	EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
	// A search that may start at position 0 and nowhere else is a prefix test. Readable HTML at
	// the front also shows that the bytes were decompressed.
	EXPECT_EQ(page->bytes.rfind("<!doctype html>", 0), 0u);
	ASSERT_TRUE(page->policy);
	const std::string base = shell::page_assets::POLICY;
	// The policy is spelled out in full so that loosening it in the shell fails here until this
	// text is changed as well.
	EXPECT_EQ(base, "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
	                "frame-src http://127.0.0.1:* http://localhost:*; connect-src 'self' ipc: http://ipc.localhost");
	EXPECT_EQ(*page->policy, shell::page_assets::policy_for("/index.html"));
	// Every module's hash and then those of the page's two inline scripts (its theme, its first start), each 53
	// characters, after script-src 'self'.
	const std::string &policy = *page->policy;
	size_t hashes_at = policy.find("script-src 'self' ") + std::string("script-src 'self' ").size();
	size_t hashes_end = policy.find("; frame-src");
	std::string hashes = policy.substr(hashes_at, hashes_end - hashes_at);
	size_t modules = 0;
	// Modules are counted from the bundled table, so adding one needs no change here. The length
	// check keeps size() - 3 from wrapping below zero on a short path.
	for (const auto *asset = shell::page_assets::ASSETS_BEGIN; asset != shell::page_assets::ASSETS_END; asset++) {
		modules += asset->path.size() > 3 && asset->path.substr(asset->path.size() - 3) == ".js";
	}
	// A hash of 53 characters and the space after it make 54, and the last has no space. With 3
	// modules and the 2 inline scripts that is 5 * 54 - 1 = 269.
	EXPECT_EQ(hashes.size(), (modules + 2) * 54 - 1) << hashes;

	std::optional<shell::page_assets::Served> script = shell::page_assets::serve("/main.js");
	ASSERT_TRUE(script);
	EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
	EXPECT_FALSE(script->policy);
	EXPECT_EQ(shell::page_assets::serve("/logo.svg")->content_type, "image/svg+xml");
	// The test harness is not among the bundled files, and "/" is not taken to mean the index
	// page.
	EXPECT_FALSE(shell::page_assets::serve("/tests/harness/page-interface.js"));
	EXPECT_FALSE(shell::page_assets::serve("/"));
}

TEST(PageAssets, ThePerfectHashFindsEveryFileInOneSlotOfItsOwn) {
	using namespace shell::page_assets;
	size_t count = static_cast<size_t>(ASSETS_END - ASSETS_BEGIN);
	EXPECT_EQ(ASSET_INDEX.size, count);
	// One displacement for every five files, rounded up: 11 files give (11 + 4) / 5 = 3.
	EXPECT_EQ(ASSET_INDEX.displacement_count, (count + 4) / 5);
	for (const Asset *asset = ASSETS_BEGIN; asset != ASSETS_END; asset++) {
		// Compares addresses: the lookup must return the table's own entry, not merely one with an
		// equal path.
		EXPECT_EQ(find(asset->path), asset) << asset->path;
		EXPECT_EQ(decompressed(*asset).size(), asset->size) << asset->path;
	}
	EXPECT_EQ(PAGE_HASH_INDEX.size, 1u);
	EXPECT_EQ(PAGE_HASHES_BEGIN[PAGE_HASH_INDEX.slot("/index.html")].path, "/index.html");
	// A perfect hash gives unknown paths a slot too, so the lookup has to compare the stored path
	// before it answers.
	EXPECT_EQ(find("/index.htm"), nullptr);
	EXPECT_EQ(policy_for("/main.js").find("'sha256-") != std::string::npos, true);
	// For a script the policy still holds the module hashes but not those of the page's inline
	// scripts, so it is shorter.
	EXPECT_LT(policy_for("/main.js").size(), policy_for("/index.html").size());
}

// The first usable source wins: a given directory is taken as it is, the XDG one gets "/tolvane"
// added, and the home folder gets "/.config/tolvane". A relative XDG path is skipped as if unset.
// With none of them there is no directory at all.
TEST(Setup, TheConfigurationDirectoryFollowsTheRules) {
	struct Case {
		std::optional<std::string> given;
		std::optional<std::string> xdg;
		std::optional<path> home;
		std::optional<path> expected;
	} cases[] = {
	    {std::string("/given/dir"), std::string("/xdg"), path("/home/u"), path("/given/dir")},
	    {std::nullopt, std::string("/xdg"), path("/home/u"), path("/xdg/tolvane")},
	    {std::nullopt, std::string("relative/xdg"), path("/home/u"), path("/home/u/.config/tolvane")},
	    {std::nullopt, std::nullopt, path("/home/u"), path("/home/u/.config/tolvane")},
	    {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
	};
	for (const Case &c : cases) {
		// Starts empty for each row, so nothing carries over from the one before.
		setup::Surroundings surroundings;
		surroundings.tolvane_config_dir = c.given;
		surroundings.xdg_config_home = c.xdg;
		surroundings.home = c.home;
		EXPECT_EQ(setup::resolved_cli(surroundings, false).config_directory, c.expected);
	}
}

// The flag chooses between "packaged" and "development". The platform is part of the expected
// text, so this passes on a linux x86_64 build.
TEST(Setup, TheStartUpNoteNamesTheVersionBuildPlatformAndProcess) {
	EXPECT_EQ(setup::startup_note("0.7.1", true, 4242),
	          "Tolvane 0.7.1 starting: packaged build, linux x86_64, pid 4242");
	EXPECT_EQ(setup::startup_note("0.7.1", false, 4242),
	          "Tolvane 0.7.1 starting: development build, linux x86_64, pid 4242");
}

TEST(Setup, WithoutTolvaneBinTheToolShippedInTheResourceFolderRuns) {
	testing::TemporaryFolder folder;
	path shipped = folder.path() / "sidecar" / "tolvane" / "tolvane";
	std::filesystem::create_directories(shipped.parent_path());
	std::ofstream(shipped) << "#!/bin/sh\n";
	// A newly written file has no execute permission, which a shipped tool would have.
	std::filesystem::permissions(shipped, std::filesystem::perms::owner_all);
	setup::Surroundings surroundings;
	// The other surroundings stay unset, so the resource folder is what leads to the tool.
	surroundings.resource_directory = folder.path();
	tolvane_cli::CliSource source = setup::resolved_cli(surroundings, false).source;
	ASSERT_TRUE(std::holds_alternative<tolvane_cli::File>(source.source));
	EXPECT_EQ(std::get<tolvane_cli::File>(source.source).executable, shipped);
}

// A sender may outlive the window, the loop and the program: what it sends then goes nowhere, and its sink keeps
// what it needs alive.
TEST(PageEvents, DeliverOnTheLoopsThreadToTheWindowWhileItStandsAndNothingAfter) {
	// A context of its own rather than the default one, so no other source can run while the test
	// drains it.
	GMainContext *context = g_main_context_new();
	std::shared_ptr<shell::PageEvents> events = shell::PageEvents::create(runtime::hold(context));
	// From here the context lives by the reference taken through hold. The raw pointer is used to
	// the end of the test, so the sink has to keep the context alive once events is reset.
	g_main_context_unref(context);
	std::vector<std::string> shown;
	const std::thread::id loop_thread = std::this_thread::get_id();
	bool on_loop_thread = true;
	// Writes to the locals without a lock, which is sound as long as delivery happens on the
	// thread that iterates the context; the flag records whether it did.
	events->attach([&](const std::string &event, const std::string &payload) {
		shown.push_back(event + " " + payload);
		on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
	});
	EventSink sink = events->sink();
	// Sent from another thread and joined first, so the event is already queued when the loop
	// below starts.
	std::thread([&sink] { sink("agents-configured", "{}"); }).join();
	// FALSE means do not block: the call returns false once nothing is ready, which ends the loop.
	while (g_main_context_iteration(context, FALSE)) {
	}
	EXPECT_EQ(shown, std::vector<std::string> {"agents-configured {}"});
	EXPECT_TRUE(on_loop_thread);

	// Detaching and dropping the last owner here stands for the window closing; the sink is still
	// called afterwards.
	events->detach();
	events.reset();
	std::thread([&sink] { sink("path-configured", "{}"); }).join();
	while (g_main_context_iteration(context, FALSE)) {
	}
	// Still the single first event: the late one was dropped without reaching the function
	// attached earlier.
	EXPECT_EQ(shown, std::vector<std::string> {"agents-configured {}"});
}

} // namespace
} // namespace tolvane
