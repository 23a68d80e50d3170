#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/types.hpp"

namespace duckdb {

class ClientContext;
class DataChunk;
class LogicalOperator;

//! The refusal of rows holding a value that the engine's Parquet writer would not store exactly (a HUGEINT or
//! UHUGEINT it keeps as a DOUBLE, an INTERVAL it keeps as unsigned months, days and milliseconds, a TIME WITH TIME
//! ZONE it keeps at offset +00, an infinite TIMESTAMP_S, which it cannot write at all), naming the column and its
//! type, so that what an insert writes reads back as it was given; empty when the chunk's values are all kept
//! exactly.
string TolvaneInexactParquetValueRefusal(DataChunk &chunk, const vector<string> &names,
                                         const vector<LogicalType> &types);

//! The same refusal for a write the service runs (INSERT, CREATE TABLE AS, UPDATE, MERGE INTO): judged on the values
//! its optimized plan gives each column where they are known here (a VALUES list, constants); empty when none of those
//! is inexact. Values the service computes are its own to store.
string TolvaneInexactKnownValueRefusal(ClientContext &context, LogicalOperator &write);

} // namespace duckdb
