// The tag reader on arbitrary bytes, through TagLib (which is not instrumented; our code around it
// is): whatever sizes the bytes claim, it must not crash, hang or allocate far beyond the input.

#include "Tags.h"

extern "C" int LLVMFuzzerTestOneInput (const unsigned char* data, std::size_t size)
{
    const auto result = vmcwm::audiofile::readTags (data, size);
    // Whatever is kept was copied or decoded out of the input, so it cannot be larger.
    if (result.tags.frontCover.data.size() > size || result.tags.bext.size() > size)
        __builtin_trap();
    if (result.tags.hasFrontCover == result.tags.frontCover.data.empty())
        __builtin_trap();
    return 0;
}
