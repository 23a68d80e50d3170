/*
 * Checks the reading of a JSON array of table records: which records are accepted, where each lies
 * in the text, which are refused and why, and which texts are no listing at all. The listing gives
 * a name, a position and a span of text; ReadListedTable later turns that span into a full table,
 * whose columns must match what ParseColumns makes of the parsed tree. Two further ways of reading
 * must agree with these: one pass that lists an element and reads its table together, and a stream
 * that is shown a growing body. The stream passes elements to a sink, which is restarted for each
 * new answer and builds the listing in Finish.
 */
#include "client/rest/tolvane_table_listing.hpp"

#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace duckdb {
namespace {

using ordered_json = nlohmann::ordered_json;

// A record that is accepted, placed next to the record under test to show that its neighbours are
// still found in the right place.
const std::string GOOD = R"({"id":1,"name":"first","columns":[{"name":"c","nullable":false}]})";

// The text is passed as a shared pointer because the listed tables refer back to it by offset and
// length, as RecordText uses them.
bool ReadText(const std::string &text, TolvaneTableListingText &listing) {
	return ReadTableListingText(make_shared_ptr<const string>(text), listing);
}

// Needs a table whose `listing` is set; those built by RecordingSink have a null one and only
// their offsets can be compared.
std::string RecordText(const TolvaneListedTable &table) {
	return table.listing->substr(table.offset, table.length);
}

// A repeated member counts by its last value: "early" then "late" gives "late", and an id of "x"
// followed by 5 is accepted. Members of the same name deeper down, as in `extra` or a data type,
// must not touch the record's own. Negative ids and 18446744073709551615, the largest unsigned
// 64-bit value, are integers too, and a description of the wrong type is no reason to refuse.
TEST(TableListingTest, TakesTheNameAndTextOfEachRecordTheTableReaderAccepts) {
	struct Case {
		std::string record;
		std::string name;
	} cases[] = {
	    {R"({"id":2,"name":"b"})", "b"},
	    {"{ \"id\" : 2 ,\n\t\"name\" : \"spaced\" }", "spaced"},
	    {R"({"id":18446744073709551615,"name":"unsigned"})", "unsigned"},
	    {R"({"id":-3,"name":"negative","current_snapshot_id":null,"description":7})", "negative"},
	    {R"({"id":4,"name":"early","name":"late"})", "late"},
	    {R"({"id":"x","id":5,"name":"n"})", "n"},
	    {R"({"id":6,"name":"c","extra":{"name":"","columns":7,"id":"x"},"columns":[]})", "c"},
	    {R"({"id":7,"name":"typed","columns":[{"name":"l","data_type":)"
	     R"({"name":"list","value_type":{"name":"int32"}}}]})",
	     "typed"},
	    {R"({"id":8,"name":"r","column_restricted_for_principal":true,"columns":[{"name":"c","nullable":true}]})", "r"},
	    {R"({"id":9,"name":"again","columns":[{}],"columns":[{"name":"c"}]})", "again"},
	    {R"({"id":10,"name":"v","column_restricted_for_principal":"yes","column_restricted_for_principal":false})",
	     "v"},
	    {R"({"id":11,"name":"ünïcode \"quoted\" \u00e9"})", "ünïcode \"quoted\" é"},
	};
	for (auto &c : cases) {
		TolvaneTableListingText listing;
		// The line break and blanks around the record belong to the array, so the second table's
		// text must be exactly c.record. Positions count from 1, which puts it at 2.
		ASSERT_TRUE(ReadText("[" + GOOD + ",\n  " + c.record + " ]", listing)) << c.record;
		EXPECT_TRUE(listing.refusals.empty()) << c.record;
		ASSERT_EQ(listing.tables.size(), 2u) << c.record;
		EXPECT_EQ(listing.tables[0].name, "first");
		EXPECT_EQ(RecordText(listing.tables[0]), GOOD);
		EXPECT_EQ(listing.tables[1].name, c.name) << c.record;
		EXPECT_EQ(listing.tables[1].position, 2u) << c.record;
		EXPECT_EQ(RecordText(listing.tables[1]), c.record);
	}
}

