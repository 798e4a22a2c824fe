# One of JUCE's module sources compiled from a patched copy. `unity` is the source an interface
# target (`library`) compiles; it includes `file` (relative to the unity's folder), which is
# patched with `patch_file` into `out`. The unity source is copied there too, its includes made
# absolute except the patched one's. Both are written only when they change, so a reconfigure
# rebuilds nothing. Call it once JUCE's modules are defined.
function(vmcwm_compile_patched_juce_source library unity file patch_file out)
    find_program(VMCWM_PATCH_EXECUTABLE patch REQUIRED)
    get_filename_component(module "${unity}" DIRECTORY)
    get_filename_component(unity_name "${unity}" NAME)
    get_filename_component(file_name "${file}" NAME)
    set(scratch "${out}/scratch")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${patch_file}" "${unity}" "${module}/${file}")

    # Debian's copies have CRLF line endings, the patches LF.
    file(READ "${module}/${file}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${scratch}/${file_name}" "${text}")
    execute_process(COMMAND "${VMCWM_PATCH_EXECUTABLE}" --batch --fuzz=0 --quiet --no-backup-if-mismatch
                            --reject-file=- "${scratch}/${file_name}" "${patch_file}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${module}/${file} does not take ${patch_file}:\n${output}")
    endif()

    file(READ "${unity}" wrapper)
    string(REPLACE "#include \"" "#include \"${module}/" wrapper "${wrapper}")
    set(original_include "#include \"${module}/${file}\"")
    string(FIND "${wrapper}" "${original_include}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${unity} no longer includes ${file}")
    endif()
    string(REPLACE "${original_include}" "#include \"${out}/${file_name}\"" wrapper "${wrapper}")
    file(WRITE "${scratch}/${unity_name}" "${wrapper}")

    foreach(name ${file_name} ${unity_name})
        file(COPY_FILE "${scratch}/${name}" "${out}/${name}" ONLY_IF_DIFFERENT)
    endforeach()

    get_target_property(sources ${library} INTERFACE_SOURCES)
    list(FIND sources "${unity}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${library} is not built from ${unity}")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${out}/${unity_name}")
    set_target_properties(${library} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
