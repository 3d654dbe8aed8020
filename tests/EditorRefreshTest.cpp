// The 33 ms refresh cycle, driven one callback at a time.
#include "EditorFixture.h"

#include <cmath>
#include <limits>

using namespace editortest;

namespace
{
// Every parameter push starts with this guard, so a script that arrives before the page has
// defined MG.setParam does nothing.
const juce::String pushHead ("if(window.MG&&MG.setParam){");
const juce::String idleScript ("if(window.MG&&MG.setAssist)MG.setAssist('idle');");

// The expected full push: one statement per parameter, in paramIds order. It is built with the
// editor's own setParamJs, so it checks the order and framing of the push rather than each value's
// format.
juce::String fullPush (mg::WebUiEditor& e)
{
    juce::String s (pushHead);
    for (auto* id : mg::WebUiEditor::paramIds)
        s << e.setParamJs (id);
    return s + "}";
}

juce::StringArray pushesIn (const juce::StringArray& scripts)
{
    juce::StringArray out;
    for (auto& s : scripts)
        if (s.startsWith (pushHead))
            out.add (s);
    return out;
}

/** The value written after "key:" in a meter script. */
juce::String meterValue (const juce::String& script, const juce::String& key)
{
    // First tries the key as the first entry, "{key:", cutting at the next comma. If that finds
    // nothing, it looks for ",key:" and cuts at a comma or the closing brace, so the last entry
    // works too. For example, "...,env:-6.02});" gives "-6.02".
    const auto from = script.fromFirstOccurrenceOf ("{" + key + ":", false, false)
                          .upToFirstOccurrenceOf (",", false, false);
    if (from.isNotEmpty())
        return from.upToFirstOccurrenceOf ("}", false, false);
    return script.fromFirstOccurrenceOf ("," + key + ":", false, false)
        .upToFirstOccurrenceOf (",", false, false)
        .upToFirstOccurrenceOf ("}", false, false);
}
} // namespace

// Each callback advances the tick by one. Fifteen callbacks cover ticks 0 to 14 and produce
// nothing; the sixteenth, at tick 15, navigates once to the page root.
TEST (EditorRefresh, NothingBeforeTick15ThenOnePageRequest)
{
    EditorRig rig;
    for (int t = 0; t < 15; ++t)
    {
        rig.editor->timerCallback();
        EXPECT_TRUE (rig.urls.isEmpty()) << t;
        EXPECT_TRUE (rig.scripts.isEmpty()) << t;
    }

    EXPECT_EQ (rig.editor->getTick(), 15);
    EXPECT_TRUE (rig.tickOnce().isEmpty());
    ASSERT_EQ (rig.urls.size(), 1);
    EXPECT_EQ (rig.urls[0], "quellor://page/");
    EXPECT_EQ (rig.urls[0], rig.editor->getBrowser().getResourceProviderRoot());

    for (int t = 16; t < 100; ++t)
        rig.editor->timerCallback();
    EXPECT_EQ (rig.urls.size(), 1);
    EXPECT_EQ (rig.editor->getTick(), 100);
}

TEST (EditorRefresh, TickWindows)
{
    EditorRig rig;
    rig.ticksUntil (16);
    const juce::String hook (mg::WebUiEditor::hookScript), style (mg::WebUiEditor::styleScript);

    // Ticks 16 to 30: startup scripts, a full push every tick, ASSIST idle, meters, scope.
    for (int t = 16; t <= 30; ++t)
    {
        SCOPED_TRACE (t);
        const auto s = rig.tickOnce();
        // The order is fixed exactly: hook, style, full push, ASSIST idle, meters, then scope.
        ASSERT_EQ (s.size(), 6);
        EXPECT_EQ (s[0], hook);
        EXPECT_EQ (s[1], style);
        EXPECT_EQ (s[2], fullPush (*rig.editor));
        EXPECT_EQ (s[3], idleScript);
        EXPECT_TRUE (s[4].startsWith ("if(window.MG&&MG.setMeters)MG.setMeters({inVu:"));
        EXPECT_TRUE (s[5].startsWith ("if(window.MG&&MG.setScope)MG.setScope(["));
    }

    // Ticks 31 to 59: startup scripts, no push while nothing changed.
    for (int t = 31; t <= 59; ++t)
    {
        SCOPED_TRACE (t);
        const auto s = rig.tickOnce();
        // After the full-push window, an unchanged parameter set sends no push at all.
        ASSERT_EQ (s.size(), 4);
        EXPECT_EQ (s[0], hook);
        EXPECT_EQ (s[1], style);
        EXPECT_TRUE (s[2].contains ("MG.setMeters("));
        EXPECT_TRUE (s[3].contains ("MG.setScope("));
    }

    // From tick 60: meters and scope only.
    for (int t = 60; t < 70; ++t)
    {
        const auto s = rig.tickOnce();
        ASSERT_EQ (s.size(), 2) << t;
        EXPECT_TRUE (s[0].contains ("MG.setMeters("));
    }
}

