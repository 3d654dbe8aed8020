#include "dsp/QuellorEngine.h"

namespace mg
{
namespace
{
    void atomicMax (std::atomic<float>& target, float v) noexcept
    {
        auto current = target.load (std::memory_order_relaxed);
        while (v > current && ! target.compare_exchange_weak (current, v, std::memory_order_relaxed))
        {
        }
    }

    int ringSizeFor (int length) { return (int) nextPowerOfTwo ((size_t) length); }
}

//==============================================================================
void QuellorEngine::Knee::rebuild (float t, float w) noexcept
{
    threshold = t;
    soft = w;
    if (w < 0.001f)
    {
        low = high = t;
        scale = 0.0f;
    }
    else
    {
        low = t * std::exp2 (-w / 6.0206f);
        high = t * std::exp2 (w / 6.0206f);
        scale = 6.0206f / w;
    }
}

float QuellorEngine::Knee::apply (float x) const noexcept
{
    const auto a = std::abs (x);
    if (a <= low)
        return x;

    float out;
    if (a >= high || scale <= 0.0f)
    {
        out = threshold;
    }
    else
    {
        const auto u = std::log2 (a / low) * scale;
        out = a * std::exp2 (-u * u * soft / (4.0f * 6.0206f));
    }
    return x < 0.0f ? -out : out;
}

float QuellorEngine::clipMagnitude (float a, float t, float w) noexcept
{
    if (w < 0.001f)
        return std::min (a, t);
    Knee k;
    k.rebuild (t, w);
    return k.apply (a);
}

//==============================================================================
QuellorEngine::QuellorEngine() = default;

void QuellorEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (1, maximumBlockSize);
    clipRack.prepare (maxBlock);
    dryRack.prepare (maxBlock);

    fixedOsLatency = clipRack.latencyOf (OsRack::numSlots);

    if (sampleRate != smootherRate)
    {
        smootherRate = sampleRate;
        clipThresholdSmoother.setTimeConstant (0.02, sampleRate);
        clipSoftSmoother.setTimeConstant (0.02, sampleRate);
    }
    clipThresholdSmoother.snap();
    clipSoftSmoother.snap();
    knee.threshold = -1.0f;

    limiter.prepare (sampleRate, maxBlock);
    meters.prepare (sampleRate, maxBlock);

    inputGainSmoother.setTimeConstant (0.01, sampleRate);
    outputGainSmoother.setTimeConstant (0.01, sampleRate);
    deltaDriveSmoother.setTimeConstant (0.01, sampleRate);
    dither[0].state = 0x01234567u;
    dither[1].state = 0x089ABCDEu;

    scopeDecimation = std::max (1, (int) std::round (2.0 * sampleRate / scopePoints));
    clearScope();
    clipGrHold.reset (sampleRate);
    limGrHold.reset (sampleRate);

    preClipPeak.assign ((size_t) maxBlock, 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        meterDry[(size_t) c].assign ((size_t) maxBlock, 0.0f);
        dryCopy[(size_t) c].assign ((size_t) maxBlock, 0.0f);
    }

    const auto sizeA = ringSizeFor (fixedOsLatency + maxBlock + 2);
    const auto sizeB = ringSizeFor (fixedOsLatency + maxBlock + 2 + limiter.getTotalDelay());
    for (int c = 0; c < 2; ++c)
    {
        compRing[(size_t) c].assign ((size_t) sizeA, 0.0f);
        dryCompRing[(size_t) c].assign ((size_t) sizeA, 0.0f);
        meterRing[(size_t) c].assign ((size_t) sizeB, 0.0f);
        clipRing[(size_t) c].assign ((size_t) sizeB, 0.0f);
        dryRing[(size_t) c].assign ((size_t) sizeB, 0.0f);
    }
    maskA = (juce::uint64) sizeA - 1;
    maskB = (juce::uint64) sizeB - 1;

    setParams (Params {});
    snapToTargets();
    reset();
}

