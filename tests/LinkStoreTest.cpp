/*
 * Tests the per-user preference store and the shared link read from it. PreferenceStore turns text
 * into 32-bit integers, picks its folder from XDG_CONFIG_HOME or HOME, merges each write into one
 * XML file next to a lock file, and only refreshes what it holds when synchronise is called.
 * OsGlobalLink::readShared reads three keys from that file, and its poll (timerCallback) adopts
 * them into the process-wide choice. The checks show that any damage leaves the process as it was,
 * and that publish writes serial lastSerial + 1. Every test runs inside a temporary config folder,
 * so none of them touches real settings.
 */
#include "LinkSupport.h"

#include <sys/stat.h>

using linktest::domainFile;
using linktest::domainXml;
using linktest::LinkState;
using linktest::ScopedConfigHome;
using linktest::writeDomain;

namespace
{
/** Keeps the whole test process away from the user's own settings, even in a
    test that forgets its own folder. */
class ConfigIsolation : public ::testing::Environment
{
public:
    // Runs once before any test. From then on XDG_CONFIG_HOME points at a fresh temporary folder
    // for the whole run. A test that makes its own ScopedConfigHome points it elsewhere only while
    // that object lives.
    void SetUp() override { home = std::make_unique<ScopedConfigHome>(); }
    // Destroying the ScopedConfigHome deletes its temporary folder recursively.
    void TearDown() override { home.reset(); }

private:
    std::unique_ptr<ScopedConfigHome> home;
};

// The call hands the environment to googletest during static initialisation. The variable exists
// only to force that call, which is why it is marked maybe_unused.
[[maybe_unused]] auto* const isolation = ::testing::AddGlobalTestEnvironment (new ConfigIsolation);

// Returns just the nine permission bits (for example 0700), or -1 when stat fails. A missing
// folder therefore fails the comparison instead of passing by chance.
int modeOf (const juce::File& f)
{
    struct stat st
    {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
}
} // namespace

//==============================================================================
TEST (PreferenceStore, ParsesOnlyLosslessThirtyTwoBitNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<juce::int32> expected;
    };
    // Accepted: surrounding whitespace, a leading plus, and whole values written as decimals or
    // exponents (3.0, 1e3) that fit in int32. Rejected: fractions, values even one past either
    // limit, hex, trailing text, two numbers, doubled or lone signs, nan and inf.
    const Case cases[] = {
        { "0", 0 },
        { "3", 3 },
        { "-7", -7 },
        { " 12\n", 12 },
        { "+5", 5 },
        { "3.0", 3 },
        { "1e3", 1000 },
        { "2147483647", 2147483647 },
        { "-2147483648", std::numeric_limits<juce::int32>::min() },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "abc", std::nullopt },
        { "true", std::nullopt },
        { "3.5", std::nullopt },
        { "2147483648", std::nullopt },
        { "-2147483649", std::nullopt },
        { "1099511627776", std::nullopt }, // 2^40
        { "99999999999999999999999", std::nullopt },
        { "1e10", std::nullopt },
        { "0x10", std::nullopt },
        { "12abc", std::nullopt },
        { "1 2", std::nullopt },
        { "+-1", std::nullopt },
        { "+", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
        { "-inf", std::nullopt },
    };
    // The quotes around the text keep the empty and whitespace-only cases readable in a failure
    // message.
    for (const auto& c : cases)
        EXPECT_EQ (mg::PreferenceStore::parseInt32 (c.text), c.expected) << '"' << c.text << '"';
}

TEST (PreferenceStore, LivesInThePrivateConfigFolderOfTheUser)
{
    ScopedConfigHome home;
    // The folder is three levels below the temporary home and does not exist yet. It exercises
    // creating folders along the way.
    const auto nested = home.folder.getChildFile ("not/yet/there");
    home.variable.set (nested.getFullPathName().toStdString());

    mg::PreferenceStore store ("com.mossgate.suite");
    EXPECT_EQ (store.getFile(), nested.getChildFile ("mossgate/com.mossgate.suite.xml"));
    // Constructing the store only works out the path; the folders appear on the first write.
    EXPECT_FALSE (nested.exists()) << "making a store creates nothing";

    ASSERT_TRUE (store.setInts ({ { "osGlobalLive", 3 } }));
    // Walks upward from the store's own folder and stops before the temporary home folder.
    // ScopedConfigHome made that folder, so its mode is not the store's to set.
    for (auto f = nested.getChildFile ("mossgate"); f != home.folder; f = f.getParentDirectory())
        EXPECT_EQ (modeOf (f), 0700) << f.getFullPathName();
    EXPECT_TRUE (store.getFile().existsAsFile());
}

