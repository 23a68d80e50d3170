#pragma once

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/optional_idx.hpp"

#include <nlohmann/json_fwd.hpp>

namespace duckdb {

//! The statement endpoint's request body; parameters go by name when the first one has a name.
nlohmann::ordered_json BuildRunQueryBody(const string &text, int64_t catalog_id, optional_idx schema_id,
                                         const vector<TolvaneQueryParameter> &parameters);

} // namespace duckdb
