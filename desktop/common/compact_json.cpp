#include "common/compact_json.h"

#include "common/text.h"

#include <glib.h>

#include <cmath>
#include <vector>

namespace tolvane::compact_json {

namespace {

const std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
const std::string_view ESCAPED = "\"\\/bfnrt";
// The longest whole number that always fits the reader's integers: only a longer one, a fraction or an exponent is
// read as a double, which may overflow.
const size_t LONGEST_WHOLE_NUMBER = 19;

bool is_blank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char closer_of(char opener) {
	return opener == '{' ? '}' : ']';
}

// Reads one JSON value, without recursion however deep it nests. Each step answers whether what stood at the reading
// position was well formed, leaves the position after it and appends what it keeps.
class Reader {
public:
	explicit Reader(std::string_view text) : text_(text) {
		out_.reserve(text.size());
	}

	std::optional<std::string> read() {
		if (!document()) {
			return std::nullopt;
		}
		return std::move(out_);
	}

private:
	bool document() {
		for (;;) {
			skip_blanks();
			owed_ = false;
			if (!value()) {
				return false;
			}
			while (!owed_) {
				if (open_.empty()) {
					skip_blanks();
					return at_ == text_.size();
				}
				if (!after_member()) {
					return false;
				}
			}
		}
	}

	bool value() {
		switch (at_ < text_.size() ? text_[at_] : '\0') {
		case '{':
		case '[':
			return opened();
		case '"':
			return string();
		case 't':
			return literal("true");
		case 'f':
			return literal("false");
		case 'n':
			return literal("null");
		default:
			return number();
		}
	}

	// A container read whole when empty; otherwise left open, owing its first value.
	bool opened() {
		const char opener = text_[at_++];
		out_ += opener;
		skip_blanks();
		if (next_is(closer_of(opener))) {
			out_ += text_[at_++];
			return true;
		}
		open_.push_back(opener);
		owed_ = true;
		return opener == '[' || key();
	}

	// A comma, after which a value is owed, or the end of the innermost container.
	bool after_member() {
		skip_blanks();
		const char opener = open_.back();
		if (next_is(',')) {
			out_ += text_[at_++];
			owed_ = true;
			return opener == '[' || key();
		}
		if (!next_is(closer_of(opener))) {
			return false;
		}
		out_ += text_[at_++];
		open_.pop_back();
		return true;
	}

	// A member's name and the colon its value follows.
	bool key() {
		skip_blanks();
		if (!next_is('"') || !string()) {
			return false;
		}
		skip_blanks();
		if (!next_is(':')) {
			return false;
		}
		out_ += text_[at_++];
		return true;
	}

	bool string() {
		const size_t start = at_++;
		while (at_ < text_.size()) {
			const auto c = static_cast<unsigned char>(text_[at_]);
			if (c == '"') {
				++at_;
				out_.append(text_.substr(start, at_ - start));
				return true;
			}
			if (c < 0x20 || (c == '\\' && !escape())) {
				return false;
			}
			if (c != '\\') {
				++at_;
			}
		}
		return false;
	}

	// One escape from its backslash on; a high surrogate must be followed at once by the escape of a low one.
	bool escape() {
		++at_;
		if (at_ >= text_.size()) {
			return false;
		}
		if (text_[at_] != 'u') {
			return ESCAPED.find(text_[at_++]) != std::string_view::npos;
		}
		std::optional<unsigned> unit = code_unit();
		if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
			return false;
		}
		if (*unit < 0xD800 || *unit > 0xDBFF) {
			return true;
		}
		if (text_.substr(at_, 2) != "\\u") {
			return false;
		}
		++at_;
		std::optional<unsigned> low = code_unit();
		return low && *low >= 0xDC00 && *low <= 0xDFFF;
	}

	// `u` and four hexadecimal digits.
	std::optional<unsigned> code_unit() {
		if (text_.size() - at_ < 5) {
			return std::nullopt;
		}
		unsigned unit = 0;
		for (size_t digit = 1; digit <= 4; ++digit) {
			const int worth = g_ascii_xdigit_value(text_[at_ + digit]);
			if (worth < 0) {
				return std::nullopt;
			}
			unit = unit * 16 + static_cast<unsigned>(worth);
		}
		at_ += 5;
		return unit;
	}

	bool literal(std::string_view word) {
		if (text_.substr(at_, word.size()) != word) {
			return false;
		}
		out_.append(word);
		at_ += word.size();
		return true;
	}

	bool number() {
		const size_t start = at_;
		if (next_is('-')) {
			++at_;
		}
		if (next_is('0')) {
			++at_;
		} else if (!digits()) {
			return false;
		}
		bool whole = true;
		if (next_is('.')) {
			++at_;
			whole = false;
			if (!digits()) {
				return false;
			}
		}
		if (next_is('e') || next_is('E')) {
			++at_;
			whole = false;
			if (next_is('+') || next_is('-')) {
				++at_;
			}
			if (!digits()) {
				return false;
			}
		}
		const std::string_view token = text_.substr(start, at_ - start);
		if (!whole || token.size() > LONGEST_WHOLE_NUMBER) {
			if (!std::isfinite(g_ascii_strtod(std::string(token).c_str(), nullptr))) {
				return false;
			}
		}
		out_.append(token);
		return true;
	}

	bool digits() {
		const size_t start = at_;
		while (at_ < text_.size() && g_ascii_isdigit(text_[at_])) {
			++at_;
		}
		return at_ > start;
	}

	bool next_is(char c) const {
		return at_ < text_.size() && text_[at_] == c;
	}

	void skip_blanks() {
		while (at_ < text_.size() && is_blank(text_[at_])) {
			++at_;
		}
	}

	std::string_view text_;
	size_t at_ = 0;
	std::string out_;
	// The containers open around the reading position, by their opening character.
	std::vector<char> open_;
	// A value must come next: a container was opened or a comma read.
	bool owed_ = false;
};

} // namespace

std::optional<std::string> compacted(std::string_view text) {
	if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
		text.remove_prefix(BYTE_ORDER_MARK.size());
	}
	// Outside its strings well-formed JSON is ASCII: checking the whole text checks every string.
	if (!text::is_valid_utf8(text)) {
		return std::nullopt;
	}
	return Reader(text).read();
}

} // namespace tolvane::compact_json
