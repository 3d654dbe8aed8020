#pragma once

#include "assist/ProgrammeLevel.h"
#include "assist/Result.h"
#include "assist/WholeProgrammeModel.h"

namespace mg::quellor::assist
{

/** ASSIST's steps for a whole programme (a file, or an album's tracks
    together): staging and clip threshold from the programme's raw level, then
    the limiter gain searched on the whole-programme model. */
namespace wholeprogramme
{
    /** Staging gain and clip threshold for the programme's level, as the
        plug-in's search finds them for what it heard. */
    Result stage (const ProgrammeLevel& level, const Input& input);

    /** Where the limiter gain (and, for programme too loud even undriven,
        the output trim) lands the programme. */
    struct Landing
    {
        float limitGain = 0.0f;     // dB, 0.01 dB steps
        float outputGain = 0.0f;    // dB, the output trim the landing needs
        bool outputTrimmed = false; // the trim was lowered: the limiter alone could not go down
        float predictedLufs = -100.0f;
        std::vector<float> trackLufs; // each track's predicted loudness
        int passes = 0;
        bool cancelled = false;
    };

    /** Finds the drive at which the model lands on targetLufs. Programme that
        is louder than the target even undriven keeps 0 dB of drive and is
        brought down by the output trim (within its -12 dB), which lowers the
        true peak with it, so the ceiling still holds. */
    Landing land (WholeProgrammeModel& model, float targetLufs, const std::atomic<bool>& cancelFlag);
}

} // namespace mg::quellor::assist
