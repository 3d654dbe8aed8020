#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace mg::test
{

/** Runs the message loop until the condition holds; false if timeoutMs passed first. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

} // namespace mg::test
