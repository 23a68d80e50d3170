/*
 * Tests how TolvaneCatalogSet caches, refreshes and retires entries, against a service listing
 * held in memory and a clock moved by hand. A test scripts names through SetListing; the set pulls
 * them through the LoadEntries or ListIfChanged override once a lookup, scan or check needs them,
 * and the counters show how often it did. CountedEntry counts what was built and freed, which
 * tells whether an entry was reused, replaced or kept alive. Calls between two NextTransaction
 * calls share one transaction, while tests of an entry's lifetime enter and leave epochs
 * themselves.
 */
#include "catalog/tolvane_catalog_set.hpp"
#include "catalog/tolvane_entry_epochs.hpp"

#include "duckdb.hpp"
#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/common/error_data.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace duckdb {

namespace {

// Atomic because a scan may build deferred entries on several threads, and concurrent statements
// may build and free them too.
struct EntryCounts {
	atomic<idx_t> built {0};
	atomic<idx_t> freed {0};
};

class CountedEntry : public CatalogEntry {
public:
	CountedEntry(Catalog &catalog, const string &name, EntryCounts &counts)
	    : CatalogEntry(CatalogType::SCHEMA_ENTRY, catalog, name), counts(counts) {
		counts.built++;
	}
	~CountedEntry() override {
		counts.freed++;
	}

	EntryCounts &counts;
};

//! A set over a scripted service listing.
class ScriptedSet : public TolvaneCatalogSet {
public:
	// The lambda reads `clock` at each call, so a test that advances the member moves the set's
	// time at once.
	ScriptedSet(Catalog &catalog, TolvaneEntryEpochs &epochs)
	    : TolvaneCatalogSet(catalog, epochs, [this]() { return clock; }) {
	}

	// The version grows even when the names stay the same, so the next conditional listing sees
	// another tag. The set itself learns nothing until it asks.
	void SetListing(vector<string> names) {
		lock_guard<mutex> guard(lock);
		listed = std::move(names);
		version++;
	}

	//! The set's time, which moves only when a test moves it.
	std::chrono::steady_clock::time_point clock;
	atomic<idx_t> listings {0};
	atomic<bool> fail {false};
	EntryCounts counts;
	//! Listed names become entries only when first reached.
	atomic<bool> deferred {false};
	//! Deferred names whose records turn out refused when their entries are to be built.
	case_insensitive_set_t refuse;
	atomic<idx_t> build_attempts {0};
	//! Conditional listings asked, answered "not modified" while the listing keeps its tag.
	atomic<idx_t> checks {0};
	//! Deferred names whose entries fail to build, as a broken service answer would make them.
	case_insensitive_set_t fail_build;
	//! The last listing was asked to build every entry.
	atomic<bool> built_with_listing {false};

protected:
	void LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
	                 const case_insensitive_set_t &names_to_skip) override {
		// Counted before the failure below, so a listing that throws counts too: a failed load and
		// its retry make 2.
		listings++;
		built_with_listing = listing.build_entries;
		if (fail) {
			throw IOException("listing failed");
		}
		// Names and tag are read under one lock, so a concurrent SetListing cannot pair the names
		// of one version with the tag of another.
		lock_guard<mutex> guard(lock);
		listing.etag = "v" + std::to_string(version);
		for (auto &name : listed) {
			// Recorded before the skip, so a name whose entry the set already holds still counts
			// as listed and is not taken for a vanished one.
			listing.listed_names.insert(name);
			if (names_to_skip.find(name) != names_to_skip.end()) {
				continue;
			}
			if (listing.build_entries && refuse.count(name)) {
				// Refused as its entry was built with the listing.
				listing.refused[name] = "Tolvane table \"" + name + "\" is refused";
				continue;
			}
			// Applies even when the listing was asked to build every entry, so the first scan of a
			// deferred set still has the building to do itself.
			if (deferred) {
				// `name` is captured by copy because the builder runs later, without the lock,
				// when SetListing may have replaced `listed`. A throw stands for a failure worth
				// another try; a null with `refusal` filled in stands for a refusal the set keeps.
				listing.deferred[name] = [this, name](ClientContext &, string &refusal) -> unique_ptr<CatalogEntry> {
					build_attempts++;
					if (fail_build.count(name)) {
						throw IOException("building \"%s\" failed", name);
					}
					if (refuse.count(name)) {
						refusal = "Tolvane table \"" + name + "\" is refused";
						return nullptr;
					}
					return make_uniq<CountedEntry>(catalog, name, counts);
				};
			} else {
				listing.entries[name] = make_uniq<CountedEntry>(catalog, name, counts);
			}
		}
	}

