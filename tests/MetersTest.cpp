/*
 * Tests the loudness, level, punch, true-peak and over meters against an independent EBU reference
 * and against signals whose readings are known exactly. feedOutput drives the output side the way
 * the engine does. It calls measureOutput, measureLoudness and measureTruePeak on each block, then
 * publish once, and the loudness readings are read afterwards. The remaining tests check the
 * floors on silence, how the windows fill over time, and that resetStatistics clears totals but
 * keeps the running windows.
 */
#include "dsp/Meters.h"

#include "EbuReference.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace testsignals;

namespace
{
/** Feeds the output side of the meters as the engine does, block by block. */
void feedOutput (mg::Meters& m, const Stereo& s, int block = 512)
{
    // The last block may be short. For example, 10 s at 44100 Hz is 441000 samples: 861 blocks of
    // 512, then one of 168.
    for (int pos = 0; pos < s.size(); pos += block)
    {
        const auto n = std::min (block, s.size() - pos);
        m.measureOutput (s.left.data() + pos, s.right.data() + pos, n);
        m.measureLoudness (s.left.data() + pos, s.right.data() + pos, n);
        m.measureTruePeak (s.left.data() + pos, s.right.data() + pos, n);
    }
    // Publishing once after all blocks makes the readings cover the whole signal.
    m.publish();
}

struct Signal
{
    const char* name;
    double rate;
    Stereo stereo;
};

std::vector<Signal> referenceSignals()
{
    std::vector<Signal> s;
    for (double rate : { 44100.0, 48000.0 })
    {
        // Each signal is made at both rates, so rate-dependent filter and window setup is checked
        // twice.
        s.push_back ({ "997 Hz at -20 dBFS", rate, both (sine (997.0, -20.0, rate, 10.0)) });
        s.push_back ({ "100 Hz at -6 dBFS", rate, both (sine (100.0, -6.0, rate, 10.0)) });
        // The tone sits on the left only. The right channel is silence of the same length, rate *
        // 10 samples.
        s.push_back ({ "5 kHz at -30 dBFS, one side", rate, { sine (5000.0, -30.0, rate, 10.0), Channel ((size_t) (rate * 10.0), 0.0f) } });
        s.push_back ({ "pink noise at -23 dBFS RMS", rate, { pinkNoise (-23.0, rate, 12.0, 3), pinkNoise (-23.0, rate, 12.0, 4) } });
        s.push_back ({ "steps -20 then -30", rate,
                       both (concat (pinkNoise (-20.0, rate, 20.0, 5), pinkNoise (-30.0, rate, 20.0, 6))) });
        // The range of this one is left out below: the reference takes a short-term
        // value every second, these meters every 100 ms, and a drop this deep
        // makes the transitions weigh on the low percentile.
        s.push_back ({ "steps with a quiet passage", rate,
                       both (concat (concat (pinkNoise (-18.0, rate, 10.0, 8), pinkNoise (-45.0, rate, 10.0, 9)),
                                     pinkNoise (-26.0, rate, 10.0, 10))) });
        // A quarter-rate sine at a 45 degree phase has every sample at 0.707 of its crest. The
        // sample peak is therefore about 3 dB below the true peak, which only the interpolators
        // can find.
        s.push_back ({ "inter-sample peaks (fs/4 at 45 degrees)", rate,
                       both (sine (rate / 4.0, -1.0, rate, 5.0, juce::MathConstants<double>::pi / 4.0)) });
    }
    return s;
}
} // namespace

TEST (Meters, AgreeWithTheIndependentReference)
{
    for (const auto& s : referenceSignals())
    {
        SCOPED_TRACE (juce::String (s.name) + " at " + juce::String (s.rate));
        mg::Meters m;
        m.prepare (s.rate, 512);
        feedOutput (m, s.stereo);
        const auto ref = EbuReference::measure (s.stereo.left, s.stereo.right, s.rate);

        // Loudness must agree within 0.1 LU and range within 0.5 LU.
        EXPECT_NEAR (m.loudnessIntegrated.load(), ref.integrated, 0.1);
        EXPECT_NEAR (m.loudnessMomentary.load(), ref.momentary, 0.1);
        EXPECT_NEAR (m.loudnessShortTerm.load(), ref.shortTerm, 0.1);
        if (juce::String (s.name) != "steps with a quiet passage")
        {
            EXPECT_NEAR (m.loudnessRange.load(), ref.range, 0.5);
        }
        // Within 0.15 dB: both are 4x interpolators, each of its own design
        // (on the tone steps they differ by 0.12 dB).
        EXPECT_NEAR (m.truePeakLeftDb.load(), ref.truePeakDb[0], 0.15);
        // On the one-sided signal the silent right channel reads far below -150 dB in the
        // reference, so there is nothing meaningful to compare.
        if (ref.truePeakDb[1] > -150.0)
        {
            EXPECT_NEAR (m.truePeakRightDb.load(), ref.truePeakDb[1], 0.15);
        }
    }
}