void QuellorEngine::setParams (const Params& p) noexcept
{
    params = p;

    inputGainSmoother.setTarget (dbToGain (p.inputGain));
    outputGainSmoother.setTarget (dbToGain (p.outputGain));
    deltaDriveSmoother.setTarget (p.limitOn ? dbToGain (p.limitGain) : 1.0);
    clipThresholdSmoother.setTarget (dbToGain (p.clipThreshold));
    clipSoftSmoother.setTarget (std::clamp (p.clipSoft, 0.0f, 100.0f) * 0.01 * 8.0);

    limiter.setDrive (dbToGain (p.limitGain));
    limiter.setCeilingDb ((double) p.limitCeiling - 0.05);
    limiter.setStyle (std::clamp ((int) p.limitStyle, 0, 2));
    limiter.setLookaheadMs (p.limitLookahead);
    limiter.setReleaseMs (p.limitRelease);
    limiter.setEnabled (p.limitOn);

    meters.setOverThreshold (p.limitCeiling);

    for (auto& d : dither)
    {
        if (p.ditherBits >= 1)
        {
            d.lsb = std::exp2 (1.0f - (float) p.ditherBits);
            d.invLsb = 1.0f / d.lsb;
        }
        else
        {
            d.lsb = 0.0f;
        }
    }
}

void QuellorEngine::snapToTargets() noexcept
{
    inputGainSmoother.snap();
    outputGainSmoother.snap();
    deltaDriveSmoother.snap();
    clipThresholdSmoother.snap();
    clipSoftSmoother.snap();
    limiter.snapSmoothers();
    knee.threshold = -1.0f;
}

void QuellorEngine::clearScope() noexcept
{
    for (auto& v : scopeInput)
        v.store (0.0f, std::memory_order_relaxed);
    for (auto& v : scopeClipped)
        v.store (0.0f, std::memory_order_relaxed);
    scopeAccInput = scopeAccClipped = 0.0f;
    scopeCount = 0;
    scopeWrite.store (0, std::memory_order_release);
}

void QuellorEngine::reset() noexcept
{
    clipThresholdSmoother.snap();
    clipSoftSmoother.snap();
    knee.threshold = -1.0f;
    clipInputPeak = 0.0f;
    limiter.resetHistory();
    meters.fullReset();
    clearScope();
    clipGrHold.reset (sampleRate);
    limGrHold.reset (sampleRate);
    clipReductionPeakDb.store (0.0f);
    limitReductionPeakDb.store (0.0f);
    clipReductionHeldDb.store (0.0f);
    limitReductionHeldDb.store (0.0f);
    postClipPeak.store (0.0f);
    for (auto* rings : { &compRing, &dryCompRing, &meterRing, &clipRing, &dryRing })
        for (auto& r : *rings)
            std::fill (r.begin(), r.end(), 0.0f);
    compWrite = meterWrite = alignWrite = 0;
    clipRateFactor = -1;
}

//==============================================================================
void QuellorEngine::process (float* left, float* right, int n, bool nonRealtime) noexcept
{
    // The oversamplers and rings are sized for the prepared block; longer
    // blocks are taken in pieces rather than dropped or reallocated.
    do
    {
        const auto piece = std::min (n, maxBlock);
        processBlock (left, right, piece, nonRealtime);
        left += piece;
        right += piece;
        n -= piece;
    } while (n > 0);
}

int QuellorEngine::chooseOsIndex (bool nonRealtime) noexcept
{
    auto live = params.osLive;
    auto render = params.osRender;

    if (params.osGlobal)
    {
        auto& shared = OsRack::global();
        if (! clipRack.lastGlobal || params.osLive != clipRack.lastLive || params.osRender != clipRack.lastRender)
        {
            shared.live.store (std::clamp ((int) params.osLive, 0, 4), std::memory_order_release);
            shared.render.store (std::clamp ((int) params.osRender, 0, 7), std::memory_order_release);
        }
        live = shared.live.load (std::memory_order_acquire);
        render = shared.render.load (std::memory_order_acquire);
    }

    clipRack.lastLive = params.osLive;
    clipRack.lastRender = params.osRender;
    clipRack.lastGlobal = params.osGlobal;

    const auto index = nonRealtime ? std::clamp ((int) render, 0, 7) : std::clamp ((int) live, 0, 4);
    clipRack.select (index);
    return index;
}

