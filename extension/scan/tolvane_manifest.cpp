/*
 * Turns a manifest's compressed JSON into lists of data and delete files. The size the frame
 * declares is checked first; then the JSON parser pulls text through a stream buffer that
 * decompresses on demand, and its events drive a reader that keeps a stack of open containers and
 * the member whose value comes next. An entry's values gather in reused members and go into the
 * lists when its object closes. Only after the whole text is parsed are the frame's end and the
 * distinctness of paths checked, so a result is returned complete or not at all.
 */
#include "scan/tolvane_manifest.hpp"

#include "client/rest/tolvane_rest_client.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <algorithm>
#include <istream>
#include <nlohmann/json.hpp>
#include <set>
#include <streambuf>
#include <unordered_set>
#include <zstd.h>

namespace duckdb {

namespace {

// The content size the frame's header declares, checked against the cap before anything is decompressed.
idx_t DeclaredContentSize(const string &body, const string &shown_url) {
	if (body.empty()) {
		throw IOException("Tolvane manifest %s is empty", shown_url);
	}
	auto declared = duckdb_zstd::ZSTD_getFrameContentSize(body.data(), body.size());
	if (declared == ZSTD_CONTENTSIZE_ERROR) {
		throw IOException("Tolvane manifest %s is not a valid zstd frame", shown_url);
	}
	// Without a declared size the cap could not be applied before decoding, nor could the decoded
	// length be compared with it afterwards.
	if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
		throw IOException("Tolvane manifest %s zstd frame is missing content size; refusing to stream", shown_url);
	}
	// A frame declaring exactly 268435456 bytes still passes; one byte more is refused.
	if (declared > TOLVANE_MANIFEST_MAX_BYTES) {
		throw IOException("Tolvane manifest %s decompressed size %llu exceeds %llu byte cap", shown_url,
		                  static_cast<unsigned long long>(declared),
		                  static_cast<unsigned long long>(TOLVANE_MANIFEST_MAX_BYTES));
	}
	return static_cast<idx_t>(declared);
}

// The frame's content as a stream, decoded a window at a time: the reader never holds the whole text, which is
// larger than the entries it becomes.
class FrameStream : public std::streambuf {
public:
	// The input points into `body` without copying it, so the body must outlive the stream.
	FrameStream(const string &body, idx_t declared_p)
	    : context(duckdb_zstd::ZSTD_createDCtx()), input {body.data(), body.size(), 0},
	      window(duckdb_zstd::ZSTD_DStreamOutSize()), declared(declared_p) {
		if (!context) {
			throw std::bad_alloc();
		}
	}
	~FrameStream() override {
		duckdb_zstd::ZSTD_freeDCtx(context);
	}

	//! The frame's own trouble, after the manifest it is about, or empty while the frame is sound so far.
	string Trouble(const string &shown_url) const {
		if (!decoder_error.empty()) {
			return StringUtil::Format("Tolvane manifest %s zstd decode failed: %s", shown_url, decoder_error);
		}
		if (produced > declared) {
			return StringUtil::Format("Tolvane manifest %s zstd frame holds more than its declared %llu bytes",
			                          shown_url, static_cast<unsigned long long>(declared));
		}
		if (cut_short) {
			return StringUtil::Format("Tolvane manifest %s zstd decode failed: the body ends within the frame, after "
			                          "%llu of %llu declared bytes",
			                          shown_url, static_cast<unsigned long long>(produced),
			                          static_cast<unsigned long long>(declared));
		}
		return string();
	}
	//! Whether the body was exactly one frame that decoded to the declared size.
	bool DecodedWhole() const {
		// Bytes left after the frame's end, such as a second frame, make this false: decoding
		// stops at the first end and leaves `input.pos` short of `input.size`.
		return decoder_error.empty() && frame_ended && input.pos == input.size && produced == declared;
	}

protected:
	int_type underflow() override {
		// Runs when the parser has used up the window. One decoder call may take input and yield
		// no bytes, so the loop goes on until there is output or one of the end states is reached.
		while (decoder_error.empty() && !frame_ended && !cut_short && produced <= declared) {
			duckdb_zstd::ZSTD_outBuffer output {window.data(), window.size(), 0};
			auto remaining = duckdb_zstd::ZSTD_decompressStream(context, &output, &input);
			if (duckdb_zstd::ZSTD_isError(remaining)) {
				decoder_error = duckdb_zstd::ZSTD_getErrorName(remaining);
				break;
			}
			// A return of zero means that the frame is decoded and flushed completely; the bytes
			// of that last call are still handed out below, and the next call reports the end.
			frame_ended = remaining == 0;
			produced += output.pos;
			// Output beyond the declared size never reaches the parser: the window is not
			// published, the loop ends, and Trouble names the excess.
			if (output.pos > 0 && produced <= declared) {
				setg(window.data(), window.data(), window.data() + output.pos);
				// The conversion keeps a byte 0xFF apart from the end-of-file value, which a plain
				// signed char could equal.
				return traits_type::to_int_type(*gptr());
			}
			// The frame wants input that is not there.
			cut_short = input.pos == input.size && !frame_ended && output.pos == 0;
		}
		return traits_type::eof();
	}

private:
	duckdb_zstd::ZSTD_DCtx *context;
	duckdb_zstd::ZSTD_inBuffer input;
	vector<char> window;
	idx_t declared;
	idx_t produced = 0;
	std::string decoder_error;
	bool cut_short = false;
	bool frame_ended = false;
};

// Reads a manifest in one pass over its text as it is decompressed, straight into the compact file list, without a
// document tree, so that what a manifest costs is bounded by the entries it holds. Anything but the manifest's form
// is refused with an error that names the member: a hostile manifest must neither read as another table (a member
// given twice, a file listed twice) nor take more memory than its entries.
class ManifestReader {
public:
	using json = nlohmann::json;

