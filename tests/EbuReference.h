#pragma once

#include <ebur128.h>

#include <cmath>

#include <vector>

/** The independent loudness reference: libebur128 over a stereo signal. */
struct EbuReference
{
    double integrated = 0, momentary = 0, shortTerm = 0, range = 0;
    double truePeakDb[2] {};

    static EbuReference measure (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
    {
        auto* st = ebur128_init (2, (unsigned long) sampleRate,
                                 EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        std::vector<float> interleaved (left.size() * 2);
        for (size_t i = 0; i < left.size(); ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        ebur128_add_frames_float (st, interleaved.data(), left.size());
        EbuReference r;
        ebur128_loudness_global (st, &r.integrated);
        ebur128_loudness_momentary (st, &r.momentary);
        ebur128_loudness_shortterm (st, &r.shortTerm);
        ebur128_loudness_range (st, &r.range);
        for (unsigned c = 0; c < 2; ++c)
        {
            double tp = 0;
            ebur128_true_peak (st, c, &tp);
            r.truePeakDb[c] = tp > 0 ? 20.0 * std::log10 (tp) : -200.0;
        }
        ebur128_destroy (&st);
        return r;
    }
};
