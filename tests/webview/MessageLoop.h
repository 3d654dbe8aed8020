#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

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

/** Runs the message loop until every message posted before this call has
    been delivered: a test that expects nothing to happen waits for that
    event, not for a time, after which a late effect would be missed. */
inline bool settle (int timeoutMs = 30000)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpUntil ([delivered] { return *delivered; }, timeoutMs);
}

} // namespace mg::test
