/*
 * Turns one NDJSON result line into one row of a DataChunk, using two readers that must agree.
 * DecodeRow first lets yyjson read the line and writes values straight into the vectors; if that
 * attempt returns false, the whole row is decoded again through an nlohmann document, which either
 * fills every column or throws the error the caller sees. Both readers reduce a scalar to
 * JsonScalar and share ScalarToValue, so a change in conversion belongs there or has to be made on
 * both sides. IsDecodableType tells which column types the encoding can carry.
 */
#include "routing/remote/tolvane_ndjson_result.hpp"

#include "routing/remote/tolvane_map_keys.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/operator/cast_operators.hpp"
#include "duckdb/common/operator/decimal_cast_operators.hpp"
#include "duckdb/common/types/blob.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/types/vector.hpp"
#include "duckdb/common/unordered_set.hpp"

#include "yyjson.hpp"

#include <nlohmann/json.hpp>

namespace duckdb {

namespace {

using duckdb_yyjson::yyjson_val;
using OrderedJson = nlohmann::ordered_json;

constexpr const char *NOT_JSON_MESSAGE =
    "Tolvane server-side execution: /queries/run emitted a line that is not valid JSON; treating the query as failed";
// Takes the bound type first and the JSON kind second.
constexpr const char *BOUND_AS_MESSAGE = "Tolvane server-side execution: column bound as %s but the server sent %s";

//! One JSON value as far as the scalar conversions need it, whichever parser read it.
struct JsonScalar {
	enum class Kind : uint8_t { BOOLEAN, UNSIGNED_INTEGER, SIGNED_INTEGER, FLOATING_POINT, STRING, ARRAY, OBJECT };

	// Leaves the payload fields at their defaults; ARRAY and OBJECT need no more than the kind,
	// which is used to word an error.
	static JsonScalar Of(Kind kind) {
		JsonScalar scalar;
		scalar.kind = kind;
		return scalar;
	}
	static JsonScalar Boolean(bool value) {
		auto scalar = Of(Kind::BOOLEAN);
		scalar.boolean = value;
		return scalar;
	}
	static JsonScalar Unsigned(uint64_t value) {
		auto scalar = Of(Kind::UNSIGNED_INTEGER);
		scalar.unsigned_integer = value;
		return scalar;
	}
	static JsonScalar Signed(int64_t value) {
		auto scalar = Of(Kind::SIGNED_INTEGER);
		scalar.signed_integer = value;
		return scalar;
	}
	static JsonScalar FloatingPoint(double value) {
		auto scalar = Of(Kind::FLOATING_POINT);
		scalar.floating_point = value;
		return scalar;
	}
	static JsonScalar String(const char *text, idx_t length) {
		auto scalar = Of(Kind::STRING);
		scalar.text = text;
		scalar.text_length = length;
		return scalar;
	}

	// Selects the one payload field that holds the value; the others keep their defaults and must
	// not be read.
	Kind kind = Kind::OBJECT;
	bool boolean = false;
	uint64_t unsigned_integer = 0;
	int64_t signed_integer = 0;
	double floating_point = 0;
	// Borrowed from the parsed document, so the scalar must not outlive it; the length is kept
	// separately and the text may contain zero bytes.
	const char *text = nullptr;
	idx_t text_length = 0;

