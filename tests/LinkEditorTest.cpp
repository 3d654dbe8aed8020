/*
 * Tests how the editor's page events and timer drive the oversampling link. The fixture builds one
 * processor with its editor, resets the process-wide rack to live 2 and render 4, sets the link's
 * last serial to 5 and switches the instance's link on. Each test sends page events through
 * handlePageEvent, or ticks timers, then checks the raw parameters, the shared domain read back by
 * readShared, and the process link state of live, render, generation and serial. One test starts a
 * Peer process whose publish must reach the page through this process's poll and the editor's
 * timer.
 */
#include "dsp/OsTokens.h"
#include "editor/WebUiEditor.h"
#include "plugin/QuellorProcessor.h"

#include "LinkSupport.h"
#include "ParameterAccess.h"

using linktest::LinkState;
using linktest::Peer;
using linktest::ScopedConfigHome;

using testparams::raw;
using testparams::set;

namespace
{
// Builds the object the page sends: "bind" names the control and "value" carries the choice; the
// var shares ownership of the new object.
juce::var pageEvent (const char* bind, const juce::var& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("bind", bind);
    o->setProperty ("value", value);
    return juce::var (o);
}

// Builds the token from UTF-8 bytes so that multi-byte characters survive.
juce::String token (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** Counts the host gestures of one parameter. */
struct GestureCounter : juce::AudioProcessorListener
{
    explicit GestureCounter (int index) : parameterIndex (index) {}

    // A bool adds as 0 or 1, so only callbacks for the tracked index raise the counts.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes += index == parameterIndex; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins += index == parameterIndex; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends += index == parameterIndex; }

    int parameterIndex, changes = 0, begins = 0, ends = 0;
};

// Assumes id names a parameter of the processor's tree.
int indexOf (mg::QuellorProcessor& p, const char* id)
{
    return p.parameters.getParameter (id)->getParameterIndex();
}

/** One linked instance with its editor, on a fresh domain and a known link state. */
class LinkedEditor : public ::testing::Test
{
protected:
    // After one poll, lastSerial is forced to 5, so the next publish in a test writes serial 6.
    void SetUp() override
    {
        auto& link = mg::OsGlobalLink::instance();
        link.timerCallback();
        link.lastSerial = 5;
        mg::OsRack::global().live = 2;
        mg::OsRack::global().render = 4;
        set (processor, "osGlobal", 1);
    }

    // ASSERT_TRUE here leaves only this helper, not the calling test.
    void readDomain (int& live, int& render, int& serial)
    {
        ASSERT_TRUE (mg::OsGlobalLink::readShared (live, render, serial));
    }

    // Members are built in declaration order and destroyed in reverse, so the editor, built from
    // processor, goes before it.
    ScopedConfigHome home;
    mg::QuellorProcessor processor;
    mg::WebUiEditor editor { processor };
};
} // namespace

TEST_F (LinkedEditor, PickingAFactorOnThePagePublishesItWithTheNextSerial)
{
    auto& link = mg::OsGlobalLink::instance();
    // Taken before any event, so each publish shows as one more generation.
    const auto g = link.generation.load();

    // Being linked, the page's live choice becomes index 3 and is published with the held render 4
    // under serial 6.
    editor.handlePageEvent (pageEvent ("os.live", token ("8\xc3\x97")));
    EXPECT_EQ (raw (processor, "osLive"), 3.0f);
    int live = 0, render = 0, serial = 0;
    readDomain (live, render, serial);
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (3, 4, 6));
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 3, 4, g + 1, 6 }));

    // The render choice goes with the live one as the instance holds it.
    editor.handlePageEvent (pageEvent ("os.render", token ("32\xc3\x97")));
    // The render choice is published alongside live 3 as serial 7, one more generation.
    EXPECT_EQ (raw (processor, "osRender"), 5.0f);
    readDomain (live, render, serial);
    EXPECT_EQ (std::tuple (live, render, serial), std::tuple (3, 5, 7));
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 3, 5, g + 2, 7 }));
}

TEST_F (LinkedEditor, ChoicesOfAnUnlinkedInstanceOrOfTheHostAreNotPublished)
{
    auto& link = mg::OsGlobalLink::instance();
    const auto g = link.generation.load();

    // While unlinked, page choices change only the parameters.
    set (processor, "osGlobal", 0);
    editor.handlePageEvent (pageEvent ("os.live", token ("2\xc3\x97")));
    editor.handlePageEvent (pageEvent ("os.render", "Off"));
    EXPECT_EQ (raw (processor, "osLive"), 1.0f);
    EXPECT_EQ (raw (processor, "osRender"), 0.0f);

    set (processor, "osGlobal", 1);
    set (processor, "osLive", 4); // host automation

    // Host changes publish nothing even after relinking, so no domain file exists and the state
    // stays at the fixture's 2, 4, g, 5.
    EXPECT_FALSE (linktest::domainFile().exists());
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 2, 4, g, 5 }));
}

