#include "client/secrets/tolvane_attach_credential.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "tests/fuzz/tolvane_redact_reference.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "utf8proc_wrapper.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace duckdb {
namespace {

struct RedactCase {
	const char *label;
	std::string input;
	std::string expected;
};

TEST(RedactSensitiveTest, ReplacesEachSecretAndKeepsTheRest) {
	const RedactCase cases[] = {
	    {"empty text", "", ""},
	    {"nothing to redact", "GET /federation/catalogs failed: 500", "GET /federation/catalogs failed: 500"},
	    {"amz signature", "https://b.s3/k?X-Amz-Signature=abc123", "https://b.s3/k?X-Amz-Signature=REDACTED"},
	    {"amz security token", "u?a=1&X-Amz-Security-Token=tok&b=2", "u?a=1&X-Amz-Security-Token=REDACTED&b=2"},
	    {"amz credential", "u?X-Amz-Credential=AKIA%2F20260301", "u?X-Amz-Credential=REDACTED"},
	    {"azure sig", "u?sv=2024&sig=abc%3D", "u?sv=REDACTED&sig=REDACTED"},
	    {"azure se sp", "u?se=2026-03-01&sp=r", "u?se=REDACTED&sp=REDACTED"},
	    {"azure skoid", "u?skoid=oid", "u?skoid=REDACTED"},
	    {"sktid before skt", "u?sktid=tenant&skt=start&ske=end", "u?sktid=REDACTED&skt=REDACTED&ske=REDACTED"},
	    {"google signature", "u?X-Goog-Signature=ff00&X-Goog-Credential=sa%40p",
	     "u?X-Goog-Signature=REDACTED&X-Goog-Credential=REDACTED"},
	    {"lower-case name keeps its letters", "u?x-amz-signature=abc", "u?x-amz-signature=REDACTED"},
	    {"parameter after a slash is not one", "u/sig=abc", "u/sig=abc"},
	    {"empty first value", "u?sig=&a=1", "u?sig=REDACTED&a=1"},
	    {"empty value at the end", "u?sig=", "u?sig=REDACTED"},
	    {"value ends at white space", "url u?sig=abc next", "url u?sig=REDACTED next"},
	    {"value ends at a tab or newline", "u?sig=a\tb u?se=c\nd", "u?sig=REDACTED\tb u?se=REDACTED\nd"},
	    {"value ends at a quote", "{\"url\":\"u?sig=abc\"}", "{\"url\":\"u?sig=REDACTED\"}"},
	    {"unrelated parameters survive", "u?X-Amz-Date=1&X-Amz-Signature=s&x-id=GetObject",
	     "u?X-Amz-Date=1&X-Amz-Signature=REDACTED&x-id=GetObject"},
	    {"similar names are left alone", "u?signature=abc&sex=1&skt2=3", "u?signature=abc&sex=1&skt2=3"},
	    {"header token only", "Authorization: Bearer eyJ.abc.def trailing words",
	     "Authorization: Bearer REDACTED trailing words"},
	    {"header without blank after colon", "authorization:bearer tok", "authorization:bearer REDACTED"},
	    {"header in a dump", "Host: x\r\nAuthorization:  Bearer\ttok\r\nAccept: */*",
	     "Host: x\r\nAuthorization:  Bearer\tREDACTED\r\nAccept: */*"},
	    {"token glued to bearer is not matched", "Authorization: Bearertok", "Authorization: Bearertok"},
	    {"bearer without token", "Authorization: Bearer ", "Authorization: Bearer "},
	    {"token that carries its prefix again", "Authorization: Bearer Bearer tok next",
	     "Authorization: Bearer Bearer REDACTED next"},
	    {"every repeated scheme word", "Authorization: bearer BEARER\tBearer  tok",
	     "Authorization: bearer BEARER\tBearer  REDACTED"},
	    {"a last scheme word is the token", "Authorization: Bearer Bearer", "Authorization: Bearer REDACTED"},
	    {"a last scheme word before a blank is the token", "Authorization: Bearer Bearer ",
	     "Authorization: Bearer REDACTED "},
	    {"a word that only starts like the scheme is the token", "Authorization: Bearer Bearertok next",
	     "Authorization: Bearer REDACTED next"},
	    {"json header with a repeated scheme word", "{\"Authorization\": \"Bearer Bearer tok\"}",
	     "{\"Authorization\": \"Bearer REDACTED\"}"},
	    {"json header up to the quote", "{\"Authorization\": \"Bearer tok with blanks\"}",
	     "{\"Authorization\": \"Bearer REDACTED\"}"},
	    {"json header compact", "{\"authorization\":\"bearer t\"}", "{\"authorization\":\"bearer REDACTED\"}"},
	    {"json header with empty token keeps one blank", "{\"Authorization\": \"Bearer  \"}",
	     "{\"Authorization\": \"Bearer REDACTED\"}"},
	    {"json header with single blank and no token", "{\"Authorization\": \"Bearer \"}",
	     "{\"Authorization\": \"Bearer \"}"},
	    {"several matches of one rule", "a?sig=1 b?sig=2 c&sig=3", "a?sig=REDACTED b?sig=REDACTED c&sig=REDACTED"},
	    {"user and password of a url", "failed for https://me:hunter2-pw@svc.test/x: HTTP 500",
	     "failed for https://REDACTED@svc.test/x: HTTP 500"},
	    {"user name alone", "HTTPS://token-as-user@svc.test", "HTTPS://REDACTED@svc.test"},
	    {"a user name that hides the host", "https://127.0.0.1:x@127.1:8443/", "https://REDACTED@127.1:8443/"},
	    {"userinfo in json", "{\"endpoint\":\"https://u:p@h\"}", "{\"endpoint\":\"https://REDACTED@h\"}"},
	    {"an at sign in the path is no userinfo", "https://svc.test/a@b", "https://svc.test/a@b"},
	    {"an at sign after the query is no userinfo", "https://svc.test?x=a@b", "https://svc.test?x=a@b"},
	    {"an empty userinfo stays", "https://@svc.test", "https://@svc.test"},
	    {"a scheme needs a letter", "1.2://u:p@h", "1.2://u:p@h"},
	    {"every url of a text", "a://u@h b+c://v:w@i", "a://REDACTED@h b+c://REDACTED@i"},
	};
	for (auto &test : cases) {
		EXPECT_EQ(RedactSensitive(test.input), test.expected) << test.label;
	}
}

TEST(RedactSensitiveTest, AgreesWithThePatternsOnRandomTexts) {
	const char *const pieces[] = {"?",
	                              "&",
	                              "=",
	                              "\"",
	                              " ",
	                              "\t",
	                              "\n",
	                              "sig",
	                              "SIG=",
	                              "se=",
	                              "sktid=",
	                              "skt=",
	                              "sk",
	                              "x",
	                              "Bearer",
	                              "bearer",
	                              ":",
	                              "tok",
	                              "Authorization:",
	                              "\"Authorization\":",
	                              "\"Bearer",
	                              "X-Amz-Signature=",
	                              "&sp=",
	                              "Authorization: Bearer ",
	                              "Bearer ",
	                              "://",
	                              "@",
	                              "https",
	                              "1",
	                              "/",
	                              "#",
	                              "+"};
	std::mt19937 random(20260301);
	std::uniform_int_distribution<size_t> piece(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
	std::uniform_int_distribution<int> length(0, 14);
	for (int round = 0; round < 20000; round++) {
		std::string text;
		for (int i = length(random); i > 0; i--) {
			text += pieces[piece(random)];
		}
		ASSERT_EQ(RedactSensitive(text), RedactWithStandardRegex(text)) << "input: " << text;
	}
}

// `piece` repeated up to `bytes`, then a tenth as much again of one run without any secret.
std::string Repeated(const std::string &piece, size_t bytes) {
	std::string text;
	while (text.size() < bytes) {
		text += piece;
	}
	return text + std::string(bytes / 10, 'a');
}

//! What `RedactSensitive` looked at or copied to redact `text`, and its answer.
idx_t BytesLookedAt(const std::string &text, std::string &redacted) {
	auto before = TolvaneRedactionBytesLooked();
	redacted = RedactSensitive(text);
	return TolvaneRedactionBytesLooked() - before;
}

TEST(RedactSensitiveTest, TheWorkGrowsInLineWithTheText) {
	TolvaneHoldSecret(SecureBuffer("linear-held-value", 17));
	const std::string secrets = "GET https://b.s3/k?X-Amz-Signature=abcdef&sig=1 Authorization: Bearer tok "
	                            "{\"Authorization\": \"Bearer t\"} plain words and more plain words\n";
	struct Case {
		std::string name;
		std::string piece;
	} cases[] = {
	    {"secrets every hundred bytes", secrets},
	    {"headers that never reach a token", "Authorization:   Bearer  \"Authorization\":  \"bearer"},
	    {"schemes without user information", "a+b.c-d://host/path?q#f "},
	    {"user information without an end", "x://user:password"},
	    {"user information every few bytes", "s://user:pw@host/"},
	    {"parameters without a value", "?sig=&se=&x-amz-signature="},
	    {"a held value cut short at every byte", "linear-held-valu%6"},
	    {"colons and nothing else", ":"},
	};
	const size_t small = 128 * 1024;
	for (auto &c : cases) {
		std::string redacted;
		auto looked_small = BytesLookedAt(Repeated(c.piece, small), redacted);
		auto large_text = Repeated(c.piece, small * 8);
		auto looked_large = BytesLookedAt(large_text, redacted);
		// Eight times the text, about eight times the work; a pass quadratic in the text would do 64 times as much.
		EXPECT_LT(looked_large, looked_small * 9) << c.name;
		// Each byte looked at a bounded number of times: once or twice in each rule's pass and copy, and in the held
		// values' pass once per value held.
		EXPECT_LT(looked_large, large_text.size() * 4 * (16 + TOLVANE_HELD_SECRETS)) << c.name;
		if (c.piece == secrets) {
			EXPECT_EQ(redacted.find("abcdef"), std::string::npos);
			EXPECT_EQ(redacted.find("Bearer tok"), std::string::npos);
			EXPECT_NE(redacted.find("X-Amz-Signature=REDACTED&sig=REDACTED Authorization: Bearer REDACTED"),
			          std::string::npos);
		}
	}
}

TEST(RedactSensitiveTest, OneHugeValueDoesNotExhaustTheStack) {
	std::string text = "u?sig=" + std::string(8 * 1024 * 1024, 'v') + " {\"Authorization\": \"Bearer " +
	                   std::string(8 * 1024 * 1024, 't') + "\"}";
	EXPECT_EQ(RedactSensitive(text), "u?sig=REDACTED {\"Authorization\": \"Bearer REDACTED\"}");
}

std::string EscapedInJson(const std::string &text) {
	std::string escaped;
	for (auto c : text) {
		escaped += StringUtil::Format("\\u%04x", static_cast<int>(c));
	}
	return escaped;
}

// A token the service echoes in any form is removed by value, as long as an attachment holds it.
TEST(RedactSensitiveTest, RemovesHeldTokensWhereverTheyAppear) {
	std::string token = "held-token-of-an-attachment";
	TolvaneHoldSecret(SecureBuffer(token.data(), token.size()));
	TolvaneHoldSecret(SecureBuffer("held-token", 10));
	TolvaneHoldSecret(SecureBuffer("short", 5));
	const RedactCase cases[] = {
	    {"bearer form", "HTTP 401: Bearer held-token-of-an-attachment is expired",
	     "HTTP 401: Bearer REDACTED is expired"},
	    {"json echo", "{\"token\": \"held-token-of-an-attachment\"}", "{\"token\": \"REDACTED\"}"},
	    {"inside a word", "xheld-token-of-an-attachmenty", "xREDACTEDy"},
	    {"the longer value wins over the one it starts with", "held-token-of-an-attachment held-token",
	     "REDACTED REDACTED"},
	    {"twice", "held-token|held-token", "REDACTED|REDACTED"},
	    {"a short value is not held", "a short note", "a short note"},
	    {"in other letter cases", "token HELD-TOKEN-OF-AN-attachment", "token REDACTED"},
	    {"percent-encoded, in part", "?t=held%2Dtoken%2dof%2Dan-attachment&x=1", "?t=REDACTED&x=1"},
	    {"escaped as JSON", "{\"t\":\"\\u0068\\u0045ld-token-of-an-attachment\"}", "{\"t\":\"REDACTED\"}"},
	    {"every byte escaped", EscapedInJson("held-token-of-an-attachment"), "REDACTED"},
	    {"a spelling cut short is kept", "held%2", "held%2"},
	};
	for (auto &test : cases) {
		EXPECT_EQ(RedactSensitive(test.input), test.expected) << test.label;
	}
}

// The forms the client itself writes a held token in: as it is, in other letter cases, escaped as the JSON library
// escapes a string, and percent-encoded (either case of hex digits).
std::vector<std::pair<std::string, std::string>> FormsOf(const std::string &token) {
	auto json = nlohmann::json(token).dump();
	std::string upper_hex;
	std::string lower_hex;
	for (unsigned char c : token) {
		upper_hex += StringUtil::Format("%%%02X", static_cast<int>(c));
		lower_hex += StringUtil::Format("%%%02x", static_cast<int>(c));
	}
	return {{"as it is", token},
	        {"upper case", StringUtil::Upper(token)},
	        {"lower case", StringUtil::Lower(token)},
	        {"escaped in JSON", json.substr(1, json.size() - 2)},
	        {"percent-encoded", upper_hex},
	        {"percent-encoded, lower-case hex", lower_hex}};
}

// Tokens of every byte a secret's TOKEN accepts (printable ASCII and UTF-8 text), "%" and backslashes among them,
// are removed in every form the client writes them in.
TEST(RedactSensitiveTest, RemovesEveryFormOfTokensOfAnyAcceptedCharacter) {
	std::mt19937 random(20261217);
	std::string alphabet;
	for (int c = 0x20; c < 0x7F; c++) {
		alphabet.push_back(static_cast<char>(c));
	}
	const std::string multi_byte[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x94\x91"};
	std::vector<std::string> tokens = {"held\\token\\value", "held%token%25value", "%25%25%25%25",
	                                   std::string(12, '\\')};
	for (int i = 0; i < 300; i++) {
		std::string token;
		auto length = 8 + random() % 40;
		while (token.size() < length) {
			auto pick = random() % (alphabet.size() + 3);
			token += pick < alphabet.size() ? std::string(1, alphabet[pick]) : multi_byte[pick - alphabet.size()];
		}
		tokens.push_back(token);
	}
	for (auto &token : tokens) {
		TolvaneHoldSecret(SecureBuffer(token.data(), token.size()));
		for (auto &form : FormsOf(token)) {
			auto shown = RedactSensitive("said <" + form.second + "> here");
			EXPECT_EQ(shown.find(form.second), std::string::npos) << form.first << ": " << token << " -> " << shown;
			EXPECT_NE(shown.find("REDACTED"), std::string::npos) << form.first << ": " << token << " -> " << shown;
		}
	}
}

TEST(RedactSensitiveTest, ForgetsTheOldestHeldTokensFirst) {
	TolvaneHoldSecret(SecureBuffer("oldest-held-token", 17));
	for (idx_t i = 0; i < TOLVANE_HELD_SECRETS; i++) {
		auto later = "later-held-token-" + std::to_string(i);
		TolvaneHoldSecret(SecureBuffer(later.data(), later.size()));
	}
	auto last = "later-held-token-" + std::to_string(TOLVANE_HELD_SECRETS - 1);
	EXPECT_EQ(RedactSensitive("oldest-held-token " + last), "oldest-held-token REDACTED");
}

TEST(TolvaneShownAsUtf8Test, ShowsEachByteThatIsNoUtf8AsAQuestionMark) {
	const RedactCase cases[] = {
	    {"utf-8 as it is", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
	    {"stray bytes",
	     "a\xff\xfe"
	     "b",
	     "a??b"},
	    {"a lead byte without its continuation", "bad \xc3 bytes", "bad ? bytes"},
	    {"cut short at the end", "x\xe2\x82", "x??"},
	    {"an overlong form", "\xc0\xaf", "??"},
	    {"a surrogate", "\xed\xa0\x80", "???"},
	};
	for (auto &test : cases) {
		auto shown = TolvaneShownAsUtf8(test.input);
		EXPECT_EQ(shown, test.expected) << test.label;
		EXPECT_TRUE(Utf8Proc::IsValid(shown.data(), shown.size())) << test.label;
	}
}

TEST(TolvaneShortenForMessageTest, CutsLongInputsAndSaysHowMuch) {
	struct Case {
		std::string input;
		std::string expected;
	} cases[] = {
	    {"", ""},
	    {std::string(200, 'a'), std::string(200, 'a')},
	    {std::string(201, 'a'), std::string(200, 'a') + "\xE2\x80\xA6 (1 more bytes not shown)"},
	    {std::string(3 * 1024 * 1024, 'a'), std::string(200, 'a') + "\xE2\x80\xA6 (3145528 more bytes not shown)"},
	    // A two-byte character across the cut is left out whole.
	    {std::string(199, 'a') + "\xC3\xA9" + "b", std::string(199, 'a') + "\xE2\x80\xA6 (3 more bytes not shown)"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(TolvaneShortenForMessage(c.input), c.expected) << c.input.size();
	}
}

struct HttpsCase {
	const char *url;
	bool allow_http;
	bool accepted;
};

TEST(RequireHttpsUrlTest, AcceptsHttpsAndRefusesTheRest) {
	const HttpsCase cases[] = {
	    {"https://bucket.example/key", false, true},
	    {"HTTPS://bucket.example/key", false, true},
	    {"http://127.0.0.1:9000/key", false, false},
	    {"http://127.0.0.1:9000/key", true, true},
	    {"HTTP://127.0.0.1:9000/key", true, true},
	    {"ftp://host/key", true, false},
	    {"/local/path", true, false},
	    {"", true, false},
	    {"https:/missing-slash", false, false},
	    {"file:///etc/passwd", true, false},
	};
	for (auto &test : cases) {
		bool accepted = true;
		try {
			RequireHttpsUrl(test.url, "presigned URL", test.allow_http);
		} catch (InvalidInputException &) {
			accepted = false;
		}
		EXPECT_EQ(accepted, test.accepted) << test.url << " allow_http=" << test.allow_http;
	}
}

TEST(RequireHttpsUrlTest, RefusalNamesTheUrlRedacted) {
	try {
		RequireHttpsUrl("http://store/k?X-Amz-Signature=secret&x=1", "staging PUT URL", false);
		FAIL() << "an http URL was accepted";
	} catch (InvalidInputException &ex) {
		EXPECT_EQ(ErrorData(ex).RawMessage(),
		          "Tolvane refusing non-https staging PUT URL: http://store/k?X-Amz-Signature=REDACTED&x=1");
	}
}

// A presigned URL goes to the host's own HTTP client too: one with a line break or a NUL is refused, and not shown.
TEST(RequireHttpsUrlTest, RefusesAControlCharacterWithoutShowingTheUrl) {
	using namespace std::string_literals;
	for (auto url : {"https://store/k?sig=s\r\nX-Injected: yes"s, "https://store/k\0.evil"s, "https://store/\x7f"s}) {
		try {
			RequireHttpsUrl(url, "presigned URL", true);
			FAIL() << "a URL with a control character was accepted";
		} catch (InvalidInputException &ex) {
			EXPECT_EQ(ErrorData(ex).RawMessage(),
			          "Tolvane refusing presigned URL: it holds a control character (a line "
			          "break, a NUL or another byte below 0x20); the value is not shown "
			          "here.");
		}
	}
}

TEST(EmitTolvaneWarningTest, WritesOneRedactedLineToStandardError) {
	testing::internal::CaptureStderr();
	EmitTolvaneWarning("could not read https://b/k?sig=secret");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tolvane] WARNING: could not read https://b/k?sig=REDACTED\n");
}

} // namespace
} // namespace duckdb