TEST (PreferenceStore, FindsTheConfigFolderLikeOtherDesktopPrograms)
{
    ScopedConfigHome home;
    // Pointing HOME at the temporary folder makes the fallback, HOME/.config, predictable.
    const mg::test::ScopedEnv homeVariable ("HOME", home.folder.getFullPathName().toStdString());

    struct Case
    {
        const char* xdg;
        juce::File expected;
    };
    // An absolute value is used as it is. Unset, empty and relative values all fall back to
    // HOME/.config.
    const Case cases[] = {
        { "/some/where", juce::File ("/some/where") },
        { nullptr, home.folder.getChildFile (".config") },
        { "", home.folder.getChildFile (".config") },
        { "relative/path", home.folder.getChildFile (".config") }, // relative values are ignored
    };
    for (const auto& c : cases)
    {
        // A null xdg stands for the unset case, shown as "(unset)" in the failure message.
        home.variable.set (c.xdg != nullptr ? std::optional<std::string> (c.xdg) : std::nullopt);
        EXPECT_EQ (mg::PreferenceStore::userConfigFolder(), c.expected) << (c.xdg != nullptr ? c.xdg : "(unset)");
    }
}

TEST (PreferenceStore, WritesOneReadableFileAndKeepsOtherKeys)
{
    ScopedConfigHome home;
    mg::PreferenceStore writer ("com.mossgate.suite");
    ASSERT_TRUE (writer.setInts ({ { "otherKey", -12 } }));
    // Each write merges into the file. This one adds three keys and keeps otherKey, and the next
    // changes only osGlobalLive, so render 4 and serial 1 survive.
    ASSERT_TRUE (writer.setInts ({ { "osGlobalLive", 3 }, { "osGlobalRender", 4 }, { "osGlobalSerial", 1 } }));
    ASSERT_TRUE (writer.setInts ({ { "osGlobalLive", 1 } }));

    const auto xml = juce::parseXML (writer.getFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    std::map<juce::String, juce::String> found;
    // Each key is a VALUE child holding its name and its value as text attributes.
    for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        found[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
    const std::map<juce::String, juce::String> expected {
        { "otherKey", "-12" }, { "osGlobalLive", "1" }, { "osGlobalRender", "4" }, { "osGlobalSerial", "1" }
    };
    EXPECT_EQ (found, expected);

    // A reader made earlier sees the write only after synchronising.
    mg::PreferenceStore reader ("com.mossgate.suite");
    // Construction reads nothing from disk. The file already holds the key, yet getInt stays empty
    // until synchronise loads it.
    EXPECT_FALSE (reader.getInt ("osGlobalLive").has_value());
    EXPECT_TRUE (reader.synchronise());
    EXPECT_EQ (reader.getInt ("osGlobalLive"), 1);
    EXPECT_EQ (reader.getInt ("otherKey"), -12);
    EXPECT_FALSE (reader.getInt ("osGloballiVE").has_value()) << "keys are case-sensitive";

    // Only the file and its lock are left behind: no temporary files.
    const auto left = writer.getFile().getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    // Two entries: the XML file and its lock file, which is checked on the next line.
    EXPECT_EQ (left.size(), 2);
    EXPECT_TRUE (writer.getLockFile().existsAsFile());
}

TEST (PreferenceStore, SynchroniseForgetsKeysRemovedFromTheFile)
{
    ScopedConfigHome home;
    mg::PreferenceStore store ("com.mossgate.suite");
    ASSERT_TRUE (store.setInts ({ { "osGlobalLive", 3 } }));
    ASSERT_TRUE (store.synchronise());
    ASSERT_EQ (store.getInt ("osGlobalLive"), 3);

    // Each step below shows that synchronise replaces what the store holds with exactly what the
    // file now holds.
    ASSERT_TRUE (store.getFile().deleteFile());
    // A missing file counts as success with no keys, so the value loaded before is dropped.
    EXPECT_TRUE (store.synchronise()) << "a missing file is an empty domain";
    EXPECT_FALSE (store.getInt ("osGlobalLive").has_value());

    writeDomain ("<PROPERTIES><VALUE name=\"osGlobalRender\" val=\"5\"/></PROPERTIES>");
    EXPECT_TRUE (store.synchronise());
    EXPECT_FALSE (store.getInt ("osGlobalLive").has_value());
    EXPECT_EQ (store.getInt ("osGlobalRender"), 5);

    writeDomain ("garbage");
    // Text that does not parse makes synchronise return false. It also empties the store, so a
    // failed read never leaves older values readable.
    EXPECT_FALSE (store.synchronise());
    EXPECT_FALSE (store.getInt ("osGlobalRender").has_value());
}

//==============================================================================
TEST (OsGlobalLink, ReadsTheSharedChoiceKeyByKey)
{
    ScopedConfigHome home;
    int live = -1, render = -1, serial = -1;

    // domainXml takes serial, live, render in that order, so this file gives live 3, render 6 and
    // serial 9.
    writeDomain (domainXml ("9", "3", "6"));
    EXPECT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (3, 6, 9));

    // Serial first, then live, then render; each output is written as it is read.
    live = render = serial = -1;
    writeDomain (domainXml ("8", "text", "5"));
    // Serial 8 parses and is stored at once. Live "text" fails, so the call returns false before
    // render is read, leaving live and render at -1.
    EXPECT_FALSE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (-1, -1, 8));
}

