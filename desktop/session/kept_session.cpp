#include "session/kept_session.h"

#include <mutex>
#include <utility>

namespace tolvane::session::kept_session {

const char *const NO_LONGER_KEPT = "the session is no longer kept";

namespace {

using namespace std::chrono_literals;
using session_index_file::IndexStamp;
using Reason = SessionFailure::Reason;

// A token with this much left or less is renewed.
constexpr auto EXPIRY_MARGIN = 300s;

std::optional<SessionEnd> ending_of(const SessionFailure &failure) {
	switch (failure.reason()) {
	case Reason::Ended:
	case Reason::NotSignedIn:
		return SessionEnd::EndedByServer;
	case Reason::NotSaved:
		return SessionEnd::NotSaved;
	default:
		return std::nullopt;
	}
}

bool same_sign_in(const AccessToken &held, const AccessToken &fresh) {
	return held.sign_in_id == fresh.sign_in_id;
}

bool role_changed(const AccessToken &held, const AccessToken &fresh) {
	return held.role_id && fresh.role_id && *held.role_id != *fresh.role_id;
}

} // namespace

// External like the session that holds it (declared in the header).
struct KeptState {
	AccessToken token;
	std::optional<RoleId> pending_role;
	std::optional<std::chrono::steady_clock::time_point> last_renew_request;
	// When a renewal that was asked for last gave a token.
	std::optional<std::chrono::steady_clock::time_point> renewed_on_ask;
	std::optional<IndexStamp> seen_stamp;
	OnEnd on_end;
	bool keeping = true;
	bool renew_requested = false;
	bool held = false;
};

struct KeptSession {
	KeptSession(desktop_session::DesktopSession session, std::optional<IndexStamp> stamp, OnEnd on_end)
	    : profile(std::move(session.profile)), deps(std::move(session.deps)) {
		state.token = std::move(session.token);
		state.seen_stamp = stamp;
		state.on_end = std::move(on_end);
	}

	bool expires_soon() const {
		return state.token.expires_at - deps.clock() <= EXPIRY_MARGIN;
	}

