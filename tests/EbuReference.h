#pragma once

#include <ebur128.h>

#include <cmath>

#include <vector>

/** The independent loudness reference: libebur128 over a stereo signal. */
struct EbuReference
{
    double integrated = 0, momentary = 0, shortTerm = 0, range = 0;
    double truePeakDb[2] {};

    /** A failed call (the state not made, the frames not taken, a reading
        refused) gives NaN readings, which no "at most the ceiling" or "near
        the target" check passes (the benchmarks use this too, without a
        test framework). */
    static EbuReference measure (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
    {
        EbuReference r;
        const auto failed = [&r] {
            r.integrated = r.momentary = r.shortTerm = r.range = r.truePeakDb[0] = r.truePeakDb[1] = std::nan ("");
            return r;
        };
        auto* st = ebur128_init (2, (unsigned long) sampleRate,
                                 EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        if (st == nullptr)
            return failed();
        std::vector<float> interleaved (left.size() * 2);
        for (size_t i = 0; i < left.size(); ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        const auto ok = ebur128_add_frames_float (st, interleaved.data(), left.size()) == EBUR128_SUCCESS
                        && ebur128_loudness_global (st, &r.integrated) == EBUR128_SUCCESS
                        && ebur128_loudness_momentary (st, &r.momentary) == EBUR128_SUCCESS
                        && ebur128_loudness_shortterm (st, &r.shortTerm) == EBUR128_SUCCESS
                        && ebur128_loudness_range (st, &r.range) == EBUR128_SUCCESS;
        double tp[2] {};
        const auto peaks = ok && ebur128_true_peak (st, 0, &tp[0]) == EBUR128_SUCCESS && ebur128_true_peak (st, 1, &tp[1]) == EBUR128_SUCCESS;
        ebur128_destroy (&st);
        if (! peaks)
            return failed();
        for (unsigned c = 0; c < 2; ++c)
            r.truePeakDb[c] = tp[c] > 0 ? 20.0 * std::log10 (tp[c]) : -200.0;
        return r;
    }
};