/** Every kind of damage a hand edit, a crash or another program can leave. */
TEST (OsGlobalLink, PollIgnoresADamagedOrInvalidDomain)
{
    ScopedConfigHome home;
    // Serial 41, live 3, render 6. Once adopted, this would give LinkState { 3, 6, g + 1, 41 }.
    const auto valid = domainXml ("41", "3", "6");
    struct Case
    {
        const char* what;
        std::optional<juce::String> text;
    };
    // Covers an absent, empty, cut or non-XML file, a wrong root tag, values that are text, too
    // large or fractional, misspelled keys, and an empty value.
    const Case cases[] = {
        { "missing file", std::nullopt },
        { "empty file", juce::String() },
        { "truncated", valid.substring (0, valid.length() / 2) },
        { "cut before the end tag", valid.upToLastOccurrenceOf ("</PROPERTIES>", false, false) },
        { "garbage", juce::String ("\x01\x02<PROPERTIES garbage {]") },
        { "binary magic, then junk", juce::String ("PROP\x7f\x7f\x7f\x7fosGlobalSerial") },
        { "other root tag", valid.replace ("PROPERTIES", "PREFERENCES") },
        { "serial holds text", domainXml ("forty", "3", "6") },
        { "live holds text", domainXml ("41", "three", "6") },
        { "render 2^40", domainXml ("41", "3", "1099511627776") },
        { "serial 2^40", domainXml ("1099511627776", "3", "6") },
        { "live not whole", domainXml ("41", "2.5", "6") },
        { "render key missing", valid.replace ("osGlobalRender", "osGlobalRendr") },
        { "serial key missing", valid.replace ("osGlobalSerial", "serial") },
        { "empty value", domainXml ("41", "", "6") },
    };

    auto& link = mg::OsGlobalLink::instance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with no file, so text from the case before cannot leak in.
        domainFile().deleteFile();
        if (c.text)
            writeDomain (*c.text);

        mg::OsRack::global().live = 1;
        mg::OsRack::global().render = 2;
        // With lastSerial at 40, the serial 41 in the valid cases would count as new. Only the
        // damage itself can stop adoption.
        link.lastSerial = 40;
        const auto before = LinkState::ofThisProcess();

        int live = 0, render = 0, serial = 0;
        EXPECT_FALSE (mg::OsGlobalLink::readShared (live, render, serial));
        // Runs one poll directly instead of waiting for the timer.
        link.timerCallback();
        // The whole state, generation included, must be unchanged after the poll.
        EXPECT_EQ (LinkState::ofThisProcess(), before);
    }

    // The same poll does adopt the undamaged file, so the cases above test something.
    writeDomain (valid);
    const auto g = link.generation.load();
    link.timerCallback();
    // Adoption raises the generation by exactly one and takes serial 41 from the file.
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 3, 6, g + 1, 41 }));
}

TEST (OsGlobalLink, AFolderInPlaceOfTheFileIsHarmless)
{
    ScopedConfigHome home;
    // A directory at the file's path can be neither read nor replaced.
    ASSERT_TRUE (domainFile().createDirectory());
    auto& link = mg::OsGlobalLink::instance();
    const auto g = link.generation.load();

    int live = 0, render = 0, serial = 0;
    EXPECT_FALSE (mg::OsGlobalLink::readShared (live, render, serial));
    link.timerCallback();

    // The publish cannot write, yet the process keeps its choice.
    mg::OsGlobalLink::publish (1, 5);
    EXPECT_EQ (mg::OsRack::global().live.load(), 1);
    EXPECT_EQ (mg::OsRack::global().render.load(), 5);
    EXPECT_EQ (link.generation.load(), g + 1);
    EXPECT_TRUE (domainFile().isDirectory());
}

TEST (OsGlobalLink, PublishReplacesADamagedFile)
{
    ScopedConfigHome home;
    writeDomain ("<PROPERTIES><VALUE name=\"osGlobalSe");
    auto& link = mg::OsGlobalLink::instance();
    // The file holds only a fragment, so it offers no serial. The next publish must come from this
    // process's lastSerial.
    link.lastSerial = 11;

    mg::OsGlobalLink::publish (3, 4);

    int live = 0, render = 0, serial = 0;
    ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    // Serial 12 is lastSerial 11 + 1, and the fragment has been replaced by a complete file
    // holding all three keys.
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (3, 4, 12));
}
