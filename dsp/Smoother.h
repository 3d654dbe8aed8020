#pragma once

#include "dsp/Units.h"

#include <cmath>

namespace mg
{

/** The one-pole parameter smoother used throughout the chain.

    Held in double so long ramps do not stall on float rounding; snaps to its
    target once closer than 1e-9 so a settled value is exact.
*/
struct Smoother
{
    double current = 0.0;
    double target = 0.0;
    double coeff = 1.0;

    /** Sets the time constant in seconds at the given rate. */
    void setTimeConstant (double seconds, double rate) noexcept
    {
        coeff = units::onePoleCoefficient (seconds * rate);
    }

    void setTarget (double newTarget) noexcept { target = newTarget; }

    /** One step; returns the value the audio uses. */
    float step() noexcept
    {
        current += (target - current) * coeff;
        if (std::abs (target - current) < 1e-9)
            current = target;
        return (float) current;
    }

    float value() const noexcept { return (float) current; }

    /** At its target: every step() returns value() until the target moves. */
    bool isSettled() const noexcept { return current == target; }

    /** Multiplies a[i] and b[i] by n steps' values. A settled smoother's
        value is the same every step, so the multiply then runs as one
        vector loop. */
    void applyGain (float* a, float* b, int n) noexcept
    {
        if (isSettled())
        {
            const auto g = value();
            for (int i = 0; i < n; ++i)
            {
                a[i] *= g;
                b[i] *= g;
            }
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            const auto g = step();
            a[i] *= g;
            b[i] *= g;
        }
    }

    /** n steps whose values are not used; nothing to do when settled. */
    void skip (int n) noexcept
    {
        for (int i = 0; i < n && ! isSettled(); ++i)
            step();
    }

    /** Jumps to the target (rounded to float first, as the audio would see it). */
    void snap() noexcept
    {
        target = (double) (float) target;
        current = target;
    }
};

} // namespace mg