TEST (EditorRefresh, FullPushTellsNoIdleWhileAssistRuns)
{
    EditorRig rig;
    rig.ticksUntil (16);
    // ASSIST running removes only the idle script; the full push still goes out.
    rig.editor->assistRunning = true;
    const auto s = rig.tickOnce();
    EXPECT_FALSE (s.contains (idleScript));
    EXPECT_EQ (pushesIn (s).size(), 1);
}

TEST (EditorRefresh, ChangedParametersOnlyAndNoEchoOfThePage)
{
    EditorRig rig;
    rig.ticksUntil (31);

    // A host change during the full-push window is covered by that push and not sent again.
    EditorRig early;
    early.ticksUntil (20);
    hostSet (early.processor, "outputGain", 1.5f);
    // A host change during the full-push window shows in that push under the page's name for the
    // parameter, with two decimals (1.5 becomes 1.50). After the window ends, it is not pushed
    // again.
    EXPECT_TRUE (pushesIn (early.tickOnce())[0].contains ("MG.setParam('output.gain',1.50);"));
    early.ticksUntil (31);
    EXPECT_TRUE (pushesIn (early.tickOnce()).isEmpty());

    // The page's own change is not sent back.
    rig.editor->handlePageEvent (event ("limit.gain", 9.5));
    // A value the page set itself is not echoed back to it.
    EXPECT_TRUE (pushesIn (rig.tickOnce()).isEmpty());

    // Host automation of the same parameter is, once, at 2 decimals.
    hostSet (rig.processor, "limitGain", 6.25f);
    EXPECT_EQ (pushesIn (rig.tickOnce()), juce::StringArray (pushHead + "MG.setParam('limit.gain',6.25);}"));
    // The change is consumed by the push, so the next tick has none.
    EXPECT_TRUE (pushesIn (rig.tickOnce()).isEmpty());

    // Several changes travel in one script, in table order, each parameter's
    // own text: the target's carries the ceiling, and each delta switch sends
    // the state of the whole group (Δ CLIPPER wins), so a statement may repeat
    // without changing what the page shows.
    hostSet (rig.processor, "assistIntensity", 2);
    hostSet (rig.processor, "limitCeiling", -0.5f);
    hostSet (rig.processor, "target", 1);
    hostSet (rig.processor, "clipDelta", 1);
    hostSet (rig.processor, "delta", 1);
    const juce::String targetText = "MG.setParam('target',1);MG.setParam('limit.ceiling',-0.50);";
    const juce::String ceilingText = "MG.setParam('limit.ceiling',-0.50);";
    const juce::String deltaGroupText = "MG.setParam('clip.delta',true);";
    const juce::String intensityText = "MG.setParam('assist.intensity','AGGRESSIVE');";
    // The five parameters were set in one order but arrive in table order. Both delta switches
    // send the same group statement. Intensity 2 arrives as its text.
    EXPECT_EQ (pushesIn (rig.tickOnce()),
               juce::StringArray (pushHead + targetText + ceilingText + deltaGroupText + deltaGroupText
                                  + intensityText + "}"));

    // A change from another thread is collected too.
    std::thread other ([&] { hostSet (rig.processor, "clipSoft", 60); });
    other.join();
    EXPECT_EQ (pushesIn (rig.tickOnce()), juce::StringArray (pushHead + "MG.setParam('clip.soft',60);}"));
}

