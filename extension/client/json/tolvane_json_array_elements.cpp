/*
 * Splits a JSON array that arrives in pieces into its top-level elements, handing each to a
 * callback once its end is seen. Read takes the whole text so far and goes on at the offset where
 * the last call stopped; `place`, `depth`, `in_string` and `escaped` carry the state across calls.
 * ReadBetween handles the bytes around elements, ReadElement finds where one ends. Elements are
 * delimited, not validated. Restart has to come before a different text is read.
 */
#include "client/json/tolvane_json_array_elements.hpp"

#include "client/json/tolvane_json_scan.hpp"

#include <array>

namespace duckdb {

namespace {

std::array<bool, 256> ByteSet(std::string_view bytes) {
	std::array<bool, 256> set {};
	for (auto byte : bytes) {
		// Plain char may be signed, so without the cast a byte above 127 would give a wrong index.
		set[static_cast<unsigned char>(byte)] = true;
	}
	return set;
}

// What ends a run of plain bytes: within an element outside its strings, within a string, after a scalar.
const std::array<bool, 256> STRUCTURE_BYTES = ByteSet("\"{}[]");
const std::array<bool, 256> STRING_STOP_BYTES = ByteSet("\"\\");
// The explicit length keeps the NUL in the set; a plain literal would end before it.
const std::array<bool, 256> SCALAR_END_BYTES = ByteSet(std::string_view(" \t\n\r,]\0", 7));

const char *SkipTo(const char *at, const char *end, const std::array<bool, 256> &stops) {
	while (at != end && !stops[static_cast<unsigned char>(*at)]) {
		at++;
	}
	return at;
}

} // namespace

void TolvaneJsonArrayElements::Restart() {
	*this = TolvaneJsonArrayElements();
}

// Not final at AFTER_ROOT: a later byte other than whitespace or NUL still turns `[1]x` into a
// failure.
bool TolvaneJsonArrayElements::Complete() const {
	return place == Place::AFTER_ROOT || place == Place::ENDED;
}

bool TolvaneJsonArrayElements::Failed() const {
	return place == Place::FAILED;
}

idx_t TolvaneJsonArrayElements::BytesRead() const {
	return read;
}

void TolvaneJsonArrayElements::Read(std::string_view text, const ElementCallback &element) {
	auto begin = text.data();
	auto end = begin + text.size();
	auto at = begin + read;
	while (at != end && place != Place::FAILED && place != Place::ENDED) {
		if (place != Place::CONTAINER && place != Place::STRING && place != Place::SCALAR) {
			ReadBetween(at, begin);
			continue;
		}
		if (!ReadElement(at, end)) {
			break;
		}
		auto offset = element_begin;
		place = Place::AFTER_ELEMENT;
		if (!element(std::string_view(begin + offset, static_cast<size_t>(at - begin) - offset), offset)) {
			place = Place::FAILED;
		}
	}
	// A NUL byte ends the text as ScanJson reads it: what follows is not read.
	read = place == Place::ENDED ? text.size() : static_cast<idx_t>(at - begin);
}

void TolvaneJsonArrayElements::ReadBetween(const char *&at, const char *begin) {
	auto byte = *at;
	if (byte == '\0') {
		place = place == Place::AFTER_ROOT ? Place::ENDED : Place::FAILED;
		return;
	}
	if (IsJsonWhitespace(byte)) {
		at++;
		return;
	}
	switch (place) {
	case Place::BEFORE_ROOT:
		place = byte == '[' ? Place::FIRST_ELEMENT : Place::FAILED;
		at++;
		return;
	case Place::AFTER_ELEMENT:
		place = byte == ',' ? Place::NEXT_ELEMENT : byte == ']' ? Place::AFTER_ROOT : Place::FAILED;
		at++;
		return;
	case Place::FIRST_ELEMENT:
		if (byte == ']') {
			place = Place::AFTER_ROOT;
			at++;
			return;
		}
		break;
	// A `]` here reaches the failure below, so `[]` passes but `[1,]` does not.
	case Place::NEXT_ELEMENT:
		break;
	default:
		place = Place::FAILED;
		return;
	}
	// An offset stays valid when the grown text lies elsewhere at the next call.
	element_begin = static_cast<idx_t>(at - begin);
	switch (byte) {
	case '{':
	case '[':
		place = Place::CONTAINER;
		depth = 1;
		in_string = false;
		escaped = false;
		at++;
		return;
	case '"':
		place = Place::STRING;
		escaped = false;
		at++;
		return;
	case ',':
	case ']':
	case '}':
	case ':':
		place = Place::FAILED;
		return;
	default:
		// A number or a literal, read up to what ends it.
		place = Place::SCALAR;
		return;
	}
}

bool TolvaneJsonArrayElements::ReadElement(const char *&at, const char *end) {
	switch (place) {
	case Place::STRING:
		return SkipString(at, end);
	case Place::SCALAR:
		at = SkipTo(at, end, SCALAR_END_BYTES);
		// At the end of the text `12` may still become `123`, so a scalar needs a byte after it to
		// count as finished.
		return at != end;
	default:
		break;
	}
	// In `[{"a":"}"},12]` the brace at offset 7 is inside a string and not counted; the one at 9
	// brings `depth` to 0, giving nine bytes from offset 1.
	while (true) {
		if (in_string) {
			if (!SkipString(at, end)) {
				return false;
			}
			in_string = false;
		}
		at = SkipTo(at, end, STRUCTURE_BYTES);
		if (at == end) {
			return false;
		}
		switch (*at++) {
		case '"':
			in_string = true;
			break;
		case '{':
		case '[':
			depth++;
			break;
		default:
			if (--depth == 0) {
				return true;
			}
			break;
		}
	}
}

bool TolvaneJsonArrayElements::SkipString(const char *&at, const char *end) {
	while (true) {
		if (escaped) {
			if (at == end) {
				return false;
			}
			at++;
			escaped = false;
		}
		at = SkipTo(at, end, STRING_STOP_BYTES);
		if (at == end) {
			return false;
		}
		if (*at++ == '"') {
			return true;
		}
		// Kept in a member because the text may end right after the backslash; the next call then
		// still skips the escaped quote.
		escaped = true;
	}
}

} // namespace duckdb
