// The album steps' readers of their own files, which a batch system's shared
// folder hands from machine to machine: the header and checksum, then the
// record it holds (STEP_KIND: an analysis, a plan, a result) or the model's
// blocks, read as the plan's tracks describe them and then evaluated, as the
// correction step would, so a model that passes its checks cannot read out
// of bounds.
#include "tools/AlbumRecords.h"

#include "assist/WholeProgrammeSearch.h"

#include <cstring>

namespace
{
namespace album = mg::render::album;

/** The tracks a fuzzed model is read against: the seed's own. */
std::vector<album::TrackAnalysis> modelTracks()
{
    std::vector<album::TrackAnalysis> tracks (2);
    tracks[0].rate = tracks[1].rate = 44100.0;
    tracks[0].frames = 44100;
    tracks[1].frames = 22050;
    return tracks;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    juce::var json;
    juce::MemoryBlock binary;
    juce::String checksum;
    const auto refused = mg::render::stepfile::decode (bytes, "fuzzed", STEP_KIND, json, &binary, &checksum);
    if (refused)
    {
        if (refused->message.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    if (std::strcmp (STEP_KIND, "analysis") == 0)
    {
        album::TrackAnalysis t;
        album::analysisFrom (json, t);
    }
    else if (std::strcmp (STEP_KIND, "plan") == 0)
    {
        album::Plan p;
        if (! album::planFrom (json, p) && p.tracks.empty())
            __builtin_trap(); // a plan taken as usable has tracks
    }
    else if (std::strcmp (STEP_KIND, "result") == 0)
    {
        album::Result r;
        album::resultFrom (json, r);
    }
    else
    {
        const auto tracks = modelTracks();
        std::vector<mg::quellor::assist::ProgrammeProfile> profiles;
        if (! album::fromBytes (binary, tracks, profiles))
            return 0;
        std::vector<const mg::quellor::assist::ProgrammeProfile*> pointers;
        for (const auto& p : profiles)
            pointers.push_back (&p);
        mg::quellor::assist::Input input;
        input.sampleRate = 44100.0;
        const std::atomic<bool> cancel { false };
        mg::quellor::assist::WholeProgrammeModel model (pointers, input, cancel);
        mg::quellor::assist::wholeprogramme::land (model, -14.0f, cancel);
    }
    return 0;
}
