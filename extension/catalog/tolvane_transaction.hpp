#pragma once

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/reference_map.hpp"
#include "duckdb/transaction/transaction.hpp"

#include <functional>

namespace duckdb {

class ColumnDataCollection;
class SchemaCatalogEntry;
class TolvaneCatalog;
class TolvaneTableEntry;
class TolvaneTransactionManager;

//! What an explicit transaction holds of its INSERTs into one table until its COMMIT; the layer that writes rows
//! makes it.
class TolvaneHeldInsert {
public:
	virtual ~TolvaneHeldInsert() = default;
	//! Starts asking the service for the table's current columns, which the held rows must still match; once.
	virtual void AskColumns(ClientContext &context) = 0;
	//! Raises when another client added or dropped a column of the table since the transaction inserted into it.
	virtual void CheckColumns() = 0;
	//! Commits the held rows on the service, for the statement that `context` runs; `before_applying` runs right
	//! before the first request that would apply them, and may raise to keep them from it.
	virtual void Commit(ClientContext &context, const std::function<void()> &before_applying) = 0;
	virtual idx_t RowCount() const = 0;
	//! Every row held so far, in the table's column order and in pieces in the order held (none empty): what a read
	//! of the table in the transaction adds to its snapshot.
	virtual const vector<unique_ptr<ColumnDataCollection>> &Rows() const = 0;

	template <class TARGET>
	TARGET &Cast() {
		DynamicCastCheck<TARGET>(this);
		return reinterpret_cast<TARGET &>(*this);
	}
};

//! Holds the rows an explicit transaction inserts, one held insert per table, until its COMMIT commits each table's
//! rows at once, or until a statement that the service applies at once, which every other write is. While it runs,
//! the catalog entries its statements reached stay valid.
class TolvaneTransaction : public Transaction {
public:
	TolvaneTransaction(TolvaneTransactionManager &manager, ClientContext &context, TolvaneCatalog &catalog);
	~TolvaneTransaction() override;

	//! The connection's transaction on the catalog.
	static TolvaneTransaction &Get(ClientContext &context, TolvaneCatalog &catalog);
	//! What the transaction holds for `table`, made by `make` for its first INSERT; ROLLBACK drops it.
	TolvaneHeldInsert &HeldInsertInto(TolvaneTableEntry &table,
	                                  const std::function<unique_ptr<TolvaneHeldInsert>()> &make);
	//! What the transaction holds for `table`; null when it holds nothing.
	optional_ptr<TolvaneHeldInsert> HeldInsertFor(const TolvaneTableEntry &table);
	//! Commits the held rows, each table's in one commit in the order of their first INSERT, for the statement that
	//! `context` runs, once every table's columns were found unchanged; `when` opens the message of a failure
	//! ("Tolvane COMMIT").
	void CommitHeld(ClientContext &context, const string &when);
	//! How many rows wait for COMMIT.
	idx_t HeldRowCount() const;
	//! Notes that a statement of the transaction resolved `name` of `schema` to a table.
	void NoteResolvedTable(const SchemaCatalogEntry &schema, const string &name);
	//! Whether a statement of the transaction resolved `name` of `schema` to a table: a name the service no longer
	//! lists then stands for a table that another connection dropped meanwhile.
	bool ResolvedTable(const SchemaCatalogEntry &schema, const string &name) const;
	void ForgetResolvedTables();
	//! The rows whose commit the last `CommitHeld` sent without learning its outcome, for a message; empty when
	//! none. The tables committed before them were applied, and those after them never sent.
	const string &RowsOfUnknownOutcome() const {
		return rows_of_unknown_outcome;
	}

	TolvaneCatalog &catalog;

private:
	const uint64_t entry_epoch;
	//! Each table's rows with their outcome, once those at `failed` failed with `error`.
	static string EachTablesOutcome(const vector<string> &names, idx_t failed, const string &error);
	using HeldTable = std::pair<reference<TolvaneTableEntry>, unique_ptr<TolvaneHeldInsert>>;
	static string RowsText(const HeldTable &table);

	vector<HeldTable> held;
	string rows_of_unknown_outcome;
	reference_map_t<const SchemaCatalogEntry, case_insensitive_set_t> resolved_tables;
};

//! Before a statement that the service applies at once: the rows the transaction holds for the catalog are
//! committed first, so that what the service applies keeps the statements' order.
void TolvaneBeforeAppliedAtOnce(ClientContext &context, TolvaneCatalog &catalog);

} // namespace duckdb
