#include "fake_tool.h"
#include "page_calls.h"
#include "process/child.h"
#include "session/kept_session.h"
#include "session_fixtures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>
#include <thread>

namespace tolvane::session::kept_session {
namespace {

using namespace std::chrono_literals;
using session_index_file::IndexStamp;
using testing::ScriptedCli;
using testing::token_of;
using Reason = SessionFailure::Reason;

// Runs the loop until the session waits for its next round again, after rounds that armed a wait since `armings`
// were counted: whatever those rounds began has ended by then.
bool rests_since(const testing::TestTicks &ticks, size_t armings) {
	return testing::run_loop_until([&] { return ticks.armings() > armings && ticks.armed() == 1; });
}

// Runs the session's next round, due a poll from now, and the rounds it leads to, until the session rests.
bool next_round(testing::TestTicks &ticks) {
	const size_t armings = ticks.armings();
	ticks.advance(testing::QUICK_POLL);
	return rests_since(ticks, armings);
}

// On a session at rest, moves `ticks` on by `delay` less a millisecond, then by that millisecond: call number
// `count` must come only then. `calls` answers how many calls were made.
void expect_call_after(testing::TestTicks &ticks, const std::function<size_t()> &calls, size_t count,
                       std::chrono::milliseconds delay, const std::string &what) {
	ASSERT_EQ(calls(), count - 1);
	ticks.advance(delay - 1ms);
	// The rounds the clock passed ran as it moved: each that began no renewal waits again.
	EXPECT_EQ(ticks.armed(), 1u) << what << " came before its delay";
	const size_t armings = ticks.armings();
	ticks.advance(1ms);
	ASSERT_TRUE(rests_since(ticks, armings)) << what << ": the session did not wait again";
	EXPECT_EQ(calls(), count) << what << " did not come at its delay";
}

// A kept session over a scripted CLI, a clock of its own and a sessions-file stamp the test sets; its rounds wait
// on `ticks`, which only the test moves.
class KeptSessions : public ::testing::Test {
protected:
	~KeptSessions() override {
		for (SessionHandle &handle : handles) {
			handle.stop_keeping();
		}
	}

	// Keeps the token with the callbacks of `events`, or with these.
	SessionHandle keep_token(AccessToken token, std::optional<IndexStamp> seen = IndexStamp {1, 1, 1},
	                         OnToken on_token = nullptr, OnRole on_role = nullptr) {
		set_stamp(seen);
		// A renewal on the pool may still run when the test is gone: it shares the stamp, not the test.
		desktop_session::DesktopSession session {"work", std::move(token),
		                                         testing::quick_deps(cli, clock.reader(), [shared = stamp_] {
			                                         std::lock_guard<std::mutex> lock(shared->mutex);
			                                         return shared->stamp;
		                                         })};
		session.deps.steady_now = ticks.reader();
		session.deps.after = ticks.timer();
		handles.push_back(
		    SessionHandle::kept_current(std::move(session), seen, on_token ? std::move(on_token) : events.on_token(),
		                                on_role ? std::move(on_role) : events.on_role(), events.on_end()));
		return handles.back();
	}
	void set_stamp(std::optional<IndexStamp> value) {
		std::lock_guard<std::mutex> lock(stamp_->mutex);
		stamp_->stamp = value;
	}
	std::chrono::system_clock::time_point in(std::chrono::seconds from_now) const {
		return clock.now() + from_now;
	}
	void expect_call_after(size_t count, std::chrono::milliseconds delay, const std::string &what) {
		kept_session::expect_call_after(
		    ticks, [this] { return cli->calls().size(); }, count, delay, what);
	}
	// Asks for a renewal and runs the loop until the session rests after it.
	bool renews_now(const SessionHandle &handle) {
		const size_t armings = ticks.armings();
		handle.renew_now();
		return rests_since(ticks, armings);
	}

