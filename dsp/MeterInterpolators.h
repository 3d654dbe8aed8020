#pragma once

#include "dsp/MeterInterpolatorsKernel.h"

#include <array>
#include <vector>

namespace mg
{

/** The interpolators of the true-peak meters masters are checked with, run
    together: the example of ITU-R BS.1770 Annex 2 (4x, 48 taps), libebur128's
    (a Hann-windowed sinc of 49 taps, 4x below 96 kHz and 2x below 192 kHz)
    and ffmpeg's ebur128 filter, which resamples to 192 kHz with
    libswresample's default Kaiser-windowed sinc.

    These short filters reconstruct full-band material (noise, hard clipping,
    aliased synthesis) differently from the detector's steep 8x up-sampler,
    and may read more than it does between samples. The detector takes the
    largest of all readings, so the meters read the limiter's output at or
    under the ceiling whatever the material.

    Each reading for input sample i lies between delay and delay - 1 samples
    before i; process() never allocates, locks or throws.
*/
class MeterInterpolators
{
public:
    /** One sub-sample position of one meter: out = sum taps[k] * x[n - k]
        lands lag samples before n. */
    struct Phase
    {
        std::vector<float> taps;
        double lag = 0.0;
    };

    enum class Meter
    {
        bs1770,
        ebur128,
        swresample
    };

    /** The positions one meter reads at this rate, with its taps as it
        computes them (without the taps it skips as zero). */
    static std::vector<Phase> phasesFor (double sampleRate, Meter);

    /** The positions of all three. */
    static std::vector<Phase> phasesFor (double sampleRate);

    /** Designs the phases and sizes the history for blocks of up to
        maximumBlockSize samples, with readings lined up at `delay` samples,
        or at the longest lag of the rate's phases if that is later. Not
        real-time safe. */
    void prepare (double sampleRate, int maximumBlockSize, int delay);

    void reset() noexcept;

    /** peaks[i] = max (peaks[i], the largest magnitude any meter reads in
        either channel around input i - delay), for n <= the prepared block
        size samples. */
    void process (const float* left, const float* right, int n, float* peaks) noexcept;

private:
    std::vector<std::vector<float>> placedTaps; // oldest sample first
    std::vector<meters::PhaseView> placed;
    bool wide = false;
    int maxBlock = 0;
    int reach = 0; // history samples kept before each block
    static constexpr int padding = meters::groupLength<meters::EightLanes>;
    std::array<std::vector<float>, 2> history;
};

} // namespace mg
