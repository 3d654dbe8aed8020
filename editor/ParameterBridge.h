#pragma once

#include "dsp/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <map>

namespace mg
{

/** The editor's hold on the host parameters: page changes applied inside host
    gestures, and which parameters the page must hear about again.

    A drag on a float keeps one gesture open until the refresh cycle sees it
    idle; switches and choices get one complete gesture each. A change the
    page made itself is not sent back to it; any other change, automation on
    another thread included, marks the parameter as pending.

    Everything runs on the message thread except parameterChanged(), which may
    be called from any thread and only reads constant tables and atomics.
*/
class ParameterBridge : private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Starts listening to every parameter of the table. */
    explicit ParameterBridge (juce::AudioProcessorValueTreeState&);

    /** Stops listening and ends any gesture still open. */
    ~ParameterBridge() override;

    /** A float from the page, in its unit; a value that is not a finite number keeps the current one. */
    void setFloat (const juce::String& id, const juce::var& value, int tick);
    /** A switch from the page. */
    void setBool (const juce::String& id, bool on);
    /** A choice from the page, clamped to the choices. */
    void setChoice (const juce::String& id, int index);
    /** A choice made here rather than on the page, so the page hears of it. */
    void setChoiceNotFromPage (const juce::String& id, int index);

    /** Ends the gestures of drags without a message for `idleTicks` callbacks. */
    void endIdleGestures (int tick, int idleTicks);

    /** The current value of a parameter, which must be an entry of the table;
        reads only its atomic, so any thread may call it. */
    float valueOf (const ParameterInfo&) const;

    /** Takes the pending mark of the parameter at a table index. */
    bool takePending (size_t index) noexcept;
    /** Whether any parameter is pending. */
    bool anyPending() const noexcept;
    /** Forgets every pending mark (a full push covers them). */
    void clearPending() noexcept;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState& parameters;
    /** Each parameter's value in table order, found before any listener is in. */
    std::array<std::atomic<float>*, parameterTable.size()> raw {};
    std::array<std::atomic<bool>, parameterTable.size()> pending {};
    std::map<juce::String, int> openGestures;
    std::atomic<bool> applyingFromPage { false };

    JUCE_DECLARE_NON_COPYABLE (ParameterBridge)
};

} // namespace mg