// Some rows have two faults and so pin down the order of the checks: {"id":"x","name":""} is
// refused for its id, and a column with a bad nullable followed by an unnamed one is refused as
// UNNAMED_COLUMN. The last value decides here as well, so "id":9 followed by "id":"9" is no
// integer id. 99999999999999999999 fails because it does not fit in 64 bits.
TEST(TableListingTest, RefusesWhatTheTableReaderWouldRefuseWithItsReason) {
	struct Case {
		std::string record;
		std::string reason;
	} cases[] = {
	    {R"("text")", TolvaneListingRefusal::NOT_AN_OBJECT},
	    {"7", TolvaneListingRefusal::NOT_AN_OBJECT},
	    {"null", TolvaneListingRefusal::NOT_AN_OBJECT},
	    {R"([{"id":1,"name":"a"}])", TolvaneListingRefusal::NOT_AN_OBJECT},
	    {R"({"name":"w"})", TolvaneListingRefusal::NO_INTEGER_ID},
	    {R"({"id":"9","name":"w"})", TolvaneListingRefusal::NO_INTEGER_ID},
	    {R"({"id":9.5,"name":"w"})", TolvaneListingRefusal::NO_INTEGER_ID},
	    {R"({"id":99999999999999999999,"name":"w"})", TolvaneListingRefusal::NO_INTEGER_ID},
	    {R"({"id":9,"id":"9","name":"w"})", TolvaneListingRefusal::NO_INTEGER_ID},
	    {R"({"id":"x","name":""})", TolvaneListingRefusal::NO_INTEGER_ID},
	    {R"({"id":9})", TolvaneListingRefusal::NO_NAME},
	    {R"({"id":9,"name":""})", TolvaneListingRefusal::NO_NAME},
	    {R"({"id":9,"name":7})", TolvaneListingRefusal::NO_NAME},
	    {R"({"id":9,"name":{"name":"w"}})", TolvaneListingRefusal::NO_NAME},
	    {R"({"id":9,"name":"w","name":""})", TolvaneListingRefusal::NO_NAME},
	    {R"({"id":9,"name":"w","columns":{"name":"c"}})", TolvaneListingRefusal::COLUMNS_NOT_AN_ARRAY},
	    {R"({"id":9,"name":"w","columns":null})", TolvaneListingRefusal::COLUMNS_NOT_AN_ARRAY},
	    {R"({"id":9,"name":"w","columns":[{"name":"c"}],"columns":7})", TolvaneListingRefusal::COLUMNS_NOT_AN_ARRAY},
	    {R"({"id":9,"name":"w","columns":[{"type_name":"int64"}]})", TolvaneListingRefusal::UNNAMED_COLUMN},
	    {R"({"id":9,"name":"w","columns":[{"name":"c"},{"name":""}]})", TolvaneListingRefusal::UNNAMED_COLUMN},
	    {R"({"id":9,"name":"w","columns":[{"name":["c"]}]})", TolvaneListingRefusal::UNNAMED_COLUMN},
	    {R"({"id":9,"name":"w","columns":["c"]})", TolvaneListingRefusal::UNNAMED_COLUMN},
	    {R"({"id":9,"name":"w","columns":[[]]})", TolvaneListingRefusal::UNNAMED_COLUMN},
	    {R"({"id":9,"name":"w","columns":[{"name":"c","nullable":"no"},{}]})", TolvaneListingRefusal::UNNAMED_COLUMN},
	    {R"({"id":9,"name":"w","column_restricted_for_principal":"yes"})",
	     TolvaneListingRefusal::RESTRICTED_WRONG_TYPE},
	    {R"({"id":9,"name":"w","column_restricted_for_principal":null})", TolvaneListingRefusal::RESTRICTED_WRONG_TYPE},
	    {R"({"id":9,"name":"w","column_restricted_for_principal":{}})", TolvaneListingRefusal::RESTRICTED_WRONG_TYPE},
	    {R"({"id":9,"name":"w","columns":[{"name":"c","nullable":"no"}]})", TolvaneListingRefusal::NULLABLE_WRONG_TYPE},
	    {R"({"id":9,"name":"w","columns":[{"name":"c","nullable":[true]}]})",
	     TolvaneListingRefusal::NULLABLE_WRONG_TYPE},
	};
	for (auto &c : cases) {
		TolvaneTableListingText listing;
		// The refused record stands between two good ones. It costs only itself but keeps its
		// number: two tables are listed, yet the second has position 3, and the refusal pairs
		// position 2 with the reason.
		ASSERT_TRUE(ReadText("[" + GOOD + "," + c.record + "," + GOOD + "]", listing)) << c.record;
		ASSERT_EQ(listing.tables.size(), 2u) << c.record;
		EXPECT_EQ(listing.tables[1].position, 3u) << c.record;
		EXPECT_EQ(RecordText(listing.tables[1]), GOOD) << c.record;
		ASSERT_EQ(listing.refusals.size(), 1u) << c.record;
		EXPECT_EQ(listing.refusals[0].first, 2u) << c.record;
		EXPECT_EQ(listing.refusals[0].second, c.reason) << c.record;
	}
}

