/*
 * Exercises the decoder that turns one NDJSON result line into one row of a DuckDB DataChunk,
 * along with the reading of intervals from text and the check of which types can be decoded. Most
 * cases name their types as SQL text, which an in-memory engine resolves when the test runs. A
 * line is decoded into a chunk, its bytes are overwritten, and the row is then read back as text.
 * Errors are flattened into strings too, so one expected string can stand for a value or a
 * failure. Where the engine already defines the answer, the expectation comes from running its own
 * cast or map construction.
 */
#include "routing/ndjson/tolvane_ndjson_result.hpp"
#include "routing/ndjson/tolvane_ndjson_text_values.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/blob.hpp"
#include "duckdb/common/types/vector.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace duckdb {
namespace {

//! The value of one engine expression.
Value EngineValue(const std::string &expression) {
	// Created on the first call and shared by later ones, so hundreds of cases do not each start
	// an engine. A null path opens an in-memory database. The connection is declared second and is
	// therefore destroyed first, while its database still exists.
	static DuckDB database(nullptr);
	static Connection connection(database);
	auto result = connection.Query("SELECT " + expression);
	// Query reports a failed statement inside its result instead of throwing. Raising it here
	// makes a misspelt type name in a case surface as an exception with the engine's message.
	if (result->HasError()) {
		throw InvalidInputException(result->GetError());
	}
	return result->GetValue(0, 0);
}

// Casting NULL needs no literal of the type, so the same expression works for scalars and nested
// types: "INTEGER[3]" becomes SELECT NULL::INTEGER[3], and the type is taken from the resulting
// value. The case tables keep type names as text or inside lambdas, so no query runs while they
// are being built.
LogicalType TypeOf(const std::string &text) {
	return EngineValue("NULL::" + text).type();
}

// Takes no arguments so that it can be stored directly as the type function of a DecodableCase.
// The count given to ENUM has to match the number of labels set in the vector.
LogicalType TwoLabelEnum() {
	Vector labels(LogicalType::VARCHAR, 2);
	labels.SetValue(0, Value("red"));
	labels.SetValue(1, Value("green"));
	return LogicalType::ENUM(labels, 2);
}

// A text value that spells NULL reads the same as a real null here, so a case that must tell them
// apart cannot rely on this string. Nulls inside lists, structs and maps are written by ToString
// itself.
std::string Describe(const Value &value) {
	return value.IsNull() ? "NULL" : value.ToString();
}

//! The outcome of one call: the values of the row, or the kind and text of what was raised.
std::string Outcome(const std::function<void()> &call) {
	// Returns "ok" when the call finishes and otherwise a string such as "Invalid Input: some
	// text". Callers compare against "ok" to learn whether anything was raised.
	try {
		call();
		return "ok";
	} catch (std::exception &ex) {
		// ErrorData recovers the error's kind and its bare message from the exception. The kind is
		// put back in front by hand, so two errors with equal text but different kinds still
		// compare as different.
		ErrorData error(ex);
		return Exception::ExceptionTypeToString(error.Type()) + ": " + error.RawMessage();
	}
}

//! Decodes one line into row 1 of a fresh chunk (so that the row position is honoured) and describes the row.
//! The line's bytes are overwritten before the row is read: nothing may point into them. A row that decodes but
//! cannot be read back (such as a map with a repeated key, which reading checks again) is told apart.
std::string DecodeLine(const vector<LogicalType> &types, const vector<string> &keys, std::string line) {
	DataChunk chunk;
	// The chunk must have its column vectors before DecodeRow writes into them. It is new for each
	// call, so nothing from another line can influence the row.
	chunk.Initialize(Allocator::DefaultAllocator(), types);
	auto decoded = Outcome([&] {
		// Building the decoder inside the call means an error from its constructor is reported
		// like a decoding error. It is also destroyed before the row is read back, so the row
		// cannot depend on memory the decoder owns.
		TolvaneNdjsonRowDecoder decoder(types, keys);
		decoder.DecodeRow(line.data(), line.size(), chunk, 1);
	});
	if (decoded != "ok") {
		return decoded;
	}
	// The replacement has the same length and so fits the existing buffer. A string in the chunk
	// that still pointed into the line would now read as '#' characters and fail the comparison.
	line.assign(line.size(), '#');
	// Row 1 lies within the chunk only once the cardinality is at least 2. Row 0 is never written
	// or read.
	chunk.SetCardinality(2);
	std::string row;
	auto read = Outcome([&] {
		for (idx_t column = 0; column < types.size(); column++) {
			auto value = chunk.GetValue(column, 1);
			// The type is checked apart from the text, because different types can print alike: an
			// INTEGER 1 and a BIGINT 1 both read as "1". A mismatch is recorded and the loop
			// carries on.
			EXPECT_EQ(value.type(), types[column]);
			row += (column ? " | " : "") + Describe(value);
		}
	});
	// A failed read discards the partly built row and returns a prefix of its own, so it cannot be
	// mistaken for an error raised while decoding.
	return read == "ok" ? row : "decoded, but unreadable: " + read;
}

//! What a value that does not decode ends with: its column (by key, or by position without keys) and type.
std::string InColumn(const std::string &column, const LogicalType &type) {
	// The caller supplies the quotes around a key. Passing "c" in quotes gives (result column "c"
	// bound as INTEGER), while position 1 gives (result column 1 bound as INTEGER). Positions
	// count from 1.
	return " (result column " + column + " bound as " + type.ToString() + ")";
}

//! The outcome without its column's naming, which must be there when the value did not decode.
std::string WithoutColumn(const std::string &outcome, const std::string &naming) {
	// An outcome without the suffix comes back unchanged, so this function alone cannot reveal
	// that the naming was absent. DecodeMember checks that separately.
	return StringUtil::EndsWith(outcome, naming) ? outcome.substr(0, outcome.size() - naming.size()) : outcome;
}

//! One column "c", decoded by name (the operator's way) and by position: both must give the same outcome, a failure
//! naming the column each its own way; answered without that naming.
std::string DecodeMember(const LogicalType &type, const std::string &member) {
	// The member text is spliced in as raw JSON, not escaped. That lets a case add members of its
	// own: 1,"c":2 produces the line {"c":1,"c":2}, which has a repeated name.
	auto line = "{\"c\":" + member + "}";
	auto by_name = DecodeLine({type}, {"c"}, line);
	// An empty key list selects decoding by position, so the name "c" in the line plays no part in
	// finding the column.
	auto by_position = DecodeLine({type}, {}, line);
	// With each naming stripped, the remaining text must be identical, whether it is a value or an
	// error.
	EXPECT_EQ(WithoutColumn(by_name, InColumn("\"c\"", type)), WithoutColumn(by_position, InColumn("1", type))) << line;
	// Stripping hides a naming that appears in just one of the two outcomes, so its presence is
	// compared as well: both carry it or neither does.
	EXPECT_EQ(StringUtil::EndsWith(by_name, InColumn("\"c\"", type)),
	          StringUtil::EndsWith(by_position, InColumn("1", type)))
	    << line;
	return WithoutColumn(by_name, InColumn("\"c\"", type));
}

struct MemberCase {
	// SQL text of the type, resolved by TypeOf in the test body.
	std::string type;
	// Raw JSON as it stands after the colon, so a JSON string needs its own quotes: "\"42\"" is
	// text and "42" is a number.
	std::string member;
	// The printed value, or the error in the form Outcome gives it, without the column's naming
	// because DecodeMember removes that.
	std::string expected;
};

// GoogleTest finds this overload by the argument's namespace and uses it to describe the parameter
// in failure output. Without it, a struct that has no stream operator is printed as raw bytes.
void PrintTo(const MemberCase &test_case, std::ostream *out) {
	*out << test_case.type << " <- " << test_case.member;
}

// The part before the first colon is the error kind that Outcome adds; the rest starts the
// decoder's own message.
const std::string INVALID_INPUT = "Invalid Input: Tolvane server-side execution: ";
// Starts with a space because the cases put it straight after "column bound as" and a type name.
const std::string PLANS_DISAGREE = " but the server sent a floating-point value; the local and server plans "
                                   "disagree about this statement's result types";

class NdjsonMemberTest : public ::testing::TestWithParam<MemberCase> {};

TEST_P(NdjsonMemberTest, DecodesTheMemberAsTheTableReadsIt) {
	auto &test_case = GetParam();
	// Each case is checked by key and by position, since DecodeMember runs both and returns the
	// one result they must share.
	EXPECT_EQ(DecodeMember(TypeOf(test_case.type), test_case.member), test_case.expected);
}

// Several expectations rest on a conversion rule. FLOAT has 24 significant bits, so 16777217 (2^24
// + 1) becomes 16777216.0. DECIMAL(18,3) rounds "1.23456" to 1.235. A TIMESTAMP ignores the
// offset, so 03:04:05+02 stays 03:04:05, while a TIMESTAMPTZ applies it and 05:04:05+02 becomes
// 03:04:05+00. The value 18446744073709551616 is 2^64, too large for UBIGINT but acceptable as a
// DOUBLE.
INSTANTIATE_TEST_SUITE_P(
    Values, NdjsonMemberTest,
    ::testing::Values(
        MemberCase {"BOOLEAN", "true", "true"}, MemberCase {"BOOLEAN", "false", "false"},
        MemberCase {"BOOLEAN", "null", "NULL"}, MemberCase {"TINYINT", "-128", "-128"},
        MemberCase {"SMALLINT", "32767", "32767"}, MemberCase {"INTEGER", "-2147483648", "-2147483648"},
        MemberCase {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
        MemberCase {"BIGINT", "9223372036854775807", "9223372036854775807"}, MemberCase {"UTINYINT", "255", "255"},
        MemberCase {"USMALLINT", "65535", "65535"}, MemberCase {"UINTEGER", "4294967295", "4294967295"},
        MemberCase {"UBIGINT", "18446744073709551615", "18446744073709551615"}, MemberCase {"INTEGER", "\"42\"", "42"},
        MemberCase {"INTEGER", "true", "1"}, MemberCase {"INTEGER", "-0", "0"}, MemberCase {"INTEGER", "null", "NULL"},
        MemberCase {"DOUBLE", "1", "1.0"}, MemberCase {"DOUBLE", "1.5", "1.5"}, MemberCase {"DOUBLE", "-7", "-7.0"},
        MemberCase {"DOUBLE", "0.1", "0.1"}, MemberCase {"DOUBLE", "1.7976931348623157e308", "1.7976931348623157e+308"},
        MemberCase {"DOUBLE", "5e-324", "5e-324"},
        MemberCase {"DOUBLE", "18446744073709551616", "1.8446744073709552e+19"},
        MemberCase {"DOUBLE", "\"2.5\"", "2.5"}, MemberCase {"FLOAT", "1.5", "1.5"},
        MemberCase {"FLOAT", "16777217", "16777216.0"}, MemberCase {"DECIMAL(18,3)", "\"12.345\"", "12.345"},
        MemberCase {"DECIMAL(18,3)", "12", "12.000"}, MemberCase {"DECIMAL(18,3)", "\"1.23456\"", "1.235"},
        MemberCase {"DECIMAL(4,1)", "\"-12.3\"", "-12.3"}, MemberCase {"DECIMAL(9,2)", "\"1234567.89\"", "1234567.89"},
        MemberCase {"DECIMAL(4,1)", "-3", "-3.0"},
        MemberCase {"DECIMAL(38,0)", "\"99999999999999999999999999999999999999\"",
                    "99999999999999999999999999999999999999"},
        MemberCase {"HUGEINT", "\"170141183460469231731687303715884105727\"",
                    "170141183460469231731687303715884105727"},
        MemberCase {"HUGEINT", "-5", "-5"},
        MemberCase {"UHUGEINT", "\"340282366920938463463374607431768211455\"",
                    "340282366920938463463374607431768211455"},
        MemberCase {"VARCHAR", "\"h\\u00e9llo \\\"w\\\"\\n\"", "héllo \"w\"\n"},
        MemberCase {"VARCHAR", "\"a string longer than twelve bytes\"", "a string longer than twelve bytes"},
        MemberCase {"VARCHAR", "\"\"", ""}, MemberCase {"VARCHAR", "true", "true"}, MemberCase {"VARCHAR", "42", "42"},
        MemberCase {"VARCHAR", "-42", "-42"}, MemberCase {"VARCHAR", "null", "NULL"},
        MemberCase {"VARCHAR", "\"" + std::string(40000, 'z') + "\"", std::string(40000, 'z')},
        MemberCase {"BLOB", "\"AAE=\"", "\\x00\\x01"}, MemberCase {"BLOB", "\"\"", ""},
        MemberCase {"DATE", "\"2024-02-29\"", "2024-02-29"}, MemberCase {"TIME", "\"12:34:56.789\"", "12:34:56.789"},
        MemberCase {"TIMETZ", "\"12:00:00+02\"", "12:00:00+02"}, MemberCase {"DATE", "\"infinity\"", "infinity"},
        MemberCase {"TIMESTAMP", "\"2024-01-02T03:04:05Z\"", "2024-01-02 03:04:05"},
        MemberCase {"TIMESTAMP", "\"2024-01-02 03:04:05+02\"", "2024-01-02 03:04:05"},
        MemberCase {"TIMESTAMPTZ", "\"2024-01-02 05:04:05+02\"", "2024-01-02 03:04:05+00"},
        MemberCase {"TIMESTAMP", "\"2024-01-02 03:04:05.123456\"", "2024-01-02 03:04:05.123456"},
        MemberCase {"TIMESTAMP_S", "\"2024-01-02 03:04:05\"", "2024-01-02 03:04:05"},
        MemberCase {"TIMESTAMP_MS", "\"2024-01-02 03:04:05.678\"", "2024-01-02 03:04:05.678"},
        MemberCase {"TIMESTAMPTZ", "\"2024-01-02 03:04:05+00\"", "2024-01-02 03:04:05+00"},
        MemberCase {"UUID", "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        MemberCase {"INTERVAL", "null", "NULL"}, MemberCase {"INTEGER[]", "[1,null,3]", "[1, NULL, 3]"},
        MemberCase {"INTEGER[]", "[]", "[]"}, MemberCase {"INTEGER[]", "null", "NULL"},
        MemberCase {"VARCHAR[][]", "[[\"a\"],null,[]]", "[[a], NULL, []]"},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "{\"b\":2,\"a\":1}", "{'a': 1, 'b': 2}"},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "{\"a\":null,\"b\":2}", "{'a': NULL, 'b': 2}"},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "null", "NULL"},
        MemberCase {"MAP(VARCHAR, INTEGER)", "[[\"k\",1],[\"j\",null]]", "{k=1, j=NULL}"},
        MemberCase {"MAP(VARCHAR, INTEGER)", "[]", "{}"}, MemberCase {"MAP(VARCHAR, INTEGER)", "null", "NULL"},
        MemberCase {"INTEGER[3]", "[1,2,null]", "[1, 2, NULL]"},
        MemberCase {"MAP(INTEGER[], VARCHAR)", "[[[1,2],\"a\"],[[1],null],[[],\"b\"]]", "{[1, 2]=a, [1]=NULL, []=b}"},
        MemberCase {"MAP(DOUBLE, INTEGER)", "[[0.5,1],[1,2],[\"NaN\",3]]", "{0.5=1, 1.0=2, nan=3}"},
        MemberCase {"MAP(UUID, INTEGER)", "[[\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\",1]]",
                    "{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11=1}"},
        MemberCase {"MAP(VARCHAR, INTEGER[2])[]", "[[[\"a\",[1,null]],[\"b\",null]],null,[]]",
                    "[{a=[1, NULL], b=NULL}, NULL, {}]"},
        MemberCase {"STRUCT(l DATE[], m MAP(INTEGER, STRUCT(x BLOB)))",
                    "{\"m\":[[7,{\"x\":\"AAE=\"}]],\"l\":[\"2024-01-01\"]}",
                    "{'l': [2024-01-01], 'm': {7={'x': \\x00\\x01}}}"},
        // The service's forms of values JSON has no number or literal for.
        MemberCase {"DOUBLE", "\"NaN\"", "nan"}, MemberCase {"DOUBLE", "\"Infinity\"", "inf"},
        MemberCase {"FLOAT", "\"-Infinity\"", "-inf"},
        MemberCase {"DOUBLE[]", "[1.5,\"NaN\",null]", "[1.5, nan, NULL]"},
        MemberCase {"DATE", "\"-infinity\"", "-infinity"}, MemberCase {"TIMESTAMP", "\"infinity\"", "infinity"},
        MemberCase {"TIMESTAMPTZ", "\"-infinity\"", "-infinity"},
        MemberCase {"DATE[]", "[\"infinity\",\"2024-01-01\"]", "[infinity, 2024-01-01]"},
        MemberCase {"DECIMAL(38,38)", "\".00000000000000000000000000000000000001\"",
                    ".00000000000000000000000000000000000001"},
        // A name given twice keeps the last value, as the JSON reader merges the members.
        MemberCase {"INTEGER", "1,\"c\":2", "2"}));

