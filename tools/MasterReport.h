#pragma once

#include "tools/AlbumRender.h"
#include "tools/NativePath.h"
#include "tools/RenderSummary.h"

#include <vector>

namespace mg::render
{

/** The report of a master as one self-contained web page (its data, its
    drawing and its styles inside it; nothing fetched), to open from disk in
    any browser and print. Its figures are the ones --json gives; its plots
    come from the render's own timeline. */

/** The most points a plot draws of one render: a longer timeline keeps the
    largest value of each span, the same spans for every series. */
inline constexpr size_t reportPoints = 1200;

/** An album's report, in its folder beside the masters and the manifest. */
inline constexpr const char* albumReportName = "report.html";

/** `series` in spans of `span` points, each the largest of its span. */
std::vector<float> largestPerSpan (const std::vector<float>& series, size_t span);

/** One render's report data: its summary (as --json gives it), its settings and its timeline. */
juce::var fileReport (const RenderSummary& summary, const Path& input);

/** An album's: the album's summary, and each track's render as fileReport gives it. */
juce::var albumReport (const AlbumSummary& album);

/** The page, with `data` in it. */
juce::String masterReport (const juce::var& data);

} // namespace mg::render
