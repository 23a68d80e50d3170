#include "catalog/tolvane_schema_entry.hpp"

#include "catalog/tolvane_catalog.hpp"

namespace duckdb {

namespace {

[[noreturn]] void RefuseCreation(const char *what) {
	throw NotImplementedException("%s on a tolvane catalog is not supported.", what);
}

} // namespace

TolvaneSchemaEntry::TolvaneSchemaEntry(TolvaneCatalog &catalog, CreateSchemaInfo &info, int64_t schema_id)
    : SchemaCatalogEntry(catalog, info), schema_id(schema_id) {
}

// Tables and views of the service are not mirrored yet: a schema answers none, and scanning it lists nothing.
void TolvaneSchemaEntry::Scan(ClientContext &context, CatalogType type,
                              const std::function<void(CatalogEntry &)> &callback) {
}

void TolvaneSchemaEntry::Scan(CatalogType type, const std::function<void(CatalogEntry &)> &callback) {
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::LookupEntry(CatalogTransaction transaction,
                                                           const EntryLookupInfo &lookup) {
	return nullptr;
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateTable(CatalogTransaction transaction, BoundCreateTableInfo &info) {
	RefuseCreation("CREATE TABLE");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateView(CatalogTransaction transaction, CreateViewInfo &info) {
	RefuseCreation("CREATE VIEW");
}

void TolvaneSchemaEntry::DropEntry(ClientContext &context, DropInfo &info) {
	throw NotImplementedException("DROP on a tolvane catalog is not supported.");
}

void TolvaneSchemaEntry::Alter(CatalogTransaction transaction, AlterInfo &info) {
	throw NotImplementedException("ALTER on a tolvane catalog is not supported.");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateIndex(CatalogTransaction transaction, CreateIndexInfo &info,
                                                           TableCatalogEntry &table) {
	RefuseCreation("CREATE INDEX");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateFunction(CatalogTransaction transaction,
                                                              CreateFunctionInfo &info) {
	RefuseCreation("CREATE FUNCTION");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateSequence(CatalogTransaction transaction,
                                                              CreateSequenceInfo &info) {
	RefuseCreation("CREATE SEQUENCE");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateTableFunction(CatalogTransaction transaction,
                                                                   CreateTableFunctionInfo &info) {
	RefuseCreation("CREATE FUNCTION (table)");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateCopyFunction(CatalogTransaction transaction,
                                                                  CreateCopyFunctionInfo &info) {
	RefuseCreation("Custom COPY FUNCTION");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreatePragmaFunction(CatalogTransaction transaction,
                                                                    CreatePragmaFunctionInfo &info) {
	RefuseCreation("CREATE PRAGMA");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateCollation(CatalogTransaction transaction,
                                                               CreateCollationInfo &info) {
	RefuseCreation("CREATE COLLATION");
}

optional_ptr<CatalogEntry> TolvaneSchemaEntry::CreateType(CatalogTransaction transaction, CreateTypeInfo &info) {
	RefuseCreation("CREATE TYPE");
}

} // namespace duckdb
