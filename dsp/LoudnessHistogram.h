#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace mg
{

/** Gated-loudness blocks kept as 0.1 LU bins from -70 to +10 LUFS, so memory
    stays constant however long the programme runs. Histograms of separate
    programmes merge into the histogram of the programmes played in turn.
*/
struct LoudnessHistogram
{
    static constexpr int numBins = 800;

    std::array<juce::uint32, numBins> count {};
    std::array<double, numBins> sum {};
    double total = 0.0;
    juce::uint64 blocks = 0;

    void clear() noexcept;
    /** Adds one block of the given mean power and its loudness. */
    void add (double power, double loudness) noexcept;
    void merge (const LoudnessHistogram& other) noexcept;
    /** Integrated loudness with the -10 LU relative gate, or -100. */
    float integrated() const noexcept;
    /** Loudness range with the -20 LU relative gate, 10th to 95th percentile. */
    float range() const noexcept;
};

} // namespace mg
