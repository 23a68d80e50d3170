#include "routing/tolvane_insert_buffer.hpp"

namespace duckdb {

void RegisterPendingInsertTableFunction(ExtensionLoader &loader) {
	// The insert path is not built yet: there are no staged rows to hand over.
}

} // namespace duckdb
