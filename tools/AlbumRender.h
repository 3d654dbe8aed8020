#pragma once

#include "tools/OfflineRender.h"

#include <vector>

namespace mg::render
{

/** One track of an album render. */
struct AlbumTrack
{
    Path input, output;
    bool rendered = false;      // its output is in place
    float predictedLufs = -100; // the model's loudness for this track
    RenderSummary summary;      // its own render's readouts
};

/** What `quellor-render --assist --album` did. */
struct AlbumSummary
{
    Path folder;
    std::vector<AlbumTrack> tracks;
    AssistSummary assist;            // the one setting, the album's prediction and measurement
    float loudnessIntegrated = -100; // all tracks' gated blocks together
    float truePeakDb = -200;         // the highest of the tracks'
    std::vector<Path> leftBehind;    // masters of an earlier run the folder still holds, which this one does not make

    /** The outputs this run left in the folder: every track's on success,
        none after a failure (unless putting a replaced file back failed). */
    std::vector<Path> kept() const;

    juce::var toVar() const;
    juce::String toJson() const;
    juce::String toText() const;
};

/** Masters the tracks options.tracks as one album into the folder
    options.album: one staging, clip threshold and limiter gain for all of
    them, chosen so that the tracks' programme taken together lands on the
    target; then each track is rendered into the folder under its own name.
    The analysis and the renders run on all the machine's cores, a track per
    core. Tracks must share one sample rate and one channel count (they are
    not resampled).

    Every check that needs no audio (each track's header, every output's
    format, depth, folder, space and identity against every input) comes
    before anything is read. All or nothing: every pass renders beside the
    targets, and the outputs are moved into place together only when the
    last pass has succeeded, so a failure or a cancel at any point leaves
    the folder exactly as it was. When the album misses the target by more
    than 0.1 LU, the limiter gain is corrected and every track rendered
    again, up to album::maxCorrections times; a miss that remains is in the
    summary (missedBy). The folder's manifest goes in with the masters.
    `progress` hears each track's phases ("Analysing", "Profiling",
    "Rendering", "Correcting") as they go. */
Failure renderAlbum (const RenderOptions& options, AlbumSummary& summary, const TrackProgress& progress,
                     const std::atomic<bool>& cancel);

} // namespace mg::render
