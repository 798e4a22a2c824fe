# The Windows build's tests beyond the engine's: the host test, cross-compiled and run under
# Wine against the Windows module, and the module file itself read with MinGW's objdump.
# Wine maps drive Z: to the Linux root, so paths compiled into the programs carry "Z:".

# Written by the Linux build's host test; the Windows host compares against it.
set(VMCWM_LINUX_HOST_REFERENCE_DIR "${PROJECT_SOURCE_DIR}/build/release/host-reference"
    CACHE PATH "Output and state written by the Linux build's host test")

# The plug-in's window opened in a host window (windows/EditorWindowTest.cpp) shares the host
# test's program: one more build of JUCE's modules would cost minutes.
set(VMCWM_HOST_TEST_SOURCES host/HostTest.cpp windows/EditorWindowTest.cpp)
juce_add_console_app(vmcwm_host_tests PRODUCT_NAME "Clearweaver Host Tests")
target_sources(vmcwm_host_tests PRIVATE ${VMCWM_HOST_TEST_SOURCES})
vmcwm_test_warnings_on_sources(${VMCWM_HOST_TEST_SOURCES})
target_compile_definitions(vmcwm_host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    VMCWM_VST3_PATH="Z:$<TARGET_FILE:ClearweaverMastering_VST3>"
    VMCWM_HOST_REFERENCE_READ_DIR="Z:${VMCWM_LINUX_HOST_REFERENCE_DIR}"
    VMCWM_HOST_TEST_DATA_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}/host/data")
target_link_libraries(vmcwm_host_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    GTest::gtest
    vmcwm_mingw_juce_deps)
add_dependencies(vmcwm_host_tests ClearweaverMastering_VST3)
gtest_discover_tests(vmcwm_host_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS host)

add_test(NAME WindowsModule.FormatExportsAndImports
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-module.sh $<TARGET_FILE:ClearweaverMastering_VST3>)
set_tests_properties(WindowsModule.FormatExportsAndImports PROPERTIES LABELS module)
