#pragma once

#include "duckdb/common/mutex.hpp"
#include "duckdb/common/reference_map.hpp"
#include "duckdb/transaction/transaction_manager.hpp"

namespace duckdb {

class TolvaneCatalog;
class TolvaneTransaction;

//! Starts a transaction per connection that touches the catalog; each start follows the attachment's secret.
class TolvaneTransactionManager : public TransactionManager {
public:
	TolvaneTransactionManager(AttachedDatabase &db, TolvaneCatalog &catalog);
	~TolvaneTransactionManager() override;

	Transaction &StartTransaction(ClientContext &context) override;
	ErrorData CommitTransaction(ClientContext &context, Transaction &transaction) override;
	void RollbackTransaction(Transaction &transaction) override;
	void Checkpoint(ClientContext &context, bool force = false) override;

private:
	TolvaneCatalog &catalog;
	mutex transactions_lock;
	reference_map_t<Transaction, unique_ptr<TolvaneTransaction>> transactions;
};

} // namespace duckdb
