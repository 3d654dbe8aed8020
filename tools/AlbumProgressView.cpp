#include "tools/AlbumProgressView.h"

#include <algorithm>
#include <cmath>

namespace mg::render
{
namespace
{
    /** Each phase's usual share of a track's time: the level walk only reads,
        the profile runs the clipper at the live factor, a render the whole
        chain at the render factor. A correction adds a render. */
    struct PhaseShare
    {
        const char* phase;
        double before, share; // of a track's first pass: what comes before it, and its own
    };
    constexpr PhaseShare phaseShares[] = {
        { "Analysing", 0.0, 0.1 },
        { "Profiling", 0.1, 0.3 },
        { "Rendering", 0.4, 0.6 },
        { "Correcting", 1.0, 0.6 },
        { "Encoding", 1.0, 0.0 }, // --codec-check: short beside a render
    };

    const PhaseShare* shareOf (const juce::String& phase)
    {
        for (const auto& p : phaseShares)
            if (phase == p.phase)
                return &p;
        return nullptr;
    }

    /** "analysing the tracks", as the album's lines off a terminal say it. */
    juce::String albumLine (const juce::String& phase)
    {
        if (phase == "Correcting")
            return "correcting: rendering the tracks again";
        return phase.toLowerCase() + " the tracks";
    }

    /** "3 min 05 s", "42 s". */
    juce::String duration (double seconds)
    {
        const auto s = (int) std::ceil (seconds);
        if (s < 60)
            return juce::String (s) + " s";
        if (s < 3600)
            return juce::String (s / 60) + " min " + juce::String (s % 60).paddedLeft ('0', 2) + " s";
        return juce::String (s / 3600) + " h " + juce::String ((s / 60) % 60).paddedLeft ('0', 2) + " min";
    }
}

AlbumProgressView::AlbumProgressView (std::vector<juce::String> trackNames, bool isTerminal, std::ostream& stream, Clock c)
    : terminal (isTerminal), out (stream), clock (c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }))
{
    for (auto& n : trackNames)
        tracks.push_back ({ std::move (n), {}, 0.0, -1 });
    started = clock();
}

void AlbumProgressView::operator() (size_t index, const char* phase, double fraction)
{
    const std::scoped_lock guard (lock);
    if (index >= tracks.size())
        return;
    auto& t = tracks[index];
    const auto percent = std::clamp ((int) (fraction * 100.0), 0, 100);
    const auto newPhase = t.phase != phase;
    if (! newPhase && percent == t.percent)
        return;
    t.phase = phase;
    t.fraction = std::clamp (fraction, 0.0, 1.0);
    t.percent = percent;

    if (! albumPhases.contains (phase))
    {
        albumPhases.add (phase);
        if (! terminal)
            out << "quellor-render: " << albumLine (phase) << std::endl;
    }
    if (! terminal)
    {
        if (newPhase)
            out << "quellor-render: '" << t.name << "': " << juce::String (phase).toLowerCase() << std::endl;
        return;
    }
    // A terminal is redrawn when a phase changes, else at most ten times a second.
    const auto now = clock();
    if (newPhase || lastDrawn < 0 || now - lastDrawn >= 0.1)
        draw (now);
}

void AlbumProgressView::finish()
{
    const std::scoped_lock guard (lock);
    if (terminal && linesDrawn > 0)
    {
        draw (clock());
        out << std::flush;
    }
}

double AlbumProgressView::albumFraction() const
{
    const std::scoped_lock guard (lock);
    return albumFractionLocked();
}

double AlbumProgressView::albumFractionLocked() const
{
    if (tracks.empty())
        return 0;
    // A correction makes every track's work longer by its render.
    const auto whole = albumPhases.contains ("Correcting") ? 1.6 : 1.0;
    double done = 0;
    for (const auto& t : tracks)
        if (const auto* p = shareOf (t.phase))
            done += p->before + p->share * t.fraction;
    return std::clamp (done / (whole * (double) tracks.size()), 0.0, 1.0);
}

juce::String AlbumProgressView::timeLeft (double now) const
{
    const std::scoped_lock guard (lock);
    return timeLeftLocked (now);
}

juce::String AlbumProgressView::timeLeftLocked (double now) const
{
    const auto f = albumFractionLocked();
    const auto elapsed = now - started;
    if (f < 0.02 || elapsed < 2.0)
        return {};
    return "about " + duration (elapsed * (1.0 - f) / f) + " left";
}

void AlbumProgressView::draw (double now)
{
    lastDrawn = now;
    juce::StringArray lines;
    const auto f = albumFractionLocked();
    const auto left = timeLeftLocked (now);
    lines.add ("album " + juce::String ((int) (f * 100.0)).paddedLeft (' ', 3) + "%" + (left.isEmpty() ? "" : "  " + left));
    // The tracks at work: started, and not through their latest phase.
    for (const auto& t : tracks)
        if (t.phase.isNotEmpty() && t.percent < 100)
        {
            auto name = t.name.length() > 40 ? t.name.substring (0, 39) + "~" : t.name;
            lines.add ("  " + name.paddedRight (' ', 40) + " " + t.phase.toLowerCase().paddedRight (' ', 10) + " "
                       + juce::String (t.percent).paddedLeft (' ', 3) + "%");
        }
    if (linesDrawn > 0)
        out << "\x1b[" << linesDrawn << "A"; // back to the first line drawn
    for (const auto& l : lines)
        out << "\r\x1b[K" << l << "\n";
    out << "\x1b[J" << std::flush; // lines of tracks that have finished go
    linesDrawn = lines.size();
}

} // namespace mg::render
