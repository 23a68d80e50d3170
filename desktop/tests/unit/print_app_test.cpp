#include "local_server_fixtures.h"
#include "page_calls.h"
#include "shell/app_printing.h"

#include <gtest/gtest.h>

namespace tolvane::app_printing {
namespace {

using nlohmann::json;

std::string refused(const std::string &url) {
	return "refused to print " + url + ": not a print snapshot of this server";
}

TEST(SnapshotUrlCheck, AcceptsOnlyASnapshotPathOnTheServersOrigin) {
	const std::string base = "http://127.0.0.1:4100";
	const char *const accepted[] = {
	    "http://127.0.0.1:4100/print-snapshots/a/b",
	    "http://127.0.0.1:4100/print-snapshots/app%20one/7f3e",
	};
	for (const char *url : accepted) {
		Outcome<SnapshotUrl> checked = SnapshotUrl::on_sidecar(base, url);
		ASSERT_TRUE(checked.ok()) << url;
		EXPECT_EQ(checked.value().text(), url);
	}
	const char *const refused_urls[] = {
	    "http://localhost:4100/print-snapshots/a/b",
	    "http://127.0.0.1:4101/print-snapshots/a/b",
	    "https://127.0.0.1:4100/print-snapshots/a/b",
	    "http://127.0.0.1:4100/print-snapshots/a",
	    "http://127.0.0.1:4100/print-snapshots/a/b/c",
	    "http://127.0.0.1:4100/print-snapshots/a/b/",
	    "http://127.0.0.1:4100/print-snapshots//b",
	    "http://127.0.0.1:4100/snapshots/a/b",
	    "http://127.0.0.1:4100/print-snapshots/a/b?",
	    "http://127.0.0.1:4100/print-snapshots/a/b?page=1",
	    "http://127.0.0.1:4100/print-snapshots/a/b#",
	    "http://127.0.0.1:4100/print-snapshots/a/b#top",
	    "/print-snapshots/a/b",
	    "not a url",
	};
	for (const char *url : refused_urls) {
		Outcome<SnapshotUrl> checked = SnapshotUrl::on_sidecar(base, url);
		ASSERT_FALSE(checked.ok()) << url;
		EXPECT_EQ(checked.failure(), refused(url));
	}
	EXPECT_FALSE(SnapshotUrl::on_sidecar("not a base", "http://127.0.0.1:4100/print-snapshots/a/b").ok());
}

TEST(PrintApp, RefusesWithoutARunningServerOrForAnotherAddress) {
	testing::TestApp test;
	test.app.printing = std::make_shared<AppPrinting>(nullptr, nullptr, Printer(), test.note_sink());
	commands::Desktop desktop;
	testing::PageCalls page {test.app, desktop};
	const json args = {{"url", "http://127.0.0.1:4100/print-snapshots/a/b"}, {"title", "Sales"}};
	EXPECT_EQ(page.call("print_app", args), R"({"ok":false,"error":"server not started"})");
	const std::string log = testing::file_text(test.app.log->log_files().app_log());
	EXPECT_EQ(log.find("server not started"), std::string::npos) << log;
	EXPECT_EQ(page.call("print_app", {{"url", "x"}}),
	          "refused: invalid args `title` for command `print_app`: missing required key");

	auto session = test.kept("work", testing::hour_token("first", 1));
	ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(),
	                                     test.launched("work", testing::hour_token("first", 1)), session));
	const std::string elsewhere =
	    "http://localhost:" + std::to_string(test.app.server->live_handshake()->port) + "/print-snapshots/a/b";
	EXPECT_EQ(page.call("print_app", {{"url", elsewhere}, {"title", "Sales"}}),
	          R"({"ok":false,"error":)" + json(refused(elsewhere)).dump() + "}");
	EXPECT_NE(testing::file_text(test.app.log->log_files().app_log()).find(refused(elsewhere)), std::string::npos);
	test.app.server->stop();
}

} // namespace
} // namespace tolvane::app_printing
