#pragma once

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
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (stepMs);
    }
    return true;
}

} // namespace mg::test
