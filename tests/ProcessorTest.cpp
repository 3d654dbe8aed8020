/*
 * Tests of the plug-in processor and its output guard, driven through the same calls a host makes:
 * prepareToPlay, processBlock on buffers the test fills, parameter writes, program changes, state
 * save and load, and listener callbacks. Most tests compare outputs sample for sample, either
 * against fixed numbers (latencies of 579, 618 and 1098 samples at 44.1, 48 and 96 kHz) or against
 * a second instance prepared fresh with the same settings. The helpers in the first anonymous
 * namespace make the chain a pure delay, play a signal through it in blocks, and measure where an
 * impulse comes out. The concurrency test runs audio and automation on their own threads while
 * this thread saves and loads state; its threads must be joined before the processor goes away.
 */
#include "editor/ParameterBridge.h"
#include "plugin/OutputGuard.h"
#include "plugin/QuellorProcessor.h"

#include "ParameterAccess.h"
#include "PlayingThread.h"
#include "Slowdown.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testparams::raw;
using testparams::set;

namespace
{
/** Both stages and dither off: the processor is a pure delay. */
void makeTransparent (mg::QuellorProcessor& p)
{
    // With clip, limit and dither off, the tests expect the reported latency to be exactly where
    // an impulse leaves, with its amplitude unchanged and silence everywhere else.
    set (p, "clipOn", 0);
    set (p, "limitOn", 0);
    set (p, "dither", 0);
}

// The tests set info directly before each block; an empty Optional stands for a host that gives no
// position at all.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    // Returns whatever the test stored last, so each block sees the position set just before it.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

void runBlock (mg::QuellorProcessor& p, juce::AudioBuffer<float>& buffer)
{
    // Left empty: the processor accepts no MIDI (checked in ProgramsAndBasics).
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

/** Plays a signal through both channels in blocks; the output. */
testsignals::Stereo playThrough (mg::QuellorProcessor& p, const testsignals::Channel& signal, int block)
{
    // Starts as copies of the signal and is processed in place, block by block, so what is
    // returned is the output.
    testsignals::Stereo out { signal, signal };
    for (size_t start = 0; start < signal.size(); start += (size_t) block)
    {
        // The last block may be shorter: for example, 1000 samples in blocks of 512 play as 512,
        // then 488.
        const auto n = (int) std::min ((size_t) block, signal.size() - start);
        float* channels[] = { out.left.data() + start, out.right.data() + start };
        // A buffer made from existing channel pointers refers to that memory and does not copy it,
        // so processBlock writes straight into out.
        juce::AudioBuffer<float> view (channels, 2, n);
        runBlock (p, view);
    }
    return out;
}

/** What an instance did after being prepared at a rate. */
struct PreparedRun
{
    // Compared with impulseAt: the reported latency must equal the measured one.
    int reported = 0;  // the latency it reported
    int impulseAt = 0; // where the impulse came out
    float impulsePeak = 0.0f;
    // Any sample other than the impulse's that is not exactly zero, in the left channel only.
    int strays = 0; // other samples that were not silent
    // Left and right output identical sample for sample.
    bool sidesAgree = false;
    // Output of the sine played after the reset to defaults.
    testsignals::Stereo sine;
};

/** Prepares at the rate with every stage transparent and sends an impulse
    through; then plays a sine with every setting at its default. */
PreparedRun prepareAndPlay (mg::QuellorProcessor& p, double rate)
{
    constexpr int block = 512;
    makeTransparent (p);
    // The stored rate and block size are set as well as the preparation, as a host does.
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    PreparedRun run;
    run.reported = p.getLatencySamples();
    // Eight blocks (4096 samples) leave room for the largest latency tested, 1098 samples at 96
    // kHz.
    testsignals::Channel impulse ((size_t) (8 * block), 0.0f);
    impulse[0] = 0.5f;
    const auto heard = playThrough (p, impulse, block);
    // Ranked by magnitude; std::max_element returns the first of equal maxima.
    const auto loudest = std::max_element (heard.left.begin(), heard.left.end(),
                                           [] (float a, float b) { return std::abs (a) < std::abs (b); });
    run.impulseAt = (int) (loudest - heard.left.begin());
    run.impulsePeak = *loudest;
    for (size_t i = 0; i < heard.left.size(); ++i)
        if (i != (size_t) run.impulseAt && heard.left[i] != 0.0f)
            ++run.strays;
    // Only the left channel is searched, so this equality extends the impulse checks to the right.
    run.sidesAgree = heard.left == heard.right;

    // Program 0 puts every parameter back to its default (tested below), undoing makeTransparent
    // before the sine.
    p.setCurrentProgram (0);
    // One second of a 997 Hz sine, so the rate-dependent behaviour of the default chain is
    // exercised.
    run.sine = playThrough (p, testsignals::sine (997.0, -10.0, rate, 1.0), block);
    return run;
}

/** RMS level of the second half, in dB. */
double secondHalfLevelDb (const testsignals::Channel& c)
{
    // Only the second half counts, leaving out the silent latency and settling at the start.
    const auto from = c.size() / 2;
    double sum = 0.0;
    for (size_t i = from; i < c.size(); ++i)
        sum += (double) c[i] * (double) c[i];
    // The 1e-30 keeps log10 finite for silence: an all-zero half reads as 10·log10(1e-30) = -300
    // dB.
    return 10.0 * std::log10 (sum / (double) (c.size() - from) + 1e-30);
}
} // namespace

TEST (OutputGuard, SilencesRunawayBlocksAndRecovers)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value;
        int channel;
        bool trips;
    };
    // The boundary is a magnitude of 1000: exactly ±1000 and 999.5 pass, anything beyond, infinity
    // or NaN trips, on either channel.
    const Case cases[] = {
        { 1000.0f, 0, false },
        { -1000.0f, 1, false },
        { 999.5f, 0, false },
        { 1000.0001f, 0, true },
        { -1000.0001f, 1, true },
        { inf, 1, true },
        { -inf, 0, true },
        { nan, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Every sample starts at 0.25; one sample, sample 40 of the case's channel, then gets the
        // case's value.
        juce::AudioBuffer<float> buffer (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, 0.25f);
        int recoveries = 0;
        {
            // The value is written after the Scope is made and still trips, so the check happens
            // when the Scope is destroyed at the closing brace.
            mg::OutputGuard::Scope guard (buffer, [&recoveries] { ++recoveries; });
            buffer.setSample (c.channel, 40, c.value);
        }
        // The callback runs exactly once for a trip and never for a pass.
        EXPECT_EQ (recoveries, c.trips ? 1 : 0);
        if (c.trips)
        {
            // A trip silences the whole buffer, both channels, not just the channel with the
            // runaway sample.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
        }
        else
        {
            // A pass leaves the other channel untouched.
            EXPECT_EQ (buffer.getSample (1 - c.channel, 3), 0.25f);
        }
    }
}

