#include "client/secrets/tolvane_log_redact.hpp"

#include "client/secrets/tolvane_attach_credential.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/vector.hpp"
#include "utf8proc_wrapper.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace duckdb {

namespace {

// The rules are matched by hand rather than with <regex>: the standard library's matcher recurses per character,
// so a multi-megabyte error body could exhaust the stack. Each matcher reproduces exactly what its ECMAScript
// pattern (case-insensitive, "$1REDACTED") would replace.

const char *const REDACTED = "REDACTED";

// The bytes this thread's redactions looked at or copied: their work, counted where they move along the text.
thread_local idx_t bytes_looked = 0;

void Looked(idx_t bytes) {
	bytes_looked += bytes;
}

// \s of the classic locale.
bool IsSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c) {
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `literal` (lower case) occurs at `pos`, ignoring ASCII letter case.
bool MatchesAt(const string &text, idx_t pos, const char *literal, idx_t length) {
	if (text.size() - pos < length) {
		return false;
	}
	for (idx_t i = 0; i < length; i++) {
		if (LowerAscii(text[pos + i]) != literal[i]) {
			Looked(i + 1);
			return false;
		}
	}
	Looked(length);
	return true;
}

idx_t SkipSpaces(const string &text, idx_t pos) {
	auto start = pos;
	while (pos < text.size() && IsSpace(text[pos])) {
		pos++;
	}
	Looked(pos - start + 1);
	return pos;
}

// Where the kept group and the replaced part of one match end; nothing matched when kept_end == 0.
struct RedactMatch {
	idx_t kept_end = 0;
	idx_t match_end = 0;
};

using RedactMatcher = RedactMatch (*)(const string &text, idx_t pos, const string &name);

// ([?&]NAME=)[^&\s"]*
RedactMatch MatchQueryParameter(const string &text, idx_t pos, const string &name) {
	RedactMatch match;
	if ((text[pos] != '?' && text[pos] != '&') || !MatchesAt(text, pos + 1, name.c_str(), name.size())) {
		return match;
	}
	match.kept_end = pos + 1 + name.size();
	idx_t end = match.kept_end;
	while (end < text.size() && text[end] != '&' && text[end] != '"' && !IsSpace(text[end])) {
		end++;
	}
	Looked(end - match.kept_end + 1);
	match.match_end = end;
	return match;
}

// Matches `key`, white space, `bearer` and the white space after it (all case-insensitive) at `pos`: sets where
// that last white space begins and ends.
bool MatchBearerPrefix(const string &text, idx_t pos, const string &key, const string &bearer, idx_t &spaces,
                       idx_t &token) {
	if (!MatchesAt(text, pos, key.c_str(), key.size())) {
		return false;
	}
	idx_t bearer_at = SkipSpaces(text, pos + key.size());
	if (!MatchesAt(text, bearer_at, bearer.c_str(), bearer.size())) {
		return false;
	}
	spaces = bearer_at + bearer.size();
	token = SkipSpaces(text, spaces);
	return token > spaces;
}

// A token that carries its own scheme word and was prefixed once more ("Bearer Bearer tok"): the kept part
// grows over every repeated word that white space and a further word follow, so the token itself is replaced.
idx_t SkipRepeatedBearers(const string &text, idx_t token) {
	while (MatchesAt(text, token, "bearer", 6)) {
		auto spaces = token + 6;
		auto next = SkipSpaces(text, spaces);
		if (next == spaces || next == text.size()) {
			break;
		}
		token = next;
	}
	return token;
}

// (Authorization:\s*(?:Bearer\s+)+)\S+
RedactMatch MatchAuthorizationHeader(const string &text, idx_t pos, const string &) {
	RedactMatch match;
	idx_t spaces, token;
	if (!MatchBearerPrefix(text, pos, "authorization:", "bearer", spaces, token) || token == text.size()) {
		return match;
	}
	token = SkipRepeatedBearers(text, token);
	idx_t end = token;
	while (end < text.size() && !IsSpace(text[end])) {
		end++;
	}
	Looked(end - token + 1);
	match.kept_end = token;
	match.match_end = end;
	return match;
}

// ("Authorization":\s*"Bearer\s+)[^"]+
RedactMatch MatchAuthorizationJson(const string &text, idx_t pos, const string &) {
	RedactMatch match;
	idx_t spaces, token;
	if (!MatchBearerPrefix(text, pos, "\"authorization\":", "\"bearer", spaces, token)) {
		return match;
	}
	if (token == text.size() || text[token] == '"') {
		// The pattern backtracks: the last blank is handed from \s+ to [^"]+ when at least two are there.
		if (token - spaces < 2) {
			return match;
		}
		token--;
	}
	idx_t end = token;
	while (end < text.size() && text[end] != '"') {
		end++;
	}
	Looked(end - token + 1);
	match.kept_end = token;
	match.match_end = end;
	return match;
}

// The user information of a URL, "scheme://user:password@": kept up to the "//", REDACTED up to the "@". The
// scheme is found backwards from each "://", so every byte is looked at a bounded number of times.
// ([a-z][a-z0-9+.-]*://)[^/?#@\s"]+(?=@)
RedactMatch FindUserInformation(const string &text, idx_t from) {
	auto is_scheme = [](char c) {
		auto lower = LowerAscii(c);
		return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
	};
	auto searched_from = from;
	for (auto separator = text.find("://", from); separator != string::npos;
	     separator = text.find("://", separator + 1)) {
		Looked(separator - searched_from + 3);
		searched_from = separator + 1;
		idx_t scheme = separator;
		bool has_letter = false;
		while (scheme > from && is_scheme(text[scheme - 1])) {
			scheme--;
			auto lower = LowerAscii(text[scheme]);
			has_letter = has_letter || (lower >= 'a' && lower <= 'z');
		}
		Looked(separator - scheme + 1);
		if (!has_letter) {
			continue;
		}
		idx_t end = separator + 3;
		while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != '@' &&
		       text[end] != '"' && !IsSpace(text[end])) {
			end++;
		}
		Looked(end - separator - 2);
		if (end > separator + 3 && end < text.size() && text[end] == '@') {
			RedactMatch match;
			match.kept_end = separator + 3;
			match.match_end = end;
			return match;
		}
	}
	Looked(text.size() - MinValue(searched_from, text.size()));
	return RedactMatch();
}

