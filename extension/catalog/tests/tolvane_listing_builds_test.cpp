#include "catalog/tolvane_listing_builds.hpp"

#include "duckdb.hpp"
#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

namespace duckdb {

namespace {

class NamedEntry : public CatalogEntry {
public:
	NamedEntry(Catalog &catalog, const string &name, atomic<idx_t> &alive)
	    : CatalogEntry(CatalogType::TABLE_ENTRY, catalog, name), alive(alive) {
		alive++;
	}
	~NamedEntry() override {
		alive--;
	}

	atomic<idx_t> &alive;
};

class TolvaneListingBuildsTest : public ::testing::Test {
protected:
	TolvaneListingBuildsTest() : db(nullptr) {
	}

	//! Builds an entry named as the record, refuses "refused ..." records and raises on "raises ...".
	TolvaneListingBuilds::Build Builder() {
		return [this](const string &name, std::string_view record, string &refusal) -> unique_ptr<CatalogEntry> {
			{
				lock_guard<mutex> guard(lock);
				threads.insert(std::this_thread::get_id());
			}
			built_one.notify_all();
			if (record.substr(0, 6) == "raises") {
				throw IOException("cannot build %s", name);
			}
			if (record.substr(0, 7) == "refused") {
				refusal = "refused " + name;
				return nullptr;
			}
			return make_uniq<NamedEntry>(Catalog::GetSystemCatalog(*db.instance), name, alive);
		};
	}

	//! Hands out `count` records, as a listing stream does, their text kept alive in `texts`.
	void TakeRecords(TolvaneListingBuilds &builds, idx_t count) {
		texts.clear();
		texts.reserve(count);
		for (idx_t i = 0; i < count; i++) {
			TolvaneListedTable table;
			table.name = "t" + std::to_string(i);
			texts.push_back(i % 1000 == 7 ? "refused" : i % 1000 == 9 ? "raises" : "{}");
			builds.Take(table, texts.back());
		}
	}

	DuckDB db;
	mutex lock;
	std::condition_variable built_one;
	//! The threads that built, under `lock`.
	std::set<std::thread::id> threads;
	atomic<idx_t> alive {0};
	vector<string> texts;
};

TEST_F(TolvaneListingBuildsTest, BuildsEachRecordOnceAndKeepsItsOutcomeInListingOrder) {
	const idx_t count = 3 * TolvaneListingBuilds::RECORDS_PER_WORKER + 5;
	TolvaneListingBuilds builds(Builder(), 4);
	TakeRecords(builds, count);
	{
		// Before Finish only a worker builds.
		unique_lock<mutex> guard(lock);
		built_one.wait(guard, [&]() { return !threads.empty(); });
		EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
	}
	builds.Finish();
	ASSERT_EQ(builds.Count(), count);
	for (idx_t i = 0; i < count; i++) {
		auto &outcome = builds.OutcomeOf(i);
		auto name = "t" + std::to_string(i);
		if (i % 1000 == 9) {
			// Left to be built again where its error is reported.
			EXPECT_FALSE(outcome.built) << name;
			continue;
		}
		ASSERT_TRUE(outcome.built) << name;
		if (i % 1000 == 7) {
			EXPECT_EQ(outcome.entry, nullptr) << name;
			EXPECT_EQ(outcome.refusal, "refused " + name);
		} else {
			ASSERT_NE(outcome.entry, nullptr) << name;
			EXPECT_EQ(outcome.entry->name, name);
			EXPECT_EQ(outcome.refusal, "");
		}
	}
}

TEST_F(TolvaneListingBuildsTest, ARestartDropsWhatWasTakenAndBuilt) {
	TolvaneListingBuilds builds(Builder(), 4);
	TakeRecords(builds, 2 * TolvaneListingBuilds::RECORDS_PER_WORKER);
	builds.Restart();
	EXPECT_EQ(builds.Count(), 0u);
	EXPECT_EQ(alive, 0u);
	TakeRecords(builds, 3);
	builds.Finish();
	ASSERT_EQ(builds.Count(), 3u);
	EXPECT_EQ(builds.OutcomeOf(2).entry->name, "t2");
	EXPECT_EQ(alive, 3u);
}

TEST_F(TolvaneListingBuildsTest, ListingsTooSmallToShareAreBuiltByTheThreadThatFinishes) {
	TolvaneListingBuilds builds(Builder(), 4);
	TakeRecords(builds, TolvaneListingBuilds::RECORDS_PER_WORKER - 1);
	builds.Finish();
	EXPECT_EQ(threads, std::set<std::thread::id> {std::this_thread::get_id()});
	// Of each thousand records one is refused and one raises.
	EXPECT_EQ(alive, TolvaneListingBuilds::RECORDS_PER_WORKER - 1 - 2 * 5);
}

} // namespace

} // namespace duckdb