TEST (Processor, OutputGuardRebuildsTheEngineInsideTheCallback)
{
    mg::QuellorProcessor p;
    makeTransparent (p);
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    auto feed = [&] (float v) {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), v, 512);
        runBlock (p, buffer);
    };
    auto silent = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                if (buffer.getSample (ch, i) != 0.0f)
                    return false;
        return true;
    };

    // A constant 1000 comes out exactly (unity gains), so it passes the guard.
    for (int k = 0; k < 4; ++k)
        feed (1000.0f);
    EXPECT_EQ (buffer.getSample (0, 511), 1000.0f);
    EXPECT_EQ (buffer.getSample (1, 0), 1000.0f);

    // Slightly more trips it once it reaches the output (after the latency).
    bool tripped = false;
    // The loop stops at the first silenced block; three blocks (1536 samples) are enough for the
    // runaway input to reach the output.
    for (int k = 0; k < 3 && ! tripped; ++k)
    {
        feed (1000.0001f);
        tripped = silent();
    }
    ASSERT_TRUE (tripped);

    // The engine came back empty: new programme emerges after the latency
    // instead of the old runaway samples tripping the guard again.
    feed (0.5f);
    feed (0.5f);
    feed (0.5f);
    // The third block starts 1024 samples after the first 0.5 went in, past the latency, so all of
    // it is new programme.
    EXPECT_EQ (buffer.getSample (0, 100), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 511), 0.5f);
    // The rebuild keeps the block size it was prepared for.
    EXPECT_EQ (p.engine.getPreparedBlockSize(), 512);
}

