/*
 * Implements the cascade of 2x half-band stages. The constructor builds one FIR or IIR stage per
 * power of two. initProcessing sizes each stage for twice the previous stage's input and derives
 * the allpass that brings the latency to a whole number. Up-sampling runs the stages first to
 * last, each reading the previous stage's buffer; down-sampling runs them last to first, each
 * writing into the previous stage's buffer, so those buffers are the data the stages share.
 * processSamplesDown reads what processSamplesUp left in the buffers, and both calls do nothing
 * until initProcessing has run.
 */
#include "dsp/Oversampler.h"

#include <cstring>

namespace mg
{

/** One 2x stage: up-samples a channel into its buffer, and down-samples its
    buffer (as the next stage or the caller left it) into a channel. */
struct Oversampler::Stage
{
    virtual ~Stage() = default;

    /** This stage's latency, up and down, in samples at its input rate. */
    virtual float latency() const noexcept = 0;
    // maxIn is the largest block this stage's up receives; buffers and histories are sized from
    // it, so later calls must keep n at or below it.
    virtual void prepare (int channels, size_t maxIn) = 0;
    virtual void reset() noexcept = 0;
    virtual void up (int channel, const float* in, int n) noexcept = 0;
    virtual void down (int channel, float* out, int n) noexcept = 0;

    // Each channel's buffer holds 2 * maxIn samples because up writes two outputs per input
    // sample, and down reads them back from here.
    void allocateBuffers (int channels, size_t maxIn)
    {
        buffer.assign ((size_t) channels, std::vector<float> (2 * maxIn, 0.0f));
    }

    void clearBuffers() noexcept
    {
        for (auto& b : buffer)
            std::fill (b.begin(), b.end(), 0.0f);
    }

    std::vector<std::vector<float>> buffer;
};

namespace
{
    using Stage = Oversampler::Stage;

    /** Moves the last `keep` of the first `keep + n` values to the front. */
    void keepHistory (std::vector<float>& v, size_t keep, int n) noexcept
    {
        // memmove rather than memcpy because source and destination overlap whenever n < keep; for
        // example, keep 5 and n 3 copy indices 3..7 to 0..4.
        std::memmove (v.data(), v.data() + n, keep * sizeof (float));
    }

    /** The equiripple half-band FIR stage. Of a design of 4T - 1 taps only the T
    even-indexed ones before the centre and the centre itself are used: the
    others are zero or mirror them. */
    struct HalfBandFirStage final : Stage
    {
        // One direction's filter, reduced to what the polyphase kernels read: the even-indexed
        // taps before the centre, the centre tap and the design's order.
        struct Half
        {
            std::vector<float> taps;
            float centre = 0.0f;
            int order = 0;

            Half (float transitionWidth, float stopbandDb)
            {
                const auto design = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
                const auto* c = design->getRawCoefficients();
                const auto size = (int) design->getFilterOrder() + 1;
                jassert (size % 4 == 3);
                order = size - 1;
                // With size 4T - 1 the loop takes indices 0, 2, …, 2T - 2, so T taps. For example,
                // size 11 gives the taps c[0], c[2], c[4], centre c[5] and order 10.
                for (int k = 0; k < size / 2; k += 2)
                    taps.push_back (c[k]);
                centre = c[size / 2];
            }

            int numTaps() const noexcept { return (int) taps.size(); }
            /** How far back the even phase reaches. */
            size_t reach() const noexcept { return (size_t) (2 * numTaps() - 1); }
        };

        HalfBandFirStage (const HalfBandKernels& k, float twUp, float dbUp, float twDown, float dbDown)
            : kernels (k), upHalf (twUp, dbUp), downHalf (twDown, dbDown)
        {
        }

        float latency() const noexcept override
        {
            // A symmetric FIR of order N delays by N / 2 samples at the rate it runs at, so the
            // two halves are summed; getUncompensatedLatency scales the total per stage.
            return static_cast<float> (upHalf.order + downHalf.order) * 0.5f;
        }

        void prepare (int channels, size_t maxIn) override
        {
            allocateBuffers (channels, maxIn);
            // Each history is the kept past followed by room for a full block: reach samples for
            // the up filter and the even phase, numTaps for the odd phase.
            upHistory.assign ((size_t) channels, std::vector<float> (upHalf.reach() + maxIn));
            evenHistory.assign ((size_t) channels, std::vector<float> (downHalf.reach() + maxIn));
            oddHistory.assign ((size_t) channels, std::vector<float> ((size_t) downHalf.numTaps() + maxIn));
            // A freshly prepared stage starts from silence.
            reset();
        }

