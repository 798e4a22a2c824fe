# JUCE 7.0.5's LV2 client, patched where input from a host could end the host's process: a state
# whose base-64 length prefix announces more than its text holds (JUCE allocates what it announces),
# and a negative or absurd maximum block length. The patched copy of the client is compiled in place
# of Debian's, as the Windows build does with JUCE's windowing.
include(JucePatch)

function(vmcwm_patch_juce_lv2_client)
    get_target_property(modules_dir juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    vmcwm_compile_patched_juce_source(juce_audio_plugin_client_LV2
        "${modules_dir}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
        LV2/juce_LV2_Client.cpp
        "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/lv2-client-bounded-host-input.patch"
        "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client_LV2")
endfunction()