// The JSON form decides, not the numeric value: 1.0 is refused for BIGINT although it is whole,
// and integers outside the 64-bit ranges count as floating-point. HUGEINT therefore takes its
// largest value as text but not as a number. For structs, a surplus field is reported by count
// ({"a":1,"b":2,"c":3} has 3 against 2), whereas a short or differently spelt one is reported by
// the name that was not found.
INSTANTIATE_TEST_SUITE_P(
    Refusals, NdjsonMemberTest,
    ::testing::Values(
        MemberCase {"UBIGINT", "18446744073709551616", INVALID_INPUT + "column bound as UBIGINT" + PLANS_DISAGREE},
        MemberCase {"BIGINT", "-9223372036854775809", INVALID_INPUT + "column bound as BIGINT" + PLANS_DISAGREE},
        MemberCase {"BIGINT", "1.0", INVALID_INPUT + "column bound as BIGINT" + PLANS_DISAGREE},
        MemberCase {"UBIGINT", "1.5", INVALID_INPUT + "column bound as UBIGINT" + PLANS_DISAGREE},
        MemberCase {"VARCHAR", "4.2", INVALID_INPUT + "column bound as VARCHAR" + PLANS_DISAGREE},
        MemberCase {"DECIMAL(18,3)", "1.5", INVALID_INPUT + "column bound as DECIMAL(18,3)" + PLANS_DISAGREE},
        MemberCase {"DATE", "1e3", INVALID_INPUT + "column bound as DATE" + PLANS_DISAGREE},
        MemberCase {"HUGEINT", "170141183460469231731687303715884105727",
                    INVALID_INPUT + "a HUGEINT value arrived as a JSON floating-point number, so it has already lost "
                                    "precision on the wire; this transport cannot carry it exactly"},
        MemberCase {"UHUGEINT", "1.5",
                    INVALID_INPUT + "a UHUGEINT value arrived as a JSON floating-point number, so it has already lost "
                                    "precision on the wire; this transport cannot carry it exactly"},
        MemberCase {"BOOLEAN", "\"true\"", INVALID_INPUT + "column bound as BOOLEAN but the server sent string"},
        MemberCase {"BOOLEAN", "1", INVALID_INPUT + "column bound as BOOLEAN but the server sent number"},
        MemberCase {"BOOLEAN", "[true]", INVALID_INPUT + "column bound as BOOLEAN but the server sent array"},
        MemberCase {"INTEGER", "[1]", INVALID_INPUT + "column bound as INTEGER but the server sent array"},
        MemberCase {"DOUBLE", "{\"x\":1}", INVALID_INPUT + "column bound as DOUBLE but the server sent object"},
        MemberCase {"INTEGER[]", "\"[1]\"", INVALID_INPUT + "column bound as INTEGER[] but the server sent string"},
        MemberCase {"INTEGER[]", "{}", INVALID_INPUT + "column bound as INTEGER[] but the server sent object"},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "{\"a\":1}", INVALID_INPUT + "STRUCT value is missing field \"b\""},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "{\"a\":1,\"B\":2}",
                    INVALID_INPUT + "STRUCT value is missing field \"b\""},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "{\"a\":1,\"b\":2,\"c\":3}",
                    INVALID_INPUT + "STRUCT value carries 3 fields, the bound type has 2"},
        MemberCase {"STRUCT(a INTEGER, b INTEGER)", "[1,2]",
                    INVALID_INPUT + "column bound as STRUCT(a INTEGER, b INTEGER) but the server sent array"},
        MemberCase {"MAP(VARCHAR, INTEGER)", "[[\"k\"]]", INVALID_INPUT + "MAP entry is not a two-element array"},
        MemberCase {"MAP(VARCHAR, INTEGER)", "[[\"k\",1,2]]", INVALID_INPUT + "MAP entry is not a two-element array"},
        MemberCase {"MAP(VARCHAR, INTEGER)", "[null]", INVALID_INPUT + "MAP entry is not a two-element array"},
        MemberCase {"MAP(VARCHAR, INTEGER)", "{\"k\":1}",
                    INVALID_INPUT + "column bound as MAP(VARCHAR, INTEGER) but the server sent object"},
        MemberCase {"INTEGER[3]", "[1,2]", INVALID_INPUT + "INTEGER[3] value arrived with 2 elements, expected 3"},
        MemberCase {"INTEGER[3]", "7", INVALID_INPUT + "column bound as INTEGER[3] but the server sent number"},
        MemberCase {"INTERVAL", "\"1 day\"",
                    INVALID_INPUT + "result column of type INTERVAL cannot be carried by the /queries/run NDJSON "
                                    "transport"},
        MemberCase {"INTERVAL", "{}",
                    INVALID_INPUT + "result column of type INTERVAL cannot be carried by the /queries/run NDJSON "
                                    "transport"}));

