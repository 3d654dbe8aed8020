// The ASSIST recorder as the processor's audio callback drives it.
#include "AssistProgrammes.h"

#include <gtest/gtest.h>

using namespace assistprogrammes;
using mg::quellor::assist::Recorder;

namespace
{
// Each test gets a fresh processor prepared at 48 kHz in 512-frame blocks, plus a 2 s pink
// programme. The accessors read the recorder's atomics as the audio callback left them.
class AssistRecorderTest : public ::testing::Test
{
protected:
    // The prepared rate is what arm() sizes its buffer by: arm (1.0) gives 48000 frames, arm (0.1)
    // gives 4800.
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    Recorder& rec() { return processor.recorder; }
    juce::int64 position() { return rec().writePosition.load(); }
    int state() { return rec().state.load(); }

    mg::QuellorProcessor processor;
    const Stereo programme = pink (48000.0, 2.0);
};
} // namespace

TEST_F (AssistRecorderTest, CapturesTheProgrammeAsItEntersUnprocessed)
{
    // The chain is far from neutral; the capture must still be the input.
    processor.parameters.getParameter ("inputGain")->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (rec().arm (1.0));
    play (processor, programme, 0, 4096);

    // 4096 frames are eight whole blocks, and every frame is stored, since pink noise never falls
    // under the gate.
    ASSERT_EQ (position(), 4096);
    EXPECT_EQ (state(), Recorder::recording);
    // Every 97th frame is compared for exact equality; the stride does not divide 512, so the
    // samples checked fall at different places in successive blocks.
    for (size_t i = 0; i < 4096; i += 97)
    {
        EXPECT_EQ (rec().left[i], programme.left[i]);
        EXPECT_EQ (rec().right[i], programme.right[i]);
    }
}

TEST_F (AssistRecorderTest, SilenceIsNeverCaptured)
{
    ASSERT_TRUE (rec().arm (1.0));
    // A whole second of silence leaves the position at 0 while the state stays recording, so the
    // capture begins with the first frame of programme.
    playSilence (processor, 48000);
    EXPECT_EQ (position(), 0);
    EXPECT_EQ (state(), Recorder::recording);

    play (processor, programme, 0, 1024);
    EXPECT_EQ (position(), 1024);

    // Just under the -60 dBFS gate: mean power 0.5 (L² + R²) below 1e-6.
    const auto quiet = testsignals::both (testsignals::sine (1000.0, -60.5, 48000.0, 0.1));
    play (processor, quiet, 0, quiet.left.size());
    EXPECT_EQ (position(), 1024);

    // Just over it is programme.
    const auto soft = testsignals::both (testsignals::sine (1000.0, -56.0, 48000.0, 0.1));
    play (processor, soft, 0, 512);
    EXPECT_EQ (position(), 1536);
    // The soft sine's first frame lands right where the programme stopped, at index 1024, with
    // nothing of the quiet sine between.
    EXPECT_EQ (rec().left[1024], soft.left[0]);
}

TEST_F (AssistRecorderTest, ReachingTheCapacityTurnsTheStateToFull)
{
    ASSERT_TRUE (rec().arm (0.1)); // 4800 frames, not a multiple of the block
    EXPECT_EQ (rec().capacity, 4800);
    // After nine blocks (4608 frames) there are 192 frames of room. The tenth block of 512 fills
    // exactly to 4800 and stores only its first 192 frames.
    play (processor, programme, 0, 4608);
    EXPECT_EQ (state(), Recorder::recording);
    play (processor, programme, 4608, 512);
    EXPECT_EQ (position(), 4800);
    EXPECT_EQ (state(), Recorder::full);
    EXPECT_EQ (rec().left[4799], programme.left[4799]);

    // Full stays full and captures nothing more.
    play (processor, programme, 8192, 2048);
    EXPECT_EQ (position(), 4800);
    EXPECT_EQ (state(), Recorder::full);
}

TEST_F (AssistRecorderTest, StopInTheSameBlockEndsBeforeStoring)
{
    ASSERT_TRUE (rec().arm (1.0));
    play (processor, programme, 0, 512);
    ASSERT_EQ (position(), 512);

    // The stop is taken at the start of the next block, before any of that block is stored. The
    // command is then cleared back to none.
    rec().requestStop();
    play (processor, programme, 512, 512);
    EXPECT_EQ (position(), 512);
    EXPECT_EQ (state(), Recorder::idle);
    EXPECT_EQ (rec().command.load(), Recorder::none);
}

TEST_F (AssistRecorderTest, AStartWhileFullRestartsAtZero)
{
    // 0.05 s is 2400 frames, so 4096 frames of programme fill the capture. Arming again from full
    // is accepted, and the next block writes from index 0.
    ASSERT_TRUE (rec().arm (0.05));
    play (processor, programme, 0, 4096);
    ASSERT_EQ (state(), Recorder::full);

    ASSERT_TRUE (rec().arm (0.05));
    play (processor, programme, 10000, 512);
    EXPECT_EQ (position(), 512);
    EXPECT_EQ (state(), Recorder::recording);
    EXPECT_EQ (rec().left[0], programme.left[10000]);
}

TEST_F (AssistRecorderTest, PrepareToPlayAbandonsACapture)
{
    ASSERT_TRUE (rec().arm (1.0));
    play (processor, programme, 0, 1024);
    ASSERT_EQ (state(), Recorder::recording);

    // A new rate and block size drop the capture in progress and any pending command, and the
    // recorder picks up the new rate.
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (state(), Recorder::idle);
    EXPECT_EQ (rec().command.load(), Recorder::none);
    EXPECT_EQ (rec().sampleRate.load(), 96000.0);

    // Nothing more is captured until the next start.
    const auto before = position();
    // The blocks now match the newly prepared size of 256.
    play (processor, programme, 1024, 1024, 256);
    EXPECT_EQ (position(), before);
}

TEST_F (AssistRecorderTest, ArmingWhilePendingOrRecordingIsRefused)
{
    ASSERT_TRUE (rec().arm (1.0));
    EXPECT_FALSE (rec().arm (2.0)) << "a start command is pending";
    // A refused arm leaves the capacity from the accepted one unchanged.
    EXPECT_EQ (rec().capacity, 48000);

    play (processor, programme, 0, 512);
    EXPECT_FALSE (rec().arm (2.0)) << "recording";

    rec().requestStop();
    EXPECT_FALSE (rec().arm (2.0)) << "a stop command is pending";
    // This block is where the pending stop is carried out; only after it does arming work again,
    // with the capacity resized to 2 s, or 96000 frames.
    play (processor, programme, 0, 512);
    EXPECT_TRUE (rec().arm (2.0)) << "idle again";
    EXPECT_EQ (rec().capacity, 96000);
}

TEST_F (AssistRecorderTest, MonoCapturesTheOneChannelIntoBoth)
{
    mg::QuellorProcessor mono;
    // With a mono layout the buffer has one channel, which the recorder copies into both its left
    // and right stores.
    ASSERT_TRUE (mono.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    mono.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (mono.recorder.arm (1.0));

    juce::AudioBuffer<float> buffer (1, 512);
    std::copy_n (programme.left.begin(), 512, buffer.getWritePointer (0));
    juce::MidiBuffer midi;
    mono.processBlock (buffer, midi);

    ASSERT_EQ (mono.recorder.writePosition.load(), 512);
    for (size_t i = 0; i < 512; ++i)
    {
        EXPECT_EQ (mono.recorder.left[i], programme.left[i]);
        EXPECT_EQ (mono.recorder.right[i], programme.left[i]);
    }
}
