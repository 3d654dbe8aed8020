/*
 * Tests how the processor writes and reads back its saved state. A saved state is an 8-byte header
 * (a magic word, then the text length, both little-endian), the UTF-8 XML of one PARAM element per
 * parameter, and a closing zero byte. blobFromText builds such blobs by hand, so the header can be
 * wrong on purpose, and savedText strips the wrapper from a real save. The tests cover the exact
 * layout of a fresh save, a full round trip with every parameter moved off its default, a
 * hand-written older state, a table of malformed or unusual blobs, and listener notification on
 * restore.
 */
#include "ParameterAccess.h"
#include "dsp/ParameterTable.h"
#include "plugin/QuellorProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testparams::raw;
using testparams::set;

namespace
{
// Writes the same wrapper the processor writes, but each header field can be overridden. Length
// defaults to the UTF-8 byte count. Magic defaults to the value whose bytes the layout test
// checks.
juce::MemoryBlock blobFromText (const juce::String& xmlText, std::optional<juce::uint32> length = {},
                                juce::uint32 magic = 0x21324356)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out (b, false);
    out.writeInt ((int) magic);
    const auto utf8 = xmlText.toStdString();
    // The length counts only the text bytes, not the zero written after them. A value such as
    // 0xFFFFFFF0 becomes negative when cast to int, which is how the negative-length case is made.
    out.writeInt ((int) length.value_or ((juce::uint32) utf8.size()));
    out.write (utf8.data(), utf8.size());
    // The closing zero is outside the counted length, just as in a real save.
    out.writeByte (0);
    out.flush();
    return b;
}

juce::String params (const juce::String& entries, const juce::String& tag = "PARAMS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + entries + "</" + tag + ">";
}

juce::String savedText (mg::QuellorProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    // Skips the 8 header bytes and drops the closing zero, hence size minus 9. A 100-byte save
    // gives 91 bytes of text.
    return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int) b.getSize() - 9);
}
} // namespace

TEST (StateFormat, FreshSaveHasTheStoredLayout)
{
    mg::QuellorProcessor processor;
    juce::MemoryBlock b;
    processor.getStateInformation (b);
    const auto* bytes = static_cast<const juce::uint8*> (b.getData());

    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field covers the blob minus the header and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) b.getSize() - 9);
    EXPECT_EQ (bytes[b.getSize() - 1], 0);

    const auto text = savedText (processor);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"assistIntensity\" value=\"1.0\"/>"
                                  "<PARAM id=\"clipDelta\" value=\"0.0\"/>"))
        << text;
    EXPECT_TRUE (text.endsWith ("</PARAMS>"));
    // The whole document is one line, with a space between the declaration and the root.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<PARAM id=\"clipThreshold\" value=\"-6.0\"/>"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"clipSoft\" value=\"25.0\"/>"));

    // 23 entries, in identifier order.
    const char* order[] = { "assistIntensity", "clipDelta", "clipOn", "clipSoft", "clipThreshold", "delta", "dither",
                            "inputGain", "layerClip", "layerLimit", "layerWave", "limitCeiling", "limitDelta",
                            "limitGain", "limitLookahead", "limitOn", "limitRelease", "limitStyle", "osGlobal",
                            "osLive", "osRender", "outputGain", "target" };
    // The saved text must also parse as XML, with exactly one element per parameter in the listed
    // order and only the attributes id and value.
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumChildElements(), 23);
    for (int i = 0; i < 23; ++i)
    {
        const auto* e = xml->getChildElement (i);
        EXPECT_EQ (e->getTagName(), "PARAM");
        EXPECT_EQ (e->getNumAttributes(), 2);
        EXPECT_EQ (e->getAttributeName (0), "id");
        EXPECT_EQ (e->getAttributeName (1), "value");
        EXPECT_EQ (e->getStringAttribute ("id"), order[i]);
    }
}

namespace
{
/** A value of the parameter that is neither its default nor an end of its
    range: a float a little over a third of the way along, on a step (one step
    further if that is the default), a switch flipped, the next choice. */
float awayFromDefault (const mg::ParameterInfo& p, float defaultValue)
{
    switch (p.kind)
    {
        case mg::PK::floating:
        {
            // Rounds to a whole number of steps from start. With start 0, end 100 and step 1, 0.37
            // × 100 gives 37.
            auto v = p.start + std::round (0.37f * (p.end - p.start) / p.step) * p.step;
            // Anything within half a step of the default counts as the default and moves one step
            // further. In the example above, a default of 37 gives 38.
            if (std::abs (v - defaultValue) < 0.5f * p.step)
                v += p.step;
            return v;
        }
        case mg::PK::boolean:
            return defaultValue >= 0.5f ? 0.0f : 1.0f;
        case mg::PK::choice:
            // Moves to the next choice index and wraps around. With three choices, a default of 2
            // gives 0.
            return (float) (((int) defaultValue + 1) % p.choiceCount());
    }
    // For any other kind the default comes back, and the distance check in the round-trip test
    // then fails.
    return defaultValue;
}
} // namespace

