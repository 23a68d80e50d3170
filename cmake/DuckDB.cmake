# DuckDB 1.5.5 as scripts/setup.sh installs it: the official libduckdb.so and the matching sources.
set(DUCKDB_SOURCE_DIR "${TOLVANE_DEPS_DIR}/duckdb/src")
set(DUCKDB_LIBRARY "${TOLVANE_DEPS_DIR}/duckdb/lib/libduckdb.so")
if(NOT EXISTS "${DUCKDB_SOURCE_DIR}/src/include/duckdb.hpp" OR NOT EXISTS "${DUCKDB_LIBRARY}")
	message(FATAL_ERROR "DuckDB 1.5.5 not found under ${TOLVANE_DEPS_DIR}: run scripts/setup.sh first")
endif()

# Headers only: an extension leaves the engine's symbols to the host that loads it.
add_library(duckdb_headers INTERFACE)
target_include_directories(duckdb_headers SYSTEM INTERFACE
	"${DUCKDB_SOURCE_DIR}/src/include"
	"${DUCKDB_SOURCE_DIR}/third_party/fmt/include"
	"${DUCKDB_SOURCE_DIR}/third_party/re2"
	"${DUCKDB_SOURCE_DIR}/third_party/utf8proc/include"
	"${DUCKDB_SOURCE_DIR}/third_party/zstd/include")

# The engine itself, for programs: the host shell and the unit tests.
add_library(duckdb_shared SHARED IMPORTED GLOBAL)
set_target_properties(duckdb_shared PROPERTIES IMPORTED_LOCATION "${DUCKDB_LIBRARY}")
target_link_libraries(duckdb_shared INTERFACE duckdb_headers)
