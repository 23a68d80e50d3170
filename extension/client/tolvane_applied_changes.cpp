/*
 * Remembers which changes the server applied at once, so that an interrupt or a rollback doesn't
 * hide them. Record collects them for the running statement. QueryEnd empties that list, names it
 * in an interrupt's error and, outside autocommit, warns and adds it to the transaction's list,
 * which TakeTransactionChanges hands over and the next TransactionBegin clears. One state per
 * ClientContext holds both lists, guarded by `lock`.
 */
#include "client/tolvane_applied_changes.hpp"

#include "client/tolvane_log_redact.hpp"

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
	string interrupted = InterruptException::INTERRUPT_MESSAGE;
	// A message that is just the interrupt's own text leaves an empty rest, one that begins with
	// it leaves what follows, and any other is added whole after a space.
	auto rest = StringUtil::StartsWith(interrupt_message, interrupted) ? interrupt_message.substr(interrupted.size())
	                                                                   : " " + interrupt_message;
	return interrupted + " The interrupt came after the server had applied " + StringUtil::Join(changes, "; ") +
	       ", which stays applied." + rest;
}

} // namespace

TolvaneAppliedChanges &TolvaneAppliedChanges::Get(ClientContext &context) {
	return *context.registered_state->GetOrCreate<TolvaneAppliedChanges>("tolvane_applied_changes");
}

void TolvaneAppliedChanges::Warn(ClientContext &context, const string &text) {
	EmitTolvaneWarning(text);
	DUCKDB_LOG_WARNING(context, "tolvane: " + RedactSensitive(text));
}

void TolvaneAppliedChanges::Record(ClientContext &context, const string &what) {
	auto &changes = Get(context);
	// Only a transaction's list names the statement; the engine keeps its text only while it runs.
	auto &transaction = context.transaction;
	auto running = !transaction.IsAutoCommit() && transaction.HasActiveTransaction() &&
	               transaction.GetActiveQuery() != MAXIMUM_QUERY_ID;
	auto query = running ? context.GetCurrentQuery() : string();
	lock_guard<mutex> guard(changes.lock);
	// Only a statement's first change sets the text, put on one line; later ones just join the
	// list.
	if (changes.statement_changes.empty()) {
		StringUtil::Trim(query);
		changes.statement = StringUtil::Replace(query, "\n", " ");
	}
	changes.statement_changes.push_back(what);
}

vector<string> TolvaneAppliedChanges::TakeTransactionChanges() {
	lock_guard<mutex> guard(lock);
	auto taken = std::move(transaction_changes);
	transaction_changes.clear();
	return taken;
}

void TolvaneAppliedChanges::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	lock_guard<mutex> guard(lock);
	if (statement_changes.empty()) {
		return;
	}
	auto changes = std::move(statement_changes);
	// Emptied however the statement ended, so the next one doesn't inherit its changes.
	statement_changes.clear();
	if (error && error->HasError() && error->Type() == ExceptionType::INTERRUPT) {
		*error = ErrorData(ExceptionType::INTERRUPT, InterruptedAfter(error->RawMessage(), changes));
	}
	// Under autocommit nothing is kept past the statement.
	if (context.transaction.HasActiveTransaction() && !context.transaction.IsAutoCommit()) {
		auto applied = StringUtil::Join(changes, "; ");
		// A statement S with changes a and b is kept as "S" (a; b).
		transaction_changes.push_back("\"" + statement + "\" (" + applied + ")");
		// Said now, while the user still looks at the statement: a ROLLBACK later succeeds as a local one does.
		Warn(context, StringUtil::Format("\"%s\" was applied on the server at once (%s); it stays applied even if "
		                                 "this transaction rolls back.",
		                                 TolvaneShortenForMessage(statement), applied));
	}
}

void TolvaneAppliedChanges::TransactionBegin(MetaTransaction &transaction, ClientContext &context) {
	lock_guard<mutex> guard(lock);
	// Drops what an earlier transaction left untaken, so that it isn't laid to this one.
	transaction_changes.clear();
}

} // namespace duckdb
