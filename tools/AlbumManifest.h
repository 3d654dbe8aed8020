#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace mg::render
{

/** What an album folder holds, written into it with its masters and moved
    in with them ("quellor-album.json"): the masters by name, each with the
    track it was made from and its measured loudness and true peak, the
    settings text, and the album's loudness, true peak and target. A later
    run into the same folder reads it to name the masters an earlier run
    left there that this one does not make (they are never deleted). */
struct AlbumManifest
{
    static constexpr const char* fileName = "quellor-album.json";
    static constexpr int version = 1;

    struct Master
    {
        Path name, track; // the master's file name in the folder; the track it was made from
        float loudnessIntegrated = -100, truePeakDb = -200;
    };

    std::vector<Master> masters;
    juce::String settings;
    float loudnessIntegrated = -100, truePeakDb = -200, targetLufs = -100;
    std::optional<float> missedBy; // LU, measured minus target, when the album missed by more than 0.1 LU

    /** The manifest's text, UTF-8 JSON; names as their bytes in hex (and as shown, for a person). */
    juce::MemoryBlock toBytes() const;

    /** The names the folder's manifest lists that are still in the folder
        and that `made` does not hold. A folder without a manifest, or with
        one that cannot be read, has none. */
    static std::vector<Path> leftBehind (const Path& folder, const std::vector<Path>& made);

    /** The master names a manifest's bytes list; nothing when they are not
        a manifest (too large, not JSON, another version, a name that is not
        a plain file name). */
    static std::optional<std::vector<Path>> namesIn (const juce::MemoryBlock& bytes);
};

} // namespace mg::render