// One break in the syntax rejects the text as a whole. Several texts have a good record before the
// break, and still neither tables nor refusals may be left in the output. The byte 0xFF can never
// occur in UTF-8, which is why that record's text is no valid JSON.
TEST(TableListingTest, AnswersFalseForTextThatIsNoListing) {
	const std::string texts[] = {"",
	                             "{}",
	                             "\"tables\"",
	                             "7",
	                             "[",
	                             "[" + GOOD,
	                             "[" + GOOD + ",]",
	                             "[" + GOOD + "] []",
	                             "[" + GOOD + "]x",
	                             "[{\"id\":1,\"name\":\"\xff\"}]",
	                             "[{\"id\":1 \"name\":\"a\"}]"};
	for (auto &text : texts) {
		TolvaneTableListingText listing;
		EXPECT_FALSE(ReadText(text, listing)) << text;
		EXPECT_TRUE(listing.tables.empty()) << text;
		EXPECT_TRUE(listing.refusals.empty()) << text;
	}
	// An empty array is a listing with no tables, unlike an empty text, so the answer is true.
	TolvaneTableListingText empty;
	EXPECT_TRUE(ReadText(" [ ] ", empty));
	EXPECT_TRUE(empty.tables.empty());
}

TEST(TableListingTest, AListedRecordIsReadInFullOnlyWhenAsked) {
	TolvaneTableListingText listing;
	ASSERT_TRUE(ReadText(R"([{"id":5,"name":"t","current_snapshot_id":12,"column_restricted_for_principal":true,)"
	                     R"("description":"d","columns":[{"name":"a","data_type":{"name":"int64"}},)"
	                     R"({"name":"b","type_name":"varchar","nullable":false}]}])",
	                     listing));
	ASSERT_EQ(listing.tables.size(), 1u);
	TolvaneTableInfo table;
	// An empty string means the record was read. The first column takes its type from data_type,
	// where int64 becomes BIGINT; the second from type_name, where varchar is reported as VARCHAR.
	EXPECT_EQ(TolvaneRestClient::ReadListedTable(listing.tables[0], table), "");
	EXPECT_EQ(table.id, 5);
	EXPECT_EQ(table.name, "t");
	EXPECT_EQ(table.current_snapshot_id, 12);
	EXPECT_TRUE(table.column_restricted_for_principal);
	EXPECT_EQ(table.description, "d");
	ASSERT_EQ(table.columns.size(), 2u);
	EXPECT_EQ(table.columns[0].type, LogicalType::BIGINT);
	EXPECT_EQ(table.columns[1].type_text, "VARCHAR");
	EXPECT_FALSE(table.columns[1].nullable);
}

// The columns a tree's column reader (the one views are read with) makes of the record's columns member.
vector<TolvaneColumnInfo> TreeColumns(const std::string &record) {
	vector<TolvaneColumnInfo> columns;
	// ordered_json keeps members in the order of the text. The default nlohmann::json sorts them
	// by key, which would lose the order of a struct's fields.
	ParseColumns(ordered_json::parse(record), columns);
	return columns;
}

