/*
 * Decides whether one map of a flat MAP vector has keys the engine would accept. The row's list
 * entry gives its slice of the key vector that all rows share. NULL keys are ruled out first, then
 * key types that compare by bytes are tested in place as strings or unsigned integers, and the
 * remaining types go to the engine's own check.
 */
#include "routing/remote/tolvane_map_keys.hpp"

#include "duckdb/common/operator/comparison_operators.hpp"
#include "duckdb/common/types/selection_vector.hpp"

#include <algorithm>

namespace duckdb {

namespace {

//! Whether the `count` keys differ pairwise.
template <class T>
bool KeysDiffer(const T *keys, idx_t count) {
	// At 16 keys the nested loops make at most 120 comparisons and need no copy; larger maps are
	// sorted instead of growing quadratically.
	constexpr idx_t PAIRWISE_LIMIT = 16;
	if (count <= PAIRWISE_LIMIT) {
		for (idx_t later = 1; later < count; later++) {
			for (idx_t earlier = 0; earlier < later; earlier++) {
				if (Equals::Operation<T>(keys[earlier], keys[later])) {
					return false;
				}
			}
		}
		return true;
	}
	// Sorts a copy, since the vector's keys must stay paired with their values; equal keys then
	// end up adjacent.
	vector<T> sorted(keys, keys + count);
	std::sort(sorted.begin(), sorted.end(),
	          [](const T &left, const T &right) { return LessThan::Operation(left, right); });
	return std::adjacent_find(sorted.begin(), sorted.end(), [](const T &left, const T &right) {
		       return Equals::Operation(left, right);
	       }) == sorted.end();
}

//! For key types whose values are equal exactly when their bytes are, so that the engine's check (equal hashes, then
//! equal values) finds the same repeated keys: whether the `count` keys from `offset` differ. False when the type is
//! not one of them.
bool KeysDifferByBytes(const LogicalType &key_type, Vector &keys, idx_t offset, idx_t count, bool &differ) {
	switch (key_type.id()) {
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIMESTAMP_SEC:
	case LogicalTypeId::TIMESTAMP_MS:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_TZ:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::UUID:
	case LogicalTypeId::ENUM:
	case LogicalTypeId::VARCHAR:
		break;
	// DOUBLE, for one, ends here: 0.0 and -0.0 are equal although their bytes differ.
	default:
		return false;
	}
	// Strings are compared as string_t by content, because a long string's raw bytes include a
	// pointer.
	if (key_type.InternalType() == PhysicalType::VARCHAR) {
		differ = KeysDiffer(FlatVector::GetData<string_t>(keys) + offset, count);
		return true;
	}
	auto width = GetTypeIdSize(key_type.InternalType());
	auto bytes = FlatVector::GetData(keys) + offset * width;
	switch (width) {
	case 1:
		differ = KeysDiffer(reinterpret_cast<const uint8_t *>(bytes), count);
		return true;
	case 2:
		differ = KeysDiffer(reinterpret_cast<const uint16_t *>(bytes), count);
		return true;
	case 4:
		differ = KeysDiffer(reinterpret_cast<const uint32_t *>(bytes), count);
		return true;
	case 8:
		differ = KeysDiffer(reinterpret_cast<const uint64_t *>(bytes), count);
		return true;
	// What remains is 16 bytes wide: UUID and the widest DECIMAL.
	default:
		differ = KeysDiffer(reinterpret_cast<const uhugeint_t *>(bytes), count);
		return true;
	}
}

} // namespace

bool TolvaneMapKeysAreValid(Vector &map, idx_t row) {
	auto offset = FlatVector::GetData<list_entry_t>(map)[row].offset;
	auto count = FlatVector::GetData<list_entry_t>(map)[row].length;
	auto &keys = MapVector::GetKeys(map);
	auto &validity = FlatVector::Validity(keys);
	for (idx_t index = offset; index < offset + count; index++) {
		if (!validity.RowIsValid(index)) {
			return false;
		}
	}
	// Placed after the NULL loop, so a single NULL key is still refused.
	if (count < 2) {
		return true;
	}
	bool differ;
	if (KeysDifferByBytes(MapType::KeyType(map.GetType()), keys, offset, count, differ)) {
		return differ;
	}
	// Selects just this row, so the engine's check skips the others.
	sel_t position = UnsafeNumericCast<sel_t>(row);
	SelectionVector only_row(&position);
	return MapVector::CheckMapValidity(map, 1, only_row) == MapInvalidReason::VALID;
}

} // namespace duckdb
