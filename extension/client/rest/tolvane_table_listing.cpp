#include "client/rest/tolvane_table_listing.hpp"

#include "client/json/tolvane_json_scan.hpp"
#include "client/rest/tolvane_data_type.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace duckdb {

namespace {

// The members of a table record, and of its columns, that the readers look at.
enum class Member : uint8_t {
	ID,
	NAME,
	COLUMNS,
	RESTRICTED,
	SNAPSHOT,
	DESCRIPTION,
	DATA_TYPE,
	TYPE_NAME,
	TYPE,
	TYPE_STRING,
	NULLABLE,
	OTHER
};

Member RecordMember(std::string_view name) {
	return name == "id"                                ? Member::ID
	       : name == "name"                            ? Member::NAME
	       : name == "columns"                         ? Member::COLUMNS
	       : name == "column_restricted_for_principal" ? Member::RESTRICTED
	       : name == "current_snapshot_id"             ? Member::SNAPSHOT
	       : name == "description"                     ? Member::DESCRIPTION
	                                                   : Member::OTHER;
}

Member ColumnMember(std::string_view name) {
	return name == "name"          ? Member::NAME
	       : name == "data_type"   ? Member::DATA_TYPE
	       : name == "type_name"   ? Member::TYPE_NAME
	       : name == "type"        ? Member::TYPE
	       : name == "type_string" ? Member::TYPE_STRING
	       : name == "nullable"    ? Member::NULLABLE
	       : name == "description" ? Member::DESCRIPTION
	                               : Member::OTHER;
}

// The member a key names, its escapes decoded.
Member KeyMember(std::string_view key, bool escaped, Member (*named)(std::string_view)) {
	return escaped ? named(DecodeJsonString(key)) : named(key);
}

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
		if (restricted_wrong_type) {
			return TolvaneListingRefusal::RESTRICTED_WRONG_TYPE;
		}
		if (column_wrong_type) {
			return TolvaneListingRefusal::NULLABLE_WRONG_TYPE;
		}
		return nullptr;
	}
};

struct ColumnCheck {
	bool named = false;
	bool nullable_wrong_type = false;
};

class TableListingReader : public TolvaneJsonEvents {
public:
	//! `text`, null while the listing arrives, is what the records taken share.
	TableListingReader(const shared_ptr<const std::string> &text, TolvaneTableListingText &listing)
	    : text(text), listing(listing) {
	}

	bool Read() {
		return ScanJson(*text, *this) && finished;
	}

	//! Reads one element of the root array, which begins at `offset` of the listing's text, as its `position`th
	//! record.
	bool ReadElement(std::string_view element, idx_t offset, idx_t position) {
		BeginElement(offset, position);
		return ScanJson(element, *this) && EndedElement(position);
	}
	//! ReadElement in halves, for a scan that shows its events to another reader as well.
	void BeginElement(idx_t offset, idx_t position) {
		open.assign(1, Place::ROOT);
		element_offset = offset;
		records_read = position - 1;
	}
	bool EndedElement(idx_t position) const {
		return records_read == position;
	}

	bool Key(std::string_view name, bool escaped) override {
		if (open.back() == Place::RECORD) {
			member = KeyMember(name, escaped, RecordMember);
		} else if (open.back() == Place::COLUMN) {
			member = KeyMember(name, escaped, ColumnMember);
		}
		return true;
	}

	bool Scalar(TolvaneJsonKind kind, std::string_view value, bool escaped) override {
		if (open.empty()) {
			return false;
		}
		if (open.back() == Place::ROOT) {
			record = RecordCheck();
			EndRecord();
			return true;
		}
		Take(kind, value, escaped);
		return true;
	}

	bool Open(bool is_object, idx_t offset) override {
		if (open.empty()) {
			open.push_back(Place::ROOT);
			return !is_object;
		}
		auto place = Place::OTHER;
		switch (open.back()) {
		case Place::ROOT:
			record = RecordCheck();
			record.is_object = is_object;
			record_begin = element_offset + offset;
			place = is_object ? Place::RECORD : Place::OTHER;
			break;
		case Place::RECORD:
			Take(CONTAINER, {}, false);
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
				Take(CONTAINER, {}, false);
			}
			break;
		case Place::COLUMN:
			Take(CONTAINER, {}, false);
			break;
		case Place::OTHER:
			break;
		}
		open.push_back(place);
		return true;
	}

	bool Close(idx_t end) override {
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
			record_end = element_offset + end;
			EndRecord();
		}
		return true;
	}

