/*
 * Runs the tool's session commands and reads their answers from JSON lines. Each operation builds
 * an argument list and gives it to the shared calls_ with a line reader, which returns a verdict
 * when a line settles the call and nothing otherwise. Sign-in also reports progress through its
 * notice handler before the token arrives. Code lines are checked by offered before they are
 * passed on, and failures carry a reason that indexes a table of names and sentences.
 */
#include "session/session_cli.h"

#include "common/strict_json.h"
#include "common/text.h"
#include "logs/redaction.h"
#include "session/desktop_calls.h"
#include "session/token_lines.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>

namespace tolvane::session::session_cli {

const char *const NOT_ONE_TO_SHOW = "the sign-in's code or approval page is not one to show";

namespace {

using namespace std::chrono_literals;
using access_token::AccessToken;
using desktop_calls::LineVerdict;
using Reason = SessionFailure::Reason;

constexpr size_t LONGEST_MESSAGE = 300;

// A null text means that the failure's own message is displayed instead.
struct Named {
	const char *name;
	const char *text;
};

// In the order of SessionFailure::Reason.
const Named REASONS[] = {
    {"denied", "the sign-in was declined"},
    {"expired", "the sign-in code expired"},
    {"no_browser_sign_in", "this server does not offer browser sign-in"},
    {"unreachable", "the Tolvane server could not be reached"},
    {"not_saved", "this computer could not keep the sign-in"},
    {"ended", "the session ended"},
    {"not_signed_in", "this profile is not signed in"},
    {"role_not_held", "you do not hold that role any more"},
    {"cancelled", "the sign-in was cancelled"},
    {"gate_closed", "Tolvane is installing an update"},
    {"failed", nullptr},
};

// None for a line that is not valid JSON or not an object, so readers can try a line as one kind
// after another.
std::optional<nlohmann::json> object_of(std::string_view line) {
	Outcome<nlohmann::json> parsed = strict_json::parse(text::trim(line));
	if (!parsed || !parsed.value().is_object()) {
		return std::nullopt;
	}
	return std::move(parsed.value());
}

std::optional<std::string> text_at(const nlohmann::json &object, const char *key) {
	auto found = object.find(key);
	if (found == object.end() || !found->is_string()) {
		return std::nullopt;
	}
	return found->get<std::string>();
}

// Bytes outside ASCII fail whether char is signed or not: they are either negative or above '~'.
// An empty string passes, so offered tests for that separately.
bool is_visible_ascii(const std::string &text) {
	return std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; });
}

// Unicode's white space and control characters, decoded from UTF-8.
bool holds_space_or_control(const std::string &text) {
	// Invalid UTF-8 is reported as a hit, which makes offered refuse the link. The loop below also
	// depends on this check, since g_utf8_next_char needs valid text. With an explicit length,
	// GLib rejects embedded NUL bytes too, so the later c_str() covers the entire link.
	if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
		return true;
	}
	for (const char *at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
		gunichar character = g_utf8_get_char(at);
		if (g_unichar_isspace(character) || g_unichar_iscntrl(character) || character == 0x85 ||
		    g_unichar_type(character) == G_UNICODE_SPACE_SEPARATOR ||
		    g_unichar_type(character) == G_UNICODE_LINE_SEPARATOR ||
		    g_unichar_type(character) == G_UNICODE_PARAGRAPH_SEPARATOR) {
			return true;
		}
	}
	return false;
}

