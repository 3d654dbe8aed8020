/*
 * Runs the stereo chain one piece at a time: process cuts the input into pieces no longer than the
 * prepared block, and processBlock takes each piece through input gain, the delayed input meters,
 * the clipper inside the oversampler chooseOsIndex picks, the padding delays, the limiter, the
 * delta monitors, output gain, dither, the bypass mix and the output meters. prepare must run
 * first, because it sizes every buffer and ring from maxBlock and the fixed latency. setParams
 * only moves targets. snapToTargets, reset and clearInPlace jump the smoothers and clear history.
 * A second oversampler rack filters the dry copy, so the delta monitors compare signals that have
 * passed through the same filters.
 */
#include "dsp/QuellorEngine.h"

namespace mg
{
namespace
{
    // The time constant for the input, output and delta-drive glides: at 48 kHz it is 480 samples.
    constexpr double gainGlideSeconds = 0.01;
}

//==============================================================================
QuellorEngine::QuellorEngine() = default;

void QuellorEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // At least 1, so that process always advances: with a size of 0 every piece would be 0 samples
    // long, and the loop would never end.
    maxBlock = std::max (1, maximumBlockSize);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maxBlock, 2 };

    clipRack.prepare (maxBlock);
    dryRack.prepare (maxBlock);
    // Every path is padded up to this latency, the one clipRack reports for slot numSlots;
    // getLatencySamples adds the limiter's delay to it.
    fixedOsLatency = clipRack.latencyOf (OsRack::numSlots);

    clipper.prepare (spec);
    limiter.prepare (sampleRate, maxBlock);
    meters.prepare (sampleRate, maxBlock);
    dither.prepare (spec);

    inputGainSmoother.setTimeConstant (gainGlideSeconds, sampleRate);
    outputGainSmoother.setTimeConstant (gainGlideSeconds, sampleRate);
    deltaDriveSmoother.setTimeConstant (gainGlideSeconds, sampleRate);

    telemetry.prepare (sampleRate);

    // Sized to maxBlock, because processBlock writes up to n <= maxBlock entries into each of
    // these buffers.
    preClipPeak.assign ((size_t) maxBlock, 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        meterDry[(size_t) c].assign ((size_t) maxBlock, 0.0f);
        dryCopy[(size_t) c].assign ((size_t) maxBlock, 0.0f);
    }

    // The delta taps are read the limiter's delay back; like the meters'
    // ring, they are sized for the whole chain's delay.
    const auto chainDelay = fixedOsLatency + limiter.getTotalDelay();
    // The meter ring delays the input by the whole chain, and the taps are read the limiter's
    // delay back, so all of them are sized for chainDelay.
    meterDelay.prepare (chainDelay, maxBlock);
    clipPathDelay.prepare (fixedOsLatency, maxBlock);
    dryPathDelay.prepare (fixedOsLatency, maxBlock);
    clipTap.prepare (chainDelay, maxBlock);
    dryTap.prepare (chainDelay, maxBlock);
    bypass.prepare (sampleRate, chainDelay, maxBlock);

    // The defaults go in first, so that snapToTargets starts every smoother at a default value,
    // and reset then clears the history.
    setParams (Params {});
    snapToTargets();
    reset();
}

void QuellorEngine::clearInPlace() noexcept
{
    // Brings the engine back to the state prepare leaves: defaults, snapped and cleared. Setting
    // kept afterwards makes the smoothers glide from the defaults back to the current settings
    // instead of jumping.
    const auto kept = params;
    clipRack.reset();
    dryRack.reset();
    clipper.reset();
    limiter.clearInPlace();
    dither.reset();
    setParams (Params {});
    snapToTargets();
    reset();
    setParams (kept);
}

void QuellorEngine::setParams (const Params& p) noexcept
{
    params = p;

    inputGainSmoother.setTarget (units::dbToGain (p.inputGain));
    outputGainSmoother.setTarget (units::dbToGain (p.outputGain));
    // With the limiter off the delta drive is unity, so the monitors compare the signals without
    // any limiter drive.
    deltaDriveSmoother.setTarget (p.limitOn ? units::dbToGain (p.limitGain) : 1.0);
    clipper.setThreshold (units::dbToGain (p.clipThreshold));
    clipper.setSoftness (p.clipSoft);

    limiter.setDrive (units::dbToGain (p.limitGain));
    limiter.setCeilingDb (TruePeakLimiter::internalCeilingDb (p.limitCeiling));
    // Out-of-range style values are clamped onto the limiter's valid styles.
    limiter.setStyle (std::clamp ((int) p.limitStyle, 0, TruePeakLimiter::numStyles - 1));
    limiter.setLookaheadMs (p.limitLookahead);
    limiter.setReleaseMs (p.limitRelease);
    limiter.setEnabled (p.limitOn);

    meters.setOverThreshold (p.limitCeiling);
    dither.setBits (p.ditherBits);
}

