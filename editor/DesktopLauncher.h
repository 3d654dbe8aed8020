#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace mg
{

/** How the editor hands a document or a web address to the desktop.

    The one place the editor launches anything, so tests can see what would
    be opened without opening it.
*/
struct DesktopLauncher
{
    /** Opens a file with the system's default application for it, if it exists. */
    std::function<void (const juce::File&)> openDocument = [] (const juce::File& f) { f.startAsProcess(); };

    /** Opens an address in the default browser. */
    std::function<void (const juce::URL&)> openWebAddress = [] (const juce::URL& u) { u.launchInDefaultBrowser(); };
};

} // namespace mg
