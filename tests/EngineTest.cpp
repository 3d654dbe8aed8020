#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <limits>

#include <array>
#include <cmath>
#include <map>
#include <vector>

using namespace testsignals;
using harness::Params;

namespace
{
float peakAfter (const Channel& c, int skip)
{
    float p = 0;
    for (size_t i = (size_t) skip; i < c.size(); ++i)
        p = std::max (p, std::abs (c[i]));
    return p;
}

double db (double g) { return 20.0 * std::log10 (g); }
} // namespace

TEST (ClipperLaw, InLevelTerms)
{
    // Output level for input level A with threshold T and half-width W:
    // up to T - W unchanged, from T + W exactly T, a quadratic knee between.
    struct Case
    {
        float A, T, W;
    };
    const Case cases[] = { { -10, -6, 2 }, { -8, -6, 2 }, { -7, -6, 2 }, { -6, -6, 2 }, { -5, -6, 2 }, { -4, -6, 2 }, { 0, -6, 2 }, { -14, -6, 8 }, { -6, -6, 8 }, { 2, -6, 8 }, { 6, -6, 8 }, { -3, -12, 0 } };
    for (const auto& c : cases)
    {
        const auto t = (float) mg::units::dbToGain (c.T);
        const auto a = (float) mg::units::dbToGain (c.A);
        double expected;
        if (c.A <= c.T - c.W)
            expected = c.A;
        else if (c.A >= c.T + c.W)
            expected = c.T;
        else
            expected = c.A - (c.A - c.T + c.W) * (c.A - c.T + c.W) / (4.0 * c.W);
        const auto out = mg::SoftClipper::clipMagnitude (a, t, c.W);
        EXPECT_NEAR (6.0206 * std::log2 (out), expected, 1e-3) << "A " << c.A << " T " << c.T << " W " << c.W;

        mg::SoftClipper::Knee k;
        k.rebuild (t, c.W);
        EXPECT_FLOAT_EQ (k.apply (-a), -k.apply (a)); // odd symmetry
    }
}

TEST (ClipperLaw, ASettledClipperGivesEverySampleTheLaw)
{
    // Once the threshold and the knee have stopped gliding the clipper takes
    // a faster path; every sample must still get exactly the law, the
    // samples at the knee's edges and those that are not numbers included.
    struct Case
    {
        float thresholdDb, softPercent;
    };
    for (const auto c : { Case { -6.0f, 25.0f }, Case { -6.0f, 0.0f }, Case { -12.0f, 100.0f }, Case { 0.0f, 50.0f } })
    {
        SCOPED_TRACE (juce::String (c.thresholdDb) + " dBFS, soft " + juce::String (c.softPercent));
        mg::SoftClipper clipper;
        clipper.prepare ({ 48000.0, 4096, 2 });
        clipper.setThreshold (mg::units::dbToGain (c.thresholdDb));
        clipper.setSoftness (c.softPercent);
        clipper.snapToTargets();

        mg::SoftClipper::Knee knee;
        knee.rebuild ((float) mg::units::dbToGain (c.thresholdDb), (float) (c.softPercent * 0.01 * mg::SoftClipper::maxHalfWidthDb));
        juce::Random random (11);
        std::vector<float> left, right;
        for (int i = 0; i < 4093; ++i) // not a multiple of any vector width
        {
            left.push_back ((random.nextFloat() * 2.0f - 1.0f) * 1.5f);
            right.push_back ((random.nextFloat() * 2.0f - 1.0f) * 0.6f);
        }
        for (const auto edge : { knee.low, knee.high, -knee.low, -knee.high, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN() })
            left[(size_t) random.nextInt (4093)] = edge;

        auto expectedLeft = left, expectedRight = right;
        float largest = 0.0f;
        for (auto* x : { &expectedLeft, &expectedRight })
            for (auto& v : *x)
            {
                largest = std::max (largest, std::abs (v));
                v = knee.apply (v);
            }

        clipper.process (left.data(), right.data(), (int) left.size(), 1);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (std::isnan (left[i]), std::isnan (expectedLeft[i])) << i;
            if (! std::isnan (left[i]))
            {
                ASSERT_EQ (left[i], expectedLeft[i]) << i;
            }
            ASSERT_EQ (right[i], expectedRight[i]) << i;
        }
        const auto reduction = largest > 1e-9f ? std::max (20.0f * std::log10 (largest / mg::SoftClipper::clipMagnitude (largest, knee.threshold, knee.soft)), 0.0f) : 0.0f;
        EXPECT_EQ (clipper.takeReductionDb(), reduction);
    }
}

