// The steps of the ASSIST search, its messages, and where its proposals land.
#include "assist/AssistRun.h"
#include "assist/LoudnessModel.h"
#include "assist/Messages.h"
#include "assist/Search.h"

#include "AssistProgrammes.h"
#include "EbuReference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace assistprogrammes;
namespace qa = mg::quellor::assist;
namespace search = qa::search;

namespace
{
constexpr double rate = 48000.0;

qa::Input inputFor (int target, int intensity, mg::QuellorEngine::Params p = {})
{
    qa::Input in;
    in.sampleRate = rate;
    in.targetLufs = qa::targetLufsAt (target);
    in.intensityDb = qa::intensityDbAt (intensity);
    in.params = p;
    return in;
}

/** The engine with the proposal applied, over the programme, lined up; measured by libebur128. */
double engineLoudness (const Stereo& s, const qa::Input& in, const qa::Result& r)
{
    auto p = in.params;
    p.inputGain = r.inputGain;
    p.clipThreshold = r.clipThreshold;
    p.limitGain = r.limitGain;
    mg::QuellorEngine engine;
    engine.prepare (rate, 512);
    engine.setParams (p);
    engine.snapToTargets();
    engine.reset();
    const auto q = (size_t) engine.getLatencySamples();
    const auto n = s.left.size();
    std::vector<float> l (n + q, 0.0f), rr (n + q, 0.0f);
    std::copy (s.left.begin(), s.left.end(), l.begin());
    std::copy (s.right.begin(), s.right.end(), rr.begin());
    for (size_t pos = 0; pos < n + q; pos += 512)
        engine.process (l.data() + pos, rr.data() + pos, (int) std::min ((size_t) 512, n + q - pos), false);
    l.erase (l.begin(), l.begin() + (ptrdiff_t) q);
    rr.erase (rr.begin(), rr.begin() + (ptrdiff_t) q);
    return EbuReference::measure (l, rr, rate).integrated;
}
} // namespace

//==============================================================================
struct ListenCase
{
    double tempo, quarterNotes, sampleRate, seconds;
};

TEST (AssistListeningTime, EightBarsWithinTheBounds)
{
    const ListenCase cases[] {
        { 120, 4, 48000, 15.0 }, // the default: 16 s, capped
        { 120, 4, 44100, 15.0 },
        { 120, 4, 96000, 7.5 }, // the cap scales down above 48 kHz
        { 90, 3, 48000, 15.0 }, // 6/8 at 90: 2 s bars
        { 90, 3, 192000, 3.75 },
        { 300, 4, 48000, 6.4 },
        { 200, 2, 48000, 4.8 },
        { 300, 1, 48000, 3.0 },    // 1.6 s raised to 3 s
        { 300, 0.5, 48000, 3.0 },  // 1/8: a bar counts as one quarter note
        { 1000, 4, 48000, 6.4 },   // tempo clamped to 300
        { 10, 1, 48000, 15.0 },    // tempo clamped to 30
        { 60, 40, 48000, 15.0 },   // bar capped at 16 quarter notes
        { 300, 1, 384000, 1.875 }, // the lower bound never passes the upper one
    };
    for (const auto& c : cases)
        EXPECT_NEAR (qa::AssistRun::listeningSeconds (c.tempo, c.quarterNotes, c.sampleRate), c.seconds, 1e-9)
            << c.tempo << " bpm, " << c.quarterNotes << " quarter notes, " << c.sampleRate << " Hz";
}

//==============================================================================
TEST (AssistStaging, StagesTo0VuWithinTheRange)
{
    const std::pair<float, float> cases[] { { -30.0f, 8.9897f }, { -5.0f, -12.0f }, { -21.0103f, 0.0f }, { -40.0f, 12.0f }, { -15.0f, -6.0103f } };
    for (const auto& [rms, gain] : cases)
        EXPECT_NEAR (search::stagingGain (rms), gain, 1e-4) << rms;
}