	std::shared_ptr<ScriptedCli> cli = std::make_shared<ScriptedCli>();
	testing::TestClock clock;
	testing::SessionEvents events;
	struct Stamp {
		std::mutex mutex;
		std::optional<IndexStamp> stamp;
	};
	std::shared_ptr<Stamp> stamp_ = std::make_shared<Stamp>();
	std::vector<SessionHandle> handles;
	testing::TestTicks ticks;
};

TEST_F(KeptSessions, RenewsByExpiryOnlyOnceThreeHundredSecondsOrLessAreLeft) {
	struct Case {
		std::chrono::seconds left;
		bool renewed;
	};
	for (const Case &c : {Case {301s, false}, Case {300s, true}, Case {-10s, true}}) {
		cli = std::make_shared<ScriptedCli>();
		cli->answer_by_default(token_of("fresh", in(3600s)));
		ticks = testing::TestTicks();
		keep_token(token_of("old", in(c.left)));
		// The first round, and the one after it.
		ASSERT_TRUE(rests_since(ticks, 0)) << c.left.count();
		ASSERT_TRUE(next_round(ticks)) << c.left.count();
		std::vector<ScriptedCli::Call> calls = cli->calls();
		ASSERT_EQ(calls.size(), c.renewed ? 1u : 0u) << c.left.count();
		if (c.renewed) {
			EXPECT_FALSE(calls.front().renew) << "an expiring token is fetched, not forced";
			EXPECT_EQ(events.seen(), std::vector<std::string> {"token fresh"});
		}
		handles.back().stop_keeping();
		events = testing::SessionEvents();
	}
}

TEST_F(KeptSessions, RenewNowForcesOneRenewalPerSpacingAndNoneOnARunningCall) {
	cli->answer_by_default(token_of("forced", in(3600s)));
	SessionHandle handle = keep_token(token_of("old", in(3600s)));
	ASSERT_TRUE(rests_since(ticks, 0));
	ASSERT_TRUE(renews_now(handle));
	ASSERT_EQ(cli->calls().size(), 1u);
	EXPECT_TRUE(cli->calls().front().renew);
	// A second request kept would be renewed in the next round.
	handle.renew_now();
	ASSERT_TRUE(next_round(ticks));
	EXPECT_EQ(cli->calls().size(), 1u) << "the second request came within the spacing";

	ticks.advance(300ms);
	cli->block_token_calls(true);
	handle.renew_now();
	ASSERT_EQ(cli->await_calls(2).size(), 2u);
	const size_t armings = ticks.armings();
	ticks.advance(300ms);
	handle.renew_now();
	cli->block_token_calls(false);
	ASSERT_TRUE(rests_since(ticks, armings));
	ASSERT_TRUE(next_round(ticks));
	EXPECT_EQ(cli->calls().size(), 2u) << "a request during a running call has no effect";
}

TEST_F(KeptSessions, RenewNowSaysWhenTheTokenJustRenewedOnRequestIsRefusedToo) {
	cli->answer_by_default(token_of("forced", in(3600s)));
	SessionHandle handle = keep_token(token_of("old", in(3600s)));
	EXPECT_EQ(handle.renew_now(), RenewAsk::Accepted);
	EXPECT_EQ(events.await(1), std::vector<std::string> {"token forced"});
	EXPECT_EQ(handle.renew_now(), RenewAsk::RefusedAgain) << "the token renewed a moment ago is refused too";

	// Once the spacing has passed, a refusal is renewed again; one heard while that renewal runs is old news.
	ticks.advance(300ms);
	cli->block_token_calls(true);
	EXPECT_EQ(handle.renew_now(), RenewAsk::Accepted);
	ASSERT_EQ(cli->await_calls(2).size(), 2u);
	EXPECT_EQ(handle.renew_now(), RenewAsk::Ignored);
}

TEST_F(KeptSessions, RenewsWhenTheSessionsFileChangesButNotWhenItGoes) {
	cli->answer_by_default(token_of("same", in(3600s)));
	keep_token(token_of("same", in(3600s)), IndexStamp {10, 5, 0});
	ASSERT_TRUE(rests_since(ticks, 0));
	ASSERT_TRUE(next_round(ticks));
	EXPECT_TRUE(cli->calls().empty()) << "an unchanged file";

	set_stamp(IndexStamp {10, 5, 1});
	ASSERT_TRUE(next_round(ticks));
	ASSERT_EQ(cli->calls().size(), 1u) << "only the nanoseconds changed";
	EXPECT_FALSE(cli->calls().front().renew);
	set_stamp(std::nullopt);
	ASSERT_TRUE(next_round(ticks));
	EXPECT_EQ(cli->calls().size(), 1u) << "a removed file";
	EXPECT_TRUE(events.seen().empty()) << "the same token text calls no on_token";
}

TEST_F(KeptSessions, RenewsWhenTheSessionsFileAppearsWhereNoneWasSeen) {
	cli->answer_by_default(token_of("same", in(3600s)));
	keep_token(token_of("same", in(3600s)), std::nullopt);
	ASSERT_TRUE(rests_since(ticks, 0));
	EXPECT_TRUE(cli->calls().empty());
	set_stamp(IndexStamp {1, 2, 3});
	ASSERT_TRUE(next_round(ticks));
	EXPECT_EQ(cli->calls().size(), 1u);
}

TEST_F(KeptSessions, ReportsANewTokenARoleChangeOrTheEndAsTheAnswerSays) {
	struct Case {
		const char *name;
		AccessToken held;
		SessionOutcome<AccessToken> answer;
		std::vector<std::string> events;
	};
	const Case cases[] = {
	    {"a new token", token_of("old", in(3600s), 3), token_of("new", in(3600s), 3), {"token new"}},
	    {"a role changed outside", token_of("old", in(3600s), 3), token_of("new", in(3600s), 5), {"role 5"}},
	    {"a role where none was held", token_of("old", in(3600s)), token_of("new", in(3600s), 5), {"token new"}},
	    {"another sign-in",
	     token_of("old", in(3600s)),
	     token_of("new", in(3600s), std::nullopt, "other"),
	     {"end ended_by_server"}},
	    {"no sign-in where one was held",
	     token_of("old", in(3600s)),
	     token_of("new", in(3600s), std::nullopt, std::nullopt),
	     {"end ended_by_server"}},
	    {"the tool lost the sign-in",
	     token_of("old", in(3600s)),
	     SessionFailure(Reason::NotSignedIn),
	     {"end ended_by_server"}},
	    {"the session ended", token_of("old", in(3600s)), SessionFailure(Reason::Ended), {"end ended_by_server"}},
	    {"not saved", token_of("old", in(3600s)), SessionFailure(Reason::NotSaved), {"end not_saved"}},
	};
	for (const Case &c : cases) {
		cli = std::make_shared<ScriptedCli>();
		cli->then_answer(c.answer);
		events = testing::SessionEvents();
		ticks = testing::TestTicks();
		SessionHandle handle = keep_token(c.held);
		handle.renew_now();
		EXPECT_EQ(events.await(c.events.size()), c.events) << c.name;
		// Once ended the renewals end; otherwise the session goes on round after round.
		const bool ended = c.events.front().rfind("end", 0) == 0;
		EXPECT_TRUE(ended ? events.await_released() : rests_since(ticks, 0) && next_round(ticks))
		    << c.name << ": the renewals";
		EXPECT_EQ(events.seen(), c.events) << c.name << ": reported once";
		if (ended) {
			EXPECT_TRUE(std::holds_alternative<NotKept>(handle.renewed(RenewalCause::Asked))) << c.name;
		}
		handle.stop_keeping();
	}
}

TEST_F(KeptSessions, RetriesFailedRenewalsAfterTheDelaysAndStartsAgainAfterASuccess) {
	for (int i = 0; i < 3; ++i) {
		cli->then_answer(SessionFailure(Reason::Unreachable));
	}
	cli->then_answer(token_of("renewed", in(3600s)));
	cli->then_answer(SessionFailure(Reason::Unreachable));
	cli->answer_by_default(token_of("renewed", in(3600s)));
	SessionHandle handle = keep_token(token_of("old", in(3600s)));
	ASSERT_TRUE(renews_now(handle));
	const std::chrono::milliseconds delays[] = {100ms, 200ms, 400ms};
	for (size_t i = 0; i < 3; ++i) {
		expect_call_after(i + 2, delays[i], "retry " + std::to_string(i + 1));
	}
	std::vector<ScriptedCli::Call> calls = cli->calls();
	ASSERT_EQ(calls.size(), 4u);
	for (size_t i = 1; i < 4; ++i) {
		EXPECT_TRUE(calls[i].renew) << "a retry keeps its cause";
	}
	EXPECT_EQ(events.seen(), std::vector<std::string> {"token renewed"});

	ASSERT_TRUE(renews_now(handle));
	expect_call_after(6, 100ms, "the retry after a success, on the first delay again,");
}

TEST_F(KeptSessions, RetriesARenewalRefusedByAClosedGateEveryPollWithoutCounting) {
	for (int i = 0; i < 4; ++i) {
		cli->then_answer(SessionFailure(Reason::GateClosed));
	}
	cli->then_answer(SessionFailure(Reason::Unreachable));
	cli->answer_by_default(token_of("renewed", in(3600s)));
	ASSERT_TRUE(renews_now(keep_token(token_of("old", in(3600s)))));
	for (size_t call = 2; call <= 5; ++call) {
		expect_call_after(call, 50ms, "a gate retry on the next poll");
	}
	expect_call_after(6, 100ms, "the first counted failure's retry, on the first delay,");
}

TEST_F(KeptSessions, StopKeepingCancelsARunningCallAndNeverCallsOnEnd) {
	cli->block_token_calls(true);
	SessionHandle handle = keep_token(token_of("old", in(3600s)));
	Renewal renewal = NotKept {};
	std::thread renewer([&] { renewal = handle.renewed(RenewalCause::Asked); });
	cli->await_calls(1);
	handle.stop_keeping();
	renewer.join();
	EXPECT_EQ(cli->cancelled_calls(), 1u) << "the running call was not cancelled";
	EXPECT_TRUE(std::holds_alternative<NotKept>(renewal));
	EXPECT_EQ(handle.token_now().access_token, "old");
	handle.renew_now();
	EXPECT_TRUE(events.await_released()) << "the renewals went on after the stop";
	EXPECT_TRUE(events.seen().empty());
	EXPECT_EQ(cli->calls().size(), 1u);
	auto switched = handle.switch_role(*RoleId::of(4));
	ASSERT_TRUE(std::holds_alternative<SessionFailure>(switched));
	EXPECT_EQ(std::get<SessionFailure>(switched).display(), "the session is no longer kept");
}

TEST_F(KeptSessions, RenewalsEndOnceEveryHandleIsGone) {
	keep_token(token_of("old", in(3600s)));
	ASSERT_TRUE(rests_since(ticks, 0));
	handles.clear();
	ticks.advance(testing::QUICK_POLL);
	EXPECT_TRUE(events.await_released()) << "the renewals went on without a handle";
	EXPECT_EQ(ticks.armed(), 0u);
}

// The owner's callbacks block (a token written to the server, a server replaced): they run on the pool, never on
// the loop that decides the renewals.
TEST_F(KeptSessions, CallsOnTokenAndOnRoleOffTheLoop) {
	const std::thread::id loop = std::this_thread::get_id();
	std::mutex mutex;
	std::vector<std::string> calls;
	const auto note = [&](const std::string &callback) {
		std::lock_guard<std::mutex> lock(mutex);
		calls.push_back(callback + (std::this_thread::get_id() == loop ? " on the loop" : " off the loop"));
	};
	cli->then_answer(token_of("new", in(3600s), 3));
	cli->then_answer(token_of("in-five", in(3600s), 5));
	SessionHandle handle = keep_token(
	    token_of("old", in(3600s), 3), IndexStamp {1, 1, 1}, [&](auto &, auto &) { note("on_token"); },
	    [&](auto &, auto) { note("on_role"); });
	ASSERT_TRUE(rests_since(ticks, 0));
	ASSERT_TRUE(renews_now(handle));
	ticks.advance(300ms);
	ASSERT_TRUE(renews_now(handle));
	std::lock_guard<std::mutex> lock(mutex);
	EXPECT_EQ(calls, (std::vector<std::string> {"on_token off the loop", "on_role off the loop"}));
}

TEST_F(KeptSessions, AnExpiringRenewalWithTimeLeftAnswersWithoutTheTool) {
	SessionHandle handle = keep_token(token_of("old", in(600s)));
	Renewal renewal = handle.renewed(RenewalCause::Expiring);
	ASSERT_TRUE(std::holds_alternative<Renewed>(renewal));
	EXPECT_EQ(std::get<Renewed>(renewal).token.access_token, "old");
	EXPECT_FALSE(std::get<Renewed>(renewal).changed);
	EXPECT_TRUE(cli->calls().empty());
}

TEST_F(KeptSessions, SwitchesRolesAndKeepsEverythingWhenTheSwitchFails) {
	SessionHandle handle = keep_token(token_of("old", in(3600s), 3), IndexStamp {1, 1, 1});
	cli->then_answer(token_of("in-five", in(3600s), 5));
	auto changed = handle.switch_role(*RoleId::of(5));
	ASSERT_TRUE(std::holds_alternative<RoleSwitch>(changed));
	EXPECT_TRUE(std::get<RoleSwitch>(changed).changed);
	EXPECT_EQ(std::get<RoleSwitch>(changed).role, RoleId::of(5));
	EXPECT_EQ(handle.token_now().access_token, "in-five");

	cli->then_answer(token_of("still-five", in(3600s), 5));
	auto same = handle.switch_role(*RoleId::of(5));
	EXPECT_FALSE(std::get<RoleSwitch>(same).changed);

	// The file changes while the failed switch runs: the old stamp comes back, so the next round renews.
	set_stamp(IndexStamp {2, 2, 2});
	cli->then_answer(SessionFailure(Reason::Unreachable));
	cli->answer_by_default(token_of("still-five", in(3600s), 5));
	auto failed = handle.switch_role(*RoleId::of(9));
	EXPECT_EQ(std::get<SessionFailure>(failed), SessionFailure(Reason::Unreachable));
	EXPECT_EQ(handle.token_now().access_token, "still-five");
	ASSERT_TRUE(next_round(ticks));
	std::vector<ScriptedCli::Call> calls = cli->calls();
	ASSERT_EQ(calls.size(), 4u);
	EXPECT_EQ(calls[3].operation, "token");
	EXPECT_TRUE(events.seen().empty()) << "a switch reports nothing through the callbacks";
}

TEST_F(KeptSessions, SignOutStopsKeepingAndSignsTheProfileOut) {
	SessionHandle handle = keep_token(token_of("old", in(3600s)));
	auto signed_out = handle.sign_out();
	EXPECT_EQ(std::get<bool>(signed_out), true);
	EXPECT_EQ(cli->calls().back().operation, "sign_out");
	EXPECT_TRUE(std::holds_alternative<NotKept>(handle.renewed(RenewalCause::Asked)));
}

TEST_F(KeptSessions, ConcurrentRenewalsRoleSwitchesAndStopsKeepTheirLockOrder) {
	std::atomic<int> serial {0};
	for (int round = 0; round < 20; ++round) {
		cli = std::make_shared<ScriptedCli>();
		cli->answer_by_default(token_of("t", in(3600s), 1));
		for (int i = 0; i < 40; ++i) {
			cli->then_answer(i % 7 == 3
			                     ? SessionOutcome<AccessToken>(SessionFailure(Reason::Unreachable))
			                     : token_of("t" + std::to_string(++serial), in(i % 5 == 0 ? 100s : 3600s), 1 + i % 3));
		}
		SessionHandle handle = keep_token(token_of("t0", in(3600s), 1));
		// The stop comes after none, a quarter, half or three quarters of the workers' 60 steps.
		std::mutex steps_mutex;
		std::condition_variable stepped;
		int steps = 0;
		// The renewals run on the loop, which this thread runs until the others are done.
		std::atomic<int> done {0};
		const auto finish = [&done] {
			++done;
			g_main_context_wakeup(nullptr);
		};
		std::vector<std::thread> workers;
		for (int worker = 0; worker < 4; ++worker) {
			workers.emplace_back([&, worker] {
				std::mt19937 random(static_cast<unsigned>(round * 10 + worker));
				for (int step = 0; step < 15; ++step) {
					{
						std::lock_guard<std::mutex> lock(steps_mutex);
						++steps;
					}
					stepped.notify_all();
					switch (random() % 5) {
					case 0:
						handle.renew_now();
						break;
					case 1:
						handle.renewed(RenewalCause::Expiring);
						break;
					case 2:
						handle.switch_role(*RoleId::of(1 + random() % 3));
						break;
					case 3:
						handle.token_now();
						break;
					default:
						set_stamp(IndexStamp {static_cast<uint64_t>(random()), 0, 0});
					}
				}
				finish();
			});
		}
		std::thread stopper([&] {
			std::unique_lock<std::mutex> lock(steps_mutex);
			stepped.wait(lock, [&] { return steps >= round % 4 * 15; });
			lock.unlock();
			handle.stop_keeping();
			finish();
		});
		EXPECT_TRUE(testing::run_loop_until([&] { return done == 5; }, 60s));
		for (std::thread &worker : workers) {
			worker.join();
		}
		stopper.join();
		EXPECT_TRUE(std::holds_alternative<NotKept>(handle.renewed(RenewalCause::Asked)));
	}
}

// Against the fake tool, whose desktop-token answers its kept token and issues a new one near expiry.
class KeptSessionsOfTheTool : public ::testing::Test {
protected:
	~KeptSessionsOfTheTool() override {
		for (SessionHandle &handle : handles) {
			handle.stop_keeping();
		}
	}
	// Keeps the session on the fake with the quick timings, or with these retry delays; its rounds wait on `ticks`.
	SessionHandle keep(AccessToken token, std::vector<std::chrono::milliseconds> retry_delays = {},
	                   std::chrono::milliseconds late_retry_delay = 0ms) {
		auto stamps = session_index_file::SessionIndexFile::reader(testing::FakeTool::sessions_file());
		auto seen = stamps();
		desktop_session::DesktopSession session {
		    "work", std::move(token),
		    testing::quick_deps(
		        std::make_shared<session_cli::TolvaneSessionCli>(testing::test_calls()),
		        [] { return std::chrono::system_clock::now(); }, stamps)};
		if (!retry_delays.empty()) {
			session.deps.retry_delays = std::move(retry_delays);
			session.deps.late_retry_delay = late_retry_delay;
		}
		session.deps.steady_now = ticks.reader();
		session.deps.after = ticks.timer();
		handles.push_back(SessionHandle::kept_current(std::move(session), seen, events.on_token(), events.on_role(),
		                                              events.on_end()));
		return handles.back();
	}
	std::vector<std::string> token_calls() {
		std::vector<std::string> calls;
		for (const nlohmann::json &record : fake.records()) {
			if (record.value("call", "") == "auth desktop-token") {
				calls.push_back(record["argv"].back().get<std::string>() == "--renew" ? "renew" : "fetch");
			}
		}
		return calls;
	}
	// The token calls, less the fetch that may follow the first `count` at once: a renewal rewrites the sessions
	// file, which the session then sees changed.
	std::vector<std::string> token_calls_but_the_refetch(size_t count) {
		std::vector<std::string> calls = token_calls();
		if (calls.size() == count + 1 && calls.back() == "fetch") {
			calls.pop_back();
		}
		return calls;
	}

