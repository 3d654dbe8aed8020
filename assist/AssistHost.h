#pragma once

#include "assist/Input.h"
#include "assist/Recorder.h"
#include "dsp/QuellorEngine.h"

namespace mg::quellor::assist
{

/** What ASSIST needs from whatever runs the programme through the chain: the
    plug-in's processor, or the offline renderer. All calls come from the
    thread that drives the run (the message thread in the plug-in). */
class AssistHost
{
public:
    virtual ~AssistHost() = default;

    /** The recorder that hears the programme as it enters the chain. */
    virtual Recorder& assistRecorder() noexcept = 0;

    /** The musical context that sizes eight bars. */
    virtual double assistTempoBpm() const noexcept = 0;
    virtual double assistQuarterNotesPerBar() const noexcept = 0;

    /** The chain's settings as the next block would take them. */
    virtual QuellorEngine::Params assistSettings() const noexcept = 0;
    /** The choice indices of the loudness target and the ASSIST intensity. */
    virtual int assistTargetChoice() const noexcept = 0;
    virtual int assistIntensityChoice() const noexcept = 0;

    /** The three settings ASSIST proposes, in their units (dB, dBFS, dB). */
    struct ProposedSettings
    {
        float inputGain = 0.0f;
        float clipThreshold = 0.0f;
        float limitGain = 0.0f;
    };

    virtual ProposedSettings proposedSettings() const noexcept = 0;
    /** Sets the three, each that changes as one complete host gesture, so the
        host's undo and automation see one change per setting. */
    virtual void setProposedSettings (const ProposedSettings& settings) = 0;

    /** Sets the three settings ASSIST proposes to 0 dB, so the programme is
        heard through a neutral tandem. */
    void neutraliseProposedSettings() { setProposedSettings ({}); }

    /** Asks the meters to start their statistics again at the next block. */
    virtual void requestMeterReset() noexcept = 0;
};

/** The search's input from the host's current settings, for a programme at sampleRate. */
Input inputFrom (const AssistHost& host, double sampleRate);

} // namespace mg::quellor::assist
