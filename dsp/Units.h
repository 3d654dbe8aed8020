#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

/** The chain's units and loudness formulas, each written once.

    Every conversion takes its precision from the caller: `dbToGain (x)`
    works in double whatever x is, `dbToGain<float> (x)` in float, so a
    reading keeps the rounding it has always had. Floors are explicit: a
    level below a caller's floor reads as that caller's floor value.
*/
namespace mg::units
{

//==============================================================================
// Decibels and gain. The chain's dB is 6.0206 dB per doubling, in exp2 form.

template <typename T>
inline constexpr T dbPerDoubling = T (6.0206);
template <>
inline constexpr float dbPerDoubling<float> = 6.0206f;

/** Decibels to amplitude gain. */
template <typename T = double>
inline T dbToGain (std::type_identity_t<T> db) noexcept
{
    return std::exp2 (db / dbPerDoubling<T>);
}

/** Decibels to power gain (half the exponent of the amplitude gain). */
inline float dbToPowerGain (float db) noexcept { return std::exp2 (db / 3.0103f); }

/** Amplitude gain to decibels; the caller keeps it above 0. */
template <typename T = double>
inline T gainToDb (std::type_identity_t<T> gain) noexcept
{
    return T (20) * std::log10 (gain);
}

/** Amplitude to decibels, or `floorDb` at or below `floorGain`. */
template <typename T = double>
inline T gainToDb (std::type_identity_t<T> gain, std::type_identity_t<T> floorGain, std::type_identity_t<T> floorDb) noexcept
{
    return gain > floorGain ? gainToDb<T> (gain) : floorDb;
}

/** What meters and ASSIST show for a level with nothing in it. */
inline constexpr float silentDb = -100.0f;

/** The limiter's floor: a peak below it is taken as this level (−140 dB). */
inline constexpr float limiterFloorGain = 1e-7f;
inline constexpr float limiterFloorDb = -140.0f;

//==============================================================================
/** The coefficient of a one-pole smoother whose time constant is
    `timeConstantSamples` samples: it covers 1 − 1/e of a step in that time. */
inline double onePoleCoefficient (double timeConstantSamples) noexcept
{
    return 1.0 - std::exp (-1.0 / timeConstantSamples);
}

//==============================================================================
// Power and loudness (ITU-R BS.1770, EBU Tech 3342).

/** Mean power below this reads as this; −120 dB. */
inline constexpr double powerFloor = 1e-12;

/** The summed power of a stereo block, 0.5 (L² + R²) per frame, in double. */
inline double stereoPower (const float* left, const float* right, int n) noexcept
{
    double power = 0.0;
    for (int i = 0; i < n; ++i)
        power += 0.5 * ((double) left[i] * left[i] + (double) right[i] * right[i]);
    return power;
}

/** A block whose mean power is below this (−60 dB) is silence to ASSIST's ears. */
inline constexpr double silentBlockPower = (double) 1e-6f;

inline bool isSilentBlock (double summedPower, int frames) noexcept { return summedPower / frames < silentBlockPower; }

/** Mean power to decibels, floored at `powerFloor`. */
inline double powerToDb (double meanPower) noexcept { return 10.0 * std::log10 (std::max (meanPower, powerFloor)); }

/** K-weighted mean power to loudness in LUFS. */
inline double powerToLufs (double meanPower) noexcept { return -0.691 + powerToDb (meanPower); }

/** Gates: a block counts only above the absolute gate and, for the
    integrated loudness and the range, above the relative gate under the
    loudness of the blocks that passed the absolute one. */
inline constexpr double absoluteGateLufs = -70.0;
inline constexpr double integratedRelativeGateLu = -10.0;
inline constexpr double rangeRelativeGateLu = -20.0;

} // namespace mg::units
