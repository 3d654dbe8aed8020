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
        double energy = 0.0;
        energy += square (weigh (0, left));
        energy += square (weigh (1, right));
        return energy;
    }

private:
    static double square (double y) noexcept { return y * y; }

    double weigh (int c, double x) noexcept
    {
        auto* s = shelfState[c];
        const auto y1 = shelf.b0 * x + s[0];
        s[0] = shelf.b1 * x - shelf.a1 * y1 + s[1];
        s[1] = shelf.b2 * x - shelf.a2 * y1;

        auto* h = highPassState[c];
        const auto y2 = highPass.b0 * y1 + h[0];
        h[0] = highPass.b1 * y1 - highPass.a1 * y2 + h[1];
        h[1] = highPass.b2 * y1 - highPass.a2 * y2;
        return y2;
    }

    Biquad shelf, highPass;
    double shelfState[2][2] {}, highPassState[2][2] {};
};

} // namespace mg
