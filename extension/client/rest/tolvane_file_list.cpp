/*
 * Packs a snapshot's files into shared texts and parallel arrays indexed by a file's place, and
 * unpacks single files into records again. AddFile appends a file and AddColumnStats then attaches
 * statistics to that last file, so a file's statistics must be added before the next file is. A
 * column gets its arrays when its name is first met, and one place number ties together
 * column_index, column_names and columns. Entry runs the other way, gathering a file's record from
 * the columns that hold statistics for it.
 */
#include "client/rest/tolvane_file_list.hpp"

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/exception.hpp"

#include <limits>

namespace duckdb {

namespace {

// Offsets are 32-bit: a manifest's whole text is at most 256 MiB.
uint32_t CheckedOffset(idx_t size) {
	if (size > std::numeric_limits<uint32_t>::max()) {
		throw IOException("Tolvane file list is too large to hold: its texts exceed 4 GiB");
	}
	return static_cast<uint32_t>(size);
}

// The bounds are views into the strings held by `stats`, so they last only as long as it does.
TolvaneFileList::ColumnBounds BoundsOf(const TolvaneColumnStats &stats) {
	TolvaneFileList::ColumnBounds bounds;
	bounds.has_min_max = stats.has_min_max;
	if (stats.has_min_max) {
		bounds.min = StringValue::Get(stats.min);
		bounds.max = StringValue::Get(stats.max);
	}
	bounds.has_null_count = stats.has_null_count;
	bounds.null_count = stats.null_count;
	bounds.has_contains_nan = stats.has_contains_nan;
	bounds.contains_nan = stats.contains_nan;
	return bounds;
}

} // namespace

TolvaneFileList::Span TolvaneFileList::ColumnStats::Append(std::string_view text) {
	Span span {CheckedOffset(texts.size()), CheckedOffset(text.size())};
	texts.append(text.data(), text.size());
	// The end is checked too: offset and length can each fit 32 bits while their sum does not.
	CheckedOffset(texts.size());
	return span;
}

// Files come in rising order, so resizing cuts nothing off: a column met in file 0 and next in
// file 3 grows from one slot to four, and flags of 0 mark files 1 and 2 as absent.
void TolvaneFileList::ColumnStats::Add(idx_t file, const ColumnBounds &bounds) {
	// Files before this one that lack the column keep empty slots.
	flags.resize(file + 1, 0);
	null_counts.resize(file + 1, 0);
	mins.resize(file + 1);
	maxs.resize(file + 1);
	uint8_t flag = PRESENT;
	if (bounds.has_min_max) {
		flag |= HAS_MIN_MAX;
		mins[file] = Append(bounds.min);
		// Equal bounds, as a file of one distinct value has, share their text.
		maxs[file] = bounds.max == bounds.min ? mins[file] : Append(bounds.max);
	}
	if (bounds.has_null_count) {
		flag |= HAS_NULL_COUNT;
		null_counts[file] = bounds.null_count;
	}
	if (bounds.has_contains_nan) {
		flag |= HAS_CONTAINS_NAN;
		flag |= bounds.contains_nan ? CONTAINS_NAN : 0;
	}
	// Written last, so a throw from Append leaves the file absent here.
	flags[file] = flag;
}

TolvaneColumnStats TolvaneFileList::ColumnStats::Record(idx_t file) const {
	TolvaneColumnStats stats;
	// Min and Max index unchecked; the flag proves that the slot exists.
	if (HasMinMax(file)) {
		stats.has_min_max = true;
		stats.min = Value(string(Min(file)));
		stats.max = Value(string(Max(file)));
	}
	stats.has_null_count = HasNullCount(file);
	stats.null_count = stats.has_null_count ? NullCount(file) : 0;
	stats.has_contains_nan = HasContainsNan(file);
	stats.contains_nan = ContainsNan(file);
	return stats;
}

TolvaneFileList::TolvaneFileList() = default;
TolvaneFileList::TolvaneFileList(TolvaneFileList &&) noexcept = default;
TolvaneFileList &TolvaneFileList::operator=(TolvaneFileList &&) noexcept = default;
TolvaneFileList::~TolvaneFileList() = default;

TolvaneFileList TolvaneFileList::FromEntries(const vector<TolvaneFileEntry> &entries) {
	TolvaneFileList list;
	for (auto &entry : entries) {
		list.AddFile(entry.path, entry.size_bytes, entry.record_count);
		for (auto &column : entry.column_stats) {
			list.AddColumnStats(column.first, BoundsOf(column.second));
		}
	}
	return list;
}

optional_ptr<const TolvaneFileList::ColumnStats> TolvaneFileList::Column(const string &name) const {
	auto index = column_index.find(name);
	return index == column_index.end() ? nullptr : columns[index->second].get();
}

TolvaneFileEntry TolvaneFileList::Entry(idx_t file) const {
	TolvaneFileEntry entry;
	entry.path = string(Path(file));
	entry.size_bytes = SizeBytes(file);
	entry.record_count = RecordCount(file);
	for (idx_t i = 0; i < columns.size(); i++) {
		if (columns[i]->Present(file)) {
			entry.column_stats.emplace(column_names[i], columns[i]->Record(file));
		}
	}
	return entry;
}

void TolvaneFileList::AddFile(std::string_view path, int64_t size_bytes, int64_t record_count) {
	paths.append(path.data(), path.size());
	// Only ends are kept, since a path starts where the previous one ends: paths of 3 and 4 bytes
	// store 3 and 7.
	path_ends.push_back(CheckedOffset(paths.size()));
	sizes.push_back(size_bytes);
	record_counts.push_back(record_count);
	with_stats.push_back(0);
}

bool TolvaneFileList::AddColumnStats(const string &name, const ColumnBounds &bounds) {
	auto file = size() - 1;
	auto index = column_index.find(name);
	if (index == column_index.end()) {
		index = column_index.emplace(name, columns.size()).first;
		column_names.push_back(name);
		columns.push_back(make_uniq<ColumnStats>());
	}
	auto &column = *columns[index->second];
	// The first statistics win when two names differ only in case.
	if (column.Present(file)) {
		return false;
	}
	column.Add(file, bounds);
	with_stats[file] = 1;
	return true;
}

} // namespace duckdb
