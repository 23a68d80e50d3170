// The service's wire data types, as JSON text and as bare type names. A type read exactly must read back the same
// from the wire form the extension writes for it.

#include "client/rest/tolvane_data_type.hpp"
#include "tolvane_fuzz_seeds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::vector<std::string> TolvaneFuzzSeeds() {
	return {
	    R"({"name":"int64"})",
	    R"({"name":"decimal","precision":18,"scale":3})",
	    R"({"name":"list","value_type":{"name":"varchar"}})",
	    R"({"name":"map","key_type":{"name":"varchar"},"value_type":{"name":"list","value_type":{"name":"int32"}}})",
	    R"({"name":"struct","keys":{"a":{"name":"bool"},"B":{"name":"date"}}})",
	    R"({"name":"timestamp_tz"})",
	    "decimal",
	    "BIGINT[]"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string text(reinterpret_cast<const char *>(data), size);
	duckdb::WireTypeNameToDuckDBType(text);
	duckdb::WireTypeNameIsPrecise(text);
	duckdb::LogicalType type;
	if (!duckdb::WireDataTypeJsonToLogicalType(text, type)) {
		return 0;
	}
	std::string wire;
	if (!duckdb::LogicalTypeToWireDataTypeJsonExact(type, wire)) {
		return 0;
	}
	duckdb::LogicalType again;
	if (!duckdb::WireDataTypeJsonToLogicalType(wire, again) || again != type) {
		std::fprintf(stderr, "%s read as %s, written as %s, read back as %s\n", text.c_str(), type.ToString().c_str(),
		             wire.c_str(), again.ToString().c_str());
		std::abort();
	}
	return 0;
}
