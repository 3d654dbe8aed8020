/*
 * Collects block loudness into 0.1 LU bins starting at the absolute gate, keeping a count and the
 * summed power per bin. From those bins it derives integrated loudness and loudness range. `merge`
 * adds bin by bin, so separately collected histograms combine exactly.
 */
#include "dsp/LoudnessHistogram.h"

#include "dsp/Units.h"

#include <algorithm>

namespace mg
{

void LoudnessHistogram::clear() noexcept
{
    count.fill (0);
    sum.fill (0.0);
    total = 0.0;
    blocks = 0;
}

void LoudnessHistogram::add (double power, double loudness) noexcept
{
    // Worked example: loudness 2.37 LU above the absolute gate goes into bin 23. Anything below
    // the gate lands in bin 0 and anything past the top lands in the last bin.
    const auto bin = std::clamp ((int) ((loudness - units::absoluteGateLufs) * 10.0), 0, numBins - 1);
    count[(size_t) bin] += 1;
    sum[(size_t) bin] += power;
    total += power;
    blocks += 1;
}

void LoudnessHistogram::merge (const LoudnessHistogram& other) noexcept
{
    for (size_t i = 0; i < count.size(); ++i)
    {
        count[i] += other.count[i];
        sum[i] += other.sum[i];
    }
    total += other.total;
    blocks += other.blocks;
}

static double binCentre (int i) noexcept { return units::absoluteGateLufs + (i + 0.5) * 0.1; }

float LoudnessHistogram::integrated() const noexcept
{
    if (blocks == 0)
        return units::silentDb;

    // The relative gate sits a fixed offset from the mean power of all blocks added.
    const auto gate = units::powerToLufs (total / (double) blocks) + units::integratedRelativeGateLu;
    double gatedSum = 0.0;
    juce::uint64 gatedCount = 0;
    for (int i = 0; i < numBins; ++i)
    {
        // Bins are judged by their centre, so a bin is counted whole or not at all.
        if (binCentre (i) > gate)
        {
            gatedSum += sum[(size_t) i];
            gatedCount += count[(size_t) i];
        }
    }

    if (gatedCount == 0)
        return units::silentDb;
    // The mean power of the blocks above the gate, converted back to LUFS.
    return (float) units::powerToLufs (gatedSum / (double) gatedCount);
}

float LoudnessHistogram::range() const noexcept
{
    if (blocks < 2)
        return 0.0f;

    const auto gate = units::powerToLufs (total / (double) blocks) + units::rangeRelativeGateLu;
    // The bin that holds the gate itself is excluded.
    const auto first = std::clamp ((int) ((gate - units::absoluteGateLufs) * 10.0), -1, numBins - 2) + 1;

    juce::uint64 c = 0;
    for (int i = first; i < numBins; ++i)
        c += count[(size_t) i];
    if (c < 2)
        return 0.0f;

    double low = 0.0, high = 0.0;
    bool haveLow = false;
    juce::uint64 running = 0;
    for (int i = first; i < numBins; ++i)
    {
        running += count[(size_t) i];
        // `low` is the first bin where the running count reaches 10% of the gated blocks, and
        // `high` is where it reaches 95%. The range is the distance between those bins' centres.
        if (! haveLow && (double) running >= 0.1 * (double) c)
        {
            low = binCentre (i);
            haveLow = true;
        }
        if ((double) running >= 0.95 * (double) c)
        {
            high = binCentre (i);
            break;
        }
    }
    return (float) std::max (high - low, 0.0);
}

} // namespace mg
