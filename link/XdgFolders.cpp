/*
 * Finds XDG base folders from the environment: a user folder is the variable's value when it
 * starts with a slash, else a path below home, and the machine data folders are the slash-led
 * entries of a colon-separated list.
 */
#include "link/XdgFolders.h"

#include <cstdlib>

namespace mg
{
namespace
{
    bool isAbsolute (const juce::String& path) { return path.startsWithChar ('/'); }
}

juce::File XdgFolders::userFolder (const char* variable, const char* defaultBelowHome)
{
    if (const auto* value = std::getenv (variable); value != nullptr && isAbsolute (juce::String::fromUTF8 (value)))
        return juce::File (juce::String::fromUTF8 (value));

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (defaultBelowHome);
}

std::vector<juce::File> XdgFolders::machineDataFolders()
{
    const auto* value = std::getenv ("XDG_DATA_DIRS");
    auto dirs = juce::StringArray::fromTokens (value != nullptr ? juce::String::fromUTF8 (value) : juce::String(), ":", {});
    dirs.removeEmptyStrings();
    // Defaults apply only when no non-empty token remains; "a:b" gives an empty vector instead.
    if (dirs.isEmpty())
        dirs = { "/usr/local/share", "/usr/share" };

    std::vector<juce::File> folders;
    for (const auto& dir : dirs)
        if (isAbsolute (dir))
            folders.emplace_back (dir);
    return folders;
}

} // namespace mg
