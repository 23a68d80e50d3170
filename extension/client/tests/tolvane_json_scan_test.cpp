#include "client/json/tolvane_json_scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace duckdb {
namespace {

// Keeps the kind of the last scalar and the text of the last string.
class LastScalar : public TolvaneJsonEvents {
public:
	bool Key(std::string_view, bool) override {
		return true;
	}
	bool Scalar(TolvaneJsonKind kind_p, std::string_view text_p, bool escaped_p) override {
		kind = kind_p;
		text = std::string(text_p);
		escaped = escaped_p;
		return true;
	}
	bool Open(bool, idx_t) override {
		return true;
	}
	bool Close(idx_t) override {
		return true;
	}

	TolvaneJsonKind kind = TolvaneJsonKind::NULL_VALUE;
	std::string text;
	bool escaped = false;
};

bool Scans(const std::string &text) {
	LastScalar events;
	return ScanJson(text, events);
}

// The JSON library is the judge of what is JSON.
TEST(JsonScanTest, AcceptsExactlyWhatTheJsonLibraryAccepts) {
	const std::string texts[] = {
	    // structure
	    "[]",
	    " [ ] ",
	    "{}",
	    "[[],{}]",
	    R"({"a":{"b":[1,{"c":null}]}})",
	    "[1,2,3]",
	    "\t\n\r [1]\r\n",
	    "[",
	    "]",
	    "[1,]",
	    "[,1]",
	    "[1 2]",
	    "{\"a\"}",
	    "{\"a\":}",
	    "{\"a\":1,}",
	    "{,}",
	    "{1:2}",
	    "{\"a\":1 \"b\":2}",
	    "[1]]",
	    "[1][2]",
	    "[1]x",
	    "",
	    " ",
	    "[1]\f",
	    "\v[1]",
	    "[1] // note",
	    "/* c */[1]",
	    "{'a':1}",
	    "{\"a\" : 1}",
	    // a NUL byte ends the text outside a string and is refused inside one
	    std::string("[\"a\"]\0x", 7),
	    std::string("[\"a\0\"]", 6),
	    std::string("[1\0]", 4),
	    // literals
	    "true",
	    "false",
	    "null",
	    "[true,false,null]",
	    "[tru]",
	    "[nul]",
	    "[nulll]",
	    "[True]",
	    "[NaN]",
	    "[Infinity]",
	    // numbers
	    "0",
	    "-0",
	    "1",
	    "-1",
	    "10",
	    "1.5",
	    "-1.5e10",
	    "1E+2",
	    "1e-2",
	    "0.0",
	    "01",
	    "-01",
	    "1.",
	    ".5",
	    "-",
	    "+1",
	    "1e",
	    "1e+",
	    "1.e2",
	    "0x10",
	    "00",
	    "[1.5.2]",
	    "[1e2e3]",
	    "[-]",
	    "123456789012345678901234567890",
	    // strings and escapes
	    R"(["plain"])",
	    R"([""])",
	    R"(["\"\\\/\b\f\n\r\t"])",
	    R"(["\u0041\u00e9\u20AC"])",
	    R"(["\ud83d\ude00"])",
	    R"(["\ud83d"])",
	    R"(["\ude00"])",
	    R"(["\ud83d\u0041"])",
	    R"(["\ud83dx"])",
	    R"(["\u12"])",
	    R"(["\u12G4"])",
	    R"(["\x41"])",
	    R"(["\a"])",
	    R"(["\'"])",
	    "[\"tab\there\"]",
	    "[\"line\nbreak\"]",
	    "[\"\x1f\"]",
	    "[\"\x7f\"]",
	    "[\"open]",
	    "[\"a\\\"]",
	    R"({"k\u0065y":"v"})",
	    // UTF-8
	    "[\"\xc3\xa9\"]",
	    "[\"\xe2\x82\xac\"]",
	    "[\"\xf0\x9f\x98\x80\"]",
	    "[\"\xf4\x8f\xbf\xbf\"]",
	    "[\"\xc0\x80\"]",
	    "[\"\xc1\xbf\"]",
	    "[\"\xe0\x80\x80\"]",
	    "[\"\xe0\xa0\x80\"]",
	    "[\"\xed\x9f\xbf\"]",
	    "[\"\xed\xa0\x80\"]",
	    "[\"\xef\xbf\xbf\"]",
	    "[\"\xf0\x8f\xbf\xbf\"]",
	    "[\"\xf0\x90\x80\x80\"]",
	    "[\"\xf4\x90\x80\x80\"]",
	    "[\"\xf5\x80\x80\x80\"]",
	    "[\"\x80\"]",
	    "[\"\xbf\"]",
	    "[\"\xe2\x82\"]",
	    "[\"\xe2\x82",
	    "[\"\xc3\"]",
	    "[\"\xc3\xc3\"]",
	    "[\xc3\xa9]",
	    "[\"\xff\"]",
	    // byte order mark
	    "\xef\xbb\xbf[1]",
	    "\xef\xbb[1]",
	    "\xef[1]",
	    "[\xef\xbb\xbf]",
	    "\xef\xbb\xbf",
	};
	for (auto &text : texts) {
		EXPECT_EQ(Scans(text), nlohmann::json::accept(text)) << text;
	}
}

