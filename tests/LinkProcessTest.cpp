#include "LinkSupport.h"

#include <array>
#include <thread>

using linktest::domainFile;
using linktest::domainXml;
using linktest::LinkState;
using linktest::Peer;
using linktest::ScopedConfigHome;
using linktest::writeDomain;

namespace
{
/** This process and its peers share a fresh domain; this process's link starts
    from a known serial. */
class TwoProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& link = mg::OsGlobalLink::instance();
        link.timerCallback(); // nothing to adopt in a fresh domain
        link.lastSerial = 0;
        mg::OsRack::global().live = 2;
        mg::OsRack::global().render = 4;
    }

    ScopedConfigHome home;
};
} // namespace

TEST_F (TwoProcesses, APublishIsAdoptedByTheOtherProcessWithinOnePoll)
{
    Peer b;
    ASSERT_TRUE (b.running());
    EXPECT_EQ (b.ready(), (LinkState { 2, 4, 0, 0 })) << "an empty domain leaves the defaults";

    mg::OsGlobalLink::publish (3, 5);
    EXPECT_EQ (b.ask ("poll"), (LinkState { 3, 5, 1, 1 }));

    // The peer's own 250 ms timer picks up the next publish without being asked.
    mg::OsGlobalLink::publish (1, 6);
    EXPECT_EQ (b.ask ("wait 2 10000"), (LinkState { 1, 6, 2, 2 }));

    // And back: the peer publishes, this process adopts on its next poll.
    auto& link = mg::OsGlobalLink::instance();
    const auto g = link.generation.load();
    EXPECT_EQ (b.ask ("publish 4 2"), (LinkState { 4, 2, 3, 3 }));
    link.timerCallback();
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 4, 2, g + 1, 3 }));
}

TEST_F (TwoProcesses, AProcessDoesNotAdoptItsOwnPublishBack)
{
    Peer b;
    ASSERT_TRUE (b.running());
    b.ready();

    EXPECT_EQ (b.ask ("publish 3 4"), (LinkState { 3, 4, 1, 1 }));
    EXPECT_EQ (b.ask ("poll"), (LinkState { 3, 4, 1, 1 }));
    EXPECT_EQ (b.ask ("wait 2 600"), (LinkState { 3, 4, 1, 1 })) << "nor does its timer";

    int live = 0, render = 0, serial = 0;
    ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (3, 4, 1));
}

TEST_F (TwoProcesses, AHandEditedLowerSerialIsAdopted)
{
    Peer b;
    ASSERT_TRUE (b.running());
    b.ready();
    for (int i = 0; i < 7; ++i)
        b.ask ("publish 1 1");
    EXPECT_EQ (b.ask ("state"), (LinkState { 1, 1, 7, 7 }));

    writeDomain (domainXml ("3", "4", "6"));
    EXPECT_EQ (b.ask ("poll"), (LinkState { 4, 6, 8, 3 }));
}

TEST_F (TwoProcesses, AProcessStartedAfterAPublishBeginsWithThatChoice)
{
    mg::OsGlobalLink::publish (3, 4);
    mg::OsGlobalLink::publish (3, 5);

    Peer b;
    ASSERT_TRUE (b.running());
    EXPECT_EQ (b.ready(), (LinkState { 3, 5, 1, 2 }));
}

TEST_F (TwoProcesses, ConcurrentPublishersAlwaysLeaveACompleteFile)
{
    constexpr int numPeers = 4, publishesEach = 60;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < numPeers; ++i)
    {
        peers.push_back (std::make_unique<Peer>());
        ASSERT_TRUE (peers.back()->running());
        peers.back()->ready();
    }
    for (int i = 0; i < numPeers; ++i)
        peers[(size_t) i]->send ("hammer " + std::to_string (publishesEach) + " peer" + std::to_string (i));

    // Read while they write: once the file exists, every read finds all keys,
    // and no writer's key ever goes back to an older value or vanishes.
    int reads = 0, complete = 0, lostWrites = 0, tornPublishes = 0;
    std::array<int, numPeers> seen;
    seen.fill (-1);
    std::vector<std::string> answers;
    std::atomic<bool> finished { false };
    std::thread collect ([&peers, &answers, &finished] {
        for (auto& p : peers)
            answers.push_back (p->readLine (120000));
        finished = true;
    });
    while (! finished)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (300)); // leave the writers a core
        int live = 0, render = 0, serial = 0;
        if (! domainFile().exists())
            continue;
        ++reads;
        const auto xml = juce::parseXML (domainFile());
        if (xml != nullptr && xml->hasTagName ("PROPERTIES") && mg::OsGlobalLink::readShared (live, render, serial))
        {
            ++complete;
            // The three keys of one publish always arrive together.
            if (live != (serial - 1) % 5 || render != (serial - 1) % 8)
                ++tornPublishes;
        }
        else
            ADD_FAILURE() << "incomplete file:\n"
                          << domainFile().loadFileAsString();

        mg::PreferenceStore store (mg::OsGlobalLink::domain);
        store.synchronise();
        for (size_t i = 0; i < seen.size(); ++i)
        {
            const auto v = store.getInt ("peer" + juce::String (i)).value_or (-1);
            if (v < seen[i])
                ++lostWrites;
            seen[i] = std::max (seen[i], v);
        }
    }
    collect.join();

    EXPECT_GT (reads, 0);
    EXPECT_EQ (complete, reads);
    EXPECT_EQ (lostWrites, 0);
    EXPECT_EQ (tornPublishes, 0);

    // Every writer's last value survived the others. Under heavy contention a
    // write may give up waiting for the lock; it then reports so and changes nothing.
    mg::PreferenceStore store (mg::OsGlobalLink::domain);
    ASSERT_TRUE (store.synchronise());
    int totalFailed = 0;
    for (int i = 0; i < numPeers; ++i)
    {
        std::istringstream in (answers[(size_t) i]);
        std::string tag;
        int failed = -1, lastWritten = -2;
        ASSERT_TRUE (in >> tag >> failed >> lastWritten) << answers[(size_t) i];
        totalFailed += failed;
        EXPECT_GE (lastWritten, 0);
        EXPECT_EQ (store.getInt ("peer" + juce::String (i)), lastWritten) << i;
    }
    // How many gave up depends on how busy the machine is: a figure, not a verdict.
    std::cout << "[ figures ] " << totalFailed << " of " << numPeers * publishesEach
              << " locked writes gave up waiting for the lock\n";

    int live = 0, render = 0, serial = 0;
    ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_TRUE (serial >= 1 && serial <= publishesEach) << "each peer counts its own serials from 0: " << serial;
    EXPECT_EQ (std::tuple (live, render), std::tuple ((serial - 1) % 5, (serial - 1) % 8)) << "one publish's keys, whole";

    const auto left = domainFile().getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    EXPECT_EQ (left.size(), 2) << "only the file and its lock, no temporary files";
}