TEST (ClipperLaw, SineThroughTheEngine)
{
    // Oversampling off, threshold -6 dBFS, 25 % soft (W = 2 dB), limiter off.
    auto p = harness::transparent();
    p.clipOn = true;
    p.osLive = 0;
    const auto rate = 48000.0;
    const auto latency = 618;

    auto loud = both (sine (441.0, 0.0, rate, 0.5));
    const auto out = harness::processed (p, loud, rate, 512);
    EXPECT_NEAR (db (peakAfter (out.left, latency)), -6.0, 0.01);

    // A -9 dBFS sine stays below T - W = -8 dBFS: it passes untouched.
    const auto quiet = both (sine (441.0, -9.0, rate, 0.5));
    const auto quietOut = harness::processed (p, quiet, rate, 512);
    for (size_t i = latency; i < quiet.left.size(); ++i)
        ASSERT_EQ (quietOut.left[i], quiet.left[i - latency]);

    // Hard clipping at soft 0.
    p.clipSoft = 0;
    const auto hard = harness::processed (p, loud, rate, 512);
    EXPECT_NEAR (db (peakAfter (hard.left, latency)), -6.0, 1e-3);
}

TEST (ClipperLaw, ReductionReadout)
{
    auto p = harness::transparent();
    p.clipOn = true;
    p.osLive = 0;
    p.clipSoft = 0;
    p.clipThreshold = -12.0f;
    mg::QuellorEngine e;
    harness::prepare (e, 48000.0, 512, p);
    // A block whose largest sample is 6 dB over the threshold.
    Stereo s { Channel (512, (float) mg::units::dbToGain (-6.0)), Channel (512, 0.0f) };
    e.process (s.left.data(), s.right.data(), 512, false);
    EXPECT_NEAR (e.telemetry.clipReductionPeakDb.exchange (0.0f), 6.0f, 1e-4f);
    EXPECT_NEAR (e.telemetry.clipReductionHeldDb.load(), 6.0f, 1e-4f);

    // Clipper switched off: the held readout stays for a second, then falls.
    p.clipOn = false;
    e.setParams (p);
    for (int b = 0; b < 93; ++b) // just under 1 s
        e.process (s.left.data(), s.right.data(), 512, false);
    EXPECT_NEAR (e.telemetry.clipReductionHeldDb.load(), 6.0f, 1e-4f);
    for (int b = 0; b < 10; ++b)
        e.process (s.left.data(), s.right.data(), 512, false);
    EXPECT_LT (e.telemetry.clipReductionHeldDb.load(), 6.0f);
    EXPECT_EQ (e.telemetry.clipReductionPeakDb.load(), 0.0f);
}

TEST (Engine, LatencyAndAlignmentNeverMove)
{
    // An impulse comes out exactly at the reported latency on every path.
    struct Case
    {
        bool clipOn, limitOn;
        int osLive, osRender;
        float lookahead;
        bool offline;
    };
    std::vector<Case> cases;
    for (int os = 0; os <= 4; ++os)
        cases.push_back ({ true, true, os, 4, 2.0f, false });
    for (int os = 0; os <= 7; ++os)
        cases.push_back ({ true, true, 2, os, 2.0f, true });
    for (float la : { 0.0f, 10.0f })
        cases.push_back ({ true, true, 2, 4, la, false });
    cases.push_back ({ false, true, 3, 4, 2.0f, false });
    cases.push_back ({ true, false, 1, 4, 2.0f, false });
    cases.push_back ({ false, false, 0, 4, 2.0f, false });

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (rate) + " clip " + juce::String ((int) c.clipOn) + " limit " + juce::String ((int) c.limitOn)
                          + " live " + juce::String (c.osLive) + " render " + juce::String (c.osRender) + " la "
                          + juce::String (c.lookahead) + " offline " + juce::String ((int) c.offline));
            Params p;
            p.clipOn = c.clipOn;
            p.limitOn = c.limitOn;
            p.osLive = c.osLive;
            p.osRender = c.osRender;
            p.limitLookahead = c.lookahead;
            p.limitGain = 0.0f;
            p.clipThreshold = 0.0f;
            p.ditherBits = 0;
            mg::QuellorEngine e;
            harness::prepare (e, rate, 512, p);
            const auto latency = e.getLatencySamples();
            EXPECT_EQ (latency, 68 + 65 + (int) std::ceil (0.01 * rate) + 5);

            Stereo s { Channel (4096, 0.0f), Channel (4096, 0.0f) };
            s.left[100] = s.right[100] = 0.25f;
            harness::run (e, s, 512, c.offline, &p);
            const auto peakAt = std::max_element (s.left.begin(), s.left.end(),
                                                  [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ ((int) (peakAt - s.left.begin()), 100 + latency);
        }
    }
}