//! The engine's own cast errors reach the caller unchanged: each case names the cast that must fail the same way.
struct CastFailureCase {
	std::string type;
	std::string member;
	// Runs inside Outcome and must throw. Keeping it as a function delays the cast until the test
	// body, where its exception can be caught.
	std::function<void()> same_cast;
};

void PrintTo(const CastFailureCase &test_case, std::ostream *out) {
	*out << test_case.type << " <- " << test_case.member;
}

class NdjsonCastFailureTest : public ::testing::TestWithParam<CastFailureCase> {};

TEST_P(NdjsonCastFailureTest, RaisesTheEnginesOwnCastError) {
	auto &test_case = GetParam();
	// The expected text is produced by the engine in use, so a change of wording in its messages
	// does not need an edit to the cases.
	auto expected = Outcome(test_case.same_cast);
	// Stops the case if the reference cast succeeds. The comparison below would otherwise be made
	// against the word "ok", which says nothing about errors.
	ASSERT_NE(expected, "ok");
	EXPECT_EQ(DecodeMember(TypeOf(test_case.type), test_case.member), expected);
}

// The source value is built in the type the JSON number is read as: UBIGINT when non-negative,
// BIGINT when negative, DOUBLE with a fraction or exponent. This matters because the engine's
// range errors name the source type, so starting from Value::INTEGER(128) would give a different
// message from Value::UBIGINT(128).
INSTANTIATE_TEST_SUITE_P(
    Casts, NdjsonCastFailureTest,
    ::testing::Values(CastFailureCase {"TINYINT", "128",
                                       [] {
	                                       Value::UBIGINT(128).DefaultCastAs(LogicalType::TINYINT);
                                       }},
                      CastFailureCase {"UTINYINT", "-1",
                                       [] {
	                                       Value::BIGINT(-1).DefaultCastAs(LogicalType::UTINYINT);
                                       }},
                      CastFailureCase {"INTEGER", "2147483648",
                                       [] {
	                                       Value::UBIGINT(2147483648ULL).DefaultCastAs(LogicalType::INTEGER);
                                       }},
                      CastFailureCase {"BIGINT", "9223372036854775808",
                                       [] {
	                                       // This is 2^63, one above the largest BIGINT but still
	                                       // within UBIGINT. It therefore reaches the cast and
	                                       // fails there, unlike integers beyond 64 bits, which
	                                       // are refused as floating-point.
	                                       Value::UBIGINT(9223372036854775808ULL).DefaultCastAs(LogicalType::BIGINT);
                                       }},
                      CastFailureCase {"UBIGINT", "-1",
                                       [] {
	                                       Value::BIGINT(-1).DefaultCastAs(LogicalType::UBIGINT);
                                       }},
                      CastFailureCase {"FLOAT", "1e300",
                                       [] {
	                                       // Finite as a DOUBLE but far above the largest FLOAT,
	                                       // roughly 3.4e38.
	                                       Value::DOUBLE(1e300).DefaultCastAs(LogicalType::FLOAT);
                                       }},
                      CastFailureCase {"INTEGER", "\"4x\"",
                                       [] {
	                                       Value("4x").DefaultCastAs(LogicalType::INTEGER);
                                       }},
                      CastFailureCase {"DATE", "\"2024-13-01\"",
                                       [] {
	                                       Value("2024-13-01").DefaultCastAs(LogicalType::DATE);
                                       }},
                      CastFailureCase {"TIME", "\"25:00:00\"",
                                       [] {
	                                       Value("25:00:00").DefaultCastAs(LogicalType::TIME);
                                       }},
                      CastFailureCase {"DECIMAL(4,2)", "\"123.45\"",
                                       [] {
	                                       Value("123.45").DefaultCastAs(LogicalType::DECIMAL(4, 2));
                                       }},
                      CastFailureCase {"DECIMAL(4,2)", "100",
                                       [] {
	                                       // DECIMAL(4,2) keeps two digits before the point, so
	                                       // 99.99 is its largest value and 100 does not fit. The
	                                       // case above reaches the same limit from text.
	                                       Value::UBIGINT(100).DefaultCastAs(LogicalType::DECIMAL(4, 2));
                                       }},
                      CastFailureCase {"UUID", "\"not-a-uuid\"",
                                       [] {
	                                       Value("not-a-uuid").DefaultCastAs(LogicalType::UUID);
                                       }},
                      CastFailureCase {"BLOB", "\"A\"",
                                       [] {
	                                       // Blobs travel as base64, so the matching failure is
	                                       // the base64 decoder's. A plain cast of the text to
	                                       // BLOB would accept "A" as one byte. A single character
	                                       // is not a complete base64 group of four.
	                                       Blob::FromBase64(string_t("A"));
                                       }},
                      CastFailureCase {"INTEGER[]", "[1,\"x\"]", [] {
	                                       // The failing step is the conversion of the second
	                                       // element, so the reference is a cast to the element
	                                       // type, not to the list.
	                                       Value("x").DefaultCastAs(LogicalType::INTEGER);
                                       }}));