void QuellorEngine::snapToTargets() noexcept
{
    inputGainSmoother.snap();
    outputGainSmoother.snap();
    deltaDriveSmoother.snap();
    clipper.snapToTargets();
    limiter.snapToTargets();
}

void QuellorEngine::reset() noexcept
{
    clipper.reset();
    limiter.reset();
    meters.reset();
    telemetry.reset();
    // Only the delay lines are cleared here; the oversampler racks and the dither are left alone,
    // and clearInPlace resets those.
    for (auto* d : { &meterDelay, &clipPathDelay, &dryPathDelay, &clipTap, &dryTap })
        d->reset();
    bypass.reset();
}

//==============================================================================
void QuellorEngine::process (float* left, float* right, int n, bool nonRealtime) noexcept
{
    // The oversamplers and rings are sized for the prepared block; longer
    // blocks are taken in pieces rather than dropped or reallocated.
    do
    {
        // For example, with maxBlock 512 a call of 1200 samples runs as pieces of 512, 512 and
        // 176. The do-while hands a call of 0 samples on as one empty piece.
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

    // Under the global setting, this instance publishes its own choice only when it has just
    // joined global mode or its choice has changed. Then it reads the shared pair, so the most
    // recent change made by any instance is the one that applies.
    if (params.osGlobal)
    {
        auto& shared = OsRack::global();
        if (! clipRack.lastGlobal || params.osLive != clipRack.lastLive || params.osRender != clipRack.lastRender)
        {
            shared.live.store (std::clamp ((int) params.osLive, 0, OsRack::maxLiveIndex), std::memory_order_release);
            shared.render.store (std::clamp ((int) params.osRender, 0, OsRack::numSlots), std::memory_order_release);
        }
        live = shared.live.load (std::memory_order_acquire);
        render = shared.render.load (std::memory_order_acquire);
    }

    // Recorded on every block, even outside global mode, so that switching to global counts as a
    // change and publishes.
    clipRack.lastLive = params.osLive;
    clipRack.lastRender = params.osRender;
    clipRack.lastGlobal = params.osGlobal;

    // Offline rendering may use any slot up to numSlots; live playback is held to maxLiveIndex.
    const auto index = nonRealtime ? std::clamp ((int) render, 0, OsRack::numSlots)
                                   : std::clamp ((int) live, 0, OsRack::maxLiveIndex);
    clipRack.select (index);
    return index;
}

void QuellorEngine::runClipper (float* left, float* right, int n, int index, bool nonRealtime) noexcept
{
    float* channels[2] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);

    if (auto* os = n > 0 ? clipRack.currentOversampler() : nullptr)
    {
        auto up = os->processSamplesUp (block);
        // The clipper runs at 1 << index times the base rate; for example, index 2 gives factor 4,
        // and its glides still last the same time.
        clipper.process (up.getChannelPointer (0), up.getChannelPointer (1), (int) up.getNumSamples(), 1 << index);
        os->processSamplesDown (block);
    }
    else
    {
        // With no oversampler, or an empty piece, the clipper works on the base-rate samples
        // directly at factor 1 << index.
        clipper.process (left, right, n, 1 << index);
    }

    // The dry reference of the delta monitors goes through identical filters.
    if (! nonRealtime)
    {
        // The dry copy goes up and straight back down through the same slot of the second rack. It
        // picks up only the filtering and the latency, so dry minus clipped is the clipping alone.
        dryRack.select (std::clamp (index, 0, OsRack::maxLiveIndex));
        if (auto* dryOs = dryRack.currentOversampler(); dryOs != nullptr && n > 0)
        {
            float* dry[2] = { dryCopy[0].data(), dryCopy[1].data() };
            juce::dsp::AudioBlock<float> dryBlock (dry, 2, (size_t) n);
            dryOs->processSamplesUp (dryBlock);
            dryOs->processSamplesDown (dryBlock);
        }
    }

    // takeReductionDb also clears the clipper's peak, so each block reports only its own
    // reduction.
    telemetry.addClipReduction (clipper.takeReductionDb(), n);
}