TEST (Engine, DeltaMonitorsAreSilentWhenNothingIsRemoved)
{
    const auto rate = 48000.0;
    const auto programme = both (pinkNoise (-20.0, rate, 1.0));

    struct Case
    {
        const char* name;
        bool clipOn, limitOn, delta, clipDelta, limitDelta;
        int os;
    };
    const Case cases[] = {
        { "both off, delta", false, false, true, false, false, 2 },
        { "both off, clip delta", false, false, false, true, false, 0 },
        { "both off, limit delta", false, false, false, false, true, 3 },
        { "clipper off, clip delta", false, true, false, true, false, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Params p;
        p.clipOn = c.clipOn;
        p.limitOn = c.limitOn;
        p.delta = c.delta;
        p.clipDelta = c.clipDelta;
        p.limitDelta = c.limitDelta;
        p.osLive = c.os;
        p.ditherBits = 0;
        const auto out = harness::processed (p, programme, rate, 512);
        EXPECT_EQ (peak (out.left), 0.0f);
        EXPECT_EQ (peak (out.right), 0.0f);
    }

    // A clipper that never reaches its knee removes nothing at any live factor:
    // the dry reference carries exactly the wet path's filtering.
    for (int os = 0; os <= 4; ++os)
    {
        Params p;
        p.clipThreshold = 0.0f;
        p.clipDelta = true;
        p.osLive = os;
        p.ditherBits = 0;
        const auto out = harness::processed (p, both (sine (300.0, -24.0, rate, 0.5)), rate, 512);
        EXPECT_EQ (peak (out.left), 0.0f) << "os " << os;
    }
}

TEST (Engine, DeltaModesFollowTheirPrecedence)
{
    const auto rate = 48000.0;
    const auto programme = both (sine (220.0, 0.0, rate, 0.5));
    auto withDeltas = [&] (bool delta, bool clipDelta, bool limitDelta, bool offline = false) {
        Params p;
        p.ditherBits = 0;
        p.delta = delta;
        p.clipDelta = clipDelta;
        p.limitDelta = limitDelta;
        return harness::processed (p, programme, rate, 512, offline);
    };
    const auto clipOnly = withDeltas (false, true, false);
    const auto limitOnly = withDeltas (false, false, true);
    EXPECT_GT (peak (clipOnly.left), 0.1f); // the clipper removes plenty of a 0 dBFS sine
    EXPECT_EQ (withDeltas (true, true, true).left, clipOnly.left);
    EXPECT_EQ (withDeltas (true, false, true).left, limitOnly.left);
    EXPECT_NE (withDeltas (true, false, false).left, limitOnly.left);

    // Offline the switches do nothing.
    EXPECT_EQ (withDeltas (true, true, true, true).left, withDeltas (false, false, false, true).left);
}

TEST (Engine, RenderModeUsesTheRenderFactorAndLiveNeverExceedsSixteen)
{
    Params p;
    p.osLive = 9;
    p.osRender = 7;
    mg::QuellorEngine e;
    harness::prepare (e, 48000.0, 256, p);
    Stereo s { Channel (256, 0.1f), Channel (256, 0.1f) };
    e.process (s.left.data(), s.right.data(), 256, true);
    EXPECT_EQ (e.getCurrentOsIndex(), 7);
    e.process (s.left.data(), s.right.data(), 256, false);
    EXPECT_EQ (e.getCurrentOsIndex(), 4);
}

TEST (Engine, LinkedEnginesShareTheOversamplingChoice)
{
    auto& shared = mg::OsRack::global();
    const auto savedLive = shared.live.load(), savedRender = shared.render.load();

    Params a, b, unlinked;
    a.osGlobal = b.osGlobal = true;
    unlinked.osLive = 1;
    mg::QuellorEngine ea, eb, eu;
    harness::prepare (ea, 48000.0, 64, a);
    harness::prepare (eb, 48000.0, 64, b);
    harness::prepare (eu, 48000.0, 64, unlinked);
    Stereo s { Channel (64, 0.0f), Channel (64, 0.0f) };
    auto block = [&] (mg::QuellorEngine& e, const Params& p) {
        e.setParams (p);
        e.process (s.left.data(), s.right.data(), 64, false);
    };

    block (ea, a);
    block (eb, b);
    block (eu, unlinked);
    a.osLive = 3; // picking 8x on one linked engine...
    block (ea, a);
    block (eb, b); // ...makes the other run at 8x from its next block
    block (eu, unlinked);
    EXPECT_EQ (ea.getCurrentOsIndex(), 3);
    EXPECT_EQ (eb.getCurrentOsIndex(), 3);
    EXPECT_EQ (eu.getCurrentOsIndex(), 1);
    EXPECT_EQ (shared.live.load(), 3);

    // Out-of-range shared values are clamped where used.
    shared.live.store (9);
    block (eb, b);
    EXPECT_EQ (eb.getCurrentOsIndex(), 4);

    shared.live.store (savedLive);
    shared.render.store (savedRender);
}

TEST (Engine, DitherQuantisesToTheWordLength)
{
    const auto programme = both (pinkNoise (-12.0, 48000.0, 0.5));
    for (int bits : { 16, 24 })
    {
        Params p;
        p.ditherBits = bits;
        const auto out = harness::processed (p, programme, 48000.0, 512);
        const auto steps = std::ldexp (1.0, bits - 1);
        int nonZero = 0;
        for (auto x : out.left)
        {
            const auto scaled = (double) x * steps;
            ASSERT_EQ (scaled, std::round (scaled)) << bits;
            nonZero += x != 0.0f;
        }
        EXPECT_GT (nonZero, 1000);
    }

    // Off leaves the samples exactly as the chain made them.
    auto p = harness::transparent();
    const auto out = harness::processed (p, programme, 48000.0, 512);
    for (size_t i = 618; i < out.left.size(); ++i)
        ASSERT_EQ (out.left[i], programme.left[i - 618]);
}

namespace
{
/** The distribution function of the triangular density over (-1, 1). */
double triangularCdf (double x)
{
    if (x <= -1.0)
        return 0.0;
    if (x <= 0.0)
        return 0.5 * (1.0 + x) * (1.0 + x);
    if (x < 1.0)
        return 1.0 - 0.5 * (1.0 - x) * (1.0 - x);
    return 1.0;
}

/** Pearson correlation of a[i] with b[i + lag]. */
double correlation (const std::vector<double>& a, const std::vector<double>& b, size_t lag)
{
    const auto n = std::min (a.size(), b.size()) - lag;
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        meanA += a[i];
        meanB += b[i + lag];
    }
    meanA /= (double) n;
    meanB /= (double) n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = a[i] - meanA, y = b[i + lag] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt (aa * bb);
}
} // namespace

