#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace mg::quellor::assist
{

/** The raw level of a programme as ASSIST stages it, taken as the programme
    streams past: the mean power 0.5 (L² + R²) and the 4x true peak of the
    blocks the recorder would capture (blocks quieter than about -60 dBFS are
    left out, as the recorder skips them). Several programmes (the tracks of
    an album) are staged together by merging their levels. */
class ProgrammeLevel
{
public:
    ProgrammeLevel();
    ~ProgrammeLevel();

    /** One block of the raw programme, as the audio callback would see it. */
    void add (const float* left, const float* right, int n);

    /** Adds another programme's captured frames and peak to this one's. */
    void merge (const ProgrammeLevel& other) noexcept;

    /** Frames captured (not silent). */
    juce::int64 getFrames() const noexcept { return frames; }

    /** RMS of the captured frames, dBFS; -120 when nothing was captured. */
    float rmsDb() const noexcept;

    /** True peak of the captured frames, dBTP; -100 when nothing was captured. */
    float truePeakDb() const noexcept;

    /** What the level adds up, to be kept in a file and read back exactly. */
    struct Totals
    {
        double power = 0.0, sumLeft = 0.0, sumRight = 0.0;
        juce::int64 frames = 0;
        float peak = 0.0f;
    };
    Totals totals() const noexcept { return { power, sumLeft, sumRight, frames, peak }; }
    /** A level made from kept totals: merges and reads as the one they were taken from. */
    void restore (const Totals& t) noexcept
    {
        power = t.power;
        sumLeft = t.sumLeft;
        sumRight = t.sumRight;
        frames = t.frames;
        peak = t.peak;
    }

    /** The share (0..1) of the captured frames' mean power that is a constant
        offset, which no loudness meter counts: near 1 for DC alone. */
    float dcShare() const noexcept;

private:
    std::unique_ptr<juce::dsp::Oversampling<float>> os;
    int prepared = 0;
    double power = 0.0, sumLeft = 0.0, sumRight = 0.0;
    juce::int64 frames = 0;
    float peak = 0.0f;
};

} // namespace mg::quellor::assist
