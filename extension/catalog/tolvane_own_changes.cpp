#include "catalog/tolvane_own_changes.hpp"

#include "duckdb/common/string_util.hpp"

namespace duckdb {

namespace {

// More digits than this may not fit in 64 bits: such a tag is taken as no count.
constexpr idx_t MAX_COUNT_DIGITS = 18;

//! The length of the text before the tag's trailing decimal number; the tag's length when it ends in none.
idx_t CountStart(const string &tag) {
	auto start = tag.size();
	while (start > 0 && StringUtil::CharacterIsDigit(tag[start - 1])) {
		start--;
	}
	return start;
}

bool ReadCount(const string &tag, idx_t start, uint64_t &count) {
	auto digits = tag.size() - start;
	if (digits == 0 || digits > MAX_COUNT_DIGITS) {
		return false;
	}
	count = 0;
	for (auto i = start; i < tag.size(); i++) {
		count = count * 10 + uint64_t(tag[i] - '0');
	}
	return true;
}

} // namespace

bool TolvaneVersionMovedBy(const string &from, const string &to, idx_t changes) {
	auto from_start = CountStart(from);
	auto to_start = CountStart(to);
	uint64_t from_count;
	uint64_t to_count;
	if (changes == 0 || from_start != to_start || from.compare(0, from_start, to, 0, to_start) != 0 ||
	    !ReadCount(from, from_start, from_count) || !ReadCount(to, to_start, to_count)) {
		return false;
	}
	return to_count > from_count && to_count - from_count == changes;
}

TolvaneOwnChanges::Change::Change(TolvaneOwnChanges &changes) : changes(changes) {
	lock_guard<mutex> guard(changes.lock);
	changes.under_way++;
	changes.begun++;
}

TolvaneOwnChanges::Change::~Change() {
	lock_guard<mutex> guard(changes.lock);
	changes.under_way--;
}

void TolvaneOwnChanges::Change::Applied() {
	lock_guard<mutex> guard(changes.lock);
	changes.applied++;
}

TolvaneCatalogVersion TolvaneOwnChanges::Attribute(const std::function<string()> &ask) {
	idx_t applied_before;
	idx_t begun_before;
	bool idle;
	{
		lock_guard<mutex> guard(lock);
		applied_before = applied;
		begun_before = begun;
		idle = under_way == 0;
	}
	TolvaneCatalogVersion version {ask(), optional_idx()};
	lock_guard<mutex> guard(lock);
	// A change under way, or begun meanwhile, may or may not be in the tag.
	if (idle && begun == begun_before) {
		version.own_changes = applied_before;
	}
	return version;
}

TolvaneCatalogVersion TolvaneOwnChanges::BeforeAnyChange(string tag) {
	return TolvaneCatalogVersion {std::move(tag), optional_idx(0)};
}

} // namespace duckdb
