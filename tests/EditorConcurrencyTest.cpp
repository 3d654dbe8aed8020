// The editor opened and closed while the host automates every parameter on a
// thread of its own and two plug-in instances process audio on two more.
// Built with the thread sanitizer (scripts/test-tsan) this is also a race detector.
#include "EditorFixture.h"
#include "PlayingThread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace editortest;

namespace
{
/** Counts the host's automation rounds so the test can wait for them. */
class RoundCounter
{
public:
    void completed()
    {
        {
            const std::lock_guard lock (mutex);
            ++rounds;
        }
        changed.notify_all();
    }

    long now()
    {
        const std::lock_guard lock (mutex);
        return rounds;
    }

    /** Waits until `count` more rounds have ended; false if none came for far too long. */
    bool awaitMore (long count)
    {
        std::unique_lock lock (mutex);
        const auto until = rounds + count;
        return changed.wait_for (lock, std::chrono::seconds (30), [&] { return rounds >= until; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    long rounds = 0;
};

/** A host thread moving every parameter between the ends of its range, round after round. */
void automate (mg::QuellorProcessor& p, const std::atomic<bool>& stop, RoundCounter& counter)
{
    const auto& params = p.getParameters();
    for (long round = 0; ! stop.load(); ++round)
    {
        const auto normalised = (round % 2 == 0) ? 1.0f : 0.0f;
        for (auto* param : params)
            param->setValueNotifyingHost (normalised);
        counter.completed();
    }
}

using mg::test::play;

/** The host and audio threads, stopped and joined however the test ends. */
struct Threads
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> running;

    ~Threads()
    {
        stop = true;
        for (auto& t : running)
            t.join();
    }
};

int statementsIn (const juce::String& script)
{
    int n = 0;
    for (int at = script.indexOf ("MG.setParam("); at >= 0; at = script.indexOf (at + 1, "MG.setParam("))
        ++n;
    return n;
}
} // namespace

TEST (EditorConcurrency, OpenedAndClosedWhileTheHostAutomatesAndAudioRuns)
{
    mg::QuellorProcessor automated, other;
    automated.prepareToPlay (48000.0, 256);
    other.prepareToPlay (48000.0, 256);

    std::atomic<bool> finiteA { true }, finiteB { true };
    RoundCounter rounds;
    auto threads = std::make_unique<Threads>();
    threads->running.emplace_back ([&, &stop = threads->stop] { automate (automated, stop, rounds); });
    threads->running.emplace_back ([&, &stop = threads->stop] { play (automated, stop, finiteA); });
    threads->running.emplace_back ([&, &stop = threads->stop] { play (other, stop, finiteB); });

    // Every parameter changes in every round: one statement each, and the
    // target brings the ceiling along.
    const int everyParameter = (int) mg::WebUiEditor::paramIds.size() + 1;

    constexpr int openings = 40;
    for (int n = 0; n < openings; ++n)
    {
        SCOPED_TRACE (n);
        // Opened while automation is arriving: its listeners go in mid-round.
        auto editor = std::make_unique<mg::WebUiEditor> (automated);
        editor->stopTimer();
        juce::StringArray scripts;
        editor->getBrowser().onEvaluate = [&scripts] (const juce::String& s) { scripts.add (s); };
        editor->getBrowser().onNavigate = [] (const juce::String&) {};

        // Every fourth opening goes through the page request and the start-up
        // pushes, then must hear of every parameter the host moved afterwards.
        if (n % 4 == 0)
        {
            while (editor->getTick() <= mg::WebUiEditor::fullPushLastTick)
                editor->timerCallback();
            ASSERT_TRUE (rounds.awaitMore (2)) << "the host thread stopped automating";
            scripts.clear();
            editor->timerCallback();

            juce::String push;
            for (const auto& s : scripts)
                if (s.startsWith ("if(window.MG&&MG.setParam){"))
                    push = s;
            EXPECT_EQ (statementsIn (push), everyParameter) << push;
        }
        else
        {
            ASSERT_TRUE (rounds.awaitMore (1)) << "the host thread stopped automating";
        }
        // Closed while automation is still arriving.
        editor.reset();
    }

    threads.reset();
    EXPECT_TRUE (finiteA.load());
    EXPECT_TRUE (finiteB.load());
}
