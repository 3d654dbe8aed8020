#include "dsp/OsRack.h"
#include "dsp/TruePeakLimiter.h"

#include "EbuReference.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace testsignals;

namespace
{
void runLimiter (mg::TruePeakLimiter& l, Stereo& s, int block = 512)
{
    for (int pos = 0; pos < s.size(); pos += block)
    {
        float* ch[2] = { s.left.data() + pos, s.right.data() + pos };
        l.process (ch, std::min (block, s.size() - pos));
    }
}

void configure (mg::TruePeakLimiter& l, double rate, int style, float lookaheadMs, float releaseMs, double driveDb,
                double ceilingDb)
{
    l.prepare (rate, 512);
    l.setStyle (style);
    l.setLookaheadMs (lookaheadMs);
    l.setReleaseMs (releaseMs);
    l.setDrive (mg::units::dbToGain (driveDb));
    // The user's ceiling as the processor hands it to the limiter.
    l.setCeilingDb (mg::TruePeakLimiter::internalCeilingDb ((float) ceilingDb));
    l.snapToTargets();
}

/** Pink noise bursts, 100 ms loud then 100 ms at -26 dB. */
Stereo noiseBursts (double r, double lowPassHz)
{
    Stereo s { pinkNoise (-10.0, r, 1.0, 21), pinkNoise (-10.0, r, 1.0, 22) };
    for (size_t i = 0; i < s.left.size(); ++i)
        if ((i / (size_t) (r * 0.1)) % 2)
        {
            s.left[i] *= 0.05f;
            s.right[i] *= 0.05f;
        }
    if (lowPassHz > 0)
    {
        auto coeffs = juce::dsp::IIR::Coefficients<float>::makeLowPass (r, (float) lowPassHz);
        for (auto* c : { &s.left, &s.right })
            for (int stage = 0; stage < 2; ++stage)
            {
                juce::dsp::IIR::Filter<float> f (coeffs);
                for (auto& x : *c)
                    x = f.processSample (x);
            }
    }
    return s;
}

/** True peak by a steep 16x oversampler, for signals with content up to Nyquist. */
double fineTruePeakDb (const Stereo& s)
{
    auto os = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 4, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    os->initProcessing (512);
    float m = 0;
    for (int pos = 0; pos < s.size(); pos += 512)
    {
        const float* ch[2] = { s.left.data() + pos, s.right.data() + pos };
        juce::dsp::AudioBlock<const float> b (ch, 2, (size_t) std::min (512, s.size() - pos));
        auto up = os->processSamplesUp (b);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                m = std::max (m, std::abs (up.getChannelPointer (c)[i]));
    }
    return 20.0 * std::log10 (m);
}

struct Hard
{
    const char* name;
    std::function<Stereo (double)> make;
};

std::vector<Hard> hardSignals()
{
    return {
        { "fs/4 sine at 45 degrees", [] (double r) { return both (sine (r / 4.0, 0.0, r, 1.0, juce::MathConstants<double>::pi / 4.0)); } },
        { "full-scale square", [] (double r) {
             Channel c ((size_t) r);
             const auto half = (size_t) (r / 200.0);
             for (size_t i = 0; i < c.size(); ++i)
                 c[i] = (i / half) % 2 ? 1.0f : -1.0f;
             return both (c);
         } },
        { "noise bursts", [] (double r) { return noiseBursts (r, 15000.0); } },
        { "kick train", [] (double r) { return both (kickTrain (r, 1.0, 0.25, 0.2)); } },
    };
}
} // namespace

