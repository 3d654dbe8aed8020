#pragma once

#include "editor/DesktopLauncher.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace mg
{

/** Opens the user manual: a copy installed for the machine, else the user's
    own copy, else the compiled-in manual written there first; the maker's
    site when it cannot be written. */
struct ManualInstaller
{
    ManualInstaller() = delete;

    /** The maker's web site: the fallback when no manual can be opened. */
    static constexpr const char* makerSite = "https://mossgate.audio";

    /** Where the manual may be. */
    struct Places
    {
        /** Copies opened as they are, the first found: machine-wide ones,
            then the user's, then where earlier releases wrote it. */
        std::vector<juce::File> installed;
        /** Where the compiled-in manual is written when none is found. */
        juce::File userCopy;
    };

    /** This system's places: the XDG data folders (XDG_DATA_DIRS for the
        machine, XDG_DATA_HOME for the user), and the folder earlier releases
        wrote to inside the configuration folder, still read. */
    static Places placesOnThisSystem();
    /** The places below a machine-wide and a user data folder. */
    static Places placesUnder (const juce::File& machineData, const juce::File& userData);
    /** Where the manual lies below a data folder. */
    static juce::File manualUnder (const juce::File& dataFolder);

    /** Opens the manual from this system's places. */
    static void open (const DesktopLauncher&);
    static void openFrom (const Places&, const DesktopLauncher&);
};

} // namespace mg