//! A map the engine refuses to build: the error its own construction raises.
std::function<void()> EngineMap(const std::string &key_type, vector<Value> keys) {
	// Both arguments are captured by value because the returned function runs later, when the
	// arguments of this call no longer exist. TypeOf is also delayed until then.
	return [key_type, keys] {
		// The values are placeholders, one for each key, since the errors of interest depend on
		// the keys alone.
		vector<Value> values(keys.size(), Value::INTEGER(1));
		Value::MAP(TypeOf(key_type), LogicalType::INTEGER, keys, values);
	};
}

// Builds count distinct entries followed by a chosen one: ManyEntries(2, "[\"k0\",1]") gives
// [["k0",1],["k1",1],["k0",1]]. Each generated entry ends in a comma, so last must be a real
// entry; an empty one would leave a trailing comma and invalid JSON.
std::string ManyEntries(idx_t count, const std::string &last) {
	std::string entries;
	for (idx_t n = 0; n < count; n++) {
		entries += "[\"k" + std::to_string(n) + "\",1],";
	}
	return "[" + entries + last + "]";
}

// Keys are compared after conversion to the key type, so "1" and 1, "1.5" and "1.50", two
// spellings of one date, and a UUID in either letter case are all repeats. NaN counts as equal to
// NaN. The 40-entry maps repeat their first or last generated key, to cover a long map at both
// ends. The reference map needs just the offending keys: entries 3, 2, 3 are matched by a map of 3
// and 3.
INSTANTIATE_TEST_SUITE_P(
    Maps, NdjsonCastFailureTest,
    ::testing::Values(
        CastFailureCase {"MAP(VARCHAR, INTEGER)", "[[null,1]]", EngineMap("VARCHAR", {Value()})},
        CastFailureCase {"MAP(VARCHAR, INTEGER)", "[[\"k\",1],[\"k\",1]]", EngineMap("VARCHAR", {"k", "k"})},
        CastFailureCase {"MAP(VARCHAR, INTEGER)", ManyEntries(40, "[\"k0\",1]"), EngineMap("VARCHAR", {"k0", "k0"})},
        CastFailureCase {"MAP(VARCHAR, INTEGER)", ManyEntries(40, "[\"k39\",1]"), EngineMap("VARCHAR", {"k39", "k39"})},
        CastFailureCase {"MAP(INTEGER, INTEGER)", "[[\"1\",1],[1,1]]", EngineMap("INTEGER", {1, 1})},
        CastFailureCase {"MAP(BIGINT, INTEGER)", "[[3,1],[2,1],[3,1]]", EngineMap("BIGINT", {3, 3})},
        CastFailureCase {"MAP(DATE, INTEGER)", "[[\"2024-01-01\",1],[\"2024-1-1\",1]]",
                         EngineMap("DATE", {Value::DATE(2024, 1, 1), Value::DATE(2024, 1, 1)})},
        CastFailureCase {"MAP(DECIMAL(9,2), INTEGER)", "[[\"1.5\",1],[\"1.50\",1]]",
                         EngineMap("DECIMAL(9,2)", {Value("1.5"), Value("1.5")})},
        CastFailureCase {"MAP(UUID, INTEGER)",
                         "[[\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\",1],[\"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11\",1]]",
                         EngineMap("UUID", {Value::UUID("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
                                            Value::UUID("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")})},
        CastFailureCase {"MAP(INTEGER[], INTEGER)", "[[[1],1],[[1],1]]",
                         EngineMap("INTEGER[]", {Value::LIST({Value::INTEGER(1)}), Value::LIST({Value::INTEGER(1)})})},
        CastFailureCase {"MAP(DOUBLE, INTEGER)", "[[\"NaN\",1],[\"nan\",1]]",
                         EngineMap("DOUBLE", {Value::DOUBLE(std::nan("")), Value::DOUBLE(std::nan(""))})},
        CastFailureCase {"MAP(VARCHAR, INTEGER)[]", "[[],[[\"a\",1],[\"a\",1]]]", EngineMap("VARCHAR", {"a", "a"})},
        CastFailureCase {"STRUCT(m MAP(BOOLEAN, INTEGER))", "{\"m\":[[true,1],[false,1],[true,1]]}",
                         EngineMap("BOOLEAN", {true, true})}));

struct TextFormCase {
	std::string type;
	// Placed between quotes without escaping, so it must not contain a quote or a backslash. There
	// is no expected field because the test computes the answer with the engine's cast.
	std::string text;
};

void PrintTo(const TextFormCase &test_case, std::ostream *out) {
	*out << test_case.type << " <- \"" << test_case.text << "\"";
}

class NdjsonTextFormTest : public ::testing::TestWithParam<TextFormCase> {};

// Dates, timestamps and decimals in the forms the service writes are read without the engine's parsers: those
// forms, and texts just outside them, must come out as the engine's own cast of the text reads them.
TEST_P(NdjsonTextFormTest, ReadsTheTextAsTheEnginesCastDoes) {
	auto &test_case = GetParam();
	auto type = TypeOf(test_case.type);
	std::string expected;
	// expected is assigned only if the cast succeeds. After a failure it stays empty, and cast
	// holds the error text instead.
	auto cast = Outcome([&] { expected = Describe(Value(test_case.text).DefaultCastAs(type)); });
	// Acceptance and refusal are both held to the engine: the decoder must give the same value or
	// raise the same error, whichever path it takes through the text.
	EXPECT_EQ(DecodeMember(type, "\"" + test_case.text + "\""), cast == "ok" ? expected : cast);
}

// The texts sit on both sides of each boundary. 2024-02-29 exists and 2023-02-29 does not. Seven
// fraction digits go one beyond microseconds. In DECIMAL(18,3), 999999999999999.999 uses all 15 +
// 3 digits, while 1000000000000000.000 needs a sixteenth before the point. "0." with forty ones
// has more digits than the widest DECIMAL, 38, can hold.
INSTANTIATE_TEST_SUITE_P(
    Forms, NdjsonTextFormTest,
    ::testing::Values(
        TextFormCase {"DATE", "2024-02-29"}, TextFormCase {"DATE", "2023-02-29"}, TextFormCase {"DATE", "0001-01-01"},
        TextFormCase {"DATE", "0000-01-01"}, TextFormCase {"DATE", "9999-12-31"}, TextFormCase {"DATE", "2024-13-01"},
        TextFormCase {"DATE", "2024-00-10"}, TextFormCase {"DATE", "2024-1-01"}, TextFormCase {"DATE", "2024-01-01 "},
        TextFormCase {"DATE", "20240101"}, TextFormCase {"DATE", "2024-01-0x"}, TextFormCase {"DATE", "-2024-01-01"},
        TextFormCase {"DATE", "12024-01-01"}, TextFormCase {"TIMESTAMP", "2024-01-02 03:04:05"},
        TextFormCase {"TIMESTAMP", "2024-01-02 03:04:05.5"}, TextFormCase {"TIMESTAMP", "2024-01-02 03:04:05.000001"},
        TextFormCase {"TIMESTAMP", "2024-01-02 03:04:05.1234567"}, TextFormCase {"TIMESTAMP", "2024-01-02 03:04:05."},
        TextFormCase {"TIMESTAMP", "2024-01-02 24:00:00"}, TextFormCase {"TIMESTAMP", "2024-01-02 23:59:60"},
        TextFormCase {"TIMESTAMP", "2024-01-02 23:60:00"}, TextFormCase {"TIMESTAMP", "2024-01-02 03:04"},
        TextFormCase {"TIMESTAMP", "2024-02-30 00:00:00"}, TextFormCase {"TIMESTAMP", "9999-12-31 23:59:59.999999"},
        TextFormCase {"TIMESTAMP", "2024-01-02 03:04:05.12x"}, TextFormCase {"TIMESTAMP", "2024-01-02 3:04:05"},
        TextFormCase {"DECIMAL(18,3)", "0.000"}, TextFormCase {"DECIMAL(18,3)", "-0.000"},
        TextFormCase {"DECIMAL(18,3)", "12.5"}, TextFormCase {"DECIMAL(18,3)", "-12.345"},
        TextFormCase {"DECIMAL(18,3)", "12.3456"}, TextFormCase {"DECIMAL(18,3)", "999999999999999.999"},
        TextFormCase {"DECIMAL(18,3)", "1000000000000000.000"}, TextFormCase {"DECIMAL(18,3)", "007.5"},
        TextFormCase {"DECIMAL(18,3)", "12."}, TextFormCase {"DECIMAL(18,3)", "-"}, TextFormCase {"DECIMAL(18,3)", ""},
        TextFormCase {"DECIMAL(18,3)", "+1.5"}, TextFormCase {"DECIMAL(18,3)", ".5"},
        TextFormCase {"DECIMAL(18,3)", "1e3"}, TextFormCase {"DECIMAL(18,3)", "1.2.3"},
        TextFormCase {"DECIMAL(18,3)", "0." + std::string(40, '1')}, TextFormCase {"DECIMAL(4,1)", "999.9"},
        TextFormCase {"DECIMAL(4,1)", "1000.0"}, TextFormCase {"DECIMAL(4,1)", "-999.9"},
        TextFormCase {"DECIMAL(3,3)", "0.123"}, TextFormCase {"DECIMAL(3,3)", "1.123"},
        TextFormCase {"DECIMAL(9,2)", "1234567.89"}, TextFormCase {"DECIMAL(9,2)", "12345678.9"},
        TextFormCase {"DECIMAL(18,0)", "123456789012345678"}, TextFormCase {"DECIMAL(18,0)", "0"}));

// The expected field serves two purposes: it is run as an SQL expression if the conversion
// succeeds and compared with the start of the message if it throws.
struct IntervalTextCase {
	std::string type;
	std::string text;
	//! The value the engine's own expression gives, or the start of the error.
	std::string expected;
};

class IntervalTextTest : public ::testing::TestWithParam<IntervalTextCase> {};

// The engine writes an interval of a billion hours or more, which its own cast does not read back.
TEST_P(IntervalTextTest, ReadsTheTextTheEngineWritesOfTheValue) {
	auto &c = GetParam();
	std::string outcome;
	try {
		auto value = TolvaneIntervalsFromText(Value(c.text), TypeOf(c.type));
		// Evaluated only after a successful conversion. If a text that should be refused were
		// accepted, its expected error prefix would be run as SQL, fail to parse and produce a
		// different message, so the case would still fail.
		auto expected = EngineValue(c.expected);
		outcome = value == expected ? "same" : "differs: " + value.ToString() + " from " + expected.ToString();
	} catch (std::exception &error) {
		// Uses Message, which carries the engine's full prefix such as "Conversion Error: ".
		// Outcome would give the shorter "Conversion: ", so its strings cannot be used in these
		// cases.
		outcome = ErrorData(error).Message();
	}
	// Errors are matched by their beginning, so a case does not have to repeat the quoted input or
	// the rest of the engine's message.
	EXPECT_TRUE(outcome == "same" || StringUtil::StartsWith(outcome, c.expected)) << c.text << ": " << outcome;
}

// The limit is the signed 64-bit microsecond count. 2562047788:00:54.775807 is
// 9223372036854.775807 seconds, exactly the largest count, and the negative text ending in 808 is
// the smallest. That one is written as minus the largest minus 1 us, because its positive
// counterpart does not fit. 2562047789 hours overflows. Also refused are 61 minutes and anything
// after the time part. The struct case holds a quoted comma, which must not split the field.
INSTANTIATE_TEST_SUITE_P(
    WideTimeParts, IntervalTextTest,
    ::testing::Values(
        IntervalTextCase {"INTERVAL", "2000000000:00:00", "'2000000000 hours'::INTERVAL"},
        IntervalTextCase {"INTERVAL", "-2562047788:00:54.775807", "-'9223372036854775807 us'::INTERVAL"},
        IntervalTextCase {"INTERVAL", "-2562047788:00:54.775808",
                          "'-9223372036854775807 us'::INTERVAL - '1 us'::INTERVAL"},
        IntervalTextCase {"INTERVAL", "1 year 2 months -3 days -1000000000:30:00.5",
                          "'1 year 2 months -3 days -1000000000 hours -30 minutes -0.5 s'::INTERVAL"},
        IntervalTextCase {"INTERVAL", "999999999:00:00", "'999999999 hours'::INTERVAL"},
        IntervalTextCase {"INTERVAL[]", "[2000000000:00:01, NULL, 1 day]",
                          "['2000000000 hours 1 second'::INTERVAL, NULL, INTERVAL 1 DAY]"},
        IntervalTextCase {"STRUCT(i INTERVAL, t VARCHAR)", "{'i': 2500000000:00:00, 't': 'a, b'}",
                          "{'i': '2500000000 hours'::INTERVAL, 't': 'a, b'}"},
        IntervalTextCase {"MAP(VARCHAR, INTERVAL)", "{k=1500000000:00:00}", "MAP {'k': '1500000000 hours'::INTERVAL}"},
        IntervalTextCase {"INTERVAL", "2562047789:00:00", "Conversion Error: Could not convert string '"},
        IntervalTextCase {"INTERVAL", "2000000000:61:00", "Conversion Error: Could not convert string '"},
        IntervalTextCase {"INTERVAL", "2000000000:00:00 1 day", "Conversion Error: Could not convert string '"}));

TEST(NdjsonDecoderTest, EnumLabelsAreCastAndAnUnknownOneIsTheCastsError) {
	// One type object is used for decoding and for the reference cast, so both work with the same
	// labels.
	auto type = TwoLabelEnum();
	EXPECT_EQ(DecodeMember(type, "\"green\""), "green");
	// An unknown label must raise an error; it does not become NULL.
	EXPECT_EQ(DecodeMember(type, "\"blue\""), Outcome([&] { Value("blue").DefaultCastAs(type); }));
}

struct LineCase {
	const char *name;
	vector<std::string> types;
	// One key for each column, or empty to decode by position.
	vector<string> keys;
	// Passed on byte for byte, so it can hold invalid UTF-8 or text that is not JSON.
	std::string line;
	// Includes the column's naming where an error has one, because these cases go to DecodeLine
	// directly and nothing is stripped.
	std::string expected;
};

void PrintTo(const LineCase &test_case, std::ostream *out) {
	*out << test_case.name;
}

class NdjsonLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(NdjsonLineTest, DecodesOrRefusesTheWholeLine) {
	auto &test_case = GetParam();
	vector<LogicalType> types;
	// The types are resolved here in column order. A case with no types leaves the list empty, and
	// its line {} decodes to an empty row.
	for (auto &type : test_case.types) {
		types.push_back(TypeOf(type));
	}
	EXPECT_EQ(DecodeLine(types, test_case.keys, test_case.line), test_case.expected);
}

// Built from INVALID_INPUT during static initialisation, which runs in order of definition within
// one source file. It must stay below that constant, or it would read a string that is not yet
// constructed.
const std::string NOT_JSON =
    INVALID_INPUT + "/queries/run emitted a line that is not valid JSON; treating the query as failed";

// kind is the JSON name of the top-level value: array, null, string, boolean or number.
std::string NotAnObject(const std::string &kind) {
	return INVALID_INPUT + "/queries/run emitted a " + kind + " where a JSON object keyed by column name was expected";
}

// The first number is what the line carried after repeated names are merged, the second what the
// statement bound. ColumnCount(1, 2) reads "returned 1 result columns, the statement bound 2".
std::string ColumnCount(idx_t members, idx_t columns) {
	return INVALID_INPUT + "/queries/run returned " + std::to_string(members) +
	       " result columns, the statement bound " + std::to_string(columns) +
	       "; the local and server plans disagree about this statement";
}

std::string MissingColumn(const std::string &key) {
	return INVALID_INPUT + "/queries/run result is missing column \"" + key + "\"";
}

// The member count is checked before any value, using distinct names. {"a":"x","a":1} has one
// member for two columns, so the count is reported and not the bad "x". {"a":1,"b":2,"a":3} has
// two and gives 3 | 2. With the key "a" bound twice, {"a":1,"b":2} passes the count and both
// columns read a, giving 1 | 1. A leading byte order mark is accepted, while a comment, trailing
// comma or second value makes the line invalid.
INSTANTIATE_TEST_SUITE_P(
    Lines, NdjsonLineTest,
    ::testing::Values(
        LineCase {"KeyedMembersInAnyOrder", {"INTEGER", "VARCHAR"}, {"a", "b"}, "{\"b\":\"x\",\"a\":1}", "1 | x"},
        LineCase {"UnkeyedMembersInLineOrder", {"VARCHAR", "INTEGER"}, {}, "{\"b\":\"x\",\"a\":1}", "x | 1"},
        LineCase {"KeysAreExactBytes", {"INTEGER", "INTEGER"}, {"a", "b"}, "{\"a\":1,\"B\":2}", MissingColumn("b")},
        LineCase {"KeyedNestedColumn", {"INTEGER[]", "INTEGER"}, {"l", "n"}, "{\"n\":1,\"l\":[2]}", "[2] | 1"},
        LineCase {"ZeroColumns", {}, {}, "{}", ""}, LineCase {"NotJson", {"INTEGER"}, {"a"}, "not json", NOT_JSON},
        LineCase {"TruncatedObject", {"INTEGER"}, {"a"}, "{\"a\":1", NOT_JSON},
        LineCase {"TextAfterTheValue", {"INTEGER"}, {"a"}, "{\"a\":1} {\"a\":2}", NOT_JSON},
        LineCase {"TrailingComma", {"INTEGER"}, {"a"}, "{\"a\":1,}", NOT_JSON},
        LineCase {"Comment", {"INTEGER"}, {"a"}, "{\"a\":1 /* c */}", NOT_JSON},
        LineCase {"InvalidUtf8", {"VARCHAR"}, {"a"}, "{\"a\":\"\xff\"}", NOT_JSON},
        LineCase {"EncodedSurrogate", {"VARCHAR"}, {"a"}, "{\"a\":\"\xed\xa0\x80\"}", NOT_JSON},
        LineCase {"OverlongEncoding", {"VARCHAR"}, {"a"}, "{\"a\":\"\xc0\x80\"}", NOT_JSON},
        LineCase {"LeadingByteOrderMark", {"INTEGER"}, {"a"}, "\xef\xbb\xbf{\"a\":1}", "1"},
        LineCase {"LoneSurrogate", {"VARCHAR"}, {"a"}, "{\"a\":\"\\ud800\"}", NOT_JSON},
        LineCase {"Array", {"INTEGER"}, {"a"}, "[1]", NotAnObject("array")},
        LineCase {"Null", {"INTEGER"}, {"a"}, "null", NotAnObject("null")},
        LineCase {"String", {"INTEGER"}, {"a"}, "\"a\"", NotAnObject("string")},
        LineCase {"Boolean", {"INTEGER"}, {"a"}, "true", NotAnObject("boolean")},
        LineCase {"Number", {"INTEGER"}, {}, "-1.5", NotAnObject("number")},
        LineCase {"OneMemberMore", {"INTEGER"}, {"a"}, "{\"a\":1,\"b\":2}", ColumnCount(2, 1)},
        LineCase {"OneMemberFewer", {"INTEGER", "INTEGER"}, {"a", "b"}, "{\"a\":1}", ColumnCount(1, 2)},
        LineCase {"EmptyObject", {"INTEGER"}, {}, "{}", ColumnCount(0, 1)},
        LineCase {"MissingKey", {"INTEGER", "INTEGER"}, {"a", "b"}, "{\"a\":1,\"c\":2}", MissingColumn("b")},
        // A repeated name is one member, so the count is short even though a value of the first column is bad.
        LineCase {"RepeatedName", {"INTEGER", "INTEGER"}, {"a", "b"}, "{\"a\":\"x\",\"a\":1}", ColumnCount(1, 2)},
        LineCase {
            "RepeatedNameMakesTheCount", {"INTEGER", "INTEGER"}, {"a", "b"}, "{\"a\":1,\"b\":2,\"a\":3}", "3 | 2"},
        LineCase {
            "RepeatedKeyReadsOneMember", {"INTEGER", "INTEGER"}, {"a", "a"}, "{\"a\":1,\"a\":2}", ColumnCount(1, 2)},
        LineCase {"RepeatedKeyReadsTheSameMember", {"INTEGER", "INTEGER"}, {"a", "a"}, "{\"a\":1,\"b\":2}", "1 | 1"},
        LineCase {"FirstColumnsErrorComesFirst",
                  {"INTEGER", "INTEGER"},
                  {"a", "b"},
                  "{\"b\":true,\"a\":1.5}",
                  INVALID_INPUT + "column bound as INTEGER" + PLANS_DISAGREE +
                      " (result column \"a\" bound as INTEGER)"},
        LineCase {"AFailingValueNamesItsColumnAndType",
                  {"INTEGER", "DATE[]"},
                  {"n", "days"},
                  "{\"n\":1,\"days\":[\"2024-01-01\",\"someday\"]}",
                  "Invalid Input: Failed to cast value: invalid date field format: \"someday\", "
                  "expected format is (YYYY-MM-DD) (result column \"days\" bound as DATE[])"},
        LineCase {"AFailingValueByPositionNamesItsPlace",
                  {"INTEGER", "STRUCT(a INTEGER)"},
                  {},
                  "{\"n\":1,\"s\":{\"b\":1}}",
                  INVALID_INPUT + "STRUCT value is missing field \"a\" (result column 2 bound as STRUCT(a INTEGER))"}));

TEST(NdjsonDecoderTest, ANumberBeyondADoubleIsRefusedWithTheDecodersOwnMessage) {
	// Runs with and without keys. The expected text is the same for both, since this error names
	// no column.
	for (auto keys : {vector<string> {"a"}, vector<string> {}}) {
		for (auto line : {"{\"a\":1e400}", "{\"a\":-1e999}", "{\"a\":[1e400]}"}) {
			// In each line the prefix {"a": fills indexes 0 to 4, so index 5 is the first
			// character of the value. A bracket there selects DOUBLE[], anything else DOUBLE.
			auto type = line[5] == '[' ? LogicalType::LIST(LogicalType::DOUBLE) : LogicalType::DOUBLE;
			EXPECT_EQ(DecodeLine({type}, keys, line),
			          INVALID_INPUT + "/queries/run emitted a number beyond the range of a double; treating the "
			                          "query as failed")
			    << line;
		}
	}
}

// Nested(3, "1") gives [[[1]]]. With an empty inner text the innermost level is an empty array.
std::string Nested(idx_t depth, const std::string &inner) {
	return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A value nested far deeper than its type is refused by name before any reader recurses into it (a hundred thousand
// levels would overflow the stack); a value as deep as its type allows still decodes.
TEST(NdjsonDecoderTest, AValueDeeperThanItsTypeIsRefusedWithItsColumnsName) {
	auto list3 = LogicalType::LIST(LogicalType::LIST(LogicalType::LIST(LogicalType::INTEGER)));
	// This type needs three array levels on the wire: the list of entries, the pair, and the
	// pair's list value, as in [["k",[1]]]. The allowed depth must count the pair as well as the
	// visible LIST.
	auto map = LogicalType::MAP(LogicalType::VARCHAR, LogicalType::LIST(LogicalType::INTEGER));
	// The column arrives already formatted: 2 ("b") when decoding by key, plain 2 by position.
	// levels is the array depth the type permits, 3 for INTEGER[][][] and 0 for VARCHAR.
	auto too_deep = [](const std::string &column, const std::string &type, idx_t levels) {
		return INVALID_INPUT + "/queries/run sent a value for result column " + column +
		       " nested deeper than its type " + type + " allows (" + std::to_string(levels) +
		       " levels); treating the query as failed";
	};
	// Covers values far too deep, values exactly as deep as allowed, and a deep value under a name
	// that is no column. In the last case the name itself consists of brackets, which sit inside a
	// string and must not count as nesting, and the message speaks of any column because none
	// matches.
	struct Case {
		vector<LogicalType> types;
		vector<string> keys;
		std::string line;
		std::string outcome;
	} cases[] = {
	    {{LogicalType::INTEGER, list3},
	     {"a", "b"},
	     "{\"a\":1,\"b\":" + Nested(100000, "1") + "}",
	     too_deep("2 (\"b\")", "INTEGER[][][]", 3)},
	    {{LogicalType::INTEGER, list3},
	     {},
	     "{\"a\":1,\"b\":" + Nested(100000, "1") + "}",
	     too_deep("2", "INTEGER[][][]", 3)},
	    {{LogicalType::VARCHAR}, {"a"}, "{\"a\":" + Nested(50000, "") + "}", too_deep("1 (\"a\")", "VARCHAR", 0)},
	    {{list3}, {"a"}, "{\"a\":" + Nested(3, "1") + "}", "[[[1]]]"},
	    {{map}, {"m"}, "{\"m\":[[\"k\",[1]]]}", "{k=[1]}"},
	    {{LogicalType::INTEGER},
	     {"a"},
	     "{\"[[[\":" + Nested(9, "") + ",\"a\":1}",
	     INVALID_INPUT + "/queries/run sent a value nested deeper than any result column's type allows (0 levels); "
	                     "treating the query as failed"},
	};
	for (auto &c : cases) {
		// Only the first 40 characters are printed on failure, as some of these lines are about
		// 200000 characters long.
		EXPECT_EQ(DecodeLine(c.types, c.keys, c.line), c.outcome) << c.line.substr(0, 40);
	}
}

TEST(NdjsonDecoderTest, RowsLandAtTheirPositionsAndAWrittenRowReplacesAnEarlierNull) {
	vector<LogicalType> types {LogicalType::INTEGER, LogicalType::VARCHAR};
	// One decoder handles all four rows, so it must carry nothing over from one line to the next.
	TolvaneNdjsonRowDecoder decoder(types, {"i", "s"});
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), types);
	auto decode = [&](const std::string &line, idx_t row) {
		decoder.DecodeRow(line.data(), line.size(), chunk, row);
	};
	// Marks both columns of row 0 as null. Writing that row again later has to clear those marks
	// as well as store the values.
	decode("{\"i\":null,\"s\":null}", 0);
	decode("{\"i\":2,\"s\":\"two\"}", 1);
	// Returns to row 0 after row 1, showing that rows need not be filled in ascending order. The
	// text is longer than the 12 bytes DuckDB keeps inside a string entry, so its characters live
	// in separate storage.
	decode("{\"i\":1,\"s\":\"one, again after a null\"}", 0);
	// The members come in the opposite order to the columns and are matched by key: i receives 3
	// and s the null.
	decode("{\"s\":null,\"i\":3}", 2);
	// Set once the rows are written, since decoding does not change the cardinality.
	chunk.SetCardinality(3);
	EXPECT_EQ(chunk.size(), 3u);
	EXPECT_EQ(Describe(chunk.GetValue(0, 0)) + "," + Describe(chunk.GetValue(1, 0)), "1,one, again after a null");
	EXPECT_EQ(Describe(chunk.GetValue(0, 1)) + "," + Describe(chunk.GetValue(1, 1)), "2,two");
	EXPECT_EQ(Describe(chunk.GetValue(0, 2)) + "," + Describe(chunk.GetValue(1, 2)), "3,NULL");
}

//! The line of row `n` of a nested answer, its members in column order (so that decoding by position reads it too):
//! NULLs at every level, long strings, lines that fail part-way or are not JSON, and repeated member names.
std::string NestedLine(idx_t n) {
	auto number = std::to_string(n);
	// The shapes repeat every seven rows. Remainders 3 and 4 fail and the other five decode, so
	// failed lines are mixed among good ones throughout the chunk.
	switch (n % 7) {
	case 0:
		return R"({"l":null,"s":null,"a":null,"v":null,"ls":null})";
	case 1:
		return R"({"l":[null,)" + number +
		       R"(],"s":{"id":null,"tags":[null,"t"]},"a":[null,1],"v":"x","ls":[null,)"
		       R"({"a":null,"b":1}]})";
	case 2:
		// The lengths grow with n, so the long strings of different rows never have equal length
		// and one row's text cannot pass for another's.
		return R"({"l":[],"s":{"id":)" + number + R"(,"tags":[")" + std::string(20000 + n, 't') +
		       R"("]},"a":[1,2],)"
		       R"("v":")" +
		       std::string(5000 + n, 'v') + R"(","ls":[]})";
	case 3: // fails in its last column, after the others were written
		// The text "bad" cannot become an INTEGER. By then the lists, the struct and the first
		// element of ls may already be in the shared child vectors, and the next line must not
		// pick them up.
		return R"({"l":[1,2,3],"s":{"id":1,"tags":["a","b"]},"a":[3,4],"v":"y","ls":[{"a":1,"b":2},{"a":"bad","b":3}]})";
	case 4:
		// Cut off inside the tags array, so the line as a whole is not valid JSON.
		return R"({"l":[1,2,3],"s":{"id":1,"tags":["a")";
	case 5: // the reader merges repeated names: the last value counts
		// The first id is the text "x", which is no BIGINT. It must raise nothing because the
		// later id replaces it, and b likewise ends up as the row number instead of 2.
		return R"({"l":[)" + number + R"(],"s":{"id":"x","id":)" + number +
		       R"(,"tags":[]},"a":[5,6],"v":"z",)"
		       R"("ls":[{"a":1,"b":2,"b":)" +
		       number + R"(}]})";
	default:
		return R"({"l":[)" + number + "," + number + R"(],"s":{"id":-)" + number +
		       R"(,"tags":["q"]},"a":[7,null],)"
		       R"("v":"w)" +
		       number + R"(","ls":[{"a":)" + number + R"(,"b":null}]})";
	}
}

