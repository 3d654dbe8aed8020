#include "DemoProgramme.h"

#include <cmath>

namespace mg::render
{
namespace
{
    constexpr double twoPi = 6.283185307179586;

    struct Noise
    {
        juce::uint32 s = 0x2545F491u;
        float next()
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return (float) s / 2147483648.0f - 1.0f;
        }
    };

    double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    /** A band-limited-ish saw from a handful of harmonics. */
    double saw (double phase, int harmonics)
    {
        double v = 0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (phase * h) / h;
        return v * 0.55;
    }
}

juce::AudioBuffer<float> makeDemoProgramme (double sr)
{
    constexpr double bpm = 120.0, seconds = 24.0;
    const auto beat = 60.0 / bpm;
    const auto total = (int) std::lround (seconds * sr);
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    auto* L = out.getWritePointer (0);
    auto* R = out.getWritePointer (1);

    auto add = [&] (int i, double l, double r)
    {
        if (i >= 0 && i < total)
        {
            L[i] += (float) l;
            R[i] += (float) r;
        }
    };

    Noise noise;
    const auto beats = (int) (seconds / beat);

    // Drums.
    for (int b = 0; b < beats; ++b)
    {
        const auto start = (int) std::lround (b * beat * sr);
        const auto bar = b / 4, pos = b % 4;

        if (pos == 0 || pos == 2 || (pos == 1 && bar % 2 == 1))
        {
            const auto offset = (pos == 1) ? (int) std::lround (0.5 * beat * sr) : 0;
            double phase = 0;
            for (int i = 0; i < (int) (0.45 * sr); ++i)
            {
                const auto t = i / sr;
                const auto f = 45.0 + 85.0 * std::exp (-t * 28.0);
                phase += twoPi * f / sr;
                const auto env = std::exp (-t * 7.5);
                const auto click = i < (int) (0.004 * sr) ? 0.35 * noise.next() : 0.0;
                const auto v = 0.95 * env * std::sin (phase) + click;
                add (start + offset + i, v, v);
            }
        }
        if (pos == 1 || pos == 3)
        {
            double lp = 0, phase = 0;
            for (int i = 0; i < (int) (0.25 * sr); ++i)
            {
                const auto t = i / sr;
                const auto n = noise.next();
                lp += 0.35 * (n - lp);
                phase += twoPi * 185.0 / sr;
                const auto v = std::exp (-t * 16.0) * (0.45 * (n - lp) + 0.35 * std::sin (phase) * std::exp (-t * 30.0));
                add (start + i, v * 0.95, v);
            }
        }
        for (int h = 0; h < 2; ++h)
        {
            const auto hatStart = start + (int) std::lround (h * 0.5 * beat * sr);
            double prev = 0;
            for (int i = 0; i < (int) (0.06 * sr); ++i)
            {
                const auto n = noise.next();
                const auto hp = n - prev;
                prev = n;
                const auto v = 0.16 * std::exp (-(i / sr) * (h == 0 ? 70.0 : 90.0)) * hp;
                add (hatStart + i, v * 0.7, v);
            }
        }
    }

    // Bass and chords over a four-bar progression: Am, F, C, G.
    const int roots[] = { 45, 41, 48, 43 };
    const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 60, 64 }, { 55, 59, 62 } };
    double bassPhase = 0, padPhase[3][2] = {};
    for (int i = 0; i < total; ++i)
    {
        const auto t = i / sr;
        const auto bar = (int) (t / (4 * beat));
        const auto inBar = t - bar * 4 * beat;
        const auto chord = bar % 4;

        // Bass: eighth notes with a short decay, root an octave down.
        const auto eighth = std::fmod (inBar, 0.5 * beat);
        bassPhase += twoPi * midiToHz (roots[chord] - 12) / sr;
        const auto bassEnv = std::exp (-eighth * 6.0) * std::min (1.0, eighth * 400.0);
        const auto bass = 0.33 * bassEnv * saw (bassPhase, 6);

        // Pad: slightly detuned per side for width, swelling into each bar.
        double padL = 0, padR = 0;
        for (int v = 0; v < 3; ++v)
        {
            const auto f = midiToHz (chords[chord][v]);
            padPhase[v][0] += twoPi * f * 0.998 / sr;
            padPhase[v][1] += twoPi * f * 1.002 / sr;
            padL += saw (padPhase[v][0], 5);
            padR += saw (padPhase[v][1], 5);
        }
        const auto swell = 0.6 + 0.4 * std::min (1.0, inBar / (2 * beat));
        add (i, bass + 0.055 * swell * padL, bass + 0.055 * swell * padR);
    }

    // Mix to a pre-master level: peaks at -1 dBFS.
    const auto peak = std::max (out.getMagnitude (0, 0, total), out.getMagnitude (1, 0, total));
    if (peak > 0)
        out.applyGain (std::pow (10.0f, -1.0f / 20.0f) / peak);
    return out;
}

} // namespace mg::render