	bool IsNumber() const {
		return kind == Kind::UNSIGNED_INTEGER || kind == Kind::SIGNED_INTEGER || kind == Kind::FLOATING_POINT;
	}
	// Meaningful only when IsNumber() holds, since the last case returns floating_point for every
	// other kind.
	double AsDouble() const {
		switch (kind) {
		case Kind::UNSIGNED_INTEGER:
			return static_cast<double>(unsigned_integer);
		case Kind::SIGNED_INTEGER:
			return static_cast<double>(signed_integer);
		default:
			return floating_point;
		}
	}
	const char *KindName() const {
		switch (kind) {
		case Kind::BOOLEAN:
			return "boolean";
		case Kind::STRING:
			return "string";
		case Kind::ARRAY:
			return "array";
		case Kind::OBJECT:
			return "object";
		default:
			return "number";
		}
	}
};

//! The conversion of every non-null value bound to a type that is neither LIST, STRUCT, MAP nor ARRAY.
Value ScalarToValue(const JsonScalar &json, const LogicalType &type) {
	using Kind = JsonScalar::Kind;
	switch (type.id()) {
	case LogicalTypeId::BOOLEAN:
		// Refused here because the general casts further down would accept other kinds, for
		// example turning the number 1 into true.
		if (json.kind != Kind::BOOLEAN) {
			throw InvalidInputException("Tolvane server-side execution: column bound as BOOLEAN but the server sent %s",
			                            json.KindName());
		}
		return Value::BOOLEAN(json.boolean);
	case LogicalTypeId::INTERVAL:
		throw InvalidInputException("Tolvane server-side execution: result column of type %s cannot be carried by "
		                            "the /queries/run NDJSON transport",
		                            type.ToString());
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
		// Integers are welcome in a floating-point column: 3 becomes 3.0. A string leaves the
		// switch and reaches the text cast below, which is how NaN or infinity can arrive, as JSON
		// has no number for them.
		if (json.IsNumber()) {
			return Value::DOUBLE(json.AsDouble()).DefaultCastAs(type);
		}
		break;
	default:
		break;
	}
	switch (json.kind) {
	// Refused rather than rounded, so even 2.0 fails for an INTEGER column, and 1.5 fails for a
	// DECIMAL one while the string "1.5" is accepted. An integer literal too wide for 64 bits also
	// lands here, because both parsers read it as a double.
	case Kind::FLOATING_POINT:
		if (type.id() == LogicalTypeId::HUGEINT || type.id() == LogicalTypeId::UHUGEINT) {
			throw InvalidInputException("Tolvane server-side execution: a %s value arrived as a JSON floating-point "
			                            "number, so it has already lost precision on the wire; this transport cannot "
			                            "carry it exactly",
			                            type.ToString());
		}
		throw InvalidInputException("Tolvane server-side execution: column bound as %s but the server sent a "
		                            "floating-point value; the local and server plans disagree about this statement's "
		                            "result types",
		                            type.ToString());
	case Kind::UNSIGNED_INTEGER:
		// The cast checks the range: 300 bound as TINYINT raises the engine's conversion error
		// instead of wrapping.
		return Value::UBIGINT(json.unsigned_integer).DefaultCastAs(type);
	case Kind::SIGNED_INTEGER:
		return Value::BIGINT(json.signed_integer).DefaultCastAs(type);
	case Kind::STRING:
		// Binary data is expected as base64 and has to be decoded here; the text cast below would
		// take the encoded characters as the content.
		if (type.id() == LogicalTypeId::BLOB) {
			auto bytes = Blob::FromBase64(string_t(json.text, UnsafeNumericCast<uint32_t>(json.text_length)));
			return Value::BLOB(const_data_ptr_cast(bytes.data()), bytes.size());
		}
		// Covers the types sent as text, such as dates, decimals and UUIDs, with the engine's cast
		// judging the syntax.
		return Value(string(json.text, json.text_length)).DefaultCastAs(type);
	case Kind::BOOLEAN:
		return Value::BOOLEAN(json.boolean).DefaultCastAs(type);
	default:
		throw InvalidInputException(BOUND_AS_MESSAGE, type.ToString(), json.KindName());
	}
}

// The document reader: the whole line as one nlohmann document, the reference for every answer's outcome.

const char *DocumentKindName(const OrderedJson &json) {
	switch (json.type()) {
	case OrderedJson::value_t::null:
		return "null";
	case OrderedJson::value_t::object:
		return "object";
	case OrderedJson::value_t::array:
		return "array";
	case OrderedJson::value_t::string:
		return "string";
	case OrderedJson::value_t::boolean:
		return "boolean";
	default:
		return "number";
	}
}

// Maps nlohmann's number types to the same kinds DirectScalar gives: a non-negative integer is
// unsigned, a negative one signed, and anything with a fraction or exponent floating-point. Null
// has no kind here, so JsonToValue has to deal with it beforehand.
JsonScalar DocumentScalar(const OrderedJson &json) {
	switch (json.type()) {
	case OrderedJson::value_t::boolean:
		return JsonScalar::Boolean(json.get<bool>());
	case OrderedJson::value_t::number_unsigned:
		return JsonScalar::Unsigned(json.get<uint64_t>());
	case OrderedJson::value_t::number_integer:
		return JsonScalar::Signed(json.get<int64_t>());
	case OrderedJson::value_t::number_float:
		return JsonScalar::FloatingPoint(json.get<double>());
	case OrderedJson::value_t::string: {
		auto &text = json.get_ref<const OrderedJson::string_t &>();
		return JsonScalar::String(text.data(), text.size());
	}
	case OrderedJson::value_t::array:
		return JsonScalar::Of(JsonScalar::Kind::ARRAY);
	default:
		return JsonScalar::Of(JsonScalar::Kind::OBJECT);
	}
}

// Declared ahead because the nested conversions below call it for their children and it calls them
// in turn.
Value JsonToValue(const OrderedJson &json, const LogicalType &type);

void RequireKind(bool matches, const OrderedJson &json, const LogicalType &type) {
	if (!matches) {
		throw InvalidInputException(BOUND_AS_MESSAGE, type.ToString(), DocumentKindName(json));
	}
}

Value ListToValue(const OrderedJson &json, const LogicalType &type) {
	RequireKind(json.is_array(), json, type);
	auto &element_type = ListType::GetChildType(type);
	vector<Value> elements;
	elements.reserve(json.size());
	for (auto &element : json) {
		elements.push_back(JsonToValue(element, element_type));
	}
	// The element type is passed explicitly so that an empty JSON array still gives a list of the
	// bound type.
	return Value::LIST(element_type, std::move(elements));
}

Value ArrayToValue(const OrderedJson &json, const LogicalType &type) {
	RequireKind(json.is_array(), json, type);
	auto expected = ArrayType::GetSize(type);
	// An ARRAY has a fixed length, so two elements for INTEGER[3] are an error and are not padded
	// with NULL.
	if (json.size() != expected) {
		throw InvalidInputException("Tolvane server-side execution: %s value arrived with %llu elements, expected %llu",
		                            type.ToString(), json.size(), expected);
	}
	auto &element_type = ArrayType::GetChildType(type);
	vector<Value> elements;
	elements.reserve(expected);
	for (auto &element : json) {
		elements.push_back(JsonToValue(element, element_type));
	}
	return Value::ARRAY(element_type, std::move(elements));
}

Value StructToValue(const OrderedJson &json, const LogicalType &type) {
	RequireKind(json.is_object(), json, type);
	auto &children = StructType::GetChildTypes(type);
	vector<Value> fields;
	fields.reserve(children.size());
	for (auto &child : children) {
		// Looked up by name, so the members may come in any order; the fields are collected in the
		// bound type's order, which Value::STRUCT relies on.
		auto member = json.find(child.first);
		if (member == json.end()) {
			throw InvalidInputException("Tolvane server-side execution: STRUCT value is missing field \"%s\"",
			                            child.first);
		}
		fields.push_back(JsonToValue(*member, child.second));
	}
	// Checked after the loop so that a missing field is reported by name. What is left to catch is
	// extra members: with fields a and b, a value holding a, b and c passes the loop and fails
	// here as 3 against 2.
	if (json.size() != children.size()) {
		throw InvalidInputException("Tolvane server-side execution: STRUCT value carries %llu fields, the bound type "
		                            "has %llu",
		                            json.size(), children.size());
	}
	return Value::STRUCT(type, std::move(fields));
}

Value MapToValue(const OrderedJson &json, const LogicalType &type) {
	RequireKind(json.is_array(), json, type);
	auto &key_type = MapType::KeyType(type);
	auto &value_type = MapType::ValueType(type);
	vector<Value> keys;
	vector<Value> values;
	for (auto &entry : json) {
		// A map arrives as an array of pairs, which lets keys have types other than string:
		// [["k",1],["m",2]] gives the keys k, m and the values 1, 2.
		if (!entry.is_array() || entry.size() != 2) {
			throw InvalidInputException("Tolvane server-side execution: MAP entry is not a two-element array");
		}
		keys.push_back(JsonToValue(entry[0], key_type));
		values.push_back(JsonToValue(entry[1], value_type));
	}
	return Value::MAP(key_type, value_type, std::move(keys), std::move(values));
}

Value JsonToValue(const OrderedJson &json, const LogicalType &type) {
	// Tested before the type is looked at, since a null is valid for every type and the
	// conversions below would reject it as a wrong kind.
	if (json.is_null()) {
		return Value(type);
	}
	switch (type.id()) {
	case LogicalTypeId::LIST:
		return ListToValue(json, type);
	case LogicalTypeId::ARRAY:
		return ArrayToValue(json, type);
	case LogicalTypeId::STRUCT:
		return StructToValue(json, type);
	case LogicalTypeId::MAP:
		return MapToValue(json, type);
	default:
		return ScalarToValue(DocumentScalar(json), type);
	}
}

//! The conversion of one column's member; a value that does not decode fails naming the column (by its key, or by
//! its position when decoding by position) and the type it was bound as, with the error's own kind.
Value ColumnToValue(const OrderedJson &json, const LogicalType &type, const string &column) {
	try {
		return JsonToValue(json, type);
	} catch (std::exception &ex) {
		// RawMessage() carries no error-type prefix, so the rebuilt error shows it once. Throw()
		// does not return, which is why this branch has no return value.
		ErrorData error(ex);
		ErrorData(error.Type(),
		          StringUtil::Format("%s (result column %s bound as %s)", error.RawMessage(), column, type.ToString()))
		    .Throw();
	}
}

OrderedJson ParseRowDocument(const char *line, idx_t length) {
	try {
		// The library's own exception types are translated here, so callers see engine exceptions
		// only for malformed text and for numbers out of range.
		return OrderedJson::parse(line, line + length);
	} catch (OrderedJson::parse_error &) {
		throw InvalidInputException(NOT_JSON_MESSAGE);
	} catch (OrderedJson::out_of_range &) {
		// The only range error of the reader: a number that no double can hold.
		throw InvalidInputException("Tolvane server-side execution: /queries/run emitted a number beyond the range "
		                            "of a double; treating the query as failed");
	}
}

// The direct reader: yyjson over the line, values written straight into the vectors.

JsonScalar DirectScalar(yyjson_val *json) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	switch (yyjson_get_type(json)) {
	case YYJSON_TYPE_BOOL:
		return JsonScalar::Boolean(unsafe_yyjson_get_bool(json));
	case YYJSON_TYPE_NUM:
		// The integer subtypes are tested first, which keeps 64-bit values exact; only a number
		// stored as a real goes through double.
		if (yyjson_is_uint(json)) {
			return JsonScalar::Unsigned(unsafe_yyjson_get_uint(json));
		}
		if (yyjson_is_sint(json)) {
			return JsonScalar::Signed(unsafe_yyjson_get_sint(json));
		}
		return JsonScalar::FloatingPoint(unsafe_yyjson_get_real(json));
	case YYJSON_TYPE_STR:
		return JsonScalar::String(unsafe_yyjson_get_str(json), unsafe_yyjson_get_len(json));
	case YYJSON_TYPE_ARR:
		return JsonScalar::Of(JsonScalar::Kind::ARRAY);
	default:
		return JsonScalar::Of(JsonScalar::Kind::OBJECT);
	}
}

//! Writes an integer member into a fixed-width integer column when it fits; false leaves the value to the
//! engine's cast, which raises the cast's own error for a value out of range.
template <class T>
bool WriteInteger(yyjson_val *json, Vector &vector, idx_t row) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	auto &target = FlatVector::GetData<T>(vector)[row];
	if (yyjson_is_uint(json)) {
		// The cast is chosen by the signedness of the JSON number, not of the column, so
		// 18446744073709551615 fits UBIGINT and is refused for BIGINT.
		return TryCast::Operation<uint64_t, T>(unsafe_yyjson_get_uint(json), target, false);
	}
	if (yyjson_is_sint(json)) {
		return TryCast::Operation<int64_t, T>(unsafe_yyjson_get_sint(json), target, false);
	}
	// Reals, strings and booleans are not integers; ScalarToValue then either casts or refuses
	// them.
	return false;
}

