#pragma once

#include <functional>

namespace mg::render
{

/** How far a long step of a render has got: the step ("Listening" while
    ASSIST reads the whole file, "Rendering") and the fraction done, 0..1. */
using RenderProgress = std::function<void (const char* step, double fraction)>;

} // namespace mg::render
