#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

class ClientContext;
class TolvaneCatalog;

//! What the catalog asks of the layers above it, which hand it to the storage extension when the extension loads:
//! to follow the statements of a connection that attaches and to report statements to the query history. (Its
//! writes it plans itself, in the storage layer: see TolvaneCatalog::PlanInsert.)
class TolvaneCatalogHooks {
public:
	virtual ~TolvaneCatalogHooks() = default;

	//! The connection attached a service catalog: its statements are followed from now on.
	virtual void OnAttach(ClientContext &context) = 0;
	//! The statement being planned or executed on the connection touches the catalog.
	virtual void MarkQuery(ClientContext &context, TolvaneCatalog &catalog) = 0;
	//! The statement is sent to the service whole, which records it in its query history itself.
	virtual void MarkFallbackQuery(ClientContext &context) = 0;
	//! The statement looks a schema of the catalog up or binds a scan of it: the snapshots of the tables it names may
	//! be asked for together, before its first table is looked up.
	virtual void AskStatementSnapshots(ClientContext &context) = 0;
};

} // namespace duckdb
