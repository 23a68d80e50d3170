#pragma once

#include "duckdb/common/mutex.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace duckdb {

//! The statements of an explicit transaction that the service applied at once, and those whose outcome there is
//! unknown, each with what it did.
struct TolvaneTransactionChanges {
	vector<string> applied;
	vector<string> unknown;

	bool Empty() const {
		return applied.empty() && unknown.empty();
	}
	//! What a rollback leaves on the service, once it dropped `dropped` held rows: "the server applied these
	//! statements ... at once, and they stay applied: ... Only the rest of the transaction was rolled back (...)".
	string RollbackText(idx_t dropped) const;
};

//! What the service applied for a connection's statements. An interrupt that comes once a change is applied says
//! what stays instead of a bare "Interrupted!", and the statements of an explicit transaction that the service
//! applied at once are named as each ends and when the transaction rolls back, since the rollback cannot undo them.
class TolvaneAppliedChanges : public ClientContextState {
public:
	static TolvaneAppliedChanges &Get(ClientContext &context);
	//! The running statement made the service apply `what` (e.g. "3 rows inserted into \"t\"").
	static void Record(ClientContext &context, const string &what);
	//! The running statement sent `what` to the service, which may or may not have applied it.
	static void RecordUnknownOutcome(ClientContext &context, const string &what);

	//! Tells the user `text` as the extension's warnings go (standard error), and in the engine's log at WARNING.
	static void Warn(ClientContext &context, const string &text);

	//! Each statement of the current explicit transaction that the service applied, or may have, with what it did;
	//! the lists are emptied.
	TolvaneTransactionChanges TakeTransactionChanges();

	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	void TransactionBegin(MetaTransaction &transaction, ClientContext &context) override;

private:
	mutex lock;
	string statement;
	vector<string> statement_changes;
	vector<string> statement_unknown;
	TolvaneTransactionChanges transaction_changes;

	void KeepStatementText(ClientContext &context);
};

} // namespace duckdb
