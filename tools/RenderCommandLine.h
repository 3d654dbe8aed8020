#pragma once

#include "tools/RenderOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace mg::render
{

/** Parses the command line, given as the bytes the shell passed (a file
    name need not be UTF-8); "--" ends the options, so a file may be called
    "-x.wav". On failure returns the one-line reason. */
std::optional<juce::String> parseArguments (const std::vector<std::string>& args, RenderOptions& out);

/** Whether the command line asks for --json (before any "--"), so that even
    a line that cannot be parsed is answered in JSON. */
bool wantsJson (const std::vector<std::string>& args);

/** --help: the usage, what the renderer does, and every option. */
juce::String usage();

/** The manual page quellor-render(1), in man's own markup, from the same
    declaration of the options as --help. */
juce::String manualPage();

} // namespace mg::render
