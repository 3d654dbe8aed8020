/*
 * Builds the data behind the master report page as juce::var trees and embeds it in the page.
 * fileReport and albumReport wrap one renderVar per render, holding its path, summary, settings
 * and, if present, its timeline. Each timeline series is thinned by largestPerSpan to at most
 * reportPoints points, with one span shared by all series so they stay aligned in time.
 * masterReport serialises the tree to JSON and puts it in place of a marker in the embedded page
 * text.
 */
#include "tools/MasterReport.h"

#include "MasterReportPage.h"

#include <algorithm>
#include <cmath>

namespace mg::render
{
namespace
{
    /** Two decimals are all a plot or a figure shows, and keep the page small. */
    double rounded (float v) { return std::round ((double) v * 100.0) / 100.0; }

    // Each value is rounded to two decimals, so -14.237 becomes -14.24.
    juce::var numbers (const std::vector<float>& v)
    {
        juce::Array<juce::var> list;
        list.ensureStorageAllocated ((int) v.size());
        for (auto x : v)
            list.add (rounded (x));
        return list;
    }

    // The true peak holds one thinned series per channel, all with the same span as the loudness
    // series.
    juce::var traceVar (const ProgrammeTrace& t, int channels, size_t span)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("shortTerm", numbers (largestPerSpan (t.shortTerm, span)));
        o->setProperty ("momentary", numbers (largestPerSpan (t.momentary, span)));
        juce::Array<juce::var> peaks;
        for (int c = 0; c < channels; ++c)
            peaks.add (numbers (largestPerSpan (t.truePeak[(size_t) c], span)));
        o->setProperty ("truePeak", peaks);
        return juce::var (o);
    }

    /** The master's short-term loudness, in 1 LU bins from -60 to 0 LUFS. */
    juce::var histogram (const std::vector<float>& shortTerm)
    {
        // A value v in (-60, 0] goes to bin floor(v + 60): -14.3 lands in bin 45, and exactly 0
        // would give 60, which the clamp puts in bin 59. Values of -60 and below, and any above 0,
        // are not counted.
        constexpr int lowest = -60, bins = 60;
        std::vector<int> counts (bins, 0);
        for (auto v : shortTerm)
            if (v > (float) lowest && v <= 0.0f)
                ++counts[(size_t) std::clamp ((int) std::floor (v - (float) lowest), 0, bins - 1)];
        juce::Array<juce::var> list;
        for (auto c : counts)
            list.add (c);
        auto* o = new juce::DynamicObject();
        o->setProperty ("from", lowest);
        o->setProperty ("counts", list);
        return juce::var (o);
    }

    /** Where the master's largest true peak is: the time of its hop and its channel. */
    juce::var largestPeak (const ProgrammeTrace& master, int channels)
    {
        // If no point exceeds -200 (or there are none), the report gives 0 s, the first channel
        // and -200. The strict comparison keeps the earliest hop on ties.
        float best = -200.0f;
        size_t at = 0;
        int channel = 0;
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < master.truePeak[(size_t) c].size(); ++i)
                if (master.truePeak[(size_t) c][i] > best)
                {
                    best = master.truePeak[(size_t) c][i];
                    at = i;
                    channel = c;
                }
        auto* o = new juce::DynamicObject();
        o->setProperty ("seconds", rounded ((float) ((double) at * RenderTimeline::hopSeconds)));
        o->setProperty ("channel", channels > 1 ? (channel == 0 ? "L" : "R") : "mono");
        o->setProperty ("db", rounded (best));
        return juce::var (o);
    }

    juce::var timelineVar (const RenderTimeline& t, int channels)
    {
        const auto hops = t.master.shortTerm.size();
        // The span is rounded up so there are at most reportPoints points: 3000 hops give a span
        // of 3 and 1000 points, and 1200 hops or fewer give a span of 1.
        const auto span = std::max<size_t> (1, (hops + reportPoints - 1) / reportPoints);
        auto* o = new juce::DynamicObject();
        o->setProperty ("step", (double) span * RenderTimeline::hopSeconds);
        o->setProperty ("input", traceVar (t.input, channels, span));
        o->setProperty ("master", traceVar (t.master, channels, span));
        // The stages' reduction runs as long as the master's hops.
        auto clip = t.clipReduction, limit = t.limitReduction;
        // Padding with zeros or truncating makes the reduction series cut into the same span
        // boundaries as the master's.
        clip.resize (hops, 0.0f);
        limit.resize (hops, 0.0f);
        o->setProperty ("clipReduction", numbers (largestPerSpan (clip, span)));
        o->setProperty ("limitReduction", numbers (largestPerSpan (limit, span)));
        o->setProperty ("largestPeak", largestPeak (t.master, channels));
        auto* h = new juce::DynamicObject();
        h->setProperty ("input", histogram (t.input.shortTerm));
        h->setProperty ("master", histogram (t.master.shortTerm));
        o->setProperty ("histogram", juce::var (h));
        return juce::var (o);
    }

    juce::var renderVar (const RenderSummary& summary, const Path& input)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", shown (input));
        o->setProperty ("name", shownName (input));
        o->setProperty ("summary", summary.toVar());
        juce::Array<juce::var> settings;
        // Each setting is written as a two-element [id, word] array.
        for (const auto& [id, word] : summary.settings)
            settings.add (juce::Array<juce::var> { id, word });
        o->setProperty ("settings", settings);
        // A render without a timeline gets a void value.
        o->setProperty ("timeline", summary.timeline != nullptr ? timelineVar (*summary.timeline, summary.channels) : juce::var());
        return juce::var (o);
    }
}

// The last span may be shorter. For example, 7 points with a span of 3 give the maxima of points
// 0–2, 3–5 and 6. A span of 0 or 1 returns the series unchanged.
std::vector<float> largestPerSpan (const std::vector<float>& series, size_t span)
{
    if (span <= 1)
        return series;
    std::vector<float> out;
    out.reserve (series.size() / span + 1);
    for (size_t i = 0; i < series.size(); i += span)
        out.push_back (*std::max_element (series.begin() + (ptrdiff_t) i, series.begin() + (ptrdiff_t) std::min (series.size(), i + span)));
    return out;
}

juce::var fileReport (const RenderSummary& summary, const Path& input)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("kind", "file");
    o->setProperty ("title", shownName (input));
    o->setProperty ("summary", summary.toVar());
    o->setProperty ("renders", juce::Array<juce::var> { renderVar (summary, input) });
    return juce::var (o);
}

juce::var albumReport (const AlbumSummary& album)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("kind", "album");
    o->setProperty ("title", shownName (album.folder));
    o->setProperty ("summary", album.toVar());
    juce::Array<juce::var> renders;
    for (const auto& t : album.tracks)
        renders.add (renderVar (t.summary, t.input));
    o->setProperty ("renders", renders);
    return juce::var (o);
}

juce::String masterReport (const juce::var& data)
{
    // Inside the page's script element: no '<' at all, so no file name can
    // close it ("</script>") or open a comment.
    const auto json = juce::JSON::toString (data, true).replace ("<", "\\u003c");
    // The JSON replaces the marker comment inside the page text.
    return juce::String (juce::CharPointer_UTF8 (embedded::masterReportPage)).replace ("/*QUELLOR_REPORT_DATA*/", json);
}

} // namespace mg::render
