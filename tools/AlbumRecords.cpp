/*
 * Turns the album's step records (a track's analysis, a plan, a render's result) into juce::var
 * objects for JSON and back, and writes the tracks' programme profiles as one binary block. Each
 * reader first checks its input against the var its writer makes from a default record via
 * stepfile::missingFrom, so a key the writer adds is at once required. It then resets the record,
 * fills it and checks ranges, returning a reason on refusal and nothing on success. Paths travel
 * as hex of their bytes, 64-bit integers as decimal text, and floating values through
 * stepfile::exact.
 */
#include "tools/AlbumRecords.h"

namespace mg::render::album
{

namespace qa = quellor::assist;

// Hex of the path's native bytes with no separators; pathFrom reverses it, so names that are not
// valid UTF-8 keep their bytes.
juce::String pathText (const Path& p)
{
    return juce::String::toHexString (p.c_str(), (int) p.native().size(), 0);
}

Path pathFrom (const juce::var& v)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (v.toString());
    return Path (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
}

juce::var toVar (const TrackAnalysis& t)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("track", pathText (t.track));
    o->setProperty ("shown", shown (t.track));
    // 64-bit values go as decimal text, read back with getLargeIntValue, so they never pass
    // through a JSON number.
    o->setProperty ("size", juce::String (t.size));
    o->setProperty ("modified", juce::String (t.modified));
    o->setProperty ("audioHash", t.audioHash);
    o->setProperty ("settings", t.settings);
    o->setProperty ("rate", stepfile::exact (t.rate));
    o->setProperty ("channels", t.channels);
    o->setProperty ("frames", juce::String (t.frames));
    o->setProperty ("power", stepfile::exact (t.level.power));
    o->setProperty ("sumLeft", stepfile::exact (t.level.sumLeft));
    o->setProperty ("sumRight", stepfile::exact (t.level.sumRight));
    o->setProperty ("levelFrames", juce::String (t.level.frames));
    o->setProperty ("peak", stepfile::exact (t.level.peak));
    return juce::var (o);
}

std::optional<juce::String> analysisFrom (const juce::var& v, TrackAnalysis& t)
{
    // A record without "peak", for example, is refused as "no 'peak'".
    if (auto missing = stepfile::missingFrom (v, toVar (TrackAnalysis {})))
        return "no '" + *missing + "'";
    // Reset first so no field of a record read earlier survives.
    t = {};
    t.track = pathFrom (v["track"]);
    t.size = v["size"].toString().getLargeIntValue();
    t.modified = v["modified"].toString().getLargeIntValue();
    t.audioHash = v["audioHash"].toString();
    t.settings = v["settings"].toString();
    t.rate = stepfile::exactDouble (v["rate"]);
    t.channels = (int) v["channels"];
    t.frames = v["frames"].toString().getLargeIntValue();
    t.level.power = stepfile::exactDouble (v["power"]);
    t.level.sumLeft = stepfile::exactDouble (v["sumLeft"]);
    t.level.sumRight = stepfile::exactDouble (v["sumRight"]);
    t.level.frames = v["levelFrames"].toString().getLargeIntValue();
    t.level.peak = stepfile::exactFloat (v["peak"]);
    // What an input track can be (InputAudio and openTrack refuse the rest).
    if (t.track.empty() || ! (t.rate >= 8000.0 && t.rate <= 384000.0) || (t.channels != 1 && t.channels != 2) || t.frames <= 0
        || t.level.frames < 0 || t.level.frames > t.frames || t.size < 0)
        return juce::String ("a track that no file can be (its rate, channels or length)");
    // Reached only when every range holds; the rate test is written as a negated range so a NaN
    // rate, for which both comparisons are false, is refused too.
    return {};
}

