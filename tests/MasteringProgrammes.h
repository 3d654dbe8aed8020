#pragma once

// Synthesised programmes of the shapes a whole-file master has to cope with,
// each scaled to a loudness measured by libebur128.
#include "EbuReference.h"
#include "TestSignals.h"
#include "tools/DemoProgramme.h"

#include <ostream>
#include <string>
#include <vector>

namespace masteringprogrammes
{
using testsignals::Stereo;

inline Stereo fromBuffer (const juce::AudioBuffer<float>& b, double rate, double seconds)
{
    const auto n = std::min (b.getNumSamples(), (int) (seconds * rate));
    return { { b.getReadPointer (0), b.getReadPointer (0) + n }, { b.getReadPointer (1), b.getReadPointer (1) + n } };
}

/** Dense: kicks, a raw saw bass, a pad and hats, saturated to a 10 dB crest. */
inline Stereo dense (double rate, double seconds) { return fromBuffer (mg::render::makeDenseMix (rate, seconds), rate, seconds); }

/** The demo mix (drums, bass, chords), repeated to the length wanted. */
inline Stereo song (double rate, double seconds)
{
    const auto demo = mg::render::makeDemoProgramme (rate);
    Stereo s;
    const auto n = (size_t) (seconds * rate);
    for (size_t i = 0; i < n; ++i)
    {
        const auto k = (int) (i % (size_t) demo.getNumSamples());
        s.left.push_back (demo.getSample (0, k));
        s.right.push_back (demo.getSample (1, k));
    }
    return s;
}

inline double loudness (const Stereo& s, double rate) { return EbuReference::measure (s.left, s.right, rate).integrated; }

/** Scales the programme so libebur128 reads `lufs`. */
inline Stereo at (Stereo s, double rate, double lufs)
{
    const auto g = (float) std::pow (10.0, (lufs - loudness (s, rate)) / 20.0);
    for (auto* c : { &s.left, &s.right })
        for (auto& x : *c)
            x *= g;
    return s;
}

inline Stereo append (Stereo a, const Stereo& b)
{
    a.left.insert (a.left.end(), b.left.begin(), b.left.end());
    a.right.insert (a.right.end(), b.right.begin(), b.right.end());
    return a;
}

/** A steady dense loop. */
inline Stereo steadyLoop (double rate) { return at (dense (rate, 24.0), rate, -16.0); }

/** A quiet intro (the song 24 dB down) and then a loud chorus: a range above 8 LU. */
inline Stereo quietIntroLoudChorus (double rate)
{
    return append (at (song (rate, 10.0), rate, -36.0), at (dense (rate, 14.0), rate, -14.0));
}

/** Phrases of two seconds separated by four of near-silence (noise 80 dB down). */
inline Stereo sparse (double rate)
{
    const auto phrase = at (dense (rate, 2.0), rate, -20.0);
    const auto hush = Stereo { testsignals::pinkNoise (-80.0, rate, 4.0, 21), testsignals::pinkNoise (-80.0, rate, 4.0, 22) };
    Stereo s;
    for (int k = 0; k < 5; ++k)
        s = append (append (s, phrase), hush);
    return s;
}

/** Already limited hard and then turned up past full scale: above 0 LUFS. */
inline Stereo preLimitedAboveZero (double rate)
{
    auto s = dense (rate, 24.0);
    for (auto* c : { &s.left, &s.right })
        for (auto& x : *c)
            x = std::tanh (3.0f * x);
    return at (s, rate, 1.5);
}

/** The dense loop at -40 LUFS. */
inline Stereo veryQuiet (double rate) { return at (dense (rate, 24.0), rate, -40.0); }

struct Shape
{
    std::string name;
    Stereo (*make) (double rate);
};

/** Names the shape in test listings. */
inline void PrintTo (const Shape& shape, std::ostream* os) { *os << shape.name; }

inline const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> table {
        { "steady-loop", steadyLoop },
        { "quiet-intro-loud-chorus", quietIntroLoudChorus },
        { "sparse", sparse },
        { "pre-limited-above-0-LUFS", preLimitedAboveZero },
        { "very-quiet", veryQuiet },
    };
    return table;
}

} // namespace masteringprogrammes
