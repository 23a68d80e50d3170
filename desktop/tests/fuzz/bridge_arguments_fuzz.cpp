// The arguments a page posts to the command bridge, read as the commands read them: each key gives its value or
// the refusal of the call, never anything else, whatever the page sent.

#include "commands/command_call.h"
#include "tolvane_fuzz_seeds.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using nlohmann::json;
using tolvane::commands::Arguments;
using tolvane::commands::Refusal;

// The seeds fill only the first two keys, so the third tests an absent key until a mutated input
// supplies it.
const char *const KEYS[] = {"a", "b", "missing"};

[[noreturn]] void Fail(const char *what, const char *key) {
	std::fprintf(stderr, "%s (key %s)\n", what, key);
	std::abort();
}

// Only a Refusal counts as a proper failure. Any other exception passes through and ends the run
// as a crash.
template <class READ>
void ReadOrRefuse(const char *key, READ read) {
	try {
		read();
	} catch (const Refusal &refusal) {
		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// test.
		if (refusal.message.rfind(std::string("invalid args `") + key + "` for command `fuzz`: ", 0) != 0) {
			Fail("a refusal that does not name the key and the command", key);
		}
	}
}

void ReadEveryWay(const Arguments &arguments, const json &args, const char *key) {
	// An absent key and a null value both leave this null, so the two optional reads must come
	// back empty for either.
	const json *given = args.is_object() && args.contains(key) && !args[key].is_null() ? &args[key] : nullptr;
	ReadOrRefuse(key, [&] {
		auto text = arguments.optional_text(key);
		// The first comparison has already ruled out a text without a given value, so the
		// dereference holds. If the given value is not a string, get throws a JSON error instead
		// of a Refusal and the run fails.
		if (text.has_value() != (given != nullptr) || (text && *text != given->get<std::string>())) {
			Fail("a text that is not the one the page sent", key);
		}
	});
	ReadOrRefuse(key, [&] {
		auto flag = arguments.optional_boolean(key);
		if (flag.has_value() != (given != nullptr) || (flag && *flag != given->get<bool>())) {
			Fail("a flag that is not the one the page sent", key);
		}
	});
	ReadOrRefuse(key, [&] {
		auto number = arguments.whole_number(key);
		// There is no empty result here: an absent key, -1 or 1.5 has to be refused, while
		// 18446744073709551615 still fits.
		if (!given || !given->is_number_unsigned() || number != given->get<uint64_t>()) {
			Fail("a whole number that is not the one the page sent", key);
		}
	});
	ReadOrRefuse(key, [&] {
		auto value = arguments.any(key);
		// Null counts as a value for this read. Comparing the dumps also tells 1 from 1.0, which
		// the library's == treats as equal.
		if (!args.is_object() || !args.contains(key) || value.dump() != args[key].dump()) {
			Fail("a value that is not the one the page sent", key);
		}
	});
}

} // namespace

std::vector<std::string> TolvaneFuzzSeeds() {
	return {R"({"command":"x","args":{"a":"text","b":7}})", R"({"args":{"a":true,"b":-1}})",
	        R"({"args":{"a":null,"b":[1,{"c":"\u00e9"}]}})", R"({"args":{"a":18446744073709551615,"b":1.5}})",
	        R"({"args":"not an object"})"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// Parsed as the bridge parses a posted message.
	json message = json::parse(data, data + size, nullptr, false);
	// With exceptions off, bad JSON gives a discarded value, which is not an object either.
	if (!message.is_object()) {
		return 0;
	}
	// Absent or null arguments become an empty object, but another type, such as the string in the
	// last seed, goes through unchanged.
	json args = message.contains("args") && !message["args"].is_null() ? message["args"] : json::object();
	Arguments arguments("fuzz", args);
	for (auto key : KEYS) {
		ReadEveryWay(arguments, args, key);
	}
	return 0;
}
