#include "routing/tolvane_query_history.hpp"

namespace duckdb {

// The reporter is not built yet: nothing is queued, so nothing is reported.
void TolvaneQueryHistoryState::MarkQuery(ClientContext &context, TolvaneCatalog &catalog) {
}

void TolvaneQueryHistoryState::MarkFallbackQuery(ClientContext &context) {
}

} // namespace duckdb
