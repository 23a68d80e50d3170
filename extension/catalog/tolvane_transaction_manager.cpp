#include "catalog/tolvane_transaction_manager.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_transaction.hpp"
#include "client/rest/tolvane_applied_changes.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_context.hpp"

namespace duckdb {

TolvaneTransactionManager::TolvaneTransactionManager(AttachedDatabase &db, TolvaneCatalog &catalog)
    : TransactionManager(db), catalog(catalog) {
}

TolvaneTransactionManager::~TolvaneTransactionManager() {
}

Transaction &TolvaneTransactionManager::StartTransaction(ClientContext &context) {
	// A rotated, dropped or re-pointed secret is noticed here; what it means for requests is the credential's.
	catalog.Session().FollowSecret();
	auto transaction = make_uniq<TolvaneTransaction>(*this, context, catalog);
	auto &started = *transaction;
	lock_guard<mutex> guard(transactions_lock);
	auto inserted = transactions.emplace(started, std::move(transaction));
	return *inserted.first->second;
}

ErrorData TolvaneTransactionManager::CommitTransaction(ClientContext &context, Transaction &transaction) {
	ErrorData error;
	try {
		// An interrupt cuts the commit under way short, which then says that its outcome is unknown.
		TolvaneInterruptScope interrupt_scope(context);
		transaction.Cast<TolvaneTransaction>().CommitHeld(context, "Tolvane COMMIT");
	} catch (std::exception &failure) {
		error = ErrorData(failure);
	}
	if (auto owner = transaction.context.lock()) {
		TolvaneAppliedChanges::Get(*owner).TakeTransactionChanges();
	}
	lock_guard<mutex> guard(transactions_lock);
	transactions.erase(transaction);
	return error;
}

void TolvaneTransactionManager::RollbackTransaction(Transaction &transaction) {
	auto dropped = transaction.Cast<TolvaneTransaction>().HeldRowCount();
	TolvaneTransactionChanges changes;
	auto context = transaction.context.lock();
	if (context) {
		changes = TolvaneAppliedChanges::Get(*context).TakeTransactionChanges();
	}
	{
		lock_guard<mutex> guard(transactions_lock);
		transactions.erase(transaction);
	}
	if (!changes.Empty()) {
		// The ROLLBACK succeeds as a local one does, so that every client's idea of the transaction stays right;
		// what the service applied at once, or may have, cannot be rolled back, and the user is told so.
		TolvaneAppliedChanges::Warn(*context, "ROLLBACK: " + changes.RollbackText(dropped));
	}
}

void TolvaneTransactionManager::Checkpoint(ClientContext &context, bool force) {
}

} // namespace duckdb
