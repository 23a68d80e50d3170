#pragma once

#include "duckdb/transaction/transaction.hpp"

namespace duckdb {

class TolvaneCatalog;
class TolvaneTransactionManager;

//! Bookkeeping only: writes are committed on the service by the write operators themselves. While it runs,
//! the catalog entries its statements reached stay valid.
class TolvaneTransaction : public Transaction {
public:
	TolvaneTransaction(TolvaneTransactionManager &manager, ClientContext &context, TolvaneCatalog &catalog);
	~TolvaneTransaction() override;

	TolvaneCatalog &catalog;

private:
	const uint64_t entry_epoch;
};

} // namespace duckdb
