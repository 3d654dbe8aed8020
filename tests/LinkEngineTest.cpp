#include "Slowdown.h"
#include "plugin/QuellorProcessor.h"

#include "LinkSupport.h"
#include "ParameterAccess.h"

using linktest::domainFile;
using linktest::domainXml;
using linktest::LinkState;
using linktest::ScopedConfigHome;
using linktest::writeDomain;

using testparams::set;

namespace
{
/** A prepared instance with quiet stages, so a block costs little. */
std::unique_ptr<mg::QuellorProcessor> instance (bool linked, int osLive = 2, int osRender = 4)
{
    auto p = std::make_unique<mg::QuellorProcessor>();
    set (*p, "dither", 0);
    set (*p, "osGlobal", linked ? 1.0f : 0.0f);
    set (*p, "osLive", (float) osLive);
    set (*p, "osRender", (float) osRender);
    p->prepareToPlay (48000.0, 64);
    return p;
}

/** Runs one block and returns the oversampling choice it ran with. */
int runBlock (mg::QuellorProcessor& p, bool offline = false)
{
    p.setNonRealtime (offline);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, 0.1f * std::sin (0.3f * (float) i));
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return p.engine.getCurrentOsIndex();
}

/** Each test starts from a fresh process-wide choice and an empty domain. */
class LinkedInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mg::OsRack::global().live = 2;
        mg::OsRack::global().render = 4;
    }

    ScopedConfigHome home;
};
} // namespace

TEST_F (LinkedInstances, FollowTheLastChangedLinkedInstanceWithinTheProcess)
{
    auto a = instance (true), b = instance (true), alone = instance (false);
    const auto generation = mg::OsGlobalLink::instance().generation.load();
    EXPECT_EQ (runBlock (*a), 2);
    EXPECT_EQ (runBlock (*b), 2);
    EXPECT_EQ (runBlock (*alone), 2);

    // 8x live on one instance: the other runs at 8x from its next block.
    set (*a, "osLive", 3);
    EXPECT_EQ (runBlock (*a), 3);
    EXPECT_EQ (runBlock (*b), 3);
    EXPECT_EQ (runBlock (*alone), 2) << "an unlinked instance is untouched";

    // An unlinked instance's own change reaches nobody.
    set (*alone, "osLive", 1);
    EXPECT_EQ (runBlock (*alone), 1);
    EXPECT_EQ (runBlock (*b), 3);
    EXPECT_EQ (mg::OsRack::global().live.load(), 3);

    // The render choice travels the same way and is used offline.
    EXPECT_EQ (runBlock (*b, true), 4);
    set (*a, "osRender", 6);
    runBlock (*a);
    EXPECT_EQ (runBlock (*b, true), 6);
    EXPECT_EQ (runBlock (*alone, true), 4);

    // None of this passes through the domain.
    EXPECT_EQ (mg::OsGlobalLink::instance().generation.load(), generation);
    EXPECT_FALSE (domainFile().exists());
}

TEST_F (LinkedInstances, SwitchingTheLinkOnByAutomationStoresTheInstancesOwnChoice)
{
    auto a = instance (true, 3), b = instance (false, 1);
    EXPECT_EQ (runBlock (*a), 3);
    EXPECT_EQ (runBlock (*b), 1);

    set (*b, "osGlobal", 1);
    EXPECT_EQ (runBlock (*b), 1);
    EXPECT_EQ (mg::OsRack::global().live.load(), 1);
    EXPECT_EQ (runBlock (*a), 1);

    // An instance that has not processed yet counts as unlinked before its first block.
    auto fresh = instance (true, 0, 7);
    EXPECT_EQ (runBlock (*fresh), 0);
    EXPECT_EQ (runBlock (*a), 0);
    EXPECT_EQ (runBlock (*b, true), 7);
}

TEST_F (LinkedInstances, StoredOutOfRangeValuesAreClampedWhereUsed)
{
    struct Case
    {
        int storedLive, storedRender, live, render;
    };
    const Case cases[] = { { 9, 9, 4, 7 }, { -3, -1, 0, 0 }, { 4, 7, 4, 7 }, { 1, 12, 1, 7 }, { 2147483647, -2147483647 - 1, 4, 0 } };

    auto linked = instance (true);
    runBlock (*linked);
    auto& link = mg::OsGlobalLink::instance();
    int serial = link.lastSerial;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.storedLive) + ", " + juce::String (c.storedRender));
        writeDomain (domainXml (juce::String (++serial), juce::String (c.storedLive), juce::String (c.storedRender)));

        const auto g = link.generation.load();
        linked->timerCallback(); // the processor's own poll
        EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { c.storedLive, c.storedRender, g + 1, serial }))
            << "the poll takes the values as stored";

        EXPECT_EQ (runBlock (*linked), c.live);
        EXPECT_EQ (runBlock (*linked, true), c.render);
    }
}

TEST_F (LinkedInstances, PublishWritesTheNextSerialAndMovesLinkedInstances)
{
    auto other = instance (true);
    runBlock (*other);
    auto& link = mg::OsGlobalLink::instance();
    link.lastSerial = 0;
    const auto g = link.generation.load();

    mg::OsGlobalLink::publish (3, 4);
    int live = 0, render = 0, serial = 0;
    ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (3, 4, 1));
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 3, 4, g + 1, 1 }));
    EXPECT_EQ (runBlock (*other), 3);

    // The process's own polls do not adopt its own write back.
    link.timerCallback();
    other->timerCallback();
    EXPECT_EQ (link.generation.load(), g + 1);

    // Published values are clamped before they are used or stored.
    mg::OsGlobalLink::publish (9, -2);
    ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (4, 0, 2));
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 4, 0, g + 2, 2 }));
}

TEST_F (LinkedInstances, SerialsDifferentFromTheLastAreAdoptedAndTheSerialWraps)
{
    auto& link = mg::OsGlobalLink::instance();
    link.lastSerial = 7;
    const auto g = link.generation.load();

    // A hand edit to a lower serial is still a change.
    writeDomain (domainXml ("3", "1", "2"));
    link.timerCallback();
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 1, 2, g + 1, 3 }));

    // Publishing after the largest serial wraps around instead of overflowing.
    link.lastSerial = std::numeric_limits<int>::max();
    mg::OsGlobalLink::publish (0, 5);
    int live = 0, render = 0, serial = 0;
    ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    EXPECT_EQ (serial, std::numeric_limits<int>::min());
    link.timerCallback();
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 0, 5, g + 2, std::numeric_limits<int>::min() }));
}

TEST_F (LinkedInstances, TheLinksOwnTimerPollsOnTheMessageThread)
{
    auto& link = mg::OsGlobalLink::instance();
    link.lastSerial = 0;
    const auto g = link.generation.load();
    writeDomain (domainXml ("1000", "1", "3"));

    // Only the link's timer runs here: no processor exists.
    const auto end = mg::test::deadlineAfter ((int) (10000));
    while (link.generation.load() == g && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (link.generation.load(), g + 1);
    EXPECT_EQ (mg::OsRack::global().live.load(), 1);
    EXPECT_EQ (mg::OsRack::global().render.load(), 3);
}