TEST (Processor, RecoveryLeavesTheEngineAsPreparationDoes)
{
    // A runaway block must leave no trace: after it, the processor must play
    // exactly what a freshly prepared one plays, every filter, ring, smoother
    // and dither generator included, live and offline, at settings where each
    // of them is at work.
    struct Case
    {
        bool offline;
        int osChoice;
        int dither;
        float limitGain;
        bool delta;
    };
    // Each case changes the mode, the oversampling choice, the dither, the limiter gain and delta,
    // so that different stages hold state when the trip comes.
    const Case cases[] = { { false, 3, 1, 9.0f, false }, { false, 4, 2, 4.0f, true }, { true, 7, 2, 12.0f, false }, { true, 0, 1, 6.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.offline ? "offline" : "live") + " os " + juce::String (c.osChoice));
        auto configure = [&c] (mg::QuellorProcessor& p) {
            // The oversampling choice is set on the parameter for the mode the case runs in,
            // offline or live.
            set (p, c.offline ? "osRender" : "osLive", (float) c.osChoice);
            set (p, "dither", (float) c.dither);
            set (p, "limitGain", c.limitGain);
            set (p, "clipThreshold", -9.0f);
            set (p, "delta", c.delta ? 1.0f : 0.0f);
            // Set before prepareToPlay, so the preparation sees the mode.
            p.setNonRealtime (c.offline);
            p.setRateAndBufferSizeDetails (48000.0, 512);
            p.prepareToPlay (48000.0, 512);
        };
        mg::QuellorProcessor tripped, fresh;
        configure (tripped);
        configure (fresh);

        juce::AudioBuffer<float> buffer (2, 512);
        auto fill = [&buffer] (int k) {
            // Two sines on each channel, shifted between channels, so the two sides differ. The
            // sample index runs on with k, so a given k always gives the same block.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.9f * std::sin (0.013f * (float) (k * 512 + i) + 0.7f * (float) ch) + 0.3f * std::sin (0.71f * (float) (k * 512 + i)));
        };

        // History everywhere, then a sample that trips the guard once it
        // reaches the output, a latency later.
        for (int k = 0; k < 20; ++k)
        {
            fill (k);
            // Twenty blocks of 512 samples (10240 in all) fill every ring and smoother with
            // history.
            runBlock (tripped, buffer);
        }
        bool silenced = false;
        for (int k = 20; k < 24 && ! silenced; ++k)
        {
            fill (k);
            if (k == 20)
                buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
            runBlock (tripped, buffer);
            silenced = buffer.getMagnitude (0, 512) == 0.0f;
        }
        ASSERT_TRUE (silenced) << "the runaway block was not silenced";

        juce::AudioBuffer<float> other (2, 512);
        // k restarts at 0, so both instances get the same input from here on, as if the tripped
        // one had just been prepared.
        for (int k = 0; k < 12; ++k)
        {
            fill (k);
            // Copied before either runs, since each block is processed in place.
            other.makeCopyOf (buffer);
            runBlock (tripped, buffer);
            runBlock (fresh, other);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), other.getSample (ch, i)) << "block " << k << ", channel " << ch << ", sample " << i;
        }
        // The meters must agree too, so the recovery also cleared their history.
        EXPECT_EQ (tripped.engine.meters.truePeakLeftDb.load(), fresh.engine.meters.truePeakLeftDb.load());
        EXPECT_EQ (tripped.engine.meters.loudnessMomentary.load(), fresh.engine.meters.loudnessMomentary.load());
        EXPECT_EQ (tripped.engine.getPreparedBlockSize(), 512);
    }
}

