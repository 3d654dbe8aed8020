#include "dsp/OsRack.h"
#include "dsp/OsTokens.h"

#include <gtest/gtest.h>

namespace
{
const juce::String times = juce::String::fromUTF8 ("\xc3\x97");

/** Pushes a burst through a slot's oversampler and returns the energy of the
    tail that a following block of silence still carries out of it. */
float tailAfterSilence (juce::dsp::Oversampling<float>& os, bool primeFirst)
{
    std::vector<float> l (64), r (64);
    float* ch[2] = { l.data(), r.data() };
    juce::dsp::AudioBlock<float> block (ch, 2, 64);
    if (primeFirst)
    {
        std::fill (l.begin(), l.end(), 0.8f);
        std::fill (r.begin(), r.end(), -0.8f);
        os.processSamplesUp (block);
        os.processSamplesDown (block);
    }
    std::fill (l.begin(), l.end(), 0.0f);
    std::fill (r.begin(), r.end(), 0.0f);
    os.processSamplesUp (block);
    os.processSamplesDown (block);
    float energy = 0;
    for (auto x : l)
        energy += x * x;
    return energy;
}
} // namespace

TEST (OsRack, LatencyOfEveryChoice)
{
    mg::OsRack rack;
    rack.prepare (512);
    const int expected[] = { 0, 49, 61, 65, 67, 68, 68, 68 };
    for (int i = 0; i <= 7; ++i)
        EXPECT_EQ (rack.latencyOf (i), expected[i]) << "choice " << i;
    EXPECT_EQ (rack.current, 0);
}

TEST (OsRack, ChoosingTheSameFactorAgainKeepsItsHistory)
{
    mg::OsRack rack;
    rack.prepare (64);

    rack.select (2);
    auto* os = rack.currentOversampler();
    ASSERT_NE (os, nullptr);
    std::vector<float> l (64, 0.8f), r (64, 0.8f);
    float* ch[2] = { l.data(), r.data() };
    juce::dsp::AudioBlock<float> block (ch, 2, 64);
    os->processSamplesUp (block);
    os->processSamplesDown (block);

    rack.select (2);  // same again: no reset, the filters still ring
    EXPECT_GT (tailAfterSilence (*os, false), 0.0f);

    EXPECT_GT (tailAfterSilence (*os, true), 0.0f);
    rack.select (0);  // "Off" resets nothing
    EXPECT_EQ (rack.currentOversampler(), nullptr);
    EXPECT_GT (tailAfterSilence (*rack.os[1], false), 0.0f);

    EXPECT_GT (tailAfterSilence (*rack.os[1], true), 0.0f);
    rack.select (2);  // newly chosen: starts from silence
    EXPECT_EQ (tailAfterSilence (*rack.os[1], false), 0.0f);

    rack.select (12);  // clamped to the rack
    EXPECT_EQ (rack.current, 7);
}

TEST (OsRack, GlobalChoiceStartsAtTheDefaults)
{
    auto& g = mg::OsRack::global();
    EXPECT_EQ (&g, &mg::OsRack::global());
    EXPECT_EQ (g.live.load(), 2);
    EXPECT_EQ (g.render.load(), 4);
}

TEST (OsTokens, TokenToIndex)
{
    struct Case { const char* token; int index; };
    const Case cases[] = {
        { "Off", 0 }, { "0", 0 }, { "1x", 0 }, { "", 0 }, { "2x", 1 }, { "2", 1 }, { "3", 1 },
        { "4x", 2 }, { "8x", 3 }, { "16x", 4 }, { "32x", 5 }, { "64x", 6 }, { "128x", 7 }, { "256x", 8 },
        { "x16", 4 }, { "1x6", 4 }, { "99999999999999999999999", 62 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mg::os::tokenToIndex (c.token), c.index) << c.token;

    // The page's own tokens, with the multiplication sign.
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ (mg::os::tokenToIndex (juce::String (1 << i) + times), i);
}

TEST (OsTokens, ChoiceTextsToTokens)
{
    EXPECT_EQ (mg::os::indexToToken ("Off"), "Off");
    EXPECT_EQ (mg::os::indexToToken ("16X"), "16" + times);
    EXPECT_EQ (mg::os::indexToToken ("2x"), "2" + times);
    EXPECT_EQ (mg::os::indexToToken ("off"), "off" + times);
    EXPECT_EQ (mg::os::indexToToken ("x8x"), "x8" + times);

    const char* live[] = { "Off", "2", "4", "8", "16" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (mg::os::liveToken (i), i == 0 ? juce::String ("Off") : juce::String (live[i]) + times);
    EXPECT_EQ (mg::os::liveToken (5), times);
    EXPECT_EQ (mg::os::liveToken (-1), times);
    EXPECT_EQ (mg::os::renderToken (7), "128" + times);
    EXPECT_EQ (mg::os::renderToken (8), times);
    EXPECT_EQ (mg::os::renderToken (0), "Off");

    const auto bytes = mg::os::renderToken (1).toStdString();
    EXPECT_EQ (bytes, "2\xc3\x97");
}
