/*
 * Exercises building catalog entries from the records of a table listing as they are handed over,
 * with worker threads and the finishing thread sharing the work. The fixture lays the records out
 * as one JSON array, passes each element to Take as a view into that text, and supplies a builder
 * that tracks its calls, its threads and the entries still alive. Finish then yields the tables
 * read, and Result the entries, the refusals and the records left unbuilt. The text has to stay in
 * place from the first Take at least until Finish or Restart returns.
 */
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

// Counts its live instances in the fixture's `alive`, so a test notices entries that leak, are
// built twice or survive a restart. The counter is held by reference and must outlive the entries.
class NamedEntry : public CatalogEntry {
public:
	NamedEntry(Catalog &catalog, const string &name, const string &record, atomic<idx_t> &alive)
	    : CatalogEntry(CatalogType::TABLE_ENTRY, catalog, name), record(record), alive(alive) {
		alive++;
	}
	~NamedEntry() override {
		alive--;
	}

	// An owned copy of the text the entry was built from, which tells two records of the same name
	// apart.
	string record;
	atomic<idx_t> &alive;
};

// What the builder makes of a record, by the description it carries.
enum class Kind { BUILT, REFUSED, RAISES };

// The description is the word the builder searches for in quotes, and the single column is the
// count it checks.
string Record(idx_t id, const string &name, Kind kind) {
	auto description = kind == Kind::REFUSED ? "refused" : kind == Kind::RAISES ? "raises" : "built";
	return StringUtil::Format(R"({"id":%d,"name":"%s","description":"%s","columns":[{"name":"c"}]})", id, name,
	                          description);
}

class TolvaneListingBuildsTest : public ::testing::Test {
protected:
	// A null path opens an in-memory database; its system catalog serves as the parent of the
	// built entries.
	TolvaneListingBuildsTest() : db(nullptr) {
	}

	//! Builds an entry named as the record, refuses "refused" records and raises on "raises" ones.
	TolvaneListingBuilds::Build Builder() {
		// This can run on several threads, so `threads` is changed under `lock` and the counters
		// are atomic. A call is counted before its outcome is chosen, so refused and raising
		// records count too.
		return [this](const string &name, std::string_view record, optional_ptr<TolvaneTableInfo> table,
		              string &refusal) -> unique_ptr<CatalogEntry> {
			if (!table || table->name != name || table->columns.size() != 1) {
				// The record's reading found it a table: what it read of it goes with it.
				unread++;
			}
			{
				lock_guard<mutex> guard(lock);
				threads.insert(std::this_thread::get_id());
			}
			// Waiters test `threads` under the same lock, so a build that came before the wait is
			// not missed.
			built_one.notify_all();
			calls++;
			if (record.find("\"raises\"") != std::string_view::npos) {
				throw IOException("cannot build %s", name);
			}
			if (record.find("\"refused\"") != std::string_view::npos) {
				// A null entry with the reason filled in is a refusal, while an exception leaves
				// the record among the unbuilt ones.
				refusal = "refused " + name;
				return nullptr;
			}
			return make_uniq<NamedEntry>(Catalog::GetSystemCatalog(*db.instance), name, string(record), alive);
		};
	}

	//! Hands out the elements of a listing of `records`, as a listing stream does; the text is kept in `text`.
	void TakeRecords(TolvaneListingBuilds &builds, const vector<string> &records) {
		text = "[";
		// Offsets are noted first because appending can move the buffer, which would leave earlier
		// views dangling. Records of 10 and 12 bytes lie at offsets 1 and 12: the bracket takes 0
		// and the comma 11.
		vector<std::pair<idx_t, idx_t>> places;
		for (auto &record : records) {
			places.emplace_back(text.size(), record.size());
			text += record + ",";
		}
		// The last comma becomes the closing bracket, so `records` must hold at least one element.
		text.back() = ']';
		for (auto &place : places) {
			builds.Take(std::string_view(text).substr(place.first, place.second), place.first);
		}
	}

	//! `count` tables named by their position; of each thousand one is refused, one raises, one is no table.
	static vector<string> Listing(idx_t count) {
		vector<string> records;
		for (idx_t i = 0; i < count; i++) {
			auto name = "t" + std::to_string(i);
			records.push_back(i % 1000 == 5   ? R"({"name":"no id"})"
			                  : i % 1000 == 7 ? Record(i, name, Kind::REFUSED)
			                  : i % 1000 == 9 ? Record(i, name, Kind::RAISES)
			                                  : Record(i, name, Kind::BUILT));
		}
		return records;
	}

