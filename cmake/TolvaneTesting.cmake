find_package(GTest REQUIRED)

# One GoogleTest program per folder of tests, run by ctest in groups of cases (TolvaneUnitTestGroups.cmake), each
# labelled with the program's name; it links what the calling folder names in TOLVANE_UNIT_TEST_LIBRARIES.
function(tolvane_add_unit_tests name)
	add_executable(${name} ${ARGN})
	target_link_libraries(${name} PRIVATE ${TOLVANE_UNIT_TEST_LIBRARIES} GTest::gtest GTest::gtest_main)
	tolvane_compile_as_test_code(${name})
	tolvane_unity_build(${name})
	# Listed when ctest starts, as the program then is.
	set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake")
	file(GENERATE OUTPUT "${include_file}" CONTENT
	     "include([==[${PROJECT_SOURCE_DIR}/cmake/TolvaneUnitTestGroups.cmake]==])
tolvane_add_unit_test_groups([==[$<TARGET_FILE:${name}>]==] [==[${name}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==])
")
	set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The tests' own code: -O1 compiles it a third faster than the release build's -O2, while the code under test keeps
# the release build's flags. It compiles with the precompiled header of the target TOLVANE_UNIT_TEST_PCH names, if
# any, since the tests include the same heavy headers as the code they test.
function(tolvane_compile_as_test_code target)
	target_compile_options(${target} PRIVATE -O1)
	if(TOLVANE_UNIT_TEST_PCH)
		tolvane_reuse_precompiled_header(${target} ${TOLVANE_UNIT_TEST_PCH})
	endif()
endfunction()

# Compiles a target with another one's precompiled header. The compiler takes a precompiled header only for code
# compiled with the same code model and visibility: position-independent as for a library, symbols hidden as there.
function(tolvane_reuse_precompiled_header target from)
	target_precompile_headers(${target} REUSE_FROM ${from})
	target_compile_options(${target} PRIVATE -fPIC)
	foreach(property CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
		get_target_property(value ${from} ${property})
		if(value)
			set_target_properties(${target} PROPERTIES ${property} "${value}")
		endif()
	endforeach()
endfunction()
