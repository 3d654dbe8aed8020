#pragma once

#include "dsp/HalfBandKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace mg
{

/** Oversampling by a cascade of 2x half-band stages: the framework's
    oversampler, stage for stage, run by faster kernels.

    Construction designs each stage's filters with the framework's own design
    functions and the framework's parameters for the factor, filter type and
    quality, in the same order, and integer latency adds the same first-order
    allpass fractional delay; so the outputs are the framework oversampler's
    within float rounding, and the latency is the same figure. The half-band
    FIR stages run as polyphase kernels that skip the zero taps, fold the
    symmetric ones and compute several samples per vector register (see
    HalfBandKernels); the polyphase IIR stages run as scalar loops.

    Preparation (construction, initProcessing) allocates; reset and the two
    processing calls never allocate, lock or throw.
*/
class Oversampler
{
public:
    enum class Filter
    {
        halfBandFirEquiripple,
        halfBandPolyphaseIir
    };

    /** factorExponent 1..7 gives a factor of 2^factorExponent. */
    Oversampler (int numChannels, int factorExponent, Filter filter,
                 bool maximumQuality = true, bool integerLatency = false,
                 HalfBandKernels::Set kernels = HalfBandKernels::best());
    ~Oversampler();

    Oversampler (const Oversampler&) = delete;
    Oversampler& operator= (const Oversampler&) = delete;

    /** Sizes the buffers for blocks of up to maximumSamplesBeforeOversampling
        samples and resets. Allocates. */
    void initProcessing (size_t maximumSamplesBeforeOversampling);

    /** Clears every filter's history and the fractional delay. */
    void reset() noexcept;

    /** Up-samples the block (at most the prepared size) and returns the
        oversampled block, which stays valid and may be modified until the
        next call. Returns an empty block before initProcessing. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** Down-samples the oversampled block of the last processSamplesUp into
        output, which has the same length as that call's input. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    /** Latency of up and down together, in base-rate samples (fractional
        unless integer latency is on). */
    float getLatencyInSamples() const noexcept;

    size_t getOversamplingFactor() const noexcept { return factor; }

    /** The instruction set the kernels run with. */
    HalfBandKernels::Set getKernelSet() const noexcept { return kernels->set; }

    struct Stage;

private:
    float getUncompensatedLatency() const noexcept;

    int numChannels;
    size_t factor = 1;
    bool integerLatency;
    bool ready = false;
    const HalfBandKernels* kernels;
    std::vector<std::unique_ptr<Stage>> stages;
    std::vector<float*> upChannels;

    // The first-order allpass (Thiran) delay that makes the latency whole.
    float fractionalDelay = 0.0f, allpassCoefficient = 0.0f;
    std::vector<float> lastIn, lastOut;
};

} // namespace mg
