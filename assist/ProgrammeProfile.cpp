/*
 * Reduces a clipped stereo programme to small per-block records. Each record holds the highest
 * detector output in the block, the frame where that output falls, and the block's summed
 * K-weighted energy. prepare fixes the block and hop lengths and clears the lists. add then
 * streams frames through the peak detector in 512-frame chunks and closes a block whenever
 * blockLength frames have come in. finish closes a trailing partial block. restore instead loads
 * lists kept elsewhere, after checking that they fit the frame count. The partial block's state is
 * shared between add and closeBlock.
 */
#include "assist/ProgrammeProfile.h"
#include "dsp/Units.h"

#include <cmath>

namespace mg::quellor::assist
{
namespace
{
    constexpr int chunk = 512;
    constexpr double blocksPerSecond = 1500.0; // about 0.67 ms, under the shortest hold
    constexpr float silentPeakDb = -600.0f;
}

int ProgrammeProfile::blockLengthFor (double rate) noexcept
{
    // Walks down from the longest allowed block to the first length dividing the 100 ms hop: at
    // 44.1 kHz the hop is 4410 and the start 29, and 21 is the first divisor; at 48 kHz 32 divides
    // 4800 at once.
    const auto hop = std::max (1, (int) std::round (0.1 * rate));
    // The 255 cap keeps every in-block offset representable in the one-byte offset list.
    const auto longest = std::clamp ((int) (rate / blocksPerSecond), 1, 255);
    for (auto s = longest; s > 1; --s)
        if (hop % s == 0)
            return s;
    return 1;
}

void ProgrammeProfile::prepare (double rate, juce::int64 expectedFrames)
{
    sampleRate = rate;
    blockLength = blockLengthFor (rate);
    hopLength = std::max (1, (int) std::round (0.1 * rate));
    length = 0;
    peakDb.clear();
    energy.clear();
    peakOffset.clear();
    if (expectedFrames > 0)
    {
        // One block more than whole blocks, for the partial block finish may close.
        const auto blocks = (size_t) (expectedFrames / blockLength + 1);
        peakDb.reserve (blocks);
        energy.reserve (blocks);
        peakOffset.reserve (blocks);
    }
    detector.prepare (rate, chunk);
    detector.reset();
    // The detector output buffer is sized once to a chunk, so add does not grow it.
    detected.assign ((size_t) chunk, 0.0f);
    kWeighting.prepare (rate);
    fill = bestOffset = 0;
    bestPeak = 0.0f;
    blockEnergy = 0.0;
}

bool ProgrammeProfile::restore (double rate, juce::int64 frames, std::vector<float> peaks, std::vector<std::uint8_t> offsets,
                                std::vector<float> energies)
{
    // The model walks the blocks by the length and each peak by its offset:
    // both must describe these very lists.
    const auto blocks = blockLengthFor (rate);
    if (peaks.size() != offsets.size() || peaks.size() != energies.size() || frames < 0
        || (juce::uint64) peaks.size() != ((juce::uint64) frames + (juce::uint64) blocks - 1) / (juce::uint64) blocks)
        return false;
    for (size_t i = 0; i < peaks.size(); ++i)
        if (offsets[i] >= blocks || ! std::isfinite (peaks[i]) || ! std::isfinite (energies[i]) || energies[i] < 0.0f)
            return false;
    sampleRate = rate;
    blockLength = blocks;
    hopLength = std::max (1, (int) std::round (0.1 * rate));
    length = frames;
    peakDb = std::move (peaks);
    peakOffset = std::move (offsets);
    energy = std::move (energies);
    fill = bestOffset = 0;
    bestPeak = 0.0f;
    blockEnergy = 0.0;
    return true;
}

void ProgrammeProfile::add (const float* left, const float* right, int n)
{
    juce::ScopedNoDenormals noDenormals;

    for (int start = 0; start < n; start += chunk)
    {
        const auto m = std::min (chunk, n - start);
        detector.process (left + start, right + start, m, detected.data());

        for (int i = 0; i < m; ++i)
        {
            blockEnergy += kWeighting.frameEnergy (left[start + i], right[start + i]);

            // Strict comparison keeps the earliest of equal peaks; a block with no positive output
            // keeps offset 0 and peak 0.
            if (detected[(size_t) i] > bestPeak)
            {
                bestPeak = detected[(size_t) i];
                bestOffset = fill;
            }
            // Blocks close per frame, not per call, so a block may span chunks and add calls.
            if (++fill == blockLength)
                closeBlock();
        }
        length += m;
    }
}

void ProgrammeProfile::finish()
{
    // Nothing is pending when fill is 0, so calling finish again adds no empty block.
    if (fill > 0)
        closeBlock();
}

void ProgrammeProfile::closeBlock()
{
    // Far below the limiter's own floor; below this nothing is ever limited.
    peakDb.push_back (units::gainToDb<float> (bestPeak, 1e-30f, silentPeakDb));
    peakOffset.push_back ((std::uint8_t) bestOffset);
    energy.push_back ((float) blockEnergy);
    fill = bestOffset = 0;
    bestPeak = 0.0f;
    blockEnergy = 0.0;
}

size_t ProgrammeProfile::bytes() const noexcept
{
    // Capacity rather than size, so reserved room counts too; offsets cost one byte each.
    return peakDb.capacity() * sizeof (float) + energy.capacity() * sizeof (float) + peakOffset.capacity();
}

} // namespace mg::quellor::assist
