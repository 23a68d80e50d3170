#include "routing/remote/tolvane_statement_snapshots.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_schema_set.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "catalog/tolvane_table_set.hpp"
#include "client/common/tolvane_connection_state.hpp"
#include "client/http/tolvane_http.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "client/threads/tolvane_kept_threads.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/sql/tolvane_sql_text.hpp"
#include "routing/sql/tolvane_statement_walk.hpp"
#include "scan/tolvane_multi_file_reader.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/unordered_set.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/parser/expression/subquery_expression.hpp"
#include "duckdb/parser/parsed_data/alter_table_info.hpp"
#include "duckdb/parser/query_node.hpp"
#include "duckdb/parser/statement/alter_statement.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"
#include "duckdb/parser/statement/prepare_statement.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"
#include "duckdb/parser/tableref/subqueryref.hpp"

#include <algorithm>
#include <future>
#include <optional>

namespace duckdb {

namespace {

void AddCteNames(const QueryNode &node, case_insensitive_set_t &names) {
	for (auto &entry : node.cte_map.map) {
		names.insert(entry.first);
	}
}

//! The tables a statement names: those it reads, and the one an INSERT writes. Common table expressions' names are
//! left out, which no catalog holds: looking them up would send the service a listing request for nothing.
struct NamedTables {
	vector<const BaseTableRef *> read;
	optional_ptr<const BaseTableRef> insert_target;
	//! The references made for tables the statement names without one.
	vector<unique_ptr<BaseTableRef>> made;

