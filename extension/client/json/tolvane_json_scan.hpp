#pragma once

#include "duckdb/common/common.hpp"

#include <string_view>

namespace duckdb {

//! JSON's whitespace: blank, tab, line feed and carriage return.
inline bool IsJsonWhitespace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

enum class TolvaneJsonKind : uint8_t { STRING, INTEGER, FLOAT, BOOLEAN, NULL_VALUE };

//! Where a JSON text's members and values are reported, in text order; each event answers false to stop.
class TolvaneJsonEvents {
public:
	virtual ~TolvaneJsonEvents() = default;

	//! `text` is the name as it stands between its quotes; `escaped` when it holds a backslash escape.
	virtual bool Key(std::string_view text, bool escaped) = 0;
	//! `text` is a string's as for Key, a number's or a boolean's as it stands; empty for null.
	virtual bool Scalar(TolvaneJsonKind kind, std::string_view text, bool escaped) = 0;
	//! `offset` is where the opening brace or bracket stands in the text.
	virtual bool Open(bool is_object, idx_t offset) = 0;
	//! `end` is the offset just past the closing brace or bracket.
	virtual bool Close(idx_t end) = 0;
};

//! Reads `text` in one pass, as the JSON library reads it by default: a leading UTF-8 byte order mark is skipped,
//! strings must be well-formed UTF-8 with valid escapes, no comments, nothing but whitespace after the value (a
//! NUL byte outside a string ends the text). An integer is one without fraction or exponent that fits in int64
//! (negative) or uint64. False on the first fault or when an event answers false.
bool ScanJson(std::string_view text, TolvaneJsonEvents &events);

//! The string a scanned string's text stands for.
string DecodeJsonString(std::string_view text);

} // namespace duckdb
