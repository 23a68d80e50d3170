#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

//! Whether two endpoints name the same server: trailing slashes ignored, scheme and authority compared without
//! regard to ASCII letter case, the path byte for byte. No port or percent-encoding normalisation.
bool TolvaneSameEndpoint(const string &a, const string &b);

} // namespace duckdb
