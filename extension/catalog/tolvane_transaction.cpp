#include "catalog/tolvane_transaction.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_transaction_manager.hpp"

namespace duckdb {

TolvaneTransaction::TolvaneTransaction(TolvaneTransactionManager &manager, ClientContext &context,
                                       TolvaneCatalog &catalog)
    : Transaction(manager, context), catalog(catalog), entry_epoch(catalog.entry_epochs.EnterTransaction()) {
}

TolvaneTransaction::~TolvaneTransaction() {
	catalog.entry_epochs.LeaveTransaction(entry_epoch);
}

} // namespace duckdb
