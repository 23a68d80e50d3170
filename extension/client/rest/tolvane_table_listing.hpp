#pragma once

#include "client/http/tolvane_http.hpp"
#include "client/json/tolvane_json_array_elements.hpp"
#include "client/rest/tolvane_rest_records.hpp"

#include <string_view>
#include <utility>

namespace duckdb {

//! Why a listing record cannot stand for an object of the service, naming the field, as the listing's refusal says
//! it.
struct TolvaneListingRefusal {
	static constexpr const char *NOT_AN_OBJECT = "it is not a JSON object";
	static constexpr const char *NO_INTEGER_ID = "it has no integer \"id\"";
	static constexpr const char *NO_NAME = "it has no \"name\"";
	static constexpr const char *COLUMNS_NOT_AN_ARRAY = "its \"columns\" is not a JSON array";
	static constexpr const char *UNNAMED_COLUMN = "a column has no \"name\"";
	static constexpr const char *RESTRICTED_WRONG_TYPE =
	    "its \"column_restricted_for_principal\" has the wrong JSON type";
	static constexpr const char *NULLABLE_WRONG_TYPE = "the \"nullable\" of a column has the wrong JSON type";
	static constexpr const char *NO_COLUMNS = "it has no columns";
	//! Where the full reading of a record refuses what the listing's one pass let through.
	static constexpr const char *WRONG_FIELD_TYPE = "one of its fields has the wrong JSON type";

	//! The reason when the value of `field` is of the wrong JSON type.
	static string WrongFieldType(const string &field);
};

//! What one pass over the text of a table listing found.
struct TolvaneTableListingText {
	//! The records that can stand for a table, in listing order.
	vector<TolvaneListedTable> tables;
	//! The position of each record that cannot, with the reason ("it has no integer id").
	vector<std::pair<idx_t, string>> refusals;
};

//! Reads a table listing (a JSON array of table records) in one pass over its text, without a tree of it: of each
//! record only its name, where it lies in the text and whether the table reader would accept it. False when the
//! text is no JSON or its root is not an array.
bool ReadTableListingText(const shared_ptr<const string> &text, TolvaneTableListingText &listing);

//! Reads the element of a listing's root array that begins at `offset` of its text as the listing's `position`th
//! record (from 1), adding it to the tables or the refusals of `listing` as ReadTableListingText would, with
//! `table.listing` not set. False when the element is no JSON. Runs on several threads at once, each with its own
//! `listing`.
bool ReadTableListingElement(std::string_view element, idx_t offset, idx_t position, TolvaneTableListingText &listing);

//! ReadTableListingElement, and of an element it takes as a table what ReadListedTableText reads, in one pass over
//! the element's text. `table_read` is false when it took no table or the table's reading raised: the record is then
//! to be read where that is reported.
bool ReadTableListingElementAndTable(std::string_view element, idx_t offset, idx_t position,
                                     TolvaneTableListingText &listing, TolvaneTableInfo &table, bool &table_read);

//! Takes each element of a listing's root array as soon as all of it arrived, while the rest is on its way, to read
//! it with ReadTableListingElement.
class TolvaneListedTableSink {
public:
	virtual ~TolvaneListedTableSink() = default;
	//! What was taken so far is withdrawn (another answer starts, or the listing is read anew): forget it, and read
	//! none of its text from then on.
	virtual void Restart() = 0;
	//! The elements in listing order; `element` begins at `offset` of the answer's text and stays in place until
	//! Finish returned or Restart was called. False: an element taken is no JSON, the listing is to be read whole.
	virtual bool Take(std::string_view element, idx_t offset) = 0;
	//! Once every element was taken, before the text can move: `listing` as ReadTableListingText would fill it,
	//! `table.listing` not set, and none of the text read from then on; false when an element is no JSON.
	virtual bool Finish(TolvaneTableListingText &listing) = 0;
};

//! Reads a table listing while the answer arrives, as ReadTableListingText reads it whole: finds each element of
//! its root array and hands it to a sink at once.
class TolvaneTableListingStream {
public:
	explicit TolvaneTableListingStream(TolvaneListedTableSink &sink);
	~TolvaneTableListingStream();
	TolvaneTableListingStream(const TolvaneTableListingStream &) = delete;
	TolvaneTableListingStream &operator=(const TolvaneTableListingStream &) = delete;

	//! What the answer's transfer shows its body to; lives as long as the stream.
	const tolvane_http::BodyObserver &Observer() const;
	//! Once the answer is in, before its text can move: true, with `listing` as ReadTableListingText would fill it
	//! save for `table.listing`, when the stream found all of `text` and the sink took it; else false, the sink
	//! restarted, and the text is to be read whole.
	bool Finish(const string &text, TolvaneTableListingText &listing);

private:
	void Restart();
	void Grew(std::string_view body);

	TolvaneListedTableSink &sink;
	tolvane_http::BodyObserver observer;
	TolvaneJsonArrayElements elements;
};

//! Reads in one pass, without a tree of it, a record that ReadTableListingText took: what a tree's table reader
//! would read of it. Raises the refusal of a data type nested too deep; false when the text is no JSON.
bool ReadListedTableText(std::string_view record, TolvaneTableInfo &table);

} // namespace duckdb