TEST(TableListingTest, AListedRecordsColumnsAreReadAsATreeOfThemWouldBe) {
	const std::string records[] = {
	    R"({"id":1,"name":"t","columns":[{"name":"a","data_type":{"name":"int64"}},{"name":"b","data_type":)"
	    R"({"name":"DATE","comment":"x"}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"d","data_type":{"name":"decimal","precision":10,"scale":2}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"d","data_type":{"name":"decimal"}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"l","data_type":{"name":"list","value_type":{"name":"int32"}}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"m","data_type":{"name":"map","key_type":{"name":"varchar"},)"
	    R"("value_type":{"name":"float64"}}},{"name":"s","data_type":{"name":"struct","keys":{"x":{"name":"uuid"}}}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"g","data_type":{"name":"geometry"}},{"name":"j","data_type":)"
	    R"({"name":"json"}},{"name":"u","data_type":{"name":"no such type"}},{"name":"n","data_type":{"name":7}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"w","type_name":"decimal"},{"name":"x","type":"int32",)"
	    R"("type_string":"int8"},{"name":"y","type_name":7,"type_string":"uint16"},{"name":"z"}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"p","data_type":[],"type_name":"boolean"},{"name":"q",)"
	    R"("data_type":{"name":"int8"},"data_type":null,"type_name":"int16"}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"r","data_type":"int64","data_type":{"name":"timestamp"}},)"
	    R"({"name":"v","data_type":{"name":"int8","name":"uint8"}},{"name":"e","data_type":{"name":{"name":"int8"}}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"\u0063ol","nullable":false,"description":"c","description":7},)"
	    R"({"name":"k","description":"k\n","extra":{"name":"no","data_type":{"name":"int8"}}}]})",
	    R"({"id":1,"name":"t","columns":[{"name":"gone"}],"columns":[{"name":"kept","nullable":true}]})",
	};
	for (auto &record : records) {
		TolvaneTableListingText listing;
		ASSERT_TRUE(ReadText("[" + record + "]", listing)) << record;
		ASSERT_EQ(listing.tables.size(), 1u) << record;
		TolvaneTableInfo table;
		ASSERT_EQ(TolvaneRestClient::ReadListedTable(listing.tables[0], table), "") << record;
		auto expected = TreeColumns(record);
		ASSERT_EQ(table.columns.size(), expected.size()) << record;
		for (idx_t i = 0; i < expected.size(); i++) {
			auto &got = table.columns[i];
			auto &want = expected[i];
			EXPECT_EQ(got.name, want.name) << record;
			EXPECT_EQ(got.type_text, want.type_text) << record << " " << want.name;
			EXPECT_EQ(got.type, want.type) << record << " " << want.name;
			EXPECT_EQ(got.has_exact_type, want.has_exact_type) << record << " " << want.name;
			EXPECT_EQ(got.type_is_precise, want.type_is_precise) << record << " " << want.name;
			EXPECT_EQ(got.nullable, want.nullable) << record << " " << want.name;
			EXPECT_EQ(got.has_description, want.has_description) << record << " " << want.name;
			EXPECT_EQ(got.description, want.description) << record << " " << want.name;
		}
	}
}

// The same records found at the same places of the text.
void ExpectSameTables(const vector<TolvaneListedTable> &got, const vector<TolvaneListedTable> &want,
                      const std::string &where) {
	// A failed ASSERT leaves only this helper, not the calling test, and keeps the loop from
	// indexing past the shorter vector. The `listing` pointers are not compared, since tables from
	// the stream have none.
	ASSERT_EQ(got.size(), want.size()) << where;
	for (idx_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(got[i].name, want[i].name) << where;
		EXPECT_EQ(got[i].position, want[i].position) << where;
		EXPECT_EQ(got[i].offset, want[i].offset) << where;
		EXPECT_EQ(got[i].length, want[i].length) << where;
	}
}