juce::var toVar (const Plan& p)
{
    const auto& a = p.assist;
    const auto& r = a.result;
    auto* o = new juce::DynamicObject();
    o->setProperty ("settings", p.settings);
    o->setProperty ("renders", p.renders);
    o->setProperty ("firstPlan", p.firstPlan);
    o->setProperty ("model", p.model);
    o->setProperty ("modelFile", pathText (p.modelFile));
    o->setProperty ("aimLufs", stepfile::exact (p.aimLufs));
    juce::Array<juce::var> rounds;
    for (const auto& [aim, measured] : p.rounds)
        rounds.add (juce::Array<juce::var> { stepfile::exact (aim), stepfile::exact (measured) });
    o->setProperty ("rounds", rounds);
    juce::Array<juce::var> tracks;
    for (size_t i = 0; i < p.tracks.size(); ++i)
    {
        auto t = toVar (p.tracks[i]);
        // Each track's prediction rides in its own object; a track past the end of predictedLufs
        // is written with -100.
        t.getDynamicObject()->setProperty ("predictedLufs", stepfile::exact (i < p.predictedLufs.size() ? p.predictedLufs[i] : -100.0f));
        tracks.add (t);
    }
    o->setProperty ("tracks", tracks);
    auto* s = new juce::DynamicObject();
    // Each float of the assist result and summary, written exact under its name; planFrom reads
    // each back by the same name.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, float>> {
             { "inputGain", r.inputGain }, { "clipThreshold", r.clipThreshold }, { "limitGain", r.limitGain }, { "heardSeconds", r.heardSeconds }, { "rawRmsDb", r.rawRmsDb }, { "rawTruePeakDb", r.rawTruePeakDb }, { "landedLufs", r.landedLufs }, { "targetLufs", a.targetLufs }, { "ceilingDb", a.ceilingDb }, { "outputGain", a.outputGain }, { "measuredLufs", a.measuredLufs }, { "measuredTruePeakDb", a.measuredTruePeakDb }, { "firstMeasuredLufs", a.firstMeasuredLufs }, { "firstLimitGain", a.firstLimitGain }, { "firstOutputGain", a.firstOutputGain }, { "dcShare", a.dcShare } })
        s->setProperty (name, stepfile::exact (value));
    s->setProperty ("limitGainSet", r.limitGainSet);
    s->setProperty ("outputGainSet", a.outputGainSet);
    s->setProperty ("corrected", a.corrected);
    s->setProperty ("corrections", a.corrections);
    s->setProperty ("passes", r.passes);
    s->setProperty ("target", a.target);
    s->setProperty ("intensity", a.intensity);
    s->setProperty ("listenSeconds", stepfile::exact (a.listenSeconds));
    s->setProperty ("searchMs", stepfile::exact (a.searchMs));
    s->setProperty ("profileBytes", juce::String ((juce::int64) a.profileBytes));
    s->setProperty ("logLine", a.logLine);
    // For a person reading it: the setting in dB.
    s->setProperty ("shown", "INPUT " + juce::String (r.inputGain, 2) + " dB, CLIP " + juce::String (r.clipThreshold, 2)
                                 + " dBFS, GAIN " + juce::String (r.limitGain, 2) + " dB, OUTPUT " + juce::String (a.outputGain, 2) + " dB");
    o->setProperty ("assist", juce::var (s));
    return juce::var (o);
}

