#include "editor/ManualInstaller.h"

#include "link/XdgFolders.h"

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
    Places places;
    for (const auto& folder : XdgFolders::machineDataFolders())
        places.installed.push_back (manualUnder (folder));

    places.userCopy = manualUnder (XdgFolders::userFolder ("XDG_DATA_HOME", ".local/share"));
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