TEST (Processor, SmallAnnouncedBlocksPrepareForSixteen)
{
    mg::QuellorProcessor p;
    // An announced block size under 16 is prepared as 16; larger ones are prepared as given.
    p.prepareToPlay (48000.0, 8);
    EXPECT_EQ (p.engine.getPreparedBlockSize(), 16);
    p.prepareToPlay (44100.0, 1024);
    EXPECT_EQ (p.engine.getPreparedBlockSize(), 1024);
}

TEST (Processor, AHostPreparingAt48kHzHearsOfNoLatencyChange)
{
    struct LatencyChanges : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { count += d.latencyChanged ? 1 : 0; }
        int count = 0;
    };
    mg::QuellorProcessor p;
    // The 48 kHz latency is already reported before any preparation.
    EXPECT_EQ (p.getLatencySamples(), 618) << "reported from construction on";
    LatencyChanges changes;
    p.addListener (&changes);
    p.prepareToPlay (48000.0, 1024);
    // Preparing at 48 kHz keeps 618, so listeners hear of no change.
    EXPECT_EQ (changes.count, 0);
    p.prepareToPlay (44100.0, 1024);
    // 44.1 kHz moves the latency to 579 and notifies once.
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (p.getLatencySamples(), 579);
    p.removeListener (&changes);
}

TEST (Processor, ReportsTheFixedLatencyWhateverTheSettings)
{
    struct Case
    {
        double rate;
        int latency;
    };
    for (auto c : { Case { 44100.0, 579 }, Case { 48000.0, 618 }, Case { 96000.0, 1098 } })
    {
        mg::QuellorProcessor p;
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.rate;

        // Settings that could change the delay (lookahead, oversampling, clip) are moved, then
        // applied by a block and a new preparation; the reported latency stays the same.
        set (p, "limitLookahead", 10.0f);
        set (p, "osLive", 0);
        set (p, "osRender", 7);
        set (p, "clipOn", 0);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        runBlock (p, buffer);
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.rate;
    }
}

