/*
 * Implements the SQL functions that answer a table's current snapshot id, or one token over the
 * snapshots of several tables, and the resolver and encoding helpers beneath them. A name is
 * looked up in the catalog, checked to be a service table, and resolved by a request that sends
 * the cached entity tag when there is one. Each function's local state memoizes the outcome per
 * name, so repeated rows cost no further requests. The token hashes sorted, length-prefixed
 * records, which makes it independent of argument order and repetition.
 */
#include "cache/tolvane_snapshot_fn.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "scan/tolvane_file_system.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/common/algorithm.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/execution/expression_executor_state.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/parser/qualified_name.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"

#include <openssl/evp.h>

namespace duckdb {

namespace {

//! Present for the whole life of an attachment; its absence is a fault of the attachment.
template <class T>
T &Present(const unique_ptr<T> &owned, const char *what) {
	if (!owned) {
		throw InternalException("tolvane snapshot functions: an attachment without its %s", what);
	}
	return *owned;
}

constexpr const char *NOT_A_TABLE =
    "tolvane snapshot functions: \"%s\" is not a table (a view has no snapshot id of its own)";

[[noreturn]] void RefuseName(const char *format, const string &name) {
	throw InvalidInputException(format, name);
}

TolvaneTableEntry &ServiceTableNamed(ClientContext &context, const string &name) {
	if (name.empty()) {
		throw InvalidInputException("tolvane snapshot functions: table name must not be empty");
	}
	// Counts the parts before the real parse, so "a.b.c.d" with its four parts gets this message
	// rather than a parser or lookup error.
	if (QualifiedName::ParseComponents(name).size() > 3) {
		RefuseName("tolvane snapshot functions: \"%s\" has too many parts; expected table, schema.table or "
		           "catalog.schema.table",
		           name);
	}
	auto qualified = QualifiedName::Parse(name);
	auto &entry =
	    Catalog::GetEntry(context, CatalogType::TABLE_ENTRY, qualified.catalog, qualified.schema, qualified.name);
	// DuckDB keeps tables and views in one name space, so a lookup for a table can return a view.
	// This check and the catalog type check below must both precede the cast.
	if (entry.type != CatalogType::TABLE_ENTRY) {
		RefuseName(NOT_A_TABLE, name);
	}
	if (entry.ParentCatalog().GetCatalogType() != "tolvane") {
		RefuseName("tolvane snapshot functions: \"%s\" is not a tolvane table", name);
	}
	auto &table = entry.Cast<TolvaneTableEntry>();
	if (table.view_stand_in) {
		RefuseName(NOT_A_TABLE, name);
	}
	return table;
}

// Failures are kept too: with `ok` false, later rows with the same name answer NULL without
// another request.
struct MemoEntry {
	TolvaneResolvedSnapshot resolved;
	bool ok = false;
};

struct SnapshotFnLocalState : public FunctionLocalState {
	//! By the name's exact bytes: two spellings of one table are two entries.
	unordered_map<string, MemoEntry> memo;
};

// Returns null for a table that is gone or protected. The pointer refers into the map and stays
// valid when later names are added, because unordered_map does not move its elements. An exception
// while resolving leaves no entry, as the insertion comes after the call.
const TolvaneResolvedSnapshot *MemoResolve(ClientContext &context, SnapshotFnLocalState &state, const string &name) {
	auto found = state.memo.find(name);
	if (found == state.memo.end()) {
		MemoEntry entry;
		entry.ok = TolvaneResolveTableSnapshotForName(context, name, entry.resolved);
		found = state.memo.emplace(name, std::move(entry)).first;
	}
	return found->second.ok ? &found->second.resolved : nullptr;
}

// The outer length marks where a record ends once several are joined. Endpoint "e", ids 1, 2, 3
// and snapshot 10 give a 16-byte body and the record "16|1|e1|11|21|32|10".
string SnapshotRecord(const TolvaneResolvedSnapshot &snapshot) {
	auto body = LenPrefixed(snapshot.endpoint) + LenPrefixed(std::to_string(snapshot.catalog_id)) +
	            LenPrefixed(std::to_string(snapshot.schema_id)) + LenPrefixed(std::to_string(snapshot.table_id)) +
	            LenPrefixed(std::to_string(snapshot.snapshot_id));
	return LenPrefixed(body);
}

SnapshotFnLocalState &LocalStateOf(ExpressionState &state) {
	auto local = ExecuteFunctionState::GetFunctionState(state);
	if (!local) {
		throw InternalException("tolvane snapshot functions: evaluated without their local state");
	}
	return local->Cast<SnapshotFnLocalState>();
}

void TolvaneSnapshotIdFunc(DataChunk &args, ExpressionState &state, Vector &result) {
	auto &context = state.GetContext();
	auto &local = LocalStateOf(state);
	for (idx_t row = 0; row < args.size(); row++) {
		auto name = args.GetValue(0, row);
		auto resolved = name.IsNull() ? nullptr : MemoResolve(context, local, name.ToString());
		result.SetValue(row, resolved ? Value::BIGINT(resolved->snapshot_id) : Value(LogicalType::BIGINT));
	}
}

//! The token of one row; false when a name is NULL or its table is gone or protected.
bool RowToken(ClientContext &context, SnapshotFnLocalState &local, DataChunk &args, idx_t row, string &token) {
	vector<string> records;
	records.reserve(args.ColumnCount());
	for (idx_t column = 0; column < args.ColumnCount(); column++) {
		auto name = args.GetValue(column, row);
		auto resolved = name.IsNull() ? nullptr : MemoResolve(context, local, name.ToString());
		if (!resolved) {
			return false;
		}
		records.push_back(SnapshotRecord(*resolved));
	}
	// std::string compares as unsigned bytes, a prefix first.
	std::sort(records.begin(), records.end());
	// Removing duplicates needs the sort above, since unique drops only adjacent equals. Arguments
	// (b, a, a) therefore give the token of (a, b), and two spellings of one table, separate in
	// the memo, merge here because their records are equal.
	records.erase(std::unique(records.begin(), records.end()), records.end());
	string joined;
	for (auto &record : records) {
		joined += record;
	}
	token = TolvaneSha256Hex(joined);
	return true;
}

void TolvaneSnapshotTokenFunc(DataChunk &args, ExpressionState &state, Vector &result) {
	auto &context = state.GetContext();
	auto &local = LocalStateOf(state);
	for (idx_t row = 0; row < args.size(); row++) {
		string token;
		result.SetValue(row, RowToken(context, local, args, row, token) ? Value(token) : Value(LogicalType::VARCHAR));
	}
}

unique_ptr<FunctionData> TolvaneSnapshotFnBind(ClientContext &context, ScalarFunction &function,
                                               vector<unique_ptr<Expression>> &arguments) {
	Value external_access;
	// Checked once at bind time, before a request can be made. Only an explicit false refuses; an
	// unknown or NULL setting passes.
	if (context.TryGetCurrentSetting("enable_external_access", external_access) && !external_access.IsNull() &&
	    !BooleanValue::Get(external_access)) {
		throw PermissionException("tolvane snapshot functions require external access. SET "
		                          "enable_external_access=true to allow them.");
	}
	return nullptr;
}

unique_ptr<FunctionLocalState> TolvaneSnapshotFnInitLocal(ExpressionState &state, const BoundFunctionExpression &expr,
                                                          FunctionData *bind_data) {
	// A fresh memo for each executor state needs no lock, but parallel threads may each resolve
	// the same name once.
	return make_uniq<SnapshotFnLocalState>();
}

//! FNV-1a over length-prefixed column names and the entity tag: names alone miss a column dropped and added again
//! with another type, while the service's tag of the snapshot changes with every change of its columns.
int64_t ColumnsHash(const TolvaneSnapshot &snapshot, const string &etag) {
	uint64_t hash = 0xcbf29ce484222325ULL;
	// Length prefixes keep column names ("ab", "c") distinct from ("a", "bc"). Column order
	// matters, and the multiplication wraps modulo 2^64 by design of the hash.
	auto mix = [&hash](const string &text) {
		for (auto byte : LenPrefixed(text)) {
			hash ^= static_cast<uint8_t>(byte);
			hash *= 0x100000001b3ULL;
		}
	};
	for (auto &name : snapshot.column_names) {
		mix(name);
	}
	mix(etag);
	return static_cast<int64_t>(hash);
}

ScalarFunction SnapshotFunction(const string &name, const LogicalType &result_type, scalar_function_t implementation) {
	// Declared consistent only within a query, because a table can gain a new snapshot between two
	// queries.
	ScalarFunction function(name, {LogicalType::VARCHAR}, result_type, std::move(implementation), TolvaneSnapshotFnBind,
	                        nullptr, nullptr, TolvaneSnapshotFnInitLocal, LogicalType::INVALID,
	                        FunctionStability::CONSISTENT_WITHIN_QUERY);
	function.SetErrorMode(FunctionErrors::CAN_THROW_RUNTIME_ERROR);
	return function;
}

} // namespace

// With `allow_cached`, a cached snapshot answers without a request. Otherwise the cache still
// supplies the entity tag, so an unchanged table need not be read anew. Callers must check the
// status first: GONE and PROTECTED carry zeros, not a real id.
TolvaneSnapshotResolution TolvaneResolveSnapshotId(ClientContext &context, TolvaneCatalog &catalog, int64_t catalog_id,
                                                   int64_t schema_id, int64_t table_id, bool allow_cached) {
	auto &session = catalog.Session();
	auto &cache = TolvaneScanCaches::Of(session).snapshots;
	auto cached = cache.Get(catalog_id, schema_id, table_id);
	if (allow_cached && cached) {
		return {TolvaneSnapshotStatus::CURRENT, cached->snapshot.snapshot_id,
		        ColumnsHash(cached->snapshot, cached->etag)};
	}
	auto answer = catalog.RestClient().GetSnapshot(catalog_id, schema_id, table_id, cached ? cached->etag : "");
	if (answer.not_found) {
		return {TolvaneSnapshotStatus::GONE, 0, 0};
	}
	if (answer.relation_protected) {
		TolvaneFileSystem::ForgetTableEverywhere(context, session, catalog_id, schema_id, table_id);
		return {TolvaneSnapshotStatus::PROTECTED, 0, 0};
	}
	if (answer.not_modified) {
		if (!cached) {
			return {TolvaneSnapshotStatus::CURRENT, 0, 0};
		}
		// The server confirmed the tag that was sent, so the cached snapshot still holds and
		// yields the same columns hash as when it was stored.
		return {TolvaneSnapshotStatus::CURRENT, cached->snapshot.snapshot_id,
		        ColumnsHash(cached->snapshot, cached->etag)};
	}
	// Built before the Put below, which moves the snapshot and tag out of `answer`.
	TolvaneSnapshotResolution resolution {TolvaneSnapshotStatus::CURRENT, answer.snapshot.snapshot_id,
	                                      ColumnsHash(answer.snapshot, answer.etag)};
	cache.Put(catalog_id, schema_id, table_id, std::move(answer.snapshot), std::move(answer.etag));
	return resolution;
}

bool TolvaneResolveTableSnapshotForName(ClientContext &context, const string &name, TolvaneResolvedSnapshot &out) {
	auto &table = ServiceTableNamed(context, name);
	auto &catalog = table.ParentCatalog().Cast<TolvaneCatalog>();
	out.catalog_id = table.catalog_id;
	out.schema_id = table.schema_id;
	out.table_id = table.table_id;
	out.endpoint = Present(catalog.Session().credential, "credential").Endpoint();
	// Passes false so that the SQL functions ask the service instead of trusting a cached
	// snapshot.
	auto resolution =
	    TolvaneResolveSnapshotId(context, catalog, table.catalog_id, table.schema_id, table.table_id, false);
	out.snapshot_id = resolution.snapshot_id;
	switch (resolution.status) {
	case TolvaneSnapshotStatus::CURRENT:
		return true;
	case TolvaneSnapshotStatus::GONE:
		// The catalog still listed a table the service no longer has, so its schema's listing is
		// out of date.
		table.ParentSchema().Cast<TolvaneSchemaEntry>().MarkTablesStale();
		return false;
	case TolvaneSnapshotStatus::PROTECTED:
		return false;
	}
	throw InternalException("tolvane snapshot functions: unknown snapshot status");
}

// The length counts bytes, not characters: "ab" becomes "2|ab". Snapshot tokens and columns hashes
// are built on this format, so changing it changes them all.
string LenPrefixed(const string &value) {
	return std::to_string(value.size()) + "|" + value;
}

string TolvaneToHex(const uint8_t *data, idx_t count) {
	static constexpr const char *DIGITS = "0123456789abcdef";
	string hex;
	hex.reserve(count * 2);
	for (idx_t i = 0; i < count; i++) {
		// High half first: byte 0xaf gives "a" and then "f".
		hex.push_back(DIGITS[data[i] >> 4]);
		hex.push_back(DIGITS[data[i] & 0x0f]);
	}
	return hex;
}

string TolvaneSha256Hex(const string &text) {
	uint8_t digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
		throw InternalException("tolvane: SHA-256 failed");
	}
	return TolvaneToHex(digest, length);
}

void RegisterTolvaneSnapshotFunctions(ExtensionLoader &loader) {
	loader.RegisterFunction(SnapshotFunction("tolvane_snapshot_id", LogicalType::BIGINT, TolvaneSnapshotIdFunc));
	auto token = SnapshotFunction("tolvane_snapshot_token", LogicalType::VARCHAR, TolvaneSnapshotTokenFunc);
	// Allows further VARCHAR names after the required first one; the id function keeps its single
	// argument.
	token.varargs = LogicalType::VARCHAR;
	loader.RegisterFunction(token);
}

} // namespace duckdb