TEST (EditorRefresh, DragKeepsOneGestureThatEndsOnTheSeventhCallback)
{
    EditorRig rig;
    rig.ticksUntil (40);
    const auto index = indexOf (rig.processor, "inputGain");

    // A message between every two callbacks.
    int lastMessageTick = 0;
    // Each message is followed by two callbacks, fewer than the seven that close a gesture. All
    // ten messages therefore fall into one gesture: one begin, no end.
    for (int i = 0; i < 10; ++i)
    {
        lastMessageTick = rig.editor->getTick();
        rig.editor->handlePageEvent (event ("input.gain", 0.5 * i));
        rig.editor->timerCallback();
        rig.editor->timerCallback();
    }
    EXPECT_EQ (rig.host.begins[index], 1);
    EXPECT_EQ (rig.host.ends[index], 0);

    // Two callbacks already ran since the last message; the seventh ends the gesture.
    for (int n = 3; n <= 7; ++n)
    {
        rig.editor->timerCallback();
        EXPECT_EQ (rig.host.ends[index], n == 7 ? 1 : 0) << "callback " << n;
    }
    // The gesture closes on the seventh callback after the last message, about 7 × 33 ms = 231 ms
    // at the timer's rate.
    EXPECT_EQ (rig.editor->getTick(), lastMessageTick + 7);
    for (const auto& c : rig.host.changes)
        EXPECT_TRUE (c.inGesture);

    // A single message gets the same treatment.
    rig.editor->handlePageEvent (event ("input.gain", 2));
    // A lone message opens a second gesture, which closes on its own seventh callback.
    for (int n = 1; n <= 7; ++n)
    {
        rig.editor->timerCallback();
        EXPECT_EQ (rig.host.ends[index], n == 7 ? 2 : 1) << "callback " << n;
    }
    EXPECT_EQ (rig.host.begins[index], 2);
}

TEST (EditorRefresh, MeterScriptValuesAndFormats)
{
    EditorRig rig;
    rig.ticksUntil (60);
    auto& engine = rig.processor.engine;
    auto& m = engine.meters;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    m.inLevelDb = -18.0f;
    m.outLevelDb = -inf;
    m.inPeakDb = 250.0f;
    m.inRmsMaxDb = nan;
    m.inPunchDb = 12.345f;
    m.outPunchDb = -250.0f;
    m.truePeakLeftDb = -1.04f;
    m.truePeakRightDb = inf;
    m.overCount = 3;
    m.loudnessIntegrated = -80.0f;
    m.loudnessShortTerm = nan;
    m.loudnessMomentary = -14.2f;
    m.loudnessRange = 5.5f;
    engine.telemetry.clipReductionHeldDb = 2.0f;
    engine.telemetry.limitReductionHeldDb = 0.0f;
    engine.telemetry.clipReductionPeakDb = 2.5f;
    engine.telemetry.limitReductionPeakDb = 1.25f;
    engine.telemetry.postClipPeak = 0.5f;

    const auto s = rig.tickOnce();
    ASSERT_EQ (s.size(), 2);
    // Each value has two decimals. Out-of-range values are clamped: +250 to 200 and -250 to -200.
    // Infinite and NaN levels go to -100, and loudness goes to -70 (so -80 and NaN both show -70).
    // env is 20·log10(0.5) = -6.02.
    EXPECT_EQ (s[0], "if(window.MG&&MG.setMeters)MG.setMeters({inVu:3.01,outVu:-100.00,inPk:200.00,inRms:-100.00,"
                     "punchIn:12.35,punchOut:-200.00,tpL:-1.04,tpR:-100.00,over:3,lufsI:-70.00,lufsS:-70.00,"
                     "lufsM:-14.20,lra:5.50,clipGr:2.00,limGr:0.00,clipGrNow:2.50,limGrNow:1.25,env:-6.02});");

    // The peaks were taken: reported once.
    const auto next = rig.tickOnce()[0];
    EXPECT_EQ (meterValue (next, "clipGrNow"), "0.00");
    EXPECT_EQ (meterValue (next, "limGrNow"), "0.00");
    EXPECT_EQ (meterValue (next, "env"), "-100.00");
    EXPECT_EQ (meterValue (next, "clipGr"), "2.00");

    struct EnvCase
    {
        float peak;
        const char* text;
    };
    // A peak of 1e-6 is -120 dB, and 1.1e-6 is about -119.2 dB; both clamp to the -100 floor. 0.1
    // gives -20.00 and 4.0 gives 12.04.
    for (const auto& c : { EnvCase { 1.0f, "0.00" }, EnvCase { 0.000001f, "-100.00" }, EnvCase { 0.0000011f, "-100.00" },
                           EnvCase { 0.1f, "-20.00" }, EnvCase { nan, "-100.00" }, EnvCase { 4.0f, "12.04" } })
    {
        engine.telemetry.postClipPeak = c.peak;
        EXPECT_EQ (meterValue (rig.tickOnce()[0], "env"), c.text) << c.peak;
    }
}