template <class T>
bool WriteFloatingPoint(yyjson_val *json, Vector &vector, idx_t row) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	if (!yyjson_is_num(json)) {
		return false;
	}
	// Every number goes through double first, also for a FLOAT column, because ScalarToValue takes
	// the same route and both readers must round alike.
	return TryCast::Operation<double, T>(yyjson_get_num(json), FlatVector::GetData<T>(vector)[row], false);
}

string_t TextOf(yyjson_val *json) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	// Only a view of the document's text when the string is long, so it has to be copied before
	// being stored in a vector.
	return string_t(unsafe_yyjson_get_str(json), UnsafeNumericCast<uint32_t>(unsafe_yyjson_get_len(json)));
}

//! A string member read by the very conversion the engine's text cast runs; on failure the cast itself is run
//! again (through a Value) to raise its own error.
template <class T>
bool WriteText(yyjson_val *json, Vector &vector, idx_t row) {
	if (!duckdb_yyjson::yyjson_is_str(json)) {
		return false;
	}
	string error;
	// Non-strict, like the default cast, and with a place for the message so that a failure is
	// returned rather than thrown. The message is dropped because the rerun produces it again.
	CastParameters parameters(false, &error);
	return TryCastErrorMessage::Operation<string_t, T>(TextOf(json), FlatVector::GetData<T>(vector)[row], parameters);
}

