#include "catalog/tolvane_view_set.hpp"

#include "catalog/tolvane_bound_views.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "catalog/tolvane_view_definition.hpp"
#include "catalog/tolvane_view_entry.hpp"
#include "client/rest/tolvane_data_type.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/threads/tolvane_interrupt.hpp"

#include "duckdb/parser/parsed_data/create_view_info.hpp"
#include "duckdb/parser/statement/select_statement.hpp"

namespace duckdb {

namespace {

// Runs only if the withheld entry is bound as a view, which resolving it never does.
constexpr const char *WITHHELD_VIEW_SQL = "SELECT error('tolvane: this view''s definition is withheld by a row-level "
                                          "policy; it is read through the server')";

// Turns any parse failure into null and leaves its meaning to the caller: LoadEntries leaves that
// one view out, ResolveForQuery raises a binder error.
unique_ptr<SelectStatement> TryParseSelect(const string &sql) {
	try {
		return CreateViewInfo::ParseSelect(sql);
	} catch (std::exception &) {
		return nullptr;
	}
}

// Matches by id, not by name, so another view that has taken over the name is not mistaken for
// this one. The result points into `records`, which must outlive it.
optional_ptr<const TolvaneViewInfo> FindViewRecord(const vector<TolvaneViewInfo> &records, int64_t view_id) {
	for (auto &record : records) {
		if (record.id == view_id) {
			return &record;
		}
	}
	return nullptr;
}

} // namespace

unique_ptr<CreateViewInfo> NewViewInfo(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema, const string &name,
                                       const string &sql, unique_ptr<SelectStatement> query) {
	auto info = make_uniq<CreateViewInfo>(catalog.GetName(), schema.name, name);
	info->sql = sql;
	info->query = std::move(query);
	return info;
}

// One flag runs through the resolution of all columns, so the answer speaks for the whole view;
// without columns it is true.
bool AddColumns(ClientContext &context, CreateViewInfo &info, const vector<TolvaneColumnInfo> &columns) {
	bool exact = true;
	for (auto &column : columns) {
		info.types.push_back(ResolveWireColumnType(context, column, exact));
		info.names.push_back(column.name);
	}
	return exact;
}

TolvaneViewSet::TolvaneViewSet(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema)
    : TolvaneCatalogSet(catalog, catalog.entry_epochs), tolvane_catalog(catalog), schema(schema) {
}

// Costs one ListViews call plus one GetView call per view not skipped: 50 listed views with 10 to
// skip make 41 calls.
void TolvaneViewSet::LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
                                 const case_insensitive_set_t &names_to_skip) {
	auto &client = tolvane_catalog.RestClient();
	auto catalog_id = tolvane_catalog.catalog_id;
	for (auto &record : client.ListViews(catalog_id, schema.schema_id)) {
		// Recorded before any check, so a view that is skipped, already gone or not parsable still
		// counts as listed, though it gets no entry here.
		listing.listed_names.insert(record.name);
		if (names_to_skip.find(record.name) != names_to_skip.end()) {
			continue;
		}
		// No tag: the answer always carries the definition.
		auto answer = client.GetView(catalog_id, schema.schema_id, record.id, string());
		if (answer.not_found) {
			continue;
		}
		unique_ptr<TolvaneViewEntry> entry;
		if (answer.relation_protected) {
			// Built from the listing's record, which supplies the id, name and columns without the
			// definition.
			entry = WithheldEntry(context, record);
		} else {
			entry = EntryFromDefinition(context, answer.definition, answer.etag);
		}
		if (entry) {
			listing.entries[record.name] = std::move(entry);
		}
	}
}

unique_ptr<TolvaneViewEntry> TolvaneViewSet::EntryFromDefinition(ClientContext &context,
                                                                 const TolvaneViewDefinition &definition,
                                                                 const string &etag) {
	auto statement = TryParseSelect(definition.sql);
	if (!statement) {
		return nullptr;
	}
	// Changes only the parsed statement. The info keeps the service's text as sent, because
	// ResolveForQuery later compares that text with a fresh definition.
	TolvaneDropCatalogName(*statement, tolvane_catalog.catalog_name);
	auto info = NewViewInfo(tolvane_catalog, schema, definition.name, definition.sql, std::move(statement));
	auto exact = AddColumns(context, *info, definition.columns);
	return make_uniq<TolvaneViewEntry>(tolvane_catalog, schema, *info, tolvane_catalog.catalog_id, schema.schema_id,
	                                   definition.id, etag, false, exact);
}

