#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace mg
{

/** The audio callback's last line of defence against a runaway chain. */
struct OutputGuard
{
    /** True when the buffer holds a NaN, an infinity or a sample beyond ±1000. */
    static bool hasRunawaySample (const juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* x = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (x[i]) || std::abs (x[i]) > 1000.0f)
                    return true;
        }
        return false;
    }

    /** Checks a processed block when it goes out of scope, whatever path the
    callback took: a runaway sample silences the whole block and runs the
    recovery, which clears the engine in place for the next block. */
    template <typename Recovery>
    class Scope
    {
    public:
        Scope (juce::AudioBuffer<float>& b, Recovery r) : buffer (b), recovery (std::move (r)) {}

        ~Scope()
        {
            if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || ! hasRunawaySample (buffer))
                return;

            if (! buffer.hasBeenCleared())
                buffer.clear();
            recovery();
        }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        juce::AudioBuffer<float>& buffer;
        Recovery recovery;
    };
};

} // namespace mg
