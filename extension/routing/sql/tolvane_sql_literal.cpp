#include "routing/sql/tolvane_sql_literal.hpp"

#include "duckdb/common/limits.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/type_visitor.hpp"
#include "duckdb/common/types/interval.hpp"

namespace duckdb {

namespace {

bool AllInlineSafe(const vector<Value> &values) {
	for (auto &value : values) {
		if (!TolvaneIsInlineSafeValue(value)) {
			return false;
		}
	}
	return true;
}

//! The engine writes struct field names between single quotes without escaping them.
bool StructIsInlineSafe(const Value &value) {
	for (auto &child : StructType::GetChildTypes(value.type())) {
		if (child.first.find('\'') != string::npos) {
			return false;
		}
	}
	return AllInlineSafe(StructValue::GetChildren(value));
}

//! The engine writes a text holding a zero byte as it is, except one that is that byte alone (chr(0)); the byte
//! would end the statement on the service's parser.
bool TextIsInlineSafe(const Value &value) {
	auto text = value.ToString();
	return text.find('\0') == string::npos || text.size() == 1;
}

//! The engine's cast does not read back the text it writes of an interval of a billion hours or more.
bool IntervalIsInlineSafe(const Value &value) {
	interval_t back;
	return Interval::FromString(value.ToString(), back) && back == value.GetValue<interval_t>();
}

bool IsExactNumber(const LogicalType &type) {
	return type.IsIntegral() || type.id() == LogicalTypeId::DECIMAL;
}

//! The type the engine reads an integer's bare digits as: the narrowest of INTEGER, BIGINT and HUGEINT that holds
//! it, else UHUGEINT; INTEGER's least value is read as the negation of a BIGINT.
LogicalTypeId BareIntegerType(const Value &value) {
	Value narrowed;
	string error;
	if (value.DefaultTryCastAs(LogicalType::INTEGER, narrowed, &error, true) &&
	    IntegerValue::Get(narrowed) != NumericLimits<int32_t>::Minimum()) {
		return LogicalTypeId::INTEGER;
	}
	for (auto type : {LogicalTypeId::BIGINT, LogicalTypeId::HUGEINT}) {
		if (value.DefaultTryCastAs(LogicalType(type), narrowed, &error, true)) {
			return type;
		}
	}
	return LogicalTypeId::UHUGEINT;
}

//! A cast to the type cannot be written for a struct without field names, and an ENUM's or an aliased type's name
//! may not be known where the text runs.
bool CastableByName(const LogicalType &type) {
	return !TypeVisitor::Contains(type, [](const LogicalType &part) {
		return part.HasAlias() || part.id() == LogicalTypeId::ENUM ||
		       (part.id() == LogicalTypeId::STRUCT && StructType::IsUnnamed(part));
	});
}

string ValueLiteral(const Value &value);

string JoinedLiterals(const vector<Value> &values) {
	vector<string> literals;
	for (auto &value : values) {
		literals.push_back(ValueLiteral(value));
	}
	return StringUtil::Join(literals, ", ");
}

//! The literal of the value itself, its type left to an outer cast for exact numbers: a float's digits read as a
//! DECIMAL, whose conversion may miss the value by its last bit, so they are read from text.
string ValueLiteral(const Value &value) {
	if (value.IsNull()) {
		return value.ToSQLString();
	}
	auto &type = value.type();
	switch (type.id()) {
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
		return "'" + value.ToString() + "'::" + type.ToString();
	case LogicalTypeId::LIST:
		return "[" + JoinedLiterals(ListValue::GetChildren(value)) + "]";
	case LogicalTypeId::ARRAY:
		return "[" + JoinedLiterals(ArrayValue::GetChildren(value)) + "]";
	case LogicalTypeId::STRUCT: {
		auto &children = StructValue::GetChildren(value);
		if (StructType::IsUnnamed(type)) {
			return "(" + JoinedLiterals(children) + ")";
		}
		auto &child_types = StructType::GetChildTypes(type);
		vector<string> fields;
		for (idx_t i = 0; i < children.size(); i++) {
			fields.push_back("'" + child_types[i].first + "': " + ValueLiteral(children[i]));
		}
		return "{" + StringUtil::Join(fields, ", ") + "}";
	}
	default:
		return value.ToSQLString();
	}
}

} // namespace

string TolvaneTypedLiteral(const Value &value) {
	auto &type = value.type();
	auto literal = ValueLiteral(value);
	if (!CastableByName(type)) {
		return literal;
	}
	if (value.IsNull()) {
		// A bare NULL reads as an INTEGER, a bound one keeps its type.
		return type.id() == LogicalTypeId::SQLNULL ? literal : "CAST(NULL AS " + type.ToString() + ")";
	}
	if (IsExactNumber(type)) {
		// A cast only where the digits alone read as another type keeps rows sent as text within its limit.
		auto bare = type.IsIntegral() && BareIntegerType(value) == type.id();
		return bare ? literal : "CAST(" + literal + " AS " + type.ToString() + ")";
	}
	auto nested =
	    type.id() == LogicalTypeId::LIST || type.id() == LogicalTypeId::ARRAY || type.id() == LogicalTypeId::STRUCT;
	return nested ? literal + "::" + type.ToString() : literal;
}

bool TolvaneIsInlineSafeValue(const Value &value) {
	if (value.IsNull()) {
		return true;
	}
	switch (value.type().id()) {
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::UHUGEINT:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::UUID:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIME_NS:
	case LogicalTypeId::TIME_TZ:
	case LogicalTypeId::TIMESTAMP_SEC:
	case LogicalTypeId::TIMESTAMP_MS:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::TIMESTAMP_TZ:
		return true;
	case LogicalTypeId::INTERVAL:
		return IntervalIsInlineSafe(value);
	case LogicalTypeId::VARCHAR:
	case LogicalTypeId::ENUM:
		return TextIsInlineSafe(value);
	case LogicalTypeId::LIST:
		return AllInlineSafe(ListValue::GetChildren(value));
	case LogicalTypeId::ARRAY:
		return AllInlineSafe(ArrayValue::GetChildren(value));
	case LogicalTypeId::STRUCT:
		return StructIsInlineSafe(value);
	default:
		return false;
	}
}

} // namespace duckdb
