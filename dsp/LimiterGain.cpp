/*
 * Sizes and clears the gain computer's rings and rebuilds its moving-average sums. The five rings
 * share one power-of-two size, so any position indexes them through `ringMask`.
 */
#include "dsp/LimiterGain.h"

#include "dsp/TruePeakLimiter.h"

namespace mg
{

void LimiterGain::prepare (int maxLookahead, int maxGainDelay, float newAutoCoeff)
{
    // The window reaches the longest look-ahead and its extra steps back, the gain read maxGainDelay.
    const auto ringSize = (size_t) juce::nextPowerOfTwo (std::max (maxLookahead + TruePeakLimiter::windowExtra, maxGainDelay) + 2);
    for (auto* v : { &gainRing, &box1, &box2, &minValues })
        v->assign (ringSize, 0.0f);
    minPositions.assign (ringSize, 0);
    ringMask = ringSize - 1;
    autoCoeff = newAutoCoeff;
    clear();
}

void LimiterGain::clear() noexcept
{
    // The monotone queue is emptied by setting head equal to tail, so `minValues` and
    // `minPositions` need no clearing.
    for (auto* v : { &gainRing, &box1, &box2 })
        std::fill (v->begin(), v->end(), 0.0f);
    envelopeDb = 0.0f;
    grSmoothedDb = 0.0f;
    minHead = minTail = 0;
    box1Sum = box2Sum = 0.0;
}

void LimiterGain::setSmoothLength (int length, juce::uint64 next) noexcept
{
    if (length == smoothLen)
        return;
    smoothLen = length;
    // Rebuilt from the `length` entries just before `next`, so the next step's subtraction of
    // entry next − smoothLen keeps each sum over exactly `smoothLen` values.
    box1Sum = box2Sum = 0.0;
    for (int k = 1; k <= smoothLen; ++k)
    {
        const auto idx = (next - (juce::uint64) k) & ringMask;
        box1Sum += box1[idx];
        box2Sum += box2[idx];
    }
}

} // namespace mg
