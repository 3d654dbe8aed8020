#pragma once

#include "dsp/QuellorEngine.h"

namespace mg::quellor::assist
{

/** The settings of one ASSIST search, copied by value into the worker so the
    search never reads the live parameters while it runs. */
struct Input
{
    double sampleRate = 48000.0;  // rate of the captured programme
    float intensityDb = 2.5f;     // clipping wanted at the programme's true peak
    float targetLufs = -14.0f;    // integrated loudness wanted
    QuellorEngine::Params params; // snapshot taken when the search starts
};

/** Clipping depth of the "MILD", "MODERATE" and "AGGRESSIVE" intensities, dB. */
float intensityDbAt (int index) noexcept;

/** Loudness of the "Streaming", "CD" and "Hot" targets, LUFS. */
float targetLufsAt (int index) noexcept;

/** True-peak ceiling that belongs to each target, dBTP. */
float targetCeilingAt (int index) noexcept;

} // namespace mg::quellor::assist