TEST (TruePeakLimiter, HoldsTheCeilingOnHardSignals)
{
    const auto ceiling = -1.0;
    double worst = -100.0;
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& signal : hardSignals())
        {
            const auto input = signal.make (rate);
            for (int style = 0; style <= 2; ++style)
                for (float lookahead : { 0.0f, 2.0f, 10.0f })
                    for (float release : { 0.0f, 40.0f })
                    {
                        SCOPED_TRACE (juce::String (signal.name) + " at " + juce::String (rate) + ", style " + juce::String (style)
                                      + ", look-ahead " + juce::String (lookahead) + ", release " + juce::String (release));
                        mg::TruePeakLimiter l;
                        // 12 dB of drive pushes every signal well into the limiter.
                        configure (l, rate, style, lookahead, release, 12.0, ceiling);
                        auto s = input;
                        runLimiter (l, s);
                        const auto ref = EbuReference::measure (s.left, s.right, rate);
                        const auto tp = std::max (ref.truePeakDb[0], ref.truePeakDb[1]);
                        worst = std::max (worst, tp);
                        EXPECT_LE (tp, ceiling + 0.1);
                        EXPECT_GT (tp, ceiling - 3.0); // limited, not silenced
                    }
        }
    RecordProperty ("worstTruePeakDb", juce::String (worst, 3).toStdString());
}

TEST (TruePeakLimiter, HoldsTheCeilingOnFullBandNoise)
{
    // Content right up to Nyquist: the reference library's short 4x
    // interpolator over-reads such signals by up to about 0.2 dB, so the
    // output is judged by a steep 16x oversampler as well.
    for (const auto rate : { 44100.0, 48000.0 })
        for (float release : { 0.0f, 40.0f, 100.0f })
        {
            mg::TruePeakLimiter l;
            configure (l, rate, 1, 2.0f, release, 12.0, -1.0);
            auto s = noiseBursts (rate, 0.0);
            runLimiter (l, s);
            const auto fine = fineTruePeakDb (s);
            EXPECT_LE (fine, -1.0 + 0.05) << rate << " " << release;
            // Held, not over-held: driven 12 dB into reduction, the loudest peak is close under the ceiling.
            EXPECT_GE (fine, -1.0 - 0.35) << rate << " " << release;
            const auto ref = EbuReference::measure (s.left, s.right, rate);
            EXPECT_LE (std::max (ref.truePeakDb[0], ref.truePeakDb[1]), -1.0 + 0.25) << rate << " " << release;
        }
}

TEST (TruePeakLimiter, OffIsAPureDelay)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        mg::TruePeakLimiter l;
        configure (l, rate, 1, 2.0f, 0.0f, 12.0, -1.0);
        l.setEnabled (false);
        const auto input = Stereo { noise (0.0, rate, 0.3, 3), noise (-3.0, rate, 0.3, 4) };
        auto s = input;
        runLimiter (l, s, 333);
        const auto d = (size_t) l.getTotalDelay();
        for (size_t i = 0; i < d; ++i)
            ASSERT_EQ (s.left[i], 0.0f);
        for (size_t i = d; i < s.left.size(); ++i)
        {
            ASSERT_EQ (s.left[i], input.left[i - d]);
            ASSERT_EQ (s.right[i], input.right[i - d]);
        }
    }
}

// The BS.1770 interpolator's first position sums to 1.0015869140625 (its
// table's taps), so that meter reads DC 0.0138 dB above its level; the
// limiter holds what the meter reads.
const double bs1770DcGainDb = 20.0 * std::log10 (1.0015869140625);

TEST (TruePeakLimiter, DcSettlesAtTheCeilingLessTheMargin)
{
    struct Case
    {
        float level, ceiling;
        double expected;
    };
    const Case cases[] = { { 0.9f, -6.0f, -6.05 - bs1770DcGainDb },
                           { 0.99f, -1.0f, -1.05 - bs1770DcGainDb },
                           { 0.1f, -1.0f, 20.0 * std::log10 (0.1) } };
    for (const auto& c : cases)
    {
        mg::TruePeakLimiter l;
        configure (l, 48000.0, 1, 2.0f, 50.0f, 0.0, c.ceiling);
        Stereo s { Channel (48000, c.level), Channel (48000, c.level) };
        runLimiter (l, s);
        EXPECT_NEAR (20.0 * std::log10 (s.left.back()), c.expected, 1e-3) << c.level << " into " << c.ceiling;
        EXPECT_EQ (s.left.back(), s.right.back());
    }
}

