#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

namespace mg::render
{

/** A file's name as the file system holds it: bytes, not necessarily UTF-8
    (a Latin-1 name from an old archive is as valid as any). The renderer
    keeps every path it is given in this form and opens, checks and renames
    files through it, so no name is changed by a round trip through text. */
using Path = std::filesystem::path;

/** The argument as a path from the current folder; empty stays empty. */
Path absolutePath (const std::string& argument);

/** A path for messages and the summary: valid UTF-8 as it stands; bytes
    that are not UTF-8 and control characters (a newline in a name) written
    as \xHH, so every message stays one readable line. */
juce::String shown (const Path& path);

/** The last part of the path, shown as above. */
juce::String shownName (const Path& path);

/** The extension in lower case, with its dot (".wav"), as the formats are looked up. */
juce::String extensionOf (const Path& path);

} // namespace mg::render
