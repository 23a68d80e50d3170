/*
 * Runs the session calls against a fake command-line tool and checks what they hand back, which
 * arguments they pass and what becomes of the tool's process. A test scripts the tool's output
 * lines, errors or hanging, makes a call through the cli or straight through the calls beneath it,
 * and then reads the outcome, the notes and the fake's records. The fixture builds the shell's
 * side, whose gate, note sink and children registry the calls share. Several tests swap the wait
 * for the tool's exit for one that gives up at once, so that grace times can be checked without
 * sitting through them. The plain tests cover the approval check, the failure's JSON form and the
 * error line reader.
 */
#include "common/bounded_lines.h"
#include "fake_tool.h"
#include "loop_thread.h"
#include "session/desktop_calls.h"
#include "session/session_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace tolvane::session::session_cli {
namespace {

using namespace std::chrono_literals;
using access_token::AccessToken;
using desktop_calls::DesktopCalls;
using Reason = SessionFailure::Reason;

// The shell's side of the calls: a gate, a note sink that keeps every note, and the children registry.
class SessionCalls : public ::testing::Test {
protected:
	// The initialisers rely on the order of declaration: notes_ and reading are ready before calls
	// uses them, and cli is built from the finished calls. The sink captures its own shared
	// pointer to the notes, so it does not depend on the fixture's lifetime.
	SessionCalls()
	    : calls {launch_gate::LaunchGate::create(),
	             [notes = notes_](const std::string &note) {
		             // The lock is needed because the sink is not tied to the test's thread;
		             // notes() takes the same mutex when it reads.
		             std::lock_guard<std::mutex> lock(notes->mutex);
		             notes->lines.push_back(note);
	             },
	             desktop_children::DesktopChildren::create(), reading.context()},
	      cli(calls) {
	}

	// The key is the tool's command as typed, "auth" and the subcommand with a space between, for
	// example "auth desktop-token".
	void script(const std::string &call, const nlohmann::json &behaviour) {
		fake.script({{"calls", {{call, behaviour}}}});
	}
	std::vector<std::string> notes() {
		std::lock_guard<std::mutex> lock(notes_->mutex);
		// The lines are copied while the lock is held, so a test can go through its copy while
		// more notes arrive.
		return notes_->lines;
	}
	// The arguments after `auth` of the fake's last call.
	std::vector<std::string> last_arguments() {
		// Needs at least one recorded call, since it takes the last record. Dropping the first
		// element leaves the subcommand at the front.
		std::vector<std::string> argv = fake.records().back()["argv"];
		return {argv.begin() + 1, argv.end()};
	}
	int last_pid() {
		return fake.records().back()["pid"];
	}
	// The shell's calls, but an ended call's tool is given no time to exit: only the time it would get is kept.
	DesktopCalls impatient_calls() {
		DesktopCalls impatient = calls;
		// Replaces only the wait for the tool's exit. Answering false means that the tool has not
		// left, so the call goes on to kill it, while the recorded time shows which grace it would
		// have had.
		impatient.exits_in_time = [given = given_](const confined_child::SharedChild &,
		                                           std::chrono::steady_clock::duration time) {
			given->push_back(time);
			return false;
		};
		return impatient;
	}