std::optional<juce::String> planFrom (const juce::var& v, Plan& p)
{
    // One track and one round so the shape also holds an element of each array; trackShape below
    // is taken from it to check every track.
    Plan shape;
    shape.tracks.emplace_back();
    shape.rounds.emplace_back();
    const auto shapeVar = toVar (shape);
    if (auto missing = stepfile::missingFrom (v, shapeVar))
        return "no '" + *missing + "'";
    const auto trackShape = shapeVar["tracks"][0];
    p = {};
    p.settings = v["settings"].toString();
    p.renders = (bool) v["renders"];
    p.firstPlan = v["firstPlan"].toString();
    p.model = v["model"].toString();
    p.modelFile = pathFrom (v["modelFile"]);
    p.aimLufs = stepfile::exactFloat (v["aimLufs"]);
    const auto& tracks = *v["tracks"].getArray();
    // An empty track list is refused before any track is read.
    if (tracks.isEmpty())
        return juce::String ("no tracks");
    for (const auto& t : tracks)
    {
        if (auto missing = stepfile::missingFrom (t, trackShape))
            return "a track with no '" + *missing + "'";
        // The track is read straight into a new slot of p.tracks, and predictedLufs grows beside
        // it, one entry per track.
        if (auto why = analysisFrom (t, p.tracks.emplace_back()))
            return why;
        p.predictedLufs.push_back (stepfile::exactFloat (t["predictedLufs"]));
    }
    for (const auto& round : *v["rounds"].getArray())
    {
        // Each round is a two-element array, aim then measured, e.g. [-14.0, -14.6].
        if (! round.isArray() || round.size() != 2)
            return juce::String ("a round that is not an aim and a measurement");
        p.rounds.emplace_back (stepfile::exactFloat (round[0]), stepfile::exactFloat (round[1]));
    }
    const auto& s = v["assist"];
    auto& a = p.assist;
    auto& r = a.result;
    // These flags are not stored; a plan read back always has them set true.
    r.ok = true;
    a.ran = true;
    a.whole = true;
    r.inputGain = stepfile::exactFloat (s["inputGain"]);
    r.clipThreshold = stepfile::exactFloat (s["clipThreshold"]);
    r.limitGain = stepfile::exactFloat (s["limitGain"]);
    r.heardSeconds = stepfile::exactFloat (s["heardSeconds"]);
    r.rawRmsDb = stepfile::exactFloat (s["rawRmsDb"]);
    r.rawTruePeakDb = stepfile::exactFloat (s["rawTruePeakDb"]);
    r.landedLufs = stepfile::exactFloat (s["landedLufs"]);
    r.limitGainSet = (bool) s["limitGainSet"];
    r.passes = (int) s["passes"];
    a.targetLufs = stepfile::exactFloat (s["targetLufs"]);
    a.ceilingDb = stepfile::exactFloat (s["ceilingDb"]);
    a.outputGain = stepfile::exactFloat (s["outputGain"]);
    a.outputGainSet = (bool) s["outputGainSet"];
    a.measuredLufs = stepfile::exactFloat (s["measuredLufs"]);
    a.measuredTruePeakDb = stepfile::exactFloat (s["measuredTruePeakDb"]);
    a.corrected = (bool) s["corrected"];
    a.corrections = (int) s["corrections"];
    a.firstMeasuredLufs = stepfile::exactFloat (s["firstMeasuredLufs"]);
    a.firstLimitGain = stepfile::exactFloat (s["firstLimitGain"]);
    a.firstOutputGain = stepfile::exactFloat (s["firstOutputGain"]);
    a.dcShare = stepfile::exactFloat (s["dcShare"]);
    a.target = (int) s["target"];
    a.intensity = (int) s["intensity"];
    a.listenSeconds = stepfile::exactDouble (s["listenSeconds"]);
    a.searchMs = stepfile::exactDouble (s["searchMs"]);
    a.profileBytes = (size_t) s["profileBytes"].toString().getLargeIntValue();
    a.logLine = s["logLine"].toString();
    // target and intensity each take 0, 1 or 2, and more rounds than maxCorrections (3) are
    // refused.
    if (a.target < 0 || a.target > 2 || a.intensity < 0 || a.intensity > 2 || a.corrections < 0 || p.rounds.size() > maxCorrections)
        return juce::String ("a target, an intensity or a count of corrections out of range");
    return {};
}

// Per profile, with no count in front: the rate as a double, the length and block count as int64,
// then one float peak per block, one byte of offset per block, and one float energy per block.
// fromBytes takes the number of profiles from the tracks.
juce::MemoryBlock toBytes (const std::vector<qa::ProgrammeProfile>& profiles)
{
    juce::MemoryOutputStream out;
    for (const auto& p : profiles)
    {
        out.writeDouble (p.getSampleRate());
        out.writeInt64 (p.getLength());
        out.writeInt64 ((juce::int64) p.getNumBlocks());
        out.write (p.peaks().data(), p.peaks().size() * sizeof (float));
        out.write (p.peakOffsets().data(), p.peakOffsets().size());
        out.write (p.energies().data(), p.energies().size() * sizeof (float));
    }
    // Nothing in the block marks where one profile ends; the reader finds it from each header's
    // block count.
    return out.getMemoryBlock();
}

