#pragma once

#include "Slowdown.h"

#include <juce_core/juce_core.h>

namespace mg::test
{

/** Waits for a condition, checking every stepMs; false if it did not come
    within timeoutMs, a ceiling that only catches a hang. Runs no message
    loop: for conditions outside this process (see pumpUntil for those
    inside it). */
template <typename Condition>
bool waitFor (Condition&& condition, int timeoutMs, int stepMs = 20)
{
    const auto deadline = deadlineAfter (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        juce::Thread::sleep (stepMs);
    }
    return true;
}

} // namespace mg::test