// ReadTableListingElement followed by ReadListedTableText is the standard here, and
// ReadTableListingElementAndTable must give the same refusals, places and table. Both return true
// for a refused element such as 7, because it is well-formed JSON; the refusal is recorded in the
// listing.
TEST(TableListingTest, AnElementIsCheckedAndItsTableReadInOnePassAsInTwo) {
	std::string deep = R"({"name":"int8"})";
	// Wraps int8 in 70 lists. The listing pass still accepts such a record, while reading its
	// table throws InvalidInputException.
	for (int i = 0; i < 70; i++) {
		deep = R"({"name":"list","value_type":)" + deep + "}";
	}
	const std::string elements[] = {
	    GOOD,
	    R"({"id":2,"name":"t","description":"d","column_restricted_for_principal":true,"current_snapshot_id":9,)"
	    R"("columns":[{"name":"a","data_type":{"name":"decimal","precision":10,"scale":2}},{"name":"b",)"
	    R"("type_name":"int32","description":"b"}]})",
	    R"({"id":3,"name":"t","columns":[{"name":"gone"}],"columns":[{"name":"kept"}]})",
	    // Refused by the listing's reading, or no record at all.
	    R"({"name":"no id","columns":[]})",
	    R"({"id":4,"name":"t","columns":[{"nullable":1}]})",
	    R"("not a record")",
	    "[1,2]",
	    "7",
	    // A data type nested too deep: the table's reading raises.
	    R"({"id":5,"name":"deep","columns":[{"name":"c","data_type":)" + deep + "}]}",
	};
	for (auto &element : elements) {
		TolvaneTableListingText two_passes;
		// Offset 5 and position 3 are arbitrary but the same in both calls, so comparing the
		// tables also shows that both numbers are carried through.
		ASSERT_TRUE(ReadTableListingElement(element, 5, 3, two_passes)) << element;
		TolvaneTableInfo want;
		auto want_read = false;
		// A refused element leaves no table to read, so want_read stays false, just as it does
		// when the reading throws. The one-pass call stands outside a try block: for the deeply
		// nested record it must report false through got_read and not throw.
		if (!two_passes.tables.empty()) {
			try {
				want_read = ReadListedTableText(element, want);
			} catch (InvalidInputException &) {
			}
		}
		TolvaneTableListingText one_pass;
		TolvaneTableInfo got;
		// Has no initial value, so the call must set it whenever it returns true.
		bool got_read;
		ASSERT_TRUE(ReadTableListingElementAndTable(element, 5, 3, one_pass, got, got_read)) << element;
		EXPECT_EQ(one_pass.refusals, two_passes.refusals) << element;
		ExpectSameTables(one_pass.tables, two_passes.tables, element);
		// Only the record nested too deep is a table whose reading raises.
		EXPECT_EQ(!two_passes.tables.empty() && !want_read, element.find("\"deep\"") != std::string::npos) << element;
		ASSERT_EQ(got_read, want_read) << element;
		// Without a table that was read, the fields of got mean nothing and are not compared.
		if (!got_read) {
			continue;
		}
		EXPECT_EQ(got.id, want.id) << element;
		EXPECT_EQ(got.name, want.name) << element;
		EXPECT_EQ(got.description, want.description) << element;
		EXPECT_EQ(got.column_restricted_for_principal, want.column_restricted_for_principal) << element;
		EXPECT_EQ(got.current_snapshot_id, want.current_snapshot_id) << element;
		ASSERT_EQ(got.columns.size(), want.columns.size()) << element;
		for (idx_t i = 0; i < want.columns.size(); i++) {
			EXPECT_EQ(got.columns[i].name, want.columns[i].name) << element;
			EXPECT_EQ(got.columns[i].type_text, want.columns[i].type_text) << element;
			EXPECT_EQ(got.columns[i].description, want.columns[i].description) << element;
		}
	}
	TolvaneTableListingText listing;
	TolvaneTableInfo table;
	bool read;
	// The missing comma makes this broken JSON, the case in which the call itself returns false.
	EXPECT_FALSE(ReadTableListingElementAndTable(R"({"id":1 "name":"a"})", 0, 1, listing, table, read));
}

// An id above the signed range is capped: 18446744073709551615 comes back as 9223372036854775807,
// the largest int64_t. A snapshot id that is null, 3.5 or an object reads as 0, and a description
// that is not a string leaves has_description false. As the last value counts, a description of
// "d" followed by null is no description, and true followed by false is not restricted.
TEST(TableListingTest, AListedRecordsOwnFieldsCountByTheirLastValue) {
	struct Case {
		std::string record;
		int64_t id;
		int64_t snapshot;
		bool restricted;
		bool has_description;
		std::string description;
	} cases[] = {
	    {R"({"id":-7,"name":"t","current_snapshot_id":null})", -7, 0, false, false, ""},
	    {R"({"id":18446744073709551615,"name":"t","current_snapshot_id":3.5})", 9223372036854775807, 0, false, false,
	     ""},
	    {R"({"id":2,"name":"t","current_snapshot_id":{"id":4},"description":["d"]})", 2, 0, false, false, ""},
	    {R"({"id":3,"name":"t","current_snapshot_id":9,"current_snapshot_id":-9,"description":"a\"b"})", 3, -9, false,
	     true, "a\"b"},
	    {R"({"id":4,"name":"t","description":"d","description":null,"column_restricted_for_principal":true})", 4, 0,
	     true, false, ""},
	    {R"({"id":"x","id":5,"name":"t","column_restricted_for_principal":true,)"
	     R"("column_restricted_for_principal":false})",
	     5, 0, false, false, ""},
	};
	for (auto &c : cases) {
		TolvaneTableListingText listing;
		ASSERT_TRUE(ReadText("[" + c.record + "]", listing)) << c.record;
		ASSERT_EQ(listing.tables.size(), 1u) << c.record;
		TolvaneTableInfo table;
		ASSERT_EQ(TolvaneRestClient::ReadListedTable(listing.tables[0], table), "") << c.record;
		EXPECT_EQ(table.id, c.id) << c.record;
		EXPECT_EQ(table.name, "t") << c.record;
		EXPECT_EQ(table.current_snapshot_id, c.snapshot) << c.record;
		EXPECT_EQ(table.column_restricted_for_principal, c.restricted) << c.record;
		EXPECT_EQ(table.has_description, c.has_description) << c.record;
		EXPECT_EQ(table.description, c.description) << c.record;
	}
}

