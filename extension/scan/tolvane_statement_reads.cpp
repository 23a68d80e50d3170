#include "scan/tolvane_statement_reads.hpp"

#include "client/tolvane_connection_state.hpp"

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

void SetReadsFlag(ClientContext &context, bool TolvaneStatementReads::*flag) {
	auto reads = TolvaneConnectionStateCreatingIfMissing<TolvaneStatementReads>(context);
	lock_guard<mutex> guard(reads->lock);
	(*reads).*flag = true;
}

} // namespace

void TolvaneStatementReads::QueryBegin(ClientContext &context) {
	lock_guard<mutex> guard(lock);
	read_refused_relation = false;
	statement_snapshots.clear();
}

void TolvaneStatementReads::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	lock_guard<mutex> guard(lock);
	statement_snapshots.clear();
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
                                      const TolvaneStatementSnapshot &snapshot) {
	auto reads = TolvaneExistingConnectionState<TolvaneStatementReads>(context);
	if (reads) {
		lock_guard<mutex> guard(reads->lock);
		reads->statement_snapshots.emplace(table, snapshot);
	}
}

} // namespace duckdb