	const std::string profile;
	const desktop_session::SessionDeps deps;
	const session_cli::CallCancel cancel;
	// The renewal lock is always taken before the state lock.
	std::mutex renewal;
	std::mutex state_mutex;
	KeptState state;
	// Asks for the next round at once; from any thread, without the state lock. Set once, before anyone else sees
	// the session.
	std::function<void()> wake_up;
};

const std::string &SessionHandle::profile() const {
	return session_->profile;
}

AccessToken SessionHandle::token_now() const {
	std::lock_guard<std::mutex> lock(session_->state_mutex);
	return session_->state.token;
}

RenewAsk SessionHandle::renew_now() const {
	{
		std::lock_guard<std::mutex> lock(session_->state_mutex);
		KeptState &state = session_->state;
		const auto now = session_->deps.steady_now();
		if (!state.keeping || state.held) {
			return RenewAsk::Ignored;
		}
		if (state.last_renew_request && now - *state.last_renew_request < session_->deps.renew_spacing) {
			const bool answered = state.renewed_on_ask && *state.renewed_on_ask >= *state.last_renew_request;
			return answered ? RenewAsk::RefusedAgain : RenewAsk::Ignored;
		}
		state.last_renew_request = now;
		state.renew_requested = true;
	}
	session_->wake_up();
	return RenewAsk::Accepted;
}

std::optional<AccessToken> SessionHandle::held_for_a_call() const {
	AccessToken token;
	{
		std::lock_guard<std::mutex> lock(session_->state_mutex);
		if (!session_->state.keeping) {
			return std::nullopt;
		}
		session_->state.held = true;
		token = session_->state.token;
	}
	if (std::optional<IndexStamp> stamp = session_->deps.index_stamp()) {
		std::lock_guard<std::mutex> lock(session_->state_mutex);
		session_->state.seen_stamp = stamp;
	}
	return token;
}

void SessionHandle::end(std::unique_lock<std::mutex> &state, SessionEnd reason) const {
	session_->state.keeping = false;
	OnEnd on_end = std::move(session_->state.on_end);
	session_->state.on_end = nullptr;
	state.unlock();
	session_->wake_up();
	if (on_end) {
		on_end(*this, reason);
	}
}

Renewal SessionHandle::renewed(RenewalCause cause) const {
	std::lock_guard<std::mutex> renewal(session_->renewal);
	if (cause == RenewalCause::Expiring) {
		std::lock_guard<std::mutex> lock(session_->state_mutex);
		if (session_->state.keeping && !session_->expires_soon()) {
			return Renewed {session_->state.token, false};
		}
	}
	std::optional<AccessToken> held = held_for_a_call();
	if (!held) {
		return NotKept {};
	}
	SessionOutcome<AccessToken> answer =
	    session_->deps.cli->token(session_->profile, cause == RenewalCause::Asked, session_->cancel);

	std::unique_lock<std::mutex> lock(session_->state_mutex);
	KeptState &state = session_->state;
	state.held = false;
	if (!state.keeping) {
		return NotKept {};
	}
	if (auto *failure = std::get_if<SessionFailure>(&answer)) {
		if (std::optional<SessionEnd> ending = ending_of(*failure)) {
			end(lock, *ending);
			return Ended {*failure};
		}
		return RenewalFailed {*failure};
	}
	AccessToken &fresh = std::get<AccessToken>(answer);
	if (!same_sign_in(*held, fresh)) {
		end(lock, SessionEnd::EndedByServer);
		return Ended {SessionFailure(Reason::Ended)};
	}
	state.token = fresh;
	if (cause == RenewalCause::Asked) {
		state.renewed_on_ask = session_->deps.steady_now();
	}
	if (role_changed(*held, fresh)) {
		state.pending_role = fresh.role_id;
		lock.unlock();
		session_->wake_up();
		return Renewed {std::move(fresh), false};
	}
	bool changed = fresh.access_token != held->access_token;
	return Renewed {std::move(fresh), changed};
}

SessionOutcome<RoleSwitch> SessionHandle::switch_role(RoleId role) const {
	std::lock_guard<std::mutex> renewal(session_->renewal);
	std::optional<IndexStamp> seen_before;
	{
		std::lock_guard<std::mutex> lock(session_->state_mutex);
		seen_before = session_->state.seen_stamp;
	}
	std::optional<AccessToken> held = held_for_a_call();
	if (!held) {
		return SessionFailure::failed(NO_LONGER_KEPT);
	}
	SessionOutcome<AccessToken> answer = session_->deps.cli->switch_role(session_->profile, role);

	std::unique_lock<std::mutex> lock(session_->state_mutex);
	KeptState &state = session_->state;
	state.held = false;
	if (!state.keeping) {
		return SessionFailure::failed(NO_LONGER_KEPT);
	}
	if (auto *failure = std::get_if<SessionFailure>(&answer)) {
		if (std::optional<SessionEnd> ending = ending_of(*failure)) {
			end(lock, *ending);
			return *failure;
		}
		state.seen_stamp = seen_before;
		return *failure;
	}
	AccessToken &fresh = std::get<AccessToken>(answer);
	if (!same_sign_in(*held, fresh)) {
		end(lock, SessionEnd::EndedByServer);
		return SessionFailure(Reason::Ended);
	}
	state.token = fresh;
	if (role_changed(*held, fresh)) {
		state.pending_role.reset();
		return RoleSwitch {true, fresh.role_id};
	}
	return RoleSwitch {false, fresh.role_id};
}

void SessionHandle::stop_keeping() const {
	OnEnd dropped;
	{
		std::lock_guard<std::mutex> lock(session_->state_mutex);
		session_->state.keeping = false;
		dropped = std::move(session_->state.on_end);
		session_->state.on_end = nullptr;
		session_->cancel.cancel();
	}
	session_->wake_up();
}

SessionOutcome<bool> SessionHandle::sign_out() const {
	std::lock_guard<std::mutex> renewal(session_->renewal);
	stop_keeping();
	return session_->deps.cli->sign_out(session_->profile);
}

namespace {

// The rounds' own memory: a pending retry and how many renewals failed in a row.
struct Retry {
	bool pending = false;
	std::chrono::steady_clock::time_point deadline {};
	RenewalCause cause = RenewalCause::Expiring;
	size_t failures = 0;

