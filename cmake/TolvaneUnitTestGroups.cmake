# Run by ctest as it reads the build's tests: lists a GoogleTest program's cases and adds them as ctest tests, a
# group of up to TOLVANE_UNIT_GROUP_CASES cases of one suite to a process. Most cases cost less than their process
# start, which for many is the simulator's; a case that crashes or hangs is the group's last "[ RUN      ]" line in
# its output. With TOLVANE_UNIT_CASES=each in ctest's environment every case is a test of its own, named
# Suite.Case, so that `ctest -R` runs one alone.
set(TOLVANE_UNIT_GROUP_CASES 8)

# The program's cases as "Suite.Case" names, in the program's order.
function(tolvane_listed_cases program working_dir out)
	execute_process(COMMAND "${program}" --gtest_list_tests WORKING_DIRECTORY "${working_dir}" TIMEOUT 60
	                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "${program} --gtest_list_tests failed (${status})")
	endif()
	# A parameterized suite or case is followed by a comment naming its parameter, which may hold any character.
	string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
	string(REPLACE "\n" ";" lines "${listing}")
	set(cases "")
	foreach(line IN LISTS lines)
		if(line MATCHES "^  ([^ ]+)$")
			list(APPEND cases "${suite}${CMAKE_MATCH_1}")
		elseif(line MATCHES "^([^ ]+\\.)$")
			set(suite "${CMAKE_MATCH_1}")
		endif()
	endforeach()
	set(${out} "${cases}" PARENT_SCOPE)
endfunction()

function(tolvane_add_case_test name program working_dir label filter)
	add_test("${name}" "${program}" "--gtest_filter=${filter}")
	set_tests_properties("${name}" PROPERTIES LABELS "${label}" WORKING_DIRECTORY "${working_dir}")
endfunction()

# A suite's cases dealt out in turn over as few groups as hold them, so that its slow cases, often neighbours, land
# in different groups.
function(tolvane_add_suite_groups suite cases program working_dir label)
	list(LENGTH cases count)
	math(EXPR groups "(${count} + ${TOLVANE_UNIT_GROUP_CASES} - 1) / ${TOLVANE_UNIT_GROUP_CASES}")
	if(groups EQUAL 1)
		tolvane_add_case_test("${suite}" "${program}" "${working_dir}" "${label}" "${suite}.*")
		return()
	endif()
	foreach(group RANGE 1 ${groups})
		set(filter "")
		math(EXPR index "${group} - 1")
		while(index LESS count)
			list(GET cases ${index} case)
			list(APPEND filter "${case}")
			math(EXPR index "${index} + ${groups}")
		endwhile()
		string(REPLACE ";" ":" filter "${filter}")
		tolvane_add_case_test("${suite}:${group}" "${program}" "${working_dir}" "${label}" "${filter}")
	endforeach()
endfunction()

function(tolvane_add_unit_test_groups program label working_dir)
	# A build that makes only some programs (the sanitizers') lists the others too: each stands as one test that
	# fails when run, under its program's label, so that selecting other labels passes it by and a program missing
	# from a full build still fails.
	if(NOT EXISTS "${program}")
		add_test("${label}_NOT_BUILT" "${program}")
		set_tests_properties("${label}_NOT_BUILT" PROPERTIES LABELS "${label}")
		return()
	endif()
	tolvane_listed_cases("${program}" "${working_dir}" cases)
	if("$ENV{TOLVANE_UNIT_CASES}" STREQUAL "each")
		foreach(case IN LISTS cases)
			tolvane_add_case_test("${case}" "${program}" "${working_dir}" "${label}" "${case}")
			# A case alone that skips itself shows as skipped; in a group it would hide the others' outcome.
			set_tests_properties("${case}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
		endforeach()
		return()
	endif()
	set(suite "")
	set(suite_cases "")
	foreach(case IN LISTS cases)
		string(REGEX REPLACE "\\.[^.]*$" "" case_suite "${case}")
		if(NOT case_suite STREQUAL suite AND suite_cases)
			tolvane_add_suite_groups("${suite}" "${suite_cases}" "${program}" "${working_dir}" "${label}")
			set(suite_cases "")
		endif()
		set(suite "${case_suite}")
		list(APPEND suite_cases "${case}")
	endforeach()
	if(suite_cases)
		tolvane_add_suite_groups("${suite}" "${suite_cases}" "${program}" "${working_dir}" "${label}")
	endif()
endfunction()