TEST (AssistStaging, MeasuredOnTheProgrammeAndSentWithTwoDecimals)
{
    // A sine's RMS is its peak less 3.0103 dB.
    for (const auto& [rmsDb, sent] : { std::pair { -30.0, "8.99" }, std::pair { -5.0, "-12.00" } })
    {
        const auto s = testsignals::both (testsignals::sine (997.0, rmsDb + 3.0103, rate, 1.0));
        mg::QuellorEngine::Params p;
        p.limitOn = false;
        std::atomic<bool> never { false };
        const auto r = search::run (s.left, s.right, inputFor (0, 1, p), never);
        EXPECT_NEAR (r.rawRmsDb, rmsDb, 0.01);
        EXPECT_TRUE (qa::messages::proposal (r).contains (juce::String ("inputGain:") + sent + ",")) << qa::messages::proposal (r);
    }
}

TEST (AssistTruePeak, FindsThePeaksBetweenSamples)
{
    // A quarter-rate sine sampled 45 degrees off its peaks: samples at -3 dB of the true peak.
    const auto s = testsignals::both (testsignals::sine (rate / 4.0, -6.0, rate, 0.5, juce::MathConstants<double>::pi / 4.0));
    EXPECT_NEAR (20.0 * std::log10 (testsignals::peak (s.left)), -9.01, 0.02);
    EXPECT_NEAR (search::truePeakDb (s.left, s.right), -6.0, 0.2);

    const auto loud = testsignals::both (testsignals::sine (1000.0, 3.0, rate, 0.5));
    EXPECT_NEAR (search::truePeakDb (loud.left, loud.right), 3.0, 0.05);

    const Stereo empty;
    EXPECT_EQ (search::truePeakDb (empty.left, empty.right), -100.0f);
    const Stereo silent { std::vector<float> (4096, 0.0f), std::vector<float> (4096, 0.0f) };
    EXPECT_EQ (search::truePeakDb (silent.left, silent.right), -100.0f);
}

//==============================================================================
struct ClipCase
{
    float peakDb, soft, intensity, threshold;
};

