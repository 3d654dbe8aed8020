/*
 * Builds a processor and checks each parameter the host sees against a fixed table: position, id,
 * name, label, flags, range, default and the text shown at the default. Further tests send unit
 * values through the same path a host uses and read back the raw value, showing that values snap
 * to the step and clamp to the range and that normalised positions map linearly. The last test
 * reads the processor's currentParams snapshot after such changes, including the dither choice
 * index turning into a bit depth.
 */
#include "plugin/QuellorProcessor.h"

#include <gtest/gtest.h>

namespace
{
// One expected parameter. The kind letter decides which parameter class the dynamic_cast below
// must find, choices is compared against the choice labels joined with '|', and textAtDefault is
// what a fresh processor shows before anything moves it.
struct Expected
{
    const char* id;
    const char* name;
    char kind; // f float, b bool, c choice
    float start, end, step, defaultValue;
    const char* label;
    const char* choices; // '|'-separated
    const char* textAtDefault;
};

// The host's view of every parameter, in layout order.
const Expected expected[] = {
    { "inputGain", "Input Gain", 'f', -12, 12, 0.01f, 0, "dB", "", "0.00" },
    { "clipOn", "Clipper On", 'b', 0, 1, 1, 1, "", "", "On" },
    { "clipThreshold", "Clip", 'f', -24, 0, 0.01f, -6, "dBFS", "", "-6.00" },
    { "clipSoft", "Soft", 'f', 0, 100, 1, 25, "%", "", "25" },
    { "limitOn", "Limiter On", 'b', 0, 1, 1, 1, "", "", "On" },
    { "target", "Target", 'c', 0, 2, 1, 0, "", "Streaming|CD|Hot", "Streaming" },
    { "limitGain", "Limit Gain", 'f', 0, 24, 0.01f, 4, "dB", "", "4.00" },
    { "limitCeiling", "Ceiling", 'f', -6, 0, 0.01f, -1, "dBTP", "", "-1.00" },
    { "limitLookahead", "Lookahead", 'f', 0, 10, 0.1f, 2, "ms", "", "2.0" },
    { "limitRelease", "Release", 'f', 0, 1000, 1, 0, "ms", "", "0" },
    { "limitStyle", "Style", 'c', 0, 2, 1, 1, "", "Transparent|Punchy|Dense", "Punchy" },
    { "layerClip", "Layer Clip", 'b', 0, 1, 1, 1, "", "", "On" },
    { "layerLimit", "Layer Limit", 'b', 0, 1, 1, 1, "", "", "On" },
    { "layerWave", "Layer Wave", 'b', 0, 1, 1, 0, "", "", "Off" },
    { "outputGain", "Output Gain", 'f', -12, 12, 0.01f, 0, "dB", "", "0.00" },
    { "osLive", "OS Live", 'c', 0, 4, 1, 2, "", "Off|2x|4x|8x|16x", "4x" },
    { "osRender", "OS Render", 'c', 0, 7, 1, 4, "", "Off|2x|4x|8x|16x|32x|64x|128x", "16x" },
    { "osGlobal", "OS Global", 'b', 0, 1, 1, 0, "", "", "Off" },
    { "dither", "Dither", 'c', 0, 2, 1, 2, "", "Off|16-bit|24-bit", "24-bit" },
    { "delta", "Delta", 'b', 0, 1, 1, 0, "", "", "Off" },
    { "clipDelta", "Clip Delta", 'b', 0, 1, 1, 0, "", "", "Off" },
    { "limitDelta", "Limit Delta", 'b', 0, 1, 1, 0, "", "", "Off" },
    { "assistIntensity", "Assist Intensity", 'c', 0, 2, 1, 1, "", "MILD|MODERATE|AGGRESSIVE", "MODERATE" },
};
} // namespace

