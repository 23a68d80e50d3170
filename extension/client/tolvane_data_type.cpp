/*
 * Translates column types between the service's JSON nodes and DuckDB's LogicalType. ParseDataType
 * reads a node by its `name` and recurses through the list, map and struct helpers; BuildDataType
 * writes the same shape back, and IsExactWireType tells beforehand whether a type is one that may
 * be written as exact. Where only a bare type name is known, WireTypeNameToDuckDBType turns it
 * into SQL text and WireTypeNameIsPrecise says whether the name alone was enough.
 * ResolveWireColumnType picks the best of these sources for a column and falls back to VARCHAR.
 */
#include "client/tolvane_data_type.hpp"

#include "client/tolvane_rest_records.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/decimal.hpp"

#include <nlohmann/json.hpp>

namespace duckdb {

namespace {

using ordered_json = nlohmann::ordered_json;

// The root is at depth 0 and depth 64 still passes, so a chain of 65 nodes is read and one of 66
// is refused. ParseDataType and RefuseTooDeepDataType must share this bound.
constexpr idx_t MAX_DATA_TYPE_DEPTH = 64;

// SQL text for a bare name, which carries no parameters or children: a decimal gets a fixed width
// and scale, and nested types become VARCHAR. Names here that lose something that way belong in
// kDegraded too.
const case_insensitive_map_t<string> &TokenToSqlTable() {
	static const case_insensitive_map_t<string> table = {
	    {"boolean", "BOOLEAN"},
	    {"int8", "TINYINT"},
	    {"int16", "SMALLINT"},
	    {"int32", "INTEGER"},
	    {"int64", "BIGINT"},
	    {"uint8", "UTINYINT"},
	    {"uint16", "USMALLINT"},
	    {"uint32", "UINTEGER"},
	    {"uint64", "UBIGINT"},
	    {"hugeint", "HUGEINT"},
	    {"uhugeint", "UHUGEINT"},
	    {"float32", "FLOAT"},
	    {"float64", "DOUBLE"},
	    {"decimal", "DECIMAL(18,3)"},
	    {"time", "TIME"},
	    {"timetz", "TIMETZ"},
	    {"date", "DATE"},
	    {"timestamp", "TIMESTAMP"},
	    {"timestamptz", "TIMESTAMPTZ"},
	    {"timestamp_s", "TIMESTAMP_S"},
	    {"timestamp_ms", "TIMESTAMP_MS"},
	    {"timestamp_ns", "TIMESTAMP_NS"},
	    {"interval", "INTERVAL"},
	    {"varchar", "VARCHAR"},
	    {"blob", "BLOB"},
	    {"json", "VARCHAR"},
	    {"uuid", "UUID"},
	    {"struct", "VARCHAR"},
	    {"list", "VARCHAR"},
	    {"map", "VARCHAR"},
	    {"geometry", "VARCHAR"},
	};
	return table;
}

// The lookup is case-sensitive, so keys must be lower case, as ParseDataType lowers the name
// first. Decimal, list, map and struct are left out because their nodes need further members read;
// an entry here would return before those are looked at.
const unordered_map<string, LogicalTypeId> &ScalarTypeTable() {
	static const unordered_map<string, LogicalTypeId> table = {
	    {"boolean", LogicalTypeId::BOOLEAN},
	    {"int8", LogicalTypeId::TINYINT},
	    {"int16", LogicalTypeId::SMALLINT},
	    {"int32", LogicalTypeId::INTEGER},
	    {"int64", LogicalTypeId::BIGINT},
	    {"uint8", LogicalTypeId::UTINYINT},
	    {"uint16", LogicalTypeId::USMALLINT},
	    {"uint32", LogicalTypeId::UINTEGER},
	    {"uint64", LogicalTypeId::UBIGINT},
	    {"hugeint", LogicalTypeId::HUGEINT},
	    {"uhugeint", LogicalTypeId::UHUGEINT},
	    {"float32", LogicalTypeId::FLOAT},
	    {"float64", LogicalTypeId::DOUBLE},
	    {"time", LogicalTypeId::TIME},
	    {"timetz", LogicalTypeId::TIME_TZ},
	    {"date", LogicalTypeId::DATE},
	    {"timestamp", LogicalTypeId::TIMESTAMP},
	    {"timestamptz", LogicalTypeId::TIMESTAMP_TZ},
	    {"timestamp_s", LogicalTypeId::TIMESTAMP_SEC},
	    {"timestamp_ms", LogicalTypeId::TIMESTAMP_MS},
	    {"timestamp_ns", LogicalTypeId::TIMESTAMP_NS},
	    {"interval", LogicalTypeId::INTERVAL},
	    {"varchar", LogicalTypeId::VARCHAR},
	    {"blob", LogicalTypeId::BLOB},
	    {"json", LogicalTypeId::VARCHAR},
	    {"uuid", LogicalTypeId::UUID},
	};
	return table;
}

// Names that don't settle the type by themselves: a decimal lacks its precision and scale, a list,
// struct or map its children, and a geometry is only carried as VARCHAR.
const case_insensitive_set_t &kDegraded() {
	static const case_insensitive_set_t names = {"decimal", "list", "struct", "map", "geometry"};
	return names;
}

// The wire name written for a type that is neither DECIMAL nor nested.
const char *ScalarWireName(LogicalTypeId id) {
	switch (id) {
	case LogicalTypeId::BOOLEAN:
		return "boolean";
	case LogicalTypeId::TINYINT:
		return "int8";
	case LogicalTypeId::SMALLINT:
		return "int16";
	case LogicalTypeId::INTEGER:
		return "int32";
	case LogicalTypeId::BIGINT:
		return "int64";
	case LogicalTypeId::UTINYINT:
		return "uint8";
	case LogicalTypeId::USMALLINT:
		return "uint16";
	case LogicalTypeId::UINTEGER:
		return "uint32";
	case LogicalTypeId::UBIGINT:
		return "uint64";
	case LogicalTypeId::HUGEINT:
		return "hugeint";
	case LogicalTypeId::UHUGEINT:
		return "uhugeint";
	case LogicalTypeId::FLOAT:
		return "float32";
	case LogicalTypeId::DOUBLE:
		return "float64";
	case LogicalTypeId::TIME:
		return "time";
	case LogicalTypeId::TIME_TZ:
		return "timetz";
	case LogicalTypeId::DATE:
		return "date";
	case LogicalTypeId::TIMESTAMP:
		return "timestamp";
	case LogicalTypeId::TIMESTAMP_TZ:
		return "timestamptz";
	case LogicalTypeId::TIMESTAMP_SEC:
		return "timestamp_s";
	case LogicalTypeId::TIMESTAMP_MS:
		return "timestamp_ms";
	case LogicalTypeId::TIMESTAMP_NS:
		return "timestamp_ns";
	case LogicalTypeId::INTERVAL:
		return "interval";
	case LogicalTypeId::BLOB:
	// A BIT goes out as blob and would be read back as BLOB, so IsExactScalar leaves it out.
	case LogicalTypeId::BIT:
		return "blob";
	case LogicalTypeId::UUID:
		return "uuid";
	// Types without a wire name of their own, such as ENUM, are sent as text.
	default:
		return "varchar";
	}
}

bool IsExactScalar(LogicalTypeId id) {
	// An id must be listed to count as exact, so a type added to DuckDB later is inexact until
	// someone adds it here. DECIMAL belongs because BuildDataType writes its precision and scale.
	// Nested types are taken apart by IsExactWireType before they get here.
	switch (id) {
	case LogicalTypeId::SQLNULL:
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIMESTAMP_SEC:
	case LogicalTypeId::TIMESTAMP_MS:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
	case LogicalTypeId::VARCHAR:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::INTERVAL:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::TIMESTAMP_TZ:
	case LogicalTypeId::TIME_TZ:
	case LogicalTypeId::UHUGEINT:
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::UUID:
		return true;
	default:
		return false;
	}
}

LogicalType ParseDecimal(const ordered_json &node) {
	auto precision = node.find("precision");
	auto scale = node.find("scale");
	// Only JSON integers pass: 18 does, 18.0 and "18" don't.
	if (precision == node.end() || scale == node.end() || !precision->is_number_integer() ||
	    !scale->is_number_integer()) {
		throw InvalidInputException("federation decimal data_type is missing precision/scale");
	}
	auto width = precision->get<int64_t>();
	auto digits = scale->get<int64_t>();
	// Checked while still 64 bits wide, since the cast to uint8_t below would turn a precision of
	// 258 into 2. (18,3) passes; (3,5) fails because the scale exceeds the precision.
	if (width < 1 || width > Decimal::MAX_WIDTH_DECIMAL || digits < 0 || digits > width) {
		throw InvalidInputException("federation decimal data_type has out-of-range precision/scale (%lld,%lld)",
		                            width, digits);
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
	// An ordered_json yields the keys in the order they were written, which becomes the field
	// order of the STRUCT; a sorting JSON type would rearrange the fields.
	for (auto &field : keys->items()) {
		fields.emplace_back(field.key(), ParseDataType(field.value(), depth + 1));
	}
	// An empty `keys` object is refused like a missing one, so a STRUCT made here has at least one
	// field.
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

// Throws on whatever it can't map exactly; callers start at depth 0 and the helpers pass depth + 1
// for each child. For example, a list node whose `value_type` is named INT32 goes through
// ParseList, comes back here at depth 1 and yields a LIST of INTEGER.
LogicalType ParseDataType(const ordered_json &node, idx_t depth) {
	if (depth > MAX_DATA_TYPE_DEPTH) {
		ThrowTooDeep();
	}
	auto name_member = node.is_object() ? node.find("name") : node.end();
	// A bare string such as "int32" is refused too: even a scalar must be an object with a string
	// `name`.
	if (!node.is_object() || name_member == node.end() || !name_member->is_string()) {
		throw InvalidInputException("federation data_type node has no 'name' discriminator");
	}
	auto name = StringUtil::Lower(name_member->get<string>());
	auto &scalars = ScalarTypeTable();
	auto scalar = scalars.find(name);
	if (scalar != scalars.end()) {
		return LogicalType(scalar->second);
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
	// Geometry ends here as well: the bare-name table would make it VARCHAR, but a full node
	// promises an exact type.
	throw InvalidInputException("federation data_type '%s' has no exact DuckDB mapping", name);
}

namespace {

// The children that ParseDataType reads of a list, map or struct node.
void AppendChildNodes(const ordered_json &node, vector<const ordered_json *> &children) {
	if (!node.is_object()) {
		return;
	}
	// Goes by the member keys and not by `name`, so such members count towards the depth even on a
	// scalar node, where ParseDataType would ignore them. The pointers lead into the caller's
	// tree, which must stay unchanged during the walk.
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
	// Each round replaces a level by all its children and ends when there are none. The root is
	// looked at with depth 0, so a chain of 66 nodes throws when the last one comes up at depth
	// 65.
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
	// Stands outside the try on purpose of the result: too deep a node throws to the caller, while
	// any other node that can't be mapped returns false and leaves `type` as it was.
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
		// Here text that isn't JSON, an unmapped type and too deep a node all come out as false,
		// with `type` unchanged.
		type = ParseDataType(ordered_json::parse(text), 0);
		return true;
	} catch (std::exception &) {
		return false;
	}
}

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
		// Fields are added in STRUCT order and ordered_json keeps it, so ParseStruct gets them
		// back in the same order.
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
	// When this refuses, `text` is left untouched. LogicalTypeToWireDataTypeJson has no such check
	// and writes the nearest wire name instead.
	if (!IsExactWireType(type)) {
		return false;
	}
	text = LogicalTypeToWireDataTypeJson(type);
	return true;
}

bool IsExactWireType(const LogicalType &type) {
	// A nested type is only as exact as its leaves: a LIST of BIT fails on the BIT, a MAP needs
	// both its key and value to pass, and a STRUCT fails at its first inexact field.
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
	auto &table = TokenToSqlTable();
	auto entry = table.find(name);
	// The table has to come before DuckDB's own parser, which takes INT8 for BIGINT, while the
	// wire's int8 is a TINYINT. A name not in the table is handed back as it is, taken to be SQL
	// already.
	return entry == table.end() ? name : entry->second;
}

bool WireTypeNameIsPrecise(const string &name) {
	// Names in neither table count as precise too; whether they resolve shows only in
	// ResolveWireColumnType.
	return kDegraded().count(name) == 0;
}

LogicalType ResolveWireColumnType(ClientContext &context, const TolvaneColumnInfo &column, bool &exact) {
	// `exact` is only ever lowered here, never set to true, so the caller must initialise it and
	// can pass one flag for many columns to learn whether all were exact.
	if (column.has_exact_type) {
		return column.type;
	}
	// The type text is still used below: a column given as DECIMAL(18,3) from a bare decimal name
	// keeps that type and only loses the exact mark.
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
		// Text that DuckDB can't resolve costs the column its type but doesn't fail the caller.
		exact = false;
		return LogicalType::VARCHAR;
	}
}

} // namespace duckdb
