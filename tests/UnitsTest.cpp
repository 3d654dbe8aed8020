#include "dsp/Units.h"
#include "dsp/LoudnessHistogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace mg;

// The chain's dB: 6.0206 dB is a doubling, so whole octaves come out
// in both precisions, and a round trip returns the level.
TEST (Units, DecibelsAndGain)
{
    EXPECT_DOUBLE_EQ (units::dbToGain (3 * 6.0206), 8.0);
    EXPECT_FLOAT_EQ (units::dbToGain<float> (-2 * 6.0206f), 0.25f);
    EXPECT_FLOAT_EQ (units::dbToPowerGain (-2 * 3.0103f), 0.25f);
    EXPECT_NEAR (units::dbToGain (-20.0), 0.1, 1e-5); // 6.0206 is 20 log10 2 to four decimals
    EXPECT_NEAR (units::gainToDb (0.1), -20.0, 1e-12);
    EXPECT_NEAR (units::gainToDb<float> (units::dbToGain<float> (-37.5f)), -37.5f, 2e-3f);

    // At or below the floor the floor value is read, above it the level.
    struct Case
    {
        double gain, floorGain, floorDb, expected;
    };
    for (const auto& c : std::vector<Case> { { 0.0, 1e-6, -100.0, -100.0 },
                                             { 1e-6, 1e-6, -100.0, -100.0 },
                                             { 2e-6, 1e-6, -100.0, -113.979 },
                                             { 1e-9, 1e-10, -100.0, -180.0 } })
        EXPECT_NEAR (units::gainToDb (c.gain, c.floorGain, c.floorDb), c.expected, 1e-3) << c.gain;
}

// A one-pole smoother of time constant n samples covers 1 − 1/e of a step in n samples.
TEST (Units, OnePoleCoefficientReachesOneMinusOneOverEInItsTimeConstant)
{
    for (const auto samples : { 10.0, 480.0, 31200.0 })
    {
        const auto c = units::onePoleCoefficient (samples);
        double y = 0.0;
        for (int i = 0; i < (int) samples; ++i)
            y += (1.0 - y) * c;
        EXPECT_NEAR (y, 1.0 - std::exp (-1.0), 1e-9) << samples;
    }
}

TEST (Units, PowerAndLoudness)
{
    // Full-scale sine in both channels: mean power 0.5, −3.01 dB; as loudness −0.691 below that.
    std::vector<float> l (4800), r (4800);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 48000.0);
    const auto power = units::stereoPower (l.data(), r.data(), (int) l.size());
    EXPECT_NEAR (power / (double) l.size(), 0.5, 1e-6);
    EXPECT_NEAR (units::powerToDb (0.5), -3.0103, 1e-4);
    EXPECT_NEAR (units::powerToLufs (1.0), -0.691, 1e-12);
    EXPECT_EQ (units::powerToDb (0.0), -120.0); // the floor, not −inf

    // ASSIST's ears hear a block down to −60 dB mean power.
    EXPECT_FALSE (units::isSilentBlock (1.01e-6 * 100, 100));
    EXPECT_TRUE (units::isSilentBlock (0.99e-6 * 100, 100));
    EXPECT_TRUE (units::isSilentBlock (0.0, 100));
}

LoudnessHistogram blocksAt (std::initializer_list<std::pair<double, int>> levels)
{
    LoudnessHistogram h;
    for (const auto& [lufs, blocks] : levels)
        for (int i = 0; i < blocks; ++i)
            h.add (std::pow (10.0, (lufs + 0.691) / 10.0), lufs);
    return h;
}

// Blocks 20 LU apart in equal numbers: the quiet ones fall under the relative
// gate, so the integrated loudness is the loud ones' alone; under the absolute
// gate nothing counts at all.
TEST (LoudnessHistogram, GatesAndMerges)
{
    EXPECT_NEAR (blocksAt ({ { -20.0, 50 }, { -40.0, 50 } }).integrated(), -20.0, 1e-4);
    EXPECT_NEAR (blocksAt ({ { -20.0, 50 }, { -25.0, 50 } }).integrated(), -21.82, 0.01);
    EXPECT_EQ (LoudnessHistogram {}.integrated(), units::silentDb);

    // Two programmes merged read as the two played in turn.
    auto merged = blocksAt ({ { -20.0, 30 }, { -26.0, 10 } });
    merged.merge (blocksAt ({ { -14.0, 5 }, { -40.0, 70 } }));
    const auto inTurn = blocksAt ({ { -20.0, 30 }, { -26.0, 10 }, { -14.0, 5 }, { -40.0, 70 } });
    EXPECT_EQ (merged.integrated(), inTurn.integrated());
    EXPECT_EQ (merged.range(), inTurn.range());
    EXPECT_EQ (merged.blocks, inTurn.blocks);

    // The range runs from the 10th to the 95th percentile of the gated blocks.
    EXPECT_NEAR (blocksAt ({ { -30.0, 5 }, { -20.0, 90 }, { -10.0, 5 } }).range(), 0.0, 0.11);
    EXPECT_NEAR (blocksAt ({ { -30.0, 20 }, { -20.0, 60 }, { -10.0, 20 } }).range(), 20.0, 0.11);
}

} // namespace