// Covers from up to but not including to: MapEntries(0, 2) gives [["k0",0],["k1",1]]. A given last
// is appended after the generated entries.
std::string MapEntries(idx_t from, idx_t to, const std::string &last = "") {
	std::string entries;
	for (idx_t n = from; n < to; n++) {
		entries += R"(["k)" + std::to_string(n) + R"(",)" + std::to_string(n) + "],";
	}
	// Without last, the final comma is cut off. If from equals to, the string is empty, size() - 1
	// wraps to the largest value, and substr limits it to the empty string, so the result is [].
	return "[" + (last.empty() ? entries.substr(0, entries.size() - 1) : entries + last) + "]";
}

//! The line of row `n` of an answer with MAP columns, members in column order: NULL and empty maps, maps inside
//! lists and structs, keyed by lists, dates and doubles, and maps the engine refuses (a NULL key, a key twice, also
//! once both are cast, among few entries and among many) or whose entries are not pairs.
std::string MapLine(idx_t n) {
	auto number = std::to_string(n);
	// Remainders 0, 1 and 2 decode and the other six are refused, so in a long run two of every
	// three lines fail and may leave partly written maps behind.
	switch (n % 9) {
	case 0:
		return R"({"m":null,"lm":null,"km":null,"dm":null,"sm":null})";
	case 1:
		return R"({"m":[],"lm":[[],null],"km":[],"dm":[],"sm":{"m":[]}})";
	case 2:
		// The row number is used as a map key next to the key 1. It has remainder 2 when divided
		// by 9 and so is never 1, which keeps the two keys distinct.
		return R"({"m":[["a",)" + number + R"(],["b",null]],"lm":[[[)" + number +
		       R"(,["x",null]],[1,null]]],)"
		       R"("km":[[[1,2],1.5],[[1],null],[[],2]],"dm":[[0.5,1],[1,2]],"sm":{"m":[["2024-01-01",[1,null]]]}})";
	case 3: // a NULL key, after the other columns were written
		return R"({"m":[["a",1]],"lm":[],"km":[],"dm":[],"sm":{"m":[[null,[1,2]]]}})";
	case 4:
		// Entries k0 to k19 are followed by a second k0, so the repeat is found only at the end of
		// a longer map.
		return R"({"m":)" + MapEntries(0, 20, R"(["k0",20])") + R"(,"lm":null,"km":null,"dm":null,"sm":null})";
	case 5: // many distinct keys, then lists keyed twice
		// The window of 30 keys moves with the row: n = 5 gives k5 to k34 and n = 14 gives k14 to
		// k43. This map is valid; the refusal comes from km, where the list [1,2] is a key twice.
		return R"({"m":)" + MapEntries(n % 40, n % 40 + 30) +
		       R"(,"lm":null,"km":[[[1,2],1],[[1,2],2]],"dm":[],)"
		       R"("sm":null})";
	case 6:
		// The second entry, [2], has a key but no value and so is not a pair.
		return R"({"m":[],"lm":[[[1,["x"]],[2]]],"km":[],"dm":[],"sm":null})";
	case 7: // keys that are the same once cast: a text and a number, zero and minus zero, two spellings of a date
		return R"({"m":[],"lm":[[["1",null],[1,null]]],"km":[],"dm":[[0,1],["-0",2]],"sm":null})";
	default:
		return R"({"m":[["x",1],["y",2]],"lm":null,"km":null,"dm":[["NaN",1],[1e300,2]],)"
		       R"("sm":{"m":[["2024-01-01",[1,2]],["2024-1-1",[3,4]]]}})";
	}
}