// Takes what a listing stream hands out and reads it at the end, as the catalog's builds would.
class RecordingSink : public TolvaneListedTableSink {
public:
	// Everything taken so far belongs to an answer that no longer counts. The counter lets a test
	// see that the stream withdrew its elements.
	void Restart() override {
		restarts++;
		taken.clear();
	}
	// The element is copied because a view is only good while its text lives: the body in Arrive
	// is gone before Finish reads what was taken.
	bool Take(std::string_view element, idx_t offset) override {
		taken.emplace_back(std::string(element), offset);
		return true;
	}
	// The index in `taken` gives the position, so elements must arrive in order and include those
	// that will be refused. With three taken and the second refused, the tables have positions 1
	// and 3.
	bool Finish(TolvaneTableListingText &listing) override {
		listing = TolvaneTableListingText();
		for (idx_t i = 0; i < taken.size(); i++) {
			if (!ReadTableListingElement(taken[i].first, taken[i].second, i + 1, listing)) {
				return false;
			}
		}
		return true;
	}

	int restarts = 0;
	std::vector<std::pair<std::string, idx_t>> taken;
};

// Shows `text` to the stream as a transfer would, in pieces ending at each of `cuts`, the body growing in one place.
void Arrive(TolvaneTableListingStream &stream, const std::string &text, const std::vector<size_t> &cuts) {
	auto &observer = stream.Observer();
	observer.restart();
	std::string body;
	// Reserving the full length first is what keeps the appends from moving the buffer.
	body.reserve(text.size());
	size_t from = 0;
	for (auto cut : cuts) {
		// The observer is shown the whole body so far, not just the new piece. Cuts must rise and
		// lie within the text: for 10 bytes and cuts 4 and 7 it sees 4, then 7, then 10 bytes.
		body.append(text, from, cut - from);
		EXPECT_TRUE(observer.grew(body));
		from = cut;
	}
	// Adds what follows the last cut, or the whole text if there are no cuts.
	body.append(text, from, std::string::npos);
	if (!body.empty()) {
		EXPECT_TRUE(observer.grew(body));
	}
}

