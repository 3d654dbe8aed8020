#pragma once

#include "assist/LoudnessAt.h"
#include "dsp/LimiterGain.h"

#include <memory>

namespace mg::quellor::assist
{

/** loudnessAt for many drives over one programme, with the detection shared.

    With both limiter smoothers at their targets the drive is one constant
    gain, and the detector's up-sampling is linear, so the detected peaks of
    the driven programme are the undriven peaks times the drive. The 8x
    detection, by far the dearest part of a pass, therefore runs once here;
    each evaluation then runs only the limiter's gain computation and the
    loudness meter. Results equal loudnessAt's up to float rounding.
*/
class LoudnessModel
{
public:
    /** Runs the detector over the programme, which must outlive the model.
        Stops early when cancelFlag is raised; isReady() then says false. */
    LoudnessModel (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
                   const std::atomic<bool>& cancelFlag);
    ~LoudnessModel();

    bool isReady() const noexcept { return ready; }

    /** Predicted integrated loudness (LUFS) with the limiter driven by
        limitGainDb; -100 without a gated block or when cancelled. */
    float at (float limitGainDb);

private:
    const std::vector<float>& left;
    const std::vector<float>& right;
    const Input input;
    const std::atomic<bool>& cancelFlag;
    size_t length = 0;
    bool ready = false;

    std::vector<float> peakDb; // detected peak of the undriven programme per frame, dB

    const LimiterConstants limiter;
    float outputGain = 1.0f;

    std::unique_ptr<Meters> meters;
    LimiterGain gain;
    std::vector<float> workL, workR;
};

} // namespace mg::quellor::assist
