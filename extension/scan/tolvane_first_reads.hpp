#pragma once

#include "scan/tolvane_statement_reads.hpp"

namespace duckdb {

class ClientContext;
class TolvaneRestClient;

//! A service table as a statement names it, for the check of its first read in the transaction.
struct TolvaneFirstReadTable {
	TolvaneSessionTableKey key;
	string name;
};

//! A table that a row-level policy protects is read by the service, as it is now: in an explicit transaction, its
//! first read keeps the snapshot id that its schema's listing gives as current, for later statements to check.
void TolvaneRememberProtectedFirstRead(ClientContext &context, TolvaneRestClient &client,
                                       const TolvaneFirstReadTable &table);
//! Refuses, before anything is sent, a statement of an explicit transaction that the service runs over the table as
//! it is now, when another client moved the table on the service since the transaction first read it: the
//! statement would act on rows the transaction never saw. Asks the service once per table and statement, and not
//! for a table the statement itself read first.
void TolvaneRefuseMovedSinceFirstRead(ClientContext &context, TolvaneRestClient &client,
                                      const TolvaneFirstReadTable &table);

} // namespace duckdb
