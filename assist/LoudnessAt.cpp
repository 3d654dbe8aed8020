/*
 * Predicts the output's integrated loudness for one limiter drive by running a private limiter,
 * the output trim and a loudness meter over the captured programme, offline. configureLimiter is
 * shared by both loudnessAt overloads and by limiterConstantsFor. LimiterConstants::prepare copies
 * that limiter's gain-path constants into a LimiterGain, so a model can replay the gain path
 * without running a limiter.
 */
#include "assist/LoudnessAt.h"

namespace mg::quellor::assist
{

void configureLimiter (TruePeakLimiter& limiter, const Input& input, float limitGainDb)
{
    const auto& p = input.params;
    limiter.setDrive (units::dbToGain (limitGainDb));
    limiter.setCeilingDb (TruePeakLimiter::internalCeilingDb (p.limitCeiling));
    // An out-of-range stored style selects the first or last style instead of an invalid one.
    limiter.setStyle (std::clamp ((int) p.limitStyle, 0, TruePeakLimiter::numStyles - 1));
    limiter.setLookaheadMs (p.limitLookahead);
    limiter.setReleaseMs (p.limitRelease);
    limiter.setEnabled (true);
    // Snapping the smoothers means the whole programme is measured at the set drive and ceiling,
    // with no glide into them at the start.
    limiter.snapToTargets();
}

LimiterConstants limiterConstantsFor (const Input& input, int blockSize)
{
    TruePeakLimiter limiter;
    limiter.prepare (input.sampleRate, blockSize);
    // Drive is left at 0 dB here because only the timing and ceiling constants read below are
    // kept.
    configureLimiter (limiter, input, 0.0f);
    LimiterConstants c;
    c.totalDelay = limiter.getTotalDelay();
    c.window = limiter.getWindow();
    c.smoothLen = limiter.getSmoothLength();
    c.maxLookahead = limiter.getMaxLookahead();
    c.gainDelay = limiter.getGainDelay();
    c.ceilingDb = (float) (double) (float) TruePeakLimiter::internalCeilingDb (input.params.limitCeiling);
    c.averageCoefficient = TruePeakLimiter::reductionAverageCoefficient (input.sampleRate);
    return c;
}

void LimiterConstants::prepare (LimiterGain& gain) const
{
    gain.prepare (maxLookahead, gainDelay, averageCoefficient);
    gain.setSmoothLength (smoothLen, 0);
    gain.clear();
}

float loudnessAt (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
                  const std::atomic<bool>& cancelFlag, float limitGainDb)
{
    return loudnessAt (
        left, right, input, [&cancelFlag] { return cancelFlag.load (std::memory_order_relaxed); },
        limitGainDb);
}

float loudnessAt (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
                  const StopCheck& shouldStop, float limitGainDb)
{
    constexpr int block = 512;
    // Denormals are flushed for the whole pass, so decaying gain tails don't slow the loop.
    juce::ScopedNoDenormals noDenormals;

    TruePeakLimiter limiter;
    limiter.prepare (input.sampleRate, block);
    configureLimiter (limiter, input, limitGainDb);
    limiter.reset();

    Meters meters;
    meters.prepare (input.sampleRate, block);

    // The output trim acts after the limiter. For example, an outputGain of -1 dB scales every
    // sample by about 0.891.
    const auto o = (float) units::dbToGain (input.params.outputGain);
    std::vector<float> workL ((size_t) block), workR ((size_t) block);
    float* channels[2] = { workL.data(), workR.data() };

    const auto n = std::min (left.size(), right.size());
    for (size_t pos = 0; pos < n; pos += block)
    {
        // A stop returns the same -100 as a programme that passes no gate, so the value alone
        // can't tell the two apart.
        if (shouldStop())
            return -100.0f;

        // The last block may be short. With n = 1300 the blocks are 512, 512 and 276 frames.
        const auto m = (int) std::min ((size_t) block, n - pos);
        std::copy (left.begin() + (ptrdiff_t) pos, left.begin() + (ptrdiff_t) pos + m, workL.begin());
        std::copy (right.begin() + (ptrdiff_t) pos, right.begin() + (ptrdiff_t) pos + m, workR.begin());
        limiter.process (channels, m);
        for (int i = 0; i < m; ++i)
        {
            workL[(size_t) i] *= o;
            workR[(size_t) i] *= o;
        }
        meters.measureLoudness (workL.data(), workR.data(), m);
    }

    return meters.momentaryHistogram().integrated();
}

} // namespace mg::quellor::assist
