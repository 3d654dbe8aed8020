#pragma once

#include "tools/RenderOptions.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace mg::render::commandline
{

// The sections of --help and of the manual page, in order.
inline constexpr const char* general = "options";
inline constexpr const char* assisted = "ASSIST (a one-command master to a loudness target)";
inline constexpr const char* steps = "album steps";

/** Every option of the renderer, declared once on `app`: its name, the value
    it takes, its section, what it does (`literal` words are set in bold on
    the manual page), and what it does to `out`; the files land in `files`.
    Parsing, --help and the manual page all read this one declaration. */
void declare (CLI::App& app, RenderOptions& out, std::vector<std::string>& files);

} // namespace mg::render::commandline
