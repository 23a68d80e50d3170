/*
 * Walks a JSON text once, left to right, and reports each key, scalar, opening and closing to an
 * event sink without building a tree. Nesting is held in a stack of flags rather than in
 * recursion, so deep input costs heap and not call stack. The views handed to the sink point into
 * the caller's text with escapes still in place; DecodeJsonString works out a string's value when
 * asked, and relies on the scan having accepted those escapes first.
 */
#include "client/json/tolvane_json_scan.hpp"

#include "duckdb/common/string_util.hpp"

#include <array>
#include <cstring>
#include <limits>

namespace duckdb {

namespace {

int HexValue(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return -1;
}

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the backslash.
const std::array<bool, 256> PLAIN_STRING_BYTES = [] {
	// The braces set all 256 entries to false, so control bytes and bytes from 0x80 up end the
	// fast loop in ScanString and get a closer look.
	std::array<bool, 256> plain {};
	for (int byte = 0x20; byte < 0x80; byte++) {
		plain[byte] = byte != '"' && byte != '\\';
	}
	return plain;
}();

bool IsHighSurrogate(int code_point) {
	return code_point >= 0xD800 && code_point <= 0xDBFF;
}

bool IsLowSurrogate(int code_point) {
	return code_point >= 0xDC00 && code_point <= 0xDFFF;
}

// The library reads a NUL byte outside a string as the end of the input (inside one it is refused either way).
const char *TextEnd(std::string_view text) {
	auto nul = static_cast<const char *>(std::memchr(text.data(), '\0', text.size()));
	return nul ? nul : text.data() + text.size();
}

// Keeps `begin` <= `at` <= `end`, and tests against `end` before each read of `*at`, since a
// string_view has no terminator to stop at. One Scanner serves one Scan(): nothing resets `at` or
// `open`.
class Scanner {
public:
	Scanner(std::string_view text, TolvaneJsonEvents &events)
	    : begin(text.data()), at(text.data()), end(TextEnd(text)), events(events) {
	}

	bool Scan() {
		if (!SkipByteOrderMark()) {
			return false;
		}
		// True only right after a bracket or brace opened, where a member may come without a
		// comma. In `[1,2]` the bracket sets it and reading 1 clears it, so 2 needs a comma; a
		// closed container clears it for its parent too.
		bool opened = false;
		if (!Value(opened)) {
			return false;
		}
		while (!open.empty()) {
			SkipWhitespace();
			if (at == end) {
				return false;
			}
			bool in_object = open.back();
			// The closing mark is tested before the comma, so `[]` and `{}` pass. In `[1,]` the
			// comma is taken first, and Value then meets `]` and refuses it.
			if (*at == (in_object ? '}' : ']')) {
				at++;
				open.pop_back();
				if (!events.Close(Offset())) {
					return false;
				}
				opened = false;
				continue;
			}
			if (!opened && !Take(',')) {
				return false;
			}
			if (in_object && !KeyAndColon()) {
				return false;
			}
			if (!Value(opened)) {
				return false;
			}
		}
		SkipWhitespace();
		return at == end;
	}

private:
	idx_t Offset() const {
		return static_cast<idx_t>(at - begin);
	}
	void SkipWhitespace() {
		while (at != end && IsJsonWhitespace(*at)) {
			at++;
		}
	}
	bool Take(char c) {
		if (at != end && *at == c) {
			at++;
			return true;
		}
		return false;
	}
	bool SkipByteOrderMark() {
		// No JSON value begins with 0xEF, so without the two bytes that complete the mark the text
		// is refused. Offsets still count a skipped mark, as `begin` stays put.
		if (at == end || static_cast<unsigned char>(*at) != 0xEF) {
			return true;
		}
		if (end - at < 3 || static_cast<unsigned char>(at[1]) != 0xBB || static_cast<unsigned char>(at[2]) != 0xBF) {
			return false;
		}
		at += 3;
		return true;
	}

