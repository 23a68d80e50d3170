#include "catalog/tolvane_table_set.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_listing_builds.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/rest/tolvane_data_type.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_table_listing.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/parallel/task_scheduler.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"

namespace duckdb {

namespace {

//! Up to this many columns, each name is compared with those before it instead of going through a map.
constexpr idx_t COLUMNS_COMPARED_IN_PAIRS = 64;

// The index of the first column before `index` whose name differs from its name only in letter case, or `index`.
idx_t FirstSpellingBefore(const vector<TolvaneColumnInfo> &columns, idx_t index) {
	for (idx_t earlier = 0; earlier < index; earlier++) {
		if (StringUtil::CIEquals(columns[earlier].name, columns[index].name)) {
			return earlier;
		}
	}
	return index;
}

// The index of the first column whose name an earlier column has in another (or the same) letter case, and that
// earlier column's, or none.
bool FindNamesDifferingInCase(const vector<TolvaneColumnInfo> &columns, idx_t &first, idx_t &second) {
	if (columns.size() <= COLUMNS_COMPARED_IN_PAIRS) {
		// Most tables are this narrow, and comparing their names costs less than a map of them.
		for (second = 1; second < columns.size(); second++) {
			first = FirstSpellingBefore(columns, second);
			if (first != second) {
				return true;
			}
		}
		return false;
	}
	case_insensitive_map_t<idx_t> seen;
	for (second = 0; second < columns.size(); second++) {
		auto placed = seen.emplace(columns[second].name, second);
		if (!placed.second) {
			first = placed.first->second;
			return true;
		}
	}
	return false;
}

// Why the engine cannot hold the table's columns, or empty: it refuses two names that differ only in letter case.
string ColumnNamesRefusal(const TolvaneTableInfo &table) {
	idx_t first = 0;
	idx_t second = 0;
	if (!FindNamesDifferingInCase(table.columns, first, second)) {
		return string();
	}
	return StringUtil::Format(
	    "Tolvane table \"%s\" is refused: its columns \"%s\" and \"%s\" differ only in letter case", table.name,
	    table.columns[first].name, table.columns[second].name);
}

} // namespace

TolvaneTableSet::TolvaneTableSet(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema)
    : TolvaneCatalogSet(catalog, catalog.entry_epochs), tolvane_catalog(catalog), schema(schema) {
}

LogicalType TolvaneTableSet::ColumnType(ClientContext &context, const TolvaneColumnInfo &column, bool &exact) {
	if (column.has_exact_type) {
		return column.type;
	}
	// A scan builds entries on several threads, and a type text is parsed with the one context.
	lock_guard<mutex> guard(type_text_lock);
	return ResolveWireColumnType(context, column, exact);
}

unique_ptr<CatalogEntry> TolvaneTableSet::MakeEntry(ClientContext &context, const string &name, std::string_view record,
                                                    string &refusal) {
	TolvaneTableInfo table;
	string record_refusal;
	try {
		record_refusal = TolvaneRestClient::ReadListedTable(record, table);
	} catch (InvalidInputException &error) {
		// A data type nested too deep to read: this record cannot stand for a table, the rest of the schema can.
		record_refusal = ErrorData(error).RawMessage();
	}
	return MakeEntryOf(context, name, table, std::move(record_refusal), refusal);
}

unique_ptr<CatalogEntry> TolvaneTableSet::MakeEntryOf(ClientContext &context, const string &name,
                                                      TolvaneTableInfo &table, string record_refusal, string &refusal) {
	if (record_refusal.empty() && table.columns.empty()) {
		// No engine table is without columns: a scan of it could neither run here nor be sent.
		record_refusal = TolvaneListingRefusal::NO_COLUMNS;
	}
	refusal = record_refusal.empty() ? ColumnNamesRefusal(table)
	                                 : StringUtil::Format("Tolvane table \"%s\" is refused: %s", name, record_refusal);
	if (!refusal.empty()) {
		return nullptr;
	}
	CreateTableInfo info(tolvane_catalog.GetName(), schema.name, table.name);
	if (table.has_description) {
		info.comment = Value(std::move(table.description));
	}
	bool exact = true;
	for (auto &column : table.columns) {
		// The service's nullability is not declared: the files decide.
		ColumnDefinition definition(std::move(column.name), ColumnType(context, column, exact));
		if (column.has_description) {
			definition.SetComment(Value(std::move(column.description)));
		}
		info.columns.AddColumn(std::move(definition));
	}
	return make_uniq<TolvaneTableEntry>(tolvane_catalog, schema, info, tolvane_catalog.catalog_id, schema.schema_id,
	                                    table.id, exact, table.column_restricted_for_principal, false);
}

void TolvaneTableSet::LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
                                  const case_insensitive_set_t &names_to_skip) {
	auto &client = tolvane_catalog.RestClient();
	if (!listing.build_entries || !names_to_skip.empty()) {
		TakeListed(client.ListTablesByNameIfChanged(tolvane_catalog.catalog_id, schema.schema_id, string()),
		           names_to_skip, listing);
		return;
	}
	// Every entry is wanted: each is built as soon as its record is in, while the rest of the listing arrives.
	// As many threads as the engine may use, the statement's own among them.
	auto threads = NumericCast<idx_t>(TaskScheduler::GetScheduler(context).NumberOfThreads());
	auto build = [this, &context](const string &name, std::string_view record, optional_ptr<TolvaneTableInfo> table,
	                              string &refusal) {
		return table ? MakeEntryOf(context, name, *table, string(), refusal)
		             : MakeEntry(context, name, record, refusal);
	};
	TolvaneListingBuilds builds(build, threads > 1 ? threads - 1 : 0);
	auto answer = client.ListTablesByNameIfChanged(tolvane_catalog.catalog_id, schema.schema_id, string(), builds);
	if (!builds.Finished()) {
		// The listing was read whole once it was in, not while it arrived.
		TakeListed(std::move(answer), names_to_skip, listing);
		return;
	}
	TakeBuilt(std::move(answer), builds, listing);
}

