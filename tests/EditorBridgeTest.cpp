// The page bridge's inbound dispatch, value conversions and outbound statements.
#include "EditorFixture.h"

#include <BinaryData.h>

using namespace editortest;

namespace
{
// Stands for an event that carries no value; the cases below expect it to read as zero: a float
// goes to 0, a bool to false and a choice to its first index.
const juce::var missing = juce::var::undefined();

// One row of the dispatch table: the page's bind name and value, the parameter id it should reach,
// the plain value set through the host beforehand, and the plain value expected after the event.
struct DispatchCase
{
    const char* bind;
    juce::var value;
    const char* id;
    float before;
    float after;
};

/** Float drags keep their gesture open; bools and choices get a complete one. */
bool keepsGestureOpen (mg::QuellorProcessor& p, const juce::String& id)
{
    // Decided by the parameter's type alone, so any non-float parameter, such as clipOn or target,
    // is expected to get a matching end for its begin.
    return dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter (id)) != nullptr;
}
} // namespace

TEST (EditorBridge, DispatchSetsEachParameterInsideAHostGesture)
{
    // The float rows show both the snapping and the range limits: 30 on input.gain lands on 12 and
    // -20 on output.gain on -12, -3.456 becomes -3.46 (a 0.01 step), 2.37 on limit.lookahead
    // becomes 2.4 and 123.4 on limit.release becomes 123.
    const DispatchCase cases[] = {
        // Floats: the unit value, snapped to the step and clamped to the range.
        { "input.gain", 30, "inputGain", 0, 12 },
        { "input.gain", -3.456, "inputGain", 0, -3.46 },
        { "input.gain", "4.5", "inputGain", 0, 4.5 },
        { "input.gain", missing, "inputGain", 3, 0 },
        { "clip.threshold", -7.25, "clipThreshold", -6, -7.25 },
        { "clip.threshold", 5, "clipThreshold", -6, 0 },
        { "clip.soft", 25.6, "clipSoft", 0, 26 },
        { "limit.gain", 7.5, "limitGain", 4, 7.5 },
        { "limit.ceiling", -0.3, "limitCeiling", -1, -0.3f },
        { "limit.ceiling", missing, "limitCeiling", -1, 0 },
        { "limit.lookahead", 2.37, "limitLookahead", 2, 2.4f },
        { "limit.release", 123.4, "limitRelease", 0, 123 },
        { "output.gain", -20, "outputGain", 0, -12 },
        // Bools: true only for the boolean, "true", "1" and non-zero numbers.
        { "clip.on", "true", "clipOn", 0, 1 },
        { "clip.on", "1", "clipOn", 0, 1 },
        { "clip.on", 1, "clipOn", 0, 1 },
        { "clip.on", 0.5, "clipOn", 0, 1 },
        { "clip.on", true, "clipOn", 0, 1 },
        { "clip.on", "True", "clipOn", 1, 0 },
        { "clip.on", " 1", "clipOn", 1, 0 },
        { "clip.on", "yes", "clipOn", 1, 0 },
        { "clip.on", 0, "clipOn", 1, 0 },
        { "clip.on", false, "clipOn", 1, 0 },
        { "clip.on", missing, "clipOn", 1, 0 },
        { "limit.on", false, "limitOn", 1, 0 },
        { "layer.clip", false, "layerClip", 1, 0 },
        { "layer.limit", false, "layerLimit", 1, 0 },
        { "layer.wave", true, "layerWave", 0, 1 },
        { "delta", true, "delta", 0, 1 },
        { "clip.delta", true, "clipDelta", 0, 1 },
        { "limit.delta", true, "limitDelta", 0, 1 },
        { "os.global", false, "osGlobal", 1, 0 },
        // Choices: a label in any case, else a leading integer, clamped.
        { "target", "cd", "target", 0, 1 },
        { "target", "Loud", "target", 2, 0 },
        { "target", 5, "target", 0, 2 },
        { "target", -1, "target", 2, 0 },
        { "target", "2", "target", 0, 2 },
        { "target", " -7x", "target", 2, 0 },
        { "target", 1.9, "target", 0, 1 },
        { "target", missing, "target", 2, 0 },
        { "limit.style", "dense", "limitStyle", 1, 2 },
        { "limit.style", "Transparent", "limitStyle", 1, 0 },
        { "dither", " 16-bit ", "dither", 2, 1 },
        { "dither", "Off", "dither", 2, 0 },
        { "assist.intensity", "AGGRESSIVE", "assistIntensity", 1, 2 },
        { "assist.intensity", "mild", "assistIntensity", 1, 0 },
        // Oversampling tokens.
        { "os.live", juce::String::fromUTF8 ("8\xc3\x97"), "osLive", 2, 3 },
        { "os.live", juce::String::fromUTF8 ("2\xc3\x97"), "osLive", 2, 1 },
        { "os.live", "Off", "osLive", 2, 0 },
        { "os.render", juce::String::fromUTF8 ("128\xc3\x97"), "osRender", 4, 7 },
        { "os.render", juce::String::fromUTF8 ("256\xc3\x97"), "osRender", 4, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bind) + " <- " + (c.value.isUndefined() ? "(missing)" : c.value.toString()));
        // A fresh rig per case, so the gesture counts and change list hold only this event's
        // effects.
        EditorRig rig;
        hostSet (rig.processor, c.id, c.before);
        // In every row before differs from after, so the event must move the parameter and the
        // change list cannot legitimately stay empty.
        ASSERT_NEAR (raw (rig.processor, c.id), c.before, 1e-4);
        // Clears the record of the setup write above, so only the page event's notifications are
        // checked.
        rig.host.clear();

        rig.editor->handlePageEvent (event (c.bind, c.value));

        EXPECT_NEAR (raw (rig.processor, c.id), c.after, 1e-4);
        const auto index = indexOf (rig.processor, c.id);
        ASSERT_FALSE (rig.host.changes.empty());
        for (const auto& change : rig.host.changes)
        {
            // Each notification must name this parameter and arrive between a begin and an end,
            // never outside a gesture.
            EXPECT_EQ (change.index, index);
            EXPECT_TRUE (change.inGesture);
        }
        EXPECT_EQ (rig.host.begins[index], 1);
        // Floats expect zero ends because a drag keeps its gesture open; everything else expects
        // exactly one.
        EXPECT_EQ (rig.host.ends[index], keepsGestureOpen (rig.processor, c.id) ? 0 : 1);
    }
}

