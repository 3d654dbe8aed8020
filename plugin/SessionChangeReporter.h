#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace mg
{

/** Tells the host the session changed when an edit made inside the plug-in
    ends: every such edit (the editor, ASSIST, the program) is a gesture, and
    a host's own automation and restores are not. Some hosts mark a session
    changed only on that word, not on the parameter messages that carry the
    edit: Ardour 7 reads LV2's state:StateChanged, which the framework's LV2
    wrapper sends for it; the VST3 wrapper marks the component dirty. */
class SessionChangeReporter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit SessionChangeReporter (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~SessionChangeReporter() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

private:
    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int, bool gestureIsStarting) override
    {
        if (! gestureIsStarting)
            processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withNonParameterStateChanged (true));
    }

    juce::AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (SessionChangeReporter)
};

} // namespace mg