TEST (Meters, CalibrationToneReadsMinusTwenty)
{
    mg::Meters m;
    // 480 samples at 48 kHz is 10 ms, so the 0.4 s tone is forty blocks.
    m.prepare (48000.0, 480);
    const auto tone = both (sine (997.0, -20.0, 48000.0, 0.4));
    feedOutput (m, tone, 480);
    EXPECT_NEAR (m.loudnessMomentary.load(), -20.0, 0.05); // after 400 ms
    // -100 is the floor shown while a window is not yet full.
    EXPECT_EQ (m.loudnessShortTerm.load(), -100.0f);       // not yet 3 s

    // Another 2.6 s makes 3.0 s in all, enough to fill the short-term window.
    feedOutput (m, both (sine (997.0, -20.0, 48000.0, 2.6)), 480);
    EXPECT_NEAR (m.loudnessShortTerm.load(), -20.0, 0.05);
    EXPECT_NEAR (m.loudnessIntegrated.load(), -20.0, 0.05);
}

TEST (Meters, SilenceReadsTheFloor)
{
    mg::Meters m;
    // Before prepare the readings already sit at their floors.
    EXPECT_EQ (m.loudnessIntegrated.load(), -100.0f); // before prepare
    EXPECT_EQ (m.truePeakLeftDb.load(), -100.0f);
    m.prepare (48000.0, 512);
    const Stereo silence { Channel (48000 * 5, 0.0f), Channel (48000 * 5, 0.0f) };
    feedOutput (m, silence);
    m.measureInput (silence.left.data(), silence.right.data(), 512);
    EXPECT_EQ (m.loudnessIntegrated.load(), -100.0f);
    EXPECT_EQ (m.loudnessMomentary.load(), -100.0f);
    EXPECT_EQ (m.loudnessShortTerm.load(), -100.0f);
    // On silence, range and both punch readings read 0 rather than a dB floor.
    EXPECT_EQ (m.loudnessRange.load(), 0.0f);
    EXPECT_EQ (m.outLevelDb.load(), -100.0f);
    EXPECT_EQ (m.inLevelDb.load(), -100.0f);
    EXPECT_EQ (m.inPunchDb.load(), 0.0f);
    EXPECT_EQ (m.outPunchDb.load(), 0.0f);
    EXPECT_EQ (m.truePeakLeftDb.load(), -100.0f);
    EXPECT_EQ (m.overCount.load(), 0);

    // Programme below the absolute gate never counts.
    feedOutput (m, both (sine (997.0, -75.0, 48000.0, 5.0)));
    EXPECT_EQ (m.loudnessIntegrated.load(), -100.0f);
    EXPECT_LT (m.loudnessMomentary.load(), -70.0f);
}

