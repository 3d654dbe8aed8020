#include "assist/WholeProgrammeSearch.h"

#include "assist/Search.h"

namespace mg::quellor::assist::wholeprogramme
{
namespace
{
    constexpr float lowestOutputGain = -12.0f; // the output trim's range
}

Result stage (const ProgrammeLevel& level, const Input& input)
{
    Result r;
    r.heardSeconds = (float) ((double) level.getFrames() / input.sampleRate);
    r.rawRmsDb = level.rmsDb();
    r.inputGain = search::stagingGain (r.rawRmsDb);
    r.rawTruePeakDb = level.truePeakDb();
    r.clipThreshold = search::clipThresholdFor (r.inputGain + r.rawTruePeakDb, input.params.clipSoft, input.intensityDb);
    return r;
}

Landing land (WholeProgrammeModel& model, float targetLufs, const std::atomic<bool>& cancelFlag)
{
    Landing l;
    l.outputGain = model.getOutputGainDb();
    const auto s = search::searchLimitGain ([&model] (float g) { return model.at (g); }, targetLufs, cancelFlag);
    l.passes = s.passes;
    l.limitGain = s.gain;
    if (s.cancelled)
    {
        l.cancelled = true;
        return l;
    }

    if (s.gain <= 0.0f && s.error > 0.0f)
    {
        // Loudness follows the output trim exactly: the trim takes off what is too much.
        l.outputGain = std::max (std::round ((l.outputGain - s.error) * 100.0f) / 100.0f, lowestOutputGain);
        l.outputTrimmed = true;
        model.setOutputGainDb (l.outputGain);
    }

    // The prediction for the settings as they will be set (the gain rounded).
    l.predictedLufs = model.at (l.limitGain);
    ++l.passes;
    l.trackLufs = model.trackLoudness();
    l.cancelled = cancelFlag.load();
    return l;
}

} // namespace mg::quellor::assist::wholeprogramme