private:
	enum class Place : uint8_t { ROOT, RECORD, COLUMNS, COLUMN, OTHER };
	//! An object or array where a member the table reader checks holds a scalar.
	static constexpr TolvaneJsonKind CONTAINER = TolvaneJsonKind::NULL_VALUE;

	static bool IsName(TolvaneJsonKind kind, std::string_view value) {
		return kind == TolvaneJsonKind::STRING && !value.empty();
	}

	// A value of a member the table reader checks, or an element of the columns array.
	void Take(TolvaneJsonKind kind, std::string_view value, bool escaped) {
		switch (open.back()) {
		case Place::RECORD:
			if (member == Member::ID) {
				record.integer_id = kind == TolvaneJsonKind::INTEGER;
			} else if (member == Member::NAME) {
				record.named = IsName(kind, value);
				if (record.named) {
					record.name = escaped ? DecodeJsonString(value) : std::string(value);
				}
			} else if (member == Member::RESTRICTED) {
				record.restricted_wrong_type = kind != TolvaneJsonKind::BOOLEAN;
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
				column.named = IsName(kind, value);
			} else if (member == Member::NULLABLE) {
				column.nullable_wrong_type = kind != TolvaneJsonKind::BOOLEAN;
			}
			break;
		default:
			break;
		}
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
		table.length = record_end - record_begin;
		listing.tables.push_back(std::move(table));
	}

	shared_ptr<const std::string> text;
	TolvaneTableListingText &listing;
	vector<Place> open;
	Member member = Member::OTHER;
	RecordCheck record;
	ColumnCheck column;
	idx_t record_begin = 0;
	idx_t record_end = 0;
	//! Where the element read alone begins in the listing's text.
	idx_t element_offset = 0;
	idx_t records_read = 0;
	bool finished = false;
};

// The value of a string member where a later member of the same name replaces it, whatever its kind.
struct LastString {
	bool is_string = false;
	string text;

	void Take(TolvaneJsonKind kind, std::string_view value, bool escaped) {
		is_string = kind == TolvaneJsonKind::STRING;
		text = !is_string ? string() : escaped ? DecodeJsonString(value) : string(value);
	}
	void TakeContainer() {
		is_string = false;
		text.clear();
	}
};

// An integer of the text as the JSON library hands it out as int64: negative ones as they are, others by their
// unsigned value, either converted (`saturate` false) or kept at the int64 maximum.
int64_t IntegerText(std::string_view text, bool saturate) {
	if (!text.empty() && text[0] == '-') {
		int64_t value = 0;
		std::from_chars(text.data(), text.data() + text.size(), value);
		return value;
	}
	uint64_t value = 0;
	std::from_chars(text.data(), text.data() + text.size(), value);
	if (saturate && value > static_cast<uint64_t>(NumericLimits<int64_t>::Maximum())) {
		return NumericLimits<int64_t>::Maximum();
	}
	return static_cast<int64_t>(value);
}

// Reads one listed record into a table, the members a tree's reader looks at by their last value.
class ListedTableReader : public TolvaneJsonEvents {
public:
	ListedTableReader(std::string_view text, TolvaneTableInfo &table) : text(text), table(table) {
	}

	bool Read() {
		table = TolvaneTableInfo();
		return ScanJson(text, *this);
	}

	bool Key(std::string_view name, bool escaped) override {
		switch (open.back()) {
		case Place::RECORD:
			member = KeyMember(name, escaped, RecordMember);
			break;
		case Place::COLUMN:
			member = KeyMember(name, escaped, ColumnMember);
			break;
		case Place::DATA_TYPE:
			member = KeyMember(name, escaped,
			                   [](std::string_view key) { return key == "name" ? Member::NAME : Member::OTHER; });
			break;
		default:
			break;
		}
		return true;
	}

	bool Scalar(TolvaneJsonKind kind, std::string_view value, bool escaped) override {
		switch (open.back()) {
		case Place::RECORD:
			TakeTableScalar(kind, value, escaped);
			break;
		case Place::COLUMN:
			TakeColumnScalar(kind, value, escaped);
			break;
		case Place::DATA_TYPE:
			if (member == Member::NAME) {
				data_type_name.Take(kind, value, escaped);
			}
			break;
		default:
			break;
		}
		return true;
	}

	bool Open(bool is_object, idx_t offset) override {
		open.push_back(open.empty() ? (is_object ? Place::RECORD : Place::OTHER) : Opened(is_object, offset));
		return true;
	}