	void after(const Renewal &renewal, RenewalCause renewed_for, const desktop_session::SessionDeps &deps) {
		const auto *renewed = std::get_if<Renewed>(&renewal);
		if (renewed && renewed->token.expires_at - deps.clock() <= EXPIRY_MARGIN) {
			// A tool that issues tokens shorter-lived than the margin would be asked again at once, round after
			// round: the next try waits as after a failure.
			back_off(RenewalCause::Expiring, deps);
			return;
		}
		const auto *failed = std::get_if<RenewalFailed>(&renewal);
		if (!failed) {
			pending = false;
			failures = renewed ? 0 : failures;
			return;
		}
		if (failed->failure.reason() == Reason::GateClosed) {
			retry_after(renewed_for, deps.poll_interval, deps);
			return;
		}
		back_off(renewed_for, deps);
	}

	// The next delay of the retry sequence: 5 s, 10 s, then 60 s.
	void back_off(RenewalCause retry_cause, const desktop_session::SessionDeps &deps) {
		retry_after(retry_cause,
		            failures < deps.retry_delays.size() ? deps.retry_delays[failures] : deps.late_retry_delay, deps);
		++failures;
	}

	void retry_after(RenewalCause retry_cause, std::chrono::milliseconds delay,
	                 const desktop_session::SessionDeps &deps) {
		cause = retry_cause;
		pending = true;
		deadline = deps.steady_now() + delay;
	}
};

// What one round decided, with the state locked: end, report a role, renew, or wait.
struct Decision {
	enum Kind { Stop, ReportRole, Renew, Wait } kind;
	std::optional<RoleId> role;
	RenewalCause cause = RenewalCause::Expiring;

	static Decision renew(RenewalCause cause) {
		return {Renew, std::nullopt, cause};
	}
	static Decision only(Kind kind) {
		return {kind, std::nullopt};
	}
};

Decision decide(KeptSession &kept, const Retry &retry, bool read_stamp, const std::optional<IndexStamp> &stamp,
                std::chrono::steady_clock::time_point now) {
	KeptState &state = kept.state;
	if (!state.keeping) {
		return Decision::only(Decision::Stop);
	}
	if (state.pending_role) {
		Decision report {Decision::ReportRole, state.pending_role};
		state.pending_role.reset();
		return report;
	}
	if (state.renew_requested) {
		state.renew_requested = false;
		return Decision::renew(RenewalCause::Asked);
	}
	if (!retry.pending) {
		if (kept.expires_soon()) {
			return Decision::renew(RenewalCause::Expiring);
		}
		if (read_stamp && stamp && state.seen_stamp != stamp) {
			return Decision::renew(RenewalCause::SessionsChanged);
		}
		return Decision::only(Decision::Wait);
	}
	if (now >= retry.deadline) {
		return Decision::renew(retry.cause);
	}
	return Decision::only(Decision::Wait);
}

// A kept session's rounds, decided on the loop's thread, which alone touches this: each round reads the sessions
// file's stamp unless a retry is pending, then ends, reports a role or renews on the blocking pool (the next round
// follows at once), or waits on the loop for the next. The session holds it weakly; whatever runs its next round
// (the armed wait, the step on the pool, a wake-up) holds it, so that it goes once its rounds have ended.
class Renewals : public std::enable_shared_from_this<Renewals> {
public:
	Renewals(std::weak_ptr<KeptSession> session, OnToken on_token, OnRole on_role)
	    : session_(std::move(session)), on_token_(std::move(on_token)), on_role_(std::move(on_role)) {
	}

