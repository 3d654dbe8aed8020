#pragma once

#include "ProcessRunner.h"

namespace mg::test
{

/** Runs a short command and returns its standard output, or an empty text
    if it failed, was killed by a signal or hung. */
inline juce::String outputOf (const juce::StringArray& command, int timeoutMs = 10000)
{
    const auto ended = run (command, timeoutMs);
    if (! ended.succeeded())
        return {};
    return juce::String::fromUTF8 (ended.out.data(), (int) ended.out.size());
}

} // namespace mg::test
