#include "scan/tolvane_manifest.hpp"

#include "client/tolvane_log_redact.hpp"
#include "client/tolvane_rest_client.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>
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
	if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
		throw IOException("Tolvane manifest %s zstd frame is missing content size; refusing to stream", shown_url);
	}
	if (declared > TOLVANE_MANIFEST_MAX_BYTES) {
		throw IOException("Tolvane manifest %s decompressed size %llu exceeds %llu byte cap", shown_url,
		                  static_cast<unsigned long long>(declared),
		                  static_cast<unsigned long long>(TOLVANE_MANIFEST_MAX_BYTES));
	}
	return static_cast<idx_t>(declared);
}

// The frame's content, decoded in one call into a buffer of exactly the size its header declares.
string DecompressFrame(const string &body, const string &shown_url) {
	auto declared = DeclaredContentSize(body, shown_url);
	string content(declared, '\0');
	auto decoded = duckdb_zstd::ZSTD_decompress(&content[0], content.size(), body.data(), body.size());
	if (duckdb_zstd::ZSTD_isError(decoded)) {
		throw IOException("Tolvane manifest %s zstd decode failed: %s", shown_url,
		                  string(duckdb_zstd::ZSTD_getErrorName(decoded)));
	}
	if (decoded != declared) {
		throw IOException("Tolvane manifest %s zstd frame truncated: decoded %llu of %llu declared bytes", shown_url,
		                  static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(declared));
	}
	return content;
}

// The frame's content as a stream, decoded a window at a time: the reader of a well-formed manifest never holds the
// whole text, which is larger than the entries it becomes. Any trouble ends the stream early, and the manifest is
// then decoded in one call, which names the trouble.
class FrameStream : public std::streambuf {
public:
	explicit FrameStream(const string &body)
	    : context(duckdb_zstd::ZSTD_createDCtx()), input {body.data(), body.size(), 0},
	      window(duckdb_zstd::ZSTD_DStreamOutSize()) {
	}
	~FrameStream() override {
		duckdb_zstd::ZSTD_freeDCtx(context);
	}

	//! Whether the body was exactly one frame that decoded to `declared` bytes.
	bool DecodedWhole(idx_t declared) const {
		return !failed && frame_ended && input.pos == input.size && produced == declared;
	}

protected:
	int_type underflow() override {
		while (context && !failed && !frame_ended) {
			duckdb_zstd::ZSTD_outBuffer output {window.data(), window.size(), 0};
			auto remaining = duckdb_zstd::ZSTD_decompressStream(context, &output, &input);
			if (duckdb_zstd::ZSTD_isError(remaining)) {
				failed = true;
				break;
			}
			frame_ended = remaining == 0;
			produced += output.pos;
			if (output.pos > 0) {
				setg(window.data(), window.data(), window.data() + output.pos);
				return traits_type::to_int_type(*gptr());
			}
			// Cut short: the frame wants input that is not there.
			failed = input.pos == input.size && !frame_ended;
		}
		return traits_type::eof();
	}

private:
	duckdb_zstd::ZSTD_DCtx *context;
	duckdb_zstd::ZSTD_inBuffer input;
	vector<char> window;
	idx_t produced = 0;
	bool failed = false;
	bool frame_ended = false;
};

// `data_files` must be an array and `delete_files`, when present and not null, too: read as empty lists, they
// would make a table look empty or bring deleted rows back.
void RequireFileArrays(const nlohmann::json &manifest, const string &shown_url) {
	auto data_files = manifest.find("data_files");
	if (data_files == manifest.end() || !data_files->is_array()) {
		throw IOException("Tolvane manifest %s has no data_files array", shown_url);
	}
	auto delete_files = manifest.find("delete_files");
	if (delete_files != manifest.end() && !delete_files->is_null() && !delete_files->is_array()) {
		throw IOException("Tolvane manifest %s has no delete_files array", shown_url);
	}
}

// Reads a manifest in one pass over its text as it is decompressed, straight into the compact file list, without a
// document tree. It takes only the common well-formed shape: on anything else (a syntax error, a member of an
// unexpected kind, a duplicate key, a column named twice but for case) it gives up, and the tree decoder reads the
// manifest, with the library's errors and its rules for duplicates.
class ManifestReader {
public:
	using json = nlohmann::json;

