/*
 * Feeds JSON arrays to TolvaneJsonArrayElements in pieces and checks that the elements,
 * completeness and failure it reports don't depend on where the pieces end. ReadInPieces grows one
 * text, calls Read after each piece and gathers what the callback receives into a Found, which the
 * first test compares with a table of cases. The second test covers a callback that refuses an
 * element, and reading again after Restart.
 */
#include "client/json/tolvane_json_array_elements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duckdb {
namespace {

struct Found {
	std::vector<std::string> elements;
	std::vector<idx_t> offsets;
	bool complete = false;
	bool failed = false;
};

// Reads `text` as it would arrive in pieces that end at each of `cuts`, the text growing in one place.
Found ReadInPieces(const std::string &text, const std::vector<size_t> &cuts) {
	std::string arrived;
	// Reserving the full size keeps the appends from moving the text between calls to Read.
	arrived.reserve(text.size());
	TolvaneJsonArrayElements elements;
	Found found;
	auto take = [&](std::string_view element, idx_t offset) {
		found.elements.emplace_back(element);
		found.offsets.push_back(offset);
		return true;
	};
	size_t from = 0;
	// Cuts must ascend and stay within the text, since `cut - from` is unsigned. Each Read gets
	// all the text so far, not just the new piece.
	for (auto cut : cuts) {
		arrived.append(text, from, cut - from);
		elements.Read(arrived, take);
		from = cut;
	}
	arrived.append(text, from, std::string::npos);
	elements.Read(arrived, take);
	found.complete = elements.Complete();
	found.failed = elements.Failed();
	return found;
}

struct Case {
	std::string text;
	std::vector<std::string> elements;
	bool complete;
	bool failed;
};

// "[7" yields no element, as more digits could follow. The explicit lengths 20 and 13 keep a zero
// byte inside the string: after the closing bracket it leaves the text complete, between elements
// it fails it.
const Case CASES[] = {
    {"[]", {}, true, false},
    {" \n[ \t]\r\n", {}, true, false},
    {R"([{"a":1},{"b":[2,{"c":"}"}]}])", {R"({"a":1})", R"({"b":[2,{"c":"}"}]})"}, true, false},
    {R"([ {"q":"\"]}\\"} , {"e":"\\\""} ])", {R"({"q":"\"]}\\"})", R"({"e":"\\\""})"}, true, false},
    {R"([{"u":"\u007d\u005d","s":"\ud83d\ude00"}])", {R"({"u":"\u007d\u005d","s":"\ud83d\ude00"})"}, true, false},
    {R"([[1,[2]],"x]",7,-1.5e3,true,null,{}])",
     {"[1,[2]]", R"("x]")", "7", "-1.5e3", "true", "null", "{}"},
     true,
     false},
    {std::string("[{\"a\":1}]  \0 garbage", 20), {R"({"a":1})"}, true, false},
    // Truncated: what is whole is found, the text is not complete.
    {R"([{"a":1},{"b":)", {R"({"a":1})"}, false, false},
    {R"([{"a":1},)", {R"({"a":1})"}, false, false},
    {R"([{"a":"\)", {}, false, false},
    {"[7", {}, false, false},
    {"", {}, false, false},
    // Between the elements only whitespace, commas and the root's brackets.
    {R"({"a":1})", {}, false, true},
    {R"([{"a":1},])", {R"({"a":1})"}, false, true},
    {R"([,{"a":1}])", {}, false, true},
    {R"([{"a":1}{"b":2}])", {R"({"a":1})"}, false, true},
    {R"([{"a":1}] [])", {R"({"a":1})"}, false, true},
    {R"([{"a":1}]x)", {R"({"a":1})"}, false, true},
    {std::string("[{\"a\":1},\0{}]", 13), {R"({"a":1})"}, false, true},
    {"\xEF\xBB\xBF[]", {}, false, true},
};

TEST(JsonArrayElementsTest, FindsEachWholeElementWhereverThePiecesEnd) {
	for (auto &c : CASES) {
		std::vector<std::vector<size_t>> splits {{}};
		// Both ends count: cut 0 makes the first Read see an empty text, and a cut at the full
		// size makes the last Read see nothing new.
		for (size_t cut = 0; cut <= c.text.size(); cut++) {
			splits.push_back({cut});
		}
		std::vector<size_t> every_byte;
		for (size_t cut = 1; cut < c.text.size(); cut++) {
			every_byte.push_back(cut);
		}
		splits.push_back(every_byte);
		for (auto &cuts : splits) {
			auto found = ReadInPieces(c.text, cuts);
			auto where = c.text + " cut at " + (cuts.size() == 1 ? std::to_string(cuts[0]) : "every byte");
			EXPECT_EQ(found.elements, c.elements) << where;
			EXPECT_EQ(found.complete, c.complete) << where;
			EXPECT_EQ(found.failed, c.failed) << where;
			for (size_t i = 0; i < found.elements.size(); i++) {
				// Offsets count from the start of the whole text, not of the piece an element
				// arrived in.
				EXPECT_EQ(c.text.substr(found.offsets[i], found.elements[i].size()), found.elements[i]) << where;
			}
		}
	}
}

TEST(JsonArrayElementsTest, AnElementRefusedFailsTheTextAndRestartForgetsIt) {
	TolvaneJsonArrayElements elements;
	std::vector<std::string> taken;
	auto refuse_second = [&](std::string_view element, idx_t) {
		taken.emplace_back(element);
		// "1" makes the size 1 and is accepted; "2" makes it 2 and is refused, though already
		// recorded, and "3" is not offered.
		return taken.size() < 2;
	};
	elements.Read(R"([1,2,3])", refuse_second);
	EXPECT_TRUE(elements.Failed());
	EXPECT_EQ(taken, (std::vector<std::string> {"1", "2"}));

	elements.Restart();
	taken.clear();
	std::string text = R"([{"again":true}])";
	elements.Read(text, [&](std::string_view element, idx_t) {
		taken.emplace_back(element);
		return true;
	});
	EXPECT_TRUE(elements.Complete());
	EXPECT_EQ(elements.BytesRead(), text.size());
	EXPECT_EQ(taken, (std::vector<std::string> {R"({"again":true})"}));
}

} // namespace
} // namespace duckdb
