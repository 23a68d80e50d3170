#pragma once

namespace duckdb {

class ExtensionLoader;

//! The scalar functions tolvane_snapshot_id and tolvane_snapshot_token.
void RegisterTolvaneSnapshotFunctions(ExtensionLoader &loader);

} // namespace duckdb
