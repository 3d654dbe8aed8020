#pragma once

#include <algorithm>

namespace mg
{

/** Peak hold of the readouts: a new maximum takes over; after one second
    without one, the held value falls 20 dB per second of audio. */
struct HoldAndFall
{
    double sampleRate = 48000.0;
    double elapsed = 0.0;
    float held = -200.0f;

    /** Takes the rate the blocks come at, and starts with nothing held. */
    void prepare (double rate) noexcept
    {
        sampleRate = rate;
        reset();
    }

    /** Nothing held. */
    void reset() noexcept
    {
        elapsed = 0.0;
        held = -200.0f;
    }

    /** Folds in one block's value v over n samples. */
    void update (float v, int n) noexcept
    {
        if (v >= held)
        {
            held = v;
            elapsed = 0.0;
            return;
        }

        elapsed += n / sampleRate;
        if (elapsed > 1.0)
            held = std::max (v, (float) (held - 20.0 * n / sampleRate));
    }
};

} // namespace mg