void QuellorEngine::runDelta (float* left, float* right, int n) noexcept
{
    const auto delay = limiter.getTotalDelay();
    // clipDelta takes precedence over limitDelta, and limitDelta over delta.
    const auto mode = params.clipDelta ? 0 : (params.limitDelta ? 1 : 2);
    float* out[2] = { left, right };

    for (int i = 0; i < n; ++i)
    {
        // One drive value per sample is shared by both channels, so the stereo image stays intact.
        const auto g = deltaDriveSmoother.step();
        for (size_t c = 0; c < 2; ++c)
        {
            // Both taps are read the limiter's delay back, which lines them up with y, the
            // limiter's output.
            const auto clipped = clipTap.delayed (c, i, n, delay);
            const auto dry = dryTap.delayed (c, i, n, delay);
            auto& y = out[c][i];
            switch (mode)
            {
                // Mode 0 is what the clipper removed. Mode 1 is what the limiter removed from the
                // driven signal: with g of 2, clipped 0.6 and y 0.9, it gives 1.2 - 0.9 = 0.3.
                // Mode 2 is what the whole chain removed.
                case 0: y = (dry - clipped) * g; break;
                case 1: y = clipped * g - y; break;
                default: y = dry * g - y; break;
            }
        }
    }
}

void QuellorEngine::processBlock (float* left, float* right, int n, bool nonRealtime) noexcept
{
    jassert (n <= maxBlock);
    float* channels[2] = { left, right };
    float* dry[2] = { dryCopy[0].data(), dryCopy[1].data() };
    float* meterIn[2] = { meterDry[0].data(), meterDry[1].data() };

    // The bypass captures the input before input gain, so its path carries the unprocessed signal.
    bypass.capture (left, right, n);
    inputGainSmoother.applyGain (left, right, n);

    // The input meters see the input lined up with the final output.
    meterDelay.process (channels, meterIn, n, fixedOsLatency + limiter.getTotalDelay());
    // exchange clears the flag in the same step, so each request resets the statistics once, on
    // the audio thread.
    if (meters.resetRequest.exchange (false))
        meters.resetStatistics();
    meters.measureInput (meterIn[0], meterIn[1], n);

    const auto index = chooseOsIndex (nonRealtime);
    if (! nonRealtime)
    {
        // The dry reference is taken after input gain and before clipping, and only live, since
        // only live playback uses it.
        std::copy (left, left + n, dry[0]);
        std::copy (right, right + n, dry[1]);
    }
    // The louder channel per sample, before clipping, is what the scope compares with the clipped
    // output.
    for (int i = 0; i < n; ++i)
        preClipPeak[(size_t) i] = std::max (std::abs (left[i]), std::abs (right[i]));

    // The clipper, or the fall of its readout while it is off.
    auto padding = fixedOsLatency;
    // When the clipper is off, nothing was oversampled, so the path waits the full fixedOsLatency.
    // With an oversampler in use, it waits the difference: for example, 40 - 12 = 28 samples.
    if (params.clipOn)
    {
        runClipper (left, right, n, index, nonRealtime);
        if (index != 0)
            padding = fixedOsLatency - clipRack.latencyOf (index);
    }
    else
    {
        // The clipper forgets its peak and the readout gets 0 dB, so the readout falls while the
        // clipper is off.
        clipper.skipBlock();
        telemetry.addClipReduction (0.0f, n);
    }
    telemetry.addScope (preClipPeak.data(), left, right, n);

    // Every path waits as long as the slowest oversampler takes.
    // The dry twin is only needed live; offline its rings keep step unwritten.
    clipPathDelay.process (channels, n, padding);
    clipTap.write (channels, n);
    if (! nonRealtime)
    {
        dryPathDelay.process (dry, n, padding);
        dryTap.write (dry, n);
    }
    else
    {
        // Offline, the dry rings advance without being written, so they stay in step with the clip
        // rings when live playback resumes.
        dryPathDelay.skip (n);
        dryTap.skip (n);
    }

    limiter.process (channels, n);
    telemetry.addLimitReduction (limiter.takeReductionPeakDb(), n);

    // The delta monitors play only live; their drive glides either way.
    if (! nonRealtime && (params.clipDelta || params.limitDelta || params.delta))
        runDelta (left, right, n);
    else
        deltaDriveSmoother.skip (n);

    outputGainSmoother.applyGain (left, right, n);
    dither.process (channels, n);
    // The meters measure after the bypass mix, so they read what is heard.
    bypass.mix (left, right, n);

    meters.measureOutput (left, right, n);
    meters.measureLoudness (left, right, n);
    meters.measureTruePeak (left, right, n);
}

} // namespace mg