struct RedactRule {
	//! Lower-case parameter name with its '=', for the query-parameter rules.
	string name;
	//! The characters that every match holds at `anchor_offset` from its start; the scan jumps from one such
	//! character to the next instead of trying every position.
	std::array<bool, 256> is_anchor;
	idx_t anchor_offset;
	RedactMatcher matcher;
	//! For a rule without a fixed anchor: finds its next match at or after a position.
	RedactMatch (*find)(const string &text, idx_t from);
};

RedactRule MakeRule(string name, const char *anchors, idx_t anchor_offset, RedactMatcher matcher) {
	RedactRule rule {std::move(name), {}, anchor_offset, matcher, nullptr};
	for (auto anchor = anchors; *anchor; anchor++) {
		rule.is_anchor[static_cast<unsigned char>(*anchor)] = true;
	}
	return rule;
}

const vector<RedactRule> &Rules() {
	static const vector<RedactRule> rules = [] {
		vector<RedactRule> list;
		for (auto name : {"x-amz-signature=", "x-amz-security-token=", "x-amz-credential=", "sig=", "se=", "sp=", "sv=",
		                  "skoid=", "sktid=", "skt=", "ske=", "x-goog-signature=", "x-goog-credential="}) {
			list.push_back(MakeRule(name, "?&", 0, MatchQueryParameter));
		}
		// The colons of "Authorization:" and "\"Authorization\":".
		list.push_back(MakeRule(string(), ":", 13, MatchAuthorizationHeader));
		list.push_back(MakeRule(string(), ":", 15, MatchAuthorizationJson));
		RedactRule user_information {string(), {}, 0, nullptr, FindUserInformation};
		list.push_back(user_information);
		return list;
	}();
	return rules;
}

idx_t FindAnchor(const string &text, idx_t from, const RedactRule &rule) {
	for (idx_t i = from; i < text.size(); i++) {
		if (rule.is_anchor[static_cast<unsigned char>(text[i])]) {
			Looked(i - from + 1);
			return i;
		}
	}
	Looked(text.size() - MinValue(from, text.size()));
	return string::npos;
}

// The rule's first match at or after `from`; nothing matched when kept_end == 0.
RedactMatch NextMatch(const string &text, idx_t from, const RedactRule &rule) {
	if (rule.find) {
		return rule.find(text, from);
	}
	for (auto anchor = FindAnchor(text, from + rule.anchor_offset, rule); anchor != string::npos;
	     anchor = FindAnchor(text, anchor + 1, rule)) {
		auto match = rule.matcher(text, anchor - rule.anchor_offset, rule.name);
		if (match.kept_end != 0) {
			return match;
		}
	}
	return RedactMatch();
}