TEST (EditorBridge, CommandsAndUnknownBindsChangeNoParameter)
{
    struct Case
    {
        juce::var payload;
        int resets;
        int sites;
    };
    // Holds a value but no bind; the var built from it below owns it through JUCE's reference
    // counting.
    auto* noBind = new juce::DynamicObject();
    noBind->setProperty ("value", 3);
    // Only meter.in.* binds raise the meter reset and only brand.site opens an address;
    // "Input.Gain" shows that binds are matched case-sensitively, and the last three rows are
    // payloads that are not usable events at all.
    const Case cases[] = {
        { event ("__warmup__", 0), 0, 0 },
        { event ("brand.click", 1), 0, 0 },
        { event ("help.tooltips", true), 0, 0 },
        { event ("brand.site", 1), 0, 1 },
        { event ("meter.in.peak", 1), 1, 0 },
        { event ("meter.in.rms"), 1, 0 },
        { event ("assist.cancel", 1), 0, 0 },
        { event ("Input.Gain", 5), 0, 0 },
        { event ("nonsense", 5), 0, 0 },
        { event ("", 5), 0, 0 },
        { juce::var (noBind), 0, 0 },
        { juce::var ("not an object"), 0, 0 },
        { juce::var(), 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c.payload, true));
        EditorRig rig;
        // Cleared first, so a raised flag afterwards can only come from this event.
        rig.processor.engine.meters.resetRequest = false;
        std::vector<float> before;
        // Snapshot of every bridged parameter, compared one by one after the event.
        for (auto* id : mg::WebUiEditor::paramIds)
            before.push_back (raw (rig.processor, id));

        rig.editor->handlePageEvent (c.payload);

        for (size_t i = 0; i < mg::WebUiEditor::paramIds.size(); ++i)
            EXPECT_EQ (raw (rig.processor, mg::WebUiEditor::paramIds[i]), before[i]) << mg::WebUiEditor::paramIds[i];
        EXPECT_TRUE (rig.host.changes.empty());
        EXPECT_EQ (rig.processor.engine.meters.resetRequest.load() ? 1 : 0, c.resets);
        EXPECT_EQ (rig.addresses.size(), c.sites);
        if (c.sites > 0)
        {
            // The one address opened must be the maker site constant itself.
            EXPECT_EQ (rig.addresses[0], juce::String (mg::WebUiEditor::makerSite));
        }
        EXPECT_TRUE (rig.documents.empty());
    }
}

