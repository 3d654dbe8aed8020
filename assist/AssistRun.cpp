#include "assist/AssistRun.h"

#include "assist/Messages.h"
#include "assist/Search.h"
#include "plugin/QuellorProcessor.h"

namespace mg::quellor::assist
{

AssistRun::AssistRun (Clock c, Log l)
    : clock (c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); })),
      log (l ? std::move (l) : Log (messages::writeToStandardError))
{
}

AssistRun::~AssistRun()
{
    if (assistRunning && recorder != nullptr)
        recorder->requestStop();
    assistRunning = false;
    recorderArmed = false;
    stopWorker();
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

void AssistRun::start (QuellorProcessor& processor, const Send& send)
{
    if (assistRunning)
        processor.recorder.requestStop();
    assistRunning = false;
    recorderArmed = false;
    stopWorker();

    recorder = &processor.recorder;

    // The user listens through a neutral tandem while ASSIST hears the programme.
    for (const auto* id : { "inputGain", "clipThreshold", "limitGain" })
    {
        if (auto* param = processor.parameters.getParameter (id))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (param->convertTo0to1 (0.0f));
            param->endChangeGesture();
        }
    }

    listenSeconds = listeningSeconds (processor.hostTempoBpm.load(), processor.quarterNotesPerBar.load(),
                                      processor.recorder.sampleRate.load());
    listenStart = now();
    assistRunning = true;
    recorderArmed = processor.recorder.arm (listenSeconds);
    send (messages::listening());
}

void AssistRun::poll (QuellorProcessor& processor, int tick, const Send& send)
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
            send (messages::proposal (found));
            meterResetTick = tick + meterResetDelayTicks;
        }
        else
        {
            send (messages::idle());
        }
        return;
    }

    auto& rec = processor.recorder;
    if (! recorderArmed)
        recorderArmed = rec.arm (listenSeconds);

    // Until the audio thread takes the start command, position and state still
    // describe the previous capture, which must not be mistaken for this one.
    const bool started = recorderArmed && rec.command.load (std::memory_order_acquire) != Recorder::start;
    const auto elapsed = (now() - listenStart) / 1000.0;
    const auto heard = started ? (double) rec.writePosition.load (std::memory_order_acquire) / rec.sampleRate.load() : 0.0;

    if (started && rec.state.load (std::memory_order_acquire) == Recorder::full)
    {
        startSearch (processor, send);
    }
    else if (elapsed < listeningTimeoutSeconds)
    {
        return;
    }
    else if (heard < std::min (listenSeconds, minimumProgrammeSeconds))
    {
        log (messages::heardOnlyLine (heard, elapsed));
        end (processor, send);
    }
    else
    {
        startSearch (processor, send);
    }
}

void AssistRun::startSearch (QuellorProcessor& processor, const Send& send)
{
    auto& rec = processor.recorder;
    const auto n = (size_t) std::max ((juce::int64) 0, rec.writePosition.load (std::memory_order_acquire));
    std::vector<float> left (rec.left.begin(), rec.left.begin() + (ptrdiff_t) std::min (n, rec.left.size()));
    std::vector<float> right (rec.right.begin(), rec.right.begin() + (ptrdiff_t) std::min (n, rec.right.size()));
    rec.requestStop();

    const auto choice = [&processor] (const char* id)
    {
        const auto* raw = processor.parameters.getRawParameterValue (id);
        return raw != nullptr ? (int) raw->load() : 0;
    };
    assistInput.sampleRate = rec.sampleRate.load();
    assistInput.intensityDb = intensityDbAt (choice ("assistIntensity"));
    assistInput.targetLufs = targetLufsAt (choice ("target"));
    assistInput.params = processor.currentParams();

    cancelFlag->store (false);
    doneFlag->store (false);
    searchStart = now();

    try
    {
        worker = std::thread ([l = std::move (left), r = std::move (right), input = assistInput,
                               cancel = cancelFlag, done = doneFlag, out = result]
        {
            Result found;
            try
            {
                found = search::run (l, r, input, *cancel);
            }
            catch (...)
            {
                found = Result {};  // out of memory: no proposal
            }
            *out = found;
            done->store (true);
        });
    }
    catch (const std::system_error&)
    {
        // No thread to search on: the run ends as if nothing was heard.
        end (processor, send);
    }
}

void AssistRun::end (QuellorProcessor& processor, const Send& send)
{
    if (assistRunning)
        processor.recorder.requestStop();
    assistRunning = false;
    recorderArmed = false;
    stopWorker();
    send (messages::idle());
}

void AssistRun::runScheduledMeterReset (QuellorProcessor& processor, int tick)
{
    if (meterResetTick >= 0 && tick >= meterResetTick)
    {
        processor.engine.meters.resetRequest.store (true);
        meterResetTick = -1;
    }
}

} // namespace mg::quellor::assist
