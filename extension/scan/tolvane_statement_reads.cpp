/*
 * Keeps what a connection's current statement or transaction has read: table snapshots, two flags
 * and signing work started ahead. The query and transaction callbacks end the life of the
 * snapshots and wait for the signings, while the free functions find the connection's state and
 * touch it under its mutex. Those that only look the state up do nothing or report a miss when
 * there is none, so TolvaneRegisterStatementReads or a flag setter must have created it first.
 */
#include "scan/tolvane_statement_reads.hpp"

#include "client/common/tolvane_connection_state.hpp"

#include "duckdb/common/numeric_utils.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/transaction/transaction_context.hpp"

namespace duckdb {

namespace {

//! A flag of the connection's statement reads; false when it has none.
bool ReadsFlag(ClientContext &context, bool TolvaneStatementReads::*flag) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (!reads) {
		return false;
	}
	lock_guard<mutex> guard(reads->lock);
	return (*reads).*flag;
}

// Creates the state when missing, unlike ReadsFlag, so that the flag is not lost.
void SetReadsFlag(ClientContext &context, bool TolvaneStatementReads::*flag) {
	auto reads = TolvaneConnectionStateCreatingIfMissing<TolvaneStatementReads>(context);
	lock_guard<mutex> guard(reads->lock);
	(*reads).*flag = true;
}

} // namespace

void TolvaneStatementReads::QueryBegin(ClientContext &context) {
	// AwaitSigningsAhead takes `lock` itself, so it must run before the guard. `plans_only` is not
	// reset below.
	AwaitSigningsAhead();
	lock_guard<mutex> guard(lock);
	read_refused_relation = false;
	current_in_statement.clear();
	ForgetSnapshotsOutsideTransaction(context);
}

void TolvaneStatementReads::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	AwaitSigningsAhead();
	lock_guard<mutex> guard(lock);
	ForgetSnapshotsOutsideTransaction(context);
}

void TolvaneStatementReads::AwaitSigningsAhead() {
	map<TolvaneSessionTableKey, std::shared_future<void>> pending;
	{
		lock_guard<mutex> guard(lock);
		// Swapping the map out empties it and lets the waits run without the lock, so other
		// threads that need it can go on. wait() does not rethrow, so a failed signing raises
		// nothing here.
		pending.swap(signings_ahead);
	}
	for (auto &signing : pending) {
		signing.second.wait();
	}
}

void TolvaneStatementReads::TransactionCommit(MetaTransaction &transaction, ClientContext &context) {
	lock_guard<mutex> guard(lock);
	// Clears whatever the auto-commit mode, unlike the statement callbacks, as the transaction
	// these snapshots belong to has ended.
	statement_snapshots.clear();
}

void TolvaneStatementReads::TransactionRollback(MetaTransaction &transaction, ClientContext &context) {
	TransactionCommit(transaction, context);
}

// Needs `lock` held by the caller.
void TolvaneStatementReads::ForgetSnapshotsOutsideTransaction(ClientContext &context) {
	// An explicit transaction reads each table in the snapshot it first read it in, as the engine's own tables do.
	if (context.transaction.IsAutoCommit()) {
		statement_snapshots.clear();
	}
}

void TolvaneRegisterStatementReads(ClientContext &context) {
	TolvaneConnectionStateCreatingIfMissing<TolvaneStatementReads>(context);
}

void TolvaneNoteRefusedRelation(ClientContext &context) {
	SetReadsFlag(context, &TolvaneStatementReads::read_refused_relation);
}

bool TolvaneStatementReadRefusedRelation(ClientContext &context) {
	return ReadsFlag(context, &TolvaneStatementReads::read_refused_relation);
}

void TolvaneMarkPlansOnly(ClientContext &context) {
	SetReadsFlag(context, &TolvaneStatementReads::plans_only);
}

bool TolvanePlansOnly(ClientContext &context) {
	return ReadsFlag(context, &TolvaneStatementReads::plans_only);
}

std::optional<TolvaneStatementSnapshot> TolvaneStatementSnapshotOf(ClientContext &context,
                                                                   const TolvaneSessionTableKey &table) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (!reads) {
		return std::nullopt;
	}
	lock_guard<mutex> guard(reads->lock);
	auto entry = reads->statement_snapshots.find(table);
	if (entry == reads->statement_snapshots.end()) {
		return std::nullopt;
	}
	return entry->second;
}

void TolvaneRememberStatementSnapshot(ClientContext &context, const TolvaneSessionTableKey &table,
                                      TolvaneStatementSnapshot snapshot) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (reads) {
		lock_guard<mutex> guard(reads->lock);
		// Moved in: a snapshot may list thousands of files.
		if (reads->statement_snapshots.try_emplace(table, std::move(snapshot)).second) {
			// Only a newly kept snapshot marks the table; when one was kept before, it stays and
			// the passed one is dropped.
			reads->current_in_statement.insert(table);
		}
	}
}

// True for the first note of a table in a statement, false later or without state. In an explicit
// transaction, a second statement finds the kept snapshot but an emptied set, so it gets true once
// more; a table whose snapshot was first remembered in this statement gets false.
bool TolvaneNoteCurrentInStatement(ClientContext &context, const TolvaneSessionTableKey &table) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (!reads) {
		return false;
	}
	lock_guard<mutex> guard(reads->lock);
	return reads->current_in_statement.insert(table).second;
}

void TolvaneForgetKeptSnapshots(ClientContext &context, const void *session, optional_idx table_id) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (!reads) {
		return;
	}
	lock_guard<mutex> guard(reads->lock);
	auto &kept = reads->statement_snapshots;
	for (auto entry = kept.begin(); entry != kept.end();) {
		// Slot 0 of the key is the session and slot 3 the table id. An invalid `table_id` matches
		// every table of the session; with 7, only its entries whose slot 3 is 7 go, whatever the
		// other slots hold.
		auto written = std::get<0>(entry->first) == session &&
		               (!table_id.IsValid() || std::get<3>(entry->first) == NumericCast<int64_t>(table_id.GetIndex()));
		entry = written ? kept.erase(entry) : std::next(entry);
	}
}

bool TolvaneKeepSigningAhead(ClientContext &context, const TolvaneSessionTableKey &table,
                             std::shared_future<void> signing) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (!reads) {
		return false;
	}
	lock_guard<mutex> guard(reads->lock);
	// Kept work is waited for only at the statement's end, and dropping it waits for nothing: one already kept for
	// the table stays, and the later one is left to its asker, which waits for it.
	return reads->signings_ahead.emplace(table, std::move(signing)).second;
}

void TolvaneAwaitSigningAhead(ClientContext &context, const TolvaneSessionTableKey &table) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (!reads) {
		return;
	}
	std::shared_future<void> signing;
	{
		lock_guard<mutex> guard(reads->lock);
		auto found = reads->signings_ahead.find(table);
		if (found == reads->signings_ahead.end()) {
			return;
		}
		// The copied future stays valid once the lock is released, even if AwaitSigningsAhead
		// empties the map. The entry is not removed here, so a later call for the table returns at
		// once when the work is done.
		signing = found->second;
	}
	signing.wait();
}

} // namespace duckdb
