#include "dsp/KWeighting.h"

#include <cmath>

namespace mg
{
namespace
{
    // The pre-filter's shelf: corner 1681.97 Hz (given as π·f0), Q, and the
    // high and band gains (+4 dB and its square root's counterpart).
    constexpr double shelfPiF0 = 5284.078578647628;
    constexpr double shelfQ = 0.7071752369554196;
    constexpr double shelfVh = 1.5848647011308556;
    constexpr double shelfVb = 1.2587209302325617;

    // The RLB high-pass: corner 38.14 Hz (as π·f0) and Q.
    constexpr double highPassPiF0 = 119.8061151453059;
    constexpr double highPassQ = 0.5003270373238773;
}

void KWeighting::prepare (double sampleRate) noexcept
{
    {
        const auto K = std::tan (shelfPiF0 / sampleRate);
        const auto Q = shelfQ, Vh = shelfVh, Vb = shelfVb;
        const auto a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const auto K = std::tan (highPassPiF0 / sampleRate);
        const auto Q = highPassQ;
        const auto a0 = 1.0 + K / Q + K * K;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
    reset();
}

void KWeighting::reset() noexcept
{
    shelfState[0] = shelfState[1] = highPassState[0] = highPassState[1] = Pair {};
}

} // namespace mg