        void reset() noexcept override
        {
            clearBuffers();
            for (auto* histories : { &upHistory, &evenHistory, &oddHistory })
                for (auto& h : *histories)
                    std::fill (h.begin(), h.end(), 0.0f);
        }

        void up (int channel, const float* in, int n) noexcept override
        {
            auto& h = upHistory[(size_t) channel];
            const auto keep = upHalf.reach();
            // New samples go right after the kept ones, so the kernel sees keep + n contiguous
            // values; n must not exceed the prepared maxIn, the room left after them.
            auto* fresh = h.data() + keep;
            // The framework's filter runs on twice the input, so the centre tap of
            // one half passes the input through.
            for (int i = 0; i < n; ++i)
                fresh[i] = 2 * in[i];
            // The result lands in this channel's buffer, which the next stage or the caller reads
            // as 2n samples.
            kernels.up (fresh, n, upHalf.taps.data(), upHalf.numTaps(), upHalf.centre, buffer[(size_t) channel].data());
            // The last keep samples move to the front only after the kernel has read them, ready
            // for the next block.
            keepHistory (h, keep, n);
        }

        void down (int channel, float* out, int n) noexcept override
        {
            auto& even = evenHistory[(size_t) channel];
            auto& odd = oddHistory[(size_t) channel];
            const auto keepEven = downHalf.reach();
            const auto keepOdd = (size_t) downHalf.numTaps();
            // The 2n oversampled samples are handed to split, which writes the phases after each
            // phase's kept history.
            kernels.split (buffer[(size_t) channel].data(), n, even.data() + keepEven, odd.data() + keepOdd);
            // The odd phase is read numTaps samples late, where the centre tap sits.
            kernels.down (even.data() + keepEven, odd.data(), n, downHalf.taps.data(), downHalf.numTaps(), downHalf.centre, out);
            // Each phase keeps the amount of history prepare gave it room for.
            keepHistory (even, keepEven, n);
            keepHistory (odd, keepOdd, n);
        }

        const HalfBandKernels& kernels;
        Half upHalf, downHalf;
        std::vector<std::vector<float>> upHistory, evenHistory, oddHistory;
    };

    /** The polyphase allpass IIR stage: two cascades of first-order allpass
    sections per direction, one per phase. */
    struct HalfBandIirStage final : Stage
    {
        // The latency is measured on the full designed structures before only the allpass
        // coefficients are kept; up and down designs may have different lengths.
        HalfBandIirStage (float twUp, float dbUp, float twDown, float dbDown)
        {
            const auto designUp = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, dbUp);
            const auto designDown = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, dbDown);
            stageLatency = phaseDelay (designUp);
            stageLatency += phaseDelay (designDown);
            takeCoefficients (designUp, coefficientsUp);
            takeCoefficients (designDown, coefficientsDown);
        }

        using Structure = juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure;

        static void takeCoefficients (const Structure& s, std::vector<float>& into)
        {
            // The delayed path's first section is its one-sample delay.
            for (int i = 0; i < s.directPath.size(); ++i)
                into.push_back (s.directPath.getObjectPointer (i)->coefficients[0]);
            // Direct-path coefficients come first, then the delayed path's; up and down split the
            // vector at direct = stages - stages / 2.
            for (int i = 1; i < s.delayedPath.size(); ++i)
                into.push_back (s.delayedPath.getObjectPointer (i)->coefficients[0]);
        }