struct NestedAnswer {
	const char *name;
	vector<std::string> types;
	vector<string> keys;
	// Gives the text of line n. The test asks for as many lines as it needs to fill a chunk, so
	// the generator must keep producing some that decode.
	std::function<std::string(idx_t)> line;
};

void PrintTo(const NestedAnswer &answer, std::ostream *out) {
	*out << answer.name;
}

class NdjsonNestedAnswerTest : public ::testing::TestWithParam<NestedAnswer> {};

// Rows share the child vectors of their nested columns, so a value written wrongly, or left behind by a line that
// failed part-way, shows in another row: a full chunk must hold, row by row, what each line gives decoded alone,
// and a failing line must raise what it raises alone.
TEST_P(NdjsonNestedAnswerTest, AFullChunkHoldsWhatEachLineGivesAlone) {
	auto &answer = GetParam();
	vector<LogicalType> types;
	for (auto &text : answer.types) {
		types.push_back(TypeOf(text));
	}
	// One decoder and one chunk take every line, unlike DecodeLine, which makes new ones for each
	// call.
	TolvaneNdjsonRowDecoder decoder(types, answer.keys);
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), types);
	vector<std::string> expected;
	// n counts the lines and expected.size() the rows. They drift apart as lines fail, and the
	// loop ends once a full vector of rows has been accepted.
	for (idx_t n = 0; expected.size() < STANDARD_VECTOR_SIZE; n++) {
		auto line = answer.line(n);
		// The reference result comes from a fresh decoder and chunk, with nothing before it to
		// interfere.
		auto alone = DecodeLine(types, answer.keys, line);
		// The row index is the number of rows accepted so far, so the line after a failure is
		// written over the same row the failed one had begun.
		auto outcome = Outcome([&] { decoder.DecodeRow(line.data(), line.size(), chunk, expected.size()); });
		if (outcome != "ok") {
			// ASSERT ends the test at the first difference, since later rows would build on a
			// state already known to differ.
			ASSERT_EQ(outcome, alone) << line;
			continue;
		}
		// If the line had failed alone but decoded here, its error text is stored as the expected
		// row and the comparison below fails.
		expected.push_back(alone);
	}
	chunk.SetCardinality(expected.size());
	// Reading starts after the last row is written, so damage that a later line did to an earlier
	// row is seen as well.
	for (idx_t row = 0; row < expected.size(); row++) {
		std::string described;
		for (idx_t column = 0; column < types.size(); column++) {
			described += (column ? " | " : "") + Describe(chunk.GetValue(column, row));
		}
		ASSERT_EQ(described, expected[row]) << "row " << row;
	}
}

