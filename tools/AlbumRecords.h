#pragma once

#include "tools/AlbumPlan.h"
#include "tools/StepFile.h"

#include "assist/ProgrammeProfile.h"

#include <optional>
#include <vector>

/** The album steps' records as their files hold them: JSON for the analyses,
    plans and results, with every number exact and every path as its bytes;
    raw bytes for the model. */
namespace mg::render::album
{

/** A path's bytes as hex: names need not be UTF-8, JSON text must be. */
juce::String pathText (const Path& p);
Path pathFrom (const juce::var& v);

// Each reader takes a record that passed its file's checksum, which proves
// it whole but not complete: it says what is missing or out of place (a
// member, a count, a number outside what a track can be), or nothing.

juce::var toVar (const TrackAnalysis& t);
std::optional<juce::String> analysisFrom (const juce::var& v, TrackAnalysis& out);

juce::var toVar (const Plan& p);
std::optional<juce::String> planFrom (const juce::var& v, Plan& out);

/** The model's blocks, every track's in turn: rate, frames and block
    count, then its peaks, peak offsets and energies as raw bytes. Read
    back, each track's profile must be at the rate and of the length the
    plan's analysis gives, or the whole model is refused. */
juce::MemoryBlock toBytes (const std::vector<quellor::assist::ProgrammeProfile>& profiles);
bool fromBytes (const juce::MemoryBlock& bytes, const std::vector<TrackAnalysis>& tracks,
                std::vector<quellor::assist::ProgrammeProfile>& profiles);

/** A render's measured result: the output as a loudness meter reads it. */
struct Result
{
    Path track, output;
    juce::int64 outputSize = 0, outputModified = 0;
    juce::String plan; // checksum of the plan it rendered
    Meters::Histogram loudness;
    float truePeakDb = -200;
};

juce::var toVar (const Result& r);
std::optional<juce::String> resultFrom (const juce::var& v, Result& out);

} // namespace mg::render::album
