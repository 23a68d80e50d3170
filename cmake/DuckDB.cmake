# DuckDB 1.5.5 as scripts/setup.sh installs it: the official libduckdb.so, the matching sources (for the headers),
# and the official release build of the engine as a static library.
set(DUCKDB_SOURCE_DIR "${TOLVANE_DEPS_DIR}/duckdb/src")
set(DUCKDB_LIBRARY "${TOLVANE_DEPS_DIR}/duckdb/lib/libduckdb.so")
set(DUCKDB_ENGINE_LIBRARY "${TOLVANE_DEPS_DIR}/duckdb/engine/lib/libduckdb_static.a")
set(DUCKDB_LINKED_EXTENSIONS "${DUCKDB_SOURCE_DIR}/generated_extension_loader_package_build.cpp")
foreach(required "${DUCKDB_SOURCE_DIR}/src/include/duckdb.hpp" "${DUCKDB_LINKED_EXTENSIONS}" "${DUCKDB_LIBRARY}"
                 "${DUCKDB_ENGINE_LIBRARY}")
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
add_library(duckdb_engine_archive STATIC IMPORTED)
set_target_properties(duckdb_engine_archive PROPERTIES IMPORTED_LOCATION "${DUCKDB_ENGINE_LIBRARY}")
# The engine's list of the extensions linked into it comes apart from the archive. The official build's list names
# the extensions built into the host (parquet, json, icu, ...), and would bring their code in: the host has its own.
# The sources' list names none, so the extension's copy of the engine is the engine alone.
add_library(duckdb_linked_extensions OBJECT "${DUCKDB_LINKED_EXTENSIONS}")
target_link_libraries(duckdb_linked_extensions PRIVATE duckdb_headers)
target_compile_options(duckdb_linked_extensions PRIVATE -w)
set_target_properties(duckdb_linked_extensions PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_library(duckdb_static INTERFACE)
# The list before the archive, whose objects it calls into.
target_link_libraries(duckdb_static INTERFACE duckdb_headers $<TARGET_OBJECTS:duckdb_linked_extensions>
                                              duckdb_engine_archive Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(duckdb_static duckdb_linked_extensions)
