#pragma once

#include "dsp/MeterInterpolators.h"
#include "dsp/Oversampler.h"

#include <array>
#include <memory>
#include <vector>

namespace mg
{

/** The true-peak limiter's linked detector: for each input sample, the largest
    magnitude among its 8 up-sampled sub-samples in both channels.

    The 8x up-sampler's first half-band stage rolls off above 0.45 of the
    sample rate (-6 dB at Nyquist), and between the samples it reconstructs
    content near Nyquist far too low, so on full-band material (noise, hard
    clipping, aliased synthesis) the meters that check masters read up to
    about 0.4 dB more than it does. The detector therefore adds a share of the
    magnitude of that band, taken by a short linear-phase high-pass and
    aligned with the up-sampled reading. Music has next to nothing up there,
    so the margin costs it no loudness. On top of that it reads what the
    meters' own short interpolators read (MeterInterpolators), lined up with
    its own reading, and keeps the larger.

    The limiter runs one on the driven audio; the ASSIST loudness model runs one
    on the captured programme, so both detect exactly the same peaks.
*/
class PeakDetector
{
public:
    /** Taps of the high-band filter (odd: linear phase, whole-sample delay). */
    static constexpr int highBandTaps = 41;
    static constexpr int factor = 8;
    /** The high band starts above highBandStart and is whole from highBandFull
        (cycles per sample). */
    static constexpr double highBandStart = 0.40, highBandFull = 0.46;
    /** The share of the high band's magnitude added to the reading. */
    static constexpr float highBandMargin = 0.5f;

    /** Builds the oversampler and the meters' interpolators for the rate and
        blocks of up to maximumBlockSize samples. Not real-time safe. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the filters' history. */
    void reset() noexcept;

    /** Writes peaks[i] for n <= the prepared block size samples; the inputs are
        not modified. */
    void process (const float* left, const float* right, int n, float* peaks) noexcept;

    /** The 8x oversampler's own latency (up and down), rounded half to even. */
    int getOversamplerLatency() const noexcept { return oversamplerLatency; }

    /** The delay of the detection path in base-rate samples; fractional. */
    double getDelay() const noexcept { return delay; }

    /** The detector's up-sampling delay, measured from its filters once per
        process. */
    static double upsamplingDelay();

    /** The high-band filter, designed once per process. */
    static const std::array<float, highBandTaps>& highBand();

    /** The delay, in base-rate samples, of an oversampler's up-sampling path
        alone: the centre of its (linear-phase) impulse response. Leaves the
        oversampler reset. */
    static double measureUpsamplingDelay (Oversampler& os, int maxBlock);

private:
    std::unique_ptr<Oversampler> os;
    MeterInterpolators meters;
    int maxBlock = 16;
    int oversamplerLatency = 0;
    double delay = 0.0;
    // Each channel's last highBandTaps - 1 inputs, then the block.
    std::array<std::vector<float>, 2> history;
    std::vector<float> highPassed;
    // The louder channel's high-band magnitude, delayed to meet the up-sampled reading.
    std::vector<float> highBandRing;
    size_t highBandWrite = 0;
    int highBandDelay = 0;
};

} // namespace mg