template <class T>
bool WriteDecimalText(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	if (!duckdb_yyjson::yyjson_is_str(json)) {
		return false;
	}
	string error;
	CastParameters parameters(false, &error);
	// The stored integer is the value scaled by the type: "12.34" as DECIMAL(5,2) is written as
	// 1234. Text with too many digits for the width returns false.
	return TryCastToDecimal::Operation<string_t, T>(TextOf(json), FlatVector::GetData<T>(vector)[row], parameters,
	                                                DecimalType::GetWidth(type), DecimalType::GetScale(type));
}

bool WriteDecimal(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	// The C++ type must match the width of the column's storage, because FlatVector::GetData<T>
	// addresses the row by the size of T. DECIMAL(5,2), for example, is stored as INT32.
	switch (type.InternalType()) {
	case PhysicalType::INT16:
		return WriteDecimalText<int16_t>(json, type, vector, row);
	case PhysicalType::INT32:
		return WriteDecimalText<int32_t>(json, type, vector, row);
	case PhysicalType::INT64:
		return WriteDecimalText<int64_t>(json, type, vector, row);
	default:
		return WriteDecimalText<hugeint_t>(json, type, vector, row);
	}
}

//! The common scalar types written in place; false when the value needs the general conversion.
bool WriteScalarDirectly(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	switch (type.id()) {
	case LogicalTypeId::BOOLEAN:
		if (!yyjson_is_bool(json)) {
			return false;
		}
		FlatVector::GetData<bool>(vector)[row] = unsafe_yyjson_get_bool(json);
		return true;
	case LogicalTypeId::TINYINT:
		return WriteInteger<int8_t>(json, vector, row);
	case LogicalTypeId::SMALLINT:
		return WriteInteger<int16_t>(json, vector, row);
	case LogicalTypeId::INTEGER:
		return WriteInteger<int32_t>(json, vector, row);
	case LogicalTypeId::BIGINT:
		return WriteInteger<int64_t>(json, vector, row);
	case LogicalTypeId::UTINYINT:
		return WriteInteger<uint8_t>(json, vector, row);
	case LogicalTypeId::USMALLINT:
		return WriteInteger<uint16_t>(json, vector, row);
	case LogicalTypeId::UINTEGER:
		return WriteInteger<uint32_t>(json, vector, row);
	case LogicalTypeId::UBIGINT:
		return WriteInteger<uint64_t>(json, vector, row);
	case LogicalTypeId::FLOAT:
		return WriteFloatingPoint<float>(json, vector, row);
	case LogicalTypeId::DOUBLE:
		return WriteFloatingPoint<double>(json, vector, row);
	case LogicalTypeId::VARCHAR:
		if (!yyjson_is_str(json)) {
			return false;
		}
		// AddString copies the text into the vector's own string storage; the document it came
		// from is freed as soon as the row is done.
		FlatVector::GetData<string_t>(vector)[row] = StringVector::AddString(vector, TextOf(json));
		return true;
	case LogicalTypeId::DATE:
		return WriteText<date_t>(json, vector, row);
	case LogicalTypeId::TIME:
		return WriteText<dtime_t>(json, vector, row);
	case LogicalTypeId::TIMESTAMP:
		return WriteText<timestamp_t>(json, vector, row);
	case LogicalTypeId::TIMESTAMP_TZ:
		return WriteText<timestamp_tz_t>(json, vector, row);
	case LogicalTypeId::DECIMAL:
		return WriteDecimal(json, type, vector, row);
	// Types without an in-place writer, such as BLOB, UUID and ENUM, are converted through a Value
	// by the caller.
	default:
		return false;
	}
}

