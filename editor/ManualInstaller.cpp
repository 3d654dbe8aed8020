#include "editor/ManualInstaller.h"

#include <BinaryData.h>

namespace mg
{
namespace
{
    juce::File manualIn (const juce::File& base)
    {
        return base.getChildFile ("Application Support")
            .getChildFile ("MOSSGATE")
            .getChildFile ("Documentation")
            .getChildFile ("Quellor User Manual.pdf");
    }
}

void ManualInstaller::open (const DesktopLauncher& launcher)
{
    openFrom (juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory),
              juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory),
              launcher);
}

void ManualInstaller::openFrom (const juce::File& machineBase, const juce::File& userBase,
                                const DesktopLauncher& launcher)
{
    const auto machineCopy = manualIn (machineBase);
    if (machineCopy.existsAsFile())
    {
        launcher.openDocument (machineCopy);
        return;
    }

    // An installed copy is opened as it is, never compared or rewritten.
    const auto userCopy = manualIn (userBase);
    if (userCopy.existsAsFile())
    {
        launcher.openDocument (userCopy);
        return;
    }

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