	//! False when the tree decoder must read the manifest instead.
	bool Read(const string &body, idx_t declared) {
		FrameStream frame(body);
		std::istream text(&frame);
		return json::sax_parse(text, this) && !declined && finished && frame.DecodedWhole(declared);
	}

	TolvaneDecodedManifest manifest;

	// The library's event interface.
	bool null() {
		return Scalar(ValueKind::NULL_VALUE);
	}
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
	bool string(std::string &value) {
		string_value = &value;
		return Scalar(ValueKind::STRING);
	}
	bool binary(json::binary_t &) {
		return Decline();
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
			finished = true;
			// The tree decoder raises the error of a manifest without a data_files array.
			return (seen & Bit(Field::DATA_FILES)) || Decline();
		}
		if (where == Place::ENTRY) {
			if (path.empty()) {
				return Decline();
			}
			EndEntry();
		} else if (where == Place::COLUMN) {
			EndColumn();
		}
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
			return Expect(RootField(name));
		case Place::ENTRY:
			return Expect(EntryField(name));
		case Place::COLUMN:
			return Expect(ColumnField(name));
		case Place::STATS:
			if (HasPendingColumn(name) || skipped_columns.count(name)) {
				return Decline();
			}
			column_name = std::move(name);
			return true;
		default:
			return true;
		}
	}
	bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) {
		return Decline();
	}

