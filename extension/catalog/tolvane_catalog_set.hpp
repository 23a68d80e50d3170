#pragma once

#include "catalog/tolvane_own_changes.hpp"

#include "duckdb/common/atomic.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_ptr.hpp"

#include <chrono>
#include <functional>

namespace duckdb {

class Catalog;
class CatalogEntry;
class ClientContext;
class TolvaneEntryEpochs;

//! Builds the entry of one listed record when it is first asked for; answers null, with `refusal` set to what a
//! lookup of the name reports, when the record cannot stand for an entry.
using TolvaneDeferredEntry = std::function<unique_ptr<CatalogEntry>(ClientContext &context, string &refusal)>;

//! The clock a set spaces its refreshes on a miss by: the steady clock's now, unless a caller hands in another.
using TolvaneSteadyNow = std::function<std::chrono::steady_clock::time_point()>;

//! What one listing of the service produced.
struct TolvaneCatalogListing {
	case_insensitive_map_t<unique_ptr<CatalogEntry>> entries;
	//! Listed records whose entries are built only when a lookup or a scan of the set reaches them.
	case_insensitive_map_t<TolvaneDeferredEntry> deferred;
	//! Listed names whose records were refused as their entries were built, with what a lookup reports.
	case_insensitive_map_t<string> refused;
	//! Every name the service listed, skipped ones included.
	case_insensitive_set_t listed_names;
	//! The listing's entity tag, empty when the service sent none.
	string etag;
	//! Asked by a statement that lists the set: every entry is wanted at once, not only those looked up.
	bool build_entries = false;
};

//! A lazily loaded, case-insensitive map from name to catalog entry, mirrored from one service listing: loaded
//! on first use, reloaded in full after MarkStale, refreshed when a name it lacks is asked for (at most once per
//! name in 2 seconds). Entries taken out stay valid until no transaction that could have reached them runs.
class TolvaneCatalogSet {
public:
	TolvaneCatalogSet(Catalog &catalog, TolvaneEntryEpochs &epochs,
	                  TolvaneSteadyNow now = std::chrono::steady_clock::now);
	virtual ~TolvaneCatalogSet();

	//! True only when this call performed the load.
	bool EnsureLoaded(ClientContext &context);
	//! EnsureLoaded in two halves, so that the listing can be asked on another thread while the statement's waits:
	//! the first enlists the statement's transaction, on its own thread; the second reads nothing of the context
	//! but whether its statement was interrupted.
	void EnlistTransaction(ClientContext &context);
	//! `build_entries`: the statement is to list the set.
	bool LoadUnlessLoaded(ClientContext &context, bool build_entries = false);
	bool IsLoaded() const;
	void MarkStale();
	//! Looks the name up, refreshing from the service on a miss.
	optional_ptr<CatalogEntry> GetEntry(ClientContext &context, const string &name);
	//! Looks the name up without a refresh on a miss.
	optional_ptr<CatalogEntry> GetEntryCached(ClientContext &context, const string &name);
	//! Lookup in the listing as the service gives it now, which is loaded again first: the service said that it
	//! knows the name, which another connection may have taken since this one's listing.
	optional_ptr<CatalogEntry> GetEntryListedAgain(ClientContext &context, const string &name);
	//! `fn` runs under the set's lock and must not call back into the set.
	void Scan(ClientContext &context, const std::function<void(CatalogEntry &)> &fn);
	//! Installs an entry the extension created; while the set is not loaded it is kept aside instead.
	CatalogEntry &InsertEntry(const string &name, unique_ptr<CatalogEntry> entry);
	void RemoveEntry(const string &name);
	//! Puts `replacement` in the place of `current`, unless the set holds another entry under the name by now.
	void ReplaceEntry(const string &name, CatalogEntry &current, unique_ptr<CatalogEntry> replacement);
	//! Retires every entry and marks the set not loaded.
	void ClearEntries();
	//! True when the set is loaded and the connection's transaction has not checked its listing yet, which then
	//! counts as checked; a set not loaded counts as checked as well, as its load lists it afresh.
	bool ClaimListingCheck(ClientContext &context);
	//! Asks the service whether its listing changed since the set's was taken, and takes the new one in full when it
	//! did, so that each name stands for the object the service gives it now. Reads nothing of the context but
	//! whether its statement was interrupted.
	void CheckListing(ClientContext &context);
	//! An auto-commit statement committed rows into table `name` of the set: its answer tells that the table took
	//! them under the id its name stood for, which is what the next statement's check of the listing would confirm.
	void NoteCommitInto(ClientContext &context, const string &name);
	//! True, the listing then counting as checked in this transaction, when the last auto-commit statement of the
	//! connection that reached a listing committed into table `name` of the set: a run of single-row INSERTs checks
	//! the listing once, as one transaction of them does.
	bool ClaimCheckedByLastCommit(ClientContext &context, const string &name);
	//! The sets whose listings the connection's last committed transaction checked (or loaded afresh), by identity:
	//! they may be gone by then.
	static vector<idx_t> ListingsCheckedLast(ClientContext &context);
	//! Counts those listings as checked in the connection's running transaction: a connection that carries on, a
	//! moment later, the work of the one that checked them for the same statement.
	static void CountListingsChecked(ClientContext &context, const vector<idx_t> &sets);
	//! Whether the current statement of the connection claimed the check of this set's listing.
	bool CheckedInThisStatement(ClientContext &context);
	//! Both, once per transaction of the connection.
	void CheckListingOncePerTransaction(ClientContext &context);

protected:
	//! Lists the service once; builds entries for the listed names not in `names_to_skip`. Runs without the
	//! set's locks held on its entries and touches no member of the set.
	virtual void LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
	                         const case_insensitive_set_t &names_to_skip) = 0;
	//! Lists the service in full unless its listing still carries `etag`; false, `listing` untouched, when it does.
	//! A set that does not check its listing answers false.
	virtual bool ListIfChanged(ClientContext &context, const string &etag, TolvaneCatalogListing &listing);
	//! The version tag of the set's catalog as the service gives it now: while it stays that of the listing, no name
	//! of the catalog changed. Empty when unknown, the listing then being asked with its own tag.
	virtual TolvaneCatalogVersion AskCatalogVersion(ClientContext &context);
	//! The version tag the catalog last noted, which the service gave at or before this moment.
	virtual TolvaneCatalogVersion NotedCatalogVersion();

