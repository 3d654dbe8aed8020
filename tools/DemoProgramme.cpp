/*
 * Synthesises two stereo test programmes at any sample rate. makeDemoProgramme lays drums, bass
 * and a chord pad over 24 seconds at 120 bpm into a zeroed buffer through Mix, then scales the sum
 * so its highest sample sits at -1 dBFS. makeDenseMix writes kicks, a naive saw bass, a pad and
 * hats sample by sample, then searches for the tanh drive that brings the crest factor down to 10
 * dB. Both draw noise from a fixed-seed generator, so repeated calls at one rate give the same
 * audio.
 */
#include "tools/DemoProgramme.h"
#include "dsp/Units.h"

#include <cmath>

namespace mg::render
{
namespace
{
    constexpr double twoPi = 6.283185307179586;

    struct Noise
    {
        juce::uint32 s = 0x2545F491u;
        // A 32-bit xorshift step; from a non-zero seed the state never becomes zero. The state is
        // mapped to roughly -1 to 1 by dividing by 2^31 and subtracting 1.
        float next()
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return (float) s / 2147483648.0f - 1.0f;
        }
    };

    // Equal temperament with note 69 at 440 Hz: for example, 57 gives 220 Hz and 33 gives 55 Hz.
    double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    /** A band-limited-ish saw from a handful of harmonics. */
    double saw (double phase, int harmonics)
    {
        double v = 0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (phase * h) / h;
        // The unscaled sum peaks above 1 (the full series tends to a ramp of height π/2), so it is
        // scaled down.
        return v * 0.55;
    }
}

namespace
{
    /** The programme being written: sums into both channels, ignoring what falls outside. */
    struct Mix
    {
        float* left;
        float* right;
        int total;

        void add (int i, double l, double r) const noexcept
        {
            // Samples before 0 or past the end are dropped, so a hit near the end is cut off
            // rather than overrunning the buffer.
            if (i >= 0 && i < total)
            {
                left[i] += (float) l;
                right[i] += (float) r;
            }
        }
    };

    /** A kick: a falling sine with a click of noise at its start. */
    void addKick (const Mix& mix, Noise& noise, int start, double sr)
    {
        double phase = 0;
        // 0.45 s long, with the pitch falling from 130 Hz at the start towards 45 Hz; the phase is
        // accumulated so the sweep stays continuous.
        for (int i = 0; i < (int) (0.45 * sr); ++i)
        {
            const auto t = i / sr;
            const auto f = 45.0 + 85.0 * std::exp (-t * 28.0);
            phase += twoPi * f / sr;
            const auto env = std::exp (-t * 7.5);
            // Noise is added only during the first 4 ms.
            const auto click = i < (int) (0.004 * sr) ? 0.35 * noise.next() : 0.0;
            const auto v = 0.95 * env * std::sin (phase) + click;
            mix.add (start + i, v, v);
        }
    }

    /** A snare: high-passed noise and a short tone, a little right of centre. */
    void addSnare (const Mix& mix, Noise& noise, int start, double sr)
    {
        double lp = 0, phase = 0;
        for (int i = 0; i < (int) (0.25 * sr); ++i)
        {
            const auto t = i / sr;
            const auto n = noise.next();
            // A one-pole low-pass of the noise; subtracting it leaves the high part.
            lp += 0.35 * (n - lp);
            phase += twoPi * 185.0 / sr;
            // The tone dies about twice as fast as the noise, at 30 per second against 16.
            const auto v = std::exp (-t * 16.0) * (0.45 * (n - lp) + 0.35 * std::sin (phase) * std::exp (-t * 30.0));
            mix.add (start + i, v * 0.95, v);
        }
    }

    /** A closed hat: differentiated noise, the off-beat one shorter. */
    void addHat (const Mix& mix, Noise& noise, int start, double sr, double decay)
    {
        double prev = 0;
        for (int i = 0; i < (int) (0.06 * sr); ++i)
        {
            const auto n = noise.next();
            // A first difference of the noise acts as a simple high-pass; each hat is 60 ms long
            // and decays at 70 per second on the beat and 90 off it.
            const auto hp = n - prev;
            prev = n;
            const auto v = 0.16 * std::exp (-(i / sr) * decay) * hp;
            mix.add (start + i, v * 0.7, v);
        }
    }

