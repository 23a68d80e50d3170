#pragma once

#include "duckdb/storage/storage_extension.hpp"

namespace duckdb {

class TolvaneCatalogHooks;

//! What every catalog the storage extension attaches is given.
struct TolvaneStorageInfo : public StorageExtensionInfo {
	explicit TolvaneStorageInfo(shared_ptr<TolvaneCatalogHooks> hooks) : hooks(std::move(hooks)) {
	}
	shared_ptr<TolvaneCatalogHooks> hooks;
};

//! ATTACH ... (TYPE tolvane): builds the attached catalog and its transaction manager. `hooks` follow the
//! catalogs' statements.
class TolvaneStorageExtension : public StorageExtension {
public:
	explicit TolvaneStorageExtension(shared_ptr<TolvaneCatalogHooks> hooks);
};

} // namespace duckdb
