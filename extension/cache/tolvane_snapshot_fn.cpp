#include "cache/tolvane_snapshot_fn.hpp"

namespace duckdb {

void RegisterTolvaneSnapshotFunctions(ExtensionLoader &loader) {
	// The snapshot functions are not built yet.
}

} // namespace duckdb