TEST_F (LinkedEditor, SwitchingTheLinkOnFromThePageAdoptsAtOnce)
{
    set (processor, "osGlobal", 0);
    editor.adoptGlobalOs (false); // consumes the current generation

    // A choice made by another linked instance of this process: no new generation.
    mg::OsRack::global().live = 9; // stored out of range, clamped on adoption
    mg::OsRack::global().render = 6;
    editor.adoptGlobalOs (false);
    // While unlinked, osLive keeps the fixture's 2.
    EXPECT_EQ (raw (processor, "osLive"), 2.0f) << "unlinked: nothing adopted";

    // Turning the link on from the page adopts the rack at once: live 9 clamps to 4, render 6 is
    // kept, all within one begin, change and end gesture.
    GestureCounter gestures (indexOf (processor, "osLive"));
    processor.addListener (&gestures);
    editor.handlePageEvent (pageEvent ("os.global", true));
    processor.removeListener (&gestures);

    EXPECT_EQ (raw (processor, "osGlobal"), 1.0f);
    EXPECT_EQ (raw (processor, "osLive"), 4.0f);
    EXPECT_EQ (raw (processor, "osRender"), 6.0f);
    EXPECT_EQ (std::tuple (gestures.begins, gestures.changes, gestures.ends), std::tuple (1, 1, 1));
    EXPECT_FALSE (linktest::domainFile().exists()) << "adopting publishes nothing";
}

TEST_F (LinkedEditor, SwitchingTheLinkOffOnlyClearsTheSwitch)
{
    auto& link = mg::OsGlobalLink::instance();
    const auto g = link.generation.load();
    set (processor, "osLive", 1);
    mg::OsRack::global().live = 3;

    editor.handlePageEvent (pageEvent ("os.global", false));
    EXPECT_EQ (raw (processor, "osGlobal"), 0.0f);
    EXPECT_EQ (raw (processor, "osLive"), 1.0f);
    EXPECT_EQ (LinkState::ofThisProcess(), (LinkState { 3, 4, g, 5 }));
    EXPECT_FALSE (linktest::domainFile().exists());

    // A change through the link while unlinked is consumed, not adopted later.
    mg::OsGlobalLink::publish (0, 0);
    // This adopt while unlinked consumes the generation publish raised, so the one after relinking
    // finds nothing new and osLive stays 1.
    editor.adoptGlobalOs (false);
    set (processor, "osGlobal", 1); // by the host: adopts nothing
    editor.adoptGlobalOs (false);
    EXPECT_EQ (raw (processor, "osLive"), 1.0f);
}

TEST_F (LinkedEditor, AChangeFromAnotherProcessReachesThePage)
{
    std::vector<juce::String> scripts;
    editor.getBrowser().onEvaluate = [&scripts] (const juce::String& s) { scripts.push_back (s); };
    // Ticks the editor past its full-push ticks so startup scripts are done before scripts is
    // cleared.
    for (int i = 0; i <= mg::WebUiEditor::fullPushLastTick; ++i)
        editor.timerCallback();
    ASSERT_EQ (raw (processor, "osLive"), 2.0f);

    Peer other;
    ASSERT_TRUE (other.running());
    other.ready();
    other.ask ("publish 3 6");
    mg::OsGlobalLink::instance().timerCallback(); // this process's poll adopts the serial

    scripts.clear();
    editor.timerCallback();
    EXPECT_EQ (raw (processor, "osLive"), 3.0f);
    EXPECT_EQ (raw (processor, "osRender"), 6.0f);

    const auto live = "MG.setParam('os.live'," + mg::WebUiEditor::jsString (mg::os::liveToken (3)) + ");";
    const auto render = "MG.setParam('os.render'," + mg::WebUiEditor::jsString (mg::os::renderToken (6)) + ");";
    // Exactly one guarded script must set both controls to the peer's values.
    const auto pushed = std::count_if (scripts.begin(), scripts.end(), [&] (const juce::String& s) { return s.startsWith ("if(window.MG&&MG.setParam){") && s.contains (live) && s.contains (render); });
    EXPECT_EQ (pushed, 1);

    // The same generation is adopted once only.
    set (processor, "osLive", 0);
    scripts.clear();
    editor.timerCallback();
    EXPECT_EQ (raw (processor, "osLive"), 0.0f);
}
