/*
 * Tells whether two paths lead to one file, and uses that to refuse writes that would land on a
 * named path or on each other. Existing files are compared by identity, the rest by resolved path,
 * so outputs not yet made can be checked too.
 */
#include "PathCheck.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace vmcwm::render
{
namespace
{
    // The path with its directory's symbolic links resolved, as far as the directory exists.
    juce::String resolved (const juce::File& f)
    {
        char buffer[PATH_MAX];
        // Just the parent goes through realpath, which fails on a path that does not exist: the
        // file itself may still have to be written.
        if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) != nullptr)
            return juce::File (juce::String::fromUTF8 (buffer)).getChildFile (f.getFileName()).getFullPathName();
        return f.getFullPathName();
    }
} // namespace

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b || resolved (a) == resolved (b);
}

juce::String findClash (const std::vector<RolePath>& writes, const std::vector<RolePath>& named)
{
    for (std::size_t i = 0; i < writes.size(); ++i)
    {
        const auto& w = writes[i];
        for (const auto& n : named)
            if (sameFile (w.file, n.file))
                return w.role + " " + w.file.getFullPathName() + " would overwrite " + n.role + " " +
                       n.file.getFullPathName();
        // Earlier writes suffice here, as this compares a pair once.
        for (std::size_t j = 0; j < i; ++j)
            if (sameFile (w.file, writes[j].file))
                return writes[j].role + " and " + w.role + " would both be written to " + w.file.getFullPathName();
    }
    return {};
}

} // namespace vmcwm::render
