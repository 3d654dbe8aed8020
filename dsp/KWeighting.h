#pragma once

namespace mg
{

/** The K-weighting of BS.1770 loudness for a stereo pair: the pre-filter's
    high shelf, then the RLB high-pass, both as direct-form biquads in double
    precision. The meters and ASSIST's whole-programme profile weigh with this
    one filter, so their loudness readings cannot drift apart. */
class KWeighting
{
public:
    /** Five coefficients of one biquad (a0 = 1). */
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    /** Designs both filters for the rate and clears their state. */
    void prepare (double sampleRate) noexcept;

    /** Clears the filters' state. */
    void reset() noexcept;

    /** Weighs one frame; returns the sum of both channels' weighted squares. */
    double frameEnergy (double left, double right) noexcept
    {
        // Both channels side by side, each with the operations of a scalar
        // biquad in the same order, so each lane rounds as one would.
        const Pair x { left, right };
        const auto y1 = shelf.b0 * x + shelfState[0];
        shelfState[0] = shelf.b1 * x - shelf.a1 * y1 + shelfState[1];
        shelfState[1] = shelf.b2 * x - shelf.a2 * y1;

        const auto y2 = highPass.b0 * y1 + highPassState[0];
        highPassState[0] = highPass.b1 * y1 - highPass.a1 * y2 + highPassState[1];
        highPassState[1] = highPass.b2 * y1 - highPass.a2 * y2;

        const auto squares = y2 * y2;
        return squares[0] + squares[1];
    }

private:
    /** The left and the right channel's value of one quantity. */
    using Pair = double __attribute__ ((vector_size (16)));

    Biquad shelf, highPass;
    // Each biquad's two state values.
    Pair shelfState[2] {}, highPassState[2] {};
};

} // namespace mg
