# The project's own code compiles without warnings; with TOLVANE_WERROR (on in the scripts) a warning fails the
# build. The engine's and other libraries' headers are system headers, whose warnings are not ours to fix.
option(TOLVANE_WERROR "Fail the build on a warning in the project's own code" OFF)

function(tolvane_compile_warnings target)
	target_compile_options(${target} PRIVATE -Wall -Wextra ${ARGN} $<$<BOOL:${TOLVANE_WERROR}>:-Werror>)
endfunction()
