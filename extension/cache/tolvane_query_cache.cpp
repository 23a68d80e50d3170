#include "cache/tolvane_query_cache.hpp"

namespace duckdb {

void RegisterTolvaneQueryCache(ExtensionLoader &loader) {
	// The result cache is not built yet.
}

} // namespace duckdb
