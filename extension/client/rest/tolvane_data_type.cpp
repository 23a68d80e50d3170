/*
 * Translates column types between the service's JSON data_type nodes, its bare type names and the
 * engine's LogicalType. One table drives the scalar cases in both directions, while decimals and
 * nested types have code of their own that recurses into the children. Reading is strict and
 * refuses a node without an exact counterpart; writing finds a name for any type, falling back on
 * varchar, so a caller that must lose nothing asks IsExactWireType first. A listed column gets its
 * type from ResolveWireColumnType, which reports when that type is not exact.
 */
#include "client/rest/tolvane_data_type.hpp"

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/decimal.hpp"

#include <nlohmann/json.hpp>

namespace duckdb {

namespace {

using ordered_json = nlohmann::ordered_json;

// The root is level 0, so 64 lists around a scalar pass and 65 are refused. The bound keeps
// ParseDataType's recursion from using up the call stack.
constexpr idx_t MAX_DATA_TYPE_DEPTH = 64;

// Order matters: TolvaneWireTypeOf returns the first row with an engine type, and VARCHAR stands
// in three, so `varchar` must come before `json` and `geometry` or plain text would be written
// under their names. A name that is not precise alone leaves something open, such as a decimal's
// width; ParseDataType needs a branch for it or refuses the node, as it does `geometry`.
const TolvaneWireType WIRE_TYPES[] = {
    // name, engine type, SQL text of the bare name, name alone precise, statistics usable
    {"boolean", LogicalTypeId::BOOLEAN, "BOOLEAN", true, false},
    {"int8", LogicalTypeId::TINYINT, "TINYINT", true, true},
    {"int16", LogicalTypeId::SMALLINT, "SMALLINT", true, true},
    {"int32", LogicalTypeId::INTEGER, "INTEGER", true, true},
    {"int64", LogicalTypeId::BIGINT, "BIGINT", true, true},
    {"uint8", LogicalTypeId::UTINYINT, "UTINYINT", true, true},
    {"uint16", LogicalTypeId::USMALLINT, "USMALLINT", true, true},
    {"uint32", LogicalTypeId::UINTEGER, "UINTEGER", true, true},
    {"uint64", LogicalTypeId::UBIGINT, "UBIGINT", true, true},
    {"hugeint", LogicalTypeId::HUGEINT, "HUGEINT", true, false},
    {"uhugeint", LogicalTypeId::UHUGEINT, "UHUGEINT", true, false},
    {"float32", LogicalTypeId::FLOAT, "FLOAT", true, false},
    {"float64", LogicalTypeId::DOUBLE, "DOUBLE", true, false},
    {"decimal", LogicalTypeId::DECIMAL, "DECIMAL(18,3)", false, true},
    {"time", LogicalTypeId::TIME, "TIME", true, true},
    {"timetz", LogicalTypeId::TIME_TZ, "TIMETZ", true, false},
    {"date", LogicalTypeId::DATE, "DATE", true, true},
    {"timestamp", LogicalTypeId::TIMESTAMP, "TIMESTAMP", true, true},
    {"timestamptz", LogicalTypeId::TIMESTAMP_TZ, "TIMESTAMPTZ", true, true},
    {"timestamp_s", LogicalTypeId::TIMESTAMP_SEC, "TIMESTAMP_S", true, true},
    {"timestamp_ms", LogicalTypeId::TIMESTAMP_MS, "TIMESTAMP_MS", true, true},
    {"timestamp_ns", LogicalTypeId::TIMESTAMP_NS, "TIMESTAMP_NS", true, true},
    {"interval", LogicalTypeId::INTERVAL, "INTERVAL", true, false},
    {"varchar", LogicalTypeId::VARCHAR, "VARCHAR", true, true},
    {"blob", LogicalTypeId::BLOB, "BLOB", true, false},
    {"json", LogicalTypeId::VARCHAR, "VARCHAR", true, false},
    {"uuid", LogicalTypeId::UUID, "UUID", true, false},
    {"struct", LogicalTypeId::STRUCT, "VARCHAR", false, false},
    {"list", LogicalTypeId::LIST, "VARCHAR", false, false},
    {"map", LogicalTypeId::MAP, "VARCHAR", false, false},
    {"geometry", LogicalTypeId::VARCHAR, "VARCHAR", false, false},
};

bool IsNested(LogicalTypeId id) {
	return id == LogicalTypeId::STRUCT || id == LogicalTypeId::LIST || id == LogicalTypeId::MAP;
}

// The wire name written for a type that is neither DECIMAL nor nested; a BIT travels as a blob.
const char *ScalarWireName(LogicalTypeId id) {
	// An engine type without a row, such as ENUM, is written as varchar, and the type itself is
	// lost.
	auto wire = TolvaneWireTypeOf(id == LogicalTypeId::BIT ? LogicalTypeId::BLOB : id);
	return wire ? wire->name : "varchar";
}

// Every scalar type with a wire name of its own travels exactly, as does NULL.
bool IsExactScalar(LogicalTypeId id) {
	// BIT and ENUM have no row and so are not exact, though ScalarWireName finds a name for them.
	// DECIMAL has one, and BuildDataType adds its width and scale.
	return id == LogicalTypeId::SQLNULL || (!IsNested(id) && TolvaneWireTypeOf(id));
}

LogicalType ParseDecimal(const ordered_json &node) {
	auto precision = node.find("precision");
	auto scale = node.find("scale");
	if (precision == node.end() || scale == node.end() || !precision->is_number_integer() ||
	    !scale->is_number_integer()) {
		throw InvalidInputException("federation decimal data_type is missing precision/scale");
	}
	auto width = precision->get<int64_t>();
	auto digits = scale->get<int64_t>();
	// Checked as int64 before the casts to uint8_t, which would turn 274 into 18. A scale above
	// the width, as in (3,5), is refused too.
	if (width < 1 || width > Decimal::MAX_WIDTH_DECIMAL || digits < 0 || digits > width) {
		throw InvalidInputException("federation decimal data_type has out-of-range precision/scale (%lld,%lld)", width,
		                            digits);
	}
	return LogicalType::DECIMAL(static_cast<uint8_t>(width), static_cast<uint8_t>(digits));
}

[[noreturn]] void ThrowTooDeep() {
	throw InvalidInputException("federation data_type nests deeper than %llu levels; refusing to parse",
	                            MAX_DATA_TYPE_DEPTH);
}

LogicalType ParseMap(const ordered_json &node, idx_t depth) {
	auto key = node.find("key_type");
	auto value = node.find("value_type");
	if (key == node.end() || value == node.end()) {
		throw InvalidInputException("federation map data_type is missing key_type/value_type");
	}
	auto value_type = ParseDataType(*value, depth + 1);
	auto key_type = ParseDataType(*key, depth + 1);
	return LogicalType::MAP(std::move(key_type), std::move(value_type));
}

LogicalType ParseStruct(const ordered_json &node, idx_t depth) {
	auto keys = node.find("keys");
	if (keys == node.end() || !keys->is_object()) {
		throw InvalidInputException("federation struct data_type is missing keys");
	}
	child_list_t<LogicalType> fields;
	// ordered_json keeps members as they stand in the text, so the fields get the service's order.
	for (auto &field : keys->items()) {
		fields.emplace_back(field.key(), ParseDataType(field.value(), depth + 1));
	}
	if (fields.empty()) {
		throw InvalidInputException("federation struct data_type has no keys");
	}
	return LogicalType::STRUCT(std::move(fields));
}

LogicalType ParseList(const ordered_json &node, idx_t depth) {
	auto element = node.find("value_type");
	if (element == node.end()) {
		throw InvalidInputException("federation list data_type is missing value_type");
	}
	return LogicalType::LIST(ParseDataType(*element, depth + 1));
}

} // namespace

LogicalType ParseDataType(const ordered_json &node, idx_t depth) {
	if (depth > MAX_DATA_TYPE_DEPTH) {
		ThrowTooDeep();
	}
	auto name_member = node.is_object() ? node.find("name") : node.end();
	if (!node.is_object() || name_member == node.end() || !name_member->is_string()) {
		throw InvalidInputException("federation data_type node has no 'name' discriminator");
	}
	auto name = StringUtil::Lower(name_member->get<string>());
	// Precise rows end here; decimal, map, struct and list go on to branches that read their other
	// members.
	auto scalar = TolvaneWireTypeNamed(name);
	if (scalar && scalar->name_is_precise) {
		return LogicalType(scalar->id);
	}
	if (name == "decimal") {
		return ParseDecimal(node);
	}
	if (name == "map") {
		return ParseMap(node, depth);
	}
	if (name == "struct") {
		return ParseStruct(node, depth);
	}
	if (name == "list") {
		return ParseList(node, depth);
	}
	throw InvalidInputException("federation data_type '%s' has no exact DuckDB mapping", name);
}

namespace {

// The children that ParseDataType reads of a list, map or struct node.
void AppendChildNodes(const ordered_json &node, vector<const ordered_json *> &children) {
	if (!node.is_object()) {
		return;
	}
	// Both members are followed whatever the node's name is, so the depth check does not depend on
	// a valid name. The pointers lead into the caller's node, which must outlive them unchanged.
	for (auto key : {"value_type", "key_type"}) {
		auto child = node.find(key);
		if (child != node.end()) {
			children.push_back(&*child);
		}
	}
	auto keys = node.find("keys");
	if (keys != node.end() && keys->is_object()) {
		for (auto &field : keys->items()) {
			children.push_back(&field.value());
		}
	}
}

// Level by level, without recursion, so that a node nested far too deep is refused before anything recurses.
void RefuseTooDeepDataType(const ordered_json &root) {
	vector<const ordered_json *> level {&root};
	for (idx_t depth = 0; !level.empty(); depth++) {
		if (depth > MAX_DATA_TYPE_DEPTH) {
			ThrowTooDeep();
		}
		vector<const ordered_json *> next;
		for (auto node : level) {
			AppendChildNodes(*node, next);
		}
		level = std::move(next);
	}
}

} // namespace

bool WireDataTypeToLogicalType(const ordered_json &node, LogicalType &type) {
	// Stands outside the try, so a node nested too deep throws to the caller, while other
	// unreadable nodes give false. On false `type` keeps its value, as it is assigned only after
	// parsing succeeded.
	RefuseTooDeepDataType(node);
	try {
		type = ParseDataType(node, 0);
		return true;
	} catch (std::exception &) {
		return false;
	}
}

bool WireDataTypeJsonToLogicalType(const string &text, LogicalType &type) {
	try {
		// Here a text nested too deep for ParseDataType, or one that is no JSON at all, ends in
		// false.
		type = ParseDataType(ordered_json::parse(text), 0);
		return true;
	} catch (std::exception &) {
		return false;
	}
}

// LIST(DECIMAL(18,3)) becomes
// {"name":"list","value_type":{"name":"decimal","precision":18,"scale":3}}, which ParseDataType
// reads back as the same type.
ordered_json BuildDataType(const LogicalType &type) {
	ordered_json node = ordered_json::object();
	switch (type.id()) {
	case LogicalTypeId::DECIMAL:
		node["name"] = "decimal";
		node["precision"] = DecimalType::GetWidth(type);
		node["scale"] = DecimalType::GetScale(type);
		break;
	case LogicalTypeId::STRUCT: {
		node["name"] = "struct";
		ordered_json keys = ordered_json::object();
		for (auto &field : StructType::GetChildTypes(type)) {
			keys[field.first] = BuildDataType(field.second);
		}
		node["keys"] = std::move(keys);
		break;
	}
	case LogicalTypeId::LIST:
		node["name"] = "list";
		node["value_type"] = BuildDataType(ListType::GetChildType(type));
		break;
	case LogicalTypeId::MAP:
		node["name"] = "map";
		node["key_type"] = BuildDataType(MapType::KeyType(type));
		node["value_type"] = BuildDataType(MapType::ValueType(type));
		break;
	default:
		node["name"] = ScalarWireName(type.id());
		break;
	}
	return node;
}

string LogicalTypeToWireDataTypeJson(const LogicalType &type) {
	return BuildDataType(type).dump();
}

bool LogicalTypeToWireDataTypeJsonExact(const LogicalType &type, string &text) {
	// On false `text` is left as it was.
	if (!IsExactWireType(type)) {
		return false;
	}
	text = LogicalTypeToWireDataTypeJson(type);
	return true;
}

// A nested type is exact only if all its children are: a MAP from VARCHAR to BIT is not, because
// BIT is not.
bool IsExactWireType(const LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::LIST:
		return IsExactWireType(ListType::GetChildType(type));
	case LogicalTypeId::MAP:
		return IsExactWireType(MapType::KeyType(type)) && IsExactWireType(MapType::ValueType(type));
	case LogicalTypeId::STRUCT:
		for (auto &field : StructType::GetChildTypes(type)) {
			if (!IsExactWireType(field.second)) {
				return false;
			}
		}
		return true;
	default:
		return IsExactScalar(type.id());
	}
}

