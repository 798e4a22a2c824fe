// Put first on the include path of the Windows build, ahead of libjpeg's own jpeglib.h.
//
// JUCE includes <jpeglib.h> inside its namespace jpeglibNamespace and then refers to
// jpeglibNamespace::boolean. With MinGW, windows.h has already declared a global boolean
// (rpcndr.h), so libjpeg's Windows jconfig.h declares none and that name would not exist.
// Declaring it here puts it inside JUCE's namespace, with the type the static library was
// compiled with (unsigned char, libjpeg's choice on Windows).
#ifndef VMCWM_MINGW_JPEGLIB_WRAPPER_H
#define VMCWM_MINGW_JPEGLIB_WRAPPER_H

typedef unsigned char boolean;
#ifndef HAVE_BOOLEAN
 #define HAVE_BOOLEAN
#endif

#include_next <jpeglib.h>

#endif
