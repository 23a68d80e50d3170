#pragma once

namespace duckdb {

class ExtensionLoader;

//! The internal table function __tolvane_pending_insert that hands staged rows to the Parquet writer.
void RegisterPendingInsertTableFunction(ExtensionLoader &loader);

} // namespace duckdb