// Every non-overlapping match, left to right, keeps its group and has the rest replaced by REDACTED.
string ApplyRule(const string &text, const RedactRule &rule) {
	string result;
	idx_t copied = 0;
	for (auto match = NextMatch(text, 0, rule); match.kept_end != 0; match = NextMatch(text, match.match_end, rule)) {
		if (result.empty()) {
			result.reserve(text.size() + 64);
		}
		result.append(text, copied, match.kept_end - copied);
		result += REDACTED;
		copied = match.match_end;
	}
	Looked(text.size());
	if (copied == 0) {
		return text;
	}
	result.append(text, copied, string::npos);
	return result;
}

// The tokens the attachments of this process hold, most recent last. Kept after a token is replaced: an answer
// to a request sent with it may still arrive.
struct HeldSecrets {
	std::mutex lock;
	std::deque<SecureBuffer> values;
};

// Never destroyed: a warning may still be written while the process exits.
HeldSecrets &GetHeldSecrets() {
	static auto held = new HeldSecrets();
	return *held;
}

// Longest first, so that a value is never cut short by another that begins it.
vector<string> HeldValues() {
	vector<string> values;
	{
		auto &held = GetHeldSecrets();
		std::lock_guard<std::mutex> guard(held.lock);
		for (auto &value : held.values) {
			values.push_back(value.ToText());
		}
	}
	std::stable_sort(values.begin(), values.end(),
	                 [](const string &a, const string &b) { return a.size() > b.size(); });
	return values;
}

int HexDigit(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

//! The byte `digits` hexadecimal digits at `at` stand for, or -1.
int HexByte(const string &text, idx_t at, idx_t digits) {
	if (at + digits > text.size()) {
		return -1;
	}
	int value = 0;
	for (idx_t i = 0; i < digits; i++) {
		auto digit = HexDigit(text[at + i]);
		if (digit < 0) {
			return -1;
		}
		value = value * 16 + digit;
	}
	return value <= 0xFF ? value : -1;
}

bool SameLetterIgnoringCase(int byte, unsigned char wanted) {
	return byte >= 0 && std::tolower(byte) == std::tolower(wanted);
}

//! How many bytes of `text` at `at` spell the byte `wanted`, in any letter case, percent-encoded or escaped as JSON
//! escapes it; 0 when they do not.
idx_t EncodedByteLength(const string &text, idx_t at, unsigned char wanted) {
	auto c = text[at];
	if (c == '%' && SameLetterIgnoringCase(HexByte(text, at + 1, 2), wanted)) {
		return 3;
	}
	if (c != '\\' || at + 1 >= text.size()) {
		return 0;
	}
	auto escaped = text[at + 1];
	if (escaped == 'u' && text.compare(at + 2, 2, "00") == 0 &&
	    SameLetterIgnoringCase(HexByte(text, at + 4, 2), wanted)) {
		return 6;
	}
	return (escaped == '/' || escaped == '\\' || escaped == '"') && escaped == static_cast<char>(wanted) ? 2 : 0;
}

//! The end of `value` from its byte `from` on, spelled at `at` (each byte as itself in any letter case, or encoded as
//! above), or 0 when it is not there.
idx_t SpelledValueEnd(const string &text, idx_t at, const string &value, idx_t from = 0) {
	for (idx_t i = from; i < value.size(); i++) {
		if (at >= text.size()) {
			return 0;
		}
		auto wanted = static_cast<unsigned char>(value[i]);
		auto encoded = EncodedByteLength(text, at, wanted);
		auto itself = SameLetterIgnoringCase(static_cast<unsigned char>(text[at]), wanted);
		Looked(MaxValue<idx_t>(encoded, 1));
		if (encoded == 0 && !itself) {
			return 0;
		}
		if (encoded != 0 && itself) {
			// "%" or a backslash that begins its own encoded form ("%25", a JSON escape): either may be meant.
			auto end = SpelledValueEnd(text, at + encoded, value, i + 1);
			if (end != 0) {
				return end;
			}
			encoded = 0;
		}
		at += encoded != 0 ? encoded : 1;
	}
	return at;
}

// A service may echo a token as it was sent, lower-cased, percent-encoded or escaped in JSON, in part or in full.
string WithoutHeldValues(string text) {
	auto values = HeldValues();
	for (auto &value : values) {
		string result;
		idx_t copied = 0;
		for (idx_t at = 0; at < text.size();) {
			auto end = SpelledValueEnd(text, at, value);
			if (end == 0) {
				at++;
				continue;
			}
			result.append(text, copied, at - copied).append(REDACTED);
			copied = at = end;
		}
		if (copied > 0) {
			text = result.append(text, copied, string::npos);
			Looked(text.size());
		}
		SecureBuffer::WipeText(value);
	}
	return text;
}

} // namespace

