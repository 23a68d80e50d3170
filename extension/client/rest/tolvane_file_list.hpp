#pragma once

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/unique_ptr.hpp"
#include "duckdb/common/vector.hpp"

#include <cstdint>
#include <string_view>

namespace duckdb {

struct TolvaneColumnStats;
struct TolvaneFileEntry;

//! The data files of a snapshot in a compact form: the paths in one text, sizes and row counts in arrays, and each
//! column's statistics as arrays over the files. A manifest may list a million files; as one record each, with a map
//! of columns and a string per bound, they took about a kilobyte apiece.
class TolvaneFileList {
public:
	//! A bound's text inside a column's texts.
	struct Span {
		uint32_t offset = 0;
		uint32_t length = 0;
	};

	//! What one file states about one column, its bounds as texts (valid for the call only).
	struct ColumnBounds {
		bool has_min_max = false;
		std::string_view min;
		std::string_view max;
		bool has_null_count = false;
		int64_t null_count = 0;
		bool has_contains_nan = false;
		bool contains_nan = false;
	};

	//! One column's statistics over the files of the list, by the file's place.
	class ColumnStats {
	public:
		//! Whether the file states statistics for the column.
		bool Present(idx_t file) const {
			return file < flags.size() && (flags[file] & PRESENT);
		}
		bool HasMinMax(idx_t file) const {
			return Has(file, HAS_MIN_MAX);
		}
		std::string_view Min(idx_t file) const {
			return TextOf(mins[file]);
		}
		std::string_view Max(idx_t file) const {
			return TextOf(maxs[file]);
		}
		bool HasNullCount(idx_t file) const {
			return Has(file, HAS_NULL_COUNT);
		}
		int64_t NullCount(idx_t file) const {
			return null_counts[file];
		}
		bool HasContainsNan(idx_t file) const {
			return Has(file, HAS_CONTAINS_NAN);
		}
		bool ContainsNan(idx_t file) const {
			return Has(file, CONTAINS_NAN);
		}
		//! The file's statistics of the column as a record; the caller checked Present.
		TolvaneColumnStats Record(idx_t file) const;

	private:
		friend class TolvaneFileList;
		static constexpr uint8_t PRESENT = 1;
		static constexpr uint8_t HAS_MIN_MAX = 2;
		static constexpr uint8_t HAS_NULL_COUNT = 4;
		static constexpr uint8_t HAS_CONTAINS_NAN = 8;
		static constexpr uint8_t CONTAINS_NAN = 16;

		bool Has(idx_t file, uint8_t flag) const {
			return file < flags.size() && (flags[file] & flag);
		}
		std::string_view TextOf(const Span &span) const {
			return std::string_view(texts.data() + span.offset, span.length);
		}
		Span Append(std::string_view text);
		void Add(idx_t file, const ColumnBounds &bounds);

		//! Files past the end of the arrays state nothing for the column. Unchecked: pruning reads them for every
		//! file of a manifest, and each access is guarded by the size or by the file's flags.
		unsafe_vector<uint8_t> flags;
		unsafe_vector<int64_t> null_counts;
		unsafe_vector<Span> mins;
		unsafe_vector<Span> maxs;
		string texts;
	};

	TolvaneFileList();
	TolvaneFileList(TolvaneFileList &&) noexcept;
	TolvaneFileList &operator=(TolvaneFileList &&) noexcept;
	~TolvaneFileList();

	//! The entries in this form, in order.
	static TolvaneFileList FromEntries(const vector<TolvaneFileEntry> &entries);

	idx_t size() const {
		return sizes.size();
	}
	bool empty() const {
		return sizes.empty();
	}
	std::string_view Path(idx_t file) const {
		auto begin = file == 0 ? 0 : path_ends[file - 1];
		return std::string_view(paths.data() + begin, path_ends[file] - begin);
	}
	int64_t SizeBytes(idx_t file) const {
		return sizes[file];
	}
	//! 0 or less means unknown.
	int64_t RecordCount(idx_t file) const {
		return record_counts[file];
	}
	//! Whether the file states statistics for any column.
	bool HasColumnStats(idx_t file) const {
		return with_stats[file] != 0;
	}
	//! The statistics of the column named so, ignoring case; null when no file states any.
	optional_ptr<const ColumnStats> Column(const string &name) const;
	//! The names of the columns some file states statistics for, in the order first met.
	const vector<string> &ColumnNames() const {
		return column_names;
	}
	//! File `file` as a record.
	TolvaneFileEntry Entry(idx_t file) const;

	//! Appends a file; its statistics follow through AddColumnStats.
	void AddFile(std::string_view path, int64_t size_bytes, int64_t record_count);
	//! Statistics of one column of the last file added. False, adding nothing, when the file has statistics under
	//! that name already, ignoring case.
	bool AddColumnStats(const string &name, const ColumnBounds &bounds);

private:
	//! Unchecked, as the columns' arrays: read for every file a scan judges, by places below size().
	unsafe_vector<uint32_t> path_ends;
	string paths;
	unsafe_vector<int64_t> sizes;
	unsafe_vector<int64_t> record_counts;
	unsafe_vector<uint8_t> with_stats;
	vector<string> column_names;
	vector<unique_ptr<ColumnStats>> columns;
	case_insensitive_map_t<idx_t> column_index;
};

} // namespace duckdb
