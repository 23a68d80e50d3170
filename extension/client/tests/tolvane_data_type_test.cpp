#include "client/rest/tolvane_data_type.hpp"

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/types/vector.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace duckdb {
namespace {

LogicalType ParseText(const std::string &text) {
	return ParseDataType(nlohmann::ordered_json::parse(text), 0);
}

std::string RefusalOf(const std::string &text) {
	try {
		ParseText(text);
		return "";
	} catch (InvalidInputException &ex) {
		return ErrorData(ex).RawMessage();
	}
}

LogicalType TwoValueEnum() {
	Vector labels(LogicalType::VARCHAR, 2);
	labels.SetValue(0, Value("a"));
	labels.SetValue(1, Value("b"));
	return LogicalType::ENUM(labels, 2);
}

struct WireCase {
	std::string wire;
	LogicalType type;
};

TEST(WireDataTypeTest, ReadsEveryWireName) {
	const WireCase cases[] = {
	    {R"({"name":"boolean"})", LogicalType::BOOLEAN},
	    {R"({"name":"INT32"})", LogicalType::INTEGER},
	    {R"({"name":"int8"})", LogicalType::TINYINT},
	    {R"({"name":"uint64"})", LogicalType::UBIGINT},
	    {R"({"name":"uhugeint"})", LogicalType::UHUGEINT},
	    {R"({"name":"float32"})", LogicalType::FLOAT},
	    {R"({"name":"timetz"})", LogicalType::TIME_TZ},
	    {R"({"name":"timestamptz"})", LogicalType::TIMESTAMP_TZ},
	    {R"({"name":"timestamp_s"})", LogicalType::TIMESTAMP_S},
	    {R"({"name":"timestamp_ns"})", LogicalType::TIMESTAMP_NS},
	    {R"({"name":"json"})", LogicalType::VARCHAR},
	    {R"({"name":"uuid","extra":1})", LogicalType::UUID},
	    {R"({"name":"decimal","precision":38,"scale":38})", LogicalType::DECIMAL(38, 38)},
	    {R"({"name":"decimal","precision":18,"scale":3})", LogicalType::DECIMAL(18, 3)},
	    {R"({"name":"list","value_type":{"name":"int64"}})", LogicalType::LIST(LogicalType::BIGINT)},
	    {R"({"name":"map","key_type":{"name":"varchar"},"value_type":{"name":"float64"}})",
	     LogicalType::MAP(LogicalType::VARCHAR, LogicalType::DOUBLE)},
	    {R"({"name":"struct","keys":{"z":{"name":"int32"},"a":{"name":"blob"}}})",
	     LogicalType::STRUCT({{"z", LogicalType::INTEGER}, {"a", LogicalType::BLOB}})},
	    {R"({"name":"list","value_type":{"name":"struct","keys":{"m":{"name":"map","key_type":{"name":"int32"},)"
	     R"("value_type":{"name":"decimal","precision":10,"scale":2}}}}})",
	     LogicalType::LIST(
	         LogicalType::STRUCT({{"m", LogicalType::MAP(LogicalType::INTEGER, LogicalType::DECIMAL(10, 2))}}))},
	};
	for (auto &test : cases) {
		EXPECT_EQ(ParseText(test.wire).ToString(), test.type.ToString()) << test.wire;
	}
}

TEST(WireDataTypeTest, WritesWireFormsInKeyOrder) {
	const WireCase cases[] = {
	    {R"({"name":"int32"})", LogicalType::INTEGER},
	    {R"({"name":"decimal","precision":18,"scale":3})", LogicalType::DECIMAL(18, 3)},
	    {R"({"name":"list","value_type":{"name":"uuid"}})", LogicalType::LIST(LogicalType::UUID)},
	    {R"({"name":"map","key_type":{"name":"varchar"},"value_type":{"name":"float64"}})",
	     LogicalType::MAP(LogicalType::VARCHAR, LogicalType::DOUBLE)},
	    {R"({"name":"struct","keys":{"z":{"name":"int32"},"é":{"name":"list","value_type":{"name":"date"}}}})",
	     LogicalType::STRUCT({{"z", LogicalType::INTEGER}, {"é", LogicalType::LIST(LogicalType::DATE)}})},
	    {R"({"name":"blob"})", LogicalType::BIT},
	    {R"({"name":"varchar"})", TwoValueEnum()},
	    {R"({"name":"varchar"})", LogicalType::TIME_NS},
	    {R"({"name":"varchar"})", LogicalType::ARRAY(LogicalType::INTEGER, 3)},
	    {R"({"name":"varchar"})", LogicalType::SQLNULL},
	    {R"({"name":"timestamp_ms"})", LogicalType::TIMESTAMP_MS},
	};
	for (auto &test : cases) {
		EXPECT_EQ(LogicalTypeToWireDataTypeJson(test.type), test.wire) << test.type.ToString();
	}
}

TEST(WireDataTypeTest, ExactTypesSurviveTheRoundTrip) {
	const LogicalType types[] = {
	    LogicalType::HUGEINT,
	    LogicalType::INTERVAL,
	    LogicalType::DECIMAL(4, 0),
	    LogicalType::MAP(LogicalType::LIST(LogicalType::SMALLINT), LogicalType::TIMESTAMP_TZ),
	    LogicalType::STRUCT({{"a", LogicalType::STRUCT({{"b", LogicalType::DECIMAL(38, 10)}})}}),
	};
	for (auto &type : types) {
		LogicalType read;
		ASSERT_TRUE(WireDataTypeJsonToLogicalType(LogicalTypeToWireDataTypeJson(type), read)) << type.ToString();
		EXPECT_EQ(read.ToString(), type.ToString());
	}
}

struct RefusalCase {
	std::string wire;
	std::string message;
};

TEST(WireDataTypeTest, RefusesMalformedNodesWithTheirMessages) {
	const RefusalCase cases[] = {
	    {R"([1])", "federation data_type node has no 'name' discriminator"},
	    {R"({"type":"int32"})", "federation data_type node has no 'name' discriminator"},
	    {R"({"name":5})", "federation data_type node has no 'name' discriminator"},
	    {R"({"name":"decimal","precision":18})", "federation decimal data_type is missing precision/scale"},
	    {R"({"name":"decimal","precision":18.0,"scale":2})", "federation decimal data_type is missing precision/scale"},
	    {R"({"name":"decimal","precision":0,"scale":0})",
	     "federation decimal data_type has out-of-range precision/scale (0,0)"},
	    {R"({"name":"decimal","precision":39,"scale":2})",
	     "federation decimal data_type has out-of-range precision/scale (39,2)"},
	    {R"({"name":"decimal","precision":10,"scale":-1})",
	     "federation decimal data_type has out-of-range precision/scale (10,-1)"},
	    {R"({"name":"decimal","precision":10,"scale":11})",
	     "federation decimal data_type has out-of-range precision/scale (10,11)"},
	    {R"({"name":"map","key_type":{"name":"int32"}})", "federation map data_type is missing key_type/value_type"},
	    {R"({"name":"map","key_type":{"name":"geometry"},"value_type":{}})",
	     "federation data_type node has no 'name' discriminator"},
	    {R"({"name":"struct","keys":[{"name":"int32"}]})", "federation struct data_type is missing keys"},
	    {R"({"name":"struct","keys":{}})", "federation struct data_type has no keys"},
	    {R"({"name":"list"})", "federation list data_type is missing value_type"},
	    {R"({"name":"Geometry"})", "federation data_type 'geometry' has no exact DuckDB mapping"},
	    {R"({"name":"list","value_type":{"name":"tinyint"}})",
	     "federation data_type 'tinyint' has no exact DuckDB mapping"},
	};
	for (auto &test : cases) {
		EXPECT_EQ(RefusalOf(test.wire), test.message) << test.wire;
	}
}

std::string NestedLists(int levels) {
	std::string text = R"({"name":"int32"})";
	for (int i = 0; i < levels; i++) {
		text = R"({"name":"list","value_type":)" + text + "}";
	}
	return text;
}

TEST(WireDataTypeTest, ReadsSixtyFourLevelsAndRefusesSixtyFive) {
	EXPECT_EQ(RefusalOf(NestedLists(64)), "");
	EXPECT_EQ(RefusalOf(NestedLists(65)), "federation data_type nests deeper than 64 levels; refusing to parse");
}

TEST(WireDataTypeTest, JsonTextReaderAnswersFalseOnBadInput) {
	const std::string texts[] = {"", "null", R"({"name":"int32"} x)", R"({"name":"geometry"})", "{", NestedLists(100)};
	for (auto &text : texts) {
		LogicalType type = LogicalType::BLOB;
		EXPECT_FALSE(WireDataTypeJsonToLogicalType(text, type)) << text;
		EXPECT_EQ(type, LogicalType::BLOB) << text;
	}
	LogicalType type;
	EXPECT_TRUE(WireDataTypeJsonToLogicalType(" {\"name\":\"date\"} \n", type));
	EXPECT_EQ(type, LogicalType::DATE);
}

TEST(WireDataTypeTest, ExactWireFormOnlyForTypesItStatesExactly) {
	struct ExactCase {
		LogicalType type;
		bool exact;
	};
	const ExactCase cases[] = {
	    {TwoValueEnum(), false},
	    {LogicalType::BIT, false},
	    {LogicalType::ARRAY(LogicalType::INTEGER, 2), false},
	    {LogicalType::TIME_NS, false},
	    {LogicalType::LIST(TwoValueEnum()), false},
	    {LogicalType::MAP(LogicalType::VARCHAR, LogicalType::BIT), false},
	    {LogicalType::STRUCT({{"a", LogicalType::INTEGER}}), true},
	    {LogicalType::MAP(LogicalType::VARCHAR, LogicalType::DOUBLE), true},
	    {LogicalType::SQLNULL, true},
	    {LogicalType::UUID, true},
	};
	for (auto &test : cases) {
		std::string text = "untouched";
		EXPECT_EQ(LogicalTypeToWireDataTypeJsonExact(test.type, text), test.exact) << test.type.ToString();
		EXPECT_EQ(text, test.exact ? LogicalTypeToWireDataTypeJson(test.type) : "untouched");
	}
}

TEST(WireDataTypeTest, NameOnlyMappingAndPrecision) {
	struct NameCase {
		std::string name;
		std::string sql;
		bool precise;
	};
	const NameCase cases[] = {
	    {"decimal", "DECIMAL(18,3)", false}, {"DeCiMaL", "DECIMAL(18,3)", false}, {"list", "VARCHAR", false},
	    {"geometry", "VARCHAR", false},      {"json", "VARCHAR", true},           {"INT64", "BIGINT", true},
	    {"timetz", "TIMETZ", true},          {"BIGINT[]", "BIGINT[]", true},      {"", "", true},
	};
	for (auto &test : cases) {
		EXPECT_EQ(WireTypeNameToDuckDBType(test.name), test.sql) << test.name;
		EXPECT_EQ(WireTypeNameIsPrecise(test.name), test.precise) << test.name;
	}
}

TEST(WireDataTypeTest, ResolvesColumnTypesAndClearsExactnessWhenGuessing) {
	DuckDB database(nullptr);
	Connection connection(database);
	// Column types are resolved while binding, inside the statement's transaction.
	connection.BeginTransaction();
	auto &context = *connection.context;
	struct ColumnCase {
		const char *label;
		TolvaneColumnInfo column;
		LogicalType type;
		bool exact_after;
	};
	TolvaneColumnInfo exact_column;
	exact_column.type = LogicalType::LIST(LogicalType::INTEGER);
	exact_column.has_exact_type = true;
	exact_column.type_is_precise = false;
	TolvaneColumnInfo degraded;
	degraded.type_text = "DECIMAL(18,3)";
	degraded.type_is_precise = false;
	TolvaneColumnInfo precise;
	precise.type_text = "BIGINT[]";
	TolvaneColumnInfo unparsable;
	unparsable.type_text = "NOT A TYPE(";
	TolvaneColumnInfo empty;
	const ColumnCase cases[] = {
	    {"exact type", exact_column, LogicalType::LIST(LogicalType::INTEGER), true},
	    {"degraded name", degraded, LogicalType::DECIMAL(18, 3), false},
	    {"precise text", precise, LogicalType::LIST(LogicalType::BIGINT), true},
	    {"unparsable text", unparsable, LogicalType::VARCHAR, false},
	    {"empty text", empty, LogicalType::VARCHAR, false},
	};
	for (auto &test : cases) {
		bool exact = true;
		EXPECT_EQ(ResolveWireColumnType(context, test.column, exact).ToString(), test.type.ToString()) << test.label;
		EXPECT_EQ(exact, test.exact_after) << test.label;
	}
	connection.Commit();
}

} // namespace
} // namespace duckdb
