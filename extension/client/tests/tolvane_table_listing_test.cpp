#include "client/tolvane_table_listing.hpp"

#include "client/tolvane_rest_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace duckdb {
namespace {

using ordered_json = nlohmann::ordered_json;

const std::string GOOD = R"({"id":1,"name":"first","columns":[{"name":"c","nullable":false}]})";

bool ReadText(const std::string &text, TolvaneTableListingText &listing) {
	return ReadTableListingText(make_shared_ptr<const string>(text), listing);
}

std::string RecordText(const TolvaneListedTable &table) {
	return table.listing->substr(table.offset, table.length);
}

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
	    {R"({"id":9,"name":"w","column_restricted_for_principal":"yes"})", TolvaneListingRefusal::WRONG_FIELD_TYPE},
	    {R"({"id":9,"name":"w","column_restricted_for_principal":null})", TolvaneListingRefusal::WRONG_FIELD_TYPE},
	    {R"({"id":9,"name":"w","column_restricted_for_principal":{}})", TolvaneListingRefusal::WRONG_FIELD_TYPE},
	    {R"({"id":9,"name":"w","columns":[{"name":"c","nullable":"no"}]})", TolvaneListingRefusal::WRONG_FIELD_TYPE},
	    {R"({"id":9,"name":"w","columns":[{"name":"c","nullable":[true]}]})", TolvaneListingRefusal::WRONG_FIELD_TYPE},
	};
	for (auto &c : cases) {
		TolvaneTableListingText listing;
		ASSERT_TRUE(ReadText("[" + GOOD + "," + c.record + "," + GOOD + "]", listing)) << c.record;
		ASSERT_EQ(listing.tables.size(), 2u) << c.record;
		EXPECT_EQ(listing.tables[1].position, 3u) << c.record;
		EXPECT_EQ(RecordText(listing.tables[1]), GOOD) << c.record;
		ASSERT_EQ(listing.refusals.size(), 1u) << c.record;
		EXPECT_EQ(listing.refusals[0].first, 2u) << c.record;
		EXPECT_EQ(listing.refusals[0].second, c.reason) << c.record;
	}
}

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

} // namespace
} // namespace duckdb
