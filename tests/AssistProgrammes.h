#pragma once

#include "plugin/QuellorProcessor.h"

#include "TestSignals.h"
#include "tools/DemoProgramme.h"

#include <string>

/** Programmes of different crest factors, and a way to play them into a processor. */
namespace assistprogrammes
{

using testsignals::Stereo;

/** 220 Hz sine, crest 3 dB. */
inline Stereo sine (double rate, double seconds)
{
    return testsignals::both (testsignals::sine (220.0, -12.0, rate, seconds));
}

/** Decorrelated pink noise, crest about 12 dB. */
inline Stereo pink (double rate, double seconds)
{
    return { testsignals::pinkNoise (-20.0, rate, seconds, 3), testsignals::pinkNoise (-20.0, rate, seconds, 4) };
}

/** Loud decaying kicks about twice a second, not quite regular, over a quiet
    bed; crest about 20 dB. */
inline Stereo drums (double rate, double seconds)
{
    auto s = Stereo { testsignals::pinkNoise (-32.0, rate, seconds, 5), testsignals::pinkNoise (-32.0, rate, seconds, 6) };
    std::uint32_t seed = 11;
    const auto next = [&seed] // uniform in [0, 1)
    {
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / 16777216.0;
    };
    for (auto start = 0.0; start < seconds; start += 0.44 + 0.12 * next())
    {
        const auto amplitude = 0.5 + 0.3 * next();
        for (auto i = (size_t) (start * rate); i < s.left.size() && i < (size_t) ((start + 0.4) * rate); ++i)
        {
            const auto t = (double) i / rate - start;
            const auto kick = (float) (amplitude * std::exp (-t * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t));
            s.left[i] += kick;
            s.right[i] += kick;
        }
    }
    return s;
}

/** The bundled demo mix, from its start. */
inline Stereo demo (double rate, double seconds)
{
    const auto buffer = mg::render::makeDemoProgramme (rate);
    const auto n = std::min (buffer.getNumSamples(), (int) (seconds * rate));
    return { { buffer.getReadPointer (0), buffer.getReadPointer (0) + n },
             { buffer.getReadPointer (1), buffer.getReadPointer (1) + n } };
}

struct Named
{
    std::string name;
    Stereo (*make) (double, double);
};

inline const std::vector<Named>& all()
{
    static const std::vector<Named> table { { "sine", sine }, { "pink", pink }, { "drums", drums }, { "demo", demo } };
    return table;
}

/** Plays frames [from, from + n) of the programme into the processor in blocks of `block`. */
inline void play (mg::QuellorProcessor& p, const Stereo& s, size_t from, size_t n, int block = 512)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t pos = from; pos < from + n; pos += (size_t) block)
    {
        const auto m = (int) std::min ((size_t) block, from + n - pos);
        buffer.setSize (2, m, false, false, true);
        std::copy_n (s.left.begin() + (ptrdiff_t) pos, m, buffer.getWritePointer (0));
        std::copy_n (s.right.begin() + (ptrdiff_t) pos, m, buffer.getWritePointer (1));
        p.processBlock (buffer, midi);
    }
}

/** Plays silence. */
inline void playSilence (mg::QuellorProcessor& p, size_t n, int block = 512)
{
    const Stereo quiet { std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) };
    play (p, quiet, 0, n, block);
}

} // namespace assistprogrammes
