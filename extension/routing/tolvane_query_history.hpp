#pragma once

namespace duckdb {

class ClientContext;
class TolvaneCatalog;

//! Reports of the queries that touch a service catalog, sent to the service's query history.
class TolvaneQueryHistoryState {
public:
	//! Queues a report for the statement being planned or bound; never fails the statement.
	static void MarkQuery(ClientContext &context, TolvaneCatalog &catalog);
	//! Queues a report for a statement forwarded to the service as a whole; never fails the statement.
	static void MarkFallbackQuery(ClientContext &context);
};

} // namespace duckdb