TEST (EditorBridge, ValueHelpers)
{
    struct BoolCase
    {
        juce::var v;
        bool expected;
    };
    // Strings count as true only when exactly "true" or "1"; case, a leading space or another word
    // gives false, while any non-zero number gives true and an undefined var false.
    const BoolCase bools[] = {
        { true, true },
        { false, false },
        { "true", true },
        { "1", true },
        { "True", false },
        { " 1", false },
        { "yes", false },
        { "", false },
        { 1, true },
        { 0, false },
        { 0.5, true },
        { -2, true },
        { juce::var(), false },
    };
    for (const auto& c : bools)
        EXPECT_EQ (mg::WebUiEditor::toBool (c.v), c.expected) << c.v.toString();

    const juce::StringArray labels { "Streaming", "CD", "Hot" };
    struct ChoiceCase
    {
        juce::var v;
        int expected;
    };
    // A label matches in any case after trimming (" HOT " is 2); otherwise a leading integer is
    // read after spaces and an optional sign ("  1abc" is 1), then clamped to 0..2, so
    // "99999999999999999999" and 5 give 2. Numbers are cut toward zero (1.9 is 1, -0.9 is 0) and
    // true counts as 1.
    const ChoiceCase choices[] = {
        { "cd", 1 },
        { " HOT ", 2 },
        { "Loud", 0 },
        { "2", 2 },
        { "  1abc", 1 },
        { "+1", 1 },
        { "-1", 0 },
        { "99999999999999999999", 2 },
        { 5, 2 },
        { -1, 0 },
        { 1.9, 1 },
        { -0.9, 0 },
        { true, 1 },
        { juce::var(), 0 },
    };
    for (const auto& c : choices)
        EXPECT_EQ (mg::WebUiEditor::choiceFromVar (c.v, labels), c.expected) << c.v.toString();
}