//! The member named `key`: usually the one standing at the column's own place in the line, else the first by name.
yyjson_val *FindMember(yyjson_val *object, yyjson_val *key_in_place, const string &key) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	// Comparing with the key at the same position avoids a search for each column when the members
	// come in the bound order. The key must not be null, so callers compare the member count
	// before they iterate.
	if (unsafe_yyjson_equals_strn(key_in_place, key.data(), key.size())) {
		return yyjson_obj_iter_get_val(key_in_place);
	}
	return yyjson_obj_getn(object, key.data(), key.size());
}

// Declared ahead because lists, arrays, structs and maps write their children through it.
bool WriteValueDirectly(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row);

//! The elements of a JSON array appended to the child vector of a LIST (or MAP) vector by `write_element(element,
//! child index)`, and `row` pointed at them; false as soon as one element does not fit.
template <class WRITE_ELEMENT>
bool WriteListEntries(yyjson_val *json, Vector &vector, idx_t row, WRITE_ELEMENT &&write_element) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	if (!yyjson_is_arr(json)) {
		return false;
	}
	auto count = unsafe_yyjson_get_len(json);
	// Rows share one child vector, so new elements go after those already there: with a child size
	// of 5, three elements take indexes 5 to 7, the size becomes 8 and the row's entry is (5, 3).
	auto offset = ListVector::GetListSize(vector);
	// Must come before any element is written, as growing the child may move its data; for the
	// same reason the writers fetch the data pointer anew for each value.
	ListVector::Reserve(vector, offset + count);
	auto iterator = yyjson_arr_iter_with(json);
	for (idx_t index = offset; index < offset + count; index++) {
		if (!write_element(yyjson_arr_iter_next(&iterator), index)) {
			return false;
		}
	}
	// Set only once all elements are in. If one fails, the size stays as it was and the next
	// append reuses the same slots.
	ListVector::SetListSize(vector, offset + count);
	FlatVector::GetData<list_entry_t>(vector)[row] = list_entry_t(offset, count);
	return true;
}

