#pragma once

#include "duckdb/common/shared_ptr.hpp"

namespace duckdb {

class TolvaneCatalogHooks;

//! What routing gives the catalog: the client state of a connection that attaches and the query history.
shared_ptr<TolvaneCatalogHooks> TolvaneRoutingHooks();

} // namespace duckdb
