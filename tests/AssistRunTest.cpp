// An ASSIST run as the editor drives it: start, the refresh ticks' poll, end.
#include "assist/AssistRun.h"

#include "AssistProgrammes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

using namespace assistprogrammes;
namespace qa = mg::quellor::assist;

namespace
{
constexpr double rate = 48000.0;

class AssistRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (rate, 512);
        // 4/4 at 300 bpm: eight bars are 6.4 s.
        processor.hostTempoBpm.store (300.0);
        processor.quarterNotesPerBar.store (4.0);
    }

    std::unique_ptr<qa::AssistRun> makeRun()
    {
        return std::make_unique<qa::AssistRun> ([this] { return clockMs; },
                                                [this] (const juce::String& line) { logLines.add (line); });
    }

    qa::AssistRun::Send sender()
    {
        return [this] (const juce::String& script) { scripts.add (script); };
    }

    void tick (qa::AssistRun& run)
    {
        clockMs += 33.0;
        run.runScheduledMeterReset (processor, ticks);
        if (run.isRunning())
            run.poll (processor, ticks, sender());
        ++ticks;
    }

    /** Ticks until the worker has finished and its result was taken. */
    void tickUntilIdle (qa::AssistRun& run)
    {
        for (int guard = 0; run.isRunning() && guard < 100000; ++guard)
        {
            tick (run);
            if (run.isSearching() && ! run.isSearchDone())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    /** Lets the audio thread take any pending command, arms on the next tick,
        then plays a full listening time from `from`. */
    void listen (qa::AssistRun& run, size_t from)
    {
        play (processor, programme, from, 512);
        tick (run);
        play (processor, programme, from + 512, (size_t) (6.5 * rate));
        tick (run);
    }

    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    /** The three settings ASSIST proposes, set by hand before a run. */
    void setTheThree (float inputGain, float clipThreshold, float limitGain)
    {
        setValue ("inputGain", inputGain);
        setValue ("clipThreshold", clipThreshold);
        setValue ("limitGain", limitGain);
    }

    void expectTheThree (float inputGain, float clipThreshold, float limitGain)
    {
        EXPECT_NEAR (value ("inputGain"), inputGain, 1e-4);
        EXPECT_NEAR (value ("clipThreshold"), clipThreshold, 1e-4);
        EXPECT_NEAR (value ("limitGain"), limitGain, 1e-4);
    }

    /** What was sent, the listening progress left out. */
    juce::StringArray withoutProgress() const
    {
        juce::StringArray kept;
        for (const auto& s : scripts)
            if (! s.startsWith ("if(window.MG&&MG.setAssist)MG.setAssist('listening',{"))
                kept.add (s);
        return kept;
    }

    void setValue (const char* id, float v)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    mg::QuellorProcessor processor;
    double clockMs = 1000.0;
    int ticks = 100;
    juce::StringArray scripts, logLines;
    const Stereo programme = demo (rate, 20.0);
};
} // namespace

TEST_F (AssistRunTest, StartNeutralisesArmsAndTellsThePage)
{
    setTheThree (5.0f, -9.0f, 7.0f);
    auto run = makeRun();
    run->start (processor, sender());

    EXPECT_EQ (value ("inputGain"), 0.0f);
    EXPECT_EQ (value ("clipThreshold"), 0.0f);
    EXPECT_EQ (value ("limitGain"), 0.0f);
    EXPECT_TRUE (run->isRunning());
    EXPECT_TRUE (run->isArmed());
    EXPECT_NEAR (run->getListenSeconds(), 6.4, 1e-9);
    EXPECT_EQ (processor.recorder.command.load(), qa::Recorder::start);
    EXPECT_EQ (processor.recorder.capacity, (juce::int64) (6.4 * rate));
    EXPECT_EQ (scripts, juce::StringArray ("if(window.MG&&MG.setAssist)MG.setAssist('listening');"));
}