bool WriteList(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	auto &elements = ListVector::GetEntry(vector);
	auto &element_type = ListType::GetChildType(type);
	return WriteListEntries(json, vector, row, [&](yyjson_val *element, idx_t index) {
		return WriteValueDirectly(element, element_type, elements, index);
	});
}

bool WriteArray(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	auto size = ArrayType::GetSize(type);
	if (!yyjson_is_arr(json) || unsafe_yyjson_get_len(json) != size) {
		return false;
	}
	auto &elements = ArrayVector::GetEntry(vector);
	auto &element_type = ArrayType::GetChildType(type);
	auto iterator = yyjson_arr_iter_with(json);
	// An ARRAY has no offsets: each row owns a fixed block of the child vector. With size 3, row 2
	// covers indexes 6 to 8.
	for (idx_t index = row * size; index < (row + 1) * size; index++) {
		if (!WriteValueDirectly(yyjson_arr_iter_next(&iterator), element_type, elements, index)) {
			return false;
		}
	}
	return true;
}

//! Succeeds only for an object with exactly one member per field, so never for duplicate member names (which the
//! document reader merges).
bool WriteStruct(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	auto &fields = StructType::GetChildTypes(type);
	// Together with the lookup of every field below, an equal count proves there is no extra and
	// no repeated member. For fields a and b, {"a":1,"a":2} has the right count but fails on the
	// search for b.
	if (!yyjson_is_obj(json) || unsafe_yyjson_get_len(json) != fields.size()) {
		return false;
	}
	auto &entries = StructVector::GetEntries(vector);
	auto members = yyjson_obj_iter_with(json);
	for (idx_t field = 0; field < fields.size(); field++) {
		// The iterator advances once per field even when the value is found by name, so it stays
		// aligned with the field's position. Equal counts keep it from running past the last
		// member.
		auto value = FindMember(json, yyjson_obj_iter_next(&members), fields[field].first);
		if (!value || !WriteValueDirectly(value, fields[field].second, *entries[field], row)) {
			return false;
		}
	}
	return true;
}

//! Entries that are two-element arrays, written into the key and value vectors; a map the engine would refuse (a
//! NULL or repeated key) is left to the document reader, whose map construction raises the engine's own error.
bool WriteMap(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	auto &entries = FlatVector::Validity(ListVector::GetEntry(vector));
	auto &keys = MapVector::GetKeys(vector);
	auto &values = MapVector::GetValues(vector);
	auto &key_type = MapType::KeyType(type);
	auto &value_type = MapType::ValueType(type);
	auto written = WriteListEntries(json, vector, row, [&](yyjson_val *entry, idx_t index) {
		// Checked before the key and value are taken, since the unsafe accessors assume both
		// elements exist.
		if (!yyjson_is_arr(entry) || unsafe_yyjson_get_len(entry) != 2) {
			return false;
		}
		auto key = unsafe_yyjson_get_first(entry);
		if (!WriteValueDirectly(key, key_type, keys, index) ||
		    !WriteValueDirectly(unsafe_yyjson_get_next(key), value_type, values, index)) {
			return false;
		}
		// The key and value set their own validity in WriteValueDirectly, but the struct entry
		// that pairs them is not written through it and needs its bit set here.
		entries.SetValid(index);
		return true;
	});
	// The key check reads the row's list entry and the key vector, so it can only run after
	// WriteListEntries has succeeded.
	return written && TolvaneMapKeysAreValid(vector, row);
}

//! Writes one value in place, nested ones into their child vectors; false (or a conversion error) when the value
//! does not fit, leaving the cell to the document reader. What it wrote before then is overwritten or unreferenced.
bool WriteValueDirectly(yyjson_val *json, const LogicalType &type, Vector &vector, idx_t row) {
	if (duckdb_yyjson::yyjson_is_null(json)) {
		// A nested null goes through SetValue, which leaves the child vectors in the layout the
		// engine expects; a flat null needs just its validity bit.
		if (type.IsNested()) {
			vector.SetValue(row, Value(type));
		} else {
			FlatVector::SetNull(vector, row, true);
		}
		return true;
	}
	bool written;
	switch (type.id()) {
	case LogicalTypeId::LIST:
		written = WriteList(json, type, vector, row);
		break;
	case LogicalTypeId::ARRAY:
		written = WriteArray(json, type, vector, row);
		break;
	case LogicalTypeId::STRUCT:
		written = WriteStruct(json, type, vector, row);
		break;
	case LogicalTypeId::MAP:
		written = WriteMap(json, type, vector, row);
		break;
	default:
		if (WriteScalarDirectly(json, type, vector, row)) {
			written = true;
			break;
		}
		// SetValue also sets the validity, so this branch returns directly. ScalarToValue throws
		// for a value that does not convert, and DecodeRowDirectly catches that.
		vector.SetValue(row, ScalarToValue(DirectScalar(json), type));
		return true;
	}
	if (written) {
		// The in-place writers store data only, so a validity bit left at NULL would hide the
		// value just written.
		FlatVector::Validity(vector).SetValid(row);
	}
	return written;
}