TEST(TableListingStreamTest, ReadsAListingAsItsWholeTextIsReadWhereverThePiecesEnd) {
	// The escape and the quote in the name, and the struct key "}", are places where a cut or a
	// plain count of braces could find the wrong end of the record.
	const std::string nested = R"({"id":3,"name":"n\u00e9st\"ed","columns":[{"name":"s","data_type":{"name":"struct",)"
	                           R"("keys":{"}":{"name":"list","value_type":{"name":"int32"}}}}}]})";
	struct Case {
		std::string text;
		//! Whether the stream takes the listing, rather than leaving it to be read whole.
		bool streams;
	} cases[] = {
	    {"[" + GOOD + "]", true},
	    {" [ " + GOOD + " ,\n" + nested + R"(, "not a record" ,{"name":"no id"}, [1], )" + GOOD + "]\n", true},
	    {"[]", true},
	    {std::string("[") + GOOD + "]\0trailing", true},
	    // Read whole: a byte order mark, which only the whole text's reading skips.
	    {"\xEF\xBB\xBF[" + GOOD + "]", false},
	    // No listing: the whole text's reading refuses them too.
	    {"[" + GOOD + "," + nested.substr(0, 40), false},
	    {"[" + GOOD + ",", false},
	    {"[" + GOOD + ",]", false},
	    {"[" + GOOD + "] []", false},
	    {"[{\"id\":1,\"name\":\"\xff\"}]", false},
	    {"[{\"id\":1 \"name\":\"a\"}]", false},
	    {"{}", false},
	};
	for (auto &c : cases) {
		TolvaneTableListingText whole;
		auto text = make_shared_ptr<const string>(c.text);
		auto is_listing = ReadTableListingText(text, whole);
		// Each text is shown uncut, cut in two at every inner byte, and byte by byte. A text of 5
		// bytes is tried in 1 + 4 + 1 = 6 ways, and the outcome may not depend on which.
		std::vector<std::vector<size_t>> splits {{}};
		std::vector<size_t> every_byte;
		for (size_t cut = 1; cut < c.text.size(); cut++) {
			splits.push_back({cut});
			every_byte.push_back(cut);
		}
		splits.push_back(every_byte);
		for (auto &cuts : splits) {
			auto where = c.text + " cut at " + (cuts.size() == 1 ? std::to_string(cuts[0]) : "every byte");
			RecordingSink sink;
			TolvaneTableListingStream stream(sink);
			Arrive(stream, c.text, cuts);
			TolvaneTableListingText listing;
			auto streamed = stream.Finish(*text, listing);
			ASSERT_EQ(streamed, c.streams) << where;
			if (!streamed) {
				// Complete records may have reached the sink before the text turned out to be
				// unusable, as in a listing that ends in ",]". A stream that declines must have
				// taken them back, or they would be counted again when the text is read whole.
				EXPECT_TRUE(sink.taken.empty()) << where;
				continue;
			}
			// Required in this direction only. The text with a byte order mark shows the other:
			// the stream may decline what the whole text's reading accepts.
			ASSERT_TRUE(is_listing) << where;
			EXPECT_EQ(listing.refusals, whole.refusals) << where;
			// Refused elements are handed to the sink as well, since the decision falls in Finish,
			// so tables and refusals together make up all that was taken.
			EXPECT_EQ(sink.taken.size(), whole.tables.size() + whole.refusals.size()) << where;
			ExpectSameTables(listing.tables, whole.tables, where);
			for (auto &table : listing.tables) {
				// These tables were read from the sink's copies of single elements, so there is no
				// whole text for them to point to. Their offsets still count from the start of the
				// full listing.
				EXPECT_EQ(table.listing, nullptr) << where;
			}
		}
	}
}

TEST(TableListingStreamTest, WhatAnEarlierAnswerHandedOutIsWithdrawn) {
	const std::string first = "[" + GOOD + R"(,{"id":2,"name":"only in the first","columns":[{"name":"c"}]},)";
	const std::string second = R"([{"id":3,"name":"second","columns":[{"name":"c"}]}])";
	RecordingSink sink;
	TolvaneTableListingStream stream(sink);
	// A first answer broken off after two records, then a second one in full.
	Arrive(stream, first, {});
	// Both records are complete, so they are handed out although the array has not been closed.
	EXPECT_EQ(sink.taken.size(), 2u);
	Arrive(stream, second, {10});
	TolvaneTableListingText listing;
	ASSERT_TRUE(stream.Finish(second, listing));
	ASSERT_EQ(listing.tables.size(), 1u);
	EXPECT_EQ(listing.tables[0].name, "second");
	EXPECT_EQ(listing.tables[0].position, 1u);
	ASSERT_EQ(sink.taken.size(), 1u);
	// The array holds a single record, so dropping the opening and closing bracket leaves exactly
	// the element's text.
	EXPECT_EQ(sink.taken[0].first, second.substr(1, second.size() - 2));

	// A body shown only in part (its transfer stopped showing it) is left to be read whole.
	Arrive(stream, first, {});
	// Read after Arrive, which restarts the sink itself, so the one further restart expected below
	// comes from Finish.
	auto restarts = sink.restarts;
	// The finished text has one record and a bracket more than the body the observer saw, so the
	// elements taken do not cover it.
	EXPECT_FALSE(stream.Finish(first + GOOD + "]", listing));
	EXPECT_EQ(sink.restarts, restarts + 1);
	EXPECT_TRUE(sink.taken.empty());
}

} // namespace
} // namespace duckdb