	bool ListIfChanged(ClientContext &context, const string &etag, TolvaneCatalogListing &listing) override {
		checks++;
		{
			// This scope ends before LoadEntries, which takes the same non-recursive mutex.
			// LoadEntries reads the version again, so a listing changed in between still gets the
			// tag that matches its names.
			lock_guard<mutex> guard(lock);
			if (etag == "v" + std::to_string(version)) {
				return false;
			}
		}
		// With nothing to skip, each listed name is made anew, so a name that now stands for
		// another object does not keep its old entry. A changed listing adds to both `checks` and
		// `listings`.
		LoadEntries(context, listing, case_insensitive_set_t());
		return true;
	}

private:
	mutex lock;
	vector<string> listed;
	idx_t version = 0;
};

class TolvaneCatalogSetTest : public ::testing::Test {
protected:
	TolvaneCatalogSetTest() : db(nullptr), con(db), set(Catalog::GetSystemCatalog(*db.instance), epochs) {
		con.BeginTransaction();
	}
	~TolvaneCatalogSetTest() override {
		con.Rollback();
	}

	ClientContext &Context() {
		return *con.context;
	}
	// The new transaction is what lets CheckListingOncePerTransaction ask the service again.
	void NextTransaction() {
		con.Commit();
		con.BeginTransaction();
	}

	// The member order matters: `set` is built from the catalog of `db` and from `epochs`, so it
	// comes last and is destroyed first.
	DuckDB db;
	Connection con;
	TolvaneEntryEpochs epochs;
	ScriptedSet set;
};

TEST_F(TolvaneCatalogSetTest, FirstMissOfAnUnloadedSetListsOnceAndRecordsNoMiss) {
	set.SetListing({"a"});
	EXPECT_EQ(set.GetEntry(Context(), "b"), nullptr);
	EXPECT_EQ(set.listings, 1u);
	// The first lookup loaded the set and recorded no miss, so this one asks again. Its miss is
	// recorded, and the third lookup is answered from memory because the clock has not moved.
	EXPECT_EQ(set.GetEntry(Context(), "b"), nullptr);
	EXPECT_EQ(set.listings, 2u);
	EXPECT_EQ(set.GetEntry(Context(), "b"), nullptr);
	EXPECT_EQ(set.listings, 2u);
}

TEST_F(TolvaneCatalogSetTest, DeferredEntriesAreBuiltWhenFirstReachedAndAllForAScan) {
	set.deferred = true;
	set.SetListing({"a", "b", "c"});
	auto a = set.GetEntry(Context(), "A");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(set.GetEntry(Context(), "a"), a);
	EXPECT_EQ(set.counts.built, 1u);
	idx_t scanned = 0;
	set.Scan(Context(), [&](CatalogEntry &) { scanned++; });
	EXPECT_EQ(scanned, 3u);
	// One build came from the lookups of "A" and "a", which share an entry; the scan added the
	// other two from the same listing.
	EXPECT_EQ(set.counts.built, 3u);
	EXPECT_EQ(set.listings, 1u);
}

