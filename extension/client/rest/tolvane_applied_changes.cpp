/*
 * Keeps, per connection, what its statements made the service apply at once, and words it for the
 * user. Code that sends a change records it while the statement runs; QueryEnd then empties the
 * statement's lists, adds them to the transaction's when that is an explicit one, and may rewrite
 * an interrupt's text. The transaction's lists wait until they are taken or another transaction
 * begins. One mutex guards them all, and KeepStatementText counts on its caller holding it.
 */
#include "client/rest/tolvane_applied_changes.hpp"

#include "client/rest/tolvane_change_outcome.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/logging/logger.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/transaction/transaction_context.hpp"

namespace duckdb {

namespace {

// The interrupt's own text, then what it cut short, if it said more than that it came.
string InterruptedAfter(const string &interrupt_message, const vector<string> &changes) {
	// The engine's message is cut off the front so that it is not said twice: a bare one leaves
	// nothing, while one from TolvaneThrowInterruptedChange leaves its unknown outcome, which then
	// follows the list.
	string interrupted = InterruptException::INTERRUPT_MESSAGE;
	auto rest = StringUtil::StartsWith(interrupt_message, interrupted) ? interrupt_message.substr(interrupted.size())
	                                                                   : " " + interrupt_message;
	return interrupted + " The interrupt came after the server had applied " + StringUtil::Join(changes, "; ") +
	       ", which stays applied." + rest;
}

} // namespace

string TolvaneTransactionChanges::RollbackText(idx_t dropped) const {
	string stays;
	if (!applied.empty()) {
		stays = StringUtil::Format("the server applied these statements of this transaction at once, and they stay "
		                           "applied: %s.",
		                           StringUtil::Join(applied, "; "));
	}
	if (!unknown.empty()) {
		stays += StringUtil::Format("%sthe server may have applied these statements of this transaction, whose "
		                            "outcome is unknown: %s; check the tables they name.",
		                            stays.empty() ? "" : " Besides, ", StringUtil::Join(unknown, "; "));
	}
	return stays + StringUtil::Format(" Only the rest of the transaction was rolled back (%llu inserted row(s) that "
	                                  "waited for COMMIT were dropped).",
	                                  static_cast<unsigned long long>(dropped));
}

TolvaneAppliedChanges &TolvaneAppliedChanges::Get(ClientContext &context) {
	// Created on first use and found again under this key, so all records of a connection meet in
	// one object.
	return *context.registered_state->GetOrCreate<TolvaneAppliedChanges>("tolvane_applied_changes");
}

// Does not take `lock`, since QueryEnd calls it while holding that.
void TolvaneAppliedChanges::Warn(ClientContext &context, const string &text) {
	EmitTolvaneWarning(text);
	DUCKDB_LOG_WARNING(context, "tolvane: " + RedactSensitive(text));
}

void TolvaneAppliedChanges::KeepStatementText(ClientContext &context) {
	// Only a transaction's list names the statement; the engine keeps its text only while it runs.
	auto &transaction = context.transaction;
	auto running = !transaction.IsAutoCommit() && transaction.HasActiveTransaction() &&
	               transaction.GetActiveQuery() != MAXIMUM_QUERY_ID;
	// Only the first record of a statement sets the text, so callers must call this before they
	// add to a list.
	if (!statement_changes.empty() || !statement_unknown.empty()) {
		return;
	}
	// Empty outside an explicit transaction, which also clears the text an earlier statement left.
	auto query = running ? context.GetCurrentQuery() : string();
	StringUtil::Trim(query);
	statement = StringUtil::Replace(query, "\n", " ");
}

void TolvaneAppliedChanges::Record(ClientContext &context, const string &what) {
	auto &changes = Get(context);
	lock_guard<mutex> guard(changes.lock);
	changes.KeepStatementText(context);
	changes.statement_changes.push_back(what);
}

void TolvaneAppliedChanges::RecordUnknownOutcome(ClientContext &context, const string &what) {
	auto &changes = Get(context);
	lock_guard<mutex> guard(changes.lock);
	changes.KeepStatementText(context);
	changes.statement_unknown.push_back(what);
}

// A second call gets empty lists, so no statement is reported twice.
TolvaneTransactionChanges TolvaneAppliedChanges::TakeTransactionChanges() {
	lock_guard<mutex> guard(lock);
	auto taken = std::move(transaction_changes);
	transaction_changes = TolvaneTransactionChanges();
	return taken;
}

void TolvaneAppliedChanges::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	// Held to the end, so nothing called from here may record a change: Record takes the same
	// mutex, which is not recursive.
	lock_guard<mutex> guard(lock);
	auto failed = error && error->HasError();
	// A statement that failed after it was sent, without saying so of anything it recorded, may have been applied.
	if (failed && statement_unknown.empty() && TolvaneSaysOutcomeUnknown(error->RawMessage()) &&
	    !context.transaction.IsAutoCommit()) {
		KeepStatementText(context);
		statement_unknown.push_back("its own change");
	}
	if (statement_changes.empty() && statement_unknown.empty()) {
		return;
	}
	auto changes = std::move(statement_changes);
	auto unknown = std::move(statement_unknown);
	statement_changes.clear();
	statement_unknown.clear();
	// Comes before the test for an explicit transaction, so an interrupted autocommit statement
	// also says what stays applied.
	if (!changes.empty() && failed && error->Type() == ExceptionType::INTERRUPT) {
		*error = ErrorData(ExceptionType::INTERRUPT, InterruptedAfter(error->RawMessage(), changes));
	}
	if (!context.transaction.HasActiveTransaction() || context.transaction.IsAutoCommit()) {
		return;
	}
	auto quoted = "\"" + statement + "\" (";
	if (!changes.empty()) {
		// What it did before it failed is all the service applied of it.
		auto applied = StringUtil::Join(changes, "; ");
		// When part of the outcome is unknown, the statement also gets an entry in `unknown`,
		// which tells of the trouble instead.
		auto failure = failed && unknown.empty() ? "; then the statement itself failed" : "";
		transaction_changes.applied.push_back(quoted + applied + failure + ")");
		if (!failed) {
			// Said now, while the user still looks at the statement: a ROLLBACK later succeeds as a local one does.
			Warn(context, StringUtil::Format("\"%s\" was applied on the server at once (%s); it stays applied even "
			                                 "if this transaction rolls back.",
			                                 TolvaneShortenForMessage(statement), applied));
		}
	}
	if (!unknown.empty()) {
		transaction_changes.unknown.push_back(quoted + StringUtil::Join(unknown, "; ") + ")");
	}
}

void TolvaneAppliedChanges::TransactionBegin(MetaTransaction &transaction, ClientContext &context) {
	lock_guard<mutex> guard(lock);
	// Drops what an earlier transaction left untaken, so that its statements are not named in this
	// one's rollback.
	transaction_changes = TolvaneTransactionChanges();
}

} // namespace duckdb