	DuckDB db;
	mutex lock;
	std::condition_variable built_one;
	//! The threads that built, under `lock`.
	std::set<std::thread::id> threads;
	atomic<idx_t> alive {0};
	atomic<idx_t> calls {0};
	atomic<idx_t> unread {0};
	string text;
};

TEST_F(TolvaneListingBuildsTest, ReadsAndBuildsEachRecordOnceAndKeepsThemInListingOrder) {
	const idx_t count = 3 * TolvaneListingBuilds::RECORDS_PER_WORKER + 5;
	TolvaneListingBuilds builds(Builder(), 4);
	auto records = Listing(count);
	TakeRecords(builds, records);
	{
		// Before Finish only a worker builds.
		unique_lock<mutex> guard(lock);
		// Without this wait the check below could pass merely because no worker had started yet.
		built_one.wait(guard, [&]() { return !threads.empty(); });
		EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
	}
	TolvaneTableListingText listing;
	ASSERT_TRUE(builds.Finish(listing));
	ASSERT_TRUE(builds.Finished());

	// One pass over the same text gives the reference for order, offsets and refusals, so the
	// shared reading must not differ from it.
	auto whole_text = make_shared_ptr<const string>(text);
	TolvaneTableListingText whole;
	ASSERT_TRUE(ReadTableListingText(whole_text, whole));
	EXPECT_EQ(listing.refusals, whole.refusals);
	ASSERT_EQ(listing.tables.size(), whole.tables.size());
	for (idx_t i = 0; i < whole.tables.size(); i++) {
		EXPECT_EQ(listing.tables[i].name, whole.tables[i].name);
		EXPECT_EQ(listing.tables[i].position, whole.tables[i].position);
		EXPECT_EQ(listing.tables[i].offset, whole.tables[i].offset);
		EXPECT_EQ(listing.tables[i].length, whole.tables[i].length);
	}
	// Records that are no table never reach the builder; refused and raising ones do, once each.
	EXPECT_EQ(calls, whole.tables.size());
	EXPECT_EQ(unread, 0u);

	auto &built = builds.Result();
	for (idx_t i = 0; i < count; i++) {
		auto name = "t" + std::to_string(i);
		EXPECT_EQ(built.entries.count(name), i % 1000 == 5 || i % 1000 == 7 || i % 1000 == 9 ? 0u : 1u) << name;
		EXPECT_EQ(built.refused.count(name), i % 1000 == 7 ? 1u : 0u) << name;
		auto unbuilt = built.unbuilt.find(name);
		// The stored index skips elements that are no table: t9 is at index 8, because element 5
		// is not among the tables.
		ASSERT_EQ(unbuilt != built.unbuilt.end(), i % 1000 == 9) << name;
		if (unbuilt != built.unbuilt.end()) {
			// Where the error is reported, the record is found by its index among the tables.
			EXPECT_EQ(listing.tables[unbuilt->second].name, name);
		}
	}
	EXPECT_EQ(built.refused["t7"], "refused t7");
	// An entry built twice or kept outside the result would make `alive` the larger number.
	EXPECT_EQ(alive, built.entries.size());
}