TEST_F(TolvaneCatalogSetTest, ARecordRefusedWhenFirstReachedFailsItsLookupsAndIsLeftOutOfScans) {
	set.deferred = true;
	set.refuse = {"bad"};
	set.SetListing({"a", "bad"});
	auto lookup_error = [&](const string &name) {
		try {
			set.GetEntry(Context(), name);
		} catch (CatalogException &error) {
			return ErrorData(error).RawMessage();
		}
		return string("no error");
	};
	EXPECT_EQ(lookup_error("BAD"), "Tolvane table \"bad\" is refused");
	// The refusal is kept: no second reading of the record and no refresh from the service.
	EXPECT_EQ(lookup_error("bad"), "Tolvane table \"bad\" is refused");
	EXPECT_EQ(set.build_attempts, 1u);
	vector<string> scanned;
	set.Scan(Context(), [&](CatalogEntry &entry) { scanned.push_back(entry.name); });
	EXPECT_EQ(scanned, vector<string> {"a"});
	// The first attempt was "bad" and the second is "a": the scan does not try the kept refusal
	// again.
	EXPECT_EQ(set.build_attempts, 2u);
	EXPECT_EQ(set.listings, 1u);
	// A full reload reads the record again.
	set.MarkStale();
	set.refuse.clear();
	EXPECT_NE(set.GetEntry(Context(), "bad"), nullptr);
	EXPECT_EQ(set.listings, 2u);
}

TEST_F(TolvaneCatalogSetTest, AScanListsForEveryEntryAndKeepsTheRefusalsMetWhileBuildingThem) {
	set.SetListing({"a", "b"});
	set.refuse.insert("b");
	vector<string> scanned;
	set.Scan(Context(), [&](CatalogEntry &entry) { scanned.push_back(entry.name); });
	EXPECT_TRUE(set.built_with_listing);
	EXPECT_EQ(scanned, vector<string> {"a"});
	try {
		set.GetEntry(Context(), "B");
		ADD_FAILURE() << "the lookup of a refused name found it";
	} catch (CatalogException &error) {
		EXPECT_EQ(ErrorData(error).RawMessage(), "Tolvane table \"b\" is refused");
	}
	// The lookup of "B" was answered from the refusal that the scan's listing reported, so it
	// needed no listing of its own.
	EXPECT_EQ(set.listings, 1u);

	// A lookup lists the set only as far as finding names needs.
	set.MarkStale();
	EXPECT_NE(set.GetEntry(Context(), "a"), nullptr);
	EXPECT_FALSE(set.built_with_listing);
}

TEST_F(TolvaneCatalogSetTest, AScanOfManyDeferredEntriesBuildsEachOnceOnSeveralThreads) {
	set.deferred = true;
	vector<string> names;
	for (idx_t i = 0; i < 20000; i++) {
		names.push_back("t" + std::to_string(i));
	}
	set.SetListing(names);
	set.refuse = {"t7", "t19999"};
	set.fail_build = {"t12345"};
	// The failure of "t12345" has to reach the caller, whichever thread was building that entry.
	EXPECT_THROW(set.Scan(Context(), [](CatalogEntry &) {}), IOException);
	// What was built stays built; the rest, the failed one included, is built by the next scan.
	set.fail_build.clear();
	case_insensitive_set_t scanned;
	set.Scan(Context(), [&](CatalogEntry &entry) { EXPECT_TRUE(scanned.insert(entry.name).second) << entry.name; });
	EXPECT_EQ(scanned.size(), names.size() - 2);
	EXPECT_EQ(scanned.count("t7") + scanned.count("t19999"), 0u);
	// Both scans together: 20000 names less the 2 refused make 19998 builds, so nothing the failed
	// scan had built was built again.
	EXPECT_EQ(set.counts.built, names.size() - 2);
	EXPECT_EQ(set.listings, 1u);
	EXPECT_THROW(set.GetEntry(Context(), "T7"), CatalogException);
	ASSERT_NE(set.GetEntry(Context(), "t12345"), nullptr);
	EXPECT_EQ(set.GetEntry(Context(), "t12345")->name, "t12345");
}

TEST_F(TolvaneCatalogSetTest, ARefreshDropsDeferredNamesTheServiceNoLongerLists) {
	set.deferred = true;
	set.SetListing({"a", "b"});
	ASSERT_NE(set.GetEntry(Context(), "a"), nullptr);
	set.SetListing({"a", "c"});
	// "c" is unknown to the loaded set, so this miss refreshes it. "a" is kept, "c" is built and
	// "b" goes without ever having been built, which makes 2 builds.
	ASSERT_NE(set.GetEntry(Context(), "c"), nullptr);
	EXPECT_EQ(set.GetEntryCached(Context(), "b"), nullptr);
	EXPECT_EQ(set.counts.built, 2u);
}