// The link as an absolute http or https URL with a host, written back with its scheme and host in lower case.
std::optional<std::string> normalised_link(const std::string &link) {
	// G_URI_FLAGS_ENCODED keeps percent escapes as they are, so joining the parts again does not
	// alter what an escaped character means. A relative link does not parse and gives none.
	GUri *uri =
	    g_uri_parse(link.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
	if (!uri) {
		return std::nullopt;
	}
	std::string scheme = g_uri_get_scheme(uri);
	const char *host = g_uri_get_host(uri);
	std::optional<std::string> written;
	if ((scheme == "https" || scheme == "http") && host && *host) {
		// g_uri_get_scheme already returns lower case, so only the host needs converting.
		gchar *lower_host = g_ascii_strdown(host, -1);
		gchar *joined =
		    g_uri_join(g_uri_get_flags(uri), scheme.c_str(), g_uri_get_userinfo(uri), lower_host, g_uri_get_port(uri),
		               g_uri_get_path(uri), g_uri_get_query(uri), g_uri_get_fragment(uri));
		written = joined;
		g_free(joined);
		g_free(lower_host);
	}
	// The host and the other parts belong to the GUri, so it is released only after they have been
	// joined and copied.
	g_uri_unref(uri);
	return written;
}

std::vector<std::string> with_profile(const char *call, const std::string &profile) {
	return {call, "--profile", profile};
}

// The shared line reader of the calls that end in a token; lines that hold no usable token give no
// verdict.
LineVerdict<AccessToken> token_answer(const std::string &line) {
	if (std::optional<AccessToken> token = token_lines::parsed_token_line(line)) {
		// Before the call's standard error is noted, which may repeat it.
		logs::hold_secret(token->access_token);
		return SessionOutcome<AccessToken>(std::move(*token));
	}
	return std::nullopt;
}

} // namespace

// Indexes REASONS by the enum's value, so a new Reason needs its entry at the same position in the
// table.
std::string_view SessionFailure::name() const {
	return REASONS[static_cast<size_t>(reason_)].name;
}

std::string SessionFailure::display() const {
	const char *text = REASONS[static_cast<size_t>(reason_)].text;
	return text ? std::string(text) : message_;
}

// The fixed reasons go out by name alone.
nlohmann::json SessionFailure::to_json() const {
	nlohmann::json json = {{"reason", std::string(name())}};
	if (reason_ == Reason::Failed) {
		json["message"] = text::shortened(message_, LONGEST_MESSAGE);
	}
	return json;
}

// Const because it changes the shared flag and not this object, so a const copy can cancel as
// well.
void CallCancel::cancel() const {
	std::lock_guard<std::mutex> lock(flag_->mutex);
	flag_->set = true;
}

bool CallCancel::cancelled() const {
	std::lock_guard<std::mutex> lock(flag_->mutex);
	return flag_->set;
}

nlohmann::ordered_json Approval::to_json() const {
	return nlohmann::ordered_json {{"user_code", user_code}, {"link", link}, {"expires_at", expires_at}};
}

// Checks only that the keys are present and of the right type; offered judges their content. Whole
// and fractional expiry numbers are both accepted.
std::optional<ApprovalLine> ApprovalLine::read(std::string_view line) {
	std::optional<nlohmann::json> object = object_of(line);
	if (!object) {
		return std::nullopt;
	}
	std::optional<std::string> code = text_at(*object, "user_code");
	std::optional<std::string> link = text_at(*object, "link");
	auto expires_at = object->find("expires_at");
	if (!code || !link || expires_at == object->end() || !expires_at->is_number()) {
		return std::nullopt;
	}
	return ApprovalLine {std::move(*code), std::move(*link), expires_at->get<double>()};
}

std::optional<SwitchedLine> SwitchedLine::read(std::string_view line) {
	std::optional<nlohmann::json> object = object_of(line);
	if (!object) {
		return std::nullopt;
	}
	std::optional<std::string> endpoint = text_at(*object, "switched_to");
	if (!endpoint) {
		return std::nullopt;
	}
	return SwitchedLine {std::move(*endpoint)};
}

// A signed_out of false is still an answer; none means that the line was something else.
std::optional<SignedOut> SignedOut::read(std::string_view line) {
	std::optional<nlohmann::json> object = object_of(line);
	if (!object) {
		return std::nullopt;
	}
	auto signed_out = object->find("signed_out");
	if (signed_out == object->end() || !signed_out->is_boolean()) {
		return std::nullopt;
	}
	return SignedOut {signed_out->get<bool>()};
}