	ManifestReader(const string &shown_url, idx_t max_entries) : shown_url(shown_url), max_entries(max_entries) {
	}

	// Serves one manifest per reader: the result is moved out at the end and the counters are not
	// set back.
	TolvaneDecodedManifest Read(const string &body, idx_t declared) {
		FrameStream stream(body, declared);
		frame = &stream;
		std::istream text(&stream);
		// The returned flag can be ignored because each event handler either returns true or
		// throws, parse_error included.
		json::sax_parse(text, this);
		// Needed after a successful parse too: the JSON may be complete while the frame around it
		// is cut short, which the parser takes for a normal end of text.
		ThrowFrameTrouble();
		if (!stream.DecodedWhole()) {
			Refuse(" is more than one zstd frame");
		}
		RequireDistinctPaths();
		return std::move(manifest);
	}

	// The library's event interface.
	bool null() {
		return Scalar(ValueKind::NULL_VALUE);
	}
	// Value events park their value in a member and pass on only its kind; the code for the
	// current place decides whether to take it.
	bool boolean(bool value) {
		boolean_value = value;
		return Scalar(ValueKind::BOOLEAN);
	}
	bool number_integer(json::number_integer_t value) {
		number = json(value);
		return Scalar(ValueKind::INTEGER);
	}
	bool number_unsigned(json::number_unsigned_t value) {
		number = json(value);
		return Scalar(ValueKind::INTEGER);
	}
	bool number_float(json::number_float_t value, const std::string &) {
		number = json(value);
		return Scalar(ValueKind::FLOAT);
	}
	// The pointer is to the parser's own buffer and is good only during this event, so whoever
	// takes the text copies it.
	bool string(std::string &value) {
		string_value = &value;
		return Scalar(ValueKind::STRING);
	}
	// The event interface demands this handler, though JSON text has no binary values.
	bool binary(json::binary_t &) {
		Refuse(": holds a binary value");
	}
	bool start_object(size_t) {
		return Nested(true);
	}
	bool start_array(size_t) {
		return Nested(false);
	}
	bool end_object() {
		auto where = places.back();
		places.pop_back();
		if (where == Place::ROOT) {
			// The bit is set by the key alone; a data_files that is null, a scalar or an object
			// has been refused by then. A missing delete_files is accepted and leaves that list
			// empty.
			if (!(seen & Bit(Field::DATA_FILES))) {
				Refuse(" has no data_files array");
			}
			return true;
		}
		if (where == Place::ENTRY) {
			// Catches a missing path and an empty one alike, since EndEntry clears `path` after
			// each entry.
			if (path.empty()) {
				throw IOException("Tolvane %s has a file entry without a path", shown_url);
			}
			EndEntry();
		} else if (where == Place::COLUMN) {
			EndColumn();
		}
		// Comes after EndEntry and EndColumn; for places that opened no level of their own it does
		// nothing.
		RestoreSeen(where);
		return true;
	}
	bool end_array() {
		places.pop_back();
		return true;
	}
	bool key(std::string &name) {
		switch (places.back()) {
		case Place::ROOT:
			return Expect(RootField(name), name);
		case Place::ENTRY:
			return Expect(EntryField(name), name);
		case Place::COLUMN:
			return Expect(ColumnField(name), name);
		case Place::STATS:
			return StatsKey(name);
		// Inside a skipped value keys are neither recorded nor checked for repeats.
		default:
			return true;
		}
	}
	bool parse_error(size_t position, const std::string &, const nlohmann::detail::exception &error) {
		// A broken frame usually shows as text that stops too early, so the frame's trouble is
		// reported ahead of the JSON error it causes.
		ThrowFrameTrouble();
		throw IOException("Tolvane manifest %s: not valid JSON at byte %llu: %s", shown_url,
		                  static_cast<unsigned long long>(position), TolvaneShownAsUtf8(error.what()));
	}

private:
	// The kinds of open container. TOP is the level outside the root, and SKIP is a value that is
	// passed over with everything nested in it.
	enum class Place : uint8_t { TOP, ROOT, FILES, ENTRY, STATS, COLUMN, SKIP };
	enum class Field : uint8_t {
		OTHER,
		SNAPSHOT_ID,
		TABLE_ID,
		ROW_COUNT,
		DATA_FILES,
		DELETE_FILES,
		PATH,
		SIZE,
		RECORDS,
		STATS,
		MIN,
		MAX,
		NULL_COUNT,
		CONTAINS_NAN
	};
	enum class ValueKind : uint8_t { NULL_VALUE, BOOLEAN, INTEGER, FLOAT, STRING };

