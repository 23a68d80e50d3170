#pragma once

#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"

namespace duckdb {

class TolvaneCatalog;
class TolvaneTableEntry;
class TolvaneTableSet;
class TolvaneViewSet;
struct AlterTableInfo;
struct CreateTableInfo;

//! One schema of the service; its tables and views are answered through the schema's own sets.
class TolvaneSchemaEntry : public SchemaCatalogEntry {
public:
	TolvaneSchemaEntry(TolvaneCatalog &catalog, CreateSchemaInfo &info, int64_t schema_id);
	~TolvaneSchemaEntry() override;

	void Scan(ClientContext &context, CatalogType type, const std::function<void(CatalogEntry &)> &callback) override;
	void Scan(CatalogType type, const std::function<void(CatalogEntry &)> &callback) override;
	optional_ptr<CatalogEntry> CreateIndex(CatalogTransaction transaction, CreateIndexInfo &info,
	                                       TableCatalogEntry &table) override;
	optional_ptr<CatalogEntry> CreateFunction(CatalogTransaction transaction, CreateFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreateTable(CatalogTransaction transaction, BoundCreateTableInfo &info) override;
	optional_ptr<CatalogEntry> CreateView(CatalogTransaction transaction, CreateViewInfo &info) override;
	optional_ptr<CatalogEntry> CreateSequence(CatalogTransaction transaction, CreateSequenceInfo &info) override;
	optional_ptr<CatalogEntry> CreateTableFunction(CatalogTransaction transaction,
	                                               CreateTableFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreateCopyFunction(CatalogTransaction transaction,
	                                              CreateCopyFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreatePragmaFunction(CatalogTransaction transaction,
	                                                CreatePragmaFunctionInfo &info) override;
	optional_ptr<CatalogEntry> CreateCollation(CatalogTransaction transaction, CreateCollationInfo &info) override;
	optional_ptr<CatalogEntry> CreateType(CatalogTransaction transaction, CreateTypeInfo &info) override;
	optional_ptr<CatalogEntry> LookupEntry(CatalogTransaction transaction, const EntryLookupInfo &lookup) override;
	void DropEntry(ClientContext &context, DropInfo &info) override;
	void Alter(CatalogTransaction transaction, AlterInfo &info) override;

	//! Whether a CREATE TABLE of that name is to do nothing (IF NOT EXISTS over a table or view); refuses the names
	//! the engine's own schemas refuse, before anything is sent.
	bool TableNameTaken(ClientContext &context, const CreateTableInfo &info);
	//! Whether a CREATE TABLE, once past TableNameTaken, drops a table of that name first (OR REPLACE).
	bool ReplacesTable(ClientContext &context, const CreateTableInfo &info) const;
	//! The next lookup or scan of a table in this schema lists the service's tables again.
	void MarkTablesStale();
	TolvaneTableSet &Tables() const;
	//! The tables, their listing checked with the service once in the connection's transaction, so that a name
	//! another client gave to another table is seen at the next transaction.
	TolvaneTableSet &CheckedTables(ClientContext &context) const;
	TolvaneViewSet &Views() const;

	//! The service's schema id.
	const int64_t schema_id;

private:
	TolvaneCatalog &Tolvane() const;
	//! Notes, in an explicit transaction, that `name` resolved to `table`.
	CatalogEntry &NotedForTransaction(ClientContext &context, const string &name, CatalogEntry &table);
	//! Raises, in an explicit transaction that resolved `name` to a table the service no longer lists, that another
	//! connection dropped it meanwhile.
	void RefuseDroppedSinceResolved(ClientContext &context, const string &name);
	void AlterComment(ClientContext &context, AlterInfo &info);
	void AlterTable(ClientContext &context, AlterTableInfo &info);
	//! Refuses a rename onto a name a table or view of this schema holds.
	void RefuseTakenName(ClientContext &context, const string &old_name, const string &new_name);
	//! Files are read by column name: a column added under the name of one dropped before would read the values the
	//! table's files still hold under that name. Refuses the addition when a current data file may hold such values.
	void RefuseLeftoverValues(ClientContext &context, const TolvaneTableEntry &table, const string &column_name);

	unique_ptr<TolvaneTableSet> tables;
	unique_ptr<TolvaneViewSet> views;
};

//! Whether `failure` is the service's answer that the object an IF NOT EXISTS form was to create exists (409
//! ALREADY_EXISTS): another connection made it meanwhile, and the statement means the one there now.
bool TolvaneMadeMeanwhile(const std::exception &failure, OnCreateConflict on_conflict);

//! Raises `failure` of a CREATE OR REPLACE TABLE that came after the table it replaces was dropped, saying so: the drop
//! stays applied.
[[noreturn]] void TolvaneThrowNotingReplacedTableDropped(std::exception &failure, const string &table_name);

} // namespace duckdb