// The code must be 1 to 64 visible ASCII characters. The link is tested for spaces and control
// characters before it is parsed, because the test also ensures that the string has no NUL to cut
// it short.
std::optional<Approval> offered(const ApprovalLine &line) {
	if (line.user_code.empty() || line.user_code.size() > 64 || !is_visible_ascii(line.user_code) ||
	    holds_space_or_control(line.link)) {
		return std::nullopt;
	}
	std::optional<std::string> link = normalised_link(line.link);
	if (!link) {
		return std::nullopt;
	}
	return Approval {line.user_code, std::move(*link), line.expires_at};
}

// The header only declares DesktopCalls, so the shared_ptr is created here, where the type is
// complete.
TolvaneSessionCli::TolvaneSessionCli(desktop_calls::DesktopCalls calls)
    : calls_(std::make_shared<const desktop_calls::DesktopCalls>(std::move(calls))) {
}

SessionOutcome<AccessToken> TolvaneSessionCli::sign_in(const std::string &profile, const std::string &endpoint,
                                                       const CallCancel &cancel, const NoticeHandler &notify) {
	bool code_offered = false;
	// Captures code_offered and notify by reference, so the reader may be called only while run is
	// in progress.
	desktop_calls::LineReader<AccessToken> read_line = [&](const std::string &line) -> LineVerdict<AccessToken> {
		// Looked for on every line, so a switch is reported before or after the code.
		if (std::optional<SwitchedLine> switched = SwitchedLine::read(line)) {
			notify(SwitchNotice {std::move(switched->switched_to)});
			return std::nullopt;
		}
		if (!code_offered) {
			if (std::optional<ApprovalLine> code = ApprovalLine::read(line)) {
				std::optional<Approval> approval = offered(*code);
				if (!approval) {
					// A code that must not be shown ends the sign-in as failed, without calling
					// notify.
					return SessionOutcome<AccessToken>(SessionFailure::failed(NOT_ONE_TO_SHOW));
				}
				// Only the first accepted code is reported. A later code line goes to
				// token_answer, which ignores it unless it also holds a token.
				code_offered = true;
				notify(*approval);
				return std::nullopt;
			}
		}
		return token_answer(line);
	};
	std::vector<std::string> arguments = {
	    "desktop-sign-in",         "--profile", profile, "--endpoint", endpoint, "--exit-with-parent",
	    std::to_string(::getpid())};
	return calls_->run(arguments, 900s, cancel, read_line, 0s);
}

SessionOutcome<AccessToken> TolvaneSessionCli::token(const std::string &profile, bool renew,
                                                     const std::optional<CallCancel> &cancel) {
	std::vector<std::string> arguments = with_profile("desktop-token", profile);
	// Without renew the tool gets only the profile, with no flag to say that renewal was not asked
	// for.
	if (renew) {
		arguments.push_back("--renew");
	}
	return calls_->run<AccessToken>(arguments, 180s, cancel, token_answer, 5s);
}

SessionOutcome<AccessToken> TolvaneSessionCli::switch_role(const std::string &profile, role_id::RoleId role) {
	std::vector<std::string> arguments = with_profile("desktop-switch-role", profile);
	arguments.push_back("--role-id");
	arguments.push_back(role.display());
	return calls_->run<AccessToken>(arguments, 180s, std::nullopt, token_answer, 5s);
}

SessionOutcome<bool> TolvaneSessionCli::sign_out(const std::string &profile) {
	desktop_calls::LineReader<bool> read_line = [](const std::string &line) -> LineVerdict<bool> {
		if (std::optional<SignedOut> answer = SignedOut::read(line)) {
			// Both true and false settle the call as a success; the caller reads the value to tell
			// them apart.
			return SessionOutcome<bool>(answer->signed_out);
		}
		return std::nullopt;
	};
	return calls_->run(with_profile("desktop-sign-out", profile), 180s, std::nullopt, read_line, 0s);
}

} // namespace tolvane::session::session_cli
