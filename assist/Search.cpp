/*
 * Computes an ASSIST proposal step by step from a captured programme. It measures the raw RMS and
 * 4x true peak, then derives the input gain that stages the RMS to the staging level. From the
 * staged peak it derives the clip threshold that removes the requested depth. When the limiter is
 * on, it renders the programme through a private clip-stage engine. It then searches for the
 * limiter drive whose predicted loudness lands on the target, asking either the shared
 * LoudnessModel or loudnessAt on each pass. The cancel flag is polled between stages and inside
 * long loops; a short or cancelled run returns ok false.
 */
#include "assist/Search.h"
#include "dsp/Units.h"

#include "assist/LoudnessModel.h"
#include "dsp/LargestMagnitude.h"
#include "dsp/Oversampler.h"

namespace mg::quellor::assist::search
{

float rmsDb (const std::vector<float>& left, const std::vector<float>& right)
{
    const auto n = std::min (left.size(), right.size());
    const auto power = units::stereoPower (left.data(), right.data(), (int) n);
    const auto mean = n > 0 ? power / (double) n : 0.0;
    return (float) units::powerToDb (mean);
}

float stagingGain (float rawRmsDb)
{
    // A raw RMS of -30 dB gives -21.0103 + 30 = 8.99 dB; -5 dB would need -16.01 and is held at
    // -12.
    return (float) std::clamp (stagingDb - (double) rawRmsDb, -12.0, 12.0);
}

float truePeakDb (const std::vector<float>& left, const std::vector<float>& right)
{
    constexpr size_t chunk = 4096;
    const auto n = std::min (left.size(), right.size());
    if (n == 0)
        return -100.0f;

    // Two 2x stages give 4x; working in 4096-frame chunks avoids one huge up-sampled buffer, while
    // filter history carries across chunks.
    Oversampler os (2, 2, Oversampler::Filter::halfBandPolyphaseIir);
    os.initProcessing (chunk);
    os.reset();

    float k = 0.0f;
    for (size_t pos = 0; pos < n; pos += chunk)
    {
        const auto m = std::min (chunk, n - pos);
        const float* channels[2] = { left.data() + pos, right.data() + pos };
        auto up = os.processSamplesUp (juce::dsp::AudioBlock<const float> (channels, 2, m));
        for (size_t c = 0; c < 2; ++c)
            k = largestMagnitude (up.getChannelPointer (c), (int) up.getNumSamples(), k);
    }
    return units::gainToDb<float> (k, 1e-6f, units::silentDb);
}

float clipThresholdFor (float peakDb, float clipSoft, float intensityDb)
{
    const auto p = (float) units::dbToGain (peakDb);
    const auto w = (float) SoftClipper::halfWidthDb (clipSoft);
    const auto d = (double) intensityDb;

    // Gain reduction in dB that the clipper applies to the peak at a given threshold, taken as 0
    // when the clipped output is too small to divide by.
    const auto reduction = [p, w] (double threshold) {
        const auto out = SoftClipper::clipMagnitude (p, (float) units::dbToGain (threshold), w);
        return out > 1e-9f ? std::max (units::gainToDb ((double) p / (double) out), 0.0) : 0.0;
    };

    // A silent peak has nothing to remove: threshold 0 when no depth is asked, else the lowest
    // threshold.
    if (p <= 1e-9f)
        return d <= 0.0 ? 0.0f : -24.0f;
    // If even threshold 0 removes the depth, or even -24 cannot, the range end is returned without
    // bisecting.
    if (reduction (0.0) >= d)
        return 0.0f;
    if (reduction (-24.0) <= d)
        return -24.0f;

    double lo = -24.0, hi = 0.0;
    // The bisection treats reduction as growing while the threshold falls, so too much reduction
    // raises lo; 40 halvings of 24 dB leave about 2e-11 dB.
    for (int step = 0; step < bisectionSteps; ++step)
    {
        const auto mid = 0.5 * (lo + hi);
        if (reduction (mid) > d)
            lo = mid;
        else
            hi = mid;
    }
    return (float) (0.5 * (lo + hi));
}

void prepareClipStage (QuellorEngine& engine, const QuellorEngine::Params& params, double sampleRate, int blockSize)
{
    auto p = params;
    // Only input gain and clipper stay active: limiter, output gain, global oversampling, delta
    // listening and dither are switched off.
    p.limitOn = false;
    p.outputGain = 0.0f;
    p.osGlobal = false;
    p.delta = p.clipDelta = p.limitDelta = false;
    p.ditherBits = 0;

    engine.prepare (sampleRate, blockSize);
    engine.setParams (p);
    // Smoothers are snapped before reset so the first block does not ramp from old values.
    engine.snapToTargets();
    engine.reset();
}

bool clippedProgramme (const std::vector<float>& left, const std::vector<float>& right,
                       const QuellorEngine::Params& params, double sampleRate,
                       const std::atomic<bool>& cancelFlag,
                       std::vector<float>& clippedLeft, std::vector<float>& clippedRight)
{
    constexpr int block = 512;
    juce::ScopedNoDenormals noDenormals;

    QuellorEngine engine;
    prepareClipStage (engine, params, sampleRate, block);

    const auto n = std::min (left.size(), right.size());
    const auto q = (size_t) engine.getLatencySamples();
    // Padding by the latency q lets the last q programme frames come out; dropping the first q
    // outputs aligns the result, e.g. 48000 frames with q 64 process 48064 and keep 48000.
    std::vector<float> l (n + q, 0.0f), r (n + q, 0.0f);
    std::copy_n (left.begin(), n, l.begin());
    std::copy_n (right.begin(), n, r.begin());

    for (size_t pos = 0; pos < n + q; pos += block)
    {
        if (cancelFlag.load (std::memory_order_relaxed))
            return false;
        const auto m = (int) std::min ((size_t) block, n + q - pos);
        // Not offline, so the live factor is the one used, as while listening.
        engine.process (l.data() + pos, r.data() + pos, m, false);
    }

    clippedLeft.assign (l.begin() + (ptrdiff_t) q, l.end());
    clippedRight.assign (r.begin() + (ptrdiff_t) q, r.end());
    return true;
}

LimitGainSearch searchLimitGain (const std::function<float (float)>& loudness, float targetLufs,
                                 const std::atomic<bool>& cancelFlag)
{
    LimitGainSearch s;
    // Every loudness evaluation counts as one pass in the result.
    const auto error = [&] (float g) {
        ++s.passes;
        return loudness (g) - targetLufs;
    };
    // Once cancellation is seen it stays set.
    const auto stopped = [&] {
        s.cancelled = s.cancelled || cancelFlag.load();
        return s.cancelled;
    };

    const auto s0 = error (0.0f);
    if (stopped())
        return s;
    // Already at or above the target with no drive: gain 0 and the overshoot as error.
    if (s0 >= 0.0f)
    {
        s.error = s0;
        return s;
    }

    // The first guess is a drive equal to the missing loudness, 6 dB for a shortfall of 6 LU,
    // capped at the maximum.
    const auto g1 = s0 > -maxLimitGain ? -s0 : maxLimitGain;
    const auto f1 = error (g1);
    if (stopped())
        return s;

    float lo = 0.0f, fLo = s0, hi = g1, fHi = f1;
    if (f1 < 0.0f && s0 > -maxLimitGain)
    {
        // Step up by at least 1 dB, and by twice the missing loudness, until the target is passed.
        auto gp = g1, fp = f1;
        for (;;)
        {
            if (stopped())
                return s;
            // From 6 dB still 2 LU short the next try is 10 dB; 0.3 LU short steps only the 1 dB
            // minimum, to 7 dB.
            const auto w = std::max (-2.0f * fp, 1.0f) + gp;
            const auto g = std::min (w, maxLimitGain);
            const auto f = error (g);
            if (stopped())
                return s;
            // The last two tries form the bracket once the target is passed or the cap is reached.
            if (f >= 0.0f || w >= maxLimitGain)
            {
                lo = gp, fLo = fp, hi = g, fHi = f;
                break;
            }
            gp = g, fp = f;
        }
    }

    s.lo = lo;
    s.hi = hi;
    // Still short at the cap: the maximum drive is returned with its shortfall.
    if (fHi < 0.0f)
    {
        s.gain = maxLimitGain;
        s.error = fHi;
        return s;
    }

    auto best = std::abs (fLo) < std::abs (fHi) ? lo : hi;
    auto bestErr = std::abs (fLo) < std::abs (fHi) ? fLo : fHi;
    int lastSide = 0;
    // Refinement stops on landing within 0.05 LU, a bracket under 0.01 dB, ten steps or
    // cancellation.
    for (int step = 0; step < maxRefineSteps && std::abs (bestErr) > landingTolerance
                       && hi - lo > bracketTolerance && ! stopped();
         ++step)
    {
        // False position through the bracket ends; the clamp keeps the try inside after halving
        // skews an end's error.
        const auto x = std::clamp (hi - fHi * (hi - lo) / (fHi - fLo), lo, hi);
        const auto d = error (x);
        if (std::abs (d) < std::abs (bestErr))
            best = x, bestErr = d;

        // Illinois: halve the kept end's error when the same end moves twice.
        if (d < 0.0f)
        {
            lo = x, fLo = d;
            if (lastSide < 0)
                fHi *= 0.5f;
            lastSide = -1;
        }
        else
        {
            hi = x, fHi = d;
            if (lastSide > 0)
                fLo *= 0.5f;
            lastSide = 1;
        }
    }

    s.lo = lo;
    s.hi = hi;
    // The gain is rounded to 0.01 dB while the error stays that of the unrounded best drive.
    s.gain = std::round (best * 100.0f) / 100.0f;
    s.error = bestErr;
    // A last poll marks the result cancelled if the flag rose during the final pass.
    stopped();
    return s;
}

Result run (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
            const std::atomic<bool>& cancelFlag, Model model)
{
    juce::ScopedNoDenormals noDenormals;

    Result r;
    const auto n = std::min (left.size(), right.size());
    const auto fs = input.sampleRate;
    r.heardSeconds = (float) ((double) n / fs);

    // At 48 kHz fewer than 19200 frames yield a result carrying only the heard time, with ok
    // false.
    if (n < (size_t) (minimumSeconds * fs))
        return r;

    r.rawRmsDb = rmsDb (left, right);
    r.inputGain = stagingGain (r.rawRmsDb);
    r.rawTruePeakDb = truePeakDb (left, right);
    // In dB the input gain adds to the raw peak, giving the staged peak the threshold must work
    // on.
    r.clipThreshold = clipThresholdFor (r.inputGain + r.rawTruePeakDb, input.params.clipSoft, input.intensityDb);

    if (cancelFlag.load())
        return r;

    // Without the limiter the proposal is complete once the clip threshold is known.
    if (! input.params.limitOn)
    {
        r.ok = true;
        return r;
    }

    auto params = input.params;
    params.inputGain = r.inputGain;
    params.clipThreshold = r.clipThreshold;
    std::vector<float> clippedLeft, clippedRight;
    // Cancelled while rendering: gain and threshold are filled but ok stays false.
    if (! clippedProgramme (left, right, params, fs, cancelFlag, clippedLeft, clippedRight))
        return r;

    search::LimitGainSearch s;
    if (model == Model::shared)
    {
        LoudnessModel shared (clippedLeft, clippedRight, input, cancelFlag);
        s = searchLimitGain ([&shared] (float g) { return shared.at (g); }, input.targetLufs, cancelFlag);
    }
    else
    {
        s = searchLimitGain ([&] (float g) { return loudnessAt (clippedLeft, clippedRight, input, cancelFlag, g); },
                             input.targetLufs, cancelFlag);
    }

    r.limitGainSet = true;
    r.limitGain = s.gain;
    // Predicted loudness is the target plus the remaining error.
    r.landedLufs = input.targetLufs + s.error;
    r.passes = s.passes;
    // A search cancelled midway still reports its values, but with ok false.
    r.ok = ! s.cancelled;
    return r;
}

} // namespace mg::quellor::assist::search