bool TolvaneTableSet::ListIfChanged(ClientContext &context, const string &etag, TolvaneCatalogListing &listing) {
	auto answer =
	    tolvane_catalog.RestClient().ListTablesByNameIfChanged(tolvane_catalog.catalog_id, schema.schema_id, etag);
	if (answer.not_modified) {
		return false;
	}
	TakeListed(std::move(answer), case_insensitive_set_t(), listing);
	return true;
}

TolvaneCatalogVersion TolvaneTableSet::AskCatalogVersion(ClientContext &context) {
	return tolvane_catalog.AskCatalogVersion();
}

TolvaneCatalogVersion TolvaneTableSet::NotedCatalogVersion() {
	return tolvane_catalog.NotedCatalogVersion();
}

void TolvaneTableSet::TakeListed(TolvaneTableListingAnswer answer, const case_insensitive_set_t &names_to_skip,
                                 TolvaneCatalogListing &listing) {
	auto &tables = answer.tables;
	listing.etag = std::move(answer.etag);
	listing.listed_names.reserve(tables.size());
	listing.deferred.reserve(tables.size());
	for (auto &listed : tables) {
		listing.listed_names.insert(listed.name);
		if (names_to_skip.find(listed.name) != names_to_skip.end()) {
			continue;
		}
		Defer(std::move(listed), listing);
	}
}

void TolvaneTableSet::TakeBuilt(TolvaneTableListingAnswer answer, TolvaneListingBuilds &builds,
                                TolvaneCatalogListing &listing) {
	auto &built = builds.Result();
	listing.etag = std::move(answer.etag);
	listing.entries = std::move(built.entries);
	listing.refused = std::move(built.refused);
	for (auto &unbuilt : built.unbuilt) {
		Defer(std::move(answer.tables[unbuilt.second]), listing);
	}
}

void TolvaneTableSet::Defer(TolvaneListedTable listed, TolvaneCatalogListing &listing) {
	// A schema can list tens of thousands of tables, of which a statement names a few: each record is read and its
	// entry built when it is first reached.
	auto name = listed.name;
	listing.deferred[name] = [this, record = std::move(listed)](ClientContext &entry_context, string &refusal) {
		return MakeEntry(entry_context, record.name,
		                 std::string_view(*record.listing).substr(record.offset, record.length), refusal);
	};
}

} // namespace duckdb