TEST_F(TolvaneCatalogSetTest, AMissIsLookedForOnTheServiceAgainOnlyAfterTwoSeconds) {
	set.SetListing({"a"});
	set.EnsureLoaded(Context());
	// The set is loaded, so this miss is taken to the service as listing 2 and remembered at the
	// clock's present time.
	EXPECT_EQ(set.GetEntry(Context(), "b"), nullptr);
	set.SetListing({"a", "b"});
	EXPECT_EQ(set.GetEntry(Context(), "B"), nullptr);
	EXPECT_EQ(set.listings, 2u);
	set.clock += std::chrono::milliseconds(1999);
	EXPECT_EQ(set.GetEntry(Context(), "b"), nullptr);
	EXPECT_EQ(set.listings, 2u);
	// 1999 ms and 1 ms make exactly 2000 ms, at which the remembered miss no longer answers; the
	// limit itself already counts as elapsed.
	set.clock += std::chrono::milliseconds(1);
	auto b = set.GetEntry(Context(), "b");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->name, "b");
	EXPECT_EQ(set.listings, 3u);
}

TEST_F(TolvaneCatalogSetTest, ARefreshAddsNewNamesWithoutRebuildingAndRetiresVanishedOnes) {
	set.SetListing({"a"});
	auto a = set.GetEntry(Context(), "a");
	set.SetListing({"b"});
	ASSERT_NE(set.GetEntry(Context(), "b"), nullptr);
	EXPECT_EQ(set.counts.built, 2u);
	EXPECT_EQ(set.GetEntryCached(Context(), "a"), nullptr);
	// The pointer was taken before the refresh and is still readable, because a vanished entry is
	// retired and not freed at once.
	EXPECT_EQ(a->name, "a");
	EXPECT_EQ(set.counts.freed, 0u);
}

TEST_F(TolvaneCatalogSetTest, EachTransactionChecksTheListingOnceAndTakesAChangedOneInFull) {
	set.SetListing({"a"});
	auto first = set.GetEntryCached(Context(), "a");
	// The lookup above loaded the set under tag v1. The first round asks with that tag and hears
	// that nothing changed; the second asks nothing.
	for (idx_t i = 0; i < 2; i++) {
		set.CheckListingOncePerTransaction(Context());
	}
	EXPECT_EQ(set.checks, 1u);
	EXPECT_EQ(set.GetEntryCached(Context(), "a"), first);
	// The same name now stands for another object: the next transaction binds the entry of the new listing.
	set.SetListing({"a", "b"});
	// Still the same transaction, so the change to tag v2 goes unseen and "b" stays unknown.
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.GetEntryCached(Context(), "b"), nullptr);
	NextTransaction();
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.checks, 2u);
	auto second = set.GetEntryCached(Context(), "a");
	EXPECT_NE(second, first);
	EXPECT_NE(set.GetEntryCached(Context(), "b"), nullptr);
	EXPECT_EQ(set.listings, 2u);
	// What a running statement bound stays valid.
	EXPECT_EQ(first->name, "a");
	EXPECT_EQ(set.counts.freed, 0u);
	NextTransaction();
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.GetEntryCached(Context(), "a"), second);
}

TEST_F(TolvaneCatalogSetTest, ASetListedAfreshInATransactionIsNotCheckedInIt) {
	set.SetListing({"a"});
	// The check finds the set unloaded and loads it, and that fresh listing serves as this
	// transaction's check. The next transaction asks conditionally and gets "not modified", so
	// `listings` stays at 1.
	set.CheckListingOncePerTransaction(Context());
	ASSERT_NE(set.GetEntryCached(Context(), "a"), nullptr);
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.checks, 0u);
	EXPECT_EQ(set.listings, 1u);
	NextTransaction();
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.checks, 1u);
	EXPECT_EQ(set.listings, 1u);
}