	vector<const BaseTableRef *> All() const {
		auto all = read;
		if (insert_target) {
			all.push_back(insert_target.get());
		}
		return all;
	}
	const BaseTableRef &Make(const string &catalog, const string &schema, const string &table) {
		auto ref = make_uniq<BaseTableRef>();
		ref->catalog_name = catalog;
		ref->schema_name = schema;
		ref->table_name = table;
		made.push_back(std::move(ref));
		return *made.back();
	}
};

//! An ALTER TABLE ... ADD COLUMN, which reads its table's current files to see whether they hold the name.
bool IsAddColumn(const SQLStatement &statement) {
	if (statement.type != StatementType::ALTER_STATEMENT) {
		return false;
	}
	auto &info = *statement.Cast<AlterStatement>().info;
	return info.type == AlterType::ALTER_TABLE &&
	       info.Cast<AlterTableInfo>().alter_table_type == AlterTableType::ADD_COLUMN;
}

NamedTables NamedTablesOf(SQLStatement &statement) {
	vector<const BaseTableRef *> refs;
	case_insensitive_set_t cte_names;
	if (statement.type == StatementType::SELECT_STATEMENT) {
		AddCteNames(*statement.Cast<SelectStatement>().node, cte_names);
	}
	TolvaneWalkStatement(
	    statement,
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
	    },
	    [&](const string &name) { cte_names.insert(name); });
	NamedTables tables;
	for (auto ref : refs) {
		if (!ref->catalog_name.empty() || !ref->schema_name.empty() || !cte_names.count(ref->table_name)) {
			tables.read.push_back(ref);
		}
	}
	if (statement.type == StatementType::INSERT_STATEMENT) {
		auto &insert = statement.Cast<InsertStatement>();
		tables.insert_target = &tables.Make(insert.catalog, insert.schema, insert.table);
	} else if (IsAddColumn(statement)) {
		auto &info = *statement.Cast<AlterStatement>().info;
		tables.read.push_back(&tables.Make(info.catalog, info.schema, info.name));
	}
	return tables;
}

//! Sends `ask` for each item, in waves as wide as the connections a session keeps alive (a statement naming many
//! tables opens no more), the first narrower by the `busy` requests under way beside it, and hands each answer of a
//! wave to `take` once the whole wave was sent; `beside_first_wave`, which must not throw, runs once the first wave
//! is sent, before its answers are taken. What fails first, in the order the requests would have gone one by one,
//! is raised once every answer of its wave came, so that no request outlives the statement's wait.
template <class ANSWER, class ITEM, class ASK, class TAKE>
void AskInWaves(const vector<ITEM> &items, ASK ask, TAKE take, idx_t busy = 0,
                const std::function<void()> &beside_first_wave = std::function<void()>()) {
	constexpr idx_t WIDTH = tolvane_http::ConnectionPool::STATEMENT_WAVE;
	for (idx_t start = 0, width = MaxValue<idx_t>(WIDTH - MinValue<idx_t>(busy, WIDTH), 1); start < items.size();
	     start += width, width = WIDTH) {
		vector<ANSWER> answers;
		for (idx_t i = start; i < MinValue<idx_t>(start + width, items.size()); i++) {
			ask(items[i], answers);
		}
		if (start == 0 && beside_first_wave) {
			beside_first_wave();
		}
		std::exception_ptr first_failure;
		for (auto &answer : answers) {
			try {
				take(answer);
			} catch (std::exception &) {
				first_failure = first_failure ? first_failure : std::current_exception();
			}
		}
		if (first_failure) {
			std::rethrow_exception(first_failure);
		}
	}
}

//! The service schema a table name reaches, the parts it leaves out taken from the connection's default, when the
//! catalog's listing holds it: no lookup here asks the service about a name its listings lack.
optional_ptr<TolvaneSchemaEntry> NamedSchema(ClientContext &context, const BaseTableRef &ref) {
	auto catalog_name = ref.catalog_name;
	auto schema_name = ref.schema_name;
	if (catalog_name.empty()) {
		auto &fallback = ClientData::Get(context).catalog_search_path->GetDefault();
		catalog_name = fallback.catalog;
		if (schema_name.empty()) {
			schema_name = fallback.schema;
		}
	}
	auto catalog = Catalog::GetCatalogEntry(context, catalog_name);
	auto tolvane = catalog ? dynamic_cast<TolvaneCatalog *>(catalog.get()) : nullptr;
	if (!tolvane || !tolvane->session || schema_name.empty()) {
		return nullptr;
	}
	auto schema = tolvane->Schemas().GetEntryCached(context, schema_name);
	return schema ? &schema->Cast<TolvaneSchemaEntry>() : nullptr;
}

//! The table listings of the schemas a statement names that are not listed yet, asked at once, each on a thread
//! of its own: looked up one name after the other they would cost a round trip each.
void ListNamedSchemasAtOnce(ClientContext &context, const vector<const BaseTableRef *> &refs) {
	vector<reference<TolvaneTableSet>> unlisted;
	for (auto ref : refs) {
		auto schema = NamedSchema(context, *ref);
		if (!schema || schema->Tables().IsLoaded()) {
			continue;
		}
		auto &tables = schema->Tables();
		bool known = false;
		for (auto &other : unlisted) {
			known = known || &other.get() == &tables;
		}
		if (!known) {
			tables.EnlistTransaction(context);
			unlisted.push_back(tables);
		}
	}
	if (unlisted.size() < 2) {
		return;
	}
	AskInWaves<std::future<bool>>(
	    unlisted,
	    [&context](TolvaneTableSet &tables, vector<std::future<bool>> &listings) {
		    listings.push_back(std::async(std::launch::async, [&context, &tables]() {
			    TolvaneInterruptScope interrupt_scope(context);
			    return tables.LoadUnlessLoaded(context);
		    }));
	    },
	    [](std::future<bool> &listing) { listing.get(); });
}

//! A table set whose listing the statement checks, its catalog and the catalog's session.
struct ListingToCheck {
	reference<TolvaneTableSet> set;
	reference<TolvaneCatalog> catalog;
	reference<TolvaneSession> session;
};

//! The table sets of the schemas a statement names whose listings its transaction has not checked yet, each once.
vector<ListingToCheck> ClaimListingChecks(ClientContext &context, const vector<const BaseTableRef *> &refs) {
	vector<ListingToCheck> unchecked;
	for (auto ref : refs) {
		auto schema = NamedSchema(context, *ref);
		if (schema && schema->Tables().ClaimListingCheck(context)) {
			auto &catalog = schema->ParentCatalog().Cast<TolvaneCatalog>();
			unchecked.push_back({schema->Tables(), catalog, catalog.Session()});
		}
	}
	return unchecked;
}

//! Whether the statement is an auto-commit INSERT into the table the connection's statement before committed into,
//! whose listing that commit's answer checked; the listing is then claimed as checked.
bool InsertCheckedByLastCommit(ClientContext &context, const NamedTables &named) {
	if (!named.insert_target || !context.transaction.IsAutoCommit()) {
		return false;
	}
	auto schema = NamedSchema(context, *named.insert_target);
	return schema && schema->Tables().ClaimCheckedByLastCommit(context, named.insert_target->table_name);
}

//! The checks of the listings, alongside the statement's snapshot requests: the first on the statement's own thread
//! once those requests are sent, which spares it a thread to wake and then to be woken by, the others on kept
//! threads of their sessions. None outlives the object.
class ListingChecks {
public:
	ListingChecks(ClientContext &context, const vector<ListingToCheck> &listings)
	    : context(context), listings(listings) {
		for (idx_t i = 1; i < listings.size(); i++) {
			auto &set = listings[i].set.get();
			beside.push_back(
			    listings[i].session.get().request_threads->Run([&context, &set]() { set.CheckListing(context); }));
		}
	}

