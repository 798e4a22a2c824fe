# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the -posix thread model, which
# std::thread and std::mutex need). Used by scripts/build-windows.sh and by the static
# libjpeg/libpng builds in scripts/setup-windows.sh.
#
# VMCWM_MINGW_DEPS: prefix of the cross-built static libraries (libjpeg, libpng), searched
# beside the MinGW sysroot.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VMCWM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VMCWM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VMCWM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VMCWM_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${VMCWM_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${VMCWM_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile runs in a fresh project that sees only the toolchain file; pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMCWM_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VMCWM_MINGW_TRIPLE})
if(VMCWM_MINGW_DEPS)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${VMCWM_MINGW_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes and winpthreads linked in, so the module and the test programs
# import from Windows' own DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