TEST (Engine, SixteenBitDitherIsTriangularWhiteAndIndependentPerChannel)
{
    // With both stages off and the gains at 0 dB the chain only delays, so a
    // constant input reaches the dither unchanged and each output sample is
    // the input plus one dither draw, rounded to a 16-bit step (2^-15 of full
    // scale). Step k then comes out as often as the dither lands within half
    // a step of k - input: with triangular dither one step wide either side,
    // 0.75 at a step against 0.5 for uniform dither of that width, and 0.5
    // either side of a midpoint; no sample lands beyond the dither's reach.
    const auto step = std::ldexp (1.0, -15);
    constexpr size_t settle = 8192; // past the chain's delay, while the dither still sees silence
    constexpr size_t count = size_t { 1 } << 18;
    for (const auto offset : { 0.0, 0.5, 0.25 })
    {
        SCOPED_TRACE (offset);
        auto p = harness::transparent();
        p.ditherBits = 16;
        const auto input = (float) (offset * step);
        const auto out = harness::processed (p, Stereo { Channel (settle + count, input), Channel (settle + count, input) }, 48000.0, 512);

        std::map<long, int> levels;
        std::array<std::vector<double>, 2> errors;
        const std::array<const Channel*, 2> sides { &out.left, &out.right };
        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (size_t i = settle; i < sides[ch]->size(); ++i)
            {
                const auto steps = (double) (*sides[ch])[i] / step;
                const auto level = std::lround (steps);
                ASSERT_EQ (steps, (double) level) << "off the 16-bit grid";
                ++levels[level];
                errors[ch].push_back (steps - offset);
            }
        }

        const auto total = 2.0 * (double) count;
        const auto probability = [offset] (long level) {
            return triangularCdf ((double) level + 0.5 - offset) - triangularCdf ((double) level - 0.5 - offset);
        };
        for (const auto& [level, seen] : levels)
            EXPECT_GT (probability (level), 0.0) << seen << " samples at step " << level << ", beyond the dither's reach";
        for (long level = -1; level <= 1; ++level)
        {
            const auto expected = probability (level);
            const auto seen = levels.count (level) != 0 ? levels.at (level) : 0;
            EXPECT_NEAR ((double) seen / total, expected, 5.0 * std::sqrt (expected * (1.0 - expected) / total)) << "step " << level;
        }

        // Triangular dither makes the error's mean zero and its power a
        // quarter of a step squared (a twelfth from rounding, a sixth from the
        // dither) whatever the input; its spread is half a step.
        const auto spread = 0.5 / std::sqrt ((double) count);
        double power = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            double sum = 0.0;
            for (const auto e : errors[ch])
            {
                sum += e;
                power += e * e;
            }
            EXPECT_NEAR (sum / (double) count, 0.0, 5.0 * spread) << "offset on channel " << ch;
            EXPECT_NEAR (correlation (errors[ch], errors[ch], 1), 0.0, 5.0 / std::sqrt ((double) count)) << "channel " << ch << " is not white";
        }
        EXPECT_NEAR (power / total, 0.25, 5.0 * 0.5 / std::sqrt (total));
        EXPECT_NEAR (correlation (errors[0], errors[1], 0), 0.0, 5.0 / std::sqrt ((double) count)) << "the channels' dither is related";
    }
}

