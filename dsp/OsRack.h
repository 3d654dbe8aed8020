#pragma once

#include "dsp/OsChoices.h"
#include "dsp/Oversampler.h"

#include <array>
#include <atomic>
#include <memory>

namespace mg
{

/** Seven ready-made oversamplers, 2x to 128x, one of which is chosen per block.

    Switching the factor never allocates: every oversampler is built in
    prepare() and the chosen one is only cleared when it becomes current, so no
    stale filter history leaks into the signal.
*/
class OsRack
{
public:
    static constexpr int numSlots = os::renderChoices - 1;
    /** The highest choice index live playback offers (16x); rendering offers all slots. */
    static constexpr int maxLiveIndex = os::liveChoices - 1;

    /** The process-wide oversampling choice shared by linked instances. */
    struct Shared
    {
        std::atomic<int> live { 2 };
        std::atomic<int> render { 4 };
    };

    static Shared& global() noexcept;

    /** Builds an oversampler with the rack's filter design. */
    static std::unique_ptr<Oversampler> makeOversampler (int factorExponent, bool integerLatency);

    /** Builds every oversampler for blocks up to maximumBlockSize. Allocates. */
    void prepare (int maximumBlockSize);

    /** Clears every oversampler's history and chooses none, as prepare() leaves the rack. */
    void reset() noexcept;

    /** Makes choice index i current (0 = none), clearing a newly chosen oversampler. */
    void select (int index) noexcept;

    /** The oversampler of the current choice, or nullptr for "Off". */
    Oversampler* currentOversampler() const noexcept
    {
        return current > 0 ? os[(size_t) current - 1].get() : nullptr;
    }

    /** Latency of choice index i in base-rate samples, rounded (0 for "Off"). */
    int latencyOf (int index) const noexcept;

    std::array<std::unique_ptr<Oversampler>, numSlots> os;
    int numChannels = 2;
    int current = 0;
    int lastLive = -1;
    int lastRender = -1;
    bool lastGlobal = false;
};

/** Rounds half to even, as the latency figures are rounded. */
inline int roundHalfEven (double v) noexcept { return (int) std::nearbyint (v); }

} // namespace mg
