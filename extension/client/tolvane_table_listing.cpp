#include "client/tolvane_table_listing.hpp"

#include <nlohmann/json.hpp>

#include <iterator>

namespace duckdb {

namespace {

// A pointer into the listing's text that publishes how far the JSON library has read, so that the reader learns
// where each record begins and ends: the library reads no further than the brace it reports.
class TrackedPosition {
public:
	using iterator_category = std::input_iterator_tag;
	using value_type = char;
	using difference_type = std::ptrdiff_t;
	using pointer = const char *;
	using reference = const char &;

	TrackedPosition(const char *at, const char **read_up_to) : at(at), read_up_to(read_up_to) {
	}

	reference operator*() const {
		return *at;
	}
	TrackedPosition &operator++() {
		++at;
		if (read_up_to) {
			*read_up_to = at;
		}
		return *this;
	}
	bool operator==(const TrackedPosition &other) const {
		return at == other.at;
	}
	bool operator!=(const TrackedPosition &other) const {
		return at != other.at;
	}

private:
	const char *at;
	const char **read_up_to;
};

// What one record holds of what the table reader checks. A key given twice counts by its last value, as in a
// tree of the record.
struct RecordCheck {
	enum class Columns : uint8_t { ABSENT, ARRAY, NOT_AN_ARRAY };

	bool is_object = false;
	bool integer_id = false;
	bool named = false;
	std::string name;
	bool restricted_wrong_type = false;
	Columns columns = Columns::ABSENT;
	bool unnamed_column = false;
	bool column_wrong_type = false;

	// In the order the table reader finds them.
	const char *Refusal() const {
		if (!is_object) {
			return TolvaneListingRefusal::NOT_AN_OBJECT;
		}
		if (!integer_id) {
			return TolvaneListingRefusal::NO_INTEGER_ID;
		}
		if (!named) {
			return TolvaneListingRefusal::NO_NAME;
		}
		if (columns == Columns::NOT_AN_ARRAY) {
			return TolvaneListingRefusal::COLUMNS_NOT_AN_ARRAY;
		}
		if (unnamed_column) {
			return TolvaneListingRefusal::UNNAMED_COLUMN;
		}
		if (restricted_wrong_type || column_wrong_type) {
			return TolvaneListingRefusal::WRONG_FIELD_TYPE;
		}
		return nullptr;
	}
};

struct ColumnCheck {
	bool named = false;
	bool nullable_wrong_type = false;
};

class TableListingReader {
public:
	using json = nlohmann::ordered_json;

	TableListingReader(const shared_ptr<const std::string> &text, TolvaneTableListingText &listing)
	    : text(text), listing(listing), read_up_to(text->data()) {
	}

	bool Read() {
		auto begin = text->data();
		auto end = begin + text->size();
		return json::sax_parse(TrackedPosition(begin, &read_up_to), TrackedPosition(end, nullptr), this) &&
		       finished;
	}

	// The library's event interface.
	bool null() {
		return Scalar(Kind::OTHER);
	}
	bool boolean(bool) {
		return Scalar(Kind::BOOLEAN);
	}
	bool number_integer(json::number_integer_t) {
		return Scalar(Kind::INTEGER);
	}
	bool number_unsigned(json::number_unsigned_t) {
		return Scalar(Kind::INTEGER);
	}
	bool number_float(json::number_float_t, const std::string &) {
		return Scalar(Kind::OTHER);
	}
	bool string(std::string &value) {
		return Scalar(Kind::STRING, &value);
	}
	bool binary(json::binary_t &) {
		return false;
	}
	bool start_object(size_t) {
		return Open(true);
	}
	bool start_array(size_t) {
		return Open(false);
	}
	bool end_object() {
		return Close();
	}
	bool end_array() {
		return Close();
	}
	bool key(std::string &name) {
		switch (open.back()) {
		case Place::RECORD:
			member = name == "id"                                ? Member::ID
			         : name == "name"                            ? Member::NAME
			         : name == "columns"                         ? Member::COLUMNS
			         : name == "column_restricted_for_principal" ? Member::RESTRICTED
			                                                     : Member::OTHER;
			break;
		case Place::COLUMN:
			member = name == "name" ? Member::NAME : name == "nullable" ? Member::NULLABLE : Member::OTHER;
			break;
		default:
			break;
		}
		return true;
	}
	bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) {
		return false;
	}

private:
	enum class Place : uint8_t { ROOT, RECORD, COLUMNS, COLUMN, OTHER };
	enum class Member : uint8_t { ID, NAME, COLUMNS, RESTRICTED, NULLABLE, OTHER };
	enum class Kind : uint8_t { BOOLEAN, INTEGER, STRING, OTHER, CONTAINER };