        /** The delay near 0 Hz of the sum of both paths, as one IIR filter. */
        static float phaseDelay (const Structure& s)
        {
            using Poly = juce::dsp::Polynomial<float>;
            constexpr auto one = 1.0f;
            Poly num1 ({ one }), den1 ({ one }), num2 ({ one }), den2 ({ one });
            const auto multiply = [&] (const auto& path, Poly& num, Poly& den) {
                for (auto* f : path)
                {
                    const auto* c = f->getRawCoefficients();
                    if (f->getFilterOrder() == 1)
                    {
                        // A first-order section's raw coefficients are b0, b1, a1 and a
                        // second-order one's b0, b1, b2, a1, a2, with a0 taken as one.
                        num = num.getProductWith (Poly ({ c[0], c[1] }));
                        den = den.getProductWith (Poly ({ one, c[2] }));
                    }
                    else
                    {
                        num = num.getProductWith (Poly ({ c[0], c[1], c[2] }));
                        den = den.getProductWith (Poly ({ one, c[3], c[4] }));
                    }
                }
            };
            multiply (s.directPath, num1, den1);
            multiply (s.delayedPath, num2, den2);

            // The two paths add as N1/D1 + N2/D2 = (N1 D2 + N2 D1) / (D1 D2); the overall gain
            // does not change the delay.
            auto numerator = num1.getProductWith (den2).getSumWith (num2.getProductWith (den1));
            auto denominator = den1.getProductWith (den2);

            juce::dsp::IIR::Coefficients<float> coeffs;
            coeffs.coefficients.clear();
            // Dividing by the denominator's first term gives the layout the coefficients object
            // holds: numerator terms, then the denominator from its second term.
            const auto inversion = one / denominator[0];
            for (int i = 0; i <= numerator.getOrder(); ++i)
                coeffs.coefficients.add (numerator[i] * inversion);
            for (int i = 1; i <= denominator.getOrder(); ++i)
                coeffs.coefficients.add (denominator[i] * inversion);

            // Phase delay at 0.0001 of a sample rate of 1.0 stands for the delay at 0 Hz: -phase /
            // (2 pi f), in samples at the rate the paths run.
            return static_cast<float> (-(coeffs.getPhaseForFrequency (0.0001, 1.0)) / (0.0001 * juce::MathConstants<double>::twoPi));
        }

        float latency() const noexcept override { return stageLatency; }

        void prepare (int channels, size_t maxIn) override
        {
            allocateBuffers (channels, maxIn);
            stateUp.assign ((size_t) channels, std::vector<float> (coefficientsUp.size()));
            stateDown.assign ((size_t) channels, std::vector<float> (coefficientsDown.size()));
            delayDown.assign ((size_t) channels, 0.0f);
            reset();
        }

        void reset() noexcept override
        {
            clearBuffers();
            for (auto* states : { &stateUp, &stateDown })
                for (auto& s : *states)
                    std::fill (s.begin(), s.end(), 0.0f);
            std::fill (delayDown.begin(), delayDown.end(), 0.0f);
        }

        // Runs input through sections from..to - 1, each the first-order allpass y = a x + v, v =
        // x - a y, which is (a + z^-1) / (1 + a z^-1). v holds one state per section.
        static float cascade (float input, const float* alpha, float* v, size_t from, size_t to) noexcept
        {
            for (auto k = from; k < to; ++k)
            {
                const auto output = alpha[k] * input + v[k];
                v[k] = input - alpha[k] * output;
                input = output;
            }
            return input;
        }

        /** Flushes tiny filter states to zero after each block, against denormals. */
        static void snapToZero (std::vector<float>& v) noexcept
        {
            // The negated test also zeroes NaN, since both comparisons are false for it.
            for (auto& x : v)
                if (! (x < -1.0e-8f || x > 1.0e-8f))
                    x = 0.0f;
        }

        void up (int channel, const float* in, int n) noexcept override
        {
            const auto* a = coefficientsUp.data();
            auto* v = stateUp[(size_t) channel].data();
            // The first direct coefficients are the direct path and the rest the delayed path; for
            // example, 5 coefficients give 3 direct and 2 delayed sections.
            const auto stages = coefficientsUp.size(), direct = stages - stages / 2;
            auto* out = buffer[(size_t) channel].data();
            for (int i = 0; i < n; ++i)
            {
                // Both paths read the same input; placing the direct output at even and the
                // delayed one at odd positions supplies the delayed path's one-sample delay at the
                // doubled rate.
                out[2 * i] = cascade (in[i], a, v, 0, direct);
                out[2 * i + 1] = cascade (in[i], a, v, direct, stages);
            }
            snapToZero (stateUp[(size_t) channel]);
        }

        void down (int channel, float* out, int n) noexcept override
        {
            const auto* a = coefficientsDown.data();
            auto* v = stateDown[(size_t) channel].data();
            const auto stages = coefficientsDown.size(), direct = stages - stages / 2;
            const auto* in = buffer[(size_t) channel].data();
            // delay carries the delayed path's last output across blocks: the one-sample delay
            // that takeCoefficients left out.
            auto delay = delayDown[(size_t) channel];
            for (int i = 0; i < n; ++i)
            {
                const auto directOut = cascade (in[2 * i], a, v, 0, direct);
                const auto delayedOut = cascade (in[2 * i + 1], a, v, direct, stages);
                // Both paths are allpasses, so averaging them keeps the gain at 1 for a constant;
                // each input pair yields one output.
                out[i] = (delay + directOut) * 0.5f;
                delay = delayedOut;
            }
            delayDown[(size_t) channel] = delay;
            snapToZero (stateDown[(size_t) channel]);
        }

