#pragma once

#include "dsp/AlignedDelay.h"

namespace mg
{

/** The host's bypass, in time with the chain: the dry input comes out
    exactly the chain's latency later, as the processed signal does, so
    bypassing neither moves the programme nor jumps, and each change is a
    short equal-gain crossfade (the two signals are correlated).

    The dry input is always kept, so a bypass can start at any sample. */
class LatentBypass
{
public:
    static constexpr double fadeSeconds = 0.01;

    /** Sizes the dry delay for the chain's latency and blocks of up to
        maxBlock samples. Allocates. The bypass state is kept, without a fade. */
    void prepare (double sampleRate, int latency, int maxBlock);
    /** Clears the dry history; the bypass state is kept, without a fade. */
    void reset() noexcept;

    /** Bypassed from the next block on, fading over fadeSeconds. */
    void setBypassed (bool shouldBeBypassed) noexcept { bypassed = shouldBeBypassed; }

    /** Keeps the dry input of a block, before the chain changes it. */
    void capture (const float* left, const float* right, int n) noexcept;
    /** Turns the block the chain made into what is heard: the processed
        signal, the dry input of `latency` samples earlier, or a fade between
        them. Leaves the block as it is while not bypassed and not fading. */
    void mix (float* left, float* right, int n) noexcept;

private:
    AlignedDelay dry;
    int latency = 0;
    int fadeLength = 1;
    int position = 0; // 0: the processed signal only; fadeLength: the dry signal only
    bool bypassed = false;
};

} // namespace mg
