#pragma once

#include <cstddef>
#include <functional>

namespace mg::render
{

/** How far a long step of a render has got: the step ("Listening" while
    ASSIST reads the whole file, "Rendering") and the fraction done, 0..1. */
using RenderProgress = std::function<void (const char* step, double fraction)>;

/** How far each track of an album has got: the track (its place on the
    command line), its phase ("Analysing", "Profiling", "Rendering",
    "Correcting") and the fraction of that phase done, 0..1. Called from
    the tracks' own threads. */
using TrackProgress = std::function<void (size_t track, const char* phase, double fraction)>;

} // namespace mg::render
