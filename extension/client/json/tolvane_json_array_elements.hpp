#pragma once

#include "duckdb/common/common.hpp"

#include <functional>
#include <string_view>

namespace duckdb {

//! Finds the elements of a JSON text's root array while the text arrives, each as soon as all of it is there, so
//! that it can be read before the rest comes. It checks only what lies between the elements (whitespace, commas,
//! the brackets of the root); an element is handed out whole, as it stands, for its own reading, which tells whether
//! it is JSON. A text the elements and what lies between them make whole is read as ScanJson reads it. Anything
//! else between them (a byte order mark included, which ScanJson skips) fails: a failed text is read whole instead.
class TolvaneJsonArrayElements {
public:
	//! `element` is the text of one element and where it begins in the whole text; answering false fails the text.
	using ElementCallback = std::function<bool(std::string_view element, idx_t offset)>;

	//! Reads on where the last call stopped: `text` is all of the text so far, its earlier bytes as they were.
	void Read(std::string_view text, const ElementCallback &element);
	//! Forgets what was read, for a text that starts over.
	void Restart();
	//! True once the root array closed with nothing but whitespace after it, up to the text's end or a NUL byte.
	bool Complete() const;
	bool Failed() const;
	//! The bytes read so far.
	idx_t BytesRead() const;

private:
	enum class Place : uint8_t {
		BEFORE_ROOT,
		FIRST_ELEMENT,
		NEXT_ELEMENT,
		AFTER_ELEMENT,
		CONTAINER,
		STRING,
		SCALAR,
		AFTER_ROOT,
		ENDED,
		FAILED
	};

	//! At a byte between elements (or before or after the root), `begin` the text's first; moves `at` past what it
	//! reads, or to the first byte of an element.
	void ReadBetween(const char *&at, const char *begin);
	//! Within an element; moves `at` past what it reads, to its end when the element ended.
	bool ReadElement(const char *&at, const char *end);
	//! Past the bytes of a string up to its closing quote; true when it closed.
	bool SkipString(const char *&at, const char *end);

	Place place = Place::BEFORE_ROOT;
	idx_t read = 0;
	idx_t element_begin = 0;
	//! Open objects and arrays of the element being read.
	idx_t depth = 0;
	bool in_string = false;
	bool escaped = false;
};

} // namespace duckdb