	bool Close(idx_t end) override {
		if (open.back() == Place::DATA_TYPE) {
			column.data_type_end = end;
		} else if (open.back() == Place::COLUMN) {
			table.columns.push_back(FinishColumn());
		}
		open.pop_back();
		return true;
	}

private:
	enum class Place : uint8_t { RECORD, COLUMNS, COLUMN, DATA_TYPE, OTHER };
	//! An object or array where a member holds a scalar.
	static constexpr TolvaneJsonKind CONTAINER = TolvaneJsonKind::NULL_VALUE;
	//! Most tables have fewer columns; the record is read into a short-lived table.
	static constexpr idx_t COLUMNS_RESERVED = 16;

	struct ColumnRead {
		TolvaneColumnInfo info;
		LastString type_name;
		LastString type;
		LastString type_string;
		//! Where the last data_type object lies, when there is one.
		idx_t data_type_begin = 0;
		idx_t data_type_end = 0;
		//! The data_type object holds no object or array.
		bool data_type_flat = false;
	};

	// Where an object or array opened inside the record leads.
	Place Opened(bool is_object, idx_t offset) {
		auto place = Place::OTHER;
		switch (open.back()) {
		case Place::RECORD:
			TakeTableScalar(CONTAINER, {}, false);
			if (member == Member::COLUMNS && !is_object) {
				place = Place::COLUMNS;
			}
			break;
		case Place::COLUMNS:
			if (is_object) {
				column = ColumnRead();
				place = Place::COLUMN;
			}
			break;
		case Place::COLUMN:
			TakeColumnScalar(CONTAINER, {}, false);
			if (member == Member::DATA_TYPE && is_object) {
				column.data_type_begin = offset;
				column.data_type_flat = true;
				data_type_name = LastString();
				place = Place::DATA_TYPE;
			}
			break;
		case Place::DATA_TYPE:
			column.data_type_flat = false;
			break;
		default:
			break;
		}
		return place;
	}

	void TakeTableScalar(TolvaneJsonKind kind, std::string_view value, bool escaped) {
		switch (member) {
		case Member::ID:
			table.id = IntegerText(value, true);
			break;
		case Member::NAME:
			table.name = escaped ? DecodeJsonString(value) : string(value);
			break;
		case Member::RESTRICTED:
			table.column_restricted_for_principal = value == "true";
			break;
		case Member::SNAPSHOT:
			table.current_snapshot_id = kind == TolvaneJsonKind::INTEGER ? IntegerText(value, false) : 0;
			break;
		case Member::DESCRIPTION:
			description.Take(kind, value, escaped);
			table.has_description = description.is_string;
			table.description = std::move(description.text);
			break;
		case Member::COLUMNS:
			// A later columns member replaces the earlier one.
			table.columns.clear();
			table.columns.reserve(COLUMNS_RESERVED);
			break;
		default:
			break;
		}
	}

	void TakeColumnScalar(TolvaneJsonKind kind, std::string_view value, bool escaped) {
		auto &info = column.info;
		switch (member) {
		case Member::NAME:
			info.name = escaped ? DecodeJsonString(value) : string(value);
			break;
		case Member::DATA_TYPE:
			column.data_type_end = 0;
			break;
		case Member::TYPE_NAME:
			column.type_name.Take(kind, value, escaped);
			break;
		case Member::TYPE:
			column.type.Take(kind, value, escaped);
			break;
		case Member::TYPE_STRING:
			column.type_string.Take(kind, value, escaped);
			break;
		case Member::NULLABLE:
			info.nullable = value == "true";
			break;
		case Member::DESCRIPTION:
			description.Take(kind, value, escaped);
			info.has_description = description.is_string;
			info.description = std::move(description.text);
			break;
		default:
			break;
		}
	}

	// A flat data type naming a type whose name says it all is read here; any other through a tree of it.
	bool ReadDataType(LogicalType &type) const {
		if (column.data_type_flat && data_type_name.is_string) {
			auto wire = TolvaneWireTypeNamed(data_type_name.text);
			if (wire && wire->name_is_precise) {
				type = LogicalType(wire->id);
				return true;
			}
		}
		auto begin = text.data() + column.data_type_begin;
		return WireDataTypeToLogicalType(nlohmann::ordered_json::parse(begin, text.data() + column.data_type_end),
		                                 type);
	}

