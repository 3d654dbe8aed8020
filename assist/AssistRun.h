#pragma once

#include "assist/AssistHost.h"
#include "assist/Input.h"
#include "assist/Recorder.h"
#include "assist/Result.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace mg::quellor::assist
{

/** One editor's ASSIST: listening through the host's recorder, the search
    on a worker thread, and the proposal sent to the page.

    Everything here runs on the message thread; the worker works on copies and
    shares only the cancel and done flags and the result block with the run.
    Every way of stopping a run (a new start, end, destruction) cancels the
    worker and joins it, so no search outlives its run.
*/
class AssistRun
{
public:
    /** Sends one script to the page; no answer is expected. */
    using Send = std::function<void (const juce::String& script)>;
    /** A millisecond clock. */
    using Clock = std::function<double()>;
    /** Receives a log line (by default written to the standard error stream). */
    using Log = std::function<void (const juce::String& line)>;

    static constexpr double listeningTimeoutSeconds = 16.5;
    static constexpr double minimumProgrammeSeconds = 3.0;
    static constexpr int meterResetDelayTicks = 30;

    explicit AssistRun (Clock clock = {}, Log log = {});
    /** Cancels and joins a running search; sends nothing. */
    ~AssistRun();

    /** The `assist.run` bind: tears down any run, neutralises the three
        settings, arms the recorder for eight bars and tells the page. */
    void start (AssistHost& host, const Send& send);

    /** Every refresh tick while running: arms, times out, starts the search,
        or delivers its result and schedules the meter reset. */
    void poll (AssistHost& host, int tick, const Send& send);

    /** The `assist.cancel` bind, and the end of a failed run: the three
        settings come back as the run found them, and the page is told why. */
    void end (AssistHost& host, const Send& send);
    void end (AssistHost& host, const Send& send, const juce::String& why);

    /** The refresh cycle's scheduled meter reset: raises the meters' reset
        request once `tick` reaches the scheduled tick. */
    void runScheduledMeterReset (AssistHost& host, int tick);

    /** Listening time for eight bars, within 3 s and 15 s (less above 48 kHz). */
    static double listeningSeconds (double tempoBpm, double quarterNotesPerBar, double sampleRate);

    bool isRunning() const noexcept { return assistRunning; }
    bool isArmed() const noexcept { return recorderArmed; }
    bool isSearching() const noexcept { return worker.joinable(); }
    bool isSearchDone() const noexcept { return doneFlag->load(); }
    double getListenSeconds() const noexcept { return listenSeconds; }
    int getMeterResetTick() const noexcept { return meterResetTick; }
    /** Hands the scheduled meter-reset tick (or -1) to a caller that runs the schedule itself. */
    int takeMeterResetTick() noexcept { return std::exchange (meterResetTick, -1); }
    const Input& getInput() const noexcept { return assistInput; }

private:
    void startSearch (AssistHost& host, const Send& send);
    void stopWorker();
    struct Which
    {
        bool inputGain, clipThreshold, limitGain;
    };
    static constexpr Which allThree { true, true, true };
    /** Puts back those of the three the run neutralised that are still neutral. */
    void restoreSettings (AssistHost& host, Which which);
    void sendProgress (double heardSeconds, const Send& send);
    double now() const { return clock(); }

    Clock clock;
    Log log;
    AssistHost* runHost = nullptr; // the host last started on, which outlives the run

    /** The three settings as the run found them, until a proposal replaces
        them or a run that ends without one puts them back. */
    std::optional<AssistHost::ProposedSettings> settingsBefore;
    juce::String lastProgress;

    bool assistRunning = false;
    bool recorderArmed = false;
    double listenSeconds = 0.0;
    double listenStart = 0.0;
    double searchStart = 0.0;
    Input assistInput;
    std::thread worker;
    std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<std::atomic<bool>> doneFlag = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<Result> result = std::make_shared<Result>();
    int meterResetTick = -1;

    JUCE_DECLARE_NON_COPYABLE (AssistRun)
};

} // namespace mg::quellor::assist