	testing::FakeTool fake;
	testing::SessionEvents events;
	std::vector<SessionHandle> handles;
	testing::TestTicks ticks;
};

TEST_F(KeptSessionsOfTheTool, RenewsATokenBeforeItExpires) {
	SessionHandle handle = keep(token_of("fake-signed-in-token-1", std::chrono::system_clock::now() + 200s));
	EXPECT_EQ(events.await(1, 5000ms), std::vector<std::string> {"token fake-token-1"});
	EXPECT_EQ(token_calls_but_the_refetch(1), std::vector<std::string> {"fetch"});
	EXPECT_GT(handle.token_now().expires_at, std::chrono::system_clock::now() + 3000s);
}

TEST_F(KeptSessionsOfTheTool, RenewsAgainAfterAFailedRenewal) {
	fake.script({{"calls", {{"auth desktop-token", {{"errors", {"unreachable"}}}}}}});
	SessionHandle handle = keep(token_of("fake-signed-in-token-1", std::chrono::system_clock::now() + 3600s));
	const size_t armings = ticks.armings();
	handle.renew_now();
	ASSERT_TRUE(rests_since(ticks, armings));
	// The retry is due after the first delay.
	ticks.advance(100ms);
	EXPECT_EQ(events.await(1, 5000ms), std::vector<std::string> {"token fake-token-1"});
	EXPECT_EQ(token_calls_but_the_refetch(2), (std::vector<std::string> {"renew", "renew"}));
}

// A tool whose tokens never last beyond the renewal margin is asked again only after the retry delays (here 1 s,
// 2 s, then every 4 s), never round after round.
TEST_F(KeptSessionsOfTheTool, RenewsShortLivedTokensOnlyAfterTheRetryDelays) {
	const std::chrono::milliseconds delays[] = {1000ms, 2000ms, 4000ms, 4000ms};
	for (int expires_in : {120, 300, 3600}) {
		testing::FakeTool tool;
		tool.script({{"calls", {{"auth desktop-token", {{"expires_in", expires_in}}}}}});
		const auto calls = [&tool] {
			return tool.records().size();
		};
		ticks = testing::TestTicks();
		SessionHandle handle =
		    keep(token_of("fake-signed-in-token-1", std::chrono::system_clock::now() + 120s), {1000ms, 2000ms}, 4000ms);
		const std::string tokens = "tokens of " + std::to_string(expires_in) + " s: ";
		// A token that lasts may be followed by a second fetch at once (below); a second short-lived one shows
		// as a renewal before its delay.
		ASSERT_TRUE(rests_since(ticks, 0)) << tokens;
		ASSERT_GE(calls(), 1u) << tokens << "never asked";
		if (expires_in <= 300) {
			for (size_t i = 0; i < 4; ++i) {
				expect_call_after(ticks, calls, i + 2, delays[i], tokens + "renewal " + std::to_string(i + 2));
			}
		} else {
			// One more fetch may follow at once: the first rewrote the sessions file.
			const size_t armings = ticks.armings();
			ticks.advance(60s);
			ASSERT_TRUE(rests_since(ticks, armings));
			EXPECT_LE(calls(), 2u) << tokens << "asked again after the retry delays";
		}
		handle.stop_keeping();
	}
}

TEST_F(KeptSessionsOfTheTool, NoticesSessionsJsonRewrittenByAnotherProcess) {
	session_cli::TolvaneSessionCli cli(testing::test_calls());
	auto signed_in =
	    cli.sign_in("work", "https://svc", session_cli::CallCancel(), [](const session_cli::SignInNotice &) {});
	ASSERT_TRUE(std::holds_alternative<AccessToken>(signed_in));
	keep(std::get<AccessToken>(signed_in));
	ASSERT_TRUE(rests_since(ticks, 0));
	EXPECT_TRUE(events.seen().empty());

	// Another process, such as the tool run in a terminal, renews the sign-in and rewrites the file.
	command::Command other = child::command().value();
	other.arguments = {"auth", "desktop-token", "--profile", "work", "--renew"};
	other.input = command::Input::NullDevice;
	other.capture_output = true;
	auto started = command::start(other);
	int ignored = 0;
	std::get<command::ChildProcess>(started).wait(ignored);
	ASSERT_TRUE(next_round(ticks));
	EXPECT_EQ(events.seen(), std::vector<std::string> {"token fake-token-2"});
	EXPECT_EQ(token_calls(), (std::vector<std::string> {"renew", "fetch"})) << "the desktop only fetches";
}

} // namespace
} // namespace tolvane::session::kept_session