	// Fields are bit positions in `seen`: DATA_FILES is the fifth value, 4, and gives 16. The
	// 32-bit mask has room for the 14 fields; an enum of more than 32 would need a wider one.
	static uint32_t Bit(Field field) {
		return 1u << static_cast<uint8_t>(field);
	}
	static Field RootField(const std::string &name) {
		return name == "data_files"           ? Field::DATA_FILES
		       : name == "delete_files"       ? Field::DELETE_FILES
		       : name == "snapshot_id"        ? Field::SNAPSHOT_ID
		       : name == "table_id"           ? Field::TABLE_ID
		       : name == "row_count_estimate" ? Field::ROW_COUNT
		                                      : Field::OTHER;
	}
	static Field EntryField(const std::string &name) {
		return name == "path"           ? Field::PATH
		       : name == "size_bytes"   ? Field::SIZE
		       : name == "record_count" ? Field::RECORDS
		       : name == "column_stats" ? Field::STATS
		                                : Field::OTHER;
	}
	static Field ColumnField(const std::string &name) {
		return name == "min"            ? Field::MIN
		       : name == "max"          ? Field::MAX
		       : name == "null_count"   ? Field::NULL_COUNT
		       : name == "contains_nan" ? Field::CONTAINS_NAN
		                                : Field::OTHER;
	}
	static const char *KindName(ValueKind kind) {
		switch (kind) {
		case ValueKind::NULL_VALUE:
			return "null";
		case ValueKind::BOOLEAN:
			return "boolean";
		case ValueKind::STRING:
			return "string";
		default:
			return "number";
		}
	}

	// Never returning lets switch cases and value-returning functions end with this call. `what`
	// follows the URL directly, so it brings its own space or colon.
	[[noreturn]] void Refuse(const std::string &what) const {
		throw IOException("Tolvane manifest %s%s", shown_url, what);
	}
	void ThrowFrameTrouble() const {
		auto trouble = frame->Trouble(shown_url);
		if (!trouble.empty()) {
			throw IOException(trouble);
		}
	}
	// Where the entry being read is, for errors: "data_files[3]".
	std::string Where() const {
		// The count goes up only when an entry ends, so during an entry it is that entry's
		// zero-based index.
		return std::string(filling_data_files ? "data_files" : "delete_files") + "[" +
		       std::to_string(entries_in_array) + "]";
	}
	// A known member twice would make the manifest mean two things; which one a reader takes is no answer.
	bool Expect(Field field, const std::string &name) {
		// Unknown members share OTHER and may repeat, as their values are ignored.
		if (field != Field::OTHER && (seen & Bit(field))) {
			auto at = places.back() == Place::ROOT ? std::string() : " in " + Where();
			Refuse(StringUtil::Format(": the member \"%s\" is given twice%s", TolvaneShownAsUtf8(name), at));
		}
		seen |= Bit(field);
		pending = field;
		pending_name = name;
		return true;
	}
	// Each object level tracks the members it has seen; an inner object's level is given back when it ends.
	void EnterSeen(Place place) {
		// Without a fresh level the "min" of an entry's second column would look like a repeat of
		// the first column's. Column names are kept apart in `stats_names`, so STATS needs no
		// level.
		if (place == Place::ENTRY || place == Place::COLUMN) {
			outer_seen.push_back(seen);
			seen = 0;
		}
	}
	void RestoreSeen(Place place) {
		if (place == Place::ENTRY || place == Place::COLUMN) {
			seen = outer_seen.back();
			outer_seen.pop_back();
		}
	}

