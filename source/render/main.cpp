// clearweaver-render: the plug-in's processor run offline over audio files. See --help.

#include "RenderRun.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace
{
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal (int) { interrupted.store (true); }

// Printable ASCII as it is, every other byte as \xHH.
juce::String escapedBytes (const char* text)
{
    juce::String s;
    for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0; ++p)
        s << (*p >= 32 && *p < 127 ? juce::String::charToString (static_cast<juce::juce_wchar> (*p))
                                   : "\\x" + juce::String::toHexString (static_cast<int> (*p)).paddedLeft ('0', 2));
    return s;
}
void usageError (const juce::String& message) { std::cerr << "clearweaver-render: error: " << message << std::endl; }
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Paths travel as UTF-8 text from here on (file names, derived output names, the report): a
    // name in another encoding would come out changed, so it is refused before anything is touched.
    const auto notUtf8 = [] (const char* text)
    { return ! juce::CharPointer_UTF8::isValidString (text, std::numeric_limits<int>::max()); };
    for (int i = 1; i < argc; ++i)
        if (notUtf8 (argv[i]))
        {
            usageError ("argument " + juce::String (i) + " (" + escapedBytes (argv[i]) +
                        ") is not UTF-8 text; file names must be UTF-8 (rename the file, e.g. with convmv)");
            return vmcwm::render::exitUsage;
        }
    if (char* cwd = ::getcwd (nullptr, 0))
    {
        const bool bad = notUtf8 (cwd);
        std::free (cwd);
        if (bad)
        {
            usageError ("the current directory's path is not UTF-8 text; run from a directory whose path is");
            return vmcwm::render::exitUsage;
        }
    }

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Until the first file is written, Ctrl-C simply ends the program; from then on the run stops
    // between blocks and removes what it had not finished.
    vmcwm::render::RunnerIO console { std::cout, std::cerr, interrupted,
                                      []
                                      {
                                          std::signal (SIGINT, onSignal);
                                          std::signal (SIGTERM, onSignal);
                                      } };
    return vmcwm::render::runRenderer (args, console);
}