	TolvaneColumnInfo FinishColumn() {
		auto &info = column.info;
		if (column.data_type_end > 0 && ReadDataType(info.type)) {
			info.has_exact_type = true;
			info.type_is_precise = true;
			return std::move(info);
		}
		string wire_name;
		for (auto named : {&column.type_name, &column.type, &column.type_string}) {
			if (named->is_string) {
				wire_name = std::move(named->text);
				break;
			}
		}
		info.type_text = WireTypeNameToDuckDBType(wire_name);
		info.type_is_precise = WireTypeNameIsPrecise(wire_name);
		return std::move(info);
	}

	std::string_view text;
	TolvaneTableInfo &table;
	vector<Place> open;
	Member member = Member::OTHER;
	ColumnRead column;
	LastString data_type_name;
	LastString description;
};

// Shows each event of one scan to two readers, the first first.
class BothReaders : public TolvaneJsonEvents {
public:
	BothReaders(TolvaneJsonEvents &first, TolvaneJsonEvents &second) : first(first), second(second) {
	}

	bool Key(std::string_view text, bool escaped) override {
		return first.Key(text, escaped) && second.Key(text, escaped);
	}
	bool Scalar(TolvaneJsonKind kind, std::string_view text, bool escaped) override {
		return first.Scalar(kind, text, escaped) && second.Scalar(kind, text, escaped);
	}
	bool Open(bool is_object, idx_t offset) override {
		return first.Open(is_object, offset) && second.Open(is_object, offset);
	}
	bool Close(idx_t end) override {
		return first.Close(end) && second.Close(end);
	}

private:
	TolvaneJsonEvents &first;
	TolvaneJsonEvents &second;
};

} // namespace

string TolvaneListingRefusal::WrongFieldType(const string &field) {
	return "its \"" + field + "\" has the wrong JSON type";
}

bool ReadTableListingText(const shared_ptr<const string> &text, TolvaneTableListingText &listing) {
	TableListingReader reader(text, listing);
	if (reader.Read()) {
		return true;
	}
	listing = TolvaneTableListingText();
	return false;
}

bool ReadTableListingElement(std::string_view element, idx_t offset, idx_t position, TolvaneTableListingText &listing) {
	TableListingReader reader(nullptr, listing);
	return reader.ReadElement(element, offset, position);
}

bool ReadTableListingElementAndTable(std::string_view element, idx_t offset, idx_t position,
                                     TolvaneTableListingText &listing, TolvaneTableInfo &table, bool &table_read) {
	table_read = false;
	// Only an object can be a table.
	if (element.empty() || element[0] != '{') {
		return ReadTableListingElement(element, offset, position, listing);
	}
	auto tables_before = listing.tables.size();
	auto refusals_before = listing.refusals.size();
	TableListingReader check(nullptr, listing);
	ListedTableReader reader(element, table);
	try {
		table = TolvaneTableInfo();
		check.BeginElement(offset, position);
		BothReaders both(check, reader);
		if (!ScanJson(element, both) || !check.EndedElement(position)) {
			return false;
		}
	} catch (...) {
		// The table's reading raised: the element is checked alone, and its table read where that is reported.
		listing.tables.resize(tables_before);
		listing.refusals.resize(refusals_before);
		return ReadTableListingElement(element, offset, position, listing);
	}
	table_read = listing.tables.size() > tables_before;
	return true;
}

TolvaneTableListingStream::TolvaneTableListingStream(TolvaneListedTableSink &sink) : sink(sink) {
	observer.restart = [this]() {
		Restart();
	};
	observer.grew = [this](std::string_view body) {
		Grew(body);
		return true;
	};
}

TolvaneTableListingStream::~TolvaneTableListingStream() {
}

const tolvane_http::BodyObserver &TolvaneTableListingStream::Observer() const {
	return observer;
}

void TolvaneTableListingStream::Restart() {
	elements.Restart();
	sink.Restart();
}

void TolvaneTableListingStream::Grew(std::string_view body) {
	if (elements.Failed()) {
		return;
	}
	elements.Read(body, [&](std::string_view element, idx_t offset) { return sink.Take(element, offset); });
}

bool TolvaneTableListingStream::Finish(const string &text, TolvaneTableListingText &listing) {
	if (!elements.Complete() || elements.BytesRead() != text.size() || !sink.Finish(listing)) {
		Restart();
		return false;
	}
	return true;
}

bool ReadListedTableText(std::string_view record, TolvaneTableInfo &table) {
	ListedTableReader reader(record, table);
	return reader.Read();
}

} // namespace duckdb
