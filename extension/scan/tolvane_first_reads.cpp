/*
 * Keeps the statements of an explicit transaction from mixing two states of one table. A protected
 * table's state is recorded under its key at its first read; a later statement has the recorded
 * state compared with a fresh answer from the service, and is refused when they differ. Both entry
 * points return at once under autocommit or when TolvanePlansOnly holds.
 */
#include "scan/tolvane_first_reads.hpp"

#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_rest_client.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/transaction/transaction_context.hpp"

#include <optional>

namespace duckdb {

namespace {

bool InExplicitTransaction(ClientContext &context) {
	return !context.transaction.IsAutoCommit() && !TolvanePlansOnly(context);
}

//! The protected table as its schema's listing gives it now, asked for unless the listing is still `etag`'s;
//! empty when the listing no longer holds it.
std::optional<TolvaneStatementSnapshot> ProtectedTableNow(TolvaneRestClient &client, const TolvaneFirstReadTable &table,
                                                          const string &etag) {
	auto listing = client.ListTablesByNameIfChanged(std::get<1>(table.key), std::get<2>(table.key), etag);
	TolvaneStatementSnapshot now;
	now.relation_protected = true;
	now.etag = listing.etag;
	if (listing.not_modified) {
		// The listing's tables are not looked at here, so the snapshot id keeps its default and
		// only the tag can tell the caller anything.
		return now;
	}
	for (auto &listed : listing.tables) {
		TolvaneTableInfo info;
		// The id test comes last because ReadListedTable fills `info`; it keeps out a table
		// dropped and created again under the same name.
		if (!StringUtil::CIEquals(listed.name, table.name) ||
		    !TolvaneRestClient::ReadListedTable(listed, info).empty() || info.id != std::get<3>(table.key)) {
			continue;
		}
		now.snapshot.snapshot_id = info.current_snapshot_id;
		return now;
	}
	return std::nullopt;
}

bool StillAsFirstRead(TolvaneRestClient &client, const TolvaneFirstReadTable &table,
                      const TolvaneStatementSnapshot &first) {
	if (first.relation_protected) {
		auto now = ProtectedTableNow(client, table, first.etag);
		// A listing that carries no entity tag proves nothing by an equal, empty one.
		return now && ((!first.etag.empty() && now->etag == first.etag) ||
		               now->snapshot.snapshot_id == first.snapshot.snapshot_id);
	}
	auto now = client.GetSnapshot(std::get<1>(table.key), std::get<2>(table.key), std::get<3>(table.key), first.etag);
	// A table that has become protected or is gone counts as moved, even with an equal snapshot
	// id.
	return now.not_modified ||
	       (!now.relation_protected && !now.not_found && now.snapshot.snapshot_id == first.snapshot.snapshot_id);
}

} // namespace

void TolvaneRememberProtectedFirstRead(ClientContext &context, TolvaneRestClient &client,
                                       const TolvaneFirstReadTable &table) {
	// A state already kept stays: replacing it with a later one would hide a change made in
	// between.
	if (!InExplicitTransaction(context) || TolvaneStatementSnapshotOf(context, table.key)) {
		return;
	}
	auto now = ProtectedTableNow(client, table, string());
	if (now) {
		TolvaneRememberStatementSnapshot(context, table.key, *now);
	}
}

void TolvaneRefuseMovedSinceFirstRead(ClientContext &context, TolvaneRestClient &client,
                                      const TolvaneFirstReadTable &table) {
	if (!InExplicitTransaction(context)) {
		return;
	}
	auto first = TolvaneStatementSnapshotOf(context, table.key);
	// The request to the service comes last, so it is spent only when there is a state to compare
	// and the statement's note calls for it.
	if (!first || !TolvaneNoteCurrentInStatement(context, table.key) || StillAsFirstRead(client, table, *first)) {
		return;
	}
	throw TolvaneRefusal("Tolvane table \"%s\" changed on the server after this transaction first read it, and "
	                     "the server, which runs this statement, sees only its current state, not the rows this "
	                     "transaction read. Nothing was sent, and the transaction stays open: COMMIT or ROLLBACK, "
	                     "then run the statement again.",
	                     table.name);
}

} // namespace duckdb