	Catalog &catalog;

private:
	//! Names the set beyond its life, as its address cannot: a set made after another is freed may take its address.
	const idx_t identity;

	struct RetiredEntries {
		uint64_t retired_at;
		vector<unique_ptr<CatalogEntry>> entries;
	};
	using Clock = std::chrono::steady_clock;

	optional_ptr<CatalogEntry> RefreshOnMiss(ClientContext &context, const string &name);
	//! Needs entries_lock. Raises the refusal of a name whose record was refused; builds a deferred entry.
	optional_ptr<CatalogEntry> FindLocked(ClientContext &context, const string &name);
	//! Needs entries_lock. Moves a deferred name into the entries, or into the refusals when its record is refused.
	optional_ptr<CatalogEntry> BuildDeferredLocked(ClientContext &context,
	                                               case_insensitive_map_t<TolvaneDeferredEntry>::iterator pending);
	//! Needs entries_lock. Builds every deferred entry, on several threads when there are many.
	void BuildAllDeferredLocked(ClientContext &context);
	//! Needs entries_lock. Takes in what a listing produced for names the set does not hold yet.
	void AdoptLocked(TolvaneCatalogListing &listing);
	//! Needs entries_lock. Frees what no running transaction can reach, then retires every entry.
	void RetireAllLocked();
	//! Needs load_lock and entries_lock. Makes a full listing the set's entries.
	void TakeFullListingLocked(TolvaneCatalogListing &listing);
	//! Needs load_lock. The catalog's version moved from the listing's by this attachment's own changes alone, which
	//! the entries took in place as they were made.
	bool MovedOnlyByOwnChanges(const TolvaneCatalogVersion &version) const;
	//! Needs entries_lock.
	void RetireLocked(vector<unique_ptr<CatalogEntry>> entries);

	TolvaneEntryEpochs &epochs;
	TolvaneSteadyNow now;
	mutex entries_lock;
	mutex load_lock;
	atomic<bool> loaded;
	case_insensitive_map_t<unique_ptr<CatalogEntry>> entries;
	//! Listed names whose entries are not built yet; never also in `entries`.
	case_insensitive_map_t<TolvaneDeferredEntry> deferred;
	case_insensitive_map_t<Clock::time_point> miss_times;
	//! Listed names whose records were refused when their entries were to be built, with what a lookup reports.
	case_insensitive_map_t<string> refused;
	vector<RetiredEntries> retired;
	vector<unique_ptr<CatalogEntry>> parked;
	//! The entity tag of the last full listing; under load_lock.
	string listing_etag;
	//! The catalog's version when the listing was asked or last found current, its tag empty when unknown; under
	//! load_lock.
	TolvaneCatalogVersion listing_version;
	//! An entry was installed or removed here since: the tag no longer describes the entries, and the service's
	//! listing may come back to it (a table made here, then dropped by another client).
	atomic<bool> changed_since_listing;
	//! An entry was installed or removed here since the listing's version was taken.
	atomic<bool> changed_since_version;
};

} // namespace duckdb