    /** Kick on one and three (and the and of two in every other bar), snare on two and four, hats on the eighths. */
    void addDrums (const Mix& mix, double sr, double beat, int beats)
    {
        // One generator serves every hit, so no two hits get the same noise.
        Noise noise;
        for (int b = 0; b < beats; ++b)
        {
            // Each start is rounded from the beat's own time, so timing does not drift; at 48 kHz
            // and 120 bpm a beat is 24000 samples.
            const auto start = (int) std::lround (b * beat * sr);
            const auto bar = b / 4, pos = b % 4;
            if (pos == 0 || pos == 2 || (pos == 1 && bar % 2 == 1))
                addKick (mix, noise, start + ((pos == 1) ? (int) std::lround (0.5 * beat * sr) : 0), sr);
            if (pos == 1 || pos == 3)
                addSnare (mix, noise, start, sr);
            for (int h = 0; h < 2; ++h)
                addHat (mix, noise, start + (int) std::lround (h * 0.5 * beat * sr), sr, h == 0 ? 70.0 : 90.0);
        }
    }

    /** Bass and chords over a four-bar progression: Am, F, C, G. */
    void addBassAndPad (const Mix& mix, double sr, double beat)
    {
        const int roots[] = { 45, 41, 48, 43 };
        const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 60, 64 }, { 55, 59, 62 } };
        double bassPhase = 0, padPhase[3][2] = {};
        for (int i = 0; i < mix.total; ++i)
        {
            const auto t = i / sr;
            // A bar lasts four beats, 2 s at 120 bpm, and the chord cycles every four bars, so the
            // 24-second demo makes three passes.
            const auto bar = (int) (t / (4 * beat));
            const auto inBar = t - bar * 4 * beat;
            const auto chord = bar % 4;

            // Bass: eighth notes with a short decay, root an octave down.
            const auto eighth = std::fmod (inBar, 0.5 * beat);
            // The phase runs on across chord changes, so a new root does not make the waveform
            // jump.
            bassPhase += twoPi * midiToHz (roots[chord] - 12) / sr;
            // eighth is the time since the current eighth note began; the envelope ramps up over
            // 2.5 ms so each note starts without a click, then decays.
            const auto bassEnv = std::exp (-eighth * 6.0) * std::min (1.0, eighth * 400.0);
            const auto bass = 0.33 * bassEnv * saw (bassPhase, 6);

            // Pad: slightly detuned per side for width, swelling into each bar.
            double padL = 0, padR = 0;
            for (int v = 0; v < 3; ++v)
            {
                const auto f = midiToHz (chords[chord][v]);
                // Each voice keeps one phase per side, detuned 0.2% down on the left and up on the
                // right.
                padPhase[v][0] += twoPi * f * 0.998 / sr;
                padPhase[v][1] += twoPi * f * 1.002 / sr;
                padL += saw (padPhase[v][0], 5);
                padR += saw (padPhase[v][1], 5);
            }
            // The swell rises from 0.6 to 1 over the first two beats of the bar, then holds.
            const auto swell = 0.6 + 0.4 * std::min (1.0, inBar / (2 * beat));
            mix.add (i, bass + 0.055 * swell * padL, bass + 0.055 * swell * padR);
        }
    }
}

juce::AudioBuffer<float> makeDemoProgramme (double sr)
{
    constexpr double bpm = 120.0, seconds = 24.0;
    const auto beat = 60.0 / bpm;
    // At 48 kHz this is 1152000 frames, and 24 s holds 48 beats.
    const auto total = (int) std::lround (seconds * sr);
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    const Mix mix { out.getWritePointer (0), out.getWritePointer (1), total };

    addDrums (mix, sr, beat, (int) (seconds / beat));
    addBassAndPad (mix, sr, beat);

    // Mix to a pre-master level: peaks at -1 dBFS.
    const auto peak = std::max (out.getMagnitude (0, 0, total), out.getMagnitude (1, 0, total));
    // A silent result is left as it is rather than divided by zero; otherwise the gain is
    // 10^(-1/20), about 0.891, divided by the peak.
    if (peak > 0)
        out.applyGain (std::pow (10.0f, -1.0f / 20.0f) / peak);
    return out;
}

