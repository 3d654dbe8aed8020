// Opening the user manual: installed copies win, else it is written out once.
#include "EditorFixture.h"
#include "ScopedEnv.h"

#include <BinaryData.h>

using namespace editortest;

namespace
{
juce::File manualUnder (const juce::File& base)
{
    return base.getChildFile ("Application Support/MOSSGATE/Documentation/Quellor User Manual.pdf");
}

struct Opened
{
    std::vector<juce::File> documents;
    juce::StringArray addresses;
    mg::DesktopLauncher launcher;

    Opened()
    {
        launcher.openDocument = [this] (const juce::File& f) { documents.push_back (f); };
        launcher.openWebAddress = [this] (const juce::URL& u) { addresses.add (u.toString (true)); };
    }
};

struct TempFolders
{
    juce::TemporaryFile root { "quellor-manual" };
    juce::File machine = root.getFile().getChildFile ("machine");
    juce::File user = root.getFile().getChildFile ("user");

    TempFolders() { root.getFile().createDirectory(); }
    ~TempFolders() { root.getFile().deleteRecursively(); }
};

juce::MemoryBlock compiledManual()
{
    return { BinaryData::Quellor_User_Manual_pdf, (size_t) BinaryData::Quellor_User_Manual_pdfSize };
}
} // namespace

TEST (EditorManual, TheCompiledManualIsAPdf)
{
    const auto pdf = compiledManual();
    ASSERT_GT (pdf.getSize(), 10000u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) pdf.getData(), 5), "%PDF-");
}

TEST (EditorManual, MachineWideCopyWins)
{
    TempFolders dirs;
    const auto machineCopy = manualUnder (dirs.machine);
    ASSERT_TRUE (machineCopy.create());
    ASSERT_TRUE (machineCopy.replaceWithText ("site copy"));

    Opened opened;
    WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    ASSERT_EQ (opened.documents.size(), 1u);
    EXPECT_EQ (opened.documents[0], machineCopy);
    EXPECT_TRUE (opened.addresses.isEmpty());
    EXPECT_FALSE (dirs.user.exists());
}

TEST (EditorManual, UserCopyIsOpenedAsItIs)
{
    TempFolders dirs;
    const auto userCopy = manualUnder (dirs.user);
    ASSERT_TRUE (userCopy.create());
    ASSERT_TRUE (userCopy.replaceWithText ("an older, shorter manual"));
    // A folder where the machine-wide file would be does not count as a copy.
    ASSERT_TRUE (manualUnder (dirs.machine).createDirectory());

    Opened opened;
    WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    ASSERT_EQ (opened.documents.size(), 1u);
    EXPECT_EQ (opened.documents[0], userCopy);
    EXPECT_EQ (userCopy.loadFileAsString(), "an older, shorter manual");
}

TEST (EditorManual, WrittenWholeOnceThenReused)
{
    TempFolders dirs;
    const auto userCopy = manualUnder (dirs.user);

    Opened opened;
    WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    ASSERT_EQ (opened.documents.size(), 1u);
    EXPECT_EQ (opened.documents[0], userCopy);
    EXPECT_TRUE (opened.addresses.isEmpty());
    juce::MemoryBlock written;
    ASSERT_TRUE (userCopy.loadFileAsData (written));
    EXPECT_EQ (written, compiledManual());
    EXPECT_EQ (userCopy.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_FALSE (dirs.machine.exists());

    // A second request opens the same file without writing it again.
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::days (3);
    ASSERT_TRUE (userCopy.setLastModificationTime (past));
    WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);
    ASSERT_EQ (opened.documents.size(), 2u);
    EXPECT_EQ (opened.documents[1], userCopy);
    EXPECT_EQ (userCopy.getLastModificationTime().toMilliseconds() / 1000, past.toMilliseconds() / 1000);
}

TEST (EditorManual, UnwritableFolderFallsBackToTheWebSite)
{
    TempFolders dirs;
    // The user base is a plain file, so no folder can be made below it.
    ASSERT_TRUE (dirs.user.replaceWithText ("not a folder"));

    Opened opened;
    WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    EXPECT_TRUE (opened.documents.empty());
    EXPECT_EQ (opened.addresses, juce::StringArray (WebUiEditor::makerSite));
}

TEST (EditorManual, TheHelpButtonUsesTheUsersDataFolder)
{
    TempFolders dirs;
    const mg::test::ScopedEnv home ("HOME", dirs.user.getFullPathName().toStdString());
    const mg::test::ScopedEnv config ("XDG_CONFIG_HOME", std::nullopt);
    dirs.user.createDirectory();

    const auto machineBase = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
    const auto userBase = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    {
        EditorRig rig;
        rig.editor->handlePageEvent (event ("help.manual", 1));

        ASSERT_EQ (rig.documents.size(), 1u);
        if (! manualUnder (machineBase).existsAsFile())
        {
            EXPECT_TRUE (userBase.isAChildOf (dirs.user));
            EXPECT_EQ (rig.documents[0], manualUnder (userBase));
            EXPECT_EQ (rig.documents[0].getSize(), (juce::int64) BinaryData::Quellor_User_Manual_pdfSize);
        }
    }
}