	// A round now, unless one is on the pool: the round after it comes at once and sees what woke this one.
	void woken() {
		if (!busy_ && !ended_) {
			round();
		}
	}

private:
	void round() {
		if (armed_) {
			std::exchange(armed_, nullptr)();
		}
		std::shared_ptr<KeptSession> kept = session_.lock();
		if (!kept) {
			end();
			return;
		}
		SessionHandle handle(kept);
		const bool read_stamp = !retry_.pending;
		std::optional<IndexStamp> stamp = read_stamp ? kept->deps.index_stamp() : std::nullopt;
		const auto now = kept->deps.steady_now();
		std::unique_lock<std::mutex> lock(kept->state_mutex);
		Decision decision = decide(*kept, retry_, read_stamp, stamp, now);
		lock.unlock();
		switch (decision.kind) {
		case Decision::Stop:
			end();
			return;
		case Decision::ReportRole:
			off_loop(*kept, [handle, role = *decision.role, on_role = on_role_]() -> std::optional<Renewal> {
				on_role(handle, role);
				return std::nullopt;
			});
			return;
		case Decision::Wait:
			wait(*kept, now);
			return;
		case Decision::Renew:
			off_loop(
			    *kept,
			    [handle, cause = decision.cause, on_token = on_token_]() -> std::optional<Renewal> {
				    Renewal renewal = handle.renewed(cause);
				    if (const auto *renewed = std::get_if<Renewed>(&renewal); renewed && renewed->changed) {
					    on_token(handle, renewed->token);
				    }
				    return renewal;
			    },
			    decision.cause);
			return;
		}
	}

	// At most `poll_interval`, and no later than a pending retry's deadline.
	void wait(const KeptSession &kept, std::chrono::steady_clock::time_point now) {
		std::chrono::steady_clock::duration wait = kept.deps.poll_interval;
		if (retry_.pending) {
			wait = std::min(wait, retry_.deadline - now);
		}
		armed_ = kept.deps.after(std::chrono::ceil<std::chrono::milliseconds>(wait), [self = shared_from_this()] {
			self->armed_ = nullptr;
			self->round();
		});
	}

	// A step that blocks, on the pool; a renewal's outcome sets the retry, back on the loop, before the next round.
	void off_loop(const KeptSession &kept, std::function<std::optional<Renewal>()> step,
	              RenewalCause cause = RenewalCause::Expiring) {
		busy_ = true;
		kept.deps.blocking->run<std::optional<Renewal>>(
		    std::move(step), [self = shared_from_this(), cause](std::optional<Renewal> renewal) {
			    self->busy_ = false;
			    if (std::shared_ptr<KeptSession> kept = self->session_.lock(); kept && renewal) {
				    self->retry_.after(*renewal, cause, kept->deps);
			    }
			    self->round();
		    });
	}

	// Lets the callbacks go, as a thread that returns would.
	void end() {
		ended_ = true;
		on_token_ = nullptr;
		on_role_ = nullptr;
	}

	const std::weak_ptr<KeptSession> session_;
	OnToken on_token_;
	OnRole on_role_;
	Retry retry_;
	runtime::Cancel armed_;
	bool busy_ = false;
	bool ended_ = false;
};

} // namespace

SessionHandle SessionHandle::kept_current(desktop_session::DesktopSession session, std::optional<IndexStamp> stamp,
                                          OnToken on_token, OnRole on_role, OnEnd on_end) {
	auto kept = std::make_shared<KeptSession>(std::move(session), stamp, std::move(on_end));
	auto rounds = std::make_shared<Renewals>(kept, std::move(on_token), std::move(on_role));
	kept->wake_up = [loop = kept->deps.loop, weak = std::weak_ptr<Renewals>(rounds)] {
		if (std::shared_ptr<Renewals> woken = weak.lock()) {
			runtime::invoke(loop, [woken] { woken->woken(); });
		}
	};
	runtime::invoke(kept->deps.loop, [rounds] { rounds->woken(); });
	return SessionHandle(std::move(kept));
}

} // namespace tolvane::session::kept_session