TEST (Meters, LevelsAndCrest)
{
    struct Case
    {
        const char* name;
        Channel signal;
        float level, punch, tolerance;
    };
    const auto rate = 48000.0;
    // DC at 1.0 and a full-scale square (it flips every 24 samples) have RMS equal to peak, so
    // level and punch both read 0 dB. A full-scale sine has RMS 1/sqrt 2, giving a level of -3.01
    // dB and a punch of 3.01 dB.
    Channel dc ((size_t) rate, 1.0f);
    Channel square ((size_t) rate);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
    const Case cases[] = {
        { "full-scale DC", dc, 0.0f, 0.0f, 0.01f },
        { "full-scale square", square, 0.0f, 0.0f, 0.01f },
        { "full-scale sine", sine (1000.0, 0.0, rate, 1.0), -3.01f, 3.01f, 0.05f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        mg::Meters m;
        m.prepare (rate, 480);
        for (size_t pos = 0; pos < c.signal.size(); pos += 480)
        {
            // The same buffer feeds both channels, so the stereo readings equal the single-channel
            // ones.
            m.measureInput (c.signal.data() + pos, c.signal.data() + pos, 480);
            m.measureOutput (c.signal.data() + pos, c.signal.data() + pos, 480);
        }
        EXPECT_NEAR (m.inLevelDb.load(), c.level, c.tolerance);
        EXPECT_NEAR (m.outLevelDb.load(), c.level, c.tolerance);
        EXPECT_NEAR (m.inPunchDb.load(), c.punch, c.tolerance);
        EXPECT_NEAR (m.outPunchDb.load(), c.punch, c.tolerance);
        EXPECT_NEAR (m.inPeakDb.load(), 0.0f, 0.01f);
        EXPECT_NEAR (m.inRmsMaxDb.load(), c.level, c.tolerance);
    }
}

TEST (Meters, OversCountRunsOfBlocksAboveTheCeiling)
{
    mg::Meters m;
    m.prepare (48000.0, 480);
    // The ceiling is -1 dB, so -0.9 dB blocks are over it and -3 dB blocks are under it.
    m.setOverThreshold (-1.0f);
    // A DC block's true peak is its level (after the detector's filters settle).
    const auto over = (float) gainOf (-0.9), under = (float) gainOf (-3.0);
    auto block = [&] (float v) {
        Channel x (480, v);
        m.measureTruePeak (x.data(), x.data(), 480);
    };
    for (int i = 0; i < 10; ++i)
        block (over);
    // Ten over blocks in a row count as one over: only the start of a run is counted.
    EXPECT_EQ (m.overCount.load(), 1);
    block (under); // carries the detector's tail of the over
    block (under);
    EXPECT_EQ (m.overCount.load(), 1);
    block (over);
    // A run that starts again after dropping below the ceiling counts as a new over.
    EXPECT_EQ (m.overCount.load(), 2);
}

TEST (Meters, StatisticsResetKeepsTheRunningWindows)
{
    mg::Meters m;
    m.prepare (48000.0, 480);
    const auto loud = both (sine (997.0, -10.0, 48000.0, 4.0));
    feedOutput (m, loud, 480);
    m.measureInput (loud.left.data(), loud.right.data(), 480);
    // 100 ms of silence lets the true-peak detector's filters ring out.
    feedOutput (m, Stereo { Channel (4800, 0.0f), Channel (4800, 0.0f) }, 480);
    // The momentary and short-term values are kept so they can be compared after the reset.
    const auto momentaryBefore = m.loudnessMomentary.load();
    const auto shortBefore = m.loudnessShortTerm.load();
    EXPECT_GT (m.loudnessIntegrated.load(), -11.0f);
    EXPECT_GT (m.inPeakDb.load(), -11.0f);

    // The reset clears the integrated, range, true-peak and input peak totals. The true peak drops
    // to -200, not the -100 floor seen before prepare.
    m.resetStatistics();
    EXPECT_EQ (m.loudnessIntegrated.load(), -100.0f);
    EXPECT_EQ (m.loudnessRange.load(), 0.0f);
    EXPECT_EQ (m.truePeakLeftDb.load(), -200.0f);
    EXPECT_EQ (m.inPeakDb.load(), -100.0f);

    // Quieter programme: momentary keeps its old value until four new 100 ms
    // blocks exist, short-term until thirty.
    const auto quiet = both (sine (997.0, -30.0, 48000.0, 0.3));
    feedOutput (m, quiet, 480);
    // 0.3 s is only three new 100 ms blocks, so momentary still shows the value from before the
    // reset.
    EXPECT_EQ (m.loudnessMomentary.load(), momentaryBefore);
    feedOutput (m, both (sine (997.0, -30.0, 48000.0, 0.1)), 480);
    // The fourth block fills momentary's window with quiet programme only.
    EXPECT_NEAR (m.loudnessMomentary.load(), -30.0f, 0.1f);
    EXPECT_EQ (m.loudnessShortTerm.load(), shortBefore);
    // After the reset the true peak sees only the -30 dBFS tone.
    EXPECT_NEAR (m.truePeakLeftDb.load(), -30.0f, 0.1f);
}
