#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mg
{

/** The XDG base directories, as desktop programs find them: a variable
    counts only when it holds an absolute path (relative values are ignored,
    as the rules say), else the rules' default applies. */
struct XdgFolders
{
    XdgFolders() = delete;

    /** $variable when it is an absolute path, else `defaultBelowHome` in the
        home folder ($XDG_CONFIG_HOME and ".config", $XDG_DATA_HOME and ".local/share"). */
    static juce::File userFolder (const char* variable, const char* defaultBelowHome);

    /** The absolute entries of $XDG_DATA_DIRS, in order; /usr/local/share and
        /usr/share when it is unset or empty. */
    static std::vector<juce::File> machineDataFolders();
};

} // namespace mg
