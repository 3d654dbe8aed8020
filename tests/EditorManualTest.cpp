// Opening the user manual: installed copies win, else it is written out once.
#include "EditorFixture.h"
#include "ScopedEnv.h"

#include <BinaryData.h>

using namespace editortest;

namespace
{
// Both base folders get the same relative path below them, so a test can put a copy exactly where
// openManualFrom looks under either base.
juce::File manualUnder (const juce::File& base)
{
    return base.getChildFile ("MOSSGATE/Documentation/Quellor User Manual.pdf");
}

// A launcher whose two callbacks only record what they were given. The tests can then check which
// file or web address the editor chose without opening anything on the desktop.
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

// Only root is made on disk; machine and user are just paths below it. Several tests rely on them
// not existing until openManualFrom creates something. The destructor removes the whole tree,
// including anything written under user.
struct TempFolders
{
    juce::TemporaryFile root { "quellor-manual" };
    juce::File machine = root.getFile().getChildFile ("machine");
    juce::File user = root.getFile().getChildFile ("user");

    // TemporaryFile picks a unique name but creates nothing, so the folder has to be made here
    // before children can go in it.
    TempFolders() { root.getFile().createDirectory(); }
    ~TempFolders() { root.getFile().deleteRecursively(); }
};

// The bytes compiled into the binary, held in a MemoryBlock so they can be compared with a file
// read back from disk.
juce::MemoryBlock compiledManual()
{
    return { BinaryData::Quellor_User_Manual_pdf, (size_t) BinaryData::Quellor_User_Manual_pdfSize };
}
} // namespace

TEST (EditorManual, TheCompiledManualIsAPdf)
{
    const auto pdf = compiledManual();
    ASSERT_GT (pdf.getSize(), 10000u);
    // A PDF begins with the five bytes "%PDF-". Together with the size floor, this shows the
    // embedded data is a real document and not an empty placeholder.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) pdf.getData(), 5), "%PDF-");
}

TEST (EditorManual, MachineWideCopyWins)
{
    TempFolders dirs;
    const auto machineCopy = manualUnder (dirs.machine);
    ASSERT_TRUE (machineCopy.create());
    ASSERT_TRUE (machineCopy.replaceWithText ("site copy"));

    Opened opened;
    mg::WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    ASSERT_EQ (opened.documents.size(), 1u);
    EXPECT_EQ (opened.documents[0], machineCopy);
    EXPECT_TRUE (opened.addresses.isEmpty());
    // No user folder means nothing was written: the machine-wide copy was found first.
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
    mg::WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    ASSERT_EQ (opened.documents.size(), 1u);
    EXPECT_EQ (opened.documents[0], userCopy);
    // The differing content shows the user copy was neither checked against the compiled manual
    // nor replaced by it.
    EXPECT_EQ (userCopy.loadFileAsString(), "an older, shorter manual");
}

TEST (EditorManual, WrittenWholeOnceThenReused)
{
    TempFolders dirs;
    const auto userCopy = manualUnder (dirs.user);

    Opened opened;
    mg::WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    ASSERT_EQ (opened.documents.size(), 1u);
    EXPECT_EQ (opened.documents[0], userCopy);
    EXPECT_TRUE (opened.addresses.isEmpty());
    juce::MemoryBlock written;
    ASSERT_TRUE (userCopy.loadFileAsData (written));
    EXPECT_EQ (written, compiledManual());
    // Exactly one entry in the folder, so no temporary or partial file is left beside the manual.
    EXPECT_EQ (userCopy.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_FALSE (dirs.machine.exists());

    // A second request opens the same file without writing it again.
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::days (3);
    // The file is backdated three days. A second write would move the time to now, so an unchanged
    // time proves nothing was rewritten. The comparison is in whole seconds because file times may
    // be stored more coarsely than milliseconds.
    ASSERT_TRUE (userCopy.setLastModificationTime (past));
    mg::WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);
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
    mg::WebUiEditor::openManualFrom (dirs.machine, dirs.user, opened.launcher);

    EXPECT_TRUE (opened.documents.empty());
    EXPECT_EQ (opened.addresses, juce::StringArray (mg::WebUiEditor::makerSite));
}

TEST (EditorManual, TheHelpButtonUsesTheXdgDataFoldersAndStillOpensAnEarlierCopy)
{
    TempFolders dirs;
    const auto home = dirs.user;
    // HOME points into the temporary tree, and both XDG home variables are unset so their defaults
    // under HOME apply. XDG_DATA_DIRS holds the machine folder and a relative entry.
    const mg::test::ScopedEnv homeVariable ("HOME", home.getFullPathName().toStdString());
    const mg::test::ScopedEnv config ("XDG_CONFIG_HOME", std::nullopt);
    const mg::test::ScopedEnv data ("XDG_DATA_HOME", std::nullopt);
    const mg::test::ScopedEnv machine ("XDG_DATA_DIRS", dirs.machine.getFullPathName().toStdString() + ":relative/ignored");
    home.createDirectory();

    // The places: the machine's data folders, the user's, then where earlier releases wrote it.
    const auto places = mg::ManualInstaller::placesOnThisSystem();
    const auto userCopy = home.getChildFile (".local/share/MOSSGATE/Documentation/Quellor User Manual.pdf");
    const auto earlierCopy = home.getChildFile (".config/Application Support/MOSSGATE/Documentation/Quellor User Manual.pdf");
    EXPECT_EQ (places.userCopy, userCopy);
    // Three places, not four, so the relative XDG_DATA_DIRS entry was dropped.
    ASSERT_EQ (places.installed.size(), 3u);
    EXPECT_EQ (places.installed[0], manualUnder (dirs.machine));
    EXPECT_EQ (places.installed[1], userCopy);
    EXPECT_EQ (places.installed[2], earlierCopy);

    // A copy an earlier release wrote is opened as it is, and nothing new is written.
    ASSERT_TRUE (earlierCopy.create());
    ASSERT_TRUE (earlierCopy.replaceWithText ("an earlier release's manual"));
    {
        // Each rig is built and destroyed inside its own block, so the second help request starts
        // from a fresh editor.
        EditorRig rig;
        rig.editor->handlePageEvent (event ("help.manual", 1));
        ASSERT_EQ (rig.documents.size(), 1u);
        EXPECT_EQ (rig.documents[0], earlierCopy);
        EXPECT_FALSE (userCopy.exists());
    }

    // Without one, the compiled-in manual goes to the user's XDG data folder.
    ASSERT_TRUE (home.getChildFile (".config/Application Support").deleteRecursively());
    {
        EditorRig rig;
        rig.editor->handlePageEvent (event ("help.manual", 1));
        ASSERT_EQ (rig.documents.size(), 1u);
        EXPECT_EQ (rig.documents[0], userCopy);
        EXPECT_EQ (userCopy.getSize(), (juce::int64) BinaryData::Quellor_User_Manual_pdfSize);
        EXPECT_FALSE (home.getChildFile (".config/Application Support").exists());
    }
}
