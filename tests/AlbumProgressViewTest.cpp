// An album's progress as the renderer draws it, fed as the tracks' threads feed it.
#include "tools/AlbumProgressView.h"

#include <gtest/gtest.h>

#include <sstream>

using mg::render::AlbumProgressView;

namespace
{
/** A clock the test moves by hand. */
struct HandClock
{
    double now = 100.0;
    AlbumProgressView::Clock clock()
    {
        return [this] { return now; };
    }
};

juce::String textOf (const std::ostringstream& out) { return juce::String (out.str()); }
} // namespace

// Off a terminal (a log, a batch job): the album's line when it starts a
// phase, which scripts and tests wait for, and one line per track per phase;
// no percentages, no escape codes.
TEST (AlbumProgressView, OffATerminalALinePerTrackPerPhase)
{
    std::ostringstream out;
    HandClock hand;
    AlbumProgressView view ({ "one.wav", "two.wav" }, false, out, hand.clock());
    for (const auto* phase : { "Analysing", "Profiling", "Rendering", "Correcting" })
        for (size_t track = 0; track < 2; ++track)
            for (const auto f : { 0.0, 0.5, 1.0 })
                view (track, phase, f);
    view.finish();

    const auto lines = juce::StringArray::fromLines (textOf (out).trimEnd());
    const juce::StringArray expected {
        "quellor-render: analysing the tracks",
        "quellor-render: 'one.wav': analysing",
        "quellor-render: 'two.wav': analysing",
        "quellor-render: profiling the tracks",
        "quellor-render: 'one.wav': profiling",
        "quellor-render: 'two.wav': profiling",
        "quellor-render: rendering the tracks",
        "quellor-render: 'one.wav': rendering",
        "quellor-render: 'two.wav': rendering",
        "quellor-render: correcting: rendering the tracks again",
        "quellor-render: 'one.wav': correcting",
        "quellor-render: 'two.wav': correcting",
    };
    EXPECT_EQ (lines, expected) << out.str();
}

// On a terminal: a head line with the album's share and the time left, a
// line for each track at work, redrawn in place (cursor up over the lines
// drawn before); a finished track's line goes.
TEST (AlbumProgressView, OnATerminalTheTracksAtWorkRedrawnInPlace)
{
    std::ostringstream out;
    HandClock hand;
    AlbumProgressView view ({ "one.wav", "two.wav", "three.wav" }, true, out, hand.clock());

    view (0, "Analysing", 0.0);
    view (1, "Analysing", 0.0);
    EXPECT_TRUE (textOf (out).contains ("  one.wav")) << out.str();
    EXPECT_TRUE (textOf (out).contains ("\x1b[2A")) << out.str(); // the second draw goes back over the first's two lines

    // Each track's phases in turn: analysis done, rendering half way.
    for (size_t t = 0; t < 3; ++t)
    {
        view (t, "Analysing", 1.0);
        view (t, "Profiling", 1.0);
        hand.now += 10.0;
        view (t, "Rendering", 0.5);
    }
    // Every track is 0.4 + 0.6 * 0.5 = 70 % through its work.
    EXPECT_NEAR (view.albumFraction(), 0.7, 1e-9);
    // 30 s for 70 %: about 13 s for the rest.
    EXPECT_EQ (view.timeLeft (hand.now), "about 13 s left");

    out.str ({});
    hand.now += 1.0;
    view (2, "Rendering", 0.6);
    const auto frame = textOf (out);
    EXPECT_TRUE (frame.startsWith ("\x1b[4A")) << frame.quoted(); // over the head and three tracks
    EXPECT_TRUE (frame.contains ("album  72%  about ")) << frame.quoted();
    EXPECT_TRUE (frame.contains ("three.wav")) << frame.quoted();
    EXPECT_TRUE (frame.contains ("rendering   60%")) << frame.quoted();

    // A track through its last phase leaves the drawing.
    out.str ({});
    hand.now += 1.0;
    view (0, "Rendering", 1.0);
    EXPECT_FALSE (textOf (out).contains ("one.wav")) << out.str();
    EXPECT_TRUE (textOf (out).endsWith ("\x1b[J")) << out.str();

    // A correction makes the album longer: its share done drops back.
    const auto before = view.albumFraction();
    view (0, "Correcting", 0.0);
    EXPECT_LT (view.albumFraction(), before);
}

// Until enough is done to tell, no time is promised.
TEST (AlbumProgressView, NoTimeLeftBeforeThereIsABasis)
{
    std::ostringstream out;
    HandClock hand;
    AlbumProgressView view ({ "a.wav" }, true, out, hand.clock());
    view (0, "Analysing", 0.1); // 1 % of the album
    hand.now += 60.0;
    EXPECT_EQ (view.timeLeft (hand.now), "");
    view (0, "Rendering", 0.0); // 40 %, but within a second
    EXPECT_EQ (view.timeLeft (hand.now - 59.5), "");
    EXPECT_EQ (view.timeLeft (hand.now), "about 1 min 30 s left");
}
