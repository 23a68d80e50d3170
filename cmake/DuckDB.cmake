# DuckDB 1.5.5 as scripts/setup.sh installs it: the official libduckdb.so, the matching sources, and the engine
# compiled from those sources into a static library (cmake/duckdb_engine/).
set(DUCKDB_SOURCE_DIR "${TOLVANE_DEPS_DIR}/duckdb/src")
set(DUCKDB_LIBRARY "${TOLVANE_DEPS_DIR}/duckdb/lib/libduckdb.so")
set(DUCKDB_ENGINE_LIBRARY "${TOLVANE_DEPS_DIR}/duckdb/engine/lib/libduckdb_engine.a")
foreach(required "${DUCKDB_SOURCE_DIR}/src/include/duckdb.hpp" "${DUCKDB_LIBRARY}" "${DUCKDB_ENGINE_LIBRARY}")
	if(NOT EXISTS "${required}")
		message(FATAL_ERROR "${required} not found: run scripts/setup.sh first")
	endif()
endforeach()

add_library(duckdb_headers INTERFACE)
target_include_directories(duckdb_headers SYSTEM INTERFACE
	"${DUCKDB_SOURCE_DIR}/src/include"
	"${DUCKDB_SOURCE_DIR}/third_party/fmt/include"
	"${DUCKDB_SOURCE_DIR}/third_party/re2"
	"${DUCKDB_SOURCE_DIR}/third_party/utf8proc/include"
	"${DUCKDB_SOURCE_DIR}/third_party/zstd/include")

# The engine as a shared library, for programs: the unit tests and the benchmarks.
add_library(duckdb_shared SHARED IMPORTED GLOBAL)
set_target_properties(duckdb_shared PROPERTIES IMPORTED_LOCATION "${DUCKDB_LIBRARY}")
target_link_libraries(duckdb_shared INTERFACE duckdb_headers)

# The engine as a static library, carried inside the extension as the official extensions carry it, so that it
# loads in hosts that export none of the engine's symbols (the official shell and Python package).
find_package(Threads REQUIRED)
add_library(duckdb_static STATIC IMPORTED GLOBAL)
set_target_properties(duckdb_static PROPERTIES IMPORTED_LOCATION "${DUCKDB_ENGINE_LIBRARY}")
target_link_libraries(duckdb_static INTERFACE duckdb_headers Threads::Threads ${CMAKE_DL_LIBS})