unique_ptr<TolvaneViewEntry> TolvaneViewSet::WithheldEntry(ClientContext &context, const TolvaneViewInfo &record) {
	auto info = NewViewInfo(tolvane_catalog, schema, record.name, WITHHELD_VIEW_SQL,
	                        CreateViewInfo::ParseSelect(WITHHELD_VIEW_SQL));
	auto exact = AddColumns(context, *info, record.columns);
	return make_uniq<TolvaneViewEntry>(tolvane_catalog, schema, *info, tolvane_catalog.catalog_id, schema.schema_id,
	                                   record.id, string(), true, exact);
}

// Tells whether a withheld entry still describes the listed view. Columns are compared by
// position, names without regard to case: (a, b) matches (A, B) with equal types, but not (b, a).
// The size checks come first because the loop indexes all three lists.
bool TolvaneViewSet::WithheldEntryMatches(ClientContext &context, TolvaneViewEntry &entry,
                                          const TolvaneViewInfo &record) {
	if (!entry.withheld || entry.column_names.size() != record.columns.size() ||
	    entry.column_types.size() != record.columns.size()) {
		return false;
	}
	for (idx_t i = 0; i < record.columns.size(); i++) {
		bool exact = true;
		if (!StringUtil::CIEquals(entry.column_names[i], record.columns[i].name) ||
		    entry.column_types[i] != ResolveWireColumnType(context, record.columns[i], exact)) {
			return false;
		}
	}
	return true;
}

CatalogEntry &TolvaneViewSet::ResolveProtected(ClientContext &context, TolvaneViewEntry &given) {
	reference<TolvaneViewEntry> used = given;
	auto records = tolvane_catalog.RestClient().ListViews(tolvane_catalog.catalog_id, schema.schema_id);
	auto record = FindViewRecord(records, given.view_id);
	if (record && !WithheldEntryMatches(context, given, *record)) {
		auto &installed = InsertEntry(given.name, WithheldEntry(context, *record));
		used = installed.Cast<TolvaneViewEntry>();
	}
	auto &stand_in = used.get().ProtectedStandIn();
	TolvaneRememberViewForThisBind(context, tolvane_catalog, given, stand_in);
	return stand_in;
}

CatalogEntry &TolvaneViewSet::ResolveForQuery(ClientContext &context, TolvaneViewEntry &entry) {
	auto resolved = TolvaneViewResolvedThisBind(context, tolvane_catalog, entry);
	if (resolved) {
		return *resolved;
	}
	// A withheld entry holds only placeholder SQL, so there is no definition that a "not modified"
	// answer could confirm.
	auto tag = entry.withheld ? string() : entry.Etag();
	TolvaneInterruptScope interrupt_scope(context);
	auto answer = tolvane_catalog.RestClient().GetView(entry.catalog_id, entry.schema_id, entry.view_id, tag);
	if (answer.not_found) {
		MarkStale();
		throw CatalogException(TolvaneRebindInfo(),
		                       StringUtil::Format("Tolvane view \"%s\" was dropped or replaced on the server; the %s "
		                                          "-- re-run the query.",
		                                          entry.name, "tolvane catalog cache was refreshed"));
	}
	if (answer.relation_protected) {
		return ResolveProtected(context, entry);
	}
	reference<TolvaneViewEntry> used = entry;
	if (!answer.not_modified) {
		// Placeholder SQL is replaced whenever a real definition arrives, as is text that differs.
		// With the same text under a new etag the entry stays and only its tag moves on, for the
		// next request to send.
		if (entry.withheld || answer.definition.sql != entry.sql) {
			auto replacement = EntryFromDefinition(context, answer.definition, answer.etag);
			if (!replacement) {
				// Unlike in LoadEntries, the view cannot just be left out here, since the
				// statement being bound refers to it.
				throw BinderException("tolvane view \"%s\": the server returned a definition that does not parse",
				                      entry.name);
			}
			used = InsertEntry(entry.name, std::move(replacement)).Cast<TolvaneViewEntry>();
		} else {
			entry.SetEtag(answer.etag);
		}
	}
	// Takes the SQL from the entry in use, so after a replacement the new text is noted. The
	// protected path has returned before this and notes no SQL.
	TolvaneNoteBoundView(context, {entry.catalog_id, entry.schema_id, entry.view_id, used.get().sql});
	TolvaneRememberViewForThisBind(context, tolvane_catalog, entry, used.get());
	return used.get();
}

} // namespace duckdb