        std::vector<float> coefficientsUp, coefficientsDown;
        float stageLatency = 0.0f;
        std::vector<std::vector<float>> stateUp, stateDown;
        std::vector<float> delayDown;
    };
} // namespace

//==============================================================================
Oversampler::Oversampler (int channels, int factorExponent, Filter filter, bool maximumQuality,
                          bool useIntegerLatency, HalfBandKernels::Set kernelSet)
    : numChannels (channels),
      integerLatency (useIntegerLatency),
      kernels (&HalfBandKernels::get (kernelSet))
{
    jassert (numChannels > 0 && factorExponent >= 1);
    // The framework's parameters per stage: the first stage, at the base rate,
    // gets the narrow transition band; each later one a wider band and 10 dB
    // less stop-band attenuation.
    for (int n = 0; n < factorExponent; ++n)
    {
        // With maximumQuality, stage 0 gets widths 0.05 up and 0.06 down at -90 and -75 dB, stage
        // 1 gets 0.10 and 0.12 at -80 and -65 dB, and stage 2 gets -70 and -55 dB.
        const auto twUp = (maximumQuality ? 0.10f : 0.12f) * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = (maximumQuality ? 0.12f : 0.15f) * (n == 0 ? 0.5f : 1.0f);
        const auto dbUp = (maximumQuality ? -90.0f : -70.0f) + (maximumQuality ? 10.0f : 8.0f) * (float) n;
        const auto dbDown = (maximumQuality ? -75.0f : -60.0f) + (maximumQuality ? 10.0f : 8.0f) * (float) n;
        if (filter == Filter::halfBandPolyphaseIir)
            stages.push_back (std::make_unique<HalfBandIirStage> (twUp, dbUp, twDown, dbDown));
        else
            stages.push_back (std::make_unique<HalfBandFirStage> (*kernels, twUp, dbUp, twDown, dbDown));
        // factor doubles per stage, so exponent 3 gives 8.
        factor *= 2;
    }
}

Oversampler::~Oversampler() = default;

// Stage k's latency is divided by 2^(k + 1); for example, two stages with latencies 40 and 20 give
// 40/2 + 20/4 = 25.
float Oversampler::getUncompensatedLatency() const noexcept
{
    auto latency = 0.0f;
    size_t order = 1;
    for (const auto& s : stages)
    {
        order *= 2;
        latency += s->latency() / static_cast<float> (order);
    }
    return latency;
}

float Oversampler::getLatencyInSamples() const noexcept
{
    const auto latency = getUncompensatedLatency();
    // With integer latency the allpass's delay is added to make the figure whole; before
    // initProcessing fractionalDelay is still 0.
    return integerLatency ? latency + fractionalDelay : latency;
}

