#pragma once

#include "assist/Input.h"
#include "dsp/LimiterGain.h"

#include <atomic>
#include <functional>
#include <vector>

namespace mg::quellor::assist
{

/** Asked once per 512-frame block; true stops the evaluation. */
using StopCheck = std::function<bool()>;

/** Predicts the integrated loudness (LUFS) of the output if the limiter were
    driven by limitGainDb over this already clipped programme.

    Runs a private limiter set up as the engine would set it from input.params
    (drive replaced, smoothers at their targets), the output trim and a private
    loudness meter over the programme, offline. Returns -100 when no 400 ms
    block passes the gates or when cancelFlag is raised (checked before every
    512-frame block).
*/
float loudnessAt (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
                  const std::atomic<bool>& cancelFlag, float limitGainDb);

/** The same, with the stop test given as a callable. */
float loudnessAt (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
                  const StopCheck& shouldStop, float limitGainDb);

/** A private limiter configured as the engine's setParams would configure it,
    with the drive replaced and both smoothers at their targets. */
void configureLimiter (TruePeakLimiter& limiter, const Input& input, float limitGainDb);

/** The constants of the limiter loudnessAt runs, for the models that replay
    its gain path frame by frame without running one. */
struct LimiterConstants
{
    int totalDelay = 0, window = 13, smoothLen = 1, maxLookahead = 1, gainDelay = 0;
    float ceilingDb = -1.05f;
    float averageCoefficient = 0.0f;

    /** Sets up a gain path as the limiter's own, cleared. */
    void prepare (LimiterGain& gain) const;
};

/** Read from a limiter configured as loudnessAt's for these settings. */
LimiterConstants limiterConstantsFor (const Input& input, int blockSize);

} // namespace mg::quellor::assist