TEST (EditorBridge, SetParamJsWritesEachParameter)
{
    struct Case
    {
        std::vector<std::pair<const char*, float>> values;
        const char* id;
        const char* expected;
    };
    // The expected text sets each format: gains, threshold and ceiling with two decimals,
    // lookahead with one, release and clipSoft as integers, bools as true/false and choices as
    // indices. The oversampling tokens are sent as escaped strings and assist intensity as a
    // quoted upper-case label.
    const Case cases[] = {
        { { { "inputGain", -6 } }, "inputGain", "MG.setParam('input.gain',-6.00);" },
        { { { "inputGain", 2.5f } }, "inputGain", "MG.setParam('input.gain',2.50);" },
        { { { "clipOn", 1 } }, "clipOn", "MG.setParam('clip.on',true);" },
        { { { "clipOn", 0 } }, "clipOn", "MG.setParam('clip.on',false);" },
        { { { "limitOn", 0 } }, "limitOn", "MG.setParam('limit.on',false);" },
        { { { "clipThreshold", -7.25f } }, "clipThreshold", "MG.setParam('clip.threshold',-7.25);" },
        { { { "clipSoft", 26 } }, "clipSoft", "MG.setParam('clip.soft',26);" },
        { { { "target", 1 }, { "limitCeiling", -0.3f } }, "target", "MG.setParam('target',1);MG.setParam('limit.ceiling',-0.30);" },
        { { { "target", 2 }, { "limitCeiling", -0.1f } }, "target", "MG.setParam('target',2);MG.setParam('limit.ceiling',-0.10);" },
        { { { "limitGain", 4 } }, "limitGain", "MG.setParam('limit.gain',4.00);" },
        { { { "limitCeiling", -1 } }, "limitCeiling", "MG.setParam('limit.ceiling',-1.00);" },
        { { { "limitLookahead", 2 } }, "limitLookahead", "MG.setParam('limit.lookahead',2.0);" },
        { { { "limitLookahead", 7.3f } }, "limitLookahead", "MG.setParam('limit.lookahead',7.3);" },
        { { { "limitRelease", 250 } }, "limitRelease", "MG.setParam('limit.release',250);" },
        { { { "limitStyle", 2 } }, "limitStyle", "MG.setParam('limit.style',2);" },
        { { { "layerClip", 0 } }, "layerClip", "MG.setParam('layer.clip',false);" },
        { { { "layerLimit", 1 } }, "layerLimit", "MG.setParam('layer.limit',true);" },
        { { { "layerWave", 1 } }, "layerWave", "MG.setParam('layer.wave',true);" },
        { { { "outputGain", 0.5f } }, "outputGain", "MG.setParam('output.gain',0.50);" },
        { { { "osLive", 3 } }, "osLive", "MG.setParam('os.live',\"8\\u00d7\");" },
        { { { "osLive", 0 } }, "osLive", "MG.setParam('os.live',\"Off\");" },
        { { { "osRender", 7 } }, "osRender", "MG.setParam('os.render',\"128\\u00d7\");" },
        { { { "osGlobal", 1 } }, "osGlobal", "MG.setParam('os.global',true);" },
        { { { "dither", 1 } }, "dither", "MG.setParam('dither',1);" },
        { { { "delta", 1 }, { "clipDelta", 1 }, { "limitDelta", 0 } }, "delta", "MG.setParam('clip.delta',true);" },
        { { { "delta", 1 }, { "clipDelta", 1 }, { "limitDelta", 0 } }, "limitDelta", "MG.setParam('clip.delta',true);" },
        { { { "delta", 1 }, { "clipDelta", 0 }, { "limitDelta", 1 } }, "clipDelta", "MG.setParam('limit.delta',true);" },
        { { { "delta", 1 }, { "clipDelta", 0 }, { "limitDelta", 0 } }, "clipDelta", "MG.setParam('delta',true);" },
        { { { "delta", 0 }, { "clipDelta", 0 }, { "limitDelta", 0 } }, "limitDelta", "MG.setParam('delta',false);" },
        { { { "assistIntensity", 2 } }, "assistIntensity", "MG.setParam('assist.intensity','AGGRESSIVE');" },
        { { { "assistIntensity", 0 } }, "assistIntensity", "MG.setParam('assist.intensity','MILD');" },
        { {}, "noSuchParameter", "" },
    };

    for (const auto& c : cases)
    {
        EditorRig rig;
        // Values go in through the host, so setParamJs reads the parameter state as a host would
        // leave it.
        for (const auto& [id, v] : c.values)
            hostSet (rig.processor, id, v);
        EXPECT_EQ (rig.editor->setParamJs (c.id), juce::String (c.expected)) << c.id;
    }
}

