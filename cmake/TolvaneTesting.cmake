find_package(GTest REQUIRED)
include(GoogleTest)

# One GoogleTest program per folder of tests, run by ctest; it links what the calling folder names in
# TOLVANE_UNIT_TEST_LIBRARIES.
function(tolvane_add_unit_tests name)
	add_executable(${name} ${ARGN})
	target_link_libraries(${name} PRIVATE ${TOLVANE_UNIT_TEST_LIBRARIES} GTest::gtest GTest::gtest_main)
	gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${name})
endfunction()
