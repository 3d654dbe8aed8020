#include "plugin/OutputGuard.h"
#include "plugin/QuellorProcessor.h"

#include "ParameterAccess.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using testparams::set;

namespace
{
/** Both stages and dither off: the processor is a pure delay. */
void makeTransparent (QuellorProcessor& p)
{
    set (p, "clipOn", 0);
    set (p, "limitOn", 0);
    set (p, "dither", 0);
}

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

void runBlock (QuellorProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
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
        juce::AudioBuffer<float> buffer (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, 0.25f);
        int recoveries = 0;
        {
            mg::OutputGuard::Scope guard (buffer, [&recoveries] { ++recoveries; });
            buffer.setSample (c.channel, 40, c.value);
        }
        EXPECT_EQ (recoveries, c.trips ? 1 : 0);
        if (c.trips)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
        }
        else
        {
            EXPECT_EQ (buffer.getSample (1 - c.channel, 3), 0.25f);
        }
    }
}

TEST (Processor, OutputGuardRebuildsTheEngineInsideTheCallback)
{
    QuellorProcessor p;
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
    EXPECT_EQ (buffer.getSample (0, 100), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 511), 0.5f);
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
    const Case cases[] = { { false, 3, 1, 9.0f, false }, { false, 4, 2, 4.0f, true }, { true, 7, 2, 12.0f, false }, { true, 0, 1, 6.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.offline ? "offline" : "live") + " os " + juce::String (c.osChoice));
        auto configure = [&c] (QuellorProcessor& p) {
            set (p, c.offline ? "osRender" : "osLive", (float) c.osChoice);
            set (p, "dither", (float) c.dither);
            set (p, "limitGain", c.limitGain);
            set (p, "clipThreshold", -9.0f);
            set (p, "delta", c.delta ? 1.0f : 0.0f);
            p.setNonRealtime (c.offline);
            p.setRateAndBufferSizeDetails (48000.0, 512);
            p.prepareToPlay (48000.0, 512);
        };
        QuellorProcessor tripped, fresh;
        configure (tripped);
        configure (fresh);

        juce::AudioBuffer<float> buffer (2, 512);
        auto fill = [&buffer] (int k) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.9f * std::sin (0.013f * (float) (k * 512 + i) + 0.7f * (float) ch) + 0.3f * std::sin (0.71f * (float) (k * 512 + i)));
        };

        // History everywhere, then a sample that trips the guard once it
        // reaches the output, a latency later.
        for (int k = 0; k < 20; ++k)
        {
            fill (k);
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
        for (int k = 0; k < 12; ++k)
        {
            fill (k);
            other.makeCopyOf (buffer);
            runBlock (tripped, buffer);
            runBlock (fresh, other);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), other.getSample (ch, i)) << "block " << k << ", channel " << ch << ", sample " << i;
        }
        EXPECT_EQ (tripped.engine.meters.truePeakLeftDb.load(), fresh.engine.meters.truePeakLeftDb.load());
        EXPECT_EQ (tripped.engine.meters.loudnessMomentary.load(), fresh.engine.meters.loudnessMomentary.load());
        EXPECT_EQ (tripped.engine.getPreparedBlockSize(), 512);
    }
}

TEST (Processor, SmallAnnouncedBlocksPrepareForSixteen)
{
    QuellorProcessor p;
    p.prepareToPlay (48000.0, 8);
    EXPECT_EQ (p.engine.getPreparedBlockSize(), 16);
    p.prepareToPlay (44100.0, 1024);
    EXPECT_EQ (p.engine.getPreparedBlockSize(), 1024);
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
        QuellorProcessor p;
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.rate;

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

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    QuellorProcessor p;
    using CS = juce::AudioChannelSet;
    struct Case
    {
        CS in, out;
        bool ok;
    };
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

    QuellorProcessor stereo;
    stereo.prepareToPlay (48000.0, 512);
    QuellorProcessor mono;
    ASSERT_TRUE (mono.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    mono.prepareToPlay (48000.0, 512);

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
    const Case cases[] = { { 6, 8, 3.0 }, { 7, 4, 7.0 }, { 3, 4, 3.0 }, { 4, 0, 3.0 } }; // a zero denominator is ignored

    QuellorProcessor p;
    p.prepareToPlay (48000.0, 64);
    FakePlayHead head;
    p.setPlayHead (&head);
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
    EXPECT_DOUBLE_EQ (p.quarterNotesPerBar.load(), 3.0);
    p.setPlayHead (nullptr);
}

TEST (Processor, TransportStartRestartsTheMeasurementsOnce)
{
    QuellorProcessor p;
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

    play (false, 200); // 2 s while stopped: integrated loudness is measured
    EXPECT_GT (p.engine.meters.loudnessIntegrated.load(), -30.0f);

    play (true, 1); // transport starts: the statistics restart
    EXPECT_EQ (p.engine.meters.loudnessIntegrated.load(), -100.0f);

    play (true, 200); // keeps playing: measured again, and no further restart
    EXPECT_GT (p.engine.meters.loudnessIntegrated.load(), -30.0f);
    play (true, 1);
    EXPECT_GT (p.engine.meters.loudnessIntegrated.load(), -30.0f);
    p.setPlayHead (nullptr);
}

TEST (Processor, TheDefaultProgramPutsEveryParameterBackToItsDefault)
{
    QuellorProcessor p;
    testparams::set (p, "inputGain", 7.5f);
    testparams::set (p, "clipOn", 0.0f);
    testparams::set (p, "limitGain", 12.0f);
    ASSERT_EQ (testparams::raw (p, "inputGain"), 7.5f);

    p.setCurrentProgram (1); // no such program: nothing changes
    EXPECT_EQ (testparams::raw (p, "inputGain"), 7.5f);

    p.setCurrentProgram (0);
    for (auto* parameter : p.getParameters())
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (64);
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST (Processor, ProgramsAndBasics)
{
    QuellorProcessor p;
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