	static bool IsNumber(ValueKind kind) {
		return kind == ValueKind::INTEGER || kind == ValueKind::FLOAT;
	}
	void RequireKind(bool fits, const std::string &member, const char *expected, const char *kind) const {
		if (!fits) {
			Refuse(StringUtil::Format(": %s: type must be %s, but is %s", member, expected, kind));
		}
	}

	bool Scalar(ValueKind kind) {
		switch (places.back()) {
		case Place::TOP:
			Refuse(" root is not a JSON object");
		case Place::FILES:
			Refuse(StringUtil::Format(": %s is not a file entry but a %s", Where(), KindName(kind)));
		case Place::ROOT:
			return RootScalar(kind);
		case Place::ENTRY:
			return EntryScalar(kind);
		case Place::COLUMN:
			ColumnScalar(kind);
			return true;
		// Covers STATS and SKIP: a column whose statistics are null or another scalar adds
		// nothing.
		default:
			return true;
		}
	}
	bool RootScalar(ValueKind kind) {
		switch (pending) {
		case Field::SNAPSHOT_ID:
		case Field::TABLE_ID:
		case Field::ROW_COUNT:
			// Null is refused as well: `"table_id": null` ends in "table_id: type must be number,
			// but is null".
			RequireKind(IsNumber(kind), pending_name, "number", KindName(kind));
			(pending == Field::SNAPSHOT_ID ? manifest.snapshot_id
			 : pending == Field::TABLE_ID  ? manifest.table_id
			                               : manifest.row_count_estimate) = JsonNumberToInt64(number);
			return true;
		case Field::DATA_FILES:
			Refuse(" has no data_files array");
		case Field::DELETE_FILES:
			// A null stands for no delete files, as if the member were absent.
			if (kind != ValueKind::NULL_VALUE) {
				Refuse(" has no delete_files array");
			}
			return true;
		default:
			return true;
		}
	}
	bool EntryScalar(ValueKind kind) {
		switch (pending) {
		case Field::PATH:
			RequireKind(kind == ValueKind::STRING, Where() + ".path", "string", KindName(kind));
			path.assign(*string_value);
			return true;
		case Field::SIZE:
			RequireKind(IsNumber(kind), Where() + ".size_bytes", "number", KindName(kind));
			size_bytes = JsonNumberToInt64(number);
			return true;
		case Field::RECORDS:
			// Any other kind leaves the count at 0, which the partition statistics of the file
			// list treat as not exactly known.
			if (kind == ValueKind::INTEGER) {
				record_count = number.get<int64_t>();
			}
			return true;
		default:
			return true;
		}
	}
	// A column's statistics wait for the end of their entry, whose path may come after them. The texts are kept in
	// buffers reused from entry to entry.
	struct PendingColumn {
		std::string name;
		std::string min;
		std::string max;
		TolvaneFileList::ColumnBounds bounds;
	};