TEST (EditorRefresh, QuietMetersShowTheirFloors)
{
    EditorRig rig;
    rig.ticksUntil (60);
    // A fresh processor has processed no audio, so every meter sits at its floor. The scope shows
    // the -30.0 floor with one decimal at every point.
    const auto s = rig.tickOnce();
    for (auto* key : { "lufsI", "lufsS", "lufsM" })
        EXPECT_EQ (meterValue (s[0], key), "-70.00") << key;
    EXPECT_EQ (meterValue (s[0], "env"), "-100.00");
    EXPECT_EQ (meterValue (s[0], "over"), "0");
    juce::StringArray floor;
    for (int i = 0; i < mg::QuellorEngine::scopePoints; ++i)
        floor.add ("-30.0");
    const auto silent = floor.joinIntoString (",");
    EXPECT_EQ (s[1], "if(window.MG&&MG.setScope)MG.setScope([" + silent + "],[" + silent + "]);");
}

TEST (EditorRefresh, ScopeScriptOldestPointFirst)
{
    EditorRig rig;
    rig.ticksUntil (60);
    auto& engine = rig.processor.engine;
    constexpr int n = mg::QuellorEngine::scopePoints;

    for (int i = 0; i < n; ++i)
    {
        engine.telemetry.scopeInput[(size_t) i] = 0.0f;
        engine.telemetry.scopeClipped[(size_t) i] = 0.5f;
    }
    // scopeWrite is the next slot to write, so slot 5 is the oldest. The output starts there and
    // wraps round, ending with slot 4, the newest.
    engine.telemetry.scopeWrite = 5;
    engine.telemetry.scopeInput[5] = 1.0f; // oldest
    engine.telemetry.scopeInput[6] = 0.1f;
    engine.telemetry.scopeInput[4] = 0.01f; // newest, below the -30 floor
    engine.telemetry.scopeInput[200] = 2.0f;

    const auto script = rig.tickOnce()[1];
    ASSERT_TRUE (script.startsWith ("if(window.MG&&MG.setScope)MG.setScope(["));
    ASSERT_TRUE (script.endsWith ("]);"));
    const auto inner = script.fromFirstOccurrenceOf ("([", false, false).upToLastOccurrenceOf ("])", false, false);
    const auto input = juce::StringArray::fromTokens (inner.upToFirstOccurrenceOf ("],[", false, false), ",", {});
    const auto clipped = juce::StringArray::fromTokens (inner.fromFirstOccurrenceOf ("],[", false, false), ",", {});
    ASSERT_EQ (input.size(), n);
    ASSERT_EQ (clipped.size(), n);
    // 1.0 is 0 dB and 0.1 is -20 dB. Slot 7 holds 0.0, whose level clamps to -30.0. Slot 200 comes
    // out at position 195 as 20·log10(2) = 6.0.
    EXPECT_EQ (input[0], "0.0");
    EXPECT_EQ (input[1], "-20.0");
    EXPECT_EQ (input[2], "-30.0");
    EXPECT_EQ (input[200 - 5], "6.0");
    // The newest point, 0.01, is -40 dB and clamps to -30.0.
    EXPECT_EQ (input[n - 1], "-30.0");
    for (auto& v : clipped)
        EXPECT_EQ (v, "-6.0");
}

TEST (EditorRefresh, ScheduledMeterResetFiresAtTickPlus30)
{
    EditorRig rig;
    rig.ticksUntil (80);
    auto& reset = rig.processor.engine.meters.resetRequest;
    // Clears any request left over from the earlier ticks, so only the scheduled one is counted.
    reset = false;

    const auto scheduledAt = rig.editor->getTick();
    rig.editor->meterResetTick = scheduledAt + 30;

    int firedAt = -1, fired = 0;
    for (int i = 0; i < 60; ++i)
    {
        // The tick is read before the callback, so firedAt is the tick the firing callback ran at.
        // exchange clears the flag, so each firing is counted exactly once.
        const auto t = rig.editor->getTick();
        rig.editor->timerCallback();
        if (reset.exchange (false))
        {
            firedAt = t;
            ++fired;
        }
    }
    EXPECT_EQ (fired, 1);
    EXPECT_EQ (firedAt, scheduledAt + 30);
    // Once it fires, the schedule goes back to -1, so it does not fire again in the remaining
    // callbacks.
    EXPECT_EQ (rig.editor->meterResetTick, -1);
}