TEST (Processor, PreparedAgainAtAnotherRateWhileRunning)
{
    // A host that changes its rate prepares the running instance again. Then
    // the latency it reports must be where an impulse leaves the transparent
    // chain, nothing of the old rate's audio may come out, and a sine must
    // come through as it does through an instance that only ever ran at the
    // new rate.
    mg::QuellorProcessor running;
    for (const auto rate : { 44100.0, 96000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // The same instance is prepared again at each rate in turn: 44.1, then 96, then 48 kHz.
        const auto again = prepareAndPlay (running, rate);
        mg::QuellorProcessor freshInstance;
        // A new instance prepared only at this rate is the reference.
        const auto first = prepareAndPlay (freshInstance, rate);

        EXPECT_EQ (again.reported, again.impulseAt);
        EXPECT_EQ (first.reported, first.impulseAt);
        EXPECT_EQ (again.reported, first.reported);
        // The impulse comes through unchanged in amplitude.
        EXPECT_EQ (again.impulsePeak, 0.5f);
        EXPECT_EQ (again.strays, 0) << "other samples than the impulse came out";
        EXPECT_TRUE (again.sidesAgree);

        // At default settings no output sample is non-finite or beyond ±1.
        for (const auto* side : { &again.sine.left, &again.sine.right })
            for (const auto x : *side)
                ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f) << x;
        const auto expected = secondHalfLevelDb (first.sine.left);
        EXPECT_GT (expected, -30.0) << "the sine did not come through";
        // The re-prepared instance must match the fresh one within 0.01 dB on each side.
        EXPECT_NEAR (secondHalfLevelDb (again.sine.left), expected, 0.01);
        EXPECT_NEAR (secondHalfLevelDb (again.sine.right), secondHalfLevelDb (first.sine.right), 0.01);
    }
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    mg::QuellorProcessor p;
    using CS = juce::AudioChannelSet;
    struct Case
    {
        CS in, out;
        bool ok;
    };
    // Only matching mono or matching stereo pairs are accepted; a disabled bus on either side is
    // refused.
    const Case cases[] = {
        { CS::mono(), CS::mono(), true },
        { CS::stereo(), CS::stereo(), true },
        { CS::mono(), CS::stereo(), false },
        { CS::stereo(), CS::mono(), false },
        { CS::create5point1(), CS::create5point1(), false },
        { CS::disabled(), CS::stereo(), false },
        { CS::stereo(), CS::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, MonoRunsTheLeftChannelAsBothSides)
{
    const auto signal = testsignals::sine (220.0, 3.0, 48000.0, 0.5);

    mg::QuellorProcessor stereo;
    stereo.prepareToPlay (48000.0, 512);
    mg::QuellorProcessor mono;
    // setBusesLayout must accept mono in and mono out, or the comparison below would be
    // meaningless.
    ASSERT_TRUE (mono.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    mono.prepareToPlay (48000.0, 512);

    // Half a second at 48 kHz is 24000 samples: 46 full blocks (23552 samples) are played, and the
    // last 448 are dropped by the loop condition.
    for (size_t start = 0; start + 512 <= signal.size(); start += 512)
    {
        juce::AudioBuffer<float> s (2, 512), m (1, 512);
        for (int i = 0; i < 512; ++i)
        {
            s.setSample (0, i, signal[start + (size_t) i]);
            s.setSample (1, i, signal[start + (size_t) i]);
            m.setSample (0, i, signal[start + (size_t) i]);
        }
        runBlock (stereo, s);
        runBlock (mono, m);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (m.getSample (0, i), s.getSample (0, i));
    }
}

TEST (Processor, HostTimeSignatureSetsTheBarLength)
{
    struct Case
    {
        int num, den;
        double quarters;
    };
    // Bar length in quarter notes is numerator × 4 / denominator: 6/8 gives 3 and 7/4 gives 7. The
    // 4/0 case keeps the 3 from the case before.
    const Case cases[] = { { 6, 8, 3.0 }, { 7, 4, 7.0 }, { 3, 4, 3.0 }, { 4, 0, 3.0 } }; // a zero denominator is ignored

    mg::QuellorProcessor p;
    p.prepareToPlay (48000.0, 64);
    FakePlayHead head;
    p.setPlayHead (&head);
    // Before any block reads a position, the defaults are 4 quarter notes per bar and 120 BPM.
    EXPECT_EQ (p.quarterNotesPerBar.load(), 4.0);
    EXPECT_EQ (p.hostTempoBpm.load(), 120.0);

    for (const auto& c : cases)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.num, c.den });
        info.setBpm (97.5);
        head.info = info;
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        runBlock (p, buffer);
        EXPECT_DOUBLE_EQ (p.quarterNotesPerBar.load(), c.quarters) << c.num << "/" << c.den;
        EXPECT_DOUBLE_EQ (p.hostTempoBpm.load(), 97.5);
    }

    // A host without a position leaves the last values alone.
    head.info = {};
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    runBlock (p, buffer);
    // Still 3 from the last accepted signature.
    EXPECT_DOUBLE_EQ (p.quarterNotesPerBar.load(), 3.0);
    p.setPlayHead (nullptr);
}

TEST (Processor, TransportStartRestartsTheMeasurementsOnce)
{
    mg::QuellorProcessor p;
    // Blocks of 480 samples, so the 0.01-second sine fills each block exactly.
    p.prepareToPlay (48000.0, 480);
    FakePlayHead head;
    p.setPlayHead (&head);
    const auto sine = testsignals::sine (997.0, -10.0, 48000.0, 0.01);

    auto play = [&] (bool playing, int blocks) {
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (playing);
        head.info = info;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 480);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (sine.begin(), sine.end(), buffer.getWritePointer (ch));
            runBlock (p, buffer);
        }
    };

    // 200 blocks of 480 samples at 48 kHz are 2 seconds.
    play (false, 200); // 2 s while stopped: integrated loudness is measured
    EXPECT_GT (p.engine.meters.loudnessIntegrated.load(), -30.0f);

    play (true, 1); // transport starts: the statistics restart
    // -100 is what the meter reads after a restart, before anything is measured.
    EXPECT_EQ (p.engine.meters.loudnessIntegrated.load(), -100.0f);

    // Only the change from stopped to playing restarts; further playing blocks do not.
    play (true, 200); // keeps playing: measured again, and no further restart
    EXPECT_GT (p.engine.meters.loudnessIntegrated.load(), -30.0f);
    play (true, 1);
    EXPECT_GT (p.engine.meters.loudnessIntegrated.load(), -30.0f);
    p.setPlayHead (nullptr);
}

