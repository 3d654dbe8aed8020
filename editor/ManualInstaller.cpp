#include "editor/ManualInstaller.h"

#include <BinaryData.h>

namespace mg
{

juce::File ManualInstaller::manualUnder (const juce::File& dataFolder)
{
    return dataFolder.getChildFile ("MOSSGATE").getChildFile ("Documentation").getChildFile ("Quellor User Manual.pdf");
}

ManualInstaller::Places ManualInstaller::placesUnder (const juce::File& machineData, const juce::File& userData)
{
    return { { manualUnder (machineData), manualUnder (userData) }, manualUnder (userData) };
}

ManualInstaller::Places ManualInstaller::placesOnThisSystem()
{
    const auto variable = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };
    // Relative values are ignored, as the XDG base directories say.
    const auto absolute = [] (const juce::String& path) { return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(); };

    Places places;
    auto machineDirs = juce::StringArray::fromTokens (variable ("XDG_DATA_DIRS"), ":", {});
    machineDirs.removeEmptyStrings();
    if (machineDirs.isEmpty())
        machineDirs = { "/usr/local/share", "/usr/share" };
    for (const auto& dir : machineDirs)
        if (const auto folder = absolute (dir); folder != juce::File())
            places.installed.push_back (manualUnder (folder));

    auto userData = absolute (variable ("XDG_DATA_HOME"));
    if (userData == juce::File())
        userData = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    places.userCopy = manualUnder (userData);
    places.installed.push_back (places.userCopy);

    // Earlier releases wrote it inside the configuration folder, under a
    // folder name of another system's; a copy there is still opened.
    places.installed.push_back (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                    .getChildFile ("Application Support/MOSSGATE/Documentation/Quellor User Manual.pdf"));
    return places;
}

void ManualInstaller::open (const DesktopLauncher& launcher)
{
    openFrom (placesOnThisSystem(), launcher);
}

void ManualInstaller::openFrom (const Places& places, const DesktopLauncher& launcher)
{
    // An installed copy is opened as it is, never compared or rewritten.
    for (const auto& copy : places.installed)
    {
        if (copy.existsAsFile())
        {
            launcher.openDocument (copy);
            return;
        }
    }

    const auto userCopy = places.userCopy;
    if (! userCopy.getParentDirectory().createDirectory())
    {
        launcher.openWebAddress (juce::URL (makerSite));
        return;
    }
    // Written beside the target and moved over it, so a reader never sees half a manual.
    juce::TemporaryFile temp (userCopy);
    bool written = false;
    {
        juce::FileOutputStream out (temp.getFile(), 8192);
        if (out.openedOk())
        {
            written = out.write (BinaryData::Quellor_User_Manual_pdf, (size_t) BinaryData::Quellor_User_Manual_pdfSize);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    const bool replaced = written && temp.overwriteTargetFileWithTemporary();
    temp.deleteTemporaryFile();

    if (! replaced)
    {
        launcher.openWebAddress (juce::URL (makerSite));
        return;
    }

    launcher.openDocument (userCopy);
}

} // namespace mg
