#pragma once

#include "catalog/tolvane_entry_epochs.hpp"
#include "catalog/tolvane_own_changes.hpp"
#include "scan/tolvane_scan_info.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/common/enums/access_mode.hpp"

namespace duckdb {

struct AttachInfo;
struct AttachOptions;
struct StorageExtensionInfo;
class TolvaneCatalogHooks;
class TolvaneHistorySender;
class TolvaneRestClient;
class TolvaneSchemaSet;
class TolvaneSession;

//! The engine's name for the kind of the catalogs below (Catalog::GetCatalogType).
constexpr const char *TOLVANE_CATALOG_TYPE = "tolvane";

//! The connection's tolvane_disable_local_execution; false when unset or NULL. Never raises.
bool TolvaneLocalExecutionDisabled(ClientContext &context);

//! One catalog of the service, attached as an engine catalog.
class TolvaneCatalog : public Catalog, public TolvaneScannedCatalog {
public:
	TolvaneCatalog(AttachedDatabase &db, string attach_path, AccessMode access_mode, unique_ptr<TolvaneSession> session,
	               int64_t catalog_id, string catalog_name, bool storage_presigning,
	               shared_ptr<TolvaneCatalogHooks> hooks);
	~TolvaneCatalog() override;

	//! The ATTACH hook of the storage extension.
	static unique_ptr<Catalog> Attach(optional_ptr<StorageExtensionInfo> storage_info, ClientContext &context,
	                                  AttachedDatabase &db, const string &name, AttachInfo &info,
	                                  AttachOptions &options);
	//! Every attached tolvane catalog, each enlisted in the connection's current transaction.
	static vector<reference<TolvaneCatalog>> AttachedInTransaction(ClientContext &context);

	//! Whether statements touching this catalog must run on the service.
	bool LocalExecutionDisabled(ClientContext &context) const;
	TolvaneSession &Session() const;
	TolvaneRestClient &RestClient() const;
	TolvaneSchemaSet &Schemas() const;
	TolvaneHistorySender &HistorySender() const;
	TolvaneCatalogHooks &Hooks() const;
	int64_t ScannedCatalogId() const override;
	optional_ptr<TolvaneSession> ScanSession() const override;

	void Initialize(bool load_builtin) override;
	string GetCatalogType() override;
	optional_ptr<CatalogEntry> CreateSchema(CatalogTransaction transaction, CreateSchemaInfo &info) override;
	optional_ptr<SchemaCatalogEntry> LookupSchema(CatalogTransaction transaction, const EntryLookupInfo &lookup,
	                                              OnEntryNotFound if_not_found) override;
	void ScanSchemas(ClientContext &context, std::function<void(SchemaCatalogEntry &)> callback) override;
	//! The catalog's writes, planned onto the write operators: defined beside them, in
	//! storage/tolvane_catalog_writes.cpp.
	PhysicalOperator &PlanCreateTableAs(ClientContext &context, PhysicalPlanGenerator &planner, LogicalCreateTable &op,
	                                    PhysicalOperator &plan) override;
	PhysicalOperator &PlanInsert(ClientContext &context, PhysicalPlanGenerator &planner, LogicalInsert &op,
	                             optional_ptr<PhysicalOperator> plan) override;
	PhysicalOperator &PlanDelete(ClientContext &context, PhysicalPlanGenerator &planner, LogicalDelete &op,
	                             PhysicalOperator &plan) override;
	PhysicalOperator &PlanUpdate(ClientContext &context, PhysicalPlanGenerator &planner, LogicalUpdate &op,
	                             PhysicalOperator &plan) override;
	PhysicalOperator &PlanMergeInto(ClientContext &context, PhysicalPlanGenerator &planner, LogicalMergeInto &op,
	                                PhysicalOperator &plan) override;
	//! Refused while binding: the service keeps no indexes, and the engine's index plan cannot scan a service table.
	unique_ptr<LogicalOperator> BindCreateIndex(Binder &binder, CreateStatement &stmt, TableCatalogEntry &table,
	                                            unique_ptr<LogicalOperator> plan) override;
	unique_ptr<LogicalOperator> BindAlterAddIndex(Binder &binder, TableCatalogEntry &table_entry,
	                                              unique_ptr<LogicalOperator> plan,
	                                              unique_ptr<CreateIndexInfo> create_info,
	                                              unique_ptr<AlterTableInfo> alter_info) override;
	//! Also refuses what a table of the service would not keep: see TolvaneRefuseUnkeptTable.
	ErrorData SupportsCreateTable(BoundCreateTableInfo &info) override;
	//! Raises the refusal of SupportsCreateTable, if any: a CREATE TABLE AS creates its table only once its rows are
	//! in, and what the table cannot be is refused before they are read.
	void RefuseUnsupportedTable(BoundCreateTableInfo &info);
	DatabaseSize GetDatabaseSize(ClientContext &context) override;
	bool InMemory() override;
	string GetDBPath() override;
	string GetDefaultSchema() const override;
	void DropSchema(ClientContext &context, DropInfo &info) override;
	//! The catalog's version tag as the service gives it now, noted as well; empty when the service gives none.
	//! Taken to change whenever a schema, table or view of the catalog is created, dropped, renamed or changes its
	//! columns, and not when rows are committed.
	TolvaneCatalogVersion AskCatalogVersion();
	//! The version tag the service gave last (at ATTACH or since): the service's, or one it has moved past.
	TolvaneCatalogVersion NotedCatalogVersion() const;
	void NoteCatalogVersion(TolvaneCatalogVersion version);
	//! This attachment's changes of the catalog's names that its kept sets took in place.
	TolvaneOwnChanges &OwnChanges();
	//! Moves on whenever an entry is retired or a scan of this catalog's tables started on this connection, so that
	//! a prepared statement is bound again before every execution but the first one after its bind.
	optional_idx GetCatalogVersion(ClientContext &context) override;

	const string attach_path;
	const AccessMode access_mode;
	unique_ptr<TolvaneSession> session;
	unique_ptr<TolvaneRestClient> rest_client;
	//! Declared after the session, so that it has stopped before the session goes.
	unique_ptr<TolvaneHistorySender> history_sender;
	const int64_t catalog_id;
	//! The service's name of the catalog; the engine's name is the ATTACH alias.
	const string catalog_name;
	const bool storage_presigning;
	//! Follows the catalog's statements for the layers above, which register it.
	const shared_ptr<TolvaneCatalogHooks> hooks;
	//! Declared before the schema set, which retires its entries into it.
	TolvaneEntryEpochs entry_epochs;
	unique_ptr<TolvaneSchemaSet> schema_set;

private:
	mutable mutex version_lock;
	TolvaneCatalogVersion catalog_version;
	TolvaneOwnChanges own_changes;
};

} // namespace duckdb