TEST_F(TolvaneListingBuildsTest, ANameListedTwiceStandsForItsLastRecord) {
	// The outcome of the first record must leave no trace. With BUILT then REFUSED, "twice" is
	// expected among the refusals and no longer among the entries.
	struct Case {
		Kind first;
		Kind last;
	} cases[] = {{Kind::BUILT, Kind::BUILT},   {Kind::BUILT, Kind::REFUSED}, {Kind::REFUSED, Kind::BUILT},
	             {Kind::BUILT, Kind::RAISES},  {Kind::RAISES, Kind::BUILT},  {Kind::REFUSED, Kind::RAISES},
	             {Kind::RAISES, Kind::REFUSED}};
	for (auto &c : cases) {
		auto where = StringUtil::Format("first %d, last %d", int(c.first), int(c.last));
		// The two records of "twice" lie in different batches, read by different threads.
		auto records = Listing(2 * TolvaneListingBuilds::RECORDS_PER_WORKER);
		// The spellings differ in case alone. The ids differ, so the text kept in the entry shows
		// which record it came from.
		records[1] = Record(1, "Twice", c.first);
		records.back() = Record(2, "twice", c.last);
		TolvaneListingBuilds builds(Builder(), 4);
		TakeRecords(builds, records);
		TolvaneTableListingText listing;
		ASSERT_TRUE(builds.Finish(listing)) << where;
		auto &built = builds.Result();
		auto entry = built.entries.find("twice");
		ASSERT_EQ(entry != built.entries.end(), c.last == Kind::BUILT) << where;
		if (c.last == Kind::BUILT) {
			EXPECT_EQ(entry->second->Cast<NamedEntry>().record, records.back()) << where;
		}
		EXPECT_EQ(built.refused.count("twice"), c.last == Kind::REFUSED ? 1u : 0u) << where;
		auto unbuilt = built.unbuilt.find("twice");
		ASSERT_EQ(unbuilt != built.unbuilt.end(), c.last == Kind::RAISES) << where;
		if (c.last == Kind::RAISES) {
			// Positions count from 1 over the elements, including those that are no table, so the
			// last record's position equals the number of records.
			EXPECT_EQ(listing.tables[unbuilt->second].position, records.size()) << where;
		}
	}
}

TEST_F(TolvaneListingBuildsTest, AnElementThatIsNoJsonLeavesTheListingToBeReadWhole) {
	// One bad element comes early and the other is the very last. The cast gives both values the
	// single type a braced list needs.
	for (auto at : {idx_t(3), 3 * TolvaneListingBuilds::RECORDS_PER_WORKER - 1}) {
		auto records = Listing(3 * TolvaneListingBuilds::RECORDS_PER_WORKER);
		// The comma after the id is missing.
		records[at] = R"({"id":1 "name":"a"})";
		TolvaneListingBuilds builds(Builder(), 4);
		TakeRecords(builds, records);
		TolvaneTableListingText listing;
		EXPECT_FALSE(builds.Finish(listing)) << at;
		EXPECT_FALSE(builds.Finished()) << at;
		// Records before the bad one may already have entries, which the restart has to drop.
		builds.Restart();
		EXPECT_EQ(alive, 0u) << at;
	}
}

TEST_F(TolvaneListingBuildsTest, ARestartStopsTheWorkersBeforeItReturnsAndDropsWhatWasTakenAndBuilt) {
	TolvaneListingBuilds builds(Builder(), 4);
	TakeRecords(builds, Listing(4 * TolvaneListingBuilds::RECORDS_PER_WORKER));
	{
		unique_lock<mutex> guard(lock);
		// Once a build is seen, the restart meets workers that have begun, not an idle object.
		built_one.wait(guard, [&]() { return !threads.empty(); });
	}
	builds.Restart();
	// Nothing reads the earlier text once the restart returned.
	auto calls_before = calls.load();
	// Swapping releases the buffer, which clear() could keep, so a worker still reading would
	// touch freed memory.
	string().swap(text);
	EXPECT_EQ(alive, 0u);
	EXPECT_FALSE(builds.Finished());
	TakeRecords(builds, {Record(1, "a", Kind::BUILT), Record(2, "b", Kind::BUILT), Record(3, "c", Kind::BUILT)});
	TolvaneTableListingText listing;
	ASSERT_TRUE(builds.Finish(listing));
	// A worker running on past the restart would add to the three calls expected here.
	EXPECT_EQ(calls, calls_before + 3);
	ASSERT_EQ(listing.tables.size(), 3u);
	EXPECT_EQ(listing.tables[2].position, 3u);
	EXPECT_EQ(builds.Result().entries.size(), 3u);
	EXPECT_EQ(alive, 3u);
}

TEST_F(TolvaneListingBuildsTest, ListingsTooSmallToShareAreBuiltByTheThreadThatFinishes) {
	TolvaneListingBuilds builds(Builder(), 4);
	TakeRecords(builds, Listing(TolvaneListingBuilds::RECORDS_PER_WORKER - 1));
	TolvaneTableListingText listing;
	ASSERT_TRUE(builds.Finish(listing));
	EXPECT_EQ(threads, std::set<std::thread::id> {std::this_thread::get_id()});
	// Of each thousand records one is no table, one is refused and one raises.
	EXPECT_EQ(alive, TolvaneListingBuilds::RECORDS_PER_WORKER - 1 - 3 * 5);
}

} // namespace

} // namespace duckdb
