#pragma once

#include "dsp/QuellorEngine.h"

#include "TestSignals.h"

/** Drives an engine the way the processor does, over a whole signal. */
namespace harness
{

using Params = mg::QuellorEngine::Params;

/** Both stages, dither and every smoother ramp out of the way. */
inline Params transparent()
{
    Params p;
    p.clipOn = false;
    p.limitOn = false;
    p.ditherBits = 0;
    return p;
}

inline void prepare (mg::QuellorEngine& e, double rate, int maxBlock, const Params& p)
{
    e.prepare (rate, maxBlock);
    e.setParams (p);
    e.snapToTargets();
}

/** Processes the signal in place in blocks of `block` samples. */
inline void run (mg::QuellorEngine& e, testsignals::Stereo& s, int block, bool nonRealtime = false,
                 const Params* everyBlock = nullptr)
{
    for (int pos = 0; pos < s.size(); pos += block)
    {
        if (everyBlock != nullptr)
            e.setParams (*everyBlock);
        const auto n = std::min (block, s.size() - pos);
        e.process (s.left.data() + pos, s.right.data() + pos, n, nonRealtime);
    }
}

inline testsignals::Stereo processed (const Params& p, testsignals::Stereo s, double rate, int block,
                                      bool nonRealtime = false, int maxBlock = 512)
{
    mg::QuellorEngine e;
    prepare (e, rate, maxBlock, p);
    run (e, s, block, nonRealtime, &p);
    return s;
}

} // namespace harness
