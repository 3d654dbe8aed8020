#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

namespace mg::render
{

/** An album's progress as the renderer shows it on standard error, fed by
    the tracks' own threads (a TrackProgress).

    On a terminal: a line with the album's share done and the time left,
    and under it a line for each track at work (its name, phase and
    percent), redrawn in place. Elsewhere (a log, a batch job): a line when
    the album starts a phase, and a line when each track does. */
class AlbumProgressView
{
public:
    using Clock = std::function<double()>; // seconds, from any origin

    AlbumProgressView (std::vector<juce::String> trackNames, bool terminal, std::ostream& out, Clock clock = {});

    /** A track's report: its phase and how far it has got in it. */
    void operator() (size_t track, const char* phase, double fraction);

    /** Ends the drawing; on a terminal the last lines stay as they are. */
    void finish();

    /** The album's share done, 0..1, by each phase's usual share of a track's time. */
    double albumFraction() const;

    /** "about 1 min 5 s left", once enough is done to tell; else empty. */
    juce::String timeLeft (double now) const;

private:
    struct Track
    {
        juce::String name;
        juce::String phase; // empty until it starts
        double fraction = 0;
        int percent = -1;
    };

    std::vector<Track> tracks;
    const bool terminal;
    std::ostream& out;
    Clock clock;
    double started = 0, lastDrawn = -1;
    int linesDrawn = 0;
    juce::StringArray albumPhases; // the phases the album has started, in order
    mutable std::mutex lock;

    void draw (double now);
    double albumFractionLocked() const;
    juce::String timeLeftLocked (double now) const;
};

} // namespace mg::render
