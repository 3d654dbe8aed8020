#pragma once

#include "assist/Input.h"
#include "assist/LoudnessAt.h"
#include "assist/ProgrammeProfile.h"

#include <atomic>
#include <vector>

namespace mg::quellor::assist
{

/** The loudness model over whole programmes, one file or the tracks of an
    album, from their profiles.

    Each evaluation runs the limiter's own gain computer (LimiterGain) over
    every frame of every track, fed with each block's highest detected peak
    at its place, and weighs each block's K-weighted energy by the mean
    squared gain over the block's frames at the output; the energies then go
    through the meters' 100 ms hops, 400 ms momentary blocks and gates. The
    tracks are rendered one by one, so each starts with a fresh limiter; their
    gated blocks are pooled for the album's loudness, as an album is measured.
    Tracks are evaluated in parallel on the machine's cores.
*/
class WholeProgrammeModel
{
public:
    /** The profiles must outlive the model. */
    WholeProgrammeModel (std::vector<const ProgrammeProfile*> tracks, const Input& input,
                         const std::atomic<bool>& cancelFlag);

    /** Predicted integrated loudness (LUFS) of all tracks together with the
        limiter driven by limitGainDb; -100 without a gated block or when
        cancelled. */
    float at (float limitGainDb);

    /** Each track's own predicted loudness at the last evaluation. */
    const std::vector<float>& trackLoudness() const noexcept { return perTrack; }

    /** The output trim the predictions include, dB (starts at the input's). */
    void setOutputGainDb (float db) noexcept { outputGainDb = db; }
    float getOutputGainDb() const noexcept { return outputGainDb; }

private:
    Meters::Histogram evaluate (const ProgrammeProfile& profile, float limitGainDb) const;

    std::vector<const ProgrammeProfile*> tracks;
    const Input input;
    const std::atomic<bool>& cancelFlag;
    std::vector<float> perTrack;
    float outputGainDb = 0.0f;

    const LimiterConstants limiter;
};

} // namespace mg::quellor::assist
