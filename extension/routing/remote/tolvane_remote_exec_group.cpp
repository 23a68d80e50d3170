/*
 * Decides whether the tolvane catalogs a statement touches can be covered by one statement sent to
 * one server, and which catalog and schema it runs in there. The candidates come from the routing
 * survey, with a write's target in front, and are checked first for execution mode and session,
 * then for how this connection could resolve unqualified names. A failed check comes back as a
 * reason in the returned group, while Refuse is what turns a reason into an exception.
 */
#include "routing/remote/tolvane_remote_exec_group.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_session.hpp"
#include "routing/remote/tolvane_default_schema.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"

#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/catalog/entry_lookup_info.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/database_manager.hpp"

namespace duckdb {

namespace {

// The name the catalog is attached under here, which can differ from its catalog_name; name
// resolution and messages on this side go by this one.
const string &LocalName(TolvaneCatalog &catalog) {
	return catalog.GetAttached().GetName();
}

vector<reference<TolvaneCatalog>> CandidateCatalogs(const RoutingSurvey &survey, optional_ptr<TolvaneCatalog> target) {
	vector<reference<TolvaneCatalog>> candidates;
	if (target) {
		candidates.push_back(*target);
	}
	// The target is already in front, so a statement that also reads the table it writes doesn't
	// list it twice.
	for (auto catalog : survey.catalogs) {
		if (catalog.get() != target.get()) {
			candidates.push_back(*catalog);
		}
	}
	return candidates;
}

// The catalog names an unqualified table name could resolve to on this connection.
case_insensitive_set_t ResolvableCatalogNames(ClientContext &context) {
	auto &default_database = DatabaseManager::GetDefaultDatabase(context);
	case_insensitive_set_t names {default_database};
	auto &search_path = ClientData::Get(context).catalog_search_path;
	if (search_path) {
		auto catalog_name = [&](const CatalogSearchEntry &entry) {
			// A search path entry without a catalog stands for the default database.
			return entry.catalog.empty() ? default_database : entry.catalog;
		};
		for (auto &entry : search_path->Get()) {
			names.insert(catalog_name(entry));
		}
		names.insert(catalog_name(search_path->GetDefault()));
	}
	names.erase(string());
	return names;
}

// The group's ok flag keeps its default of false, so setting the reason is enough.
RoutingGroup Failed(string reason) {
	RoutingGroup group;
	group.reason = std::move(reason);
	return group;
}

} // namespace

RoutingGroup ResolveRoutingGroup(ClientContext &context, const RoutingSurvey &survey,
                                 optional_ptr<TolvaneCatalog> target, const TolvaneStatementText &text) {
	auto candidates = CandidateCatalogs(survey, target);
	if (candidates.empty()) {
		return Failed("it reads no tolvane catalog");
	}
	auto &first = candidates[0].get();
	// The first candidate goes through the loop too, because its own mode must be checked; its
	// session is merely compared with itself.
	for (auto &candidate : candidates) {
		auto &catalog = candidate.get();
		if (!catalog.LocalExecutionDisabled(context)) {
			return Failed(StringUtil::Format("it also reads catalog \"%s\", which is not in server-side execution "
			                                 "mode -- a statement cannot be half executed on the server",
			                                 LocalName(catalog)));
		}
		if (!catalog.Session().SameServerAs(first.Session())) {
			return Failed(StringUtil::Format("catalogs \"%s\" and \"%s\" are on different Tolvane servers, or were "
			                                 "attached with different tokens, so one statement cannot read both",
			                                 LocalName(first), LocalName(catalog)));
		}
	}
	auto names = ResolvableCatalogNames(context);
	vector<reference<TolvaneCatalog>> resolvable;
	for (auto &candidate : candidates) {
		if (names.count(LocalName(candidate.get()))) {
			resolvable.push_back(candidate);
		}
	}
	optional_ptr<TolvaneCatalog> default_catalog;
	if (target) {
		default_catalog = target;
		// Goes by what the connection could resolve, without looking for an unqualified name in
		// the text: writing to "a" while reading "b" is refused when "b" is the default database.
		for (auto &catalog : resolvable) {
			if (&catalog.get() != target.get()) {
				return Failed(StringUtil::Format("an unqualified name in it could resolve to catalog \"%s\" locally "
				                                 "but would resolve inside \"%s\" on the server",
				                                 LocalName(catalog.get()), LocalName(*target)));
			}
		}
	} else if (candidates.size() == 1 || resolvable.empty()) {
		// With no resolvable candidate, an unqualified name can't mean any of them locally, so the
		// first serves. Given "a" and "b" with only "b" on the search path, the next branch picks
		// "b"; with both on it, the statement is refused.
		default_catalog = first;
	} else if (resolvable.size() == 1) {
		default_catalog = resolvable[0].get();
	} else {
		return Failed("an unqualified name in it could resolve to more than one tolvane catalog");
	}
	RoutingGroup group;
	group.ok = true;
	group.default_catalog = default_catalog;
	// Each branch above has set default_catalog or returned, so it is not null here.
	group.default_schema = TolvaneDefaultSchemaFor(context, *default_catalog, text);
	return group;
}

// Pairs each local name with the catalog's catalog_name. Names are compared without regard to case
// and the first one wins, so a catalog surveyed twice, or also the target, gives one mapping.
vector<TolvaneAliasMapping> AliasMappings(const RoutingSurvey &survey, optional_ptr<TolvaneCatalog> target) {
	vector<TolvaneAliasMapping> mappings;
	auto append = [&](TolvaneCatalog &catalog) {
		for (auto &mapping : mappings) {
			if (StringUtil::CIEquals(mapping.alias, LocalName(catalog))) {
				return;
			}
		}
		mappings.push_back(TolvaneAliasMapping {LocalName(catalog), catalog.catalog_name});
	};
	if (target) {
		append(*target);
	}
	for (auto catalog : survey.catalogs) {
		append(*catalog);
	}
	return mappings;
}

// The reason lands mid-sentence and is followed by a period, so it should start in lower case and
// carry no final period, as those from ResolveRoutingGroup do.
void Refuse(const string &reason) {
	throw TolvaneRefusal("tolvane_disable_local_execution is on for this catalog, so the statement must "
	                     "execute on the server -- but %s. Rewrite the statement, or turn the mode off with SET "
	                     "tolvane_disable_local_execution = false (a catalog whose storage cannot presign stays "
	                     "in this mode regardless).",
	                     reason);
}

} // namespace duckdb