TEST_F (AssistRunTest, ListensSearchesDeliversAndSchedulesTheMeterReset)
{
    setValue ("target", 1.0f);
    setValue ("assistIntensity", 2.0f);
    auto run = makeRun();
    run->start (processor, sender());

    // Silence first: skipped, and the run keeps listening.
    playSilence (processor, 48000);
    tick (*run);
    EXPECT_FALSE (run->isSearching());

    play (processor, programme, 0, (size_t) (3.0 * rate));
    tick (*run);
    EXPECT_FALSE (run->isSearching());
    play (processor, programme, (size_t) (3.0 * rate), (size_t) (4.0 * rate));
    tick (*run);
    ASSERT_TRUE (run->isSearching());
    EXPECT_EQ (processor.recorder.command.load(), qa::Recorder::stop);
    EXPECT_EQ (run->getInput().targetLufs, -9.0f);
    EXPECT_EQ (run->getInput().intensityDb, 4.0f);
    EXPECT_EQ (run->getInput().sampleRate, rate);
    EXPECT_EQ (run->getInput().params.inputGain, 0.0f) << "the snapshot is taken after neutralising";

    tickUntilIdle (*run);
    ASSERT_FALSE (run->isRunning());
    EXPECT_FALSE (run->isSearching());
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_TRUE (logLines[0].startsWith ("Quellor ASSIST: heard 6.4 s, raw ")) << logLines[0];
    EXPECT_TRUE (logLines[0].contains ("(target -9.0)")) << logLines[0];
    const auto sent = withoutProgress();
    ASSERT_EQ (sent.size(), 2);
    EXPECT_TRUE (sent[1].startsWith ("if(window.MG&&MG.assistResult)MG.assistResult({inputGain:")) << sent[1];
    EXPECT_TRUE (sent[1].contains (",limGain:")) << sent[1];
    // While it listened the page heard how much had been heard, 0.0 s (silence) first.
    EXPECT_TRUE (scripts.contains ("if(window.MG&&MG.setAssist)MG.setAssist('listening',{heard:0.0,planned:6.4});"));
    EXPECT_TRUE (scripts.contains ("if(window.MG&&MG.setAssist)MG.setAssist('listening',{heard:3.0,planned:6.4});"));

    // The page applies the proposal; ASSIST itself never wrote the parameters.
    EXPECT_EQ (value ("limitGain"), 0.0f);

    // The meters restart 30 ticks after the result, once.
    const auto due = run->getMeterResetTick();
    EXPECT_EQ (due, ticks - 1 + 30);
    processor.engine.meters.resetRequest.store (false);
    while (ticks < due)
        tick (*run);
    EXPECT_FALSE (processor.engine.meters.resetRequest.load());
    tick (*run);
    EXPECT_TRUE (processor.engine.meters.resetRequest.load());
    EXPECT_EQ (run->getMeterResetTick(), -1);
    processor.engine.meters.resetRequest.store (false);
    tick (*run);
    EXPECT_FALSE (processor.engine.meters.resetRequest.load());
}

TEST_F (AssistRunTest, NothingHeardTimesOutWithTheHeardOnlyLine)
{
    auto run = makeRun();
    run->start (processor, sender());
    playSilence (processor, 4 * 48000);
    clockMs += 16440.0;
    tick (*run);
    EXPECT_TRUE (run->isRunning()) << "16.47 s: still listening";
    tick (*run);
    EXPECT_FALSE (run->isRunning());
    EXPECT_FALSE (run->isSearching());
    EXPECT_EQ (logLines, juce::StringArray ("Quellor ASSIST: heard only 0.0 s of programme in 16.5 s - nothing set"));
    EXPECT_EQ (scripts[scripts.size() - 1], "if(window.MG&&MG.setAssist)MG.setAssist('idle',{why:\"heard only 0.0 s \\u2014 start playback\"});");
    EXPECT_EQ (processor.recorder.command.load(), qa::Recorder::stop);
}

TEST_F (AssistRunTest, TimeoutSearchesWhatWasHeardWhenItIsEnough)
{
    auto run = makeRun();
    run->start (processor, sender());
    play (processor, programme, 0, (size_t) (2.9 * rate));
    clockMs += 16500.0;
    tick (*run);
    EXPECT_FALSE (run->isRunning()) << "2.9 s is less than 3 s";
    EXPECT_TRUE (logLines[0].startsWith ("Quellor ASSIST: heard only 2.9 s of programme in 16.5 s"));

    run->start (processor, sender());
    EXPECT_FALSE (run->isArmed()) << "the earlier run's stop is still pending";
    play (processor, programme, 0, 512);
    tick (*run);
    ASSERT_TRUE (run->isArmed());
    play (processor, programme, 0, (size_t) (4.0 * rate));
    clockMs += 16500.0;
    tick (*run);
    EXPECT_TRUE (run->isSearching());
    tickUntilIdle (*run);
    EXPECT_TRUE (logLines[logLines.size() - 1].startsWith ("Quellor ASSIST: heard 4.0 s")) << logLines.joinIntoString ("\n");
}