void QuellorEngine::runClipper (float* left, float* right, int n, int index, bool nonRealtime) noexcept
{
    const auto factor = 1 << index;
    if (factor != clipRateFactor)
    {
        clipRateFactor = factor;
        const auto rate = sampleRate * factor;
        if (rate != smootherRate)
        {
            smootherRate = rate;
            clipThresholdSmoother.setTimeConstant (0.02, rate);
            clipSoftSmoother.setTimeConstant (0.02, rate);
        }
    }

    float* channels[2] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    auto* os = n > 0 ? clipRack.currentOversampler() : nullptr;

    float* cl = left;
    float* cr = right;
    auto count = n;
    juce::dsp::AudioBlock<float> up;
    if (os != nullptr)
    {
        up = os->processSamplesUp (block);
        cl = up.getChannelPointer (0);
        cr = up.getChannelPointer (1);
        count = (int) up.getNumSamples();
    }

    auto peak = clipInputPeak;
    for (int i = 0; i < count; ++i)
    {
        const auto t = clipThresholdSmoother.step();
        const auto w = clipSoftSmoother.step();
        if (t != knee.threshold || w != knee.soft)
            knee.rebuild (t, w);

        peak = std::max (peak, std::abs (cl[i]));
        cl[i] = knee.apply (cl[i]);
        peak = std::max (peak, std::abs (cr[i]));
        cr[i] = knee.apply (cr[i]);
    }
    clipInputPeak = peak;

    if (os != nullptr)
        os->processSamplesDown (block);

    if (! nonRealtime)
    {
        dryRack.select (std::clamp (index, 0, 4));
        if (auto* dryOs = dryRack.currentOversampler(); dryOs != nullptr && n > 0)
        {
            float* dry[2] = { dryCopy[0].data(), dryCopy[1].data() };
            juce::dsp::AudioBlock<float> dryBlock (dry, 2, (size_t) n);
            dryOs->processSamplesUp (dryBlock);
            dryOs->processSamplesDown (dryBlock);
        }
    }

    float reduction = 0.0f;
    if (clipInputPeak > 1e-9f)
    {
        const auto r = clipMagnitude (clipInputPeak, clipThresholdSmoother.value(), clipSoftSmoother.value());
        if (r > 1e-9f)
            reduction = std::max (20.0f * std::log10 (clipInputPeak / r), 0.0f);
    }
    clipInputPeak = 0.0f;

    atomicMax (clipReductionPeakDb, reduction);
    clipGrHold.update (reduction, n);
}

void QuellorEngine::runDelta (float* left, float* right, int n) noexcept
{
    const auto start = alignWrite - (juce::uint64) (limiter.getTotalDelay() + n);
    const auto mode = params.clipDelta ? 0 : (params.limitDelta ? 1 : 2);
    float* out[2] = { left, right };

    for (int i = 0; i < n; ++i)
    {
        const auto g = deltaDriveSmoother.step();
        const auto pos = (start + (juce::uint64) i) & maskB;
        for (size_t c = 0; c < 2; ++c)
        {
            const auto clipped = clipRing[c][pos];
            const auto dry = dryRing[c][pos];
            auto& y = out[c][i];
            switch (mode)
            {
                case 0:  y = (dry - clipped) * g; break;
                case 1:  y = clipped * g - y; break;
                default: y = dry * g - y; break;
            }
        }
    }
}

