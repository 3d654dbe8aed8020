#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace mg
{

/** A stereo delay ring: every padding path of the chain (the limiter's audio
    delay, the shorter oversampling paths, the meters' and delta monitors'
    aligned copies) is one of these.

    The ring is a power of two long, so a position is a mask away from an
    index; the write position only grows. The delay may change from block to
    block up to the prepared maximum.
*/
class AlignedDelay
{
public:
    static constexpr int numChannels = 2;

    /** Sizes the ring for delays up to maxDelay samples read back from blocks
        of up to maxBlock samples, and clears it. Allocates. */
    void prepare (int maxDelay, int maxBlock);

    /** Clears the audio and starts writing from the beginning again. */
    void reset() noexcept;

    /** Writes n samples of each channel of in and puts what was written
        `delay` samples earlier into out; in and out may be the same. */
    void process (const float* const* in, float* const* out, int n, int delay) noexcept
    {
        jassert (n <= maxBlock && delay >= 0 && delay <= maxDelay);
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto& ring = rings[c];
            const auto* x = in[c];
            auto* y = out[c];
            auto pos = writePos;
            for (int i = 0; i < n; ++i, ++pos)
            {
                ring[pos & mask] = x[i];
                y[i] = ring[(pos - (juce::uint64) delay) & mask];
            }
        }
        writePos += (juce::uint64) n;
    }

    /** Delays n samples of each channel in place. */
    void process (float* const* channels, int n, int delay) noexcept { process (channels, channels, n, delay); }

    /** Only stores n samples of each channel, for reads with delayed(). */
    void write (const float* const* in, int n) noexcept
    {
        jassert (n <= maxBlock);
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto pos = writePos;
            for (int i = 0; i < n; ++i, ++pos)
                rings[c][pos & mask] = in[c][i];
        }
        writePos += (juce::uint64) n;
    }

    /** Moves on by n samples without writing, so that this ring keeps step
        with the rings beside it while its path is idle. */
    void skip (int n) noexcept { writePos += (juce::uint64) n; }

    /** For sample i of the last n written: what channel c held `delay` samples earlier. */
    float delayed (size_t c, int i, int n, int delay) const noexcept
    {
        return rings[c][(writePos - (juce::uint64) (n + delay) + (juce::uint64) i) & mask];
    }

    int getMaxDelay() const noexcept { return maxDelay; }

private:
    std::array<std::vector<float>, numChannels> rings;
    juce::uint64 mask = 0, writePos = 0;
    int maxDelay = 0, maxBlock = 0;
};

} // namespace mg
