#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mg
{

/** The true-peak limiter's gain computer.

    From the gain (dB, <= 0) each detected sample needs, it makes the gain to
    apply: a sliding minimum over the look-ahead window (a monotone queue), an
    envelope that attacks at once and releases with a one-pole, and two moving
    averages in cascade (a triangular smoothing). The limiter runs it on its
    detector; the ASSIST loudness model runs the same steps on peaks it has
    detected once for many drives, so both compute exactly the same gain.
*/
class LimiterGain
{
public:
    /** Sizes the rings for look-aheads up to maxLookahead samples and gain
        reads up to maxGainDelay steps back; autoCoeff is the one-pole that
        smooths the reduction for the AUTO release. */
    void prepare (int maxLookahead, int maxGainDelay, float autoCoeff);

    /** Clears the history, the envelope, the queue and the sums. */
    void clear() noexcept;

    /** Changes the smoothing length, continuing the averages without a jump:
        the running sums are rebuilt over the entries just before `next`. */
    void setSmoothLength (int length, juce::uint64 next) noexcept;

    int getSmoothLength() const noexcept { return smoothLen; }

    /** One step at position `now` for a sample needing `needDb`; returns the
        gain in dB computed `gainDelay` steps earlier, the one to apply now. */
    float step (juce::uint64 now, float needDb, float releaseCoeff, juce::uint64 window, juce::uint64 gainDelay) noexcept
    {
        while (minHead != minTail && minValues[(minTail - 1) & ringMask] >= needDb)
            --minTail;
        minValues[minTail & ringMask] = needDb;
        minPositions[minTail & ringMask] = (juce::int64) now;
        ++minTail;
        while (minPositions[minHead & ringMask] <= (juce::int64) now - (juce::int64) window)
            ++minHead;
        const auto windowMin = minValues[minHead & ringMask];

        const auto e = envelopeDb + (0.0f - envelopeDb) * releaseCoeff;
        envelopeDb = std::min (e, windowMin);

        const auto slot = now & ringMask;
        const auto old = (now - (juce::uint64) smoothLen) & ringMask;
        const auto len = (double) smoothLen;
        box1Sum += (double) envelopeDb - (double) box1[old];
        box1[slot] = envelopeDb;
        const auto a1 = (float) (box1Sum / len);
        box2Sum += (double) a1 - (double) box2[old];
        box2[slot] = a1;
        gainRing[slot] = (float) (box2Sum / len);

        const auto gainDb = gainRing[(now - gainDelay) & ringMask];
        grSmoothedDb += (-envelopeDb - grSmoothedDb) * autoCoeff;
        return gainDb;
    }

    /** The reduction smoothed over about 300 ms, in dB (>= 0), for the AUTO release. */
    float getSmoothedReductionDb() const noexcept { return grSmoothedDb; }

private:
    std::vector<float> gainRing, box1, box2, minValues;
    std::vector<juce::int64> minPositions;
    juce::uint64 ringMask = 0;
    float autoCoeff = 0.0f;
    float envelopeDb = 0.0f;
    float grSmoothedDb = 0.0f;
    juce::uint64 minHead = 0, minTail = 0;
    double box1Sum = 0.0, box2Sum = 0.0;
    int smoothLen = 1;
};

} // namespace mg
