#pragma once

#include <juce_core/juce_core.h>

namespace mg::test
{

/** Runs a short command and returns its output, or an empty text if it failed or hung. */
inline juce::String outputOf (const juce::StringArray& command, int timeoutMs = 10000)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (timeoutMs) || process.getExitCode() != 0)
        return {};
    return output;
}

} // namespace mg::test
