#include "assist/AssistRun.h"

#include "assist/Messages.h"
#include "assist/Search.h"

namespace mg::quellor::assist
{

AssistRun::AssistRun (Clock c, Log l)
    : clock (c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); })),
      log (l ? std::move (l) : Log (messages::writeToStandardError))
{
}

AssistRun::~AssistRun()
{
    if (assistRunning && runHost != nullptr)
        runHost->assistRecorder().requestStop();
    assistRunning = false;
    recorderArmed = false;
    stopWorker();
    // Closing the editor mid-run must not leave the settings neutral.
    if (runHost != nullptr)
        restoreSettings (*runHost, allThree);
}

void AssistRun::restoreSettings (AssistHost& host, Which which)
{
    if (! settingsBefore.has_value())
        return;

    // A setting the engineer moved while ASSIST listened stays where they put it.
    const auto isNeutral = [] (float value) { return std::abs (value) < 1.0e-4f; };
    const auto now = host.proposedSettings();
    auto back = now;
    if (which.inputGain && isNeutral (now.inputGain))
        back.inputGain = settingsBefore->inputGain;
    if (which.clipThreshold && isNeutral (now.clipThreshold))
        back.clipThreshold = settingsBefore->clipThreshold;
    if (which.limitGain && isNeutral (now.limitGain))
        back.limitGain = settingsBefore->limitGain;
    settingsBefore.reset();
    host.setProposedSettings (back);
}

void AssistRun::sendProgress (double heardSeconds, const Send& send)
{
    // A script only when the tenth of a second shown changes.
    const auto script = messages::listening (heardSeconds, listenSeconds);
    if (script != lastProgress)
        send (script);
    lastProgress = script;
}

void AssistRun::stopWorker()
{
    if (worker.joinable())
    {
        cancelFlag->store (true);
        worker.join();
    }
    doneFlag->store (false);
}

double AssistRun::listeningSeconds (double tempoBpm, double quarterNotesPerBar, double sampleRate)
{
    const auto upper = 15.0 * std::min (1.0, 48000.0 / std::max (sampleRate, 1.0));
    const auto beats = quarterNotesPerBar < 1.0 ? 1.0 : std::min (quarterNotesPerBar, 16.0);
    const auto bar = beats * 60.0 / std::clamp (tempoBpm, 30.0, 300.0);
    const auto eight = 8.0 * bar;
    const auto lower = std::min (upper, minimumProgrammeSeconds);
    return eight < lower ? lower : std::min (upper, eight);
}

void AssistRun::start (AssistHost& host, const Send& send)
{
    auto& rec = host.assistRecorder();
    if (assistRunning)
        rec.requestStop();
    assistRunning = false;
    recorderArmed = false;
    stopWorker();

    // A run started over another keeps what the first one found.
    if (runHost != &host || ! settingsBefore.has_value())
        settingsBefore = host.proposedSettings();
    runHost = &host;

    // The user listens through a neutral tandem while ASSIST hears the programme.
    host.neutraliseProposedSettings();

    listenSeconds = listeningSeconds (host.assistTempoBpm(), host.assistQuarterNotesPerBar(), rec.sampleRate.load());
    listenStart = now();
    assistRunning = true;
    recorderArmed = rec.arm (listenSeconds);
    send (messages::listening());
    lastProgress = {};
}

void AssistRun::poll (AssistHost& host, int tick, const Send& send)
{
    if (! assistRunning)
        return;

    if (worker.joinable())
    {
        if (! doneFlag->load())
            return;

        worker.join();
        const auto found = *result;
        assistRunning = false;
        log (messages::resultLine (found, assistInput.targetLufs, now() - searchStart));
        if (found.ok)
        {
            // The page glides to the proposal and sends it back as its own
            // changes. With the limiter out no drive is proposed, so the
            // limiter gain the run found comes back as it was.
            if (! found.limitGainSet)
                restoreSettings (host, { false, false, true });
            settingsBefore.reset();
            send (messages::proposal (found));
            meterResetTick = tick + meterResetDelayTicks;
        }
        else
        {
            restoreSettings (host, allThree);
            const auto tooShort = found.heardSeconds < search::minimumSeconds;
            send (messages::idleBecause (tooShort ? messages::heardOnlyReason (found.heardSeconds)
                                                  : messages::searchFailedReason()));
        }
        return;
    }

    auto& rec = host.assistRecorder();
    if (! recorderArmed)
        recorderArmed = rec.arm (listenSeconds);

    // Until the audio thread takes the start command, position and state still
    // describe the previous capture, which must not be mistaken for this one.
    const bool started = recorderArmed && rec.command.load (std::memory_order_acquire) != Recorder::start;
    const auto elapsed = (now() - listenStart) / 1000.0;
    const auto heard = started ? (double) rec.writePosition.load (std::memory_order_acquire) / rec.sampleRate.load() : 0.0;

    if (started && rec.state.load (std::memory_order_acquire) == Recorder::full)
    {
        startSearch (host, send);
    }
    else if (elapsed < listeningTimeoutSeconds)
    {
        sendProgress (heard, send);
    }
    else if (heard < std::min (listenSeconds, minimumProgrammeSeconds))
    {
        log (messages::heardOnlyLine (heard, elapsed));
        end (host, send, messages::heardOnlyReason (heard));
    }
    else
    {
        startSearch (host, send);
    }
}

void AssistRun::startSearch (AssistHost& host, const Send& send)
{
    auto& rec = host.assistRecorder();
    const auto n = (size_t) std::max ((juce::int64) 0, rec.writePosition.load (std::memory_order_acquire));
    std::vector<float> left (rec.left.begin(), rec.left.begin() + (ptrdiff_t) std::min (n, rec.left.size()));
    std::vector<float> right (rec.right.begin(), rec.right.begin() + (ptrdiff_t) std::min (n, rec.right.size()));
    rec.requestStop();

    assistInput = inputFrom (host, rec.sampleRate.load());

    cancelFlag->store (false);
    doneFlag->store (false);
    searchStart = now();

    try
    {
        worker = std::thread ([l = std::move (left), r = std::move (right), input = assistInput,
                               cancel = cancelFlag, done = doneFlag, out = result] {
            Result found;
            try
            {
                found = search::run (l, r, input, *cancel);
            }
            catch (...)
            {
                found = Result {}; // out of memory: no proposal
            }
            *out = found;
            done->store (true);
        });
    }
    catch (const std::system_error&)
    {
        // No thread to search on: the run ends without a proposal.
        end (host, send, messages::searchFailedReason());
    }
}

void AssistRun::end (AssistHost& host, const Send& send)
{
    end (host, send, messages::cancelledReason());
}

void AssistRun::end (AssistHost& host, const Send& send, const juce::String& why)
{
    const auto wasRunning = assistRunning;
    if (assistRunning)
        host.assistRecorder().requestStop();
    assistRunning = false;
    recorderArmed = false;
    stopWorker();
    restoreSettings (host, allThree);
    send (wasRunning ? messages::idleBecause (why) : messages::idle());
}

void AssistRun::runScheduledMeterReset (AssistHost& host, int tick)
{
    if (meterResetTick >= 0 && tick >= meterResetTick)
    {
        host.requestMeterReset();
        meterResetTick = -1;
    }
}

} // namespace mg::quellor::assist