TEST (ParameterTable, HostSeesEveryParameterAsSpecified)
{
    mg::QuellorProcessor processor;
    const auto& params = processor.getParameters();
    // The expected table has 23 rows and the loop indexes both it and params by the same i, so a
    // count mismatch stops here rather than reading past either.
    ASSERT_EQ (params.size(), 23);

    for (int i = 0; i < 23; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        // Range and conversion checks need the ranged base class; a parameter of any other type
        // fails here before those members are touched.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->paramID, e.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // A skew of 1 makes the mapping linear, which the normalised-value test below relies on.
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        EXPECT_FLOAT_EQ (range.interval, e.step);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);

        // The default is held normalised, so converting it back must give the unit default, e.g.
        // clipThreshold's -6 over -24..0 is stored as 0.75.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
        // The raw value must already equal the default on a fresh processor, not only the declared
        // default.
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (e.id)->load(), e.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), e.textAtDefault);

        switch (e.kind)
        {
            case 'f': EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
            case 'b': EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            // Choices also have their labels checked in order, since the index is what the raw
            // value and the snapshot carry.
            case 'c':
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->choices.joinIntoString ("|"), e.choices);
                break;
            }
            // A kind letter other than f, b or c is a typo in the table.
            default: FAIL();
        }
    }
}

// Values sent in units come back snapped to the range's step and clamped to its ends.
TEST (ParameterTable, ValuesAreSnappedAndClampedToTheRange)
{
    struct Case
    {
        const char* id;
        float sent;
        float held;
    };
    // Worked cases: 3.456 with step 0.01 is held as 3.46, lookahead's 20 ms is above its 10 ms
    // end, -40 dB is below inputGain's -12 dB start, and clipSoft's step of 1 turns 33.4 into 33.
    const Case cases[] = {
        { "limitGain", 3.456f, 3.46f },
        { "limitLookahead", 20.0f, 10.0f },
        { "limitCeiling", -2.3461f, -2.35f },
        { "inputGain", -40.0f, -12.0f },
        { "clipSoft", 33.4f, 33.0f },
    };

    mg::QuellorProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.parameters.getParameter (c.id);
        p->setValueNotifyingHost (p->convertTo0to1 (c.sent));
        // The tolerance absorbs float rounding of the snapped value, e.g. -2.35 is not exact in
        // float.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.held, 1e-5f);
    }
}

TEST (ParameterTable, NormalisedValuesMapLinearly)
{
    mg::QuellorProcessor processor;
    struct Case
    {
        const char* id;
        float normalised;
        float value;
    };
    // With a linear range, inputGain at 0.5 over -12..12 is 0, and 1.0 gives each range's end.
    const Case cases[] = { { "inputGain", 0.5f, 0.0f }, { "clipThreshold", 1.0f, 0.0f }, { "limitRelease", 1.0f, 1000.0f } };
    for (const auto& c : cases)
    {
        auto* p = processor.parameters.getParameter (c.id);
        p->setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (c.id)->load(), c.value) << c.id;
    }
}

TEST (ParameterTable, SnapshotReadsTheEngineParameters)
{
    mg::QuellorProcessor processor;
    // Sends a unit value the way a host does; choices go by index and bools as 0 or 1.
    auto set = [&] (const char* id, float v) {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    };
    set ("clipOn", 0);
    set ("inputGain", 3.5f);
    set ("limitStyle", 2);
    set ("osRender", 7);
    set ("dither", 1);
    set ("clipDelta", 1);

    const auto p = processor.currentParams();
    EXPECT_FALSE (p.clipOn);
    // limitOn and delta are never set, so they show the defaults On and Off.
    EXPECT_TRUE (p.limitOn);
    EXPECT_FLOAT_EQ (p.inputGain, 3.5f);
    EXPECT_EQ (p.limitStyle, 2);
    EXPECT_EQ (p.osRender, 7);
    // Dither index 1 (16-bit) becomes 16 bits; the next lines show index 0 gives 0 and index 2
    // gives 24.
    EXPECT_EQ (p.ditherBits, 16);
    EXPECT_TRUE (p.clipDelta);
    EXPECT_FALSE (p.delta);

    set ("dither", 0);
    EXPECT_EQ (processor.currentParams().ditherBits, 0);
    set ("dither", 2);
    EXPECT_EQ (processor.currentParams().ditherBits, 24);
}