TEST_F(TolvaneCatalogSetTest, MarkStaleReloadsInFullAndFreesRetiredEntriesAtTheFollowingLoad) {
	set.SetListing({"a"});
	auto first = set.GetEntryCached(Context(), "a");
	set.MarkStale();
	auto second = set.GetEntryCached(Context(), "a");
	EXPECT_NE(first, second);
	EXPECT_EQ(set.listings, 2u);
	// The reload retired `first` but did not free it, since a statement may still hold it. The
	// third load frees it and retires `second` in turn, so the count ends at 1.
	EXPECT_EQ(set.counts.freed, 0u);
	EXPECT_EQ(first->name, "a");
	set.MarkStale();
	set.GetEntryCached(Context(), "a");
	EXPECT_EQ(set.counts.freed, 1u);
}

TEST_F(TolvaneCatalogSetTest, RetiredEntriesOutliveEveryTransactionThatStartedBeforeTheirRetirement) {
	set.SetListing({"a"});
	auto running = epochs.EnterTransaction();
	auto held = set.GetEntryCached(Context(), "a");
	// With the first load this makes four entries: each reload retires the one before it, and
	// RemoveEntry retires the fourth. `running` began before all of that, so none may be freed
	// yet.
	for (idx_t reload = 0; reload < 3; reload++) {
		set.MarkStale();
		set.EnsureLoaded(Context());
	}
	set.RemoveEntry("a");
	set.ClearEntries();
	EXPECT_EQ(set.counts.freed, 0u);
	EXPECT_EQ(held->name, "a");
	// Entered after the four retirements and before `running` leaves. Those four can then go,
	// while `later` holds back whatever the next ClearEntries retires.
	auto later = epochs.EnterTransaction();
	epochs.LeaveTransaction(running);
	set.EnsureLoaded(Context());
	set.ClearEntries();
	// Only what was retired before the later transaction started may go.
	EXPECT_EQ(set.counts.freed, 4u);
	epochs.LeaveTransaction(later);
	set.ClearEntries();
	EXPECT_EQ(set.counts.freed, set.counts.built.load());
}

TEST_F(TolvaneCatalogSetTest, AnEntryInsertedIntoANeverLoadedSetIsParkedAndTheServiceIsAsked) {
	set.SetListing({"x"});
	auto &inserted =
	    set.InsertEntry("x", make_uniq<CountedEntry>(Catalog::GetSystemCatalog(*db.instance), "x", set.counts));
	auto found = set.GetEntry(Context(), "x");
	ASSERT_NE(found, nullptr);
	// The lookup loads the set and answers with the service's own entry. The inserted one stays
	// readable, so the reference InsertEntry returned remains valid.
	EXPECT_NE(found.get(), &inserted);
	EXPECT_EQ(set.listings, 1u);
	EXPECT_EQ(inserted.name, "x");
}

TEST_F(TolvaneCatalogSetTest, InsertAndRemoveOnALoadedSetChangeItInPlace) {
	set.SetListing({"a"});
	set.EnsureLoaded(Context());
	auto &created =
	    set.InsertEntry("b", make_uniq<CountedEntry>(Catalog::GetSystemCatalog(*db.instance), "b", set.counts));
	EXPECT_EQ(set.GetEntry(Context(), "B").get(), &created);
	set.RemoveEntry("a");
	EXPECT_EQ(set.GetEntryCached(Context(), "a"), nullptr);
	idx_t visited = 0;
	set.Scan(Context(), [&](CatalogEntry &) { visited++; });
	EXPECT_EQ(visited, 1u);
	EXPECT_EQ(set.listings, 1u);
}

TEST_F(TolvaneCatalogSetTest, AnEntryMadeHereHasTheNextCheckListInFull) {
	set.SetListing({"a"});
	set.EnsureLoaded(Context());
	// Made here, then dropped by another client: the service lists what it listed before, under the same tag.
	set.InsertEntry("b", make_uniq<CountedEntry>(Catalog::GetSystemCatalog(*db.instance), "b", set.counts));
	NextTransaction();
	// The service's tag is still v1, and asking with it would bring "not modified" and keep "b".
	// After the insert the set asks with a tag that does not match, so this one check brings a
	// full listing.
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.GetEntryCached(Context(), "b"), nullptr);
	EXPECT_EQ(set.listings, 2u);
	// The tag of that listing describes the entries again.
	NextTransaction();
	set.CheckListingOncePerTransaction(Context());
	EXPECT_EQ(set.checks, 2u);
	EXPECT_EQ(set.listings, 2u);
}

