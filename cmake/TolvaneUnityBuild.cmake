# Unity builds: a target's sources compile a few at a time as one translation unit, so that the headers they share
# are parsed, and the inline code they instantiate is generated, once per batch instead of once per file. A batch
# holds sources of one folder only: a sanitizer build that instruments some of the extension's folders then finds
# each other folder's code whole in the release build's objects, never beside code of an instrumented folder.
option(TOLVANE_UNITY_BUILD "Compile each folder's sources in batches, one translation unit each" ON)
set(TOLVANE_UNITY_BATCH_SIZE 8 CACHE STRING "The most sources of one folder compiled as one translation unit")

function(tolvane_unity_build target)
	if(NOT TOLVANE_UNITY_BUILD)
		return()
	endif()
	get_target_property(sources ${target} SOURCES)
	get_target_property(source_dir ${target} SOURCE_DIR)
	# Generated sources are mostly data, and cost no more alone than in a batch; a source may be kept out of batches
	# with SKIP_UNITY_BUILD_INCLUSION.
	set(batched "")
	foreach(source IN LISTS sources)
		cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
		get_source_file_property(generated "${path}" TARGET_DIRECTORY ${target} GENERATED)
		get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
		if(NOT generated AND NOT alone AND path MATCHES "\\.cpp$")
			list(APPEND batched "${path}")
		endif()
	endforeach()
	# A folder of n sources makes ceil(n / size) batches of about equal size.
	foreach(path IN LISTS batched)
		cmake_path(GET path PARENT_PATH folder)
		string(MAKE_C_IDENTIFIER "${folder}" key)
		math(EXPR total_${key} "${total_${key}} + 0 + 1")
	endforeach()
	foreach(path IN LISTS batched)
		cmake_path(GET path PARENT_PATH folder)
		string(MAKE_C_IDENTIFIER "${folder}" key)
		math(EXPR batches "(${total_${key}} + ${TOLVANE_UNITY_BATCH_SIZE} - 1) / ${TOLVANE_UNITY_BATCH_SIZE}")
		math(EXPR batch "(${seen_${key}} + 0) * ${batches} / ${total_${key}}")
		math(EXPR seen_${key} "${seen_${key}} + 0 + 1")
		cmake_path(RELATIVE_PATH folder BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
		string(MAKE_C_IDENTIFIER "${relative}_${batch}" group)
		set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
	endforeach()
	set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