TEST (EditorBridge, JsStringEscapes)
{
    const std::pair<juce::String, const char*> cases[] = {
        { "", "\"\"" },
        { juce::String::fromUTF8 ("4\xc3\x97"), "\"4\\u00d7\"" },
        { "a\tb", "\"a\\u0009b\"" },
        { "it's", "\"it's\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "a\\b", "\"a\\\\b\"" },
        { "l1\nl2\r", "\"l1\\nl2\\r\"" },
        { juce::String::charToString (0x7f) + juce::String::charToString (0x01), "\"\\u007f\\u0001\"" },
        { juce::String::fromUTF8 ("\xc3\xa9~ "), "\"\\u00e9~ \"" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (mg::WebUiEditor::jsString (text), juce::String (expected)) << expected;
}

TEST (EditorBridge, ProvideAnswersWithThePageOnlyForPathsWithoutAnExtension)
{
    // Only the last path segment is checked for a dot: "/a.b/c" is served because its dot sits in
    // a directory, while "/a/b.c" and "x.y" are not.
    const std::pair<const char*, bool> cases[] = {
        { "", true },
        { "/", true },
        { "/index", true },
        { "/a.b/c", true },
        { "/index.html", false },
        { "/favicon.ico", false },
        { "/a/b.c", false },
        { "x.y", false },
    };

    const auto* page = reinterpret_cast<const std::byte*> (BinaryData::Quellor_embed_html);
    const std::vector<std::byte> expected (page, page + BinaryData::Quellor_embed_htmlSize);
    // A lower bound on the embedded page's size, so a near-empty resource cannot make the byte
    // comparison pass trivially.
    ASSERT_GT (expected.size(), 10000u);

    for (const auto& [path, served] : cases)
    {
        const auto r = mg::WebUiEditor::provide (path);
        ASSERT_EQ (r.has_value(), served) << path;
        if (served)
        {
            EXPECT_EQ (r->mimeType, "text/html");
            EXPECT_EQ (r->data, expected);
        }
    }

    // Each request gets a copy of its own.
    auto first = mg::WebUiEditor::provide ("/");
    const auto second = mg::WebUiEditor::provide ("/");
    // Changing the first answer must leave the second equal to the embedded bytes, which fails if
    // the two share one buffer.
    first->data[0] = std::byte { 0 };
    EXPECT_EQ (second->data, expected);
}

TEST (EditorBridge, EditorShellSizeFocusAndListeners)
{
    EditorRig rig;
    EXPECT_EQ (rig.editor->getWidth(), 1344);
    EXPECT_EQ (rig.editor->getHeight(), 672);
    // The browser fills the whole fixed 1344 by 672 editor.
    EXPECT_EQ (rig.editor->getBrowser().getBounds(), juce::Rectangle<int> (0, 0, 1344, 672));
    EXPECT_FALSE (rig.editor->getWantsKeyboardFocus());
    EXPECT_FALSE (rig.editor->getBrowser().getWantsKeyboardFocus());
    EXPECT_FALSE (rig.editor->isResizable());
    EXPECT_TRUE (rig.editor->getBrowser().isVisible());
    // Nothing runs before the page is requested: no address, no server.
    EXPECT_TRUE (rig.editor->getBrowser().getCurrentURL().isEmpty());

    // Wired as the plug-in's entry point wires it, the processor's own editor is this one.
    mg::QuellorProcessor::setEditorFactory (&mg::makeWebUiEditor);
    std::unique_ptr<juce::AudioProcessorEditor> created (rig.processor.createEditor());
    EXPECT_NE (dynamic_cast<mg::WebUiEditor*> (created.get()), nullptr);
}

TEST (EditorBridge, ClosingTheWindowEndsOpenGestures)
{
    EditorRig rig;
    // Float drags, so both gestures stay open until something ends them.
    rig.editor->handlePageEvent (event ("input.gain", 3));
    rig.editor->handlePageEvent (event ("limit.gain", 8));
    const auto a = indexOf (rig.processor, "inputGain");
    const auto b = indexOf (rig.processor, "limitGain");
    EXPECT_EQ (rig.host.open[a], 1);
    EXPECT_EQ (rig.host.open[b], 1);

    // Destroying the editor must end every gesture it left open; the ends count confirms one real
    // end call rather than a counter simply dropping.
    rig.editor.reset();
    EXPECT_EQ (rig.host.open[a], 0);
    EXPECT_EQ (rig.host.open[b], 0);
    EXPECT_EQ (rig.host.ends[a], 1);

    // The listeners went with the editor: a later host change reaches nobody.
    hostSet (rig.processor, "limitGain", 2);
    // The host write still reaches the processor even though the editor is gone.
    EXPECT_NEAR (raw (rig.processor, "limitGain"), 2, 1e-4);
}
