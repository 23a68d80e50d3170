#pragma once

#include "duckdb/common/types/vector.hpp"

namespace duckdb {

//! Whether the map at `row` of a flat MAP vector holds no NULL key and no key twice, as the engine's own map
//! construction requires; answers as the engine's check would, faster for keys that are equal when their bytes are.
bool TolvaneMapKeysAreValid(Vector &map, idx_t row);

} // namespace duckdb
