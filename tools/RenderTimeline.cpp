/*
 * Records a render's course over time in 100 ms hops. ProgrammeTrace gathers one point per
 * loudness hop of the meters it is fed, and RenderTimeline adds the stages' gain reduction, filed
 * into the same hops by output sample. Each series keeps the largest value seen in its hop.
 */
#include "tools/RenderTimeline.h"

#include <algorithm>
#include <cmath>

namespace mg::render
{

void ProgrammeTrace::take (const Meters& meters)
{
    // Folds this block's per-channel true peak into the running maximum; `pending` marks that a
    // peak is held but not yet pushed.
    const auto block = meters.lastBlockTruePeakDb();
    peak = { std::max (peak[0], block[0]), std::max (peak[1], block[1]) };
    pending = true;
    // A block is far shorter than a hop, so at most one ends in it.
    if (meters.loudnessHops() > hops)
    {
        // A point is pushed only when the meters' hop count has moved on, so peaks from several
        // blocks pool into one point.
        hops = meters.loudnessHops();
        push (meters);
    }
}

void ProgrammeTrace::finish (const Meters& meters)
{
    if (pending)
        push (meters);
}

void ProgrammeTrace::push (const Meters& meters)
{
    shortTerm.push_back (meters.loudnessShortTerm.load (std::memory_order_relaxed));
    momentary.push_back (meters.loudnessMomentary.load (std::memory_order_relaxed));
    for (size_t c = 0; c < 2; ++c)
        truePeak[c].push_back (peak[c]);
    // Reset after each push so every point holds only its own hop's peaks.
    peak = { -200.0f, -200.0f };
    pending = false;
}

void RenderTimeline::takeReduction (juce::int64 outputSample, double sampleRate, float clipDb, float limitDb)
{
    if (outputSample < 0 || sampleRate <= 0)
        return;
    // Hop index from the sample: at 48000 Hz a hop is 4800 samples, so sample 52800 falls in hop
    // 11.
    const auto hop = (size_t) ((double) outputSample / (sampleRate * hopSeconds));
    if (clipReduction.size() <= hop)
    {
        // Both series grow together, padded with 0 dB for hops no block reached.
        clipReduction.resize (hop + 1, 0.0f);
        limitReduction.resize (hop + 1, 0.0f);
    }
    clipReduction[hop] = std::max (clipReduction[hop], clipDb);
    limitReduction[hop] = std::max (limitReduction[hop], limitDb);
}

} // namespace mg::render
