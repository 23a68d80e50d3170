#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

class SelectStatement;

//! The text of a view's defining query as the service can bind it: every reference to the catalog by the name it is
//! attached under here (`catalog_name`) loses that name, as the service knows the catalog by its own. A view binds
//! in its own catalog, here and there alike, so the text means the same on both sides.
string TolvaneViewDefinitionText(const SelectStatement &query, const string &catalog_name);

//! Makes every reference to the catalog named `catalog_name` in a view's defining query a reference to the view's
//! own catalog: how a definition the service holds, naming the catalog by the service's name, binds here.
void TolvaneDropCatalogName(SelectStatement &query, const string &catalog_name);

} // namespace duckdb