	// As a document with sorted objects reads them: of names equal but for case, the one that sorts first byte-wise
	// wins, and a member that is no object states nothing.
	bool StatsKey(std::string &name) {
		if (!stats_names.insert(name).second) {
			Refuse(StringUtil::Format(": the column \"%s\" is given twice in %s.column_stats", TolvaneShownAsUtf8(name),
			                          Where()));
		}
		// A slot equal to the count means a new column; the loop below replaces it when a name
		// equal but for case is already pending.
		column_slot = pending_count;
		column_dropped = false;
		for (idx_t i = 0; i < pending_count; i++) {
			if (StringUtil::CIEquals(pending_columns[i].name, name)) {
				column_slot = i;
				// With "B" pending, a later "b" is dropped because "B" sorts first; with "b"
				// pending, a later "B" takes its slot. The outcome is the same in either order.
				column_dropped = pending_columns[i].name < name;
				break;
			}
		}
		column_name = std::move(name);
		return true;
	}
	void EndColumn() {
		if (column_dropped) {
			ResetColumn();
			return;
		}
		if (column_slot == pending_count) {
			// `pending_count` says how many slots are in use. The vector never shrinks, so slots
			// beyond the count are taken again before it grows.
			if (pending_count == pending_columns.size()) {
				pending_columns.emplace_back();
			}
			pending_count++;
		}
		auto &added = pending_columns[column_slot];
		added.name.assign(column_name);
		// Bounds count only as a pair: a column with a min and no max is kept with neither. The
		// flags also guard against `min_text` and `max_text`, which still hold an earlier column's
		// text.
		column.has_min_max = has_min && has_max;
		added.min.assign(column.has_min_max ? min_text : std::string());
		added.max.assign(column.has_min_max ? max_text : std::string());
		added.bounds = column;
		ResetColumn();
	}
	void ResetColumn() {
		column = TolvaneFileList::ColumnBounds();
		has_min = has_max = false;
	}
	void AddEntryTo(TolvaneFileList &files) {
		// The file goes in first, because AddColumnStats is given no file to attach the column to.
		files.AddFile(path, size_bytes, record_count);
		for (idx_t i = 0; i < pending_count; i++) {
			auto &added = pending_columns[i];
			added.bounds.min = added.min;
			added.bounds.max = added.max;
			files.AddColumnStats(added.name, added.bounds);
		}
	}
	void EndEntry() {
		if (filling_data_files) {
			AddEntryTo(manifest.data_files);
		} else {
			// The few delete files are kept as records, made through the same form.
			TolvaneFileList delete_file;
			AddEntryTo(delete_file);
			manifest.delete_files.push_back(delete_file.Entry(0));
		}
		entries_in_array++;
		// Without clearing, an entry that lacks a path, size or count would take over the previous
		// entry's.
		path.clear();
		size_bytes = 0;
		record_count = 0;
		pending_count = 0;
	}
	void ColumnScalar(ValueKind kind) {
		// A value of an unexpected kind is ignored, not refused: `"min": 3` states no lower bound,
		// and the file is still listed.
		if ((pending == Field::MIN || pending == Field::MAX) && kind == ValueKind::STRING) {
			(pending == Field::MIN ? min_text : max_text).assign(*string_value);
			(pending == Field::MIN ? has_min : has_max) = true;
		} else if (pending == Field::NULL_COUNT && kind == ValueKind::INTEGER) {
			column.has_null_count = true;
			column.null_count = number.get<int64_t>();
		} else if (pending == Field::CONTAINS_NAN && kind == ValueKind::BOOLEAN) {
			column.has_contains_nan = true;
			column.contains_nan = boolean_value;
		}
	}

	bool Nested(bool object) {
		auto next = NestedPlace(object);
		// The count goes up only for entries and runs on from data files to delete files. With a
		// limit of 2, the third entry is refused as it opens, before anything of it is stored.
		if (next == Place::ENTRY && ++entries_read > max_entries) {
			Refuse(StringUtil::Format(" lists more than %llu files, the most a manifest may list",
			                          static_cast<unsigned long long>(max_entries)));
		}
		if (next == Place::STATS) {
			stats_names.clear();
		}
		EnterSeen(next);
		places.push_back(next);
		return true;
	}
	// Where a nested value leads.
	Place NestedPlace(bool object) {
		auto kind = object ? "object" : "array";
		switch (places.back()) {
		case Place::TOP:
			if (!object) {
				Refuse(" root is not a JSON object");
			}
			return Place::ROOT;
		case Place::ROOT:
			if (pending == Field::DATA_FILES || pending == Field::DELETE_FILES) {
				filling_data_files = pending == Field::DATA_FILES;
				// The index starts again with each array, while `entries_read` does not.
				entries_in_array = 0;
				if (object) {
					Refuse(filling_data_files ? " has no data_files array" : " has no delete_files array");
				}
				return Place::FILES;
			}
			// Only unknown members may hold a nested value here; an array under table_id is
			// refused as not being a number.
			RequireKind(pending == Field::OTHER, pending_name, "number", kind);
			return Place::SKIP;
		case Place::FILES:
			if (!object) {
				Refuse(StringUtil::Format(": %s is not a file entry but an array", Where()));
			}
			return Place::ENTRY;
		case Place::ENTRY:
			RequireKind(pending != Field::PATH, Where() + ".path", "string", kind);
			RequireKind(pending != Field::SIZE, Where() + ".size_bytes", "number", kind);
			// A column_stats that is an array is passed over like an unknown member, and so is a
			// nested record_count.
			return pending == Field::STATS && object ? Place::STATS : Place::SKIP;
		case Place::STATS:
			return object ? Place::COLUMN : Place::SKIP;
		default:
			return Place::SKIP;
		}
	}

