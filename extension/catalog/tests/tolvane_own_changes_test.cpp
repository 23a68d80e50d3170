/*
 * Checks how a connection tells its own changes from those of others by a version tag. One part
 * compares two tags and asks whether the count at their end grew by exactly the given number. The
 * other follows the counter of applied changes: a Change object spans one change, and Attribute
 * fetches a tag and pairs it with the count only if no change overlapped the fetch.
 */
#include "catalog/tolvane_own_changes.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

struct MoveCase {
	std::string from;
	std::string to;
	idx_t changes;
	bool moved_by;
};

// GoogleTest finds this through the namespace of `MoveCase`, so it has to stay beside the type.
void PrintTo(const MoveCase &test_case, std::ostream *out) {
	*out << test_case.from << " -> " << test_case.to << " by " << test_case.changes;
}

class VersionMovedByTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(VersionMovedByTest, OnlyACountThatGrewByTheChanges) {
	auto &test_case = GetParam();
	EXPECT_EQ(TolvaneVersionMovedBy(test_case.from, test_case.to, test_case.changes), test_case.moved_by);
}

// The count is compared as a number, so 9 to 10 is a move by 1 although the text grows. The text
// before it must be equal, and a move by 0 is not accepted even for equal tags.
INSTANTIATE_TEST_SUITE_P(
    Tags, VersionMovedByTest,
    ::testing::Values(MoveCase {"cv-1-5", "cv-1-6", 1, true}, MoveCase {"cv-1-5", "cv-1-8", 3, true},
                      MoveCase {"cv-1-9", "cv-1-10", 1, true},
                      // Another change came between.
                      MoveCase {"cv-1-5", "cv-1-7", 1, false}, MoveCase {"cv-1-5", "cv-1-5", 0, false},
                      MoveCase {"cv-1-6", "cv-1-5", 1, false}, MoveCase {"cv-1-5", "cv-2-6", 1, false},
                      // No count at the end, or one too long to read.
                      MoveCase {"\"a1b\"", "\"a1c\"", 1, false}, MoveCase {"", "7", 7, false},
                      MoveCase {"v1234567890123456789", "v1234567890123456790", 1, false}));

TEST(OwnChangesTest, ATagAskedWhileAChangeIsUnderWayOrBeginsCountsNoChanges) {
	TolvaneOwnChanges changes;
	EXPECT_EQ(changes.Attribute([]() { return string("cv-1"); }).own_changes.GetIndex(), 0u);
	{
		TolvaneOwnChanges::Change change(changes);
		EXPECT_FALSE(changes.Attribute([]() { return string("cv-2"); }).own_changes.IsValid());
		change.Applied();
	}
	// The change begins and ends inside the fetch, so nothing is under way before or after it; its
	// beginning alone must void the count.
	auto begun_meanwhile = changes.Attribute([&]() {
		TolvaneOwnChanges::Change change(changes);
		return string("cv-3");
	});
	EXPECT_EQ(begun_meanwhile.tag, "cv-3");
	EXPECT_FALSE(begun_meanwhile.own_changes.IsValid());
	// The change that began meanwhile was not applied: the next tag counts only the first one.
	EXPECT_EQ(changes.Attribute([]() { return string("cv-3"); }).own_changes.GetIndex(), 1u);
}

} // namespace
} // namespace duckdb