	//! The requests the checks send beside the first wave: one version ask for each catalog, however many of its
	//! schemas' listings they check (the listing itself follows the version's answer, past that wave).
	idx_t VersionAsks() const {
		vector<const TolvaneCatalog *> catalogs;
		for (auto &listing : listings) {
			auto catalog = &listing.catalog.get();
			if (std::find(catalogs.begin(), catalogs.end(), catalog) == catalogs.end()) {
				catalogs.push_back(catalog);
			}
		}
		return catalogs.size();
	}
	//! The first check, on the caller's thread, once; what fails in it is raised by Await.
	void RunFirst() {
		if (listings.empty() || first_ran) {
			return;
		}
		first_ran = true;
		try {
			listings[0].set.get().CheckListing(context);
		} catch (...) {
			first_failure = std::current_exception();
		}
	}
	//! Every check's end; raises the first failure, in the order of the checks.
	void Await() {
		RunFirst();
		auto failure = first_failure;
		for (auto &check : beside) {
			try {
				check.Get();
			} catch (std::exception &) {
				failure = failure ? failure : std::current_exception();
			}
		}
		beside.clear();
		if (failure) {
			std::rethrow_exception(failure);
		}
	}

private:
	ClientContext &context;
	const vector<ListingToCheck> &listings;
	bool first_ran = false;
	std::exception_ptr first_failure;
	vector<TolvaneKeptWork<void>> beside;
};

//! The service tables (no view stand-ins, which are never asked for) a SELECT names, each once. Only the
//! schemas' tables are looked in: a view's lookup asks the service for its definition, which its binding asks for
//! again.
vector<reference<TolvaneTableEntry>> NamedServiceTables(ClientContext &context,
                                                        const vector<const BaseTableRef *> &refs) {
	vector<reference<TolvaneTableEntry>> tables;
	for (auto ref : refs) {
		auto schema = NamedSchema(context, *ref);
		auto entry = schema ? schema->Tables().GetEntryCached(context, ref->table_name) : nullptr;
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

//! One table's snapshot request and, once its answer names the files, their signing, on a thread of its own.
struct SnapshotAsk {
	SnapshotAsk(TolvaneSession &session, TolvaneTableEntry &table, shared_ptr<const TolvaneSnapshotCache::Entry> cached,
	            std::future<shared_ptr<const TolvaneSnapshotAnswer>> answer, std::shared_future<void> work,
	            bool waited_at_statement_end)
	    : session(session), table(table), cached(std::move(cached)), answer(std::move(answer)), work(std::move(work)),
	      waited_at_statement_end(waited_at_statement_end) {
	}
	SnapshotAsk(SnapshotAsk &&other) noexcept = default;
	~SnapshotAsk() {
		if (work.valid() && !waited_at_statement_end) {
			work.wait();
		}
	}

	TolvaneSession &session;
	TolvaneTableEntry &table;
	shared_ptr<const TolvaneSnapshotCache::Entry> cached;
	std::future<shared_ptr<const TolvaneSnapshotAnswer>> answer;
	//! The request's work, which goes on to sign the table's files: the bind that needs them waits for it, the
	//! statement's end when the signing was kept for it, and this when nothing else would.
	std::shared_future<void> work;
	bool waited_at_statement_end;
};

//! Keeps what the bind of the table would keep of the answer; an answer the bind must act on itself (the table
//! gone or protected) is left to that bind, which asks again.
void RememberAnswer(ClientContext &context, SnapshotAsk &ask) {
	auto delivered = ask.answer.get();
	auto &answer = *delivered;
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

//! The snapshot the answer leaves the table in, null when the bind is to act on the answer itself.
const TolvaneSnapshot *AnsweredSnapshot(const TolvaneSnapshotAnswer &answer,
                                        const shared_ptr<const TolvaneSnapshotCache::Entry> &cached) {
	if (answer.relation_protected || answer.not_found) {
		return nullptr;
	}
	if (answer.not_modified) {
		return cached ? &cached->snapshot : nullptr;
	}
	return &answer.snapshot;
}

// Sends the table's snapshot request, unless the statement holds its snapshot already, and signs its files as
// soon as the answer came (unless its scans run on the service, which never reads the files). The answer is handed
// over before the signing, which the statement waits for only where it needs the files.
void AskSnapshot(ClientContext &context, TolvaneTableEntry &table, optional_ptr<const TolvaneSigningAhead> signing,
                 vector<SnapshotAsk> &asks) {
	auto &catalog = table.ParentCatalog().Cast<TolvaneCatalog>();
	if (!catalog.session) {
		return;
	}
	auto &session = *catalog.session;
	TolvaneSessionTableKey key {&session, table.catalog_id, table.schema_id, table.table_id};
	if (TolvaneStatementSnapshotOf(context, key)) {
		return;
	}
	auto cached_entry = TolvaneScanCaches::Of(session).snapshots.Get(table.catalog_id, table.schema_id, table.table_id);
	auto cached = cached_entry ? make_shared_ptr<const TolvaneSnapshotCache::Entry>(std::move(*cached_entry))
	                           : shared_ptr<const TolvaneSnapshotCache::Entry>();
	auto etag = cached ? cached->etag : string();
	std::optional<TolvaneSigningAhead> sign_with;
	if (signing && !table.LocalExecutionDisabled(context)) {
		sign_with = *signing;
	}
	auto delivered = make_shared_ptr<std::promise<shared_ptr<const TolvaneSnapshotAnswer>>>();
	auto answer = delivered->get_future();
	auto catalog_id = table.catalog_id;
	auto schema_id = table.schema_id;
	auto table_id = table.table_id;
	auto work = session.request_threads
	                ->Run([&context, &session, catalog_id, schema_id, table_id, cached, etag, sign_with, delivered]() {
		                TolvaneInterruptScope interrupt_scope(context);
		                shared_ptr<const TolvaneSnapshotAnswer> answer;
		                try {
			                answer = make_shared_ptr<const TolvaneSnapshotAnswer>(
			                    TolvaneRestClient(session).GetSnapshot(catalog_id, schema_id, table_id, etag));
		                } catch (...) {
			                delivered->set_exception(std::current_exception());
			                return;
		                }
		                delivered->set_value(answer);
		                auto snapshot = sign_with ? AnsweredSnapshot(*answer, cached) : nullptr;
		                if (snapshot) {
			                try {
				                sign_with->Sign(context, session, catalog_id, schema_id, table_id, *snapshot);
			                } catch (std::exception &) {
				                // The bind signs what is missing and reports the failure itself.
			                }
		                }
	                })
	                .Share();
	auto kept = sign_with && TolvaneKeepSigningAhead(context, key, work);
	asks.emplace_back(session, table, std::move(cached), std::move(answer), std::move(work), kept);
}

//! Whether the text may name tables whose listings or snapshots are worth asking for ahead: these words begin none.
bool MayNameTablesToAskAhead(ClientContext &context, const string &text) {
	static const unordered_set<string> others {"MERGE", "CREATE", "DROP", "BEGIN", "COMMIT", "ROLLBACK", "CHECKPOINT"};
	string first;
	string second;
	TolvaneLeadingKeywords(text, first, second);
	if (first == "INSERT") {
		// Inside a transaction a listing is checked once: the text of each INSERT of a batch need not be parsed twice.
		return context.transaction.IsAutoCommit();
	}
	return others.count(first) == 0;
}

//! The SELECT, INSERT, UPDATE, DELETE or ALTER TABLE ... ADD COLUMN the text holds, also as the statement a PREPARE
//! binds (`prepared` then set).
bool ParsedStatement(ClientContext &context, const TolvaneStatementText &text, optional_ptr<SQLStatement> &statement,
                     bool &prepared) {
	if (!MayNameTablesToAskAhead(context, text.Text())) {
		return false;
	}
	statement = text.Single();
	if (!statement) {
		return false;
	}
	prepared = statement->type == StatementType::PREPARE_STATEMENT;
	if (prepared) {
		statement = statement->Cast<PrepareStatement>().statement.get();
	}
	if (!statement) {
		return false;
	}
	switch (statement->type) {
	case StatementType::SELECT_STATEMENT:
	case StatementType::INSERT_STATEMENT:
	case StatementType::UPDATE_STATEMENT:
	case StatementType::DELETE_STATEMENT:
		return true;
	default:
		return IsAddColumn(*statement);
	}
}

//! Upload slots asked for the table an auto-commit INSERT names, beside the check of its schema's listing, for the
//! insert to take once the check confirmed the name.
class TolvaneStagingAhead : public ClientContextState {
public:
	static constexpr const char *KEY = "tolvane_staging_ahead";

	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override {
		Forget();
	}
	void Keep(TolvaneSessionTableKey key, std::shared_future<TolvaneStagingAnswer> answer) {
		lock_guard<mutex> guard(lock);
		kept = Kept {key, std::move(answer)};
	}
	//! The slots asked for the table, once; none for another table.
	std::optional<std::shared_future<TolvaneStagingAnswer>> Take(const TolvaneSessionTableKey &key) {
		lock_guard<mutex> guard(lock);
		if (!kept || !(kept->key == key)) {
			return std::nullopt;
		}
		auto answer = std::move(kept->answer);
		kept.reset();
		return answer;
	}

private:
	struct Kept {
		TolvaneSessionTableKey key;
		std::shared_future<TolvaneStagingAnswer> answer;
	};
	void Forget() {
		std::optional<Kept> forgotten;
		{
			lock_guard<mutex> guard(lock);
			forgotten.swap(kept);
		}
		// Dropped outside the lock: a request still under way is waited for here, so none outlives its statement.
	}

	mutex lock;
	std::optional<Kept> kept;
};

// An INSERT of listed rows outside a transaction always sends its rows to the table's upload slots, unless the
// service runs it: those slots are asked for the table the kept listing names, alongside the listing's check. Should
// the check give the name to another table, the insert asks for its own.
void AskStagingAhead(ClientContext &context, const NamedTables &tables, SQLStatement &statement,
                     const vector<ListingToCheck> &unchecked, bool checked_by_last_commit) {
	if (!tables.insert_target || !context.transaction.IsAutoCommit()) {
		return;
	}
	auto &insert = statement.Cast<InsertStatement>();
	if (!insert.GetValuesList() || insert.on_conflict_info) {
		return;
	}
	auto schema = NamedSchema(context, *tables.insert_target);
	if (!schema) {
		return;
	}
	bool checked_now = checked_by_last_commit;
	for (auto &listing : unchecked) {
		checked_now = checked_now || &listing.set.get() == &schema->Tables();
	}
	auto entry = checked_now ? schema->Tables().GetEntryCached(context, tables.insert_target->table_name) : nullptr;
	auto table = entry ? dynamic_cast<TolvaneTableEntry *>(entry.get()) : nullptr;
	auto &catalog = schema->ParentCatalog().Cast<TolvaneCatalog>();
	if (!table || table->view_stand_in || !catalog.session || table->LocalExecutionDisabled(context)) {
		return;
	}
	auto &session = *catalog.session;
	auto catalog_id = table->catalog_id;
	auto schema_id = table->schema_id;
	auto table_id = table->table_id;
	auto answer =
	    std::async(std::launch::async, [&context, &session, catalog_id, schema_id, table_id]() {
		    TolvaneInterruptScope interrupt_scope(context);
		    return TolvaneRestClient(session).CreateStaging(catalog_id, schema_id, table_id, TOLVANE_INTENT_APPEND, 1);
	    }).share();
	TolvaneConnectionStateCreatingIfMissing<TolvaneStagingAhead>(context)->Keep(
	    TolvaneSessionTableKey {&session, catalog_id, schema_id, table_id}, std::move(answer));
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
	// The engine parses the statement itself and reports what fails.
	auto reading = TolvaneStatementReadingOf(context, text);
	optional_ptr<SQLStatement> statement;
	bool prepared = false;
	if (!ParsedStatement(context, *reading, statement, prepared)) {
		return;
	}
	// These lookups are the binder's own, a moment early: what fails in them fails the statement, as it would there.
	auto named = NamedTablesOf(*statement);
	auto refs = named.All();
	auto checked_by_last_commit = InsertCheckedByLastCommit(context, named);
	// Claimed before the listings are loaded: a set this statement lists afresh needs no check.
	auto unchecked = ClaimListingChecks(context, refs);
	ListNamedSchemasAtOnce(context, refs);
	auto tables = NamedServiceTables(context, named.read);
	if (tables.size() < 2 && unchecked.empty() && !checked_by_last_commit) {
		return;
	}
	ListingChecks checks(context, unchecked);
	if (!prepared) {
		AskStagingAhead(context, named, *statement, unchecked, checked_by_last_commit);
	}
	// A PREPARE runs nothing: its files are signed when it is executed. One table's bind signs them itself, and
	// UPDATE and DELETE run on the service, which reads no file this client signs; nor does a change of columns.
	TolvaneSigningAhead signing(context);
	auto reads_files_here =
	    statement->type == StatementType::SELECT_STATEMENT || statement->type == StatementType::INSERT_STATEMENT;
	auto signing_ahead = prepared || tables.size() < 2 || !reads_files_here ? nullptr : &signing;
	// What fails here leaves no check behind: those on other threads are waited for as `checks` goes.
	AskInWaves<SnapshotAsk>(
	    tables,
	    [&](TolvaneTableEntry &table, vector<SnapshotAsk> &asks) { AskSnapshot(context, table, signing_ahead, asks); },
	    [&](SnapshotAsk &ask) { RememberAnswer(context, ask); }, checks.VersionAsks(), [&]() { checks.RunFirst(); });
	// A name the service gave another table meanwhile is bound to that one; its snapshot is asked by its bind.
	checks.Await();
}

std::optional<TolvaneStagingAnswer> TolvaneTakeStagingAhead(ClientContext &context, const TolvaneSessionTableKey &key) {
	auto ahead = TolvaneExistingConnectionState<TolvaneStagingAhead>(context);
	auto answer = ahead ? ahead->Take(key) : std::nullopt;
	if (!answer) {
		return std::nullopt;
	}
	return answer->get();
}

} // namespace duckdb
