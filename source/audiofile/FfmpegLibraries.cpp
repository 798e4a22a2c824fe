/*
 * Turns the header's lists of function names into a table of pointers filled at run time. load()
 * opens three libraries, then looks up each listed name in its own one, with a single error string
 * shared by every step. Callers must check loaded before calling through the table.
 */
#include "FfmpegLibraries.h"

#include <dlfcn.h>

namespace vmcwm::audiofile
{
namespace
{
#define VMCWM_STRING(x) #x
// The second macro level expands the version macro before # quotes it: a major of 61 gives
// "libavcodec.so.61", not the macro's name.
#define VMCWM_SONAME(library, major) "lib" library ".so." VMCWM_STRING (major)

    // Local, so that their symbols never stand in for another copy of FFmpeg in the same process
    // (a Python interpreter may hold one); kept open for the process's life.
    void* openLibrary (const char* soname, std::string& error)
    {
        void* handle = ::dlopen (soname, RTLD_NOW | RTLD_LOCAL);
        // Only the first failure is kept, since later ones often follow from it.
        if (handle == nullptr && error.empty())
            error = ::dlerror();
        return handle;
    }

    template <typename Function> void find (void* handle, const char* name, Function& function, std::string& error)
    {
        // A null handle gives a null pointer and no new message, as openLibrary() has already set
        // one.
        function = handle != nullptr ? reinterpret_cast<Function> (::dlsym (handle, name)) : nullptr;
        if (handle != nullptr && function == nullptr && error.empty())
            error = std::string (name) + " is missing from FFmpeg's libraries";
    }

    FfmpegLibraries load()
    {
        FfmpegLibraries libraries;
        std::string& error = libraries.error;
        void* const avutil = openLibrary (VMCWM_SONAME ("avutil", LIBAVUTIL_VERSION_MAJOR), error);
        void* const avcodec = openLibrary (VMCWM_SONAME ("avcodec", LIBAVCODEC_VERSION_MAJOR), error);
        void* const avformat = openLibrary (VMCWM_SONAME ("avformat", LIBAVFORMAT_VERSION_MAJOR), error);
        auto& f = libraries.functions;
#define VMCWM_FIND_AVUTIL(name) find (avutil, #name, f.name, error);
#define VMCWM_FIND_AVCODEC(name) find (avcodec, #name, f.name, error);
#define VMCWM_FIND_AVFORMAT(name) find (avformat, #name, f.name, error);
        VMCWM_FFMPEG_AVUTIL (VMCWM_FIND_AVUTIL)
        VMCWM_FFMPEG_AVCODEC (VMCWM_FIND_AVCODEC)
        VMCWM_FFMPEG_AVFORMAT (VMCWM_FIND_AVFORMAT)
        libraries.loaded = error.empty();
        return libraries;
    }
} // namespace

const FfmpegLibraries& ffmpegLibraries()
{
    // Concurrent first callers wait for this initialisation; a failed load is kept too and not
    // retried.
    static const FfmpegLibraries libraries = load();
    return libraries;
}

} // namespace vmcwm::audiofile