	// One scalar, or the opening of an object or array (then `opened` is set).
	bool Value(bool &opened) {
		SkipWhitespace();
		opened = false;
		if (at == end) {
			return false;
		}
		switch (*at) {
		case '{':
		case '[': {
			bool is_object = *at == '{';
			auto offset = Offset();
			at++;
			open.push_back(is_object);
			opened = true;
			return events.Open(is_object, offset);
		}
		case '"': {
			std::string_view text;
			bool escaped = false;
			return ScanString(text, escaped) && events.Scalar(TolvaneJsonKind::STRING, text, escaped);
		}
		case 't':
			return Literal("true") && events.Scalar(TolvaneJsonKind::BOOLEAN, "true", false);
		case 'f':
			return Literal("false") && events.Scalar(TolvaneJsonKind::BOOLEAN, "false", false);
		case 'n':
			return Literal("null") && events.Scalar(TolvaneJsonKind::NULL_VALUE, {}, false);
		default: {
			bool integer = false;
			// Hides the member of the same name and marks the number's first byte, sign included.
			// The && below makes ScanNumber set `integer` and move `at` before either is used.
			auto begin = at;
			return ScanNumber(integer) &&
			       events.Scalar(integer ? TolvaneJsonKind::INTEGER : TolvaneJsonKind::FLOAT,
			                     std::string_view(begin, static_cast<size_t>(at - begin)), false);
		}
		}
	}

	bool KeyAndColon() {
		SkipWhitespace();
		std::string_view text;
		bool escaped = false;
		if (at == end || *at != '"' || !ScanString(text, escaped) || !events.Key(text, escaped)) {
			return false;
		}
		SkipWhitespace();
		return Take(':');
	}

	bool Literal(std::string_view word) {
		if (static_cast<size_t>(end - at) < word.size() || std::string_view(at, word.size()) != word) {
			return false;
		}
		at += word.size();
		return true;
	}

	bool SkipDigits() {
		if (at == end || !StringUtil::CharacterIsDigit(*at)) {
			return false;
		}
		while (at != end && StringUtil::CharacterIsDigit(*at)) {
			at++;
		}
		return true;
	}

	// A leading zero stands alone: of `01` only the 0 is read, and the leftover 1 makes Scan fail.
	// A number too large for the integer types is no fault, only reported as FLOAT.
	bool ScanNumber(bool &integer) {
		bool negative = Take('-');
		if (at == end || !StringUtil::CharacterIsDigit(*at)) {
			return false;
		}
		uint64_t magnitude = 0;
		bool too_large = false;
		if (*at == '0') {
			at++;
		} else {
			for (; at != end && StringUtil::CharacterIsDigit(*at); at++) {
				uint64_t digit = static_cast<uint64_t>(*at - '0');
				// Tests before multiplying whether magnitude * 10 + digit still fits. With
				// 1844674407370955161 so far, a 5 gives exactly the uint64 maximum and passes,
				// while a 6 sets the flag; it then stays set, as a wrapped magnitude means
				// nothing.
				too_large = too_large || magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10;
				magnitude = magnitude * 10 + digit;
			}
		}
		integer = true;
		if (Take('.')) {
			integer = false;
			if (!SkipDigits()) {
				return false;
			}
		}
		if (Take('e') || Take('E')) {
			integer = false;
			if (!Take('+')) {
				Take('-');
			}
			if (!SkipDigits()) {
				return false;
			}
		}
		// The library reads an integer beyond its types' ranges as a floating-point number.
		auto limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
		                      : std::numeric_limits<uint64_t>::max();
		// The negative limit is 9223372036854775808, so the int64 minimum stays an integer and
		// -9223372036854775809 becomes a float.
		integer = integer && !too_large && magnitude <= limit;
		return true;
	}

	// At the opening quote; leaves `at` past the closing one.
	bool ScanString(std::string_view &text, bool &escaped) {
		auto start = ++at;
		while (true) {
			while (at != end && PLAIN_STRING_BYTES[static_cast<unsigned char>(*at)]) {
				at++;
			}
			if (at == end) {
				return false;
			}
			auto byte = static_cast<unsigned char>(*at);
			if (byte == '"') {
				text = std::string_view(start, static_cast<size_t>(at - start));
				at++;
				return true;
			}
			if (byte == '\\') {
				// Tells the receiver that the view must go through DecodeJsonString; without an
				// escape the view already is the value.
				escaped = true;
				at++;
				if (!ScanEscape()) {
					return false;
				}
			} else if (byte < 0x20 || !ScanMultibyte()) {
				return false;
			}
		}
	}

	// Four hex digits into `code_point`.
	bool ScanHex4(int &code_point) {
		if (end - at < 4) {
			return false;
		}
		code_point = 0;
		for (int i = 0; i < 4; i++) {
			auto digit = HexValue(*at++);
			if (digit < 0) {
				return false;
			}
			code_point = code_point * 16 + digit;
		}
		return true;
	}

