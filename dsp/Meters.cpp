/*
 * Turns blocks of stereo audio into the published meter readings: smoothed levels, peaks with
 * their hold, punch, 4x true peak with overs, and K-weighted momentary, short-term, integrated and
 * range loudness. The measure calls run on the audio thread and update plain running state.
 * publish copies the slower statistics into the atomics other threads read, and measureLoudness
 * calls it every fifth 100 ms hop. prepare must come before any measure call: it sizes the hop,
 * sets the smoothing coefficient, builds the oversampler and then resets everything.
 */
#include "dsp/Meters.h"

#include "dsp/LargestMagnitude.h"
#include "dsp/OsRack.h"

namespace mg
{

//==============================================================================
Meters::Meters() = default;

void Meters::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // The level smoothing is a one-pole filter over 0.065 s worth of samples. The input and output
    // sides share it.
    levelCoeff = units::onePoleCoefficient (0.065 * sampleRate);

    kWeighting.prepare (sampleRate);

    // One hop is 100 ms of samples, 4800 at 48 kHz, and never fewer than one.
    hopLength = std::max (1, (int) std::round (0.1 * sampleRate));

    // Exponent 2 gives the 4x true-peak oversampler, sized for blocks of at least 16 samples.
    truePeakOs = OsRack::makeOversampler (2, false);
    truePeakOs->initProcessing ((size_t) std::max (maximumBlockSize, 16));

    reset();
}

//==============================================================================
void Meters::measureInput (const float* a, const float* b, int n) noexcept
{
    // peakMax runs from the last statistics clear, while blockPeak covers only this block and
    // feeds the hold.
    double m = inMeanSquare, blockPeak = 0.0, peakMax = inPeakMax;
    for (int i = 0; i < n; ++i)
    {
        const double x = a[i], y = b[i];
        const auto p = std::max (std::abs (x), std::abs (y));
        peakMax = std::max (peakMax, p);
        blockPeak = std::max (blockPeak, p);
        // Both channels' squares are averaged before smoothing. A signal in one channel only
        // therefore reads about 3 dB under the same signal in both.
        m += levelCoeff * ((x * x + y * y) * 0.5 - m);
    }
    inMeanSquare = m;
    inPeakMax = peakMax;
    inMeanSquareMax = std::max (inMeanSquareMax, m);

    inPeakHold.update (toDb (blockPeak), n);
    const auto level = toDb (std::sqrt (m));
    inLevelDb.store (level, std::memory_order_relaxed);
    updateDerivedInputValues();
    // Punch is the held peak over the smoothed level, floored at zero. It is zero for near-silence
    // (mean square at or under 1e-12) or while the hold sits below -150 dB.
    inPunchDb.store (m > 1e-12 && inPeakHold.held > -150.0f ? std::max (inPeakHold.held - level, 0.0f) : 0.0f,
                     std::memory_order_relaxed);
}

void Meters::measureOutput (const float* a, const float* b, int n) noexcept
{
    double m = outMeanSquare, blockPeak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = a[i], y = b[i];
        blockPeak = std::max (blockPeak, std::max (std::abs (x), std::abs (y)));
        m += levelCoeff * ((x * x + y * y) * 0.5 - m);
    }
    outMeanSquare = m;

    outPeakHold.update (toDb (blockPeak), n);
    const auto level = toDb (std::sqrt (m));
    outLevelDb.store (level, std::memory_order_relaxed);
    outPunchDb.store (m > 1e-12 && outPeakHold.held > -150.0f ? std::max (outPeakHold.held - level, 0.0f) : 0.0f,
                      std::memory_order_relaxed);
}

void Meters::updateDerivedInputValues() noexcept
{
    inPeakDb.store (toDb (inPeakMax), std::memory_order_relaxed);
    inRmsMaxDb.store (toDb (std::sqrt (inMeanSquareMax)), std::memory_order_relaxed);
}