//! Frees a yyjson document when the row is done, however it ends.
struct DirectDocument {
	// Takes ownership of the document. A null pointer, from a line that could not be read, is fine
	// because yyjson_doc_free ignores it.
	explicit DirectDocument(duckdb_yyjson::yyjson_doc *doc_p) : doc(doc_p) {
	}
	~DirectDocument() {
		duckdb_yyjson::yyjson_doc_free(doc);
	}
	duckdb_yyjson::yyjson_doc *doc;
};

//! Lines up to this size are read with an allocator over the stack, so that a row costs no heap allocation.
constexpr idx_t STACK_READ_BUFFER = 16384;

duckdb_yyjson::yyjson_doc *ReadDirectly(const char *line, idx_t length, char *buffer, idx_t buffer_size) {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	// Without YYJSON_READ_INSITU the reader leaves the input untouched.
	auto input = const_cast<char *>(line);
	yyjson_alc allocator;
	// What is compared is yyjson's worst-case memory for parsing the line, which is several times
	// the line's length, so only lines much shorter than the buffer use it. The allocator may be a
	// local variable because yyjson keeps a copy in the document.
	if (yyjson_read_max_memory_usage(length, 0) <= buffer_size &&
	    yyjson_alc_pool_init(&allocator, buffer, buffer_size)) {
		return yyjson_read_opts(input, length, 0, &allocator, nullptr);
	}
	// A null allocator selects yyjson's default heap allocation. A null result means the text was
	// rejected; the error detail is not requested, as the document reader reports it.
	return yyjson_read_opts(input, length, 0, nullptr, nullptr);
}

bool KeysAreDistinct(const vector<string> &keys) {
	unordered_set<string> seen;
	for (auto &key : keys) {
		// The comparison is exact, so "a" and "A" count as distinct, in line with the byte
		// comparison in FindMember.
		if (!seen.insert(key).second) {
			return false;
		}
	}
	return true;
}

} // namespace

// An empty key list means decoding by position. The later initializers read the members rather
// than the moved-from parameters, so column_types and column_keys must be initialized before keyed
// and depth_check; the declaration order in the class decides that.
TolvaneNdjsonRowDecoder::TolvaneNdjsonRowDecoder(vector<LogicalType> column_types_p, vector<string> column_keys_p)
    : column_types(std::move(column_types_p)), column_keys(std::move(column_keys_p)), keyed(!column_keys.empty()),
      depth_check(column_types, column_keys) {
	if (keyed && column_keys.size() != column_types.size()) {
		throw InternalException("TolvaneNdjsonRowDecoder: %llu keys for %llu result columns", column_keys.size(),
		                        column_types.size());
	}
	// With repeated keys the two readers could disagree. For keys a, a the line {"a":1,"a":2}
	// would match in place twice and be accepted, while the document merges it to one member and
	// refuses it as 1 column against 2.
	direct = keyed && KeysAreDistinct(column_keys);
}

// On false, reason describes the innermost type that cannot be carried: for a list of structs with
// a HUGEINT field it names HUGEINT, not the list. On true, reason is left untouched.
bool TolvaneNdjsonRowDecoder::IsDecodableType(const LogicalType &type, string &reason) {
	switch (type.id()) {
	case LogicalTypeId::INVALID:
	case LogicalTypeId::UNKNOWN:
	case LogicalTypeId::ANY:
	case LogicalTypeId::BIT:
	case LogicalTypeId::POINTER:
	case LogicalTypeId::TABLE:
	case LogicalTypeId::AGGREGATE_STATE:
	case LogicalTypeId::LAMBDA:
	case LogicalTypeId::UNION:
		reason = StringUtil::Format("%s has no representation in the /queries/run NDJSON encoding", type.ToString());
		return false;
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::TIME_NS:
		reason = StringUtil::Format("%s cannot be emitted by /queries/run (its serializer rejects sub-microsecond "
		                            "nanosecond values)",
		                            type.ToString());
		return false;
	case LogicalTypeId::HUGEINT:
	case LogicalTypeId::UHUGEINT:
		reason = StringUtil::Format("%s is wider than a JSON number this client can parse exactly", type.ToString());
		return false;
	case LogicalTypeId::INTERVAL:
		reason = "INTERVAL crosses the /queries/run wire as a human-readable string and does not round-trip";
		return false;
	case LogicalTypeId::STRUCT:
		for (auto &child : StructType::GetChildTypes(type)) {
			if (!IsDecodableType(child.second, reason)) {
				return false;
			}
		}
		return true;
	case LogicalTypeId::LIST:
		return IsDecodableType(ListType::GetChildType(type), reason);
	case LogicalTypeId::ARRAY:
		return IsDecodableType(ArrayType::GetChildType(type), reason);
	case LogicalTypeId::MAP:
		// The key is judged first, so if both types are unsupported the reason is about the key.
		return IsDecodableType(MapType::KeyType(type), reason) && IsDecodableType(MapType::ValueType(type), reason);
	// Every type not listed above is accepted, so one that the encoding cannot carry has to be
	// added to the refusals explicitly.
	default:
		return true;
	}
}

