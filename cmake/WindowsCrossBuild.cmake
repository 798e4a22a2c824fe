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
# unity source is compiled from a patched copy (cmake/JucePatch.cmake); every target that compiles
# juce_gui_basics gets it.
include(JucePatch)
function(vmcwm_patch_juce_windowing)
    get_target_property(modules_dir juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
    vmcwm_compile_patched_juce_source(juce_gui_basics
        "${modules_dir}/juce_gui_basics/juce_gui_basics.cpp"
        native/juce_win32_Windowing.cpp
        "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/win32-windowing-without-dxgi.patch"
        "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_basics")
endfunction()
