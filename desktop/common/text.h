#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Lower case in full Unicode.
std::string lower_case(std::string_view value);

// Without Unicode white space at either end.
std::string trim(std::string_view value);

// The lines of a text, each without its line feed and without a carriage return just before it; a final line
// feed does not start another line.
std::vector<std::string> lines(std::string_view value);

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view value, size_t count);

// The text when it has at most `longest` characters, else its first `longest` - 1 characters and "…".
std::string shortened(std::string_view value, size_t longest);

// The operating system's description of an error number.
std::string os_error(int error_number);

// One text as a JSON string, as the payload of an event that carries one text; invalid UTF-8 is replaced.
std::string json_text(const std::string &text);

} // namespace tolvane::text
