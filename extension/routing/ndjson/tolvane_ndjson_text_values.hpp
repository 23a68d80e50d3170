#pragma once

#include "duckdb/common/types.hpp"
#include "duckdb/common/types/date.hpp"
#include "duckdb/common/types/interval.hpp"
#include "duckdb/common/types/timestamp.hpp"
#include "duckdb/common/types/value.hpp"

namespace duckdb {

// The text forms in which the service sends most values of these types, read without the engine's general parsers.
// Each answers false for any other text, which is then the engine's cast's to read: what these accept, they read
// exactly as that cast does.

//! "YYYY-MM-DD", year 0001 to 9999.
bool TolvaneReadPlainDate(const char *text, idx_t length, date_t &result);

//! "YYYY-MM-DD HH:MM:SS", optionally followed by "." and one to six digits.
bool TolvaneReadPlainTimestamp(const char *text, idx_t length, timestamp_t &result);

//! An optional "-", digits without a leading zero (or a lone "0"), optionally "." and at most `scale` digits; the
//! digits before the point fit the width. For DECIMAL stored in 16, 32 or 64 bits.
template <class T>
bool TolvaneReadPlainDecimal(const char *text, idx_t length, uint8_t width, uint8_t scale, T &result);

//! The engine's text of an INTERVAL whose time part holds more hours than the engine's cast reads (ten digits or
//! more): the years, months and days as that cast reads them, then "[-]HHHHHHHHHH:MM:SS[.ffffff]".
bool TolvaneReadWideInterval(const char *text, idx_t length, interval_t &result);

//! A value the service sent as its text, under a type that holds INTERVAL: read as the engine's cast reads it, and
//! each interval too that only TolvaneReadWideInterval reads. Raises the cast's error for any other text.
Value TolvaneIntervalsFromText(const Value &text, const LogicalType &type);

} // namespace duckdb