private:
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

	bool Decline() {
		declined = true;
		return false;
	}
	// A known member twice: the tree keeps the last one, so leave it to the tree.
	bool Expect(Field field) {
		if (field != Field::OTHER && (seen & Bit(field))) {
			return Decline();
		}
		seen |= Bit(field);
		pending = field;
		return true;
	}
	// Each object level tracks the members it has seen; an inner object's level is given back when it ends.
	void EnterSeen(Place place) {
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

	bool Scalar(ValueKind kind) {
		switch (places.back()) {
		case Place::TOP:
		case Place::FILES:
			return Decline();
		case Place::ROOT:
			return RootScalar(kind);
		case Place::ENTRY:
			return EntryScalar(kind);
		case Place::STATS:
			skipped_columns.insert(std::move(column_name));
			return true;
		case Place::COLUMN:
			ColumnScalar(kind);
			return true;
		default:
			return true;
		}
	}
	bool RootScalar(ValueKind kind) {
		switch (pending) {
		case Field::SNAPSHOT_ID:
		case Field::TABLE_ID:
		case Field::ROW_COUNT:
			if (!IsNumber(kind)) {
				return Decline();
			}
			(pending == Field::SNAPSHOT_ID ? manifest.snapshot_id
			 : pending == Field::TABLE_ID  ? manifest.table_id
			                               : manifest.row_count_estimate) = JsonNumberToInt64(number);
			return true;
		case Field::DATA_FILES:
			return Decline();
		case Field::DELETE_FILES:
			return kind == ValueKind::NULL_VALUE || Decline();
		default:
			return true;
		}
	}
	bool EntryScalar(ValueKind kind) {
		switch (pending) {
		case Field::PATH:
			if (kind != ValueKind::STRING) {
				return Decline();
			}
			path.assign(*string_value);
			return true;
		case Field::SIZE:
			if (!IsNumber(kind)) {
				return Decline();
			}
			size_bytes = JsonNumberToInt64(number);
			return true;
		case Field::RECORDS:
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

	bool HasPendingColumn(const std::string &name) const {
		for (idx_t i = 0; i < pending_count; i++) {
			if (StringUtil::CIEquals(pending_columns[i].name, name)) {
				return true;
			}
		}
		return false;
	}
	void EndColumn() {
		if (pending_count == pending_columns.size()) {
			pending_columns.emplace_back();
		}
		auto &added = pending_columns[pending_count++];
		added.name.assign(column_name);
		column.has_min_max = has_min && has_max;
		added.min.assign(column.has_min_max ? min_text : std::string());
		added.max.assign(column.has_min_max ? max_text : std::string());
		added.bounds = column;
		column = TolvaneFileList::ColumnBounds();
		has_min = has_max = false;
	}
	void AddEntryTo(TolvaneFileList &files) {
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
		path.clear();
		size_bytes = 0;
		record_count = 0;
		pending_count = 0;
	}
	void ColumnScalar(ValueKind kind) {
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
		if (next == Place::TOP) {
			return Decline();
		}
		if (next == Place::STATS) {
			skipped_columns.clear();
		}
		EnterSeen(next);
		places.push_back(next);
		return true;
	}
	// Where a nested value leads; TOP for a shape the tree decoder must judge.
	Place NestedPlace(bool object) {
		switch (places.back()) {
		case Place::TOP:
			return object ? Place::ROOT : Place::TOP;
		case Place::ROOT:
			if (pending == Field::DATA_FILES || pending == Field::DELETE_FILES) {
				filling_data_files = pending == Field::DATA_FILES;
				return object ? Place::TOP : Place::FILES;
			}
			return pending == Field::OTHER ? Place::SKIP : Place::TOP;
		case Place::FILES:
			return object ? Place::ENTRY : Place::TOP;
		case Place::ENTRY:
			if (pending == Field::PATH || pending == Field::SIZE) {
				return Place::TOP;
			}
			return pending == Field::STATS && object ? Place::STATS : Place::SKIP;
		case Place::STATS:
			if (object) {
				return Place::COLUMN;
			}
			skipped_columns.insert(std::move(column_name));
			return Place::SKIP;
		default:
			return Place::SKIP;
		}
	}

	vector<Place> places {Place::TOP};
	Field pending = Field::OTHER;
	uint32_t seen = 0;
	vector<uint32_t> outer_seen;
	bool declined = false;
	bool finished = false;
	bool filling_data_files = true;
	std::string path;
	int64_t size_bytes = 0;
	int64_t record_count = 0;
	vector<PendingColumn> pending_columns;
	idx_t pending_count = 0;
	TolvaneFileList::ColumnBounds column;
	std::string column_name;
	std::string min_text;
	std::string max_text;
	bool has_min = false;
	bool has_max = false;
	case_insensitive_set_t skipped_columns;
	json number;
	bool boolean_value = false;
	std::string *string_value = nullptr;
};

TolvaneDecodedManifest DecodeTree(const string &text, const string &manifest_url, const string &shown_url) {
	auto manifest = nlohmann::json::parse(text);
	if (!manifest.is_object()) {
		throw IOException("Tolvane manifest %s root is not a JSON object", shown_url);
	}
	RequireFileArrays(manifest, shown_url);
	TolvaneDecodedManifest decoded;
	decoded.snapshot_id = JsonNumberMemberToInt64(manifest, "snapshot_id");
	decoded.table_id = JsonNumberMemberToInt64(manifest, "table_id");
	decoded.row_count_estimate = JsonNumberMemberToInt64(manifest, "row_count_estimate");
	vector<TolvaneFileEntry> data_files;
	ParseFileArray(manifest, "data_files", manifest_url, data_files);
	decoded.data_files = TolvaneFileList::FromEntries(data_files);
	ParseFileArray(manifest, "delete_files", manifest_url, decoded.delete_files);
	return decoded;
}

} // namespace

TolvaneDecodedManifest DecodeManifest(const string &body, const string &manifest_url) try {
	auto shown_url = RedactSensitive(manifest_url);
	auto declared = DeclaredContentSize(body, shown_url);
	{
		ManifestReader reader;
		if (reader.Read(body, declared)) {
			return std::move(reader.manifest);
		}
	}
	return DecodeTree(DecompressFrame(body, shown_url), manifest_url, shown_url);
} catch (nlohmann::json::exception &error) {
	// The JSON library's parse and type errors, after the manifest they are about.
	throw IOException("Tolvane manifest %s: %s", RedactSensitive(manifest_url), string(error.what()));
}

TolvaneDecodedManifest FetchAndDecodeManifest(TolvaneRestClient &client, const string &manifest_url) {
	if (manifest_url.empty()) {
		throw InternalException("FetchAndDecodeManifest called with an empty manifest URL");
	}
	return DecodeManifest(client.FetchUrl(manifest_url), manifest_url);
}

} // namespace duckdb