	struct Notes {
		std::mutex mutex;
		std::vector<std::string> lines;
	};
	// Shared ownership lets the note sink hold the notes by itself, apart from the fixture.
	std::shared_ptr<Notes> notes_ = std::make_shared<Notes>();
	// The times the impatient calls' tools would have been given to exit.
	std::shared_ptr<std::vector<std::chrono::steady_clock::duration>> given_ =
	    std::make_shared<std::vector<std::chrono::steady_clock::duration>>();
	testing::FakeTool fake;
	// Has to stand above calls, which takes its context on construction; it is then also destroyed
	// after calls and cli.
	testing::LoopThread reading;
	DesktopCalls calls;
	TolvaneSessionCli cli;
};

// An empty result means that the call succeeded. Tests compare it directly with a SessionFailure,
// and as an empty optional is unequal to every value, such a comparison also fails when a token
// came back unexpectedly.
template <class T>
std::optional<SessionFailure> failure_of(const SessionOutcome<T> &outcome) {
	if (const auto *failure = std::get_if<SessionFailure>(&outcome)) {
		return *failure;
	}
	return std::nullopt;
}

// What the tool writes is read in lines of at most a mebibyte: longer ones are cut, saying how much, not gathered
// without end.
TEST_F(SessionCalls, ReadsPastLinesBeyondTheBoundOnEitherStream) {
	// Three mebibytes against a bound of one: the first 1 << 20 characters are kept and the
	// remaining 2 << 20 are reported as cut, which is the number in the expected mark.
	const std::string endless(3 << 20, 'x');
	const nlohmann::json token_line = {{"access_token", "after-a-long-line"}, {"expires_at", 4e9}};
	script("auth desktop-token",
	       {{"lines", nlohmann::json::array({endless, token_line.dump()})}, {"stderr", endless + "\nwarning\n"}});
	SessionOutcome<AccessToken> answer = cli.token("work", false, std::nullopt);
	// The streamed text is evaluated only when the assertion fails, and the outcome then holds a
	// failure, so this std::get does not throw on success.
	ASSERT_TRUE(std::holds_alternative<AccessToken>(answer)) << std::get<SessionFailure>(answer).display();
	EXPECT_EQ(std::get<AccessToken>(answer).access_token, "after-a-long-line");
	std::vector<std::string> noted = notes();
	// Both streams carry the long line, yet two notes are expected in all: the cut line and the
	// warning behind it. The token after the long line on the other stream must still be found.
	ASSERT_EQ(noted.size(), 2u);
	EXPECT_EQ(noted[0], "tolvane auth desktop-token: " + std::string(1u << 20, 'x') + cut_line_mark(2u << 20));
	EXPECT_EQ(noted[1], "tolvane auth desktop-token: warning");
}

TEST_F(SessionCalls, SignInSendsTheSwitchThenTheCodeAndAnswersTheApprovedToken) {
	script("auth desktop-sign-in", {{"switched_to", "https://elsewhere.example"}, {"approve_after", 0.2}});
	std::vector<std::string> seen;
	// The notices arrive while sign_in is still running, and its return value brings the token at
	// the end. The list records them in order, because the switch to another endpoint has to be
	// told before the code is shown.
	auto outcome = cli.sign_in("work", "https://svc.example", CallCancel(), [&](const SignInNotice &notice) {
		if (const auto *approval = std::get_if<Approval>(&notice)) {
			seen.push_back("code " + approval->user_code + " " + approval->link);
		} else {
			seen.push_back("switch " + std::get<SwitchNotice>(notice).endpoint);
		}
	});
	ASSERT_FALSE(failure_of(outcome)) << failure_of(outcome)->display();
	EXPECT_EQ(std::get<AccessToken>(outcome).access_token, "fake-signed-in-token-1");
	EXPECT_EQ(seen, (std::vector<std::string> {"switch https://elsewhere.example",
	                                           "code FAKE-CODE http://127.0.0.1/approve"}));
	// The endpoint passed is the one asked for, not the one the service switched to. The last
	// argument is this process's own pid, handed over with --exit-with-parent.
	EXPECT_EQ(last_arguments(),
	          (std::vector<std::string> {"desktop-sign-in", "--profile", "work", "--endpoint", "https://svc.example",
	                                     "--exit-with-parent", std::to_string(::getpid())}));
}

TEST_F(SessionCalls, ACancelledSignInEndsWithoutAGraceAndKillsTheTool) {
	// The tool would wait for an approval without end, so only the cancel can finish this call.
	script("auth desktop-sign-in", {{"approve_after", "never"}});
	CallCancel cancel;
	// The user cancels once the code is shown.
	auto outcome =
	    TolvaneSessionCli(impatient_calls()).sign_in("work", "https://svc", cancel, [&](const SignInNotice &) {
		    // Cancelling from inside the notice guarantees that the tool is already running and
		    // has offered its code, which sets this apart from the next test.
		    cancel.cancel();
	    });
	EXPECT_EQ(failure_of(outcome), SessionFailure(Reason::Cancelled));
	// A token call's tool gets 5 s of grace after a cancel; the sign-in's gets none and is killed once the cancel
	// is seen.
	EXPECT_TRUE(given_->empty()) << "the tool was given a grace";
	// The check comes straight after the return, so sign_in has to have ended the process by
	// itself and may not leave that for later.
	EXPECT_FALSE(testing::process_runs(last_pid()));
}

TEST_F(SessionCalls, ASignInCancelledBeforeItStartsStartsNothing) {
	CallCancel cancel;
	cancel.cancel();
	auto outcome = cli.sign_in("work", "https://svc", cancel, [](const SignInNotice &) {});
	EXPECT_EQ(failure_of(outcome), SessionFailure(Reason::Cancelled));
	// The outcome alone would look the same had the tool been started and killed; the empty
	// records show that it was not run.
	EXPECT_TRUE(fake.records().empty());
}

TEST_F(SessionCalls, ACodeThatIsNotOneToShowEndsTheSignIn) {
	// The link is well formed, but its scheme is ftp. As the approval never comes, the call must
	// end on its own account once it has turned the code down.
	script("auth desktop-sign-in", {{"approval", {{"link", "ftp://127.0.0.1/approve"}}}, {"approve_after", "never"}});
	bool notified = false;
	auto outcome = cli.sign_in("work", "https://svc", CallCancel(), [&](const SignInNotice &) { notified = true; });
	EXPECT_EQ(failure_of(outcome), SessionFailure::failed(NOT_ONE_TO_SHOW));
	// The offer is judged before the notice goes out, so the user does not see a code or link that
	// was refused.
	EXPECT_FALSE(notified);
	EXPECT_FALSE(testing::process_runs(last_pid()));
}

// The code must be 1 to 64 bytes long, without spaces or non-ASCII characters. The link must be a
// full http or https URL with a host, and blanks in it, the Unicode ones included, are refused
// instead of being escaped.
TEST(ApprovalOffered, ShowsOnlyACodeAndAnHttpLinkWithAHost) {
	struct Case {
		const char *name;
		ApprovalLine line;
		std::optional<std::string> shown_link;
	};
	const Case cases[] = {
	    {"plain", {"ABCD-1234", "https://svc.example/approve?c=1", 1.5}, "https://svc.example/approve?c=1"},
	    {"upper-case scheme and host", {"C", "HTTPS://SVC.Example/Approve", 1}, "https://svc.example/Approve"},
	    {"http", {"C", "http://127.0.0.1:8080/a", 1}, "http://127.0.0.1:8080/a"},
	    {"a 64-byte code", {std::string(64, 'x'), "https://h/", 1}, "https://h/"},
	    {"an empty code", {"", "https://h/", 1}, std::nullopt},
	    {"a 65-byte code", {std::string(65, 'x'), "https://h/", 1}, std::nullopt},
	    {"a space in the code", {"AB CD", "https://h/", 1}, std::nullopt},
	    {"a non-ASCII code", {"C\xc3\xa9", "https://h/", 1}, std::nullopt},
	    {"ftp", {"C", "ftp://h/a", 1}, std::nullopt},
	    {"not a URL", {"C", "approve here", 1}, std::nullopt},
	    {"a relative link", {"C", "/approve", 1}, std::nullopt},
	    {"a space in the link", {"C", "https://h/a b", 1}, std::nullopt},
	    {"a line separator in the link", {"C", "https://h/a\u2028", 1}, std::nullopt},
	    {"a no-break space in the link", {"C", "https://h/a\u00a0", 1}, std::nullopt},
	    {"no host", {"C", "https:///approve", 1}, std::nullopt},
	    {"javascript", {"C", "javascript:alert(1)", 1}, std::nullopt},
	};
	for (const Case &c : cases) {
		std::optional<Approval> approval = offered(c.line);
		// Asserting that both sides agree comes first, so that shown_link holds a value below
		// whenever the approval does.
		ASSERT_EQ(approval.has_value(), c.shown_link.has_value()) << c.name;
		if (approval) {
			EXPECT_EQ(approval->link, *c.shown_link) << c.name;
			EXPECT_EQ(approval->user_code, c.line.user_code);
		}
	}
	// The keys come out in the order user_code, link, expires_at, which is not alphabetical, so
	// the object must keep its insertion order. The time stays a floating-point number and prints
	// as 1.0.
	EXPECT_EQ(Approval({"C", "https://h/", 1.0}).to_json().dump(),
	          R"({"user_code":"C","link":"https://h/","expires_at":1.0})");
}

// The error word must match exactly: "Denied" with a capital is unknown. So are "cancelled" and
// "gate_closed", although this program has reasons of those names, because they are not taken from
// the tool. A known reason wins over the tool's stderr; for an unknown one, or no answer at all,
// the text after "Error: " is used if there is one. Of two error lines the last counts, and a line
// with an extra or repeated key is no error line.
TEST_F(SessionCalls, EveryReasonOfTheToolBecomesItsFailure) {
	struct Case {
		nlohmann::json behaviour;
		SessionFailure failure;
	};
	const Case cases[] = {
	    {{{"error", "denied"}}, SessionFailure(Reason::Denied)},
	    {{{"error", "expired"}}, SessionFailure(Reason::Expired)},
	    {{{"error", "no_browser_sign_in"}}, SessionFailure(Reason::NoBrowserSignIn)},
	    {{{"error", "unreachable"}}, SessionFailure(Reason::Unreachable)},
	    {{{"error", "not_saved"}}, SessionFailure(Reason::NotSaved)},
	    {{{"error", "ended"}}, SessionFailure(Reason::Ended)},
	    {{{"error", "not_signed_in"}}, SessionFailure(Reason::NotSignedIn)},
	    {{{"error", "role_not_held"}}, SessionFailure(Reason::RoleNotHeld)},
	    {{{"error", "cancelled"}},
	     SessionFailure::failed(
	         "tolvane auth desktop-token answered the error \"cancelled\", which this program does not know")},
	    {{{"error", "Denied"}},
	     SessionFailure::failed(
	         "tolvane auth desktop-token answered the error \"Denied\", which this program does not know")},
	    {{{"error", "quota_exceeded"}},
	     SessionFailure::failed(
	         "tolvane auth desktop-token answered the error \"quota_exceeded\", which this program does not know")},
	    {{{"error", "denied"}, {"stderr", "Error: the service said no\n"}}, SessionFailure(Reason::Denied)},
	    {{{"error", "gate_closed"}, {"stderr", "Error: the service said no\n"}},
	     SessionFailure::failed("the service said no")},
	    {{{"lines", {R"({"error":"expired"})", R"({"error":"unreachable"})"}}}, SessionFailure(Reason::Unreachable)},
	    {{{"lines", {"{\"error\":\"ended\"}\r"}}}, SessionFailure(Reason::Ended)},
	    {{{"lines", {R"({"error":"ended","detail":1})"}}},
	     SessionFailure::failed("tolvane auth desktop-token gave no answer")},
	    {{{"lines", {R"({"error":"ended","error":"ended"})"}}},
	     SessionFailure::failed("tolvane auth desktop-token gave no answer")},
	    {{{"lines", nlohmann::json::array()}}, SessionFailure::failed("tolvane auth desktop-token gave no answer")},
	    {{{"lines", nlohmann::json::array()}, {"stderr", "warning: slow\nError: no such profile\n"}, {"exit", 1}},
	     SessionFailure::failed("no such profile")},
	};
	for (const Case &c : cases) {
		script("auth desktop-token", c.behaviour);
		auto outcome = cli.token("work", false, std::nullopt);
		// Compares the reason and the message together, so the exact wording of each failure is
		// pinned too.
		EXPECT_EQ(failure_of(outcome), c.failure)
		    << c.behaviour.dump() << " gave " << (failure_of(outcome) ? failure_of(outcome)->display() : "a token");
	}
	EXPECT_NE(std::find(notes().begin(), notes().end(), "tolvane auth desktop-token: warning: slow"), notes().end());
}

TEST_F(SessionCalls, AnAnswerWinsOverAnEarlierErrorLine) {
	// The error line comes first here, so a reader that stopped at it would miss the token. An
	// error is therefore only held back until the output ends without an answer.
	script("auth desktop-token",
	       {{"lines", {R"({"error":"unreachable"})", R"({"access_token":"t","expires_at":4e9,"role_id":4})"}}});
	auto outcome = cli.token("work", false, std::nullopt);
	ASSERT_FALSE(failure_of(outcome));
	EXPECT_EQ(std::get<AccessToken>(outcome).access_token, "t");
	// RoleId::of gives an optional, as does the token's role, so this also fails if the role were
	// absent.
	EXPECT_EQ(std::get<AccessToken>(outcome).role_id, role_id::RoleId::of(4));
}

TEST_F(SessionCalls, PassesEachOperationsArgumentsAndReadsItsAnswer) {
	// This first call also makes the fake issue a token, which the call without --renew below must
	// then get back.
	auto renewed = cli.token("work", true, CallCancel());
	ASSERT_FALSE(failure_of(renewed));
	EXPECT_EQ(last_arguments(), (std::vector<std::string> {"desktop-token", "--profile", "work", "--renew"}));
	auto current = cli.token("work", false, std::nullopt);
	EXPECT_EQ(last_arguments(), (std::vector<std::string> {"desktop-token", "--profile", "work"}));
	EXPECT_EQ(std::get<AccessToken>(current).access_token, std::get<AccessToken>(renewed).access_token)
	    << "a token with time left is answered again";

	// The star takes the role out of the optional that RoleId::of returns; the tool then gets the
	// number as decimal text.
	auto switched = cli.switch_role("work", *role_id::RoleId::of(12));
	EXPECT_EQ(last_arguments(),
	          (std::vector<std::string> {"desktop-switch-role", "--profile", "work", "--role-id", "12"}));
	EXPECT_EQ(std::get<AccessToken>(switched).role_id, role_id::RoleId::of(12));

	EXPECT_EQ(std::get<bool>(cli.sign_out("work")), true);
	EXPECT_EQ(last_arguments(), (std::vector<std::string> {"desktop-sign-out", "--profile", "work"}));
	// Blanks around and inside the answer are accepted. A false is still a proper answer, returned
	// as a bool and not as a failure.
	script("auth desktop-sign-out", {{"lines", {"  {\"signed_out\": false}  "}}});
	EXPECT_EQ(std::get<bool>(cli.sign_out("work")), false);
}

TEST_F(SessionCalls, AClosedGateRefusesTheCallAndStartsNothing) {
	// Closing the gate through the fixture's calls is enough, since cli was built from them and
	// goes through the same gate.
	calls.gate->close();
	EXPECT_EQ(failure_of(cli.token("work", false, std::nullopt)), SessionFailure(Reason::GateClosed));
	EXPECT_TRUE(fake.records().empty());
}

TEST_F(SessionCalls, AGateThatClosesDuringTheCallEndsIt) {
	// With no output and a tool that stays, nothing but the gate or the time-out can end this
	// call.
	script("auth desktop-token", {{"lines", nlohmann::json::array()}, {"hang", true}});
	// run blocks the test's thread, so the gate has to be closed from another one. Waiting for the
	// first record makes sure that the tool has started; an earlier close would only repeat the
	// refusal tested above.
	std::thread closer([&] {
		fake.await_records(1);
		calls.gate->close();
	});
	// The reader given here accepts no line at all, so no answer can end the call. The 30 s
	// time-out leaves ample room for the gate to close first, and the grace of 0 s keeps the end
	// quick.
	auto outcome = calls.run<AccessToken>(
	    {"desktop-token", "--profile", "work"}, 30s, std::nullopt, [](const std::string &) { return std::nullopt; },
	    0s);
	// The thread uses the fixture and must be joined before it goes out of scope; destroying a
	// joinable std::thread terminates the program.
	closer.join();
	// A call that ran to its time-out would say it gave no answer instead.
	EXPECT_EQ(failure_of(outcome), SessionFailure(Reason::GateClosed));
	EXPECT_FALSE(testing::process_runs(last_pid()));
}

TEST_F(SessionCalls, AToolThatNeverAnswersTimesOutAndIsKilledAfterItsGrace) {
	script("auth desktop-token", {{"lines", nlohmann::json::array()}, {"hang", true}});
	const auto start = std::chrono::steady_clock::now();
	// The two times are kept apart on purpose: 1 s is how long an answer is awaited, and 3 s is
	// the grace after that. The impatient calls only write the grace down, so the test takes about
	// one second, not four.
	auto outcome = impatient_calls().run<AccessToken>(
	    {"desktop-token", "--profile", "work"}, 1s, std::nullopt, [](const std::string &) { return std::nullopt; }, 3s);
	const auto took = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(failure_of(outcome),
	          SessionFailure::failed("tolvane auth desktop-token gave no answer within 1 seconds"));
	EXPECT_GE(took, 1s) << "the time-out";
	// Exactly one entry is expected, so the tool is asked to leave once and then killed.
	EXPECT_EQ(*given_, (std::vector<std::chrono::steady_clock::duration> {3s}))
	    << "after the time-out it is given its grace, not the time an answered tool may stay";
	EXPECT_FALSE(testing::process_runs(last_pid()));
}

TEST_F(SessionCalls, AnAnsweredToolThatStaysIsEndedAfterFiveSeconds) {
	// No lines are scripted, so the fake gives its usual token and then stays, unlike the hanging
	// calls above that say nothing.
	script("auth desktop-token", {{"hang", true}});
	auto outcome = TolvaneSessionCli(impatient_calls()).token("work", false, std::nullopt);
	// Having to end the tool does not spoil the answer it has already given.
	EXPECT_FALSE(failure_of(outcome));
	EXPECT_EQ(*given_, (std::vector<std::chrono::steady_clock::duration> {5s}));
	EXPECT_FALSE(testing::process_runs(last_pid()));
}

// The reason stands alone in the JSON unless it is "failed", which brings its message along. Only
// that JSON message is shortened; display returns it in full.
TEST(SessionFailureForm, SerialisesTheReasonAndAShortenedMessage) {
	struct Case {
		SessionFailure failure;
		std::string json;
		std::string display;
	};
	// One character over the limit of 300: the first 299 are kept and an ellipsis takes the last
	// place, so the result is 300 characters long again. A message of exactly 300 is left as it
	// is.
	const std::string long_message(301, 'm');
	const std::string exact_message(300, 'e');
	// This one has 301 characters but 302 bytes, as é takes two bytes in UTF-8. The cut must not
	// leave half of it behind: the result is 299 times w and the ellipsis.
	const std::string wide_message = std::string(300, 'w') + "\u00e9";
	const Case cases[] = {
	    {SessionFailure(Reason::GateClosed), R"({"reason":"gate_closed"})", "Tolvane is installing an update"},
	    {SessionFailure(Reason::Unreachable), R"({"reason":"unreachable"})", "the Tolvane server could not be reached"},
	    {SessionFailure(Reason::Denied), R"({"reason":"denied"})", "the sign-in was declined"},
	    {SessionFailure(Reason::Cancelled), R"({"reason":"cancelled"})", "the sign-in was cancelled"},
	    {SessionFailure(Reason::RoleNotHeld), R"({"reason":"role_not_held"})", "you do not hold that role any more"},
	    {SessionFailure::failed("boom"), R"({"message":"boom","reason":"failed"})", "boom"},
	    {SessionFailure::failed(long_message),
	     R"({"message":")" + std::string(299, 'm') + "\u2026" + R"(","reason":"failed"})", long_message},
	    {SessionFailure::failed(exact_message), R"({"message":")" + exact_message + R"(","reason":"failed"})",
	     exact_message},
	    {SessionFailure::failed(wide_message),
	     R"({"message":")" + std::string(299, 'w') + "\u2026" + R"(","reason":"failed"})", wide_message},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.failure.to_json().dump(), c.json);
		EXPECT_EQ(c.failure.display(), c.display);
	}
}

// Any string will do as the error, since telling known words from unknown ones is left to the
// caller. A repeated key is refused, which the reader has to notice while parsing: an ordinary
// json parse would keep just one of the two and the line would look valid.
TEST(ErrorLineForm, IsAnObjectWithTheErrorKeyAlone) {
	struct Case {
		const char *line;
		std::optional<std::string> error;
	};
	const Case cases[] = {
	    {R"({"error":"denied"})", "denied"},
	    {R"(  {"error" : "whatever"}  )", "whatever"},
	    {R"({"error":"denied","x":1})", std::nullopt},
	    {R"({"error":"a","error":"b"})", std::nullopt},
	    {R"({"error":3})", std::nullopt},
	    {R"({})", std::nullopt},
	    {R"(["error"])", std::nullopt},
	};
	for (const Case &c : cases) {
		// A line that does not fit gives nothing instead of throwing, so other output of the tool
		// can be passed through the same reader.
		EXPECT_EQ(desktop_calls::ErrorLine::read(c.line), c.error) << c.line;
	}
}

} // namespace
} // namespace tolvane::session::session_cli
