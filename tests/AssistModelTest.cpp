// The loudness model: loudnessAt, and the model that shares the detection between drives.
#include "assist/LoudnessModel.h"
#include "assist/Search.h"

#include "AssistProgrammes.h"
#include "EbuReference.h"

#include <gtest/gtest.h>

#include <thread>

using namespace assistprogrammes;
namespace qa = mg::quellor::assist;

namespace
{
constexpr double rate = 48000.0;

qa::Input inputWith (mg::QuellorEngine::Params p = {})
{
    qa::Input in;
    in.sampleRate = rate;
    in.params = p;
    return in;
}

/** A programme after the pre-pass at a given staging and threshold. */
Stereo clipped (const Stereo& s, float inputGain, float clipThreshold)
{
    mg::QuellorEngine::Params p;
    p.inputGain = inputGain;
    p.clipThreshold = clipThreshold;
    std::atomic<bool> never { false };
    Stereo out;
    EXPECT_TRUE (qa::search::clippedProgramme (s.left, s.right, p, rate, never, out.left, out.right));
    return out;
}
} // namespace

// An empty programme, one too short for a 400 ms window and one under the absolute gate all give
// the same -100 sentinel, so a caller cannot tell these cases apart from the value alone.
TEST (AssistLoudnessAt, TooLittleOrNoProgrammeGivesMinus100)
{
    std::atomic<bool> never { false };
    const auto in = inputWith();
    const Stereo empty;
    EXPECT_EQ (qa::loudnessAt (empty.left, empty.right, in, never, 0.0f), -100.0f);

    // Under one 400 ms window, counting the limiter's delay that the output starts with.
    const auto short_ = pink (rate, 0.39);
    EXPECT_EQ (qa::loudnessAt (short_.left, short_.right, in, never, 6.0f), -100.0f);

    // Below the -70 LUFS absolute gate.
    const auto faint = testsignals::both (testsignals::sine (1000.0, -80.0, rate, 2.0));
    EXPECT_EQ (qa::loudnessAt (faint.left, faint.right, in, never, 0.0f), -100.0f);

    const auto enough = pink (rate, 0.6);
    // 0.6 s leaves room for at least one full 400 ms window after the limiter's delay, so a real
    // figure comes back; -40 is only a loose floor under pink noise made at -20 dB.
    EXPECT_GT (qa::loudnessAt (enough.left, enough.right, in, never, 0.0f), -40.0f);
}

TEST (AssistLoudnessAt, WithoutLimitingIsTheProgrammesLoudnessTimesTheOutputTrim)
{
    // Peaks far under the ceiling: the limiter only delays the audio.
    const auto s = pink (rate, 5.0);
    std::atomic<bool> never { false };
    // A zero, a cut and a boost, so the prediction has to follow the trim's sign as well as its
    // size.
    for (const auto trim : { 0.0f, -6.0f, 3.5f })
    {
        mg::QuellorEngine::Params p;
        p.outputGain = trim;
        const auto predicted = qa::loudnessAt (s.left, s.right, inputWith (p), never, 0.0f);

        // The reference scales the raw programme by the trim's linear gain and measures it with an
        // independent EBU meter, so the model has to match a meter with no limiter in it at all.
        auto scaled = s;
        const auto o = (float) mg::units::dbToGain (trim);
        for (auto* c : { &scaled.left, &scaled.right })
            for (auto& x : *c)
                x *= o;
        const auto reference = EbuReference::measure (scaled.left, scaled.right, rate).integrated;
        EXPECT_NEAR (predicted, reference, 0.05) << "trim " << trim;
    }
}

TEST (AssistLoudnessAt, DriveUnderTheCeilingIsPlainGainAndOverItIsLimited)
{
    // True peaks near -7.4 dBTP: 4 dB of drive add 4 LU, the next 8 dB much less.
    const auto s = pink (rate, 4.0);
    std::atomic<bool> never { false };
    const auto in = inputWith();
    const auto l0 = qa::loudnessAt (s.left, s.right, in, never, 0.0f);
    const auto l4 = qa::loudnessAt (s.left, s.right, in, never, 4.0f);
    const auto l12 = qa::loudnessAt (s.left, s.right, in, never, 12.0f);
    // Under the ceiling, 4 dB of drive adds 4 LU to within 0.02; the further 8 dB up to 12 dB may
    // add only between 1 and 6 LU, so the limiter must take between 2 and 7 dB of it.
    EXPECT_NEAR (l4 - l0, 4.0, 0.02);
    EXPECT_GT (l12 - l4, 1.0);
    EXPECT_LT (l12 - l4, 6.0);
}

TEST (AssistLoudnessAt, ChecksTheStopFlagBeforeEveryBlockAndStopsAtOnce)
{
    const auto s = pink (rate, 2.0); // 188 blocks of 512, the last one short
    // 2 s at 48 kHz is 96000 frames; 96000 / 512 = 187.5, which rounds up to 188 blocks.
    const auto blocks = (int) ((s.left.size() + 511) / 512);
    const auto in = inputWith();

    int calls = 0;
    EXPECT_GT (qa::loudnessAt (
                   s.left, s.right, in, [&calls] { ++calls; return false; }, 3.0f),
               -100.0f);
    // With a callback that never stops, it is called exactly once per block, so the count equals
    // the number of blocks.
    EXPECT_EQ (calls, blocks);

    // The first check, the second, one in the middle and the very last are all tried. Even a stop
    // seen at the last block's check discards the whole result as -100.
    for (const auto stopAt : { 1, 2, 50, blocks })
    {
        calls = 0;
        const auto l = qa::loudnessAt (
            s.left, s.right, in, [&] { return ++calls >= stopAt; }, 3.0f);
        EXPECT_EQ (l, -100.0f);
        EXPECT_EQ (calls, stopAt) << "no further block may run once the flag is seen";
    }
}

