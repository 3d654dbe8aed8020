#pragma once

#include "OfflineRender.h"

#include <vector>

namespace mg::render
{

/** One track of an album render. */
struct AlbumTrack
{
    juce::File input, output;
    bool rendered = false;      // its output is in place
    float predictedLufs = -100; // the model's loudness for this track
    RenderSummary summary;      // its own render's readouts
};

/** What `quellor-render --assist --album` did. */
struct AlbumSummary
{
    juce::File folder;
    std::vector<AlbumTrack> tracks;
    AssistSummary assist;            // the one setting, the album's prediction and measurement
    float loudnessIntegrated = -100; // all tracks' gated blocks together
    float truePeakDb = -200;         // the highest of the tracks'
    juce::String error;              // why the run stopped, when it did

    juce::String toJson() const;
    juce::String toText() const;
};

/** Masters the tracks options.tracks as one album into the folder
    options.album: one staging, clip threshold and limiter gain for all of
    them, chosen so that the tracks' programme taken together lands on the
    target; then each track is rendered into the folder under its own name.
    The analysis and the renders run on all the machine's cores, a track per
    core. Tracks must share one sample rate and one channel count (they are
    not resampled). A render that fails stops the others: nothing partial is
    left, and the tracks already rendered stay. When the album misses the
    target by more than 0.1 LU, the limiter gain is corrected once by the
    miss and every track rendered again. Returns an error message, or nothing. */
std::optional<juce::String> renderAlbum (const RenderOptions& options, AlbumSummary& summary, const std::atomic<bool>& cancel);

} // namespace mg::render
