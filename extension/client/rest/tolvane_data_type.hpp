#pragma once

#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/types.hpp"

#include <nlohmann/json_fwd.hpp>

namespace duckdb {

class ClientContext;
struct TolvaneColumnInfo;

//! One type of the wire: its name, the engine type it stands for, and what may be done with it. The first type of
//! an engine type names it on the wire; the others (json, geometry) are read as it.
struct TolvaneWireType {
	const char *name;
	LogicalTypeId id;
	//! The engine SQL text the bare name maps to.
	const char *sql;
	//! False where the name alone loses information (decimal without its precision, nested types, geometry).
	bool name_is_precise;
	//! The files' min/max statistics of the type may prune files and inform the planner.
	bool statistics;
};

//! The wire type an engine type travels as; null for one without a wire name of its own (it travels as varchar).
optional_ptr<const TolvaneWireType> TolvaneWireTypeOf(LogicalTypeId id);
//! The wire type of a name, ignoring ASCII case; null for a name the wire does not know.
optional_ptr<const TolvaneWireType> TolvaneWireTypeNamed(const string &name);

//! Parses a wire data type given as JSON text; false (and `type` untouched) on any syntax error or refusal.
bool WireDataTypeJsonToLogicalType(const string &text, LogicalType &type);
//! A wire data type node to an engine type; false (and `type` untouched) on a refusal, except that a node nested
//! deeper than the wire types allow raises the depth refusal.
bool WireDataTypeToLogicalType(const nlohmann::ordered_json &node, LogicalType &type);
//! One wire data type node to an engine type; `depth` is the node's nesting level (0 for the root).
LogicalType ParseDataType(const nlohmann::ordered_json &node, idx_t depth);
//! An engine type to its wire data type node; types without a wire name of their own become varchar.
nlohmann::ordered_json BuildDataType(const LogicalType &type);
//! The compact JSON text of BuildDataType(type).
string LogicalTypeToWireDataTypeJson(const LogicalType &type);
//! Sets `text` to the wire JSON of `type` and returns true only when the wire form states the type exactly.
bool LogicalTypeToWireDataTypeJsonExact(const LogicalType &type, string &text);
//! Whether the wire data types state `type` exactly (following LIST, MAP and STRUCT children).
bool IsExactWireType(const LogicalType &type);
//! The engine SQL type text for a bare wire type name; unknown names come back unchanged.
string WireTypeNameToDuckDBType(const string &name);
//! False for the names whose name-only mapping loses information (decimal, list, struct, map, geometry).
bool WireTypeNameIsPrecise(const string &name);
//! The engine type of a column record; clears `exact` when the type had to be guessed, never sets it.
LogicalType ResolveWireColumnType(ClientContext &context, const TolvaneColumnInfo &column, bool &exact);

} // namespace duckdb
