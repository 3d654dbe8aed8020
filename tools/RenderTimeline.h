#pragma once

#include "dsp/Meters.h"

#include <array>
#include <vector>

namespace mg::render
{

/** A programme's course as the report draws it: one point per 100 ms
    loudness hop of the meters that measured it. */
class ProgrammeTrace
{
public:
    std::vector<float> shortTerm, momentary;    // LUFS; -100 until the window is full, and for silence
    std::array<std::vector<float>, 2> truePeak; // dBTP per channel, the largest in each hop

    /** Takes what `meters` measured in the block just fed to them (loudness and true peak). */
    void take (const Meters& meters);

    /** Ends the trace: a last, partial hop's peak is kept. */
    void finish (const Meters& meters);

private:
    juce::int64 hops = 0;
    std::array<float, 2> peak { -200.0f, -200.0f };
    bool pending = false;

    void push (const Meters& meters);
};

/** Everything one render draws over time: the input and the master, and the
    gain reduction of each stage lined up with the master. */
struct RenderTimeline
{
    static constexpr double hopSeconds = 0.1;

    ProgrammeTrace input, master;
    std::vector<float> clipReduction, limitReduction; // dB, the largest in each hop

    /** The stages' largest reduction in a block whose output starts at
        `outputSample` of the master (before the processor's latency is
        dropped it is negative, and left out). */
    void takeReduction (juce::int64 outputSample, double sampleRate, float clipDb, float limitDb);
};

} // namespace mg::render