bool fromBytes (const juce::MemoryBlock& bytes, const std::vector<TrackAnalysis>& tracks, std::vector<qa::ProgrammeProfile>& profiles)
{
    juce::MemoryInputStream in (bytes, false);
    // One empty profile per track, filled in track order.
    profiles = std::vector<qa::ProgrammeProfile> (tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        // 24 bytes: the rate, length and block count headers.
        if (in.getNumBytesRemaining() < 24)
            return false;
        const auto rate = in.readDouble();
        const auto frames = in.readInt64();
        const auto blocks = in.readInt64();
        // The header must match the track's own analysis, and 9 bytes per block must remain (4
        // peak, 1 offset, 4 energy): 1000 blocks need 9000. The comparison is made in unsigned 64
        // bits.
        if (rate != tracks[i].rate || frames != tracks[i].frames || blocks < 0
            || (juce::uint64) in.getNumBytesRemaining() < (juce::uint64) blocks * 9u)
            return false;
        std::vector<float> peaks ((size_t) blocks), energies ((size_t) blocks);
        std::vector<std::uint8_t> offsets ((size_t) blocks);
        in.read (peaks.data(), (int) (peaks.size() * sizeof (float)));
        in.read (offsets.data(), (int) offsets.size());
        in.read (energies.data(), (int) (energies.size() * sizeof (float)));
        // restore decides whether the arrays form a profile; its refusal fails the whole read.
        if (! profiles[i].restore (rate, frames, std::move (peaks), std::move (offsets), std::move (energies)))
            return false;
    }
    // Bytes left after the last track's profile also fail the read.
    return in.isExhausted();
}

juce::var toVar (const Result& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("track", pathText (r.track));
    o->setProperty ("output", pathText (r.output));
    o->setProperty ("shown", shown (r.output));
    o->setProperty ("outputSize", juce::String (r.outputSize));
    o->setProperty ("outputModified", juce::String (r.outputModified));
    o->setProperty ("plan", r.plan);
    // For a person reading it: resultFrom never reads this back but rebuilds the loudness from the
    // bins.
    o->setProperty ("loudnessIntegrated", juce::String (r.loudness.integrated(), 2));
    o->setProperty ("truePeakDb", stepfile::exact (r.truePeakDb));
    juce::Array<juce::var> bins;
    // Only bins with a count or a sum are written, each as [index, count, sum].
    for (size_t b = 0; b < r.loudness.count.size(); ++b)
        if (r.loudness.count[b] != 0 || r.loudness.sum[b] != 0.0)
            bins.add (juce::Array<juce::var> { (int) b, (int) r.loudness.count[b], stepfile::exact (r.loudness.sum[b]) });
    o->setProperty ("bins", bins);
    o->setProperty ("total", stepfile::exact (r.loudness.total));
    o->setProperty ("blocks", juce::String ((juce::int64) r.loudness.blocks));
    return juce::var (o);
}

std::optional<juce::String> resultFrom (const juce::var& v, Result& r)
{
    if (auto missing = stepfile::missingFrom (v, toVar (Result {})))
        return "no '" + *missing + "'";
    r = {};
    r.track = pathFrom (v["track"]);
    r.output = pathFrom (v["output"]);
    r.outputSize = v["outputSize"].toString().getLargeIntValue();
    r.outputModified = v["outputModified"].toString().getLargeIntValue();
    r.plan = v["plan"].toString();
    r.truePeakDb = stepfile::exactFloat (v["truePeakDb"]);
    for (const auto& b : *v["bins"].getArray())
    {
        // A bin that is not a three-element array gets index -1 and is refused like one past the
        // end.
        const auto index = b.isArray() && b.size() == 3 ? (int) b[0] : -1;
        if (index < 0 || index >= (int) r.loudness.count.size())
            return juce::String ("a loudness bin out of range");
        // The count comes through int64 before narrowing to the bin's uint32.
        r.loudness.count[(size_t) index] = (juce::uint32) (juce::int64) b[1];
        r.loudness.sum[(size_t) index] = stepfile::exactDouble (b[2]);
    }
    r.loudness.total = stepfile::exactDouble (v["total"]);
    r.loudness.blocks = (juce::uint64) v["blocks"].toString().getLargeIntValue();
    // Checked last, after the bins, so a malformed bin is reported first.
    if (r.track.empty() || r.output.empty())
        return juce::String ("no track or no output");
    return {};
}

} // namespace mg::render::album