	// A file listed twice would be read twice: its rows would count double.
	void RequireDistinctPaths() const {
		auto &files = manifest.data_files;
		// Sorting indices leaves the files in manifest order and copies no paths; 32 bits hold the
		// default limit of 10000000 entries easily.
		vector<uint32_t> order(files.size());
		for (idx_t i = 0; i < order.size(); i++) {
			order[i] = static_cast<uint32_t>(i);
		}
		std::sort(order.begin(), order.end(), [&files](uint32_t left, uint32_t right) {
			auto left_path = files.Path(left);
			auto right_path = files.Path(right);
			// Ties go by index, so the error names the earlier entry first: equal paths at 5 and 2
			// are reported as data_files[2] and data_files[5].
			return left_path < right_path || (left_path == right_path && left < right);
		});
		for (idx_t i = 1; i < order.size(); i++) {
			if (files.Path(order[i - 1]) == files.Path(order[i])) {
				Refuse(StringUtil::Format(": data_files[%llu] and data_files[%llu] both list the file \"%s\"",
				                          static_cast<unsigned long long>(order[i - 1]),
				                          static_cast<unsigned long long>(order[i]),
				                          TolvaneShownAsUtf8(std::string(files.Path(order[i])))));
			}
		}
		// Delete files are compared only with each other; a path found in both lists is not
		// refused here.
		std::set<std::string> delete_paths;
		for (auto &delete_file : manifest.delete_files) {
			if (!delete_paths.insert(delete_file.path).second) {
				Refuse(StringUtil::Format(": delete_files lists the file \"%s\" twice",
				                          TolvaneShownAsUtf8(delete_file.path)));
			}
		}
	}

	// Held by reference, so the caller's string must outlive the reader.
	const std::string &shown_url;
	idx_t max_entries;
	// Points to a local of Read and is valid only while that runs.
	optional_ptr<FrameStream> frame;
	TolvaneDecodedManifest manifest;
	// Each start event pushes one place and each end event pops one, so TOP stays at the bottom
	// and `back()` has an element to give.
	vector<Place> places {Place::TOP};
	Field pending = Field::OTHER;
	std::string pending_name;
	uint32_t seen = 0;
	vector<uint32_t> outer_seen;
	bool filling_data_files = true;
	idx_t entries_in_array = 0;
	idx_t entries_read = 0;
	std::string path;
	int64_t size_bytes = 0;
	int64_t record_count = 0;
	vector<PendingColumn> pending_columns;
	idx_t pending_count = 0;
	idx_t column_slot = 0;
	bool column_dropped = false;
	TolvaneFileList::ColumnBounds column;
	std::string column_name;
	std::string min_text;
	std::string max_text;
	bool has_min = false;
	bool has_max = false;
	std::unordered_set<std::string> stats_names;
	json number;
	bool boolean_value = false;
	std::string *string_value = nullptr;
};

} // namespace

// The try covers the whole body, so running out of memory at any step gives an error that names
// the manifest. Locals are gone in the handler, parameters are not, hence the second redaction.
TolvaneDecodedManifest DecodeManifest(const string &body, const string &manifest_url, idx_t max_entries) try {
	auto shown_url = RedactSensitive(manifest_url);
	auto declared = DeclaredContentSize(body, shown_url);
	ManifestReader reader(shown_url, max_entries);
	return reader.Read(body, declared);
} catch (std::bad_alloc &) {
	throw OutOfMemoryException("Tolvane manifest %s: there is not memory enough to hold its file lists",
	                           RedactSensitive(manifest_url));
}

TolvaneDecodedManifest FetchAndDecodeManifest(TolvaneRestClient &client, const string &manifest_url) {
	// An empty URL is a mistake of the calling code, not of the manifest, and so is an internal
	// error.
	if (manifest_url.empty()) {
		throw InternalException("FetchAndDecodeManifest called with an empty manifest URL");
	}
	// The fetched body is a temporary that lives until DecodeManifest returns, which covers the
	// stream's pointer into it.
	return DecodeManifest(client.FetchUrl(manifest_url), manifest_url);
}

} // namespace duckdb
