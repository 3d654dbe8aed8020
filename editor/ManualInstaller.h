#pragma once

#include "editor/DesktopLauncher.h"

#include <juce_core/juce_core.h>

namespace mg
{

/** Opens the user manual: a copy installed for the machine, else one in the
    user's data folder, else the compiled-in manual written there first; the
    maker's site when it cannot be written. */
struct ManualInstaller
{
    ManualInstaller() = delete;

    /** The maker's web site: the fallback when no manual can be opened. */
    static constexpr const char* makerSite = "https://mossgate.audio";

    /** Opens the manual from the system's data folders. */
    static void open (const DesktopLauncher&);

    /** open() with its two base folders given. */
    static void openFrom (const juce::File& machineBase, const juce::File& userBase, const DesktopLauncher&);
};

} // namespace mg
