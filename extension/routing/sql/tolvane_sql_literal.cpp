#include "routing/sql/tolvane_sql_literal.hpp"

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

} // namespace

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