string RedactSensitive(const string &text) {
	// Values first: a rule may end a match inside a held value and leave its tail.
	auto result = WithoutHeldValues(text);
	for (auto &rule : Rules()) {
		result = ApplyRule(result, rule);
	}
	return result;
}

idx_t TolvaneRedactionBytesLooked() {
	return bytes_looked;
}

void TolvaneHoldSecret(const SecureBuffer &value) {
	if (value.Size() < TOLVANE_SHORTEST_HELD_SECRET) {
		return;
	}
	auto &held = GetHeldSecrets();
	std::lock_guard<std::mutex> guard(held.lock);
	for (auto &known : held.values) {
		if (known.SameBytesAs(value)) {
			return;
		}
	}
	held.values.push_back(value.Copy());
	if (held.values.size() > TOLVANE_HELD_SECRETS) {
		held.values.pop_front();
	}
}

string TolvaneShownAsUtf8(const string &text) {
	if (Utf8Proc::IsValid(text.data(), text.size())) {
		return text;
	}
	string shown;
	shown.reserve(text.size());
	for (idx_t at = 0; at < text.size();) {
		auto lead = static_cast<unsigned char>(text[at]);
		idx_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
		if (length != 0 && at + length <= text.size() && Utf8Proc::IsValid(text.data() + at, length)) {
			shown.append(text, at, length);
			at += length;
		} else {
			shown.push_back('?');
			at++;
		}
	}
	return shown;
}

string TolvaneShortenForMessage(const string &text, idx_t limit, uint64_t unread_bytes, bool more_unread) {
	if (text.size() <= limit && unread_bytes == 0 && !more_unread) {
		return text;
	}
	idx_t keep = MinValue(limit, text.size());
	while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
		keep--;
	}
	return text.substr(0, keep) +
	       StringUtil::Format("\xE2\x80\xA6 (%s%llu more bytes not shown)", more_unread ? "at least " : "",
	                          static_cast<unsigned long long>(text.size() - keep + unread_bytes));
}

void EmitTolvaneWarning(const string &text) {
	// One write per line, so that concurrent warnings do not interleave mid-line.
	string line = "[tolvane] WARNING: " + RedactSensitive(text) + "\n";
	fwrite(line.data(), 1, line.size(), stderr);
}

bool TolvaneHasControlCharacter(const string &text) {
	for (auto byte : text) {
		auto code = static_cast<unsigned char>(byte);
		if (code < 0x20 || code == 0x7F) {
			return true;
		}
	}
	return false;
}

void TolvaneRequireNoControlCharacter(const string &text, const string &what) {
	if (TolvaneHasControlCharacter(text)) {
		throw InvalidInputException("%s holds a control character (a line break, a NUL or another byte below "
		                            "0x20); the value is not shown here.",
		                            what);
	}
}

// Whether `text` starts with `prefix` (lower case), ignoring ASCII letter case.
static bool StartsWithIgnoringCase(const string &text, const char *prefix) {
	idx_t i = 0;
	for (; prefix[i]; i++) {
		if (i >= text.size() || LowerAscii(text[i]) != prefix[i]) {
			return false;
		}
	}
	return true;
}

void RequireHttpsUrl(const string &url, const char *what, bool allow_http) {
	// A scan checks every URL it hands out: the refusal's text is built only for a refusal.
	if (TolvaneHasControlCharacter(url)) {
		TolvaneRequireNoControlCharacter(url, string("Tolvane refusing ") + what + ": it");
	}
	if (StartsWithIgnoringCase(url, "https://") || (allow_http && StartsWithIgnoringCase(url, "http://"))) {
		return;
	}
	throw InvalidInputException("Tolvane refusing non-https %s: %s", what, RedactSensitive(url));
}

} // namespace duckdb