TEST_F (AssistRunTest, AnEarlierCaptureIsNeverTakenForANewOne)
{
    auto run = makeRun();
    run->start (processor, sender());
    listen (*run, 0);
    tickUntilIdle (*run);
    play (processor, programme, 0, 512);
    ASSERT_EQ (processor.recorder.state.load(), qa::Recorder::idle);

    // A full recorder from a capture that was never stopped, and a host that
    // has not run a block since the new start.
    ASSERT_TRUE (processor.recorder.arm (6.4));
    play (processor, programme, 0, (size_t) (6.5 * rate));
    ASSERT_EQ (processor.recorder.state.load(), qa::Recorder::full);
    run->start (processor, sender());
    ASSERT_TRUE (run->isArmed());
    for (int i = 0; i < 10; ++i)
        tick (*run);
    EXPECT_FALSE (run->isSearching()) << "the start command has not been taken yet";

    clockMs += 20000.0;
    tick (*run);
    EXPECT_FALSE (run->isRunning());
    EXPECT_TRUE (logLines[logLines.size() - 1].startsWith ("Quellor ASSIST: heard only 0.0 s"));
}

TEST_F (AssistRunTest, NotArmedUntilTheRecorderIsFree)
{
    ASSERT_TRUE (processor.recorder.arm (10.0)); // someone else's start, still pending
    auto run = makeRun();
    run->start (processor, sender());
    EXPECT_FALSE (run->isArmed());
    tick (*run);
    EXPECT_FALSE (run->isArmed());

    play (processor, programme, 0, 512); // takes the pending start: now recording
    tick (*run);
    EXPECT_FALSE (run->isArmed());

    processor.recorder.requestStop();
    play (processor, programme, 0, 512);
    tick (*run);
    EXPECT_TRUE (run->isArmed());
    EXPECT_EQ (processor.recorder.capacity, (juce::int64) (6.4 * rate));
}

TEST_F (AssistRunTest, PressingAssistDuringASearchCancelsJoinsAndListensAgain)
{
    auto run = makeRun();
    run->start (processor, sender());
    listen (*run, 0);
    ASSERT_TRUE (run->isSearching());

    run->start (processor, sender());
    EXPECT_FALSE (run->isSearching()) << "joined";
    EXPECT_FALSE (run->isSearchDone());
    EXPECT_TRUE (run->isRunning());
    EXPECT_EQ (scripts[scripts.size() - 1], "if(window.MG&&MG.setAssist)MG.setAssist('listening');");
    EXPECT_TRUE (logLines.isEmpty()) << "a cancelled search reports nothing";

    // The stop given by the restart is taken, then the new start.
    listen (*run, (size_t) (8.0 * rate));
    EXPECT_TRUE (run->isArmed());
    ASSERT_TRUE (run->isSearching());
    tickUntilIdle (*run);
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_TRUE (scripts[scripts.size() - 1].contains ("MG.assistResult"));
}

TEST_F (AssistRunTest, CancelDuringASearchJoinsAndReturnsToIdle)
{
    auto run = makeRun();
    run->start (processor, sender());
    listen (*run, 0);
    ASSERT_TRUE (run->isSearching());

    run->end (processor, sender());
    EXPECT_FALSE (run->isRunning());
    EXPECT_FALSE (run->isSearching());
    EXPECT_FALSE (run->isSearchDone());
    EXPECT_EQ (scripts[scripts.size() - 1], "if(window.MG&&MG.setAssist)MG.setAssist('idle',{why:\"cancelled \\u2014 settings restored\"});");
    tick (*run);
    EXPECT_TRUE (logLines.isEmpty());
    EXPECT_EQ (run->getMeterResetTick(), -1);
}

TEST_F (AssistRunTest, DestroyingTheRunDuringASearchJoinsTheWorker)
{
    // A thread object destroyed while joinable ends the process, so this test
    // crashes unless the destructor cancels and joins.
    for (int i = 0; i < 3; ++i)
    {
        auto run = makeRun();
        run->start (processor, sender());
        listen (*run, (size_t) i * 48000);
        ASSERT_TRUE (run->isSearching());
        run.reset();
    }

    // Destroyed while listening: the capture is stopped too.
    auto run = makeRun();
    run->start (processor, sender());
    play (processor, programme, 0, 512);
    run.reset();
    EXPECT_EQ (processor.recorder.command.load(), qa::Recorder::stop);
    EXPECT_TRUE (logLines.isEmpty());
}

TEST_F (AssistRunTest, LimiterOffSendsNoLimiterGainAndPutsItsGainBack)
{
    setValue ("limitOn", 0.0f);
    setValue ("limitGain", 7.0f);
    auto run = makeRun();
    run->start (processor, sender());
    listen (*run, 0);
    tickUntilIdle (*run);
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_TRUE (logLines[0].contains ("GAIN unchanged (limiter out); switch the LIMITER on to land on the target (-14.0 LUFS)")) << logLines[0];
    EXPECT_TRUE (scripts[scripts.size() - 1].startsWith ("if(window.MG&&MG.assistResult)"));
    EXPECT_FALSE (scripts[scripts.size() - 1].contains ("limGain"));
    // Nothing was proposed for it, so the limiter gain is as the run found it;
    // INPUT and CLIP are the page's to glide.
    EXPECT_NEAR (value ("limitGain"), 7.0f, 1e-4);
    EXPECT_EQ (value ("inputGain"), 0.0f);
}