TEST_F(TolvaneCatalogSetTest, NamesDifferingOnlyInCaseAddressOneEntry) {
	set.SetListing({"Sales", "SALES"});
	auto entry = set.GetEntry(Context(), "sales");
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(set.GetEntry(Context(), "SaLeS"), entry);
	idx_t visited = 0;
	set.Scan(Context(), [&](CatalogEntry &) { visited++; });
	EXPECT_EQ(visited, 1u);
}

TEST_F(TolvaneCatalogSetTest, AFailedLoadLeavesTheSetUnloadedSoTheNextAccessTriesAgain) {
	set.SetListing({"a"});
	set.fail = true;
	EXPECT_THROW(set.GetEntry(Context(), "a"), IOException);
	set.fail = false;
	EXPECT_NE(set.GetEntry(Context(), "a"), nullptr);
	EXPECT_EQ(set.listings, 2u);
	set.fail = true;
	// This time the set is loaded and only the refresh for the miss fails: the error reaches the
	// caller, but "a" stays cached.
	EXPECT_THROW(set.GetEntry(Context(), "b"), IOException);
	EXPECT_NE(set.GetEntryCached(Context(), "a"), nullptr);
}

// Statements on eight connections look names up, scan and hold entries while others reload, refresh and remove;
// every entry a statement holds must stay readable until its transaction ends (run under AddressSanitizer).
TEST_F(TolvaneCatalogSetTest, ConcurrentReloadsNeverFreeAnEntryARunningTransactionHolds) {
	const vector<string> names {"a", "b", "c", "d", "e", "f"};
	set.SetListing(names);
	atomic<bool> stop {false};
	atomic<idx_t> broken {0};
	vector<std::thread> workers;
	for (idx_t worker = 0; worker < 8; worker++) {
		workers.emplace_back([&, worker]() {
			Connection connection(db);
			connection.BeginTransaction();
			auto &context = *connection.context;
			for (idx_t round = 0; round < 300; round++) {
				// Entered before the first lookup, so whatever is retired from here on must
				// outlive this epoch; the held pointers are last read just before it is left.
				auto epoch = epochs.EnterTransaction();
				vector<std::pair<string, optional_ptr<CatalogEntry>>> held;
				for (auto &name : names) {
					held.emplace_back(name, set.GetEntry(context, name));
				}
				set.Scan(context, [&](CatalogEntry &entry) { held.emplace_back(entry.name, &entry); });
				// The remainders stagger the workers: worker 3 marks the set stale in rounds 3,
				// 10, 17 and so on, and also removes a name in the same round only every 77 rounds
				// (3, 80, ...). Worker 7 never marks it stale.
				if (round % 7 == worker) {
					set.MarkStale();
				}
				if (round % 11 == worker) {
					set.RemoveEntry(names[round % names.size()]);
				}
				// The name differs in each round because a repeated one would be answered from the
				// remembered miss while the clock stands still.
				set.GetEntry(context, "missing-" + std::to_string(round));
				for (auto &entry : held) {
					// A null entry is no fault, since names come and go. Reading the name touches
					// the entry's memory after other threads may have retired it.
					if (entry.second && !StringUtil::CIEquals(entry.second->name, entry.first)) {
						broken++;
					}
				}
				epochs.LeaveTransaction(epoch);
			}
			connection.Rollback();
		});
	}
	std::thread service([&]() {
		for (idx_t change = 0; !stop; change++) {
			// Even changes list all six names and odd ones only three, so "b", "d" and "f" keep
			// vanishing and returning.
			set.SetListing(change % 2 ? vector<string> {"a", "c", "e"} : names);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	for (auto &thread : workers) {
		thread.join();
	}
	stop = true;
	service.join();
	EXPECT_EQ(broken, 0u);
}

} // namespace

} // namespace duckdb
