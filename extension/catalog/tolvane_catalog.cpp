/*
 * Presents one catalog of the remote service to the engine as a set of schemas that can be found,
 * listed, created and dropped, and refuses what the service cannot hold. Lookups and listings go
 * through the kept schema set, which stands between the engine and the REST client. Creating and
 * dropping follow one order: mark the statement, consult the kept set, raise conflicts, call
 * TolvaneBeforeAppliedAtOnce, ask the service, and only then change the set and record what was
 * applied. The last version tag the service gave is shared between threads under its own lock.
 */
#include "catalog/tolvane_catalog.hpp"

#include "catalog/tolvane_catalog_hooks.hpp"
#include "catalog/tolvane_listing_scope.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_schema_set.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "catalog/tolvane_table_keep.hpp"
#include "catalog/tolvane_transaction.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/history/tolvane_history_sender.hpp"
#include "client/rest/tolvane_applied_changes.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "scan/tolvane_scan_starts.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/parser/parsed_data/create_schema_info.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "duckdb/planner/parsed_data/bound_create_table_info.hpp"
#include "duckdb/storage/database_size.hpp"
#include "duckdb/transaction/transaction.hpp"

namespace duckdb {

namespace {

// Asks the service itself, since the kept schema set may still hold a schema that was dropped
// elsewhere. The match is by id, so another schema that has since taken the same name does not
// count.
bool ServiceListsSchema(TolvaneRestClient &client, int64_t catalog_id, int64_t schema_id) {
	for (auto &listed : client.ListSchemas(catalog_id)) {
		if (listed.id == schema_id) {
			return true;
		}
	}
	return false;
}

// A schema the service dropped cannot list its tables; it counts as empty, so that the drop itself reports it
// as unknown to the service (or forgets it under IF EXISTS). Any other listing failure stands.
bool SchemaHasRelations(ClientContext &context, TolvaneRestClient &client, int64_t catalog_id,
                        TolvaneSchemaEntry &schema) {
	bool found = false;
	try {
		// The callback returns nothing and so cannot end the scan early; it sets the same flag for
		// each relation, and an empty schema leaves it false.
		schema.Scan(context, CatalogType::TABLE_ENTRY, [&](CatalogEntry &) { found = true; });
	} catch (IOException &) {
		// Only an IOException gets here. If the schema is still listed, the scan's own failure is
		// rethrown; if this second request fails as well, its exception leaves instead.
		if (ServiceListsSchema(client, catalog_id, schema.schema_id)) {
			throw;
		}
		return false;
	}
	return found;
}

// As the engine's own schemas refuse: only CASCADE drops what a schema holds.
void RefuseDroppingRelations(ClientContext &context, TolvaneRestClient &client, int64_t catalog_id,
                             TolvaneSchemaEntry &schema) {
	// Must run before DropSchema is sent: that call passes only the two ids, with nothing to tell
	// the service whether CASCADE was given.
	if (SchemaHasRelations(context, client, catalog_id, schema)) {
		throw CatalogException("Cannot drop schema \"%s\" because it is not empty. Use DROP SCHEMA \"%s\" CASCADE to "
		                       "drop the schema and all its tables.",
		                       schema.name, schema.name);
	}
}

} // namespace

// The client and the sender are built from the member session, which is declared before them and
// so already holds the pointer moved out of session_p. The schema set receives the catalog while
// it is still being constructed: entry_epochs exists by then, but version_lock, catalog_version
// and own_changes are declared later, so the set's constructor must not use them.
TolvaneCatalog::TolvaneCatalog(AttachedDatabase &db, string attach_path, AccessMode access_mode,
                               unique_ptr<TolvaneSession> session_p, int64_t catalog_id, string catalog_name,
                               bool storage_presigning, shared_ptr<TolvaneCatalogHooks> hooks_p)
    : Catalog(db), attach_path(std::move(attach_path)), access_mode(access_mode), session(std::move(session_p)),
      rest_client(make_uniq<TolvaneRestClient>(*session)), history_sender(make_uniq<TolvaneHistorySender>(*session)),
      catalog_id(catalog_id), catalog_name(std::move(catalog_name)), storage_presigning(storage_presigning),
      hooks(std::move(hooks_p)), schema_set(make_uniq<TolvaneSchemaSet>(*this)) {
}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// deleting them needs the full definitions.
TolvaneCatalog::~TolvaneCatalog() {
}

TolvaneHistorySender &TolvaneCatalog::HistorySender() const {
	return *history_sender;
}

TolvaneCatalogHooks &TolvaneCatalog::Hooks() const {
	if (!hooks) {
		throw InternalException("TolvaneCatalog: the catalog was attached without its hooks");
	}
	return *hooks;
}

int64_t TolvaneCatalog::ScannedCatalogId() const {
	return catalog_id;
}

optional_ptr<TolvaneSession> TolvaneCatalog::ScanSession() const {
	return session.get();
}

TolvaneSession &TolvaneCatalog::Session() const {
	return *session;
}

TolvaneRestClient &TolvaneCatalog::RestClient() const {
	return *rest_client;
}

// The request runs inside Attribute so that the tag comes back paired with a count of this
// attachment's own changes. TolvaneCatalogSet::MovedOnlyByOwnChanges reads both: with a count of 3
// at the listing and 5 now, it tests whether the tag moved by 2.
TolvaneCatalogVersion TolvaneCatalog::AskCatalogVersion() {
	auto version = own_changes.Attribute([&]() {
		// The catalogs' listing is the service's one answer that carries the version without a table's snapshot.
		for (auto &listed : RestClient().ListCatalogs()) {
			if (listed.id == catalog_id) {
				return listed.catalog_version_etag;
			}
		}
		// A catalog that is not in the listing gives the same empty tag as one listed without a
		// version.
		return string();
	});
	// An empty tag is returned but not noted, so the last tag the service did give stays in place.
	if (!version.tag.empty()) {
		NoteCatalogVersion(version);
	}
	return version;
}

// Returns a copy made under the lock, so a concurrent NoteCatalogVersion cannot change it while
// the caller reads it.
TolvaneCatalogVersion TolvaneCatalog::NotedCatalogVersion() const {
	lock_guard<mutex> guard(version_lock);
	return catalog_version;
}

void TolvaneCatalog::NoteCatalogVersion(TolvaneCatalogVersion version) {
	lock_guard<mutex> guard(version_lock);
	catalog_version = std::move(version);
}

TolvaneOwnChanges &TolvaneCatalog::OwnChanges() {
	return own_changes;
}

TolvaneSchemaSet &TolvaneCatalog::Schemas() const {
	return *schema_set;
}

void TolvaneCatalog::Initialize(bool load_builtin) {
}

string TolvaneCatalog::GetCatalogType() {
	return TOLVANE_CATALOG_TYPE;
}

bool TolvaneLocalExecutionDisabled(ClientContext &context) {
	try {
		Value value;
		// An unknown setting and a NULL one both count as not disabled.
		if (!context.TryGetCurrentSetting("tolvane_disable_local_execution", value) || value.IsNull()) {
			return false;
		}
		// The value may be of another type, hence the cast; text such as 'abc' fails it, and the
		// handler below turns that into false.
		return BooleanValue::Get(value.DefaultCastAs(LogicalType::BOOLEAN));
	} catch (std::exception &) {
		return false;
	}
}

// The connection's setting can only add a restriction: when the policy or the storage already
// rules local execution out, setting it to false does not bring it back.
bool TolvaneCatalog::LocalExecutionDisabled(ClientContext &context) const {
	// The policy was read at ATTACH; a catalog whose storage cannot presign is readable only through the service.
	if (!Session().policy.local_execution_allowed || !storage_presigning) {
		return true;
	}
	return TolvaneLocalExecutionDisabled(context);
}

vector<reference<TolvaneCatalog>> TolvaneCatalog::AttachedInTransaction(ClientContext &context) {
	vector<reference<TolvaneCatalog>> result;
	for (auto &database : DatabaseManager::Get(context).GetDatabases(context)) {
		if (!database) {
			throw InternalException("Attempted to dereference shared_ptr that is NULL!");
		}
		auto &catalog = database->GetCatalog();
		// This test is what makes the cast below valid, so the literal has to stay equal to
		// TOLVANE_CATALOG_TYPE.
		if (catalog.GetCatalogType() == "tolvane") {
			result.push_back(catalog.Cast<TolvaneCatalog>());
		}
	}
	// Called for its effect alone: Transaction::Get starts the catalog's transaction within the
	// connection's current one if it has none yet.
	for (auto &catalog : result) {
		Transaction::Get(context, catalog.get());
	}
	return result;
}

optional_ptr<CatalogEntry> TolvaneCatalog::CreateSchema(CatalogTransaction transaction, CreateSchemaInfo &info) {
	if (!transaction.HasContext()) {
		throw InternalException("TolvaneCatalog::CreateSchema called without a ClientContext");
	}
	auto &context = transaction.GetContext();
	TolvaneInterruptScope interrupt_scope(context);
	Hooks().MarkQuery(context, *this);
	auto &schemas = Schemas();
	// The cached lookup does not list again on a miss, so a schema made elsewhere since the last
	// listing goes unseen here; the handler around the service's CreateSchema deals with that
	// case.
	auto existing = schemas.GetEntryCached(context, info.schema);
	if (existing) {
		switch (info.on_conflict) {
		case OnCreateConflict::IGNORE_ON_CONFLICT:
			return existing;
		case OnCreateConflict::ERROR_ON_CONFLICT:
			throw CatalogException("Schema with name \"%s\" already exists in tolvane catalog \"%s\"", info.schema,
			                       catalog_name);
		case OnCreateConflict::REPLACE_ON_CONFLICT: {
			auto &replaced = existing->Cast<TolvaneSchemaEntry>();
			// Replacing never cascades: a schema that still holds relations is refused before
			// anything is sent.
			RefuseDroppingRelations(context, RestClient(), catalog_id, replaced);
			TolvaneBeforeAppliedAtOnce(context, *this);
			// The service answers false when the schema is already gone, which is what replacing wants.
			if (RestClient().DropSchema(catalog_id, replaced.schema_id)) {
				TolvaneAppliedChanges::Record(context, "schema \"" + replaced.name + "\" dropped");
			}
			// Runs whether the service dropped the schema or no longer had it, so that the old
			// entry is out of the set before the new one is made below.
			schemas.RemoveEntry(info.schema);
			break;
		}
		default:
			throw TolvaneRefusal("CREATE SCHEMA with on-conflict ALTER is not supported on tolvane.");
		}
	}
	TolvaneBeforeAppliedAtOnce(context, *this);
	TolvaneSchemaInfo created;
	try {
		created = RestClient().CreateSchema(catalog_id, info.schema);
	} catch (std::exception &failure) {
		// When the failure means that someone else made the schema first and the conflict mode
		// accepts that, the kept entries are cleared and listed anew to find it. Otherwise, or if
		// the new listing lacks it too, the original failure is rethrown.
		auto made = TolvaneMadeMeanwhile(failure, info.on_conflict) ? schemas.GetEntryListedAgain(context, info.schema)
		                                                            : nullptr;
		if (!made) {
			throw;
		}
		// Nothing is recorded as applied, because this statement did not create the schema.
		return made;
	}
	// Recorded as soon as the service has answered, so the change stays on record even if building
	// the entry below throws.
	TolvaneAppliedChanges::Record(context, "schema \"" + created.name + "\" created");
	CreateSchemaInfo created_info;
	// The entry carries the engine's name for the catalog, the ATTACH alias, and not catalog_name;
	// the schema's name is the one the service returned.
	created_info.catalog = GetName();
	created_info.schema = created.name;
	return schemas.InsertEntry(created.name, make_uniq<TolvaneSchemaEntry>(*this, created_info, created.id));
}

// For example, 4 retirements and 9 scan starts give 13, and one more scan gives 14, which no
// longer matches a plan bound at 13.
optional_idx TolvaneCatalog::GetCatalogVersion(ClientContext &context) {
	// Both counts only grow, so their sum moves on whenever either does.
	return optional_idx(entry_epochs.Current() + TolvaneScanStarts::Get(context).Count());
}

void TolvaneCatalog::DropSchema(ClientContext &context, DropInfo &info) {
	TolvaneInterruptScope interrupt_scope(context);
	Hooks().MarkQuery(context, *this);
	auto &schemas = Schemas();
	// Unlike the cached lookup in CreateSchema, this one may list again on a miss, so a schema
	// made elsewhere can still be dropped.
	auto entry = schemas.GetEntry(context, info.name);
	auto if_exists = info.if_not_found == OnEntryNotFound::RETURN_NULL;
	if (!entry) {
		if (if_exists) {
			// Leaves before TolvaneBeforeAppliedAtOnce, as nothing is going to be applied.
			return;
		}
		throw CatalogException("Schema \"%s\" not found in tolvane catalog \"%s\"", info.name, catalog_name);
	}
	auto &schema = entry->Cast<TolvaneSchemaEntry>();
	if (!info.cascade) {
		RefuseDroppingRelations(context, RestClient(), catalog_id, schema);
	}
	TolvaneBeforeAppliedAtOnce(context, *this);
	auto dropped = RestClient().DropSchema(catalog_id, schema.schema_id);
	// False means the service no longer has the schema. Under IF EXISTS that is accepted: the
	// entry is still removed below, but no drop is recorded.
	if (!dropped && !if_exists) {
		throw CatalogException("Schema \"%s\" not found on the tolvane server", info.name);
	}
	schemas.RemoveEntry(info.name);
	if (dropped) {
		TolvaneAppliedChanges::Record(context, "schema \"" + info.name + "\" dropped");
	}
}

optional_ptr<SchemaCatalogEntry> TolvaneCatalog::LookupSchema(CatalogTransaction transaction,
                                                              const EntryLookupInfo &lookup,
                                                              OnEntryNotFound if_not_found) {
	if (!transaction.HasContext()) {
		// Without a context there is no connection to ask on, so the answer is null whatever
		// if_not_found says.
		return nullptr;
	}
	Hooks().AskStatementSnapshots(transaction.GetContext());
	auto entry = Schemas().GetEntry(transaction.GetContext(), lookup.GetEntryName());
	if (entry) {
		return &entry->Cast<SchemaCatalogEntry>();
	}
	if (if_not_found == OnEntryNotFound::THROW_EXCEPTION) {
		throw BinderException("Schema with name \"%s\" not found in tolvane catalog \"%s\"", lookup.GetEntryName(),
		                      catalog_name);
	}
	return nullptr;
}

void TolvaneCatalog::ScanSchemas(ClientContext &context, std::function<void(SchemaCatalogEntry &)> callback) {
	// Checked before the set is touched, so an excluded catalog costs no listing request.
	if (TolvaneListingExcludesCatalog(context, GetName())) {
		return;
	}
	// TolvaneCatalogSet::Scan holds its entries lock while it calls back, so the callback must not
	// look up or change entries of the same set.
	Schemas().Scan(context, [&](CatalogEntry &entry) { callback(entry.Cast<SchemaCatalogEntry>()); });
}

unique_ptr<LogicalOperator> TolvaneCatalog::BindCreateIndex(Binder &binder, CreateStatement &stmt,
                                                            TableCatalogEntry &table,
                                                            unique_ptr<LogicalOperator> plan) {
	throw TolvaneRefusal("CREATE INDEX on a tolvane catalog is not supported.");
}

unique_ptr<LogicalOperator> TolvaneCatalog::BindAlterAddIndex(Binder &binder, TableCatalogEntry &table_entry,
                                                              unique_ptr<LogicalOperator> plan,
                                                              unique_ptr<CreateIndexInfo> create_info,
                                                              unique_ptr<AlterTableInfo> alter_info) {
	throw TolvaneRefusal("ALTER TABLE ... ADD PRIMARY KEY on a tolvane catalog is not supported: the server "
	                     "keeps no primary keys, unique constraints or indexes, so it could not enforce it.");
}

ErrorData TolvaneCatalog::SupportsCreateTable(BoundCreateTableInfo &info) {
	// The engine's own check comes first and reports through the returned error; the service's
	// refusal has no return value to read and is raised as an exception.
	auto error = Catalog::SupportsCreateTable(info);
	if (!error.HasError()) {
		auto &base = info.Base();
		TolvaneRefuseUnkeptTable(StringUtil::Format("CREATE TABLE \"%s\"", base.table), base);
	}
	return error;
}

// Callers see an exception in both cases: one thrown inside SupportsCreateTable passes through,
// and a returned error is thrown here.
void TolvaneCatalog::RefuseUnsupportedTable(BoundCreateTableInfo &info) {
	auto unsupported = SupportsCreateTable(info);
	if (unsupported.HasError()) {
		unsupported.Throw();
	}
}

DatabaseSize TolvaneCatalog::GetDatabaseSize(ClientContext &context) {
	// A default value; no size is asked of the service.
	return DatabaseSize();
}

bool TolvaneCatalog::InMemory() {
	return false;
}

string TolvaneCatalog::GetDBPath() {
	return attach_path;
}

string TolvaneCatalog::GetDefaultSchema() const {
	// A fixed name, given without checking that the catalog holds such a schema.
	return "main";
}

} // namespace duckdb