TEST (StateFormat, SaveAndRestoreRoundTripsEveryParameter)
{
    // Every parameter away from its default, so one the save leaves out or
    // the restore does not apply comes back as its default and fails.
    mg::QuellorProcessor saved, fresh;
    // The table and the processor hold the same number of parameters, so walking the table covers
    // every parameter.
    ASSERT_EQ (saved.getParameters().size(), (int) mg::parameterTable.size());

    std::vector<float> chosen;
    for (const auto& p : mg::parameterTable)
    {
        const std::string id (p.id);
        SCOPED_TRACE (id);
        // The default is read from fresh, which has not been restored yet, so it still holds every
        // default.
        const auto defaultValue = raw (fresh, id.c_str());
        const auto v = awayFromDefault (p, defaultValue);
        if (p.kind == mg::PK::floating)
        {
            ASSERT_GT (v, p.start);
            ASSERT_LT (v, p.end);
        }
        ASSERT_GT (std::abs (v - defaultValue), 0.25f * p.step);
        set (saved, id.c_str(), v);
        // Checks that the value was taken before saving. A value the parameter clamps or snaps
        // away fails here, instead of later looking like a restore fault.
        ASSERT_NEAR (raw (saved, id.c_str()), v, 0.25f * p.step) << "the value was not taken";
        chosen.push_back (v);
    }

    juce::MemoryBlock blob;
    saved.getStateInformation (blob);
    // Restoring into a processor at its defaults makes any parameter the save left out show up as
    // a default.
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());

    for (size_t i = 0; i < mg::parameterTable.size(); ++i)
    {
        const auto& p = mg::parameterTable[i];
        const std::string id (p.id);
        // Floats get a quarter-step tolerance for rounding; switches and choices must come back
        // exactly.
        if (p.kind == mg::PK::floating)
            EXPECT_NEAR (raw (fresh, id.c_str()), chosen[i], 0.25f * p.step) << id;
        else
            EXPECT_EQ (raw (fresh, id.c_str()), chosen[i]) << id;
    }
}

TEST (StateFormat, AStateSavedByAnEarlierReleaseRestores)
{
    // Written by hand as a release that still had the skin and VU reference
    // settings saved its state: one line of XML without a declaration in the
    // framework's binary wrapper, naming only some of today's parameters.
    // What it names applies, the two settings the plug-in no longer has are
    // dropped, and every parameter it does not name keeps its default.
    const auto blob = blobFromText ("<PARAMS>"
                                    "<PARAM id=\"inputGain\" value=\"2.5\"/>"
                                    "<PARAM id=\"clipOn\" value=\"0\"/>"
                                    "<PARAM id=\"clipThreshold\" value=\"-9.25\"/>"
                                    "<PARAM id=\"clipSoft\" value=\"60\"/>"
                                    "<PARAM id=\"limitGain\" value=\"7.5\"/>"
                                    "<PARAM id=\"limitCeiling\" value=\"-0.3\"/>"
                                    "<PARAM id=\"limitStyle\" value=\"2\"/>"
                                    "<PARAM id=\"outputGain\" value=\"-1.5\"/>"
                                    "<PARAM id=\"osLive\" value=\"1\"/>"
                                    "<PARAM id=\"dither\" value=\"1\"/>"
                                    "<PARAM id=\"skin\" value=\"1\"/>"
                                    "<PARAM id=\"vuRef\" value=\"-18\"/>"
                                    "</PARAMS>");
    // The values the old state names, minus skin and vuRef, which no parameter of today matches.
    const std::map<std::string, float> named { { "inputGain", 2.5f }, { "clipOn", 0.0f }, { "clipThreshold", -9.25f }, { "clipSoft", 60.0f }, { "limitGain", 7.5f }, { "limitCeiling", -0.3f }, { "limitStyle", 2.0f }, { "outputGain", -1.5f }, { "osLive", 1.0f }, { "dither", 1.0f } };

    mg::QuellorProcessor restored, untouched;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());

    for (const auto& p : mg::parameterTable)
    {
        const std::string id (p.id);
        SCOPED_TRACE (id);
        const auto defaultValue = raw (untouched, id.c_str());
        if (const auto it = named.find (id); it != named.end())
        {
            // A named value equal to the default would pass even if the restore had ignored it.
            ASSERT_NE (it->second, defaultValue) << "the state would not show whether it was applied";
            EXPECT_NEAR (raw (restored, id.c_str()), it->second, 1e-4f);
        }
        else
        {
            EXPECT_EQ (raw (restored, id.c_str()), defaultValue);
        }
    }

    // Saved again, it holds today's parameters once each and nothing else.
    juce::MemoryBlock resaved;
    restored.getStateInformation (resaved);
    // Reads the resave through the framework's own reader for this wrapper, which checks its
    // header too.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (resaved.getData(), (int) resaved.getSize());
    ASSERT_NE (xml, nullptr);
    std::map<std::string, int> entries;
    for (int i = 0; i < xml->getNumChildElements(); ++i)
        ++entries[xml->getChildElement (i)->getStringAttribute ("id").toStdString()];
    // One entry per table parameter, each counted exactly once. The two dropped settings are also
    // checked by name.
    EXPECT_EQ (entries.size(), mg::parameterTable.size());
    EXPECT_EQ (entries.count ("skin"), 0u);
    EXPECT_EQ (entries.count ("vuRef"), 0u);
    for (const auto& p : mg::parameterTable)
        EXPECT_EQ (entries[std::string (p.id)], 1) << p.id;
}

