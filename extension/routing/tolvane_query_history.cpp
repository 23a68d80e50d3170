/*
 * Reports statements that touch a service catalog to the service's query history, as a start
 * followed by a finish. Marking queues at most one report per session while a statement is planned
 * or bound; the first task to run sends the queued starts, and QueryEnd sends the starts still
 * missing and then the finishes. The lock guards the queue but is released before each request.
 * Failures in marking or sending are swallowed so that they cannot fail the statement, and a
 * forwarded statement sends nothing from here once its flag is set.
 */
#include "routing/tolvane_query_history.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "client/tolvane_log_redact.hpp"
#include "client/tolvane_rest_client.hpp"
#include "routing/tolvane_remote_exec_query.hpp"
#include "routing/tolvane_sql_text.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/main/prepared_statement_data.hpp"

namespace duckdb {

namespace {

bool HistoryEnabled(ClientContext &context) {
	Value value;
	// An unset or NULL setting counts as enabled.
	if (!context.TryGetCurrentSetting("tolvane_enable_query_history", value) || value.IsNull()) {
		return true;
	}
	return BooleanValue::Get(value.DefaultCastAs(LogicalType::BOOLEAN));
}

// Statements that describe or prepare another statement are not runs of their own.
bool TextIsReported(const string &text) {
	string first;
	string second;
	TolvaneLeadingKeywords(text, first, second);
	if (first == "EXPLAIN") {
		// EXPLAIN ANALYZE really runs the statement it describes, unlike a plain EXPLAIN.
		return second == "ANALYZE";
	}
	return first != "PREPARE" && first != "DESCRIBE" && first != "SHOW";
}

shared_ptr<TolvaneQueryHistoryState> StateOf(ClientContext &context) {
	if (!context.registered_state) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	return context.registered_state->GetOrCreate<TolvaneQueryHistoryState>(TolvaneQueryHistoryState::KEY);
}

// Any failure leaves the report without an id, so no finish follows it.
int64_t SendStart(TolvaneQueryHistoryState::PendingReport &report) {
	try {
		TolvaneRestClient client(*report.session);
		return client.StartQueryHistory(report.catalog_id, report.text);
	} catch (...) {
		return -1;
	}
}

// Whole milliseconds, rounded toward zero.
int64_t DurationMs(std::chrono::steady_clock::duration elapsed) {
	// For example, 1999999 ns gives 1 and 999999 ns gives 0.
	return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
}

// A remote query or the fallback at the root stands for the whole statement, which the service runs and records
// itself.
bool RunByTheService(const PhysicalOperator &root) {
	return root.type == PhysicalOperatorType::EXTENSION &&
	       (root.GetName() == PhysicalTolvaneRemoteQuery::NAME || root.GetName() == "TOLVANE_FALLBACK");
}

void MarkDatabase(ClientContext &context, const string &name) {
	auto database = DatabaseManager::Get(context).GetDatabase(context, name);
	if (database && database->GetCatalog().GetCatalogType() == "tolvane") {
		TolvaneQueryHistoryState::MarkQuery(context, database->GetCatalog().Cast<TolvaneCatalog>());
	}
}

} // namespace

TolvaneQueryHistoryState::~TolvaneQueryHistoryState() {
}

void TolvaneQueryHistoryState::MarkQuery(ClientContext &context, TolvaneCatalog &catalog) {
	try {
		if (!HistoryEnabled(context)) {
			return;
		}
		auto text = TolvaneCurrentStatementText(context);
		if (text.empty() || !TextIsReported(text)) {
			return;
		}
		auto state = StateOf(context);
		auto &session = catalog.Session();
		unique_lock<mutex> guard(state->lock);
		// Catalogs that share a session share one report, which keeps the catalog id and start
		// time of the first one marked.
		for (auto &report : state->reports) {
			if (report.session.get() == &session) {
				return;
			}
		}
		PendingReport report;
		report.attached_database = catalog.GetAttached().shared_from_this();
		report.session = &session;
		report.catalog_id = catalog.catalog_id;
		report.text = std::move(text);
		report.marked_at = std::chrono::steady_clock::now();
		state->reports.push_back(std::move(report));
		if (state->execution_started) {
			// SendPendingStarts takes the same mutex, so holding it across the call would
			// deadlock.
			guard.unlock();
			state->SendPendingStarts();
		} else {
			state->starts_pending = true;
		}
	} catch (...) {
	}
}

void TolvaneQueryHistoryState::MarkFallbackQuery(ClientContext &context) {
	try {
		auto state = StateOf(context);
		lock_guard<mutex> guard(state->lock);
		// Also silences reports queued earlier for this statement: SendPendingStarts stops on this
		// flag and QueryEnd discards the queue.
		state->forwarded = true;
	} catch (...) {
	}
}

void TolvaneQueryHistoryState::MarkPreparedRun(ClientContext &context, PreparedStatementData &prepared) {
	try {
		if (!prepared.physical_plan || RunByTheService(prepared.physical_plan->Root())) {
			return;
		}
		// The databases come from the properties stored with the prepared plan. One that is both
		// read and modified is still queued once, since MarkQuery skips a session it already
		// holds.
		for (auto &read : prepared.properties.read_databases) {
			MarkDatabase(context, read.first);
		}
		for (auto &modified : prepared.properties.modified_databases) {
			MarkDatabase(context, modified.first);
		}
	} catch (...) {
	}
}

void TolvaneQueryHistoryState::QueryBegin(ClientContext &context) {
	lock_guard<mutex> guard(lock);
	ResetLocked();
}

void TolvaneQueryHistoryState::OnTaskStart(ClientContext &context) {
	if (!execution_started) {
		execution_started = true;
	}
	// Several tasks may see the flag set, but the exchange lets only one of them go on to send.
	if (starts_pending && starts_pending.exchange(false)) {
		try {
			SendPendingStarts();
		} catch (...) {
		}
	}
}

void TolvaneQueryHistoryState::SendPendingStarts() {
	while (true) {
		PendingReport report;
		{
			lock_guard<mutex> guard(lock);
			if (forwarded) {
				return;
			}
			auto waiting = std::find_if(reports.begin(), reports.end(),
			                            [](const PendingReport &queued) { return !queued.start_sent; });
			if (waiting == reports.end()) {
				return;
			}
			// Set under the lock and before the request, so that another thread's pass skips this
			// report and a failed start is not retried. The copy lets the request run without the
			// lock.
			waiting->start_sent = true;
			report = *waiting;
		}
		auto query_id = SendStart(report);
		if (query_id < 0) {
			continue;
		}
		lock_guard<mutex> guard(lock);
		// Searched again by session, because the queue may have grown or been emptied during the
		// request, leaving the earlier iterator invalid.
		for (auto &queued : reports) {
			if (queued.session == report.session) {
				queued.query_id = query_id;
				break;
			}
		}
	}
}

void TolvaneQueryHistoryState::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	try {
		vector<PendingReport> ended;
		bool was_forwarded;
		{
			lock_guard<mutex> guard(lock);
			// Moving the queue out and resetting in one locked step leaves nothing behind for the
			// next statement.
			ended = std::move(reports);
			was_forwarded = forwarded;
			ResetLocked();
		}
		if (was_forwarded) {
			return;
		}
		for (auto &report : ended) {
			// A statement that ended before any task sent its start still gets one here, as the
			// finish needs the id it returns.
			if (!report.start_sent) {
				report.start_sent = true;
				report.query_id = SendStart(report);
			}
			SendFinish(report, error);
		}
	} catch (...) {
	}
}

void TolvaneQueryHistoryState::SendFinish(PendingReport &report, optional_ptr<ErrorData> error) {
	if (report.query_id < 0) {
		return;
	}
	try {
		// Counted from the moment of marking, so planning done after that is included.
		auto duration_ms = DurationMs(std::chrono::steady_clock::now() - report.marked_at);
		bool failed = error && error->HasError();
		// The error text passes through redaction before it leaves the process; a successful run
		// sends an empty message.
		auto message = failed ? RedactSensitive(error->Message()) : string();
		TolvaneRestClient client(*report.session);
		client.FinishQueryHistory(report.catalog_id, report.query_id, !failed, duration_ms, message);
	} catch (...) {
	}
}

// The caller must hold the lock, as QueryBegin and QueryEnd do.
void TolvaneQueryHistoryState::ResetLocked() {
	reports.clear();
	forwarded = false;
	starts_pending = false;
	execution_started = false;
}

} // namespace duckdb
