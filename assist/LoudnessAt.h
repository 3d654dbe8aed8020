#pragma once

#include "assist/Input.h"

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

} // namespace mg::quellor::assist