TEST (AssistLoudnessAt, ACancelFromAnotherThreadReturnsMinus100)
{
    const auto s = pink (rate, 15.0);
    const auto in = inputWith();
    std::atomic<bool> cancel { false };
    std::atomic<int> blocksSeen { 0 };
    float result = 0.0f;
    // The evaluation runs on its own thread, with a callback that counts checks and reads the
    // shared cancel flag.
    std::thread evaluation ([&] {
        result = qa::loudnessAt (
            s.left, s.right, in, [&] {
                // The tenth check waits for the other thread's cancel, so the
                // evaluation cannot finish first however the threads are scheduled.
                if (++blocksSeen == 10)
                    while (! cancel.load())
                        std::this_thread::yield();
                return cancel.load();
            },
            6.0f);
    });
    // The main thread waits until the tenth check has started and is spinning, and only then
    // raises the flag. This fixes the count the evaluation can reach.
    while (blocksSeen.load() < 10)
        std::this_thread::yield();
    cancel.store (true);
    evaluation.join();

    EXPECT_EQ (result, -100.0f);
    // Ten checks means the check that returned true was the one that waited, so no block ran after
    // the cancel.
    EXPECT_EQ (blocksSeen.load(), 10) << "stopped at the first check after the cancel";
}

//==============================================================================
struct SharedCase
{
    // name only labels the instantiated test; the other five fields are copied into the limiter's
    // parameters and the output trim.
    const char* name;
    int style;
    float release, lookahead, ceiling, outputGain;
};

class AssistSharedDetection : public ::testing::TestWithParam<SharedCase>
{
};

TEST_P (AssistSharedDetection, AgreesWithThePlainPathWithin0p01Lu)
{
    const auto c = GetParam();
    mg::QuellorEngine::Params p;
    p.limitStyle = c.style;
    p.limitRelease = c.release;
    p.limitLookahead = c.lookahead;
    p.limitCeiling = c.ceiling;
    p.outputGain = c.outputGain;
    const auto in = inputWith (p);
    std::atomic<bool> never { false };

    for (const auto& programme : all())
    {
        // Each programme is 4 s, pushed 8 dB into a clipper at -4 dB, so the detection runs on
        // already-clipped material as it would after the pre-pass.
        const auto s = clipped (programme.make (rate, 4.0), 8.0f, -4.0f);
        // The detection runs once per programme and is then asked about five drives, each checked
        // against a full plain run at the same drive.
        qa::LoudnessModel shared (s.left, s.right, in, never);
        ASSERT_TRUE (shared.isReady());
        for (const auto g : { 0.0f, 2.5f, 7.25f, 13.0f, 24.0f })
        {
            const auto plain = qa::loudnessAt (s.left, s.right, in, never, g);
            EXPECT_NEAR (shared.at (g), plain, 0.01) << programme.name << " at " << g << " dB";
        }
    }
}

// Each case's name becomes the test's suffix, so the names must be unique and made of characters
// gtest accepts.
INSTANTIATE_TEST_SUITE_P (Settings, AssistSharedDetection,
                          ::testing::Values (SharedCase { "punchyAuto", 1, 0.0f, 2.0f, -1.0f, 0.0f },
                                             SharedCase { "transparentManual", 0, 80.0f, 5.0f, -0.3f, -2.0f },
                                             SharedCase { "denseAutoLong", 2, 0.0f, 10.0f, -3.0f, 4.0f },
                                             SharedCase { "shortLookahead", 1, 400.0f, 0.0f, 0.0f, 0.0f }),
                          [] (const ::testing::TestParamInfo<SharedCase>& p) { return std::string (p.param.name); });

TEST (AssistSharedDetectionCancel, StopsInTheDetectionAndInAnEvaluation)
{
    const auto s = pink (rate, 2.0);
    const auto in = inputWith();
    // With cancel already set, construction stops in the detection: the model is not ready, and
    // asking it anything gives -100.
    std::atomic<bool> cancel { true };
    qa::LoudnessModel stopped (s.left, s.right, in, cancel);
    EXPECT_FALSE (stopped.isReady());
    EXPECT_EQ (stopped.at (3.0f), -100.0f);

    cancel.store (false);
    qa::LoudnessModel model (s.left, s.right, in, cancel);
    ASSERT_TRUE (model.isReady());
    // A cancel during one evaluation gives -100, and clearing the flag gives back the earlier
    // value exactly, with equality rather than a tolerance.
    const auto before = model.at (3.0f);
    cancel.store (true);
    EXPECT_EQ (model.at (3.0f), -100.0f);
    cancel.store (false);
    EXPECT_EQ (model.at (3.0f), before) << "an evaluation leaves no state behind";
}