void Oversampler::initProcessing (size_t maximumSamples)
{
    auto n = maximumSamples;
    for (auto& s : stages)
    {
        s->prepare (numChannels, n);
        // Each stage's input is the previous stage's output, twice as long: with 512, stage 0 is
        // prepared for 512, stage 1 for 1024, stage 2 for 2048.
        n *= 2;
    }
    // One pointer per channel for the block processSamplesUp returns; sizing it here keeps the
    // processing calls free of allocation.
    upChannels.assign ((size_t) numChannels, nullptr);

    // The framework's fractional delay: the latency's complement to the next
    // whole sample, kept at 0.618 samples or more for the allpass.
    const auto latency = getUncompensatedLatency();
    // For example, latency 2.3 gives 0.7, which is kept. Latency 2.6 gives 0.4, raised to 1.4, for
    // a total of 4.0. A whole latency gives 1.0, mapped to 0 so no allpass runs.
    fractionalDelay = 1.0f - (latency - std::floor (latency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;

    // As its delay line takes it: whole part and a fraction of 0.618 or more.
    auto delayInt = (int) std::floor (fractionalDelay);
    auto delayFrac = fractionalDelay - (float) delayInt;
    // fractionalDelay is 0 or in [0.618, 1.618), so a whole part of 1 always moves back into the
    // fraction: 1.4 becomes whole part 0 and fraction 1.4.
    if (delayFrac < 0.618f && delayInt >= 1)
    {
        ++delayFrac;
        --delayInt;
    }
    jassert (delayInt == 0);
    // For example, d = 0.7 gives about 0.176 and d = 1.4 about -0.167.
    allpassCoefficient = (1 - delayFrac) / (1 + delayFrac);
    lastIn.assign ((size_t) numChannels, 0.0f);
    lastOut.assign ((size_t) numChannels, 0.0f);

    // ready is set before reset so that reset also clears the stages.
    ready = true;
    reset();
}

void Oversampler::reset() noexcept
{
    // Stage resets run only once initProcessing has sized the stages.
    if (ready)
        for (auto& s : stages)
            s->reset();
    std::fill (lastIn.begin(), lastIn.end(), 0.0f);
    std::fill (lastOut.begin(), lastOut.end(), 0.0f);
}

juce::dsp::AudioBlock<float> Oversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! ready || stages.empty())
        return {};

    // Only the channels that both the input and the oversampler have are fed to the first stage;
    // later stages run on every channel's first-stage buffer.
    const auto channels = std::min ((int) input.getNumChannels(), numChannels);
    auto n = (int) input.getNumSamples();

    for (int c = 0; c < channels; ++c)
        stages.front()->up (c, input.getChannelPointer ((size_t) c), n);
    for (size_t s = 1; s < stages.size(); ++s)
    {
        // n counts each stage's input; for example, 64 samples through three stages give inputs
        // 64, 128, 256 and a returned block of 512.
        n *= 2;
        for (int c = 0; c < numChannels; ++c)
            stages[s]->up (c, stages[s - 1]->buffer[(size_t) c].data(), n);
    }

    for (int c = 0; c < numChannels; ++c)
        upChannels[(size_t) c] = stages.back()->buffer[(size_t) c].data();
    return juce::dsp::AudioBlock<float> (upChannels.data(), (size_t) numChannels, (size_t) n * 2);
}

void Oversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! ready || stages.empty())
        return;

    const auto channels = std::min ((int) output.getNumChannels(), numChannels);
    const auto n = (int) output.getNumSamples();

    // Stages run from last down to 1; stage s writes n << s samples into stage s - 1's buffer (n
    // 64, s 2 gives 256), and stage 0 is handled below.
    for (auto s = stages.size() - 1; s > 0; --s)
        for (int c = 0; c < numChannels; ++c)
            stages[s]->down (c, stages[s - 1]->buffer[(size_t) c].data(), n << s);

    // Only the first stage writes to the caller's channels, and only to those the output has.
    for (int c = 0; c < channels; ++c)
        stages.front()->down (c, output.getChannelPointer ((size_t) c), n);

    // The allpass y[i] = x[i-1] + alpha (x[i] - y[i-1]) keeps lastIn and lastOut per channel
    // across blocks, and runs only when integer latency needs a nonzero fraction.
    if (integerLatency && fractionalDelay > 0.0f)
    {
        const auto alpha = allpassCoefficient;
        // Two channels per pass: each recursion waits on its own last output,
        // so two side by side take hardly longer than one.
        int c = 0;
        for (; c + 1 < channels; c += 2)
        {
            auto* x = output.getChannelPointer ((size_t) c);
            auto* y = output.getChannelPointer ((size_t) c + 1);
            auto inX = lastIn[(size_t) c], outX = lastOut[(size_t) c];
            auto inY = lastIn[(size_t) c + 1], outY = lastOut[(size_t) c + 1];
            for (int i = 0; i < n; ++i)
            {
                outX = inX + alpha * (x[i] - outX);
                outY = inY + alpha * (y[i] - outY);
                inX = x[i];
                inY = y[i];
                x[i] = outX;
                y[i] = outY;
            }
            lastIn[(size_t) c] = inX;
            lastOut[(size_t) c] = outX;
            lastIn[(size_t) c + 1] = inY;
            lastOut[(size_t) c + 1] = outY;
        }
        // With an odd channel count, the last channel runs through this single loop.
        for (; c < channels; ++c)
        {
            auto* x = output.getChannelPointer ((size_t) c);
            auto previousIn = lastIn[(size_t) c], previousOut = lastOut[(size_t) c];
            for (int i = 0; i < n; ++i)
            {
                const auto in = x[i];
                previousOut = previousIn + alpha * (in - previousOut);
                previousIn = in;
                x[i] = previousOut;
            }
            lastIn[(size_t) c] = previousIn;
            lastOut[(size_t) c] = previousOut;
        }
    }
}

} // namespace mg
