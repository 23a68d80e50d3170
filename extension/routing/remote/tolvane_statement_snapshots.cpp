#include "routing/remote/tolvane_remote_exec.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/tolvane_http.hpp"
#include "client/tolvane_interrupt.hpp"
#include "client/tolvane_rest_client.hpp"
#include "client/tolvane_session.hpp"
#include "routing/sql/tolvane_statement_walk.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/parser/expression/subquery_expression.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/query_node.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"
#include "duckdb/parser/tableref/subqueryref.hpp"

#include <future>

namespace duckdb {

namespace {

void AddCteNames(const QueryNode &node, case_insensitive_set_t &names) {
	for (auto &entry : node.cte_map.map) {
		names.insert(entry.first);
	}
}

//! The table names a SELECT holds (the common table expressions' names left out, which no catalog holds: looking
//! them up would send the service a listing request for nothing).
vector<const BaseTableRef *> NamedTables(SelectStatement &select) {
	vector<const BaseTableRef *> refs;
	case_insensitive_set_t cte_names;
	AddCteNames(*select.node, cte_names);
	TolvaneWalkStatement(
	    select,
	    [&](ParsedExpression &expression) {
		    if (expression.GetExpressionClass() == ExpressionClass::SUBQUERY) {
			    AddCteNames(*expression.Cast<SubqueryExpression>().subquery->node, cte_names);
		    }
	    },
	    [&](TableRef &ref) {
		    if (ref.type == TableReferenceType::BASE_TABLE) {
			    refs.push_back(&ref.Cast<BaseTableRef>());
		    } else if (ref.type == TableReferenceType::SUBQUERY) {
			    AddCteNames(*ref.Cast<SubqueryRef>().subquery->node, cte_names);
		    }
	    });
	vector<const BaseTableRef *> tables;
	for (auto ref : refs) {
		if (!ref->catalog_name.empty() || !ref->schema_name.empty() || !cte_names.count(ref->table_name)) {
			tables.push_back(ref);
		}
	}
	return tables;
}

//! The service tables (no view stand-ins, which are never asked for) a SELECT names, each once.
vector<reference<TolvaneTableEntry>> NamedServiceTables(ClientContext &context, SelectStatement &select) {
	vector<reference<TolvaneTableEntry>> tables;
	for (auto ref : NamedTables(select)) {
		auto entry =
		    Catalog::GetEntry(context, ref->catalog_name, ref->schema_name,
		                      EntryLookupInfo(CatalogType::TABLE_ENTRY, ref->table_name), OnEntryNotFound::RETURN_NULL);
		auto table = entry ? dynamic_cast<TolvaneTableEntry *>(entry.get()) : nullptr;
		if (!table || table->view_stand_in) {
			continue;
		}
		bool known = false;
		for (auto &other : tables) {
			known = known || &other.get() == table;
		}
		if (!known) {
			tables.push_back(*table);
		}
	}
	return tables;
}

//! One table's snapshot request, sent on a thread of its own.
struct SnapshotAsk {
	TolvaneSession &session;
	TolvaneTableEntry &table;
	std::optional<TolvaneSnapshotCache::Entry> cached;
	std::future<TolvaneSnapshotAnswer> answer;
};

//! Keeps what the bind of the table would keep of the answer; an answer the bind must act on itself (the table
//! gone or protected) or a failure is left to that bind, which asks again.
void RememberAnswer(ClientContext &context, SnapshotAsk &ask) {
	TolvaneSnapshotAnswer answer;
	try {
		answer = ask.answer.get();
	} catch (std::exception &) {
		return;
	}
	if (answer.relation_protected || answer.not_found) {
		return;
	}
	TolvaneSessionTableKey key {&ask.session, ask.table.catalog_id, ask.table.schema_id, ask.table.table_id};
	if (!answer.not_modified) {
		TolvaneScanCaches::Of(ask.session)
		    .snapshots.Put(ask.table.catalog_id, ask.table.schema_id, ask.table.table_id, answer.snapshot, answer.etag);
		TolvaneRememberStatementSnapshot(context, key, TolvaneStatementSnapshot {answer.snapshot, answer.etag});
	} else if (ask.cached) {
		TolvaneRememberStatementSnapshot(context, key,
		                                 TolvaneStatementSnapshot {ask.cached->snapshot, ask.cached->etag});
	}
}

// Sends the table's snapshot request, unless the statement holds its snapshot already.
void AskSnapshot(ClientContext &context, TolvaneTableEntry &table, vector<SnapshotAsk> &asks) {
	auto &catalog = table.ParentCatalog().Cast<TolvaneCatalog>();
	if (!catalog.session) {
		return;
	}
	auto &session = *catalog.session;
	if (TolvaneStatementSnapshotOf(context, {&session, table.catalog_id, table.schema_id, table.table_id})) {
		return;
	}
	auto cached = TolvaneScanCaches::Of(session).snapshots.Get(table.catalog_id, table.schema_id, table.table_id);
	auto etag = cached ? cached->etag : string();
	auto answer = std::async(std::launch::async, [&context, &session, &table, etag]() {
		TolvaneInterruptScope interrupt_scope(context);
		return TolvaneRestClient(session).GetSnapshot(table.catalog_id, table.schema_id, table.table_id, etag);
	});
	asks.push_back(SnapshotAsk {session, table, std::move(cached), std::move(answer)});
}

bool ParsedSelect(ClientContext &context, const string &text, unique_ptr<SQLStatement> &statement) {
	Parser parser(context.GetParserOptions());
	parser.ParseQuery(text);
	if (parser.statements.size() != 1 || parser.statements[0]->type != StatementType::SELECT_STATEMENT) {
		return false;
	}
	statement = std::move(parser.statements[0]);
	return true;
}

} // namespace

void TolvaneAskStatementSnapshots(ClientContext &context) {
	auto state = TolvaneExistingClientState(context);
	if (!state) {
		return;
	}
	string text;
	{
		lock_guard<mutex> guard(state->lock);
		if (state->text_unavailable || state->statement_snapshots_asked) {
			return;
		}
		state->statement_snapshots_asked = true;
		text = state->statement_text;
	}
	if (TolvanePlansOnly(context)) {
		return;
	}
	vector<reference<TolvaneTableEntry>> tables;
	try {
		unique_ptr<SQLStatement> statement;
		if (!ParsedSelect(context, text, statement)) {
			return;
		}
		tables = NamedServiceTables(context, statement->Cast<SelectStatement>());
	} catch (std::exception &) {
		// The binder looks the same names up and reports what fails.
		return;
	}
	if (tables.size() < 2) {
		return;
	}
	// In waves as wide as the connections a session keeps alive: a statement naming many tables opens no more.
	for (idx_t start = 0; start < tables.size(); start += tolvane_http::ConnectionPool::DEFAULT_MAX_IDLE) {
		vector<SnapshotAsk> asks;
		for (idx_t i = start;
		     i < MinValue<idx_t>(start + tolvane_http::ConnectionPool::DEFAULT_MAX_IDLE, tables.size()); i++) {
			AskSnapshot(context, tables[i].get(), asks);
		}
		for (auto &ask : asks) {
			RememberAnswer(context, ask);
		}
	}
}

} // namespace duckdb
