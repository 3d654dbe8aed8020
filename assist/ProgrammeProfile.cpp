#include "assist/ProgrammeProfile.h"

namespace mg::quellor::assist
{
namespace
{
    constexpr int chunk = 512;
    constexpr double blocksPerSecond = 1500.0;  // about 0.67 ms, under the shortest hold
    constexpr float silentPeakDb = -600.0f;

    /** The meters' K-weighting (BS.1770 pre-filter shelf and RLB high-pass). */
    void kWeighting (double rate, Meters::Biquad& shelf, Meters::Biquad& highPass)
    {
        {
            const auto K = std::tan (5284.078578647628 / rate);
            const auto Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
            const auto a0 = 1.0 + K / Q + K * K;
            shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
            shelf.b1 = 2.0 * (K * K - Vh) / a0;
            shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
            shelf.a1 = 2.0 * (K * K - 1.0) / a0;
            shelf.a2 = (1.0 - K / Q + K * K) / a0;
        }
        {
            const auto K = std::tan (119.8061151453059 / rate);
            const auto Q = 0.5003270373238773;
            const auto a0 = 1.0 + K / Q + K * K;
            highPass.b0 = 1.0;
            highPass.b1 = -2.0;
            highPass.b2 = 1.0;
            highPass.a1 = 2.0 * (K * K - 1.0) / a0;
            highPass.a2 = (1.0 - K / Q + K * K) / a0;
        }
    }
}

int ProgrammeProfile::blockLengthFor (double rate) noexcept
{
    const auto hop = std::max (1, (int) std::round (0.1 * rate));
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
        const auto blocks = (size_t) (expectedFrames / blockLength + 1);
        peakDb.reserve (blocks);
        energy.reserve (blocks);
        peakOffset.reserve (blocks);
    }
    detector.prepare (chunk);
    detector.reset();
    detected.assign ((size_t) chunk, 0.0f);
    kWeighting (rate, shelf, highPass);
    for (int c = 0; c < 2; ++c)
        shelfState[c][0] = shelfState[c][1] = highPassState[c][0] = highPassState[c][1] = 0.0;
    fill = bestOffset = 0;
    bestPeak = 0.0f;
    blockEnergy = 0.0;
}

void ProgrammeProfile::add (const float* left, const float* right, int n)
{
    juce::ScopedNoDenormals noDenormals;
    const float* channels[2] = { left, right };

    for (int start = 0; start < n; start += chunk)
    {
        const auto m = std::min (chunk, n - start);
        detector.process (left + start, right + start, m, detected.data());

        for (int i = 0; i < m; ++i)
        {
            double e = 0.0;
            for (int c = 0; c < 2; ++c)
            {
                const double x = channels[c][start + i];
                auto* s = shelfState[c];
                const auto y1 = shelf.b0 * x + s[0];
                s[0] = shelf.b1 * x - shelf.a1 * y1 + s[1];
                s[1] = shelf.b2 * x - shelf.a2 * y1;
                auto* h = highPassState[c];
                const auto y2 = highPass.b0 * y1 + h[0];
                h[0] = highPass.b1 * y1 - highPass.a1 * y2 + h[1];
                h[1] = highPass.b2 * y1 - highPass.a2 * y2;
                e += y2 * y2;
            }
            blockEnergy += e;

            if (detected[(size_t) i] > bestPeak)
            {
                bestPeak = detected[(size_t) i];
                bestOffset = fill;
            }
            if (++fill == blockLength)
                closeBlock();
        }
        length += m;
    }
}

void ProgrammeProfile::finish()
{
    if (fill > 0)
        closeBlock();
}

void ProgrammeProfile::closeBlock()
{
    // The limiter's own floor is -140 dB; below this nothing is ever limited.
    peakDb.push_back (bestPeak > 1e-30f ? 20.0f * std::log10 (bestPeak) : silentPeakDb);
    peakOffset.push_back ((std::uint8_t) bestOffset);
    energy.push_back ((float) blockEnergy);
    fill = bestOffset = 0;
    bestPeak = 0.0f;
    blockEnergy = 0.0;
}

size_t ProgrammeProfile::bytes() const noexcept
{
    return peakDb.capacity() * sizeof (float) + energy.capacity() * sizeof (float) + peakOffset.capacity();
}

} // namespace mg::quellor::assist
