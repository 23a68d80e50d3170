#pragma once

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_idx.hpp"
#include "duckdb/common/set.hpp"
#include "duckdb/main/client_context_state.hpp"

#include <future>
#include <optional>
#include <tuple>

namespace duckdb {

//! The snapshot a statement read a table in, with the entity tag of the answer that delivered it.
struct TolvaneStatementSnapshot {
	TolvaneSnapshot snapshot;
	string etag;
	//! A row-level policy protects the table, whose snapshot the service refuses: `snapshot` holds only the id that
	//! its schema's listing gave as current, and `etag` that listing's tag.
	bool relation_protected = false;
};

//! A table as one session sees it: (session, catalog id, schema id, table id).
using TolvaneSessionTableKey = std::tuple<const void *, int64_t, int64_t, int64_t>;

//! What the scans of the connection's current statement read, for the layers above to ask once it is planned.
class TolvaneStatementReads : public ClientContextState {
public:
	static constexpr const char *KEY = "tolvane_statement_reads";

	void QueryBegin(ClientContext &context) override;
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	void TransactionCommit(MetaTransaction &transaction, ClientContext &context) override;
	void TransactionRollback(MetaTransaction &transaction, ClientContext &context) override;

	mutex lock;
	//! Stays readable until the next statement begins.
	bool read_refused_relation = false;
	//! The snapshot of each table the current statement scans, asked for once, so that all its scans of one table
	//! read the same rows; kept for the rest of an explicit transaction.
	map<TolvaneSessionTableKey, TolvaneStatementSnapshot> statement_snapshots;
	//! The tables the current statement knows to be as the transaction first read them: first read by it, or
	//! checked against the service.
	set<TolvaneSessionTableKey> current_in_statement;
	//! The connection's statements are only planned, never run.
	bool plans_only = false;
	//! The signings of the current statement's tables sent before their binds, which wait for them; the statement
	//! waits for the rest when it ends, so that none outlives it.
	map<TolvaneSessionTableKey, std::shared_future<void>> signings_ahead;

private:
	//! Under `lock`.
	void ForgetSnapshotsOutsideTransaction(ClientContext &context);
	void AwaitSigningsAhead();
};

//! Gives the connection its statement reads unless it has them; the snapshots of a statement are remembered only
//! on a connection that has them before the statement begins.
void TolvaneRegisterStatementReads(ClientContext &context);
void TolvaneNoteRefusedRelation(ClientContext &context);
bool TolvaneStatementReadRefusedRelation(ClientContext &context);
//! Marks the connection's statements as planned to learn what they read, never run: their scans take the session's
//! cached snapshot of a table where there is one, rather than asking the service, as the statement that runs does.
void TolvaneMarkPlansOnly(ClientContext &context);
bool TolvanePlansOnly(ClientContext &context);
//! The snapshot the current statement already read the table in; empty when none, or when the connection has no
//! statement reads that would see the statement end.
std::optional<TolvaneStatementSnapshot> TolvaneStatementSnapshotOf(ClientContext &context,
                                                                   const TolvaneSessionTableKey &table);
void TolvaneRememberStatementSnapshot(ClientContext &context, const TolvaneSessionTableKey &table,
                                      TolvaneStatementSnapshot snapshot);
//! Notes that the current statement knows the table to be as the transaction first read it; false when it knew so
//! already.
bool TolvaneNoteCurrentInStatement(ClientContext &context, const TolvaneSessionTableKey &table);
//! A write of the connection's own moved the tables of `session` on: the rest of its explicit transaction reads them
//! in the snapshot they are in then. With a table id, that table alone.
void TolvaneForgetKeptSnapshots(ClientContext &context, const void *session, optional_idx table_id = optional_idx());
//! Keeps a signing of the table's files sent ahead of its bind; false, keeping nothing, when the connection has no
//! statement reads that would see the statement end or one is kept for the table already.
bool TolvaneKeepSigningAhead(ClientContext &context, const TolvaneSessionTableKey &table,
                             std::shared_future<void> signing);
//! Waits for the signing sent ahead for the table, if there is one; what it failed to sign is signed by the caller.
void TolvaneAwaitSigningAhead(ClientContext &context, const TolvaneSessionTableKey &table);

} // namespace duckdb
