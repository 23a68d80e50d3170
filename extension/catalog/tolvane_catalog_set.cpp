#include "catalog/tolvane_catalog_set.hpp"

#include "catalog/tolvane_entry_epochs.hpp"
#include "client/common/tolvane_connection_state.hpp"
#include "client/threads/tolvane_interrupt.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/main/client_context_state.hpp"
#include "duckdb/parallel/task_scheduler.hpp"
#include "duckdb/transaction/transaction.hpp"
#include "duckdb/transaction/transaction_context.hpp"

#include <future>
#include <optional>
#include <thread>

namespace duckdb {

namespace {

const case_insensitive_set_t kNoSkipHydration;

// A name missed by a refresh is not looked for on the service again until this much time has passed.
constexpr std::chrono::nanoseconds MISS_THROTTLE {2000000000};
constexpr idx_t MAX_MISS_TIMES = 1023;
// A scan builds its deferred entries on several threads once there are this many of them.
constexpr idx_t PARALLEL_BUILD_MINIMUM = 4096;
constexpr idx_t BUILD_BATCH = 512;

//! The catalog sets whose listings the connection's transaction checked.
class TolvaneListingChecks : public ClientContextState {
public:
	static constexpr const char *KEY = "tolvane_listing_checks";

	void TransactionCommit(MetaTransaction &transaction, ClientContext &context) override {
		lock_guard<mutex> guard(lock);
		checked_before.clear();
		for (auto &set : checked) {
			checked_before.push_back(set.first);
		}
		// A transaction that reached no listing (a statement of local tables only, or the preparation of the run's
		// next INSERT) leaves a run of INSERTs going, committed or not.
		if (committed_now || (!checked.empty() && !claimed_by_commit)) {
			committed_before = std::move(committed_now);
		}
		committed_now.reset();
		claimed_by_commit = false;
		checked.clear();
		versions.clear();
	}
	void TransactionRollback(MetaTransaction &transaction, ClientContext &context) override {
		lock_guard<mutex> guard(lock);
		if (!checked.empty() || committed_now) {
			committed_before.reset();
		}
		checked.clear();
		versions.clear();
		checked_before.clear();
		committed_now.reset();
		claimed_by_commit = false;
	}
	//! False when the set was checked already; `query` is the statement that claims it.
	bool Claim(idx_t set, idx_t query) {
		lock_guard<mutex> guard(lock);
		return checked.emplace(set, query).second;
	}
	//! The catalog's version as `ask` gives it, asked once in statement `query` however many of its sets check.
	TolvaneCatalogVersion VersionOf(const Catalog &catalog, idx_t query,
	                                const std::function<TolvaneCatalogVersion()> &ask) {
		std::shared_future<TolvaneCatalogVersion> asked;
		std::promise<TolvaneCatalogVersion> answer;
		{
			lock_guard<mutex> guard(lock);
			auto found = versions.find(&catalog);
			if (found != versions.end() && found->second.first == query) {
				asked = found->second.second;
			} else {
				versions[&catalog] = std::make_pair(query, answer.get_future().share());
			}
		}
		if (asked.valid()) {
			return asked.get();
		}
		try {
			auto version = ask();
			answer.set_value(version);
			return version;
		} catch (...) {
			answer.set_exception(std::current_exception());
			throw;
		}
	}
	vector<idx_t> CheckedBefore() {
		lock_guard<mutex> guard(lock);
		return checked_before;
	}
	//! Counts the sets as checked in the running transaction, under no statement of it.
	void CountChecked(const vector<idx_t> &sets) {
		lock_guard<mutex> guard(lock);
		for (auto set : sets) {
			checked.emplace(set, MAXIMUM_QUERY_ID);
		}
	}
	void NoteCommitted(idx_t set, const string &name) {
		lock_guard<mutex> guard(lock);
		committed_now = Committed {set, name};
	}
	//! Claims the set when the transaction just before this one committed into its table `name`.
	bool ClaimCommitted(idx_t set, const string &name) {
		lock_guard<mutex> guard(lock);
		if (!committed_before || committed_before->set != set || !StringUtil::CIEquals(committed_before->name, name)) {
			return false;
		}
		// Under no statement: the listing was not asked, so a name missing from it is still worth a refresh.
		checked.emplace(set, MAXIMUM_QUERY_ID);
		claimed_by_commit = true;
		return true;
	}
	bool CheckedIn(idx_t set, idx_t query) {
		lock_guard<mutex> guard(lock);
		auto found = checked.find(set);
		return query != MAXIMUM_QUERY_ID && found != checked.end() && found->second == query;
	}

private:
	struct Committed {
		idx_t set;
		string name;
	};