// Texts one edit away from a listing: a byte replaced, inserted or removed, drawn from what JSON is made of.
TEST(JsonScanTest, AgreesWithTheJsonLibraryOnEditsOfAListing) {
	const std::string listing =
	    R"([{"id":1,"name":"t\u00e9","columns":[{"name":"c","nullable":false,"data_type":{"name":"int64"}}]},)"
	    "\n {\"id\":-2.5e3,\"name\":\"\xc3\xa9\xe2\x82\xac\",\"x\":[true,null,\"\\ud83d\\ude00\"]}]";
	const char bytes[] = "{}[],:\"\\ \t\nu0123456789abcdefABCDEF.eE+-tfnrl/"
	                     "\x00\x1f\x7f\x80\xbf\xc3\xe2\xed\xf0\xf4\xff";
	const std::string alphabet(bytes, sizeof(bytes) - 1);
	ASSERT_TRUE(nlohmann::json::accept(listing));
	uint64_t state = 0x9E3779B97F4A7C15ULL;
	auto next = [&state](uint64_t bound) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		return state % bound;
	};
	idx_t accepted = 0;
	for (int round = 0; round < 20000; round++) {
		auto text = listing;
		for (auto edits = 1 + next(2); edits > 0; edits--) {
			auto where = next(text.size() + 1);
			auto byte = alphabet[next(alphabet.size())];
			switch (next(3)) {
			case 0:
				if (where < text.size()) {
					text[where] = byte;
				}
				break;
			case 1:
				text.insert(text.begin() + static_cast<std::ptrdiff_t>(where), byte);
				break;
			default:
				if (where < text.size()) {
					text.erase(where, 1);
				}
				break;
			}
		}
		auto expected = nlohmann::json::accept(text);
		accepted += expected;
		ASSERT_EQ(Scans(text), expected) << text;
	}
	// Both outcomes are well represented.
	EXPECT_GT(accepted, 1000u);
	EXPECT_LT(accepted, 19000u);
}

TEST(JsonScanTest, CallsANumberAnIntegerAsTheJsonLibraryReadsIt) {
	const std::string numbers[] = {"0",
	                               "-0",
	                               "7",
	                               "-7",
	                               "1.0",
	                               "1e2",
	                               "-1E-2",
	                               "0.5",
	                               "9223372036854775807",
	                               "9223372036854775808",
	                               "-9223372036854775808",
	                               "-9223372036854775809",
	                               "18446744073709551615",
	                               "18446744073709551616",
	                               "99999999999999999999",
	                               "-18446744073709551615"};
	for (auto &number : numbers) {
		LastScalar events;
		ASSERT_TRUE(ScanJson("[" + number + "]", events)) << number;
		auto integer = nlohmann::json::parse(number).is_number_integer();
		EXPECT_EQ(events.kind, integer ? TolvaneJsonKind::INTEGER : TolvaneJsonKind::FLOAT) << number;
	}
}

TEST(JsonScanTest, DecodesAStringAsTheJsonLibraryDoes) {
	const std::string strings[] = {
	    R"(plain)",
	    R"(quote \" backslash \\ solidus \/)",
	    R"(\b\f\n\r\t)",
	    R"(\u0041\u00e9\u20ac\uFFFF)",
	    R"(\ud83d\ude00 and \uD834\uDD1E)",
	    R"(\u0000 inside)",
	    "\xc3\xa9 raw \\u00e9 escaped",
	    R"()",
	};
	for (auto &text : strings) {
		LastScalar events;
		ASSERT_TRUE(ScanJson("[\"" + text + "\"]", events)) << text;
		EXPECT_EQ(events.kind, TolvaneJsonKind::STRING) << text;
		EXPECT_EQ(events.text, text);
		EXPECT_EQ(events.escaped, text.find('\\') != std::string::npos) << text;
		EXPECT_EQ(DecodeJsonString(events.text), nlohmann::json::parse("\"" + text + "\"").get<std::string>()) << text;
	}
}

} // namespace
} // namespace duckdb
