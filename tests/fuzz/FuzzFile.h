#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>

/** A scratch file the file-reading targets rewrite for every input: the code
    under test reads real files, with their real sizes. */
inline juce::File fuzzScratchFile (const char* name)
{
    static const auto folder = [] {
        // In the folder the fuzzer runs in, which scripts/fuzz removes afterwards.
        auto f = juce::File::getCurrentWorkingDirectory().getChildFile ("scratch-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        return f;
    }();
    return folder.getChildFile (name);
}

inline void writeFuzzInput (const juce::File& file, const uint8_t* data, size_t size)
{
    file.replaceWithData (data, size);
}
