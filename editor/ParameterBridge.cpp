#include "editor/ParameterBridge.h"
#include "base/Text.h"

#include <algorithm>
#include <cmath>

namespace mg
{
namespace
{
    /** Sets a parameter and tells the host and the listeners, as setValueNotifyingHost does. */
    void applyNormalised (juce::AudioProcessorParameter& param, float normalised)
    {
        param.setValue (normalised);
        param.sendValueChangedMessageToListeners (normalised);
    }

    /** A switch or choice change from the page: one complete host gesture around it. */
    void applyInOneGesture (juce::AudioProcessorParameter& param, float normalised)
    {
        param.beginChangeGesture();
        applyNormalised (param, normalised);
        param.endChangeGesture();
    }

    /** A view of the text's own bytes: no copy, so safe on any thread. */
    std::string_view viewOf (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

}

ParameterBridge::ParameterBridge (juce::AudioProcessorValueTreeState& state) : parameters (state)
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        raw[i] = parameters.getRawParameterValue (textOf (parameterTable[i].id));

    // Automation may call parameterChanged() on another thread as soon as the
    // first listener is in: everything it reads is complete by now.
    for (const auto& p : parameterTable)
        parameters.addParameterListener (textOf (p.id), this);
}

ParameterBridge::~ParameterBridge()
{
    for (const auto& p : parameterTable)
        parameters.removeParameterListener (textOf (p.id), this);

    // A drag still in progress must not leave the host's gesture open.
    for (const auto& [id, lastTick] : openGestures)
        if (auto* param = parameters.getParameter (id))
            param->endChangeGesture();
    openGestures.clear();
}

void ParameterBridge::setFloat (const juce::String& id, const juce::var& value, int tick)
{
    auto* param = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (id));
    // A value that is not a finite number (nan, inf) keeps the current one.
    const auto number = static_cast<double> (value);
    if (param == nullptr || ! std::isfinite ((float) number))
        return;

    // A drag keeps one gesture open; the refresh cycle ends it once the messages stop.
    if (openGestures.find (id) == openGestures.end())
        param->beginChangeGesture();
    openGestures[id] = tick;

    applyingFromPage = true;
    const auto normalised = param->convertTo0to1 ((float) number);
    applyNormalised (*param, normalised);
    applyingFromPage = false;
}

void ParameterBridge::setBool (const juce::String& id, bool on)
{
    auto* param = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (id));
    if (param == nullptr)
        return;

    applyingFromPage = true;
    applyInOneGesture (*param, on ? 1.0f : 0.0f);
    applyingFromPage = false;
}

void ParameterBridge::setChoice (const juce::String& id, int index)
{
    auto* param = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (id));
    if (param == nullptr)
        return;

    applyingFromPage = true;
    applyInOneGesture (*param, param->convertTo0to1 ((float) juce::jlimit (0, param->choices.size() - 1, index)));
    applyingFromPage = false;
}

void ParameterBridge::setChoiceNotFromPage (const juce::String& id, int index)
{
    auto* param = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (id));
    if (param == nullptr)
        return;

    // Not flagged as the page's own change: the page must hear about it.
    applyInOneGesture (*param, param->convertTo0to1 ((float) std::min (index, param->choices.size() - 1)));
}

void ParameterBridge::endIdleGestures (int tick, int idleTicks)
{
    for (auto it = openGestures.begin(); it != openGestures.end();)
    {
        if (tick - it->second >= idleTicks)
        {
            if (auto* param = parameters.getParameter (it->first))
                param->endChangeGesture();
            it = openGestures.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

float ParameterBridge::valueOf (const ParameterInfo& info) const
{
    const auto index = &info - parameterTable.data();
    jassert (index >= 0 && (size_t) index < raw.size());
    const auto* value = raw[(size_t) index];
    return value != nullptr ? value->load() : 0.0f;
}

bool ParameterBridge::takePending (size_t index) noexcept
{
    return pending[index].exchange (false);
}

bool ParameterBridge::anyPending() const noexcept
{
    return std::any_of (pending.begin(), pending.end(), [] (const auto& f) { return f.load(); });
}

void ParameterBridge::clearPending() noexcept
{
    for (auto& flag : pending)
        flag.store (false);
}

void ParameterBridge::parameterChanged (const juce::String& parameterID, float)
{
    // Any thread: no lock, no allocation; the value is read again when it is pushed.
    // Only the page's own change, made on the message thread, is kept from
    // the page; automation arriving meanwhile on another thread still goes.
    if (applyingFromPage && juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto index = parameterIndex (viewOf (parameterID));
    if (index >= 0)
        pending[(size_t) index].store (true, std::memory_order_relaxed);
}

} // namespace mg