	mutex lock;
	//! The sets the transaction checked, each with the statement that checked it.
	unordered_map<idx_t, idx_t> checked;
	//! The version of each catalog whose sets the transaction checked, with the statement that asked it.
	unordered_map<const Catalog *, std::pair<idx_t, std::shared_future<TolvaneCatalogVersion>>> versions;
	//! The sets the last committed transaction checked.
	vector<idx_t> checked_before;
	//! The table an auto-commit INSERT of this transaction committed into, and that of the one before.
	std::optional<Committed> committed_now;
	std::optional<Committed> committed_before;
	//! The transaction's listing was claimed as checked by committed_before.
	bool claimed_by_commit = false;
};

// The statement running on the connection; a connection outside any transaction runs none.
idx_t CurrentStatement(ClientContext &context) {
	return context.transaction.HasActiveTransaction() ? context.transaction.GetActiveQuery() : MAXIMUM_QUERY_ID;
}

CatalogEntry &Dereference(const unique_ptr<CatalogEntry> &entry) {
	if (!entry) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	return *entry;
}

} // namespace

namespace {

idx_t NextCatalogSetIdentity() {
	static std::atomic<idx_t> next {0};
	return next++;
}

} // namespace

TolvaneCatalogSet::TolvaneCatalogSet(Catalog &catalog, TolvaneEntryEpochs &epochs, TolvaneSteadyNow now)
    : catalog(catalog), identity(NextCatalogSetIdentity()), epochs(epochs), now(std::move(now)), loaded(false),
      changed_since_listing(false), changed_since_version(false) {
}

TolvaneCatalogSet::~TolvaneCatalogSet() {
}

// The entries in use are reached through the catalog's transaction, which pins them.
void TolvaneCatalogSet::EnlistTransaction(ClientContext &context) {
	Transaction::Get(context, catalog);
}

bool TolvaneCatalogSet::IsLoaded() const {
	return loaded;
}

optional_ptr<CatalogEntry> TolvaneCatalogSet::FindLocked(ClientContext &context, const string &name) {
	auto found = entries.find(name);
	if (found != entries.end()) {
		return found->second.get();
	}
	auto pending = deferred.find(name);
	if (pending != deferred.end()) {
		auto entry = BuildDeferredLocked(context, pending);
		if (entry) {
			return entry;
		}
	}
	auto refusal = refused.find(name);
	if (refusal != refused.end()) {
		throw CatalogException(refusal->second);
	}
	return nullptr;
}

optional_ptr<CatalogEntry>
TolvaneCatalogSet::BuildDeferredLocked(ClientContext &context,
                                       case_insensitive_map_t<TolvaneDeferredEntry>::iterator pending) {
	string refusal;
	auto built = pending->second(context, refusal);
	if (!refusal.empty()) {
		refused[pending->first] = std::move(refusal);
		deferred.erase(pending);
		return nullptr;
	}
	auto &entry = Dereference(built);
	entries.emplace(pending->first, std::move(built));
	deferred.erase(pending);
	return &entry;
}

void TolvaneCatalogSet::BuildAllDeferredLocked(ClientContext &context) {
	auto threads = MinValue<idx_t>(NumericCast<idx_t>(TaskScheduler::GetScheduler(context).NumberOfThreads()),
	                               deferred.size() / PARALLEL_BUILD_MINIMUM);
	if (threads < 2) {
		while (!deferred.empty()) {
			BuildDeferredLocked(context, deferred.begin());
		}
		return;
	}
	struct Pending {
		case_insensitive_map_t<TolvaneDeferredEntry>::iterator record;
		unique_ptr<CatalogEntry> entry;
		string refusal;
		bool built = false;
	};
	vector<Pending> pending;
	pending.reserve(deferred.size());
	for (auto it = deferred.begin(); it != deferred.end(); ++it) {
		pending.push_back(Pending {it, nullptr, string()});
	}
	atomic<idx_t> next_batch {0};
	mutex failure_lock;
	std::exception_ptr failure;
	auto build = [&]() {
		try {
			for (idx_t begin; (begin = next_batch.fetch_add(BUILD_BATCH)) < pending.size();) {
				auto end = MinValue<idx_t>(begin + BUILD_BATCH, pending.size());
				for (auto i = begin; i < end; i++) {
					auto &item = pending[i];
					item.entry = item.record->second(context, item.refusal);
					item.built = true;
				}
			}
		} catch (...) {
			lock_guard<mutex> guard(failure_lock);
			failure = failure ? failure : std::current_exception();
			// The other threads stop at their next batch.
			next_batch = pending.size();
		}
	};
	vector<std::thread> helpers;
	for (idx_t i = 1; i < threads; i++) {
		helpers.emplace_back(build);
	}
	build();
	for (auto &helper : helpers) {
		helper.join();
	}
	entries.reserve(entries.size() + pending.size());
	for (auto &item : pending) {
		if (!item.built) {
			continue;
		}
		if (item.refusal.empty()) {
			Dereference(item.entry);
			entries.emplace(item.record->first, std::move(item.entry));
		} else {
			refused[item.record->first] = std::move(item.refusal);
		}
		deferred.erase(item.record);
	}
	if (failure) {
		std::rethrow_exception(failure);
	}
}

void TolvaneCatalogSet::RetireLocked(vector<unique_ptr<CatalogEntry>> taken) {
	if (taken.empty()) {
		return;
	}
	retired.push_back(RetiredEntries {epochs.Retire(), std::move(taken)});
}

void TolvaneCatalogSet::RetireAllLocked() {
	vector<RetiredEntries> still_reachable;
	for (auto &batch : retired) {
		if (!epochs.Reclaimable(batch.retired_at)) {
			still_reachable.push_back(std::move(batch));
		}
	}
	retired = std::move(still_reachable);
	vector<unique_ptr<CatalogEntry>> taken;
	for (auto &entry : entries) {
		taken.push_back(std::move(entry.second));
	}
	for (auto &entry : parked) {
		taken.push_back(std::move(entry));
	}
	entries.clear();
	deferred.clear();
	parked.clear();
	RetireLocked(std::move(taken));
}

void TolvaneCatalogSet::AdoptLocked(TolvaneCatalogListing &listing) {
	if (entries.empty() && deferred.empty()) {
		// A full load: tens of thousands of names need not be moved one by one.
		entries = std::move(listing.entries);
		deferred = std::move(listing.deferred);
		return;
	}
	for (auto &listed : listing.entries) {
		if (entries.find(listed.first) == entries.end() && deferred.find(listed.first) == deferred.end()) {
			entries[listed.first] = std::move(listed.second);
		}
	}
	for (auto &listed : listing.deferred) {
		if (entries.find(listed.first) == entries.end() && deferred.find(listed.first) == deferred.end()) {
			deferred[listed.first] = std::move(listed.second);
		}
	}
}

bool TolvaneCatalogSet::EnsureLoaded(ClientContext &context) {
	EnlistTransaction(context);
	return LoadUnlessLoaded(context);
}

bool TolvaneCatalogSet::LoadUnlessLoaded(ClientContext &context, bool build_entries) {
	if (loaded) {
		return false;
	}
	lock_guard<mutex> load_guard(load_lock);
	if (loaded) {
		return false;
	}
	TolvaneCatalogListing listing;
	listing.build_entries = build_entries;
	// Read before the listing is asked: a version older than the listing only costs the next check a listing.
	auto version = NotedCatalogVersion();
	TolvaneInterruptScope interrupt_scope(context);
	LoadEntries(context, listing, kNoSkipHydration);
	{
		lock_guard<mutex> guard(entries_lock);
		TakeFullListingLocked(listing);
	}
	listing_version = std::move(version);
	loaded = true;
	return true;
}

void TolvaneCatalogSet::TakeFullListingLocked(TolvaneCatalogListing &listing) {
	RetireAllLocked();
	AdoptLocked(listing);
	refused = std::move(listing.refused);
	miss_times.clear();
	listing_etag = std::move(listing.etag);
	changed_since_listing = false;
	changed_since_version = false;
}

bool TolvaneCatalogSet::ListIfChanged(ClientContext &context, const string &etag, TolvaneCatalogListing &listing) {
	return false;
}

TolvaneCatalogVersion TolvaneCatalogSet::AskCatalogVersion(ClientContext &context) {
	return TolvaneCatalogVersion();
}

TolvaneCatalogVersion TolvaneCatalogSet::NotedCatalogVersion() {
	return TolvaneCatalogVersion();
}

bool TolvaneCatalogSet::MovedOnlyByOwnChanges(const TolvaneCatalogVersion &version) const {
	if (!version.own_changes.IsValid() || !listing_version.own_changes.IsValid()) {
		return false;
	}
	auto own = version.own_changes.GetIndex();
	auto before = listing_version.own_changes.GetIndex();
	return own > before && TolvaneVersionMovedBy(listing_version.tag, version.tag, own - before);
}

bool TolvaneCatalogSet::ClaimListingCheck(ClientContext &context) {
	auto claimed = TolvaneConnectionStateCreatingIfMissing<TolvaneListingChecks>(context)->Claim(
	    identity, CurrentStatement(context));
	return claimed && loaded;
}

void TolvaneCatalogSet::NoteCommitInto(ClientContext &context, const string &name) {
	if (context.transaction.IsAutoCommit()) {
		TolvaneConnectionStateCreatingIfMissing<TolvaneListingChecks>(context)->NoteCommitted(identity, name);
	}
}

bool TolvaneCatalogSet::ClaimCheckedByLastCommit(ClientContext &context, const string &name) {
	auto checks = TolvaneExistingConnectionState<TolvaneListingChecks>(context);
	return loaded && context.transaction.IsAutoCommit() && checks && checks->ClaimCommitted(identity, name);
}

vector<idx_t> TolvaneCatalogSet::ListingsCheckedLast(ClientContext &context) {
	auto checks = TolvaneExistingConnectionState<TolvaneListingChecks>(context);
	return checks ? checks->CheckedBefore() : vector<idx_t>();
}

void TolvaneCatalogSet::CountListingsChecked(ClientContext &context, const vector<idx_t> &sets) {
	if (!sets.empty()) {
		TolvaneConnectionStateCreatingIfMissing<TolvaneListingChecks>(context)->CountChecked(sets);
	}
}

bool TolvaneCatalogSet::CheckedInThisStatement(ClientContext &context) {
	auto checks = TolvaneExistingConnectionState<TolvaneListingChecks>(context);
	return checks && checks->CheckedIn(identity, CurrentStatement(context));
}

void TolvaneCatalogSet::CheckListing(ClientContext &context) {
	lock_guard<mutex> load_guard(load_lock);
	if (!loaded) {
		return;
	}
	TolvaneInterruptScope interrupt_scope(context);
	// Asked before the listing, so that it never names a version the listing does not show yet.
	auto version = TolvaneConnectionStateCreatingIfMissing<TolvaneListingChecks>(context)->VersionOf(
	    catalog, CurrentStatement(context), [&]() { return AskCatalogVersion(context); });
	if (!version.tag.empty() && version.tag == listing_version.tag && !changed_since_version) {
		// No name of the catalog changed since the listing: commits of rows, which each listing record's snapshot
		// shows, need no new listing.
		return;
	}
	if (MovedOnlyByOwnChanges(version)) {
		// The entries took those changes as they were made; the listing's tag still names the listing before them.
		listing_version = std::move(version);
		changed_since_version = false;
		return;
	}
	TolvaneCatalogListing listing;
	if (ListIfChanged(context, changed_since_listing ? string() : listing_etag, listing)) {
		lock_guard<mutex> guard(entries_lock);
		TakeFullListingLocked(listing);
	}
	listing_version = std::move(version);
}

void TolvaneCatalogSet::CheckListingOncePerTransaction(ClientContext &context) {
	if (ClaimListingCheck(context)) {
		CheckListing(context);
	}
}

void TolvaneCatalogSet::MarkStale() {
	loaded = false;
}

optional_ptr<CatalogEntry> TolvaneCatalogSet::GetEntry(ClientContext &context, const string &name) {
	auto just_loaded = EnsureLoaded(context);
	{
		lock_guard<mutex> guard(entries_lock);
		auto entry = FindLocked(context, name);
		// A listing loaded or checked by this statement is as fresh as a refresh would make it.
		if (entry || just_loaded || CheckedInThisStatement(context)) {
			return entry;
		}
	}
	return RefreshOnMiss(context, name);
}

optional_ptr<CatalogEntry> TolvaneCatalogSet::GetEntryCached(ClientContext &context, const string &name) {
	EnsureLoaded(context);
	lock_guard<mutex> guard(entries_lock);
	return FindLocked(context, name);
}

optional_ptr<CatalogEntry> TolvaneCatalogSet::GetEntryListedAgain(ClientContext &context, const string &name) {
	ClearEntries();
	return GetEntry(context, name);
}

optional_ptr<CatalogEntry> TolvaneCatalogSet::RefreshOnMiss(ClientContext &context, const string &name) {
	lock_guard<mutex> load_guard(load_lock);
	case_insensitive_set_t names_to_skip;
	{
		lock_guard<mutex> guard(entries_lock);
		auto entry = FindLocked(context, name);
		if (!loaded || entry) {
			return entry;
		}
		auto missed = miss_times.find(name);
		if (missed != miss_times.end() && now() - missed->second < MISS_THROTTLE) {
			return nullptr;
		}
		for (auto &present : entries) {
			names_to_skip.insert(present.first);
		}
		for (auto &present : deferred) {
			names_to_skip.insert(present.first);
		}
	}
	TolvaneCatalogListing listing;
	TolvaneInterruptScope interrupt_scope(context);
	LoadEntries(context, listing, names_to_skip);

	lock_guard<mutex> guard(entries_lock);
	AdoptLocked(listing);
	for (auto it = deferred.begin(); it != deferred.end();) {
		it = listing.listed_names.count(it->first) ? std::next(it) : deferred.erase(it);
	}
	vector<unique_ptr<CatalogEntry>> vanished;
	for (auto it = entries.begin(); it != entries.end();) {
		if (listing.listed_names.find(it->first) == listing.listed_names.end()) {
			vanished.push_back(std::move(it->second));
			it = entries.erase(it);
		} else {
			++it;
		}
	}
	RetireLocked(std::move(vanished));
	// A refused name is no entry, so it was not skipped: the listing made it deferred again.
	refused.clear();
	if (miss_times.size() > MAX_MISS_TIMES) {
		miss_times.clear();
	}
	auto entry = FindLocked(context, name);
	if (entry) {
		miss_times.erase(name);
	} else {
		miss_times[name] = now();
	}
	return entry;
}

void TolvaneCatalogSet::Scan(ClientContext &context, const std::function<void(CatalogEntry &)> &fn) {
	EnlistTransaction(context);
	LoadUnlessLoaded(context, true);
	lock_guard<mutex> guard(entries_lock);
	BuildAllDeferredLocked(context);
	for (auto &entry : entries) {
		fn(Dereference(entry.second));
	}
}

CatalogEntry &TolvaneCatalogSet::InsertEntry(const string &name, unique_ptr<CatalogEntry> entry) {
	auto &installed = Dereference(entry);
	lock_guard<mutex> guard(entries_lock);
	if (!loaded) {
		// The next full load lists the object from the service instead.
		parked.push_back(std::move(entry));
		return installed;
	}
	deferred.erase(name);
	changed_since_listing = true;
	changed_since_version = true;
	auto existing = entries.find(name);
	if (existing == entries.end()) {
		entries.emplace(name, std::move(entry));
		return installed;
	}
	vector<unique_ptr<CatalogEntry>> replaced;
	replaced.push_back(std::move(existing->second));
	existing->second = std::move(entry);
	RetireLocked(std::move(replaced));
	return installed;
}

void TolvaneCatalogSet::RemoveEntry(const string &name) {
	if (!loaded) {
		return;
	}
	lock_guard<mutex> guard(entries_lock);
	deferred.erase(name);
	changed_since_listing = true;
	changed_since_version = true;
	auto existing = entries.find(name);
	if (existing == entries.end()) {
		return;
	}
	vector<unique_ptr<CatalogEntry>> removed;
	removed.push_back(std::move(existing->second));
	entries.erase(existing);
	RetireLocked(std::move(removed));
}

void TolvaneCatalogSet::ReplaceEntry(const string &name, CatalogEntry &current, unique_ptr<CatalogEntry> replacement) {
	lock_guard<mutex> guard(entries_lock);
	auto existing = entries.find(name);
	if (existing == entries.end() || existing->second.get() != &current) {
		return;
	}
	vector<unique_ptr<CatalogEntry>> replaced;
	replaced.push_back(std::move(existing->second));
	existing->second = std::move(replacement);
	RetireLocked(std::move(replaced));
}

void TolvaneCatalogSet::ClearEntries() {
	lock_guard<mutex> guard(entries_lock);
	RetireAllLocked();
	miss_times.clear();
	refused.clear();
	loaded = false;
}

} // namespace duckdb
