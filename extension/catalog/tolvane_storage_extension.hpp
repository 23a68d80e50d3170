#pragma once

#include "duckdb/storage/storage_extension.hpp"

namespace duckdb {

//! ATTACH ... (TYPE tolvane): builds the attached catalog and its transaction manager.
class TolvaneStorageExtension : public StorageExtension {
public:
	TolvaneStorageExtension();
};

} // namespace duckdb
