#include "catalog/tolvane_transaction.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "catalog/tolvane_transaction_manager.hpp"
#include "client/rest/tolvane_applied_changes.hpp"
#include "client/rest/tolvane_change_outcome.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/transaction/transaction_context.hpp"

namespace duckdb {

TolvaneTransaction::TolvaneTransaction(TolvaneTransactionManager &manager, ClientContext &context,
                                       TolvaneCatalog &catalog)
    : Transaction(manager, context), catalog(catalog), entry_epoch(catalog.entry_epochs.EnterTransaction()) {
}

TolvaneTransaction::~TolvaneTransaction() {
	catalog.entry_epochs.LeaveTransaction(entry_epoch);
}

namespace {

// Another connection's check of the listing may bind the same service table to a new entry mid-transaction.
bool SameServiceTable(const TolvaneTableEntry &a, const TolvaneTableEntry &b) {
	return a.schema_id == b.schema_id && a.table_id == b.table_id;
}

} // namespace

TolvaneTransaction &TolvaneTransaction::Get(ClientContext &context, TolvaneCatalog &catalog) {
	return Transaction::Get(context, catalog).Cast<TolvaneTransaction>();
}

TolvaneHeldInsert &TolvaneTransaction::HeldInsertInto(TolvaneTableEntry &table,
                                                      const std::function<unique_ptr<TolvaneHeldInsert>()> &make) {
	auto existing = HeldInsertFor(table);
	if (existing) {
		return *existing;
	}
	held.emplace_back(table, make());
	return *held.back().second;
}

optional_ptr<TolvaneHeldInsert> TolvaneTransaction::HeldInsertFor(const TolvaneTableEntry &table) {
	for (auto &entry : held) {
		if (SameServiceTable(entry.first.get(), table)) {
			return entry.second.get();
		}
	}
	return nullptr;
}

idx_t TolvaneTransaction::HeldRowCount() const {
	idx_t rows = 0;
	for (auto &entry : held) {
		rows += entry.second->RowCount();
	}
	return rows;
}

void TolvaneTransaction::NoteResolvedTable(const SchemaCatalogEntry &schema, const string &name) {
	resolved_tables[schema].insert(name);
}

bool TolvaneTransaction::ResolvedTable(const SchemaCatalogEntry &schema, const string &name) const {
	auto names = resolved_tables.find(schema);
	return names != resolved_tables.end() && names->second.count(name);
}

void TolvaneTransaction::ForgetResolvedTables() {
	resolved_tables.clear();
}

string TolvaneTransaction::RowsText(const HeldTable &table) {
	return StringUtil::Format("the %llu row(s) this transaction inserted into \"%s\"",
	                          static_cast<unsigned long long>(table.second->RowCount()), table.first.get().name);
}

void TolvaneTransaction::CommitHeld(ClientContext &context, const string &when) {
	auto inserts = std::move(held);
	held.clear();
	rows_of_unknown_outcome.clear();
	// Each table commits on its own on the service: a conflict known of any table must stop the first commit, not
	// only its own. The columns are asked for at once, while the first table's rows are written and uploaded.
	for (auto &insert : inserts) {
		insert.second->AskColumns(context);
	}
	bool checking_every_table = false;
	bool every_table_checked = false;
	auto check_every_table = [&]() {
		if (every_table_checked) {
			return;
		}
		checking_every_table = true;
		for (auto &insert : inserts) {
			insert.second->CheckColumns();
		}
		checking_every_table = false;
		every_table_checked = true;
	};
	for (idx_t i = 0; i < inserts.size(); i++) {
		try {
			inserts[i].second->Commit(context, check_every_table);
		} catch (std::exception &failure) {
			if (TolvaneSaysOutcomeUnknown(ErrorData(failure).RawMessage())) {
				rows_of_unknown_outcome = RowsText(inserts[i]);
			}
			if (inserts.size() == 1) {
				throw;
			}
			// Found before the first commit request: none of the tables' rows was sent.
			if (checking_every_table) {
				ErrorData error(failure);
				if (error.Type() == ExceptionType::TRANSACTION) {
					throw TransactionException("%s, nor were those of the other tables of this transaction: none "
					                           "was sent",
					                           error.RawMessage());
				}
				throw;
			}
			// Each table's rows commit on their own on the service: say what became of each.
			vector<string> names;
			for (auto &insert : inserts) {
				names.push_back(insert.first.get().name);
			}
			throw IOException("%s: the rows of each table are committed on the server on their own: %s", when,
			                  EachTablesOutcome(names, i, ErrorData(failure).RawMessage()));
		}
	}
}

string TolvaneTransaction::EachTablesOutcome(const vector<string> &names, idx_t failed, const string &error) {
	string text;
	for (idx_t i = 0; i < names.size(); i++) {
		auto rows = StringUtil::Format("the rows of \"%s\"", names[i]);
		if (i < failed) {
			text += rows + " were committed; ";
		} else if (i == failed) {
			text += rows + (TolvaneSaysOutcomeUnknown(error) ? " have an unknown outcome: " : " were not committed: ") +
			        error + "; ";
		} else {
			text += rows + " were not committed (not sent); ";
		}
	}
	text.resize(text.size() - 2);
	// The last table's error may end its own sentence.
	return StringUtil::EndsWith(text, ".") ? text : text + ".";
}

void TolvaneBeforeAppliedAtOnce(ClientContext &context, TolvaneCatalog &catalog) {
	if (context.transaction.IsAutoCommit()) {
		return;
	}
	static constexpr const char *WHEN = "Tolvane: committing the rows this transaction inserted before this statement";
	auto &transaction = TolvaneTransaction::Get(context, catalog);
	// What this connection applies may give a name to another object, or to none.
	transaction.ForgetResolvedTables();
	try {
		transaction.CommitHeld(context, WHEN);
	} catch (std::exception &failure) {
		ErrorData error(failure);
		auto reason = TolvaneOutcomeUnknownReason(error.RawMessage());
		if (reason.empty()) {
			throw;
		}
		// Said of this statement, which was never sent, and of the rows that may be in their table; those of the
		// tables before them were committed, and say so themselves.
		auto rows = transaction.RowsOfUnknownOutcome();
		TolvaneAppliedChanges::RecordUnknownOutcome(context, rows + ", committed before it");
		if (StringUtil::StartsWith(error.RawMessage(), WHEN)) {
			// The rows of several tables: the error says what became of each.
			throw;
		}
		throw IOException("Tolvane: this statement was not sent: %s went to the server first, and that commit's "
		                  "outcome is unknown (%s); the rows may have landed in the table. Check the table before "
		                  "running the transaction again.",
		                  rows, reason);
	}
}

} // namespace duckdb