void QuellorEngine::processBlock (float* left, float* right, int n, bool nonRealtime) noexcept
{
    float* channels[2] = { left, right };

    // 1. Input gain.
    for (int i = 0; i < n; ++i)
    {
        const auto g = inputGainSmoother.step();
        left[i] *= g;
        right[i] *= g;
    }

    // 2. The input as the meters see it, lined up with the final output.
    {
        const auto delay = (juce::uint64) (fixedOsLatency + limiter.getTotalDelay());
        for (size_t c = 0; c < 2; ++c)
        {
            auto& ring = meterRing[c];
            auto* dst = meterDry[c].data();
            const auto* src = channels[c];
            auto pos = meterWrite;
            for (int i = 0; i < n; ++i, ++pos)
            {
                ring[pos & maskB] = src[i];
                dst[i] = ring[(pos - delay) & maskB];
            }
        }
        meterWrite += (juce::uint64) n;
    }

    // 3-4. Statistics reset on request, then the input meters.
    if (meters.resetRequest.exchange (false))
        meters.resetStatistics();
    meters.measureInput (meterDry[0].data(), meterDry[1].data(), n);

    // 5. Oversampling choice, shared with linked instances.
    const auto index = chooseOsIndex (nonRealtime);

    // 6-7. Dry reference and the pre-clip envelope.
    if (! nonRealtime)
    {
        std::copy (left, left + n, dryCopy[0].data());
        std::copy (right, right + n, dryCopy[1].data());
    }
    for (int i = 0; i < n; ++i)
        preClipPeak[(size_t) i] = std::max (std::abs (left[i]), std::abs (right[i]));

    // 8-10. Clipper, or the fall of its readout while it is off.
    int compDelay = fixedOsLatency;
    if (params.clipOn)
    {
        runClipper (left, right, n, index, nonRealtime);
        if (index != 0)
            compDelay = fixedOsLatency - clipRack.latencyOf (index);
    }
    else
    {
        clipInputPeak = 0.0f;
        if (clipGrHold.held > 0.0f)
        {
            clipGrHold.elapsed += n / sampleRate;
            if (clipGrHold.elapsed > 1.0)
                clipGrHold.held = std::max (0.0f, (float) (clipGrHold.held - 20.0 * n / sampleRate));
        }
        else
        {
            clipGrHold.held = 0.0f;
            clipGrHold.elapsed = 0.0;
        }
    }
    clipReductionHeldDb.store (std::max (clipGrHold.held, 0.0f), std::memory_order_relaxed);

    // 11. Scope traces and the post-clip envelope.
    {
        float blockMax = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const auto clipped = std::max (std::abs (left[i]), std::abs (right[i]));
            blockMax = std::max (blockMax, clipped);
            scopeAccInput = std::max (scopeAccInput, preClipPeak[(size_t) i]);
            scopeAccClipped = std::max (scopeAccClipped, clipped);
            if (++scopeCount >= scopeDecimation)
            {
                const auto slot = scopeWrite.load (std::memory_order_relaxed);
                scopeInput[(size_t) slot].store (scopeAccInput, std::memory_order_relaxed);
                scopeClipped[(size_t) slot].store (scopeAccClipped, std::memory_order_relaxed);
                scopeWrite.store ((slot + 1) % scopePoints, std::memory_order_release);
                scopeAccInput = scopeAccClipped = 0.0f;
                scopeCount = 0;
            }
        }
        atomicMax (postClipPeak, blockMax);
    }

    // 12. Pad every path to the fixed latency, and keep the aligned copies the
    //     delta monitors read.
    {
        const auto d = (juce::uint64) compDelay;
        for (size_t c = 0; c < 2; ++c)
        {
            auto pos = compWrite;
            auto* x = channels[c];
            auto& ring = compRing[c];
            for (int i = 0; i < n; ++i, ++pos)
            {
                ring[pos & maskA] = x[i];
                x[i] = ring[(pos - d) & maskA];
            }
            if (! nonRealtime)
            {
                pos = compWrite;
                auto* y = dryCopy[c].data();
                auto& dryRingA = dryCompRing[c];
                for (int i = 0; i < n; ++i, ++pos)
                {
                    dryRingA[pos & maskA] = y[i];
                    y[i] = dryRingA[(pos - d) & maskA];
                }
            }
        }
        compWrite += (juce::uint64) n;

        for (size_t c = 0; c < 2; ++c)
        {
            auto pos = alignWrite;
            for (int i = 0; i < n; ++i, ++pos)
                clipRing[c][pos & maskB] = channels[c][i];
            if (! nonRealtime)
            {
                pos = alignWrite;
                for (int i = 0; i < n; ++i, ++pos)
                    dryRing[c][pos & maskB] = dryCopy[c][(size_t) i];
            }
        }
        alignWrite += (juce::uint64) n;
    }

    // 13. Limiter.
    limiter.process (channels, n);
    {
        const auto reduction = limiter.takeReductionPeakDb();
        atomicMax (limitReductionPeakDb, reduction);
        limGrHold.update (reduction, n);
        limitReductionHeldDb.store (std::max (limGrHold.held, 0.0f), std::memory_order_relaxed);
    }

    // 14. Delta monitors, live only.
    if (! nonRealtime && (params.clipDelta || params.limitDelta || params.delta))
        runDelta (left, right, n);
    else
        for (int i = 0; i < n; ++i)
            deltaDriveSmoother.step();

    // 15. Output gain and dither.
    for (int i = 0; i < n; ++i)
    {
        const auto g = outputGainSmoother.step();
        for (size_t c = 0; c < 2; ++c)
        {
            auto y = channels[c][i] * g;
            auto& d = dither[c];
            if (d.lsb != 0.0f)
            {
                const auto u1 = d.next();
                const auto u2 = d.next();
                y = d.lsb * std::nearbyint (d.invLsb * (y + d.lsb * (u1 - u2)));
            }
            channels[c][i] = y;
        }
    }

    // 16. Output meters on the final block.
    meters.measureOutput (left, right, n);
    meters.measureLoudness (left, right, n);
    meters.measureTruePeak (left, right, n);
}

} // namespace mg