TEST (AssistClipThreshold, HardClipperTable)
{
    const ClipCase cases[] {
        { -2.0f, 0.0f, 2.5f, -4.5f },
        { 3.0f, 0.0f, 2.5f, 0.0f }, // 0 dBFS already removes 3 dB
        { 2.5f, 0.0f, 2.5f, 0.0f },
        { -21.5f, 0.0f, 2.5f, -24.0f }, // cannot be met within the range
        { -30.0f, 0.0f, 2.5f, -24.0f },
        { -2.0f, 0.0f, 1.0f, -3.0f },
        { -2.0f, 0.0f, 4.0f, -6.0f },
        { -300.0f, 0.0f, 2.5f, -24.0f }, // no programme peak at all
        { -300.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (search::clipThresholdFor (c.peakDb, c.soft, c.intensity), c.threshold, 1e-4)
            << c.peakDb << " dB, " << c.intensity << " dB wanted";
}

TEST (AssistClipThreshold, SoftKneeRemovesTheWantedAmountAtThePeak)
{
    for (const auto soft : { 10.0f, 25.0f, 60.0f, 100.0f })
        for (const auto intensity : { 1.0f, 2.5f, 4.0f })
        {
            const auto peakDb = -3.0f;
            const auto t = search::clipThresholdFor (peakDb, soft, intensity);
            const auto p = (float) mg::units::dbToGain (peakDb);
            const auto out = mg::SoftClipper::clipMagnitude (p, (float) mg::units::dbToGain (t), soft * 0.08f);
            EXPECT_NEAR (20.0 * std::log10 (p / out), intensity, 1e-3) << soft << "% soft, " << intensity << " dB";
            EXPECT_GT (t, -24.0f);
            EXPECT_LT (t, 0.0f);
        }
}

//==============================================================================
TEST (AssistMessages, NumbersHaveExactlyTwoDecimals)
{
    const std::pair<float, const char*> cases[] { { -3.25f, "-3.25" }, { 0.0f, "0.00" }, { -0.0f, "0.00" }, { -0.004f, "0.00" }, { 8.9897f, "8.99" }, { 24.0f, "24.00" }, { 0.006f, "0.01" }, { 2.676f, "2.68" }, { -12.0f, "-12.00" } };
    for (const auto& [v, text] : cases)
        EXPECT_EQ (qa::messages::twoDecimals (v), text) << v;
}

TEST (AssistMessages, ScriptsAndLogLines)
{
    EXPECT_EQ (qa::messages::listening(), "if(window.MG&&MG.setAssist)MG.setAssist('listening');");
    EXPECT_EQ (qa::messages::idle(), "if(window.MG&&MG.setAssist)MG.setAssist('idle');");

    qa::Result r;
    r.ok = true;
    r.inputGain = 8.9897f;
    r.clipThreshold = -4.5f;
    r.limitGain = 6.13f;
    r.limitGainSet = true;
    r.heardSeconds = 15.0f;
    r.rawRmsDb = -30.0f;
    r.rawTruePeakDb = -9.27f;
    r.landedLufs = -14.02f;
    r.passes = 5;
    EXPECT_EQ (qa::messages::proposal (r), "if(window.MG&&MG.assistResult)MG.assistResult({inputGain:8.99,clip:-4.50,limGain:6.13});");
    EXPECT_EQ (qa::messages::resultLine (r, -14.0f, 412.4),
               "Quellor ASSIST: heard 15.0 s, raw -30.0 dBFS RMS / -9.3 dBTP -> INPUT +8.99, CLIP -4.50, GAIN 6.13; "
               "lands -14.02 LUFS (target -14.0), 5 passes, 412 ms");

    r.limitGainSet = false;
    r.landedLufs = -100.0f;
    r.passes = 0;
    EXPECT_EQ (qa::messages::proposal (r), "if(window.MG&&MG.assistResult)MG.assistResult({inputGain:8.99,clip:-4.50});");
    EXPECT_TRUE (qa::messages::resultLine (r, -9.0f, 3.0).contains ("GAIN unchanged (limiter out); switch the LIMITER on to land on the target (-9.0 LUFS)"));

    EXPECT_EQ (qa::messages::heardOnlyLine (0.0, 16.52), "Quellor ASSIST: heard only 0.0 s of programme in 16.5 s - nothing set");
}

//==============================================================================
struct SearchCase
{
    const char* name;
    std::function<float (float)> loudness;
    float target, gain, gainTolerance, error;
    int passes;
};

TEST (AssistLimitGainSearch, ExpandsThenRefinesByFalsePosition)
{
    const auto saturating = [] (float g) { return -20.0f + 10.0f * (1.0f - std::exp (-g / 10.0f)); };
    const auto root = -10.0f * std::log (0.4f); // where saturating reaches -14
    const SearchCase cases[] {
        // Linear: the first guess is exact.
        { "linear", [] (float g) { return -20.0f + g; }, -14.0f, 6.0f, 0.0f, 0.0f, 2 },
        { "alreadyThere", [] (float g) { return -10.0f + g; }, -14.0f, 0.0f, 0.0f, 4.0f, 1 },
        { "outOfReach", [] (float g) { return -40.0f + 0.5f * g; }, -14.0f, 24.0f, 0.0f, -14.0f, 2 },
        { "farBelow", [] (float g) { return -100.0f + 0.0f * g; }, -14.0f, 24.0f, 0.0f, -86.0f, 2 },
        // Slope 0.4 at the root: 0.05 LU is 0.125 dB of drive.
        { "saturating", saturating, -14.0f, root, 0.13f, 0.0f, 0 },
        { "targetCd", saturating, -9.0f, 24.0f, 0.0f, -1.0f - 10.0f * std::exp (-2.4f), 0 },
    };
    std::atomic<bool> never { false };
    for (const auto& c : cases)
    {
        const auto s = search::searchLimitGain (c.loudness, c.target, never);
        EXPECT_FALSE (s.cancelled);
        EXPECT_NEAR (s.gain, c.gain, c.gainTolerance + 1e-4) << c.name;
        EXPECT_NEAR (s.error, c.error, 0.05) << c.name;
        EXPECT_NEAR (c.loudness (s.gain) - c.target, s.error, 0.02) << c.name << ": the error belongs to the gain";
        if (c.passes > 0)
        {
            EXPECT_EQ (s.passes, c.passes) << c.name;
        }
        EXPECT_LE (s.passes, 2 + 24 + 10) << c.name;
    }
}

TEST (AssistLimitGainSearch, StopsOnATightBracketAndReportsTheSignedError)
{
    // A step no drive can land on: the bracket closes on it, and the best
    // drive is below the target, so the predicted landing is too.
    const auto step = [] (float g) { return g < 5.0f ? -14.2f : -13.5f; };
    std::atomic<bool> never { false };
    const auto s = search::searchLimitGain (step, -14.0f, never);
    EXPECT_LT (s.hi - s.lo, 0.01f);
    EXPECT_LT (s.lo, 5.0f);
    EXPECT_GE (s.hi, 5.0f);
    EXPECT_EQ (s.passes, 2 + 5 + 10);
    EXPECT_NEAR (s.error, -0.2f, 1e-5);
    EXPECT_LT (s.gain, 5.0f);
}

TEST (AssistLimitGainSearch, ACancelSeenAfterAnEvaluationEndsTheSearch)
{
    for (const auto stopAt : { 1, 2, 3 })
    {
        std::atomic<bool> cancel { false };
        int calls = 0;
        const auto s = search::searchLimitGain ([&] (float g) {
            if (++calls == stopAt)
                cancel.store (true);
            return -30.0f + 0.8f * g;
        },
                                                -14.0f, cancel);
        EXPECT_TRUE (s.cancelled);
        EXPECT_EQ (calls, stopAt);
        EXPECT_EQ (s.passes, stopAt);
    }
}

//==============================================================================
TEST (AssistSearch, LimiterOffProposesStagingAndClipOnly)
{
    mg::QuellorEngine::Params p;
    p.limitOn = false;
    const auto s = pink (rate, 2.0);
    std::atomic<bool> never { false };
    const auto r = search::run (s.left, s.right, inputFor (0, 1, p), never);
    EXPECT_TRUE (r.ok);
    EXPECT_FALSE (r.limitGainSet);
    EXPECT_EQ (r.limitGain, 4.0f);
    EXPECT_EQ (r.landedLufs, -100.0f);
    EXPECT_EQ (r.passes, 0);
    EXPECT_NEAR (r.inputGain, -21.0103 - r.rawRmsDb, 1e-3);
    EXPECT_FALSE (qa::messages::proposal (r).contains ("limGain"));
    EXPECT_TRUE (qa::messages::resultLine (r, -14.0f, 1.0).contains ("GAIN unchanged (limiter out)"));
}

TEST (AssistSearch, TooLittleProgrammeProposesNothing)
{
    const auto s = pink (rate, 0.39);
    std::atomic<bool> never { false };
    const auto r = search::run (s.left, s.right, inputFor (0, 1), never);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.passes, 0);
    EXPECT_EQ (r.rawRmsDb, -100.0f);
    EXPECT_EQ (r.clipThreshold, -6.0f);
    EXPECT_NEAR (r.heardSeconds, 0.39f, 1e-4);
}

TEST (AssistSearch, TargetOutOfReach)
{
    std::atomic<bool> never { false };
    const auto s = pink (rate, 3.0);

    // Already louder than the target without any drive: the output trim takes part.
    mg::QuellorEngine::Params loud;
    loud.outputGain = 12.0f;
    const auto above = search::run (s.left, s.right, inputFor (0, 1, loud), never);
    EXPECT_TRUE (above.ok);
    EXPECT_TRUE (above.limitGainSet);
    EXPECT_EQ (above.limitGain, 0.0f);
    EXPECT_EQ (above.passes, 1);
    EXPECT_GT (above.landedLufs, -14.0f);

    // Even 24 dB of drive stays short of "Hot".
    mg::QuellorEngine::Params quiet;
    quiet.outputGain = -12.0f;
    const auto below = search::run (s.left, s.right, inputFor (2, 1, quiet), never);
    EXPECT_TRUE (below.ok);
    EXPECT_EQ (below.limitGain, 24.0f);
    EXPECT_LT (below.landedLufs, -8.0f);

    // Heavy limiting of a programme with a deep crest: loudness stops growing with drive.
    const auto d = drums (rate, 8.0);
    const auto hot = search::run (d.left, d.right, inputFor (2, 2), never);
    EXPECT_TRUE (hot.ok);
    EXPECT_EQ (hot.limitGain, 24.0f);
    EXPECT_LT (hot.landedLufs, -8.0f);
}

TEST (AssistSearch, ACancelledSearchIsNotOk)
{
    const auto s = pink (rate, 3.0);
    std::atomic<bool> cancel { true };
    EXPECT_FALSE (search::run (s.left, s.right, inputFor (0, 1), cancel).ok);
    mg::QuellorEngine::Params p;
    p.limitOn = false;
    EXPECT_FALSE (search::run (s.left, s.right, inputFor (0, 1, p), cancel).ok);
}

//==============================================================================
struct LandingCase
{
    int programme, target, intensity;
};

class AssistLanding : public ::testing::TestWithParam<LandingCase>
{
};

std::string landingName (const ::testing::TestParamInfo<LandingCase>& p)
{
    static const char* const targetNames[] { "Streaming", "Cd", "Hot" };
    static const char* const intensityNames[] { "Mild", "Moderate", "Aggressive" };
    return all()[(size_t) p.param.programme].name + targetNames[p.param.target] + intensityNames[p.param.intensity];
}

TEST_P (AssistLanding, LandsOnTheTargetAndTheEngineAgrees)
{
    const auto c = GetParam();
    const auto& programme = all()[(size_t) c.programme];
    const auto s = programme.make (rate, 8.0);
    const auto in = inputFor (c.target, c.intensity);
    std::atomic<bool> never { false };

    const auto r = search::run (s.left, s.right, in, never);
    ASSERT_TRUE (r.ok);
    ASSERT_TRUE (r.limitGainSet);
    EXPECT_FALSE (r.limitGain == search::maxLimitGain && r.landedLufs < in.targetLufs)
        << programme.name << " reaches its target below 24 dB of drive";

    // The verdict of an independent meter (libebur128) on the engine's own
    // output with the proposal applied: on the target, as the search said.
    const auto measured = engineLoudness (s, in, r);
    std::printf ("%s: target %.1f, landed %.3f, measured %.3f LUFS, %d passes\n", programme.name.c_str(),
                 (double) in.targetLufs, (double) r.landedLufs, measured, r.passes);
    EXPECT_NEAR (measured, r.landedLufs, 0.05) << programme.name;
    // The target as published ("Streaming" -14, "CD" -9, "Hot" -8 LUFS), not as the search was given it.
    constexpr double publishedTargetLufs[] { -14.0, -9.0, -8.0 };
    EXPECT_NEAR (measured, publishedTargetLufs[c.target], 0.06) << programme.name;
}

INSTANTIATE_TEST_SUITE_P (Programmes, AssistLanding,
                          ::testing::Values (LandingCase { 0, 0, 1 }, LandingCase { 1, 0, 1 }, LandingCase { 2, 0, 1 }, LandingCase { 3, 0, 1 },
                                             LandingCase { 1, 1, 0 }, LandingCase { 2, 0, 2 }, LandingCase { 3, 0, 2 }, LandingCase { 0, 2, 0 },
                                             LandingCase { 1, 2, 2 }),
                          landingName);

TEST (AssistSearch, SharedAndPlainModelsProposeTheSame)
{
    const auto s = demo (rate, 6.0);
    const auto in = inputFor (1, 1);
    std::atomic<bool> never { false };
    const auto shared = search::run (s.left, s.right, in, never, search::Model::shared);
    const auto plain = search::run (s.left, s.right, in, never, search::Model::plain);
    EXPECT_NEAR (shared.landedLufs, plain.landedLufs, 0.01);
    EXPECT_NEAR (shared.limitGain, plain.limitGain, 0.011);
    EXPECT_EQ (shared.inputGain, plain.inputGain);
    EXPECT_EQ (shared.clipThreshold, plain.clipThreshold);
}
