#include "session/kept_session.h"

#include <condition_variable>
#include <mutex>
#include <thread>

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
	std::condition_variable wake_up;
	KeptState state;
};

SessionHandle SessionHandle::kept_current(desktop_session::DesktopSession session, std::optional<IndexStamp> stamp,
                                          OnToken on_token, OnRole on_role, OnEnd on_end) {
	auto kept = std::make_shared<KeptSession>(std::move(session), stamp, std::move(on_end));
	std::thread(keep, std::weak_ptr<KeptSession>(kept), std::move(on_token), std::move(on_role)).detach();
	return SessionHandle(std::move(kept));
}

const std::string &SessionHandle::profile() const {
	return session_->profile;
}

AccessToken SessionHandle::token_now() const {
	std::lock_guard<std::mutex> lock(session_->state_mutex);
	return session_->state.token;
}

RenewAsk SessionHandle::renew_now() const {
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
	session_->wake_up.notify_all();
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
	session_->wake_up.notify_all();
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
		session_->wake_up.notify_all();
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
		session_->wake_up.notify_all();
	}
}

SessionOutcome<bool> SessionHandle::sign_out() const {
	std::lock_guard<std::mutex> renewal(session_->renewal);
	stop_keeping();
	return session_->deps.cli->sign_out(session_->profile);
}

namespace {

// The renewal thread's own memory between rounds: a pending retry and how many renewals failed in a row.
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

} // namespace

void keep(std::weak_ptr<KeptSession> weak, OnToken on_token, OnRole on_role) {
	Retry retry;
	for (;;) {
		std::shared_ptr<KeptSession> kept = weak.lock();
		if (!kept) {
			return;
		}
		SessionHandle handle(kept);
		const bool read_stamp = !retry.pending;
		std::optional<IndexStamp> stamp = read_stamp ? kept->deps.index_stamp() : std::nullopt;

		const auto now = kept->deps.steady_now();
		std::unique_lock<std::mutex> lock(kept->state_mutex);
		Decision decision = decide(*kept, retry, read_stamp, stamp, now);
		switch (decision.kind) {
		case Decision::Stop:
			return;
		case Decision::ReportRole:
			lock.unlock();
			on_role(handle, *decision.role);
			continue;
		case Decision::Wait: {
			std::chrono::steady_clock::duration wait = kept->deps.poll_interval;
			if (retry.pending) {
				wait = std::min(wait, retry.deadline - now);
			}
			kept->wake_up.wait_for(lock, wait);
			continue;
		}
		case Decision::Renew:
			break;
		}
		lock.unlock();
		Renewal renewal = handle.renewed(decision.cause);
		if (const auto *renewed = std::get_if<Renewed>(&renewal); renewed && renewed->changed) {
			on_token(handle, renewed->token);
		}
		retry.after(renewal, decision.cause, kept->deps);
	}
}

} // namespace tolvane::session::kept_session
