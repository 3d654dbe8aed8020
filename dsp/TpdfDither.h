#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace mg
{

/** Triangular (TPDF) dither and rounding to a word length, per channel.

    Each channel has its own generator (xorshift32), seeded at prepare, so a
    render repeats exactly. Word lengths below 1 bit switch it off.
*/
class TpdfDither
{
public:
    static constexpr int numChannels = 2;

    /** Seeds the generators. */
    void prepare (const juce::dsp::ProcessSpec&) noexcept { reset(); }

    /** Seeds the generators again; the word length is kept. */
    void reset() noexcept;

    /** The output word length in bits; 0 switches dither and rounding off. */
    void setBits (int bits) noexcept;

    bool isActive() const noexcept { return lsb != 0.0f; }

    /** Dithers and rounds n samples of each channel in place. */
    void process (float* const* channels, int n) noexcept
    {
        if (! isActive())
            return;
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto& g = generators[c];
            auto* y = channels[c];
            for (int i = 0; i < n; ++i)
            {
                // Two uniform draws make the triangular density of one LSB either side.
                const auto u1 = g.next();
                const auto u2 = g.next();
                y[i] = lsb * std::nearbyint (invLsb * (y[i] + lsb * (u1 - u2)));
            }
        }
    }

private:
    struct Generator
    {
        juce::uint32 state = 0;

        /** Uniform in [0, 1) with 24 bits. */
        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (float) (state >> 8) * (1.0f / 16777216.0f);
        }
    };

    static constexpr std::array<juce::uint32, numChannels> seeds { 0x01234567u, 0x089ABCDEu };

    std::array<Generator, numChannels> generators;
    float lsb = 0.0f, invLsb = 1.0f;
};

} // namespace mg
