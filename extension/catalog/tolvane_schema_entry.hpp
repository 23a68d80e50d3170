#pragma once

#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"

namespace duckdb {

class ColumnList;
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
	//! Whether a CREATE TABLE, once past TableNameTaken, replaces a table of that name (OR REPLACE).
	bool ReplacesTable(ClientContext &context, const CreateTableInfo &info) const;
	//! As CreateTable, but a table that it replaces stays: the new table is made under TolvaneReplacementName, to be
	//! filled and then put in the old one's place by PutReplacementInPlace.
	optional_ptr<CatalogEntry> CreateTableToFill(CatalogTransaction transaction, BoundCreateTableInfo &info);
	//! Drops the table of that name and gives its name to `replacement`; answers the table under that name. A
	//! failure says where the old table and its replacement are.
	TolvaneTableEntry &PutReplacementInPlace(ClientContext &context, TolvaneTableEntry &replacement,
	                                         const string &table_name);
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
	//! Creates the table; under IF NOT EXISTS, one that another connection made meanwhile is the one meant.
	optional_ptr<CatalogEntry> CreateUnlessMadeMeanwhile(ClientContext &context, const CreateTableInfo &info);
	TolvaneTableEntry &CreateOnService(ClientContext &context, const CreateTableInfo &info, const string &table_name);
	//! Enters the table the service knows under that id and name.
	TolvaneTableEntry &InstallTable(const ColumnList &columns, const string &table_name, int64_t table_id);
	//! Raises the failure of the old table's drop: the replacement is dropped again unless the drop may have been
	//! applied, and the error says which.
	[[noreturn]] void FailKeepingReplacedTable(ClientContext &context, std::exception &failure,
	                                           TolvaneTableEntry &replacement, const string &table_name);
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

//! The name a CREATE OR REPLACE TABLE builds its new table under, until the table it replaces is dropped: the
//! table's own with "__tolvane_replacement_" and eight random hexadecimal digits after it.
string TolvaneReplacementName(const string &table_name);
//! Raises `failure` with `note` after its text, keeping its type; an interrupt, whose text names what the statement
//! applied, goes on as it is.
[[noreturn]] void TolvaneThrowWithNote(std::exception &failure, const string &note);

} // namespace duckdb
