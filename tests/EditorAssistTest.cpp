// ASSIST driven through the editor: the page's binds, the refresh cycle's
// poll and scheduled meter reset, and the worker's lifetime.
#include "EditorFixture.h"
#include "Slowdown.h"
#include "TestSignals.h"

#include <filesystem>
#include <set>
#include <thread>

using namespace editortest;

namespace
{
struct TempoHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (300.0); // 8 bars of 4/4 at 300 bpm: 6.4 s of listening
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        return info;
    }
};

/** A processor playing programme while its editor ticks, as a host would run them. */
struct PlayingRig : EditorRig
{
    TempoHead head;
    testsignals::Stereo programme { testsignals::pinkNoise (-16.0, 48000.0, 8.0, 31), testsignals::pinkNoise (-16.0, 48000.0, 8.0, 32) };
    int position = 0;

    PlayingRig()
    {
        processor.setPlayHead (&head);
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        ticksUntil (31);
        playTick(); // the host's tempo arrives with the first block
    }

    ~PlayingRig() { processor.setPlayHead (nullptr); }

    /** About 33 ms of audio, then one refresh callback; returns its scripts. */
    juce::StringArray playTick()
    {
        for (int b = 0; b < 3; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            for (int i = 0; i < 512; ++i)
            {
                const auto k = (size_t) ((position + i) % programme.size());
                buffer.setSample (0, i, programme.left[k]);
                buffer.setSample (1, i, programme.right[k]);
            }
            position += 512;
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }
        return tickOnce();
    }

    static bool sent (const juce::StringArray& evaluated, const juce::String& fragment)
    {
        for (const auto& s : evaluated)
            if (s.contains (fragment))
                return true;
        return false;
    }
};

const juce::String listening = "if(window.MG&&MG.setAssist)MG.setAssist('listening');";
const juce::String cancelled = "if(window.MG&&MG.setAssist)MG.setAssist('idle',{why:\"cancelled \\u2014 settings restored\"});";
} // namespace

TEST (EditorAssist, PressListenAndProposeThroughTheBridge)
{
    PlayingRig rig;
    hostSet (rig.processor, "inputGain", -3.0f);
    rig.tickOnce();

    rig.scripts.clear();
    rig.editor->handlePageEvent (event ("assist.run", 1));
    EXPECT_TRUE (rig.scripts.contains (listening));
    EXPECT_TRUE (rig.editor->assistRunning);
    EXPECT_DOUBLE_EQ (rig.editor->getAssist().getListenSeconds(), 6.4);
    // The three proposed settings are neutralised, and the page hears of it.
    EXPECT_EQ (raw (rig.processor, "inputGain"), 0.0f);
    EXPECT_EQ (raw (rig.processor, "clipThreshold"), 0.0f);
    EXPECT_EQ (raw (rig.processor, "limitGain"), 0.0f);
    EXPECT_TRUE (rig.sent (rig.tickOnce(), "MG.setParam('input.gain',0.00);"));

    juce::String proposal;
    int deliveredAt = -1;
    const auto deadline = mg::test::deadlineAfter ((int) (30000));
    while (proposal.isEmpty() && std::chrono::steady_clock::now() < deadline)
    {
        if (rig.editor->getAssist().isSearching())
            juce::Thread::sleep (5); // the search runs on its own thread meanwhile
        const auto tickBefore = rig.editor->getTick();
        for (const auto& s : rig.playTick())
            if (s.contains ("MG.assistResult("))
            {
                proposal = s;
                deliveredAt = tickBefore;
            }
        if (proposal.isEmpty())
        {
            ASSERT_TRUE (rig.editor->assistRunning);
        }
    }
    ASSERT_FALSE (proposal.isEmpty());
    ASSERT_TRUE (proposal.startsWith ("if(window.MG&&MG.assistResult)MG.assistResult({inputGain:")) << proposal;
    EXPECT_TRUE (proposal.contains (",clip:"));
    EXPECT_TRUE (proposal.contains (",limGain:"));
    EXPECT_FALSE (rig.editor->assistRunning);

    // The meters restart 30 ticks after the proposal was delivered.
    EXPECT_EQ (rig.editor->meterResetTick, deliveredAt + 30);
    rig.processor.engine.meters.resetRequest = false;
    rig.ticksUntil (deliveredAt + 30);
    EXPECT_FALSE (rig.processor.engine.meters.resetRequest.load());
    rig.tickOnce();
    EXPECT_TRUE (rig.processor.engine.meters.resetRequest.load());
    EXPECT_EQ (rig.editor->meterResetTick, -1);
}

TEST (EditorAssist, CancelWhileListeningStopsTheRecorder)
{
    PlayingRig rig;
    rig.editor->handlePageEvent (event ("assist.run", 1));
    for (int t = 0; t < 5; ++t)
        rig.playTick();
    EXPECT_EQ (rig.processor.recorder.state.load(), 1);

    rig.scripts.clear();
    rig.editor->handlePageEvent (event ("assist.cancel", 1));
    EXPECT_TRUE (rig.scripts.contains (cancelled)) << rig.scripts.joinIntoString ("\n");
    EXPECT_FALSE (rig.editor->assistRunning);
    rig.playTick();
    EXPECT_EQ (rig.processor.recorder.state.load(), 0);
}

TEST (EditorAssist, PressingAgainDuringASearchCancelsJoinsAndListensAgain)
{
    PlayingRig rig;
    rig.editor->handlePageEvent (event ("assist.run", 1));
    for (int t = 0; t < 600 && ! rig.editor->getAssist().isSearching(); ++t)
        rig.playTick();
    ASSERT_TRUE (rig.editor->getAssist().isSearching());

    rig.scripts.clear();
    rig.editor->handlePageEvent (event ("assist.run", 1));
    EXPECT_FALSE (rig.editor->getAssist().isSearching()); // cancelled and joined
    EXPECT_TRUE (rig.scripts.contains (listening));
    EXPECT_TRUE (rig.editor->assistRunning);
    // The stop of the old capture is taken first, then the new start.
    rig.playTick();
    rig.playTick();
    EXPECT_EQ (rig.processor.recorder.state.load(), 1); // listening afresh
}

namespace
{
/** The ids of the threads this process has now. */
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ids.insert (entry.path().filename().string());
    return ids;
}
}

TEST (EditorAssist, ClosingTheWindowDuringASearchJoinsTheWorker)
{
    PlayingRig rig;
    // A runtime may start a thread of its own with the first thread a program
    // starts (ThreadSanitizer does); it must be there before the count.
    std::thread ([] {}).join();
    const auto before = threadIds();
    rig.editor->handlePageEvent (event ("assist.run", 1));
    for (int t = 0; t < 600 && ! rig.editor->getAssist().isSearching(); ++t)
        rig.playTick();
    ASSERT_TRUE (rig.editor->getAssist().isSearching());
    // The threads the run started: the search's worker among them.
    std::set<std::string> started;
    for (const auto& id : threadIds())
        if (before.count (id) == 0)
            started.insert (id);
    ASSERT_FALSE (started.empty());

    // Without the join, destroying a joinable thread terminates the process.
    rig.editor.reset();
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    rig.processor.processBlock (buffer, midi);
    // Every one of them ended with the window.
    const auto after = threadIds();
    for (const auto& id : started)
        EXPECT_EQ (after.count (id), 0u) << "thread " << id << " ("
                                         << juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim() << ") outlived the window";
}