namespace
{
/** Counts the host gestures of each parameter, as a host's undo sees them. */
struct GestureCount : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[index]; }
    std::map<int, int> begun;
};
} // namespace

TEST_F (AssistRunTest, ARunThatEndsWithoutAProposalPutsTheThreeSettingsBack)
{
    struct Case
    {
        const char* name;
        std::function<void (qa::AssistRun&)> stop;
        juce::String why;
    };
    const auto heardOnly = [] (double seconds) {
        return "if(window.MG&&MG.setAssist)MG.setAssist('idle',{why:\"heard only " + juce::String (seconds, 1) + " s \\u2014 start playback\"});";
    };
    const juce::String cancelled ("if(window.MG&&MG.setAssist)MG.setAssist('idle',{why:\"cancelled \\u2014 settings restored\"});");
    const Case cases[] = {
        { "cancelled while listening", [this] (qa::AssistRun& run) {
              play (processor, programme, 0, 512);
              tick (run);
              run.end (processor, sender()); }, cancelled },
        { "cancelled during the search", [this] (qa::AssistRun& run) {
              listen (run, 0);
              ASSERT_TRUE (run.isSearching());
              run.end (processor, sender()); }, cancelled },
        { "nothing heard before the timeout", [this] (qa::AssistRun& run) {
              playSilence (processor, 48000);
              clockMs += 16500.0;
              tick (run); }, heardOnly (0.0) },
        { "too little heard before the timeout", [this] (qa::AssistRun& run) {
              play (processor, programme, 0, 512);
              tick (run);
              play (processor, programme, 512, (size_t) (1.5 * rate) - 512);
              clockMs += 16500.0;
              tick (run); }, heardOnly (1.5) },
        { "started twice, then cancelled", [this] (qa::AssistRun& run) {
              run.start (processor, sender());
              run.end (processor, sender()); }, cancelled },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scripts.clear();
        setTheThree (5.0f, -9.0f, 7.0f);
        auto run = makeRun();
        run->start (processor, sender());
        ASSERT_EQ (value ("limitGain"), 0.0f);

        GestureCount gestures;
        processor.addListener (&gestures);
        c.stop (*run);
        processor.removeListener (&gestures);

        EXPECT_FALSE (run->isRunning());
        expectTheThree (5.0f, -9.0f, 7.0f);
        // One gesture each: the host's undo and automation see one change per setting
        // (the run started twice neutralises nothing new the second time).
        for (const auto* id : { "inputGain", "clipThreshold", "limitGain" })
        {
            const auto index = (int) std::distance (processor.getParameters().begin(),
                                                    std::find (processor.getParameters().begin(), processor.getParameters().end(), processor.parameters.getParameter (id)));
            EXPECT_EQ (gestures.begun[index], 1) << id;
        }
        ASSERT_FALSE (scripts.isEmpty());
        EXPECT_EQ (scripts[scripts.size() - 1], c.why);
        // A later cancel has nothing more to put back.
        run->end (processor, sender());
        EXPECT_EQ (scripts[scripts.size() - 1], "if(window.MG&&MG.setAssist)MG.setAssist('idle');");
        EXPECT_NEAR (value ("inputGain"), 5.0f, 1e-4);
    }
}

TEST_F (AssistRunTest, ASettingMovedWhileListeningIsKeptAndClosingTheEditorRestoresTheRest)
{
    setTheThree (5.0f, -9.0f, 7.0f);
    auto run = makeRun();
    run->start (processor, sender());
    setValue ("limitGain", 2.5f); // the engineer's own move while ASSIST listens
    play (processor, programme, 0, 512);
    tick (*run);
    run.reset(); // the editor closes mid-run

    EXPECT_EQ (processor.recorder.command.load(), qa::Recorder::stop);
    expectTheThree (5.0f, -9.0f, 2.5f);
}

TEST_F (AssistRunTest, AProposalIsLeftToThePage)
{
    setValue ("limitGain", 7.0f);
    auto run = makeRun();
    run->start (processor, sender());
    listen (*run, 0);
    tickUntilIdle (*run);
    ASSERT_TRUE (scripts[scripts.size() - 1].contains ("MG.assistResult"));
    run.reset();
    // The page glides to the proposal; the run never writes the values it found before.
    EXPECT_EQ (value ("limitGain"), 0.0f);
}