void TolvaneNdjsonRowDecoder::DecodeRow(const char *line, idx_t length, DataChunk &chunk, idx_t row) const {
	// A failed direct attempt may have filled some columns already. That does no harm, because the
	// document reader either sets every cell of the row again or throws.
	if (direct && DecodeRowDirectly(line, length, chunk, row)) {
		return;
	}
	DecodeRowThroughDocument(line, length, chunk, row);
}

// Succeeds only for a line whose outcome cannot differ from the document reader's: an object with exactly one member
// per (distinct) key, nested objects likewise. Anything else, including duplicate member names (which the document
// reader merges) and every conversion error, is left to the document reader, which raises the line's exact error.
bool TolvaneNdjsonRowDecoder::DecodeRowDirectly(const char *line, idx_t length, DataChunk &chunk, idx_t row) const {
	using namespace duckdb_yyjson; // NOLINT: the reader's accessors
	// Declared before the document so that it is destroyed after it; the document may live inside
	// this buffer until its destructor has run.
	char buffer[STACK_READ_BUFFER];
	DirectDocument document(ReadDirectly(line, length, buffer, sizeof(buffer)));
	if (!document.doc) {
		return false;
	}
	auto root = yyjson_doc_get_root(document.doc);
	auto column_count = column_types.size();
	// The equal count is half of the proof that the line has one member per key; finding each
	// distinct key in the loop is the other half.
	if (!yyjson_is_obj(root) || unsafe_yyjson_get_len(root) != column_count) {
		return false;
	}
	auto members = yyjson_obj_iter_with(root);
	try {
		for (idx_t column = 0; column < column_count; column++) {
			auto value = FindMember(root, yyjson_obj_iter_next(&members), column_keys[column]);
			if (!value || !WriteValueDirectly(value, column_types[column], chunk.data[column], row)) {
				return false;
			}
		}
	} catch (std::exception &) {
		return false;
	}
	return true;
}

void TolvaneNdjsonRowDecoder::DecodeRowThroughDocument(const char *line, idx_t length, DataChunk &chunk,
                                                       idx_t row) const {
	// Runs on the raw text before anything is parsed, so an error it raises takes precedence over
	// those of the parser.
	depth_check.Require(line, length);
	auto document = ParseRowDocument(line, length);
	if (!document.is_object()) {
		throw InvalidInputException("Tolvane server-side execution: /queries/run emitted a %s where a JSON object "
		                            "keyed by column name was expected",
		                            DocumentKindName(document));
	}
	auto column_count = column_types.size();
	// Counts members after repeated names have been merged, so {"a":1,"a":2} counts as one column.
	if (document.size() != column_count) {
		throw InvalidInputException("Tolvane server-side execution: /queries/run returned %llu result columns, the "
		                            "statement bound %llu; the local and server plans disagree about this statement",
		                            document.size(), column_count);
	}
	if (!keyed) {
		// Relies on ordered_json keeping the members in the order of the line; nlohmann's default
		// object type would sort them by name. The names are ignored here, so {"b":1,"a":2} puts 1
		// in the first column. Error messages count columns from 1.
		idx_t column = 0;
		for (auto &member : document) {
			chunk.SetValue(column, row, ColumnToValue(member, column_types[column], to_string(column + 1)));
			column++;
		}
		return;
	}
	for (idx_t column = 0; column < column_count; column++) {
		// Searched by name, so the service may send the columns in any order. In error messages
		// the key is quoted, which sets it apart from a bare position.
		auto member = document.find(column_keys[column]);
		if (member == document.end()) {
			throw InvalidInputException("Tolvane server-side execution: /queries/run result is missing column \"%s\"",
			                            column_keys[column]);
		}
		chunk.SetValue(column, row, ColumnToValue(*member, column_types[column], "\"" + column_keys[column] + "\""));
	}
}

} // namespace duckdb
