#include "dsp/OsRack.h"
#include "dsp/OsTokens.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
const juce::String times = juce::String::fromUTF8 ("\xc3\x97");

/** Pushes a burst through a slot's oversampler and returns the energy of the
    tail that a following block of silence still carries out of it. */
float tailAfterSilence (mg::Oversampler& os, bool primeFirst)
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
    // Measured: an impulse through each choice's up- and down-sampling comes
    // out, at its peak, after exactly the latency the rack reports.
    mg::OsRack rack;
    rack.prepare (512);
    EXPECT_EQ (rack.current, 0);
    EXPECT_EQ (rack.latencyOf (0), 0);
    for (int i = 1; i <= 7; ++i)
    {
        SCOPED_TRACE ("choice " + std::to_string (i));
        rack.select (i);
        auto* os = rack.currentOversampler();
        ASSERT_NE (os, nullptr);
        os->reset();
        constexpr int impulseAt = 100;
        std::vector<float> l (512, 0.0f), r (512, 0.0f);
        float* channels[] { l.data(), r.data() };
        int peakAt = -1;
        float peak = 0.0f;
        for (int block = 0; block < 4; ++block)
        {
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            if (block == 0)
                l[impulseAt] = r[impulseAt] = 1.0f;
            juce::dsp::AudioBlock<float> audio (channels, 2, 512);
            os->processSamplesUp (audio);
            os->processSamplesDown (audio);
            for (int k = 0; k < 512; ++k)
                if (std::abs (l[(size_t) k]) > peak)
                    peak = std::abs (l[(size_t) k]), peakAt = block * 512 + k;
        }
        EXPECT_EQ (peakAt - impulseAt, rack.latencyOf (i));
    }
    // The figure the plug-in's fixed latency is built from.
    EXPECT_EQ (rack.latencyOf (3), 65);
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

    rack.select (2); // same again: no reset, the filters still ring
    EXPECT_GT (tailAfterSilence (*os, false), 0.0f);

    EXPECT_GT (tailAfterSilence (*os, true), 0.0f);
    rack.select (0); // "Off" resets nothing
    EXPECT_EQ (rack.currentOversampler(), nullptr);
    EXPECT_GT (tailAfterSilence (*rack.os[1], false), 0.0f);

    EXPECT_GT (tailAfterSilence (*rack.os[1], true), 0.0f);
    rack.select (2); // newly chosen: starts from silence
    EXPECT_EQ (tailAfterSilence (*rack.os[1], false), 0.0f);

    rack.select (12); // clamped to the rack
    EXPECT_EQ (rack.current, 7);
}

TEST (OsRack, GlobalChoiceStartsAtTheDefaults)
{
    auto& g = mg::OsRack::global();
    EXPECT_EQ (g.live.load(), 2);
    EXPECT_EQ (g.render.load(), 4);

    // One choice for the process: a change made from another thread through
    // its own call of the accessor is the one this reference sees.
    std::thread other ([] { mg::OsRack::global().live.store (5); });
    other.join();
    EXPECT_EQ (g.live.load(), 5);
    g.live.store (2);
}

TEST (OsTokens, TokenToIndex)
{
    struct Case
    {
        const char* token;
        int index;
    };
    const Case cases[] = {
        { "Off", 0 },
        { "0", 0 },
        { "1x", 0 },
        { "", 0 },
        { "2x", 1 },
        { "2", 1 },
        { "3", 1 },
        { "4x", 2 },
        { "8x", 3 },
        { "16x", 4 },
        { "32x", 5 },
        { "64x", 6 },
        { "128x", 7 },
        { "256x", 8 },
        { "x16", 4 },
        { "1x6", 4 },
        { "99999999999999999999999", 62 },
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