// Types, keys and the members written by the generator stand in the same order. A column added to
// one has to be added to the others at the same place.
INSTANTIATE_TEST_SUITE_P(Answers, NdjsonNestedAnswerTest,
                         ::testing::Values(NestedAnswer {"ListsStructsAndArrays",
                                                         {"INTEGER[]", "STRUCT(id BIGINT, tags VARCHAR[])",
                                                          "INTEGER[2]", "VARCHAR", "STRUCT(a INTEGER, b INTEGER)[]"},
                                                         {"l", "s", "a", "v", "ls"},
                                                         NestedLine},
                                           NestedAnswer {"Maps",
                                                         {"MAP(VARCHAR, INTEGER)", "MAP(INTEGER, VARCHAR[])[]",
                                                          "MAP(INTEGER[], DOUBLE)", "MAP(DOUBLE, INTEGER)",
                                                          "STRUCT(m MAP(DATE, INTEGER[2]))"},
                                                         {"m", "lm", "km", "dm", "sm"},
                                                         MapLine}));

TEST(NdjsonDecoderTest, DecodingLeavesTheCardinalityToTheCaller) {
	TolvaneNdjsonRowDecoder decoder({LogicalType::INTEGER}, {"a"});
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), {LogicalType::INTEGER});
	std::string line = "{\"a\":1}";
	decoder.DecodeRow(line.data(), line.size(), chunk, 0);
	// Row 0 has been written, yet the chunk still reports no rows. A caller must set the
	// cardinality itself, which lets it count the rows it accepted and leave out a failed one.
	EXPECT_EQ(chunk.size(), 0u);
}

