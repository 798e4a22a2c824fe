# Warnings for the project's own sources only. JUCE's module sources are compiled inside the
# plug-in targets too and GCC warns about them, so these flags are attached per source file
# (vmcwm_own_warnings_on_sources) or per JUCE-free target (vmcwm_own_warnings).
set(VMCWM_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
                        -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion)
if(VMCWM_WERROR)
    list(APPEND VMCWM_WARNING_FLAGS -Werror)
endif()

function(vmcwm_own_warnings target)
    target_compile_options(${target} PRIVATE ${VMCWM_WARNING_FLAGS} -Wpedantic -Wconversion -Wsign-conversion)
endfunction()

# JUCE's headers are included as system headers here, so that their own warnings stay out.
function(vmcwm_own_warnings_on_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-isystem;${JUCE_MODULES_DIR};${VMCWM_WARNING_FLAGS}")
endfunction()

# Tests and benchmarks: the same care, without the conversion warnings that numeric test code trips.
function(vmcwm_test_warnings target)
    # gtest assertions expand to if/else, which GCC mistakes for a dangling else after a bare if.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-dangling-else $<$<BOOL:${VMCWM_WERROR}>:-Werror>)
endfunction()

function(vmcwm_test_warnings_on_sources)
    set(flags -isystem ${JUCE_MODULES_DIR} -Wall -Wextra -Wshadow -Wno-dangling-else)
    if(VMCWM_WERROR)
        list(APPEND flags -Werror)
    endif()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