	// Just past the backslash. A high surrogate must be followed by an escaped low one; a low one alone is refused.
	bool ScanEscape() {
		if (at == end) {
			return false;
		}
		switch (*at++) {
		case '"':
		case '\\':
		case '/':
		case 'b':
		case 'f':
		case 'n':
		case 'r':
		case 't':
			return true;
		case 'u': {
			int code_point = 0;
			if (!ScanHex4(code_point) || IsLowSurrogate(code_point)) {
				return false;
			}
			if (!IsHighSurrogate(code_point)) {
				return true;
			}
			int low = 0;
			return Take('\\') && Take('u') && ScanHex4(low) && IsLowSurrogate(low);
		}
		default:
			return false;
		}
	}

	// At a byte of 0x80 or above: one well-formed UTF-8 sequence (no overlong form, no surrogate, nothing beyond
	// U+10FFFF).
	bool ScanMultibyte() {
		auto lead = static_cast<unsigned char>(*at);
		unsigned char low = 0x80;
		unsigned char high = 0xBF;
		int continuation_bytes;
		if (lead >= 0xC2 && lead <= 0xDF) {
			continuation_bytes = 1;
		} else if (lead >= 0xE0 && lead <= 0xEF) {
			continuation_bytes = 2;
			// Only the first continuation byte has a narrower range: from 0xA0 after 0xE0, which
			// bars overlong forms, and up to 0x9F after 0xED, which bars the surrogates.
			low = lead == 0xE0 ? 0xA0 : 0x80;
			high = lead == 0xED ? 0x9F : 0xBF;
		} else if (lead >= 0xF0 && lead <= 0xF4) {
			continuation_bytes = 3;
			// From 0x90 after 0xF0, so nothing below U+10000 takes four bytes; up to 0x8F after
			// 0xF4, so F4 8F BF BF (U+10FFFF) is the last sequence accepted.
			low = lead == 0xF0 ? 0x90 : 0x80;
			high = lead == 0xF4 ? 0x8F : 0xBF;
		} else {
			return false;
		}
		at++;
		for (int i = 0; i < continuation_bytes; i++, at++) {
			if (at == end) {
				return false;
			}
			auto byte = static_cast<unsigned char>(*at);
			if (byte < (i == 0 ? low : 0x80) || byte > (i == 0 ? high : 0xBF)) {
				return false;
			}
		}
		return true;
	}

	const char *begin;
	const char *at;
	const char *end;
	TolvaneJsonEvents &events;
	//! True for an object, false for an array.
	vector<bool> open;
};

// Turns `00e9` into 233. HexValue's -1 is not tested for here, so the digits must come from a
// scanned string.
int Hex4Value(std::string_view text) {
	int value = 0;
	for (auto c : text) {
		value = value * 16 + HexValue(c);
	}
	return value;
}

void AppendUtf8(string &out, uint32_t code_point) {
	if (code_point < 0x80) {
		out += static_cast<char>(code_point);
	} else if (code_point < 0x800) {
		out += static_cast<char>(0xC0 | (code_point >> 6));
		out += static_cast<char>(0x80 | (code_point & 0x3F));
	} else if (code_point < 0x10000) {
		out += static_cast<char>(0xE0 | (code_point >> 12));
		out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (code_point & 0x3F));
	} else {
		out += static_cast<char>(0xF0 | (code_point >> 18));
		out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (code_point & 0x3F));
	}
}

char EscapedCharacter(char c) {
	switch (c) {
	case 'b':
		return '\b';
	case 'f':
		return '\f';
	case 'n':
		return '\n';
	case 'r':
		return '\r';
	case 't':
		return '\t';
	default:
		return c;
	}
}

} // namespace

bool ScanJson(std::string_view text, TolvaneJsonEvents &events) {
	return Scanner(text, events).Scan();
}

// Needs the text of a string that ScanJson accepted: after a backslash it reads on without testing
// that the escape is whole.
string DecodeJsonString(std::string_view text) {
	string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '\\') {
			out += text[i];
			continue;
		}
		auto escape = text[++i];
		if (escape != 'u') {
			out += EscapedCharacter(escape);
			continue;
		}
		auto code_point = static_cast<uint32_t>(Hex4Value(text.substr(i + 1, 4)));
		i += 4;
		if (IsHighSurrogate(static_cast<int>(code_point))) {
			// Scanned text: the low surrogate follows as "\uDC00".
			auto low = static_cast<uint32_t>(Hex4Value(text.substr(i + 3, 4)));
			code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
			i += 6;
		}
		AppendUtf8(out, code_point);
	}
	return out;
}

} // namespace duckdb