TEST (Engine, BlockSizeDoesNotChangeTheAudio)
{
    const auto rate = 48000.0;
    const auto programme = Stereo { pinkNoise (-6.0, rate, 1.5, 11), pinkNoise (-6.0, rate, 1.5, 12) };
    Params p;
    p.limitRelease = 80.0f; // manual: nothing is recomputed per block
    p.limitGain = 8.0f;
    p.osLive = 3;
    p.ditherBits = 24;

    // One long run, split by the engine itself into prepared-size pieces.
    const auto reference = harness::processed (p, programme, rate, programme.size(), false, 4096);
    for (int block : { 1, 7, 512, 4096 })
    {
        const auto out = harness::processed (p, programme, rate, block, false, 4096);
        EXPECT_EQ (out.left, reference.left) << block;
        EXPECT_EQ (out.right, reference.right) << block;
    }

    // A block longer than the prepared size is split, not dropped.
    const auto splitByEngine = harness::processed (p, programme, rate, 3000, false, 512);
    EXPECT_EQ (splitByEngine.left, reference.left);

    // AUTO release recomputes its time once per block, so the block size makes
    // a small difference to the release curve, and only there.
    p.limitRelease = 0.0f;
    const auto autoLong = harness::processed (p, programme, rate, 4096, false, 4096);
    const auto autoShort = harness::processed (p, programme, rate, 512, false, 4096);
    double worst = 0, sum = 0;
    for (size_t i = 0; i < autoLong.left.size(); ++i)
    {
        const auto d = std::abs ((double) autoLong.left[i] - autoShort.left[i]);
        worst = std::max (worst, d);
        sum += d * d;
    }
    EXPECT_GT (worst, 0.0);
    EXPECT_LT (worst, 0.05);
    EXPECT_LT (std::sqrt (sum / (double) autoLong.left.size()), 0.005);
}

TEST (Engine, ZeroSampleBlockIsHarmless)
{
    mg::QuellorEngine e;
    harness::prepare (e, 48000.0, 512, Params {});
    float l = 0.5f, r = 0.5f;
    e.process (&l, &r, 0, false);
    EXPECT_EQ (l, 0.5f);
    EXPECT_TRUE (std::isfinite (e.telemetry.clipReductionHeldDb.load()));
}

TEST (Engine, ScopeCoversAboutTwoSeconds)
{
    mg::QuellorEngine e;
    harness::prepare (e, 48000.0, 512, harness::transparent());
    auto s = both (sine (100.0, -6.0, 48000.0, 2.0));
    harness::run (e, s, 512);
    // About two seconds over the 212 points: round (2 * 48000 / 212) = 453
    // samples a point, so 96000 samples fill 211 points and start the 212th.
    const auto perPoint = (int) std::lround (2.0 * 48000.0 / mg::QuellorEngine::scopePoints);
    EXPECT_EQ (e.telemetry.scopeWrite.load(), 96000 / perPoint);
    EXPECT_NEAR (e.telemetry.scopeInput[100].load(), (float) mg::units::dbToGain (-6.0), 1e-3f);
    EXPECT_GT (e.telemetry.postClipPeak.exchange (0.0f), 0.4f);
    EXPECT_EQ (e.telemetry.postClipPeak.load(), 0.0f);
}