TEST (TruePeakLimiter, LookaheadSizes)
{
    // Worked by hand: the look-ahead is the time times the style's scale
    // (Transparent and Dense 1, Punchy 0.5), kept within 1 to 10 ms of the
    // rate (rounded up); the window reaches 12 samples further; smoothing
    // covers half the look-ahead, rounded up; the audio waits for the 8x
    // detector (65 samples), the longest look-ahead and 5 samples more.
    struct Case
    {
        double rate;
        int style;
        float ms;
        int lookahead, window, smooth, longest, shortest, delay;
    };
    const Case cases[] = {
        { 48000, 1, 2.0f, 48, 60, 24, 480, 48, 550 },
        { 48000, 1, 0.0f, 48, 60, 24, 480, 48, 550 },
        { 48000, 1, 10.0f, 240, 252, 120, 480, 48, 550 },
        { 48000, 0, 10.0f, 480, 492, 240, 480, 48, 550 },
        { 48000, 2, 4.0f, 192, 204, 96, 480, 48, 550 },
        { 44100, 0, 10.0f, 441, 453, 221, 441, 45, 511 },
        { 44100, 0, 0.0f, 45, 57, 23, 441, 45, 511 },
        { 96000, 1, 3.3f, 158, 170, 79, 960, 96, 1030 },
        { 192000, 2, 7.0f, 1344, 1356, 672, 1920, 192, 1990 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, style " + std::to_string (c.style) + ", " + std::to_string (c.ms) + " ms");
        mg::TruePeakLimiter l;
        l.prepare (c.rate, 512);
        l.setStyle (c.style);
        l.setLookaheadMs (c.ms);
        EXPECT_EQ (l.getLookahead(), c.lookahead);
        EXPECT_EQ (l.getWindow(), c.window);
        EXPECT_EQ (l.getSmoothLength(), c.smooth);
        EXPECT_EQ (l.getMaxLookahead(), c.longest);
        EXPECT_EQ (l.getMinLookahead(), c.shortest);
        EXPECT_EQ (l.getTotalDelay(), c.delay);
    }

    // The documented figures at 48 kHz with the defaults (2 ms, Punchy).
    mg::TruePeakLimiter l;
    l.prepare (48000.0, 512);
    EXPECT_EQ (l.getTotalDelay(), 550);
    EXPECT_EQ (l.getLookahead(), 48);
    EXPECT_EQ (l.getWindow(), 60);
    EXPECT_EQ (l.getSmoothLength(), 24);
}

TEST (TruePeakLimiter, AutoReleaseFollowsTheReduction)
{
    struct Case
    {
        int style;
        float level;
        float expectedMs;
    };
    // Sustained 6 dB or more of reduction releases at the style's longest time;
    // light limiting at its shortest.
    const Case cases[] = { { 2, 1.0f, 1500.0f }, { 0, 1.0f, 600.0f }, { 1, 0.05f, 30.0f }, { 2, 0.05f, 150.0f } };
    for (const auto& c : cases)
    {
        mg::TruePeakLimiter l;
        configure (l, 48000.0, c.style, 2.0f, 0.0f, 0.0, -12.0);
        Stereo s { Channel (48000 * 3, c.level), Channel (48000 * 3, c.level) };
        runLimiter (l, s);
        EXPECT_NEAR (l.currentReleaseMs(), c.expectedMs, 0.5f) << c.style << " " << c.level;
    }
}

TEST (TruePeakLimiter, ReportsItsLargestReduction)
{
    mg::TruePeakLimiter l;
    configure (l, 48000.0, 1, 2.0f, 50.0f, 0.0, -6.0);
    const Stereo dc { Channel (24000, 1.0f), Channel (24000, 1.0f) };
    auto s = dc;
    runLimiter (l, s);
    EXPECT_GT (l.takeReductionPeakDb(), 6.05f); // the onset rings above the DC level
    s = dc;
    runLimiter (l, s);
    EXPECT_NEAR (l.takeReductionPeakDb(), 6.05 + bs1770DcGainDb, 0.01);
    EXPECT_EQ (l.takeReductionPeakDb(), 0.0f);
}