namespace
{
    double crestDb (const juce::AudioBuffer<float>& b)
    {
        double sum = 0, peak = 0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const auto x = (double) b.getSample (c, i);
                sum += x * x;
                peak = std::max (peak, std::abs (x));
            }
        // Peak over RMS of both channels pooled, in dB; a full-scale sine, for example, gives
        // about 3 dB.
        return units::gainToDb (peak / std::sqrt (sum / (double) (b.getNumChannels() * b.getNumSamples())));
    }
}

juce::AudioBuffer<float> makeDenseMix (double sr, double seconds)
{
    const auto len = (int) std::lround (sr * seconds);
    juce::AudioBuffer<float> mix (2, len);
    Noise noise;
    const double chord[] = { 220.0, 277.18, 329.63, 440.0 };
    // Samples between kicks and between hats: 7200 and 3600 at 48 kHz.
    const auto kickEvery = (int) (sr * 0.15), hatEvery = (int) (sr * 0.075);
    double kickPhase = 0.0, hatEnv = 0.0;
    for (int i = 0; i < len; ++i)
    {
        const auto t = (double) i / sr;
        const auto sinceKick = (double) (i % kickEvery) / sr;
        // The kick's phase restarts each period; it sweeps from 200 Hz down towards 50 Hz, sounds
        // for 0.12 s and adds a 0.6 step over its first 20 samples.
        if (i % kickEvery == 0)
            kickPhase = 0.0;
        kickPhase += twoPi * (50.0 + 150.0 * std::exp (-sinceKick * 40.0)) / sr;
        const auto kick = sinceKick < 0.12 ? std::exp (-sinceKick * 12.0) * std::sin (kickPhase) + (i % kickEvery < 20 ? 0.6 : 0.0)
                                           : 0.0;
        // Naive, so its harmonics reach Nyquist as a synthesiser's raw saw does.
        const auto bass = 2.0 * std::fmod (55.0 * t, 1.0) - 1.0;
        double pad = 0.0;
        for (int k = 0; k < 4; ++k)
            pad += std::sin (twoPi * chord[k] * t * (1.0 + 0.002 * k) + k);
        if (i % hatEvery == 0)
            hatEnv = 1.0;
        // Each hat restarts at full level and falls by 0.07% every sample.
        hatEnv *= 0.9993;
        const auto hat = hatEnv * noise.next();
        mix.setSample (0, i, (float) (0.8 * kick + 0.35 * bass + 0.12 * pad + 0.25 * hat));
        // The hat enters the right side with the opposite sign to the left.
        mix.setSample (1, i, (float) (0.8 * kick + 0.30 * bass + 0.14 * pad - 0.22 * hat));
    }

    // Saturate harder until the crest factor comes down to 10 dB.
    auto saturated = [&] (double drive) {
        juce::AudioBuffer<float> s (mix);
        // Dividing by tanh(drive) keeps a full-scale sample at full scale whatever the drive.
        const auto norm = std::tanh (drive);
        for (int c = 0; c < 2; ++c)
            for (auto *x = s.getWritePointer (c), *end = x + len; x != end; ++x)
                *x = (float) (std::tanh (drive * *x) / norm);
        return s;
    };
    double lo = 0.1, hi = 20.0;
    // Bisection over the drive: a crest above 10 dB moves the low end up, otherwise the high end
    // comes down. Thirty halvings shrink the starting span of 19.9 by 2^30, and each trial
    // saturates a fresh copy of the whole mix.
    for (int k = 0; k < 30; ++k)
        (crestDb (saturated (0.5 * (lo + hi))) > 10.0 ? lo : hi) = 0.5 * (lo + hi);
    // hi is the smallest drive tried whose crest was 10 dB or less, or 20 if none was.
    return saturated (hi);
}

} // namespace mg::render