TEST (Processor, TheDefaultProgramPutsEveryParameterBackToItsDefault)
{
    mg::QuellorProcessor p;
    testparams::set (p, "inputGain", 7.5f);
    testparams::set (p, "clipOn", 0.0f);
    testparams::set (p, "limitGain", 12.0f);
    ASSERT_EQ (testparams::raw (p, "inputGain"), 7.5f);

    // Only program 0 exists; any other index is ignored.
    p.setCurrentProgram (1); // no such program: nothing changes
    EXPECT_EQ (testparams::raw (p, "inputGain"), 7.5f);

    p.setCurrentProgram (0);
    // Every parameter, including the switch and the gains set above, matches its default.
    for (auto* parameter : p.getParameters())
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (64);
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST (Processor, ProgramsAndBasics)
{
    mg::QuellorProcessor p;
    EXPECT_EQ (p.getName(), "Quellor");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

namespace
{
/** Threads stopped and joined however the test ends. */
struct JoinedThreads
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> running;

    ~JoinedThreads()
    {
        // Set before the joins, so threads that poll stop can leave their loops; it also runs when
        // an ASSERT leaves the test early.
        stop = true;
        for (auto& t : running)
            t.join();
    }
};

/** A saved state parsed by the framework's own reader: every parameter once,
    each with a finite value inside its range, and nothing else. */
testing::AssertionResult holdsEveryParameter (const juce::MemoryBlock& state)
{
    // Parsed by the framework's reader, as the framework would restore it; null for a block that
    // is not a state.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || ! xml->hasTagName ("PARAMS"))
        return testing::AssertionFailure() << "not a state";
    std::map<std::string, int> seen;
    for (int i = 0; i < xml->getNumChildElements(); ++i)
    {
        const auto* entry = xml->getChildElement (i);
        const auto id = entry->getStringAttribute ("id").toStdString();
        const auto* info = mg::findParameter (id);
        // An id missing from the parameter table fails.
        if (info == nullptr)
            return testing::AssertionFailure() << "an entry for " << id;
        // A missing value attribute reads as NaN and fails the finiteness check.
        const auto value = entry->getDoubleAttribute ("value", std::nan (""));
        if (! std::isfinite (value) || value < (double) info->start || value > (double) info->end)
            return testing::AssertionFailure() << id << " saved as " << value;
        ++seen[id];
    }
    for (const auto& info : mg::parameterTable)
        if (const auto times = seen[std::string (info.id)]; times != 1)
            return testing::AssertionFailure() << info.id << " saved " << times << " times";
    return testing::AssertionSuccess();
}
} // namespace

TEST (ProcessorConcurrency, StateSavedWhileAudioRuns)
{
    // The host saves and loads the state on its own thread while audio plays
    // on another and automation arrives on a third. Built with the thread
    // sanitizer (scripts/test-tsan) this is also a race detector.
    constexpr int blockSize = 256;
    mg::QuellorProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, blockSize);
    p.prepareToPlay (48000.0, blockSize);

    // Two valid states to load in turn, each saved by an instance of its own.
    std::array<juce::MemoryBlock, 2> states;
    {
        // Saved by their own instances before any thread starts; a and b are destroyed at the
        // closing brace.
        mg::QuellorProcessor a, b;
        set (a, "limitGain", 9.0f);
        set (a, "osLive", 1.0f);
        set (b, "clipThreshold", -12.0f);
        set (b, "limitStyle", 0.0f);
        a.getStateInformation (states[0]);
        b.getStateInformation (states[1]);
    }

    // blocks is counted by the audio thread and rounds by the automation thread; both show that
    // the threads are making progress.
    std::atomic<int> blocks { 0 }, rounds { 0 };
    std::atomic<bool> finite { true };
    // Declared after p, so it is destroyed first and its threads are joined before p goes away.
    auto threads = std::make_unique<JoinedThreads>();
    auto& stop = threads->stop;

    // finite is only read after the threads have been joined.
    threads->running.emplace_back ([&] { mg::test::play (p, stop, finite, { 0.5f, false, &blocks }); });
    threads->running.emplace_back ([&] {
        // Every parameter but the shared oversampling switch, which would move
        // the choice other tests of this process read.
        const juce::AudioProcessorParameter* shared = p.parameters.getParameter ("osGlobal");
        const float positions[] = { 0.0f, 0.3f, 0.7f, 1.0f };
        for (size_t pass = 0; ! stop.load(); ++pass)
        {
            // k starts at the pass number, so the positions rotate between passes: in pass 0 the
            // first parameter gets 0.0 and the second 0.3; in pass 1 the first gets 0.3.
            auto k = pass;
            for (auto* param : p.getParameters())
                if (param != shared)
                    param->setValueNotifyingHost (positions[k++ % 4]);
            ++rounds;
        }
    });

    // Both under way before the state work starts, and both still moving
    // when it ends, so the saves and loads overlapped them.
    const auto deadline = mg::test::deadlineAfter (60000);
    const auto bothMovedSince = [&] (int blocksSeen, int roundsSeen) {
        // Waits until both counters exceed the given counts; returns false once the deadline has
        // passed.
        while (blocks.load() <= blocksSeen || rounds.load() <= roundsSeen)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    ASSERT_TRUE (bothMovedSince (0, 0)) << "the audio or the automation thread did not start";

    const auto blocksBefore = blocks.load(), roundsBefore = rounds.load();
    // 400 save and load rounds, loading states[0] and states[1] in turn.
    for (int k = 0; k < 400; ++k)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        // Each save taken during the writes must still hold every parameter exactly once, with a
        // finite value inside its range.
        ASSERT_TRUE (holdsEveryParameter (saved)) << "save " << k;
        const auto& next = states[(size_t) k % states.size()];
        p.setStateInformation (next.getData(), (int) next.getSize());
    }
    EXPECT_TRUE (bothMovedSince (blocksBefore, roundsBefore)) << "the audio or the automation thread stalled";

    // Stops and joins both threads, so no automation overwrites the states loaded below.
    threads.reset();
    EXPECT_TRUE (finite.load());

    // Everything stopped, a state still applies in full.
    p.setStateInformation (states[0].getData(), (int) states[0].getSize());
    // Compared within 1e-4, since the value goes through a normalised round trip.
    EXPECT_NEAR (raw (p, "limitGain"), 9.0f, 1e-4f);
    EXPECT_EQ (raw (p, "osLive"), 1.0f);
    p.setStateInformation (states[1].getData(), (int) states[1].getSize());
    EXPECT_NEAR (raw (p, "clipThreshold"), -12.0f, 1e-4f);
    EXPECT_EQ (raw (p, "limitStyle"), 0.0f);
}