string WireTypeNameToDuckDBType(const string &name) {
	auto wire = TolvaneWireTypeNamed(name);
	// A name outside the table is passed on as it stands, so `DECIMAL(10,2)` comes back unchanged,
	// while a bare `decimal` gives DECIMAL(18,3).
	return wire ? wire->sql : name;
}

bool WireTypeNameIsPrecise(const string &name) {
	auto wire = TolvaneWireTypeNamed(name);
	// `DECIMAL(10,2)` matches no row and counts as precise; a bare `decimal` does not, since its
	// width and scale are assumed.
	return !wire || wire->name_is_precise;
}

// Ignores case. The pointer leads into the static table and stays valid; null means no row has the
// name.
optional_ptr<const TolvaneWireType> TolvaneWireTypeNamed(const string &name) {
	for (auto &wire : WIRE_TYPES) {
		// Each column of a listing is looked up: no string is made of the table's names.
		if (StringUtil::CIEquals(wire.name, strlen(wire.name), name.data(), name.size())) {
			return &wire;
		}
	}
	return nullptr;
}

optional_ptr<const TolvaneWireType> TolvaneWireTypeOf(LogicalTypeId id) {
	for (auto &wire : WIRE_TYPES) {
		if (wire.id == id) {
			return &wire;
		}
	}
	return nullptr;
}

LogicalType ResolveWireColumnType(ClientContext &context, const TolvaneColumnInfo &column, bool &exact) {
	// `exact` is only lowered here, never set to true, so the caller must start it as true and can
	// carry one flag over several columns.
	if (column.has_exact_type) {
		return column.type;
	}
	if (!column.type_is_precise) {
		exact = false;
	}
	if (column.type_text.empty()) {
		exact = false;
		return LogicalType::VARCHAR;
	}
	try {
		return TransformStringToLogicalType(column.type_text, context);
	} catch (...) {
		// Text the engine cannot turn into a type does not fail the column; it is read as VARCHAR
		// and marked as not exact.
		exact = false;
		return LogicalType::VARCHAR;
	}
}

} // namespace duckdb
