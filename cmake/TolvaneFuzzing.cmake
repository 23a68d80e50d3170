# libFuzzer targets for the parsers of outside input, under address and undefined-behaviour sanitizers. Clang only,
# in a build directory of their own (scripts/fuzz.sh): with the option on, every object of the tree is built with
# the fuzzer's coverage instrumentation and the sanitizers, so that the targets see into the code they call.
option(TOLVANE_FUZZ "Build the libFuzzer targets (target tolvane_fuzz_targets); needs clang" OFF)

if(TOLVANE_FUZZ)
	if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
		message(FATAL_ERROR "TOLVANE_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
	endif()
	set(TOLVANE_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
	add_compile_options(-fsanitize=fuzzer-no-link ${TOLVANE_FUZZ_SANITIZERS} -g -fno-omit-frame-pointer)
	add_link_options(${TOLVANE_FUZZ_SANITIZERS})
	add_custom_target(tolvane_fuzz_targets)
endif()

# One fuzz target: a program whose LLVMFuzzerTestOneInput libFuzzer drives; its seed corpus is written by the
# program itself (tolvane_fuzz_seeds.hpp, scripts/fuzz.sh).
function(tolvane_add_fuzz_target name)
	cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBRARIES" ${ARGN})
	add_executable(${name} ${FUZZ_SOURCES})
	target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
	target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/extension/tests/fuzz")
	target_link_options(${name} PRIVATE -fsanitize=fuzzer)
	add_dependencies(tolvane_fuzz_targets ${name})
endfunction()
