#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

class ClientContext;

//! Whether the statement being run lists the catalogs' entries (the engine's duckdb_tables() and its kin, or an
//! information_schema view) through one relation whose WHERE keeps only other databases than `catalog_name`, so
//! that nothing of this catalog could appear in its answer: tools ask such statements on every run, and loading the
//! catalog for them would cost the service a request for rows that are filtered away.
bool TolvaneListingExcludesCatalog(ClientContext &context, const string &catalog_name);

} // namespace duckdb