TEST (Processor, UnderLv2EveryValueIsAnnouncedWhenTheHostActivatesItAndAfterARestore)
{
    struct Heard : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            values[index] = value;
            ++count;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> values;
        int count = 0;
    };

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        // This setting applies to the next instance constructed; it is reset right after, so later
        // instances in this process are not taken for that wrapper.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper); // as the format's wrapper does
        auto processor = std::make_unique<mg::QuellorProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        const auto lv2 = wrapper == juce::AudioProcessor::wrapperType_LV2;
        const auto& params = processor->getParameters();

        // The wrapper listens from right after it has made the processor,
        // then the host activates it.
        Heard heard;
        processor->addListener (&heard);
        // Construction and adding a listener announce nothing.
        EXPECT_EQ (heard.count, 0);
        processor->prepareToPlay (44100.0, 512);
        if (lv2)
        {
            // Under LV2, preparation announces every parameter, each with its current value.
            ASSERT_EQ (heard.values.size(), (size_t) params.size());
            for (auto* p : params)
                EXPECT_EQ (heard.values[p->getParameterIndex()], p->getValue()) << p->getName (100);
            // Values are announced in the normalised 0..1 form that getValue returns; limitGain's
            // is checked against 4/24.
            EXPECT_NEAR (heard.values[processor->parameters.getParameter ("limitGain")->getParameterIndex()], 4.0f / 24.0f, 1e-6f);
        }
        else
        {
            EXPECT_EQ (heard.count, 0) << "only LV2 hosts need the announcement";
        }

        // A restore announces them all again, those it left as they were included.
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        // Cleared so that only the restore's announcements count; under LV2 it announces every
        // parameter, even those it left unchanged.
        heard.values.clear();
        processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (heard.values.size(), lv2 ? (size_t) params.size() : 0u);
        processor->removeListener (&heard);
    }
}