//==============================================================================
void Meters::measureLoudness (const float* left, const float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        hopSum += kWeighting.frameEnergy (left[i], right[i]);

        if (++hopCount < hopLength)
            continue;

        // P is the mean K-weighted frame energy of the hop. The momentary ring holds 4 hops (400
        // ms) and the short-term ring holds 30 (3 s).
        const auto P = hopSum / hopCount;
        momentaryRing[(size_t) momentaryIndex] = P;
        shortRing[(size_t) shortIndex] = P;
        momentaryIndex = (momentaryIndex + 1) % 4;
        shortIndex = (shortIndex + 1) % 30;

        const auto momentaryBefore = momentaryFill, shortBefore = shortFill;
        momentaryFill = std::min (momentaryFill + 1, 4);
        shortFill = std::min (shortFill + 1, 30);

        // Each window averages its whole ring, including slots not yet written, which is why the
        // fill checks below wait for a full ring.
        const auto windowLoudness = [] (const auto& ring, std::atomic<float>& out, Histogram& hist) {
            double mean = 0.0;
            for (auto v : ring)
                mean += v;
            mean /= (double) ring.size();
            const auto L = units::powerToLufs (mean);
            out.store (mean > 1e-10 ? (float) L : units::silentDb, std::memory_order_relaxed);
            if (L > units::absoluteGateLufs)
                hist.add (mean, L);
        };

        // The fill counts are taken before this hop's push, so 3 means the ring has just become
        // full: momentary reads from the fourth hop on, short-term from the thirtieth.
        if (momentaryBefore >= 3)
            windowLoudness (momentaryRing, loudnessMomentary, momentary);
        if (shortBefore >= 29)
            windowLoudness (shortRing, loudnessShortTerm, shortTerm);

        // The countdown runs 0 to 4, so publish happens on every fifth hop, every 500 ms at 100 ms
        // hops.
        if (publishCountdown >= 4)
        {
            publishCountdown = 0;
            publish();
        }
        else
        {
            ++publishCountdown;
        }

        hopSum = 0.0;
        hopCount = 0;
        ++hopsMeasured;
    }
}

//==============================================================================
void Meters::measureTruePeak (const float* left, const float* right, int n) noexcept
{
    // Nothing is measured before prepare has built the oversampler.
    if (n <= 0 || truePeakOs == nullptr)
        return;

    const float* channels[2] = { left, right };
    juce::dsp::AudioBlock<const float> block (channels, 2, (size_t) n);
    auto up = truePeakOs->processSamplesUp (block);

    float blockDb[2];
    for (size_t c = 0; c < 2; ++c)
    {
        blockDb[c] = toDb (largestMagnitude (up.getChannelPointer (c), (int) up.getNumSamples(), 0.0f));
    }

    lastBlockTruePeak = { blockDb[0], blockDb[1] };
    truePeakLeftMax = std::max (truePeakLeftMax, blockDb[0]);
    truePeakRightMax = std::max (truePeakRightMax, blockDb[1]);

    // An over is counted only on the block that first exceeds the threshold by more than 0.01 dB.
    // Three over blocks in a row count once, and a new over needs a block at or under it in
    // between.
    const bool over = std::max (blockDb[0], blockDb[1]) > overThresholdDb + 0.01f;
    if (over && ! overActive)
        ++overs;
    overActive = over;

    truePeakLeftDb.store (truePeakLeftMax, std::memory_order_relaxed);
    truePeakRightDb.store (truePeakRightMax, std::memory_order_relaxed);
    overCount.store (overs, std::memory_order_relaxed);
}

//==============================================================================
void Meters::publish() noexcept
{
    // Integrated loudness comes from the momentary blocks' histogram, and the range comes from the
    // short-term one.
    loudnessIntegrated.store (momentary.integrated(), std::memory_order_relaxed);
    loudnessRange.store (shortTerm.range(), std::memory_order_relaxed);
    truePeakLeftDb.store (truePeakLeftMax, std::memory_order_relaxed);
    truePeakRightDb.store (truePeakRightMax, std::memory_order_relaxed);
    overCount.store (overs, std::memory_order_relaxed);
    updateDerivedInputValues();
}

void Meters::clearStatistics() noexcept
{
    // Clears the running maxima, overs, loudness windows and histograms. It keeps the smoothed
    // levels, holds and filter state, so the live readings carry on.
    inPeakMax = 0.0;
    inMeanSquareMax = 0.0;
    truePeakLeftMax = truePeakRightMax = -200.0f;
    overs = 0;
    overActive = false;
    momentaryRing.fill (0.0);
    shortRing.fill (0.0);
    momentaryFill = shortFill = momentaryIndex = shortIndex = 0;
    momentary.clear();
    shortTerm.clear();
}

void Meters::resetStatistics() noexcept
{
    clearStatistics();
    // Publishes at once so readers see the cleared statistics without waiting for the next fifth
    // hop.
    publish();
}

void Meters::reset() noexcept
{
    clearStatistics();
    inMeanSquare = outMeanSquare = 0.0;
    inPeakHold.prepare (sampleRate);
    outPeakHold.prepare (sampleRate);
    kWeighting.reset();
    hopSum = 0.0;
    hopCount = 0;
    hopsMeasured = 0;
    publishCountdown = 0;
    // Momentary and short-term readings are not written again until their rings refill, so they
    // show silence meanwhile.
    loudnessShortTerm.store (-100.0f);
    loudnessMomentary.store (-100.0f);
    if (truePeakOs != nullptr)
        truePeakOs->reset();
    publish();
}

} // namespace mg
