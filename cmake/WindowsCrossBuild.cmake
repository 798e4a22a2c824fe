# The Windows x64 build with MinGW-w64 (toolchain: cmake/mingw-w64-x86_64.cmake, driven by
# scripts/build-windows.sh). Debian's JUCE leaves out its bundled image libraries, so
# juce_graphics is compiled against the static libjpeg and libpng that scripts/setup-windows.sh
# cross-builds, and Debian's MinGW zlib.

if(NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "The MinGW build is a cross-build from Linux: use scripts/build-windows.sh")
endif()
if(VMCWM_BENCHMARKS)
    message(FATAL_ERROR "Google Benchmark is not built for MinGW: configure with -DVMCWM_BENCHMARKS=OFF")
endif()

enable_language(RC) # the module's version resource (source/VersionInfo.rc.in)

find_path(VMCWM_MINGW_JPEG_INCLUDE_DIR jpegint.h REQUIRED
          DOC "libjpeg's headers, the internal jpegint.h included (scripts/setup-windows.sh)")
# The archives by file name: CMake would prefer an import library (libz.dll.a), and the module
# would then need a zlib DLL that Windows does not have.
find_library(VMCWM_MINGW_JPEG_LIBRARY NAMES libjpeg.a REQUIRED)
find_library(VMCWM_MINGW_PNG_LIBRARY NAMES libpng16.a REQUIRED)
find_library(VMCWM_MINGW_ZLIB_LIBRARY NAMES libz.a REQUIRED)

# Every target that compiles JUCE's modules (the plug-in, the host test) links this.
add_library(vmcwm_mingw_juce_deps INTERFACE)
target_include_directories(vmcwm_mingw_juce_deps BEFORE INTERFACE
    ${CMAKE_CURRENT_LIST_DIR}/mingw-include
    ${VMCWM_MINGW_JPEG_INCLUDE_DIR})
target_link_libraries(vmcwm_mingw_juce_deps INTERFACE
    ${VMCWM_MINGW_PNG_LIBRARY} ${VMCWM_MINGW_JPEG_LIBRARY} ${VMCWM_MINGW_ZLIB_LIBRARY})
# There is no MinGW FLAC or Ogg Vorbis here; nothing of ours reads audio files, so the
# codecs stay off should juce_audio_formats ever be pulled in.
target_compile_definitions(vmcwm_mingw_juce_deps INTERFACE JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

# Test programs run under Wine, in a prefix of this build tree (made on first use). Their test
# lists are read when ctest runs, so building needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# JUCE 7.0.5's Windows windowing with cmake/juce-patches/win32-windowing-without-dxgi.patch: where
# no DXGI factory can be made, every window crashed as it was created or destroyed. The module's
# unity source is copied with its includes made absolute, except the one file, which comes from a
# patched copy. Written only when they change, so a reconfigure rebuilds nothing. Called once
# JUCE's modules are defined; every target that compiles juce_gui_basics gets the copy.
function(vmcwm_patch_juce_windowing)
    find_program(VMCWM_PATCH_EXECUTABLE patch REQUIRED)
    get_target_property(modules_dir juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
    set(module "${modules_dir}/juce_gui_basics")
    set(patch_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/win32-windowing-without-dxgi.patch")
    set(out "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_basics")
    set(scratch "${CMAKE_BINARY_DIR}/juce-patched/scratch")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${patch_file}" "${module}/juce_gui_basics.cpp" "${module}/native/juce_win32_Windowing.cpp")

    # Debian's copy has CRLF line endings, the patch LF.
    file(READ "${module}/native/juce_win32_Windowing.cpp" windowing)
    string(REPLACE "\r\n" "\n" windowing "${windowing}")
    file(WRITE "${scratch}/juce_win32_Windowing.cpp" "${windowing}")
    execute_process(COMMAND "${VMCWM_PATCH_EXECUTABLE}" --batch --fuzz=0 --quiet --no-backup-if-mismatch
                            --reject-file=- "${scratch}/juce_win32_Windowing.cpp" "${patch_file}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${module}/native/juce_win32_Windowing.cpp does not take ${patch_file}:\n${output}")
    endif()

    file(READ "${module}/juce_gui_basics.cpp" unity)
    string(REPLACE "#include \"" "#include \"${module}/" unity "${unity}")
    set(original_include "#include \"${module}/native/juce_win32_Windowing.cpp\"")
    string(FIND "${unity}" "${original_include}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${module}/juce_gui_basics.cpp no longer includes native/juce_win32_Windowing.cpp")
    endif()
    string(REPLACE "${original_include}" "#include \"${out}/juce_win32_Windowing.cpp\"" unity "${unity}")
    file(WRITE "${scratch}/juce_gui_basics.cpp" "${unity}")

    file(MAKE_DIRECTORY "${out}")
    foreach(name juce_win32_Windowing.cpp juce_gui_basics.cpp)
        file(COPY_FILE "${scratch}/${name}" "${out}/${name}" ONLY_IF_DIFFERENT)
    endforeach()

    get_target_property(sources juce_gui_basics INTERFACE_SOURCES)
    list(FIND sources "${module}/juce_gui_basics.cpp" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "juce_gui_basics is not built from ${module}/juce_gui_basics.cpp")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${out}/juce_gui_basics.cpp")
    set_target_properties(juce_gui_basics PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
