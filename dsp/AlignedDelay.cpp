#include "dsp/AlignedDelay.h"

namespace mg
{

void AlignedDelay::prepare (int newMaxDelay, int newMaxBlock)
{
    maxDelay = std::max (0, newMaxDelay);
    maxBlock = std::max (1, newMaxBlock);
    // Room for a whole block written ahead of the oldest sample still read.
    const auto size = (size_t) juce::nextPowerOfTwo (maxDelay + maxBlock + 2);
    for (auto& ring : rings)
        ring.assign (size, 0.0f);
    mask = (juce::uint64) size - 1;
    writePos = 0;
}

void AlignedDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
}

} // namespace mg
