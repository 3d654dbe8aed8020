/*
 * Builds deterministic test signals as float vectors: sines, kick trains, and white and pink noise
 * from a seeded generator, plus helpers to join channels, copy one into stereo and read a peak.
 * Levels in dB become linear gains through gainOf. Both noise generators draw from the local Rng,
 * so a given seed gives the same samples on every run.
 */
#include "TestSignals.h"

#include <cmath>

namespace testsignals
{

// Turns dB into an amplitude ratio: −20 dB gives 0.1, and −6.0206 dB gives about 0.5.
double gainOf (double db) { return std::pow (10.0, db / 20.0); }

Channel sine (double frequency, double peakDb, double sampleRate, double seconds, double phase)
{
    Channel c ((size_t) std::llround (seconds * sampleRate));
    const auto a = gainOf (peakDb);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = (float) (a * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / sampleRate + phase));
    return c;
}

namespace
{
    struct Rng
    {
        std::uint32_t s;
        double next() // uniform in [-1, 1)
        {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits run from 0 to 16777215. Dividing by 2^23 maps them onto [0, 2), so
            // subtracting 1 gives [-1, 1).
            return (double) (s >> 8) / 8388608.0 - 1.0;
        }
    };
}

Channel kickTrain (double r, double seconds, double every, double length)
{
    Channel c ((size_t) (r * seconds), 0.0f);
    // Kicks start every `every` seconds, truncated to whole samples. At 48000 Hz with every 0.5,
    // they start at 0, 24000, 48000 and so on. The last kick is cut off at the channel's end.
    for (size_t start = 0; start < c.size(); start += (size_t) (r * every))
    {
        double phase = 0;
        for (size_t i = 0; i < (size_t) (length * r) && start + i < c.size(); ++i)
        {
            const auto t = (double) i / r;
            // The phase accumulates the instantaneous frequency, which is 200 Hz at t = 0 and
            // falls toward 50 Hz, so the sweep stays continuous.
            phase += 2.0 * juce::MathConstants<double>::pi * (50.0 + 150.0 * std::exp (-t * 40.0)) / r;
            c[start + i] = (float) (std::exp (-t * 12.0) * std::sin (phase) + (i < 20 ? 0.6 : 0.0));
        }
    }
    return c;
}

Channel noise (double peakDb, double sampleRate, double seconds, std::uint32_t seed)
{
    Channel c ((size_t) std::llround (seconds * sampleRate));
    Rng rng { seed };
    const auto a = gainOf (peakDb);
    for (auto& x : c)
        x = (float) (a * rng.next());
    return c;
}

Channel pinkNoise (double rmsDb, double sampleRate, double seconds, std::uint32_t seed)
{
    Channel c ((size_t) std::llround (seconds * sampleRate));
    Rng rng { seed };
    double b0 = 0, b1 = 0, b2 = 0;
    for (auto& x : c)
    {
        const auto w = rng.next();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        x = (float) (b0 + b1 + b2 + w * 0.1848);
    }
    double sum = 0;
    for (auto x : c)
        sum += (double) x * x;
    // Rescales the samples so their RMS equals rmsDb. An empty channel gives a NaN scale, but
    // there are no samples to apply it to.
    const auto scale = gainOf (rmsDb) / std::sqrt (sum / (double) c.size());
    for (auto& x : c)
        x = (float) (x * scale);
    return c;
}

Channel concat (const Channel& a, const Channel& b)
{
    Channel c (a);
    c.insert (c.end(), b.begin(), b.end());
    return c;
}

Stereo both (const Channel& c) { return { c, c }; }

float peak (const Channel& c)
{
    float p = 0;
    for (auto x : c)
        p = std::max (p, std::abs (x));
    return p;
}

} // namespace testsignals
