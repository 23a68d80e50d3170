#pragma once

#include "client/tolvane_http.hpp"
#include "client/tolvane_json_array_elements.hpp"
#include "client/tolvane_rest_records.hpp"

#include <string_view>
#include <utility>

namespace duckdb {

//! Why a listing record cannot stand for an object of the service, as the listing's warning says it.
struct TolvaneListingRefusal {
	static constexpr const char *NOT_AN_OBJECT = "it is not a JSON object";
	static constexpr const char *NO_INTEGER_ID = "it has no integer id";
	static constexpr const char *NO_NAME = "it has no name";
	static constexpr const char *COLUMNS_NOT_AN_ARRAY = "its columns are not a JSON array";
	static constexpr const char *UNNAMED_COLUMN = "a column has no name";
	static constexpr const char *WRONG_FIELD_TYPE = "one of its fields is of the wrong JSON type";
	static constexpr const char *NO_COLUMNS = "it has no columns";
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

//! Takes each table record of a listing as soon as all of it arrived, while the rest is on its way.
class TolvaneListedTableSink {
public:
	virtual ~TolvaneListedTableSink() = default;
	//! What was taken so far is withdrawn (another answer starts, or the listing is read anew): forget it.
	virtual void Restart() = 0;
	//! The records ReadTableListingText would take, in listing order; `table.listing` is not set yet. `record` lies
	//! in the answer's text, which stays in place until the listing was read.
	virtual void Take(const TolvaneListedTable &table, std::string_view record) = 0;
};

//! Reads a table listing while the answer arrives, as ReadTableListingText reads it whole, handing each record it
//! takes to a sink at once.
class TolvaneTableListingStream {
public:
	explicit TolvaneTableListingStream(TolvaneListedTableSink &sink);
	~TolvaneTableListingStream();
	TolvaneTableListingStream(const TolvaneTableListingStream &) = delete;
	TolvaneTableListingStream &operator=(const TolvaneTableListingStream &) = delete;

	//! What the answer's transfer shows its body to; lives as long as the stream.
	const tolvane_http::BodyObserver &Observer() const;
	//! Once the answer is in: true, with `listing` as ReadTableListingText would fill it, when the stream read all
	//! of `text` and took it; else false, the sink restarted, and the text is to be read whole.
	bool Finish(const shared_ptr<const string> &text, TolvaneTableListingText &listing);

private:
	void Restart();
	void Grew(std::string_view body);

	TolvaneListedTableSink &sink;
	tolvane_http::BodyObserver observer;
	TolvaneJsonArrayElements elements;
	TolvaneTableListingText read;
};

//! Reads in one pass, without a tree of it, a record that ReadTableListingText took: what a tree's table reader
//! would read of it. Raises the refusal of a data type nested too deep; false when the text is no JSON.
bool ReadListedTableText(std::string_view record, TolvaneTableInfo &table);

} // namespace duckdb