namespace
{
// One row of the restore table. The blob goes into a processor that already holds known
// non-default values.
struct RestoreCase
{
    const char* name;
    juce::MemoryBlock blob;
    std::map<std::string, float> expected; // after restore; unlisted pre-set values must survive
    // Text the resave must contain, and ids that must not appear in it as quoted attribute values.
    std::vector<std::string> savedContains, savedLacks;
};
} // namespace

TEST (StateFormat, RestoreRules)
{
    const auto fullLimitGain12 = params ("<PARAM id=\"limitGain\" value=\"12.0\"/>");
    // The header claims 100000 text bytes while far fewer follow. The case expects the bytes that
    // are present to be read anyway.
    auto truncatedLength = blobFromText (params ("<PARAM id=\"limitGain\" value=\"9.5\"/>"), 100000);

    std::vector<RestoreCase> cases;
    cases.push_back ({ "single entry", blobFromText (params ("<PARAM id=\"clipThreshold\" value=\"-12.0\"/>")), { { "clipThreshold", -12.0f } }, {}, {} });
    cases.push_back ({ "missing value gives the default", blobFromText (params ("<PARAM id=\"clipSoft\"/>")), { { "clipSoft", 25.0f } }, {}, {} });
    // 3.0 lies outside the range and is expected back as 0.0.
    cases.push_back ({ "clamped", blobFromText (params ("<PARAM id=\"limitCeiling\" value=\"3.0\"/>")), { { "limitCeiling", 0.0f } }, {}, {} });
    // -2.3461 is expected back as -2.35, on the parameter's step.
    cases.push_back ({ "snapped", blobFromText (params ("<PARAM id=\"limitCeiling\" value=\"-2.3461\"/>")), { { "limitCeiling", -2.35f } }, {}, {} });
    cases.push_back ({ "a word reads as 0", blobFromText (params ("<PARAM id=\"clipSoft\" value=\"loud\"/>")), { { "clipSoft", 0.0f } }, {}, {} });
    // 2.7 is expected to land on index 3, not to be cut down to 2.
    cases.push_back ({ "choice snapped to whole index", blobFromText (params ("<PARAM id=\"osLive\" value=\"2.7\"/>")), { { "osLive", 3.0f } }, {}, {} });
    cases.push_back ({ "skin and vuRef dropped",
                       blobFromText (params ("<PARAM id=\"skin\" value=\"2\"/><PARAM id=\"limitGain\" value=\"9.0\"/>"
                                             "<PARAM id=\"vuRef\" value=\"-14\"/>")),
                       { { "limitGain", 9.0f } },
                       {},
                       { "skin", "vuRef" } });
    cases.push_back ({ "unknown ids kept and written back",
                       blobFromText (params ("<PARAM id=\"futureKnob\" value=\"3.5\"/><PARAM id=\"limitGain\" value=\"9.0\"/>")),
                       { { "limitGain", 9.0f } },
                       { "<PARAM id=\"futureKnob\" value=\"3.5\"/>" },
                       {} });
    cases.push_back ({ "duplicates: the last wins",
                       blobFromText (params ("<PARAM id=\"limitGain\" value=\"5.0\"/><PARAM id=\"limitGain\" value=\"8.0\"/>")),
                       { { "limitGain", 8.0f } },
                       {},
                       {} });
    cases.push_back ({ "lower-case root accepted",
                       blobFromText (params ("<PARAM id=\"limitGain\" value=\"11.0\"/>", "params")),
                       { { "limitGain", 11.0f } },
                       {},
                       {} });
    cases.push_back ({ "overlong length uses the bytes present", truncatedLength, { { "limitGain", 9.5f } }, {}, {} });

    // Blobs that change nothing.
    cases.push_back ({ "other root tag", blobFromText (params ("<PARAM id=\"limitGain\" value=\"12.0\"/>", "STATE")), {}, {}, {} });
    // Only the lowest byte of the magic differs, and that is the first byte in the blob.
    cases.push_back ({ "bad magic", blobFromText (fullLimitGain12, {}, 0x21324357), {}, {}, {} });
    cases.push_back ({ "zero length", blobFromText (fullLimitGain12, 0u), {}, {}, {} });
    cases.push_back ({ "negative length", blobFromText (fullLimitGain12, 0xFFFFFFF0u), {}, {}, {} });
    // The PARAM element lacks its closing "/>", so the text does not parse.
    cases.push_back ({ "malformed XML", blobFromText ("<?xml version=\"1.0\"?> <PARAMS><PARAM id=\"limitGain\" value=\"12\"</PARAMS>"), {}, {}, {} });
    {
        auto shortBlob = blobFromText (fullLimitGain12);
        // Cut to the header alone, so the length field points past the end of the data.
        shortBlob.setSize (8);
        cases.push_back ({ "8 bytes only", shortBlob, {}, {}, {} });
    }

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        mg::QuellorProcessor p;
        // Values that must survive unless the blob names them.
        set (p, "limitGain", 7.0f);
        set (p, "clipSoft", 60.0f);
        set (p, "inputGain", -2.5f);
        set (p, "osLive", 1.0f);
        // limitGain, clipSoft, inputGain and osLive hold the values set above. clipThreshold and
        // limitCeiling are left at -6.0 and -1.0, so a rejected blob must leave all six as they
        // are.
        std::map<std::string, float> before { { "limitGain", 7.0f }, { "clipSoft", 60.0f }, { "inputGain", -2.5f }, { "osLive", 1.0f }, { "clipThreshold", -6.0f }, { "limitCeiling", -1.0f } };

        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        for (auto [id, v] : before)
        {
            // A value the case expects replaces the value set before; every other listed value
            // must be unchanged.
            const auto want = c.expected.count (id) ? c.expected.at (id) : v;
            EXPECT_NEAR (raw (p, id.c_str()), want, 1e-5f) << id;
        }
        for (auto [id, v] : c.expected)
            EXPECT_NEAR (raw (p, id.c_str()), v, 1e-5f) << id;

        const auto saved = savedText (p);
        for (const auto& s : c.savedContains)
            EXPECT_TRUE (saved.contains (s)) << s;
        for (const auto& s : c.savedLacks)
            EXPECT_FALSE (saved.contains ("\"" + juce::String (s) + "\"")) << s;
        // At least 23 entries, since unknown ids that were kept add to the count.
        EXPECT_EQ (juce::parseXML (saved)->getNumChildElements() >= 23, true);
    }
}

TEST (StateFormat, RestoreNotifiesParameterListeners)
{
    mg::QuellorProcessor p;
    // Counts change callbacks for the one parameter the blob names.
    struct Counter : juce::AudioProcessorValueTreeState::Listener
    {
        int calls = 0;
        void parameterChanged (const juce::String&, float) override { ++calls; }
    } counter;
    p.parameters.addParameterListener ("clipThreshold", &counter);
    auto blob = blobFromText (params ("<PARAM id=\"clipThreshold\" value=\"-12.0\"/>"));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // The listener is removed before the test ends because counter is destroyed before p.
    p.parameters.removeParameterListener ("clipThreshold", &counter);
    // One named value that differs from the current value gives exactly one callback.
    EXPECT_EQ (counter.calls, 1);
}