// A key list must be empty or match the columns one for one. Two keys for three columns is an
// internal error raised by the constructor, before any line is read.
TEST(NdjsonDecoderTest, KeysMustBeOnePerColumn) {
	auto outcome = Outcome([] {
		TolvaneNdjsonRowDecoder decoder({LogicalType::INTEGER, LogicalType::INTEGER, LogicalType::INTEGER}, {"a", "b"});
	});
	EXPECT_EQ(outcome, "INTERNAL: TolvaneNdjsonRowDecoder: 2 keys for 3 result columns");
}

struct DecodableCase {
	// A function, so that types needing the engine are resolved when the test runs, and types
	// without a convenient SQL name can be built directly.
	std::function<LogicalType()> type;
	// Empty means that the type is decodable.
	std::string reason;
};

class NdjsonDecodableTest : public ::testing::TestWithParam<DecodableCase> {};

TEST_P(NdjsonDecodableTest, AnswersWithTheInnermostReason) {
	auto &test_case = GetParam();
	// A marker that no real reason equals. It shows that a decodable type leaves the caller's
	// string alone.
	std::string reason = "untouched";
	auto decodable = TolvaneNdjsonRowDecoder::IsDecodableType(test_case.type(), reason);
	EXPECT_EQ(decodable, test_case.reason.empty());
	EXPECT_EQ(reason, decodable ? "untouched" : test_case.reason);
}

// The type name is captured by value because the lambda outlives this call. Leaving out the reason
// declares the type decodable.
DecodableCase Decodable(const std::string &type, const std::string &reason = "") {
	return {[type] { return TypeOf(type); }, reason};
}

// This and the next two constants are endings; a case puts the name of the offending type in
// front.
const std::string NO_REPRESENTATION = " has no representation in the /queries/run NDJSON encoding";
const std::string NANOSECONDS =
    " cannot be emitted by /queries/run (its serializer rejects sub-microsecond nanosecond values)";
const std::string TOO_WIDE = " is wider than a JSON number this client can parse exactly";

// For a nested type the reason names the inner type at fault, and the first one found decides:
// STRUCT(a HUGEINT, b TIMESTAMP_NS) reports HUGEINT, and MAP(INTERVAL, BIT) reports its key. This
// check is stricter than decoding itself: HUGEINT is refused here, although DecodeRow reads one
// that arrives as text.
INSTANTIATE_TEST_SUITE_P(
    Types, NdjsonDecodableTest,
    ::testing::Values(
        Decodable("INTEGER"), Decodable("UBIGINT"), Decodable("DECIMAL(38,10)"), Decodable("UUID"),
        Decodable("TIMESTAMPTZ"), Decodable("BLOB"), Decodable("VARCHAR[]"), Decodable("MAP(VARCHAR, DOUBLE)"),
        Decodable("STRUCT(a INTEGER, b DATE[])"), Decodable("INTEGER[4]"), DecodableCase {TwoLabelEnum, ""},
        DecodableCase {[] { return LogicalType::SQLNULL; }, ""}, Decodable("BIT", "BIT" + NO_REPRESENTATION),
        Decodable("UNION(a INTEGER)", "UNION(a INTEGER)" + NO_REPRESENTATION),
        DecodableCase {[] { return LogicalType::POINTER; }, "POINTER" + NO_REPRESENTATION},
        Decodable("TIMESTAMP_NS", "TIMESTAMP_NS" + NANOSECONDS),
        DecodableCase {[] { return LogicalType(LogicalTypeId::TIME_NS); }, "TIME_NS" + NANOSECONDS},
        Decodable("HUGEINT", "HUGEINT" + TOO_WIDE), Decodable("UHUGEINT", "UHUGEINT" + TOO_WIDE),
        Decodable("INTERVAL",
                  "INTERVAL crosses the /queries/run wire as a human-readable string and does not round-trip"),
        Decodable("STRUCT(a INTEGER, b TIMESTAMP_NS)", "TIMESTAMP_NS" + NANOSECONDS),
        Decodable("STRUCT(a HUGEINT, b TIMESTAMP_NS)", "HUGEINT" + TOO_WIDE),
        Decodable("MAP(VARCHAR, BIT)", "BIT" + NO_REPRESENTATION),
        Decodable("MAP(INTERVAL, BIT)",
                  "INTERVAL crosses the /queries/run wire as a human-readable string and does not round-trip"),
        Decodable("HUGEINT[]", "HUGEINT" + TOO_WIDE), Decodable("UHUGEINT[2][]", "UHUGEINT" + TOO_WIDE)));

} // namespace
} // namespace duckdb
