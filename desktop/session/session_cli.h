#pragma once

#include "session/access_token.h"
#include "session/role_id.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::session::desktop_calls {
struct DesktopCalls;
}

namespace tolvane::session::session_cli {

// Why a session operation gave no answer: one of the fixed reasons the page decides on, or a free message.
class SessionFailure {
public:
	enum class Reason {
		Denied,
		Expired,
		NoBrowserSignIn,
		Unreachable,
		NotSaved,
		Ended,
		NotSignedIn,
		RoleNotHeld,
		Cancelled,
		GateClosed,
		Failed,
	};

	explicit SessionFailure(Reason reason) : reason_(reason) {
	}
	static SessionFailure failed(std::string message) {
		SessionFailure failure(Reason::Failed);
		failure.message_ = std::move(message);
		return failure;
	}

	Reason reason() const {
		return reason_;
	}
	// The name a command's error object carries in `reason`.
	std::string_view name() const;
	// The display form: a fixed sentence, or the whole message.
	std::string display() const;
	// {"reason": ...} and, for `failed` only, the message cut to at most 300 characters.
	nlohmann::json to_json() const;

	bool operator==(const SessionFailure &other) const {
		return reason_ == other.reason_ && message_ == other.message_;
	}

private:
	Reason reason_;
	std::string message_;
};

// The cancel flag of a command-line call: every copy sees the same flag, and it is never reset.
class CallCancel {
public:
	CallCancel() : flag_(std::make_shared<Flag>()) {
	}
	void cancel() const;
	bool cancelled() const;
	// Whether both are copies of one flag (not merely equal).
	bool same_as(const CallCancel &other) const {
		return flag_ == other.flag_;
	}

private:
	struct Flag {
		std::mutex mutex;
		bool set = false;
	};
	std::shared_ptr<Flag> flag_;
};

// Either the answer of a session operation or why there is none.
template <class T>
using SessionOutcome = std::variant<T, SessionFailure>;

// What the user confirms in the browser: the payload of `sign-in-code`.
struct Approval {
	std::string user_code;
	std::string link;
	double expires_at = 0;

	nlohmann::ordered_json to_json() const;
};

// The tool's code line, before it is checked.
struct ApprovalLine {
	std::string user_code;
	std::string link;
	double expires_at = 0;

	static std::optional<ApprovalLine> read(std::string_view line);
};

// Checks a code line before the user sees it; the approval carries the link as the URL parser writes it back.
std::optional<Approval> offered(const ApprovalLine &line);

// The endpoint a sign-in moved to.
struct SwitchedLine {
	std::string switched_to;
	static std::optional<SwitchedLine> read(std::string_view line);
};

struct SignedOut {
	bool signed_out = false;
	static std::optional<SignedOut> read(std::string_view line);
};

// Progress of a sign-in while its call runs: a code to show, or the endpoint it moved to.
struct SwitchNotice {
	std::string endpoint;
};
using SignInNotice = std::variant<Approval, SwitchNotice>;
using NoticeHandler = std::function<void(const SignInNotice &)>;

// Everything about a browser session that reaches the command-line tool. Every operation blocks its thread.
class SessionCli {
public:
	virtual ~SessionCli() = default;
	virtual SessionOutcome<access_token::AccessToken> sign_in(const std::string &profile, const std::string &endpoint,
	                                                          const CallCancel &cancel,
	                                                          const NoticeHandler &notify) = 0;
	virtual SessionOutcome<access_token::AccessToken> token(const std::string &profile, bool renew,
	                                                        const std::optional<CallCancel> &cancel) = 0;
	virtual SessionOutcome<access_token::AccessToken> switch_role(const std::string &profile, role_id::RoleId role) = 0;
	virtual SessionOutcome<bool> sign_out(const std::string &profile) = 0;
};

// The session CLI of this program: one `auth` call of the resolved tool per operation.
class TolvaneSessionCli : public SessionCli {
public:
	explicit TolvaneSessionCli(desktop_calls::DesktopCalls calls);

	SessionOutcome<access_token::AccessToken> sign_in(const std::string &profile, const std::string &endpoint,
	                                                  const CallCancel &cancel, const NoticeHandler &notify) override;
	SessionOutcome<access_token::AccessToken> token(const std::string &profile, bool renew,
	                                                const std::optional<CallCancel> &cancel) override;
	SessionOutcome<access_token::AccessToken> switch_role(const std::string &profile, role_id::RoleId role) override;
	SessionOutcome<bool> sign_out(const std::string &profile) override;

private:
	std::shared_ptr<const desktop_calls::DesktopCalls> calls_;
};

extern const char *const NOT_ONE_TO_SHOW;

} // namespace tolvane::session::session_cli
