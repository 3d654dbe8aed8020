// quellor-render: renders an audio file through the plug-in's processor.
#include "AlbumRender.h"
#include "InputAudio.h"
#include "OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> cancelled { false };

void onSignal (int) { cancelled.store (true); }

/** A one-line bar on the terminal for each step, redrawn only when the
    percentage moves; a new step starts a new line. */
struct ProgressBar
{
    std::string step;
    int lastPercent = -1;

    void operator() (const char* newStep, double fraction)
    {
        const auto percent = std::clamp ((int) (fraction * 100.0), 0, 100);
        if (step != newStep)
        {
            if (lastPercent >= 0)
                std::cerr << std::endl;
            step = newStep;
            lastPercent = -1;
        }
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const auto filled = percent * 30 / 100;
        std::cerr << "\r" << step << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (30 - filled), '.')
                  << "] " << percent << "%" << std::flush;
    }
};
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    mg::render::RenderOptions options;
    if (auto error = mg::render::parseArguments (args, options))
    {
        std::cerr << "quellor-render: " << *error << std::endl;
        return 2;
    }
    if (options.help)
    {
        std::cout << mg::render::usage();
        return 0;
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    juce::ScopedJuceInitialiser_GUI framework;

    if (options.album)
    {
        mg::render::AlbumSummary album;
        const auto error = mg::render::renderAlbum (options, album, cancelled);
        if (album.assist.logLine.isNotEmpty())
            std::cerr << album.assist.logLine << std::endl;
        for (const auto& t : album.tracks)
            for (const auto& warning : t.summary.warnings)
                std::cerr << "quellor-render: warning: " << warning << std::endl;
        if (error)
        {
            std::cerr << "quellor-render: " << *error << std::endl;
            return 1;
        }
        std::cout << (options.json ? album.toJson() + "\n" : album.toText()) << std::flush;
        return 0;
    }

    // Files of a few seconds finish before a bar would help.
    mg::render::RenderProgress progress;
    ProgressBar bar;
    if (options.progress && isatty (STDERR_FILENO))
        if (std::unique_ptr<mg::render::InputAudio> r; ! mg::render::InputAudio::open (options.input, cancelled, r))
            if ((double) r->lengthInSamples / r->sampleRate > 5.0)
                progress = std::ref (bar);

    mg::render::RenderSummary summary;
    const auto error = mg::render::renderFile (options, summary, progress, cancelled);
    if (bar.lastPercent >= 0)
        std::cerr << std::endl;
    if (summary.assist.logLine.isNotEmpty())
        std::cerr << summary.assist.logLine << std::endl;
    for (const auto& warning : summary.warnings)
        std::cerr << "quellor-render: warning: " << warning << std::endl;
    if (error)
    {
        std::cerr << "quellor-render: " << *error << std::endl;
        return 1;
    }

    std::cout << (options.json ? summary.toJson() + "\n" : summary.toText()) << std::flush;
    return 0;
}