	bool Scalar(Kind kind, std::string *value = nullptr) {
		if (open.empty()) {
			return false;
		}
		if (open.back() == Place::ROOT) {
			record = RecordCheck();
			EndRecord();
			return true;
		}
		Take(kind, value);
		return true;
	}

	// A value of a member the table reader checks, or an element of the columns array.
	void Take(Kind kind, std::string *value) {
		switch (open.back()) {
		case Place::RECORD:
			if (member == Member::ID) {
				record.integer_id = kind == Kind::INTEGER;
			} else if (member == Member::NAME) {
				record.named = kind == Kind::STRING && !value->empty();
				if (record.named) {
					record.name = *value;
				}
			} else if (member == Member::RESTRICTED) {
				record.restricted_wrong_type = kind != Kind::BOOLEAN;
			} else if (member == Member::COLUMNS) {
				// A later columns member replaces the earlier one.
				record.columns = RecordCheck::Columns::NOT_AN_ARRAY;
				record.unnamed_column = false;
				record.column_wrong_type = false;
			}
			break;
		case Place::COLUMNS:
			// Only an object can be a named column.
			record.unnamed_column = true;
			break;
		case Place::COLUMN:
			if (member == Member::NAME) {
				column.named = kind == Kind::STRING && !value->empty();
			} else if (member == Member::NULLABLE) {
				column.nullable_wrong_type = kind != Kind::BOOLEAN;
			}
			break;
		default:
			break;
		}
	}

	bool Open(bool is_object) {
		if (open.empty()) {
			open.push_back(Place::ROOT);
			return !is_object;
		}
		auto place = Place::OTHER;
		switch (open.back()) {
		case Place::ROOT:
			record = RecordCheck();
			record.is_object = is_object;
			// The library has just read the brace that opens the record.
			record_begin = static_cast<idx_t>(read_up_to - text->data()) - 1;
			place = is_object ? Place::RECORD : Place::OTHER;
			break;
		case Place::RECORD:
			Take(Kind::CONTAINER, nullptr);
			if (member == Member::COLUMNS && !is_object) {
				record.columns = RecordCheck::Columns::ARRAY;
				place = Place::COLUMNS;
			}
			break;
		case Place::COLUMNS:
			if (is_object) {
				column = ColumnCheck();
				place = Place::COLUMN;
			} else {
				Take(Kind::CONTAINER, nullptr);
			}
			break;
		case Place::COLUMN:
			Take(Kind::CONTAINER, nullptr);
			break;
		case Place::OTHER:
			break;
		}
		open.push_back(place);
		return true;
	}

	bool Close() {
		auto closed = open.back();
		open.pop_back();
		if (open.empty()) {
			finished = true;
			return true;
		}
		if (closed == Place::COLUMN) {
			record.unnamed_column = record.unnamed_column || !column.named;
			record.column_wrong_type = record.column_wrong_type || column.nullable_wrong_type;
		}
		if (open.back() == Place::ROOT) {
			EndRecord();
		}
		return true;
	}

	void EndRecord() {
		auto position = ++records_read;
		auto refusal = record.Refusal();
		if (refusal) {
			listing.refusals.emplace_back(position, refusal);
			return;
		}
		TolvaneListedTable table;
		table.name = std::move(record.name);
		table.position = position;
		table.listing = text;
		table.offset = record_begin;
		table.length = static_cast<idx_t>(read_up_to - text->data()) - record_begin;
		listing.tables.push_back(std::move(table));
	}

	const shared_ptr<const std::string> &text;
	TolvaneTableListingText &listing;
	//! Set by the position the library reads through.
	const char *read_up_to;
	vector<Place> open;
	Member member = Member::OTHER;
	RecordCheck record;
	ColumnCheck column;
	idx_t record_begin = 0;
	idx_t records_read = 0;
	bool finished = false;
};

} // namespace

bool ReadTableListingText(const shared_ptr<const string> &text, TolvaneTableListingText &listing) {
	TableListingReader reader(text, listing);
	if (reader.Read()) {
		return true;
	}
	listing = TolvaneTableListingText();
	return false;
}

} // namespace duckdb