TEST (Processor, EditsMadeInsideThePluginTellTheHostTheSessionChanged)
{
    // Hosts that mark a session changed only when the plug-in says so (Ardour
    // 7 with the LV2) must hear it from every edit made inside the plug-in,
    // once that edit ends, and never from their own automation or restores.
    struct Heard : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++changes;
        }
        int changes = 0;
    };

    struct Case
    {
        const char* name;
        std::function<void (mg::QuellorProcessor&, mg::ParameterBridge&)> action;
        bool changed;
    };
    // Edits made inside the plug-in (bridge calls, proposals, the default program) must signal a
    // change; the host's own automation, restores and activation must not.
    const Case cases[] = {
        { "a switch on the page", [] (auto&, auto& bridge) { bridge.setBool ("limitOn", false); }, true },
        { "a choice on the page", [] (auto&, auto& bridge) { bridge.setChoice ("limitStyle", 2); }, true },
        { "a knob dragged on the page, once the drag ends", [] (auto&, auto& bridge) {
             // Two updates in one drag, then ending idle gestures closes it; the standalone check
             // below shows that nothing is signalled before that end.
             bridge.setFloat ("clipThreshold", -6.0, 1);
             bridge.setFloat ("clipThreshold", -7.0, 2);
             bridge.endIdleGestures (10, 3); },
          true },
        { "ASSIST's proposal", [] (auto& p, auto&) { p.setProposedSettings ({ 3.0f, -5.0f, 7.0f }); }, true },
        { "the default program", [] (auto& p, auto&) { p.setCurrentProgram (0); }, true },
        { "the host's automation", [] (auto& p, auto&) {
             auto* gain = p.parameters.getParameter ("limitGain");
             // A host write through setValueNotifyingHost, converted to the normalised value.
             gain->setValueNotifyingHost (gain->convertTo0to1 (10.0f)); },
          false },
        { "a restore of the host's session", [] (auto& p, auto&) {
             juce::MemoryBlock state;
             p.getStateInformation (state);
             p.setStateInformation (state.getData(), (int) state.getSize()); },
          false },
        { "the host activating it", [] (auto& p, auto&) { p.prepareToPlay (48000.0, 256); }, false },
    };

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper) + juce::String (": ") + c.name);
            // Each case gets a new processor under each wrapper type, so no change signalled by
            // one case counts toward the next.
            juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
            mg::QuellorProcessor processor;
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            mg::ParameterBridge bridge (processor.parameters);
            Heard heard;
            processor.addListener (&heard);
            c.action (processor, bridge);
            // Edits need at least one signal; the host's own actions need exactly none.
            if (c.changed)
                EXPECT_GE (heard.changes, 1);
            else
                EXPECT_EQ (heard.changes, 0);
            processor.removeListener (&heard);
        }

    // A drag still in progress has not changed the session yet.
    mg::QuellorProcessor processor;
    mg::ParameterBridge bridge (processor.parameters);
    Heard heard;
    processor.addListener (&heard);
    bridge.setFloat ("clipThreshold", -6.0, 1);
    EXPECT_EQ (heard.changes, 0);
    bridge.endIdleGestures (10, 3);
    // Exactly one signal once the drag ends.
    EXPECT_EQ (heard.changes, 1);
    processor.removeListener (&heard);
}
