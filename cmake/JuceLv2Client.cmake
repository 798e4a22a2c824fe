# JUCE 7.0.5's LV2 client, patched where input from a host could end the host's process: a state
# whose base-64 length prefix announces more than its text holds (JUCE allocates what it announces),
# and a negative or absurd maximum block length. The patched copy of the client is compiled in place
# of Debian's, as the Windows build does with JUCE's windowing.
function(vmcwm_patch_juce_lv2_client)
    find_program(VMCWM_PATCH_EXECUTABLE patch REQUIRED)
    get_target_property(modules_dir juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(module "${modules_dir}/juce_audio_plugin_client")
    set(client "${module}/LV2/juce_LV2_Client.cpp")
    set(unity "${module}/juce_audio_plugin_client_LV2.cpp")
    set(patch_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/lv2-client-bounded-host-input.patch")
    set(out "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client_LV2")
    set(scratch "${CMAKE_BINARY_DIR}/juce-patched/scratch-lv2")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}" "${client}" "${unity}")

    # Debian's copy has CRLF line endings, the patch LF.
    file(READ "${client}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${scratch}/juce_LV2_Client.cpp" "${text}")
    execute_process(COMMAND "${VMCWM_PATCH_EXECUTABLE}" --batch --fuzz=0 --quiet --no-backup-if-mismatch
                            --reject-file=- "${scratch}/juce_LV2_Client.cpp" "${patch_file}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${client} does not take ${patch_file}:\n${output}")
    endif()

    file(READ "${unity}" wrapper)
    set(original_include "#include \"LV2/juce_LV2_Client.cpp\"")
    string(FIND "${wrapper}" "${original_include}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${unity} no longer includes LV2/juce_LV2_Client.cpp")
    endif()
    string(REPLACE "${original_include}" "#include \"${out}/juce_LV2_Client.cpp\"" wrapper "${wrapper}")
    file(WRITE "${scratch}/juce_audio_plugin_client_LV2.cpp" "${wrapper}")

    file(MAKE_DIRECTORY "${out}")
    foreach(name juce_LV2_Client.cpp juce_audio_plugin_client_LV2.cpp)
        file(COPY_FILE "${scratch}/${name}" "${out}/${name}" ONLY_IF_DIFFERENT)
    endforeach()

    get_target_property(sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    list(FIND sources "${unity}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "juce_audio_plugin_client_LV2 is not built from ${unity}")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${out}/juce_audio_plugin_client_LV2.cpp")
    set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
