// quellor-render: renders an audio file through the plug-in's processor.
#include "tools/AlbumCommands.h"
#include "tools/AlbumProgressView.h"
#include "tools/AlbumRender.h"
#include "tools/InputAudio.h"

#include "QuellorBuildVersion.h"
#include "base/InParallel.h"
#include "tools/OfflineRender.h"
#include "tools/RenderCommandLine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace
{
std::atomic<bool> cancelled { false };
std::atomic<int> stoppedBy { 0 }; // the first signal that cancelled the run

void stop (int signal)
{
    auto none = 0;
    stoppedBy.compare_exchange_strong (none, signal);
    cancelled.store (true);
}

void onSignal (int signal) { stop (signal); }

/** Every way a terminal, a shell or a job ends a run (Ctrl+C, Ctrl+\, a
    closed terminal or SSH session, kill, a reader of stdout that went away)
    ends it the same clean way: the work stops at the next block and nothing
    half-written is left. A file-size limit makes a write fail, as a full
    disk does, instead of killing the process. */
void catchSignals()
{
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (auto s : { SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE })
        sigaction (s, &action, nullptr);
    std::signal (SIGXFSZ, SIG_IGN);
}

/** Cancels the run when standard output is a pipe whose reader has gone
    (`quellor-render ... | head -1`): the summary could not reach anyone,
    and a write would only raise SIGPIPE at the very end. */
class ClosedOutputWatch
{
public:
    ClosedOutputWatch()
        : thread ([this] {
              while (! done.load())
              {
                  pollfd out { STDOUT_FILENO, 0, 0 };
                  if (::poll (&out, 1, 100) <= 0)
                      continue;
                  if ((out.revents & POLLERR) != 0)
                  {
                      stop (SIGPIPE); // as a write to it would have been
                      return;
                  }
                  // No standard output at all: nothing to watch. A hung-up
                  // terminal: its SIGHUP says so, and polling need not spin.
                  if ((out.revents & POLLNVAL) != 0)
                      return;
                  std::this_thread::sleep_for (std::chrono::milliseconds (100));
              }
          })
    {
    }
    ~ClosedOutputWatch()
    {
        done.store (true);
        thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::thread thread;
};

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

/** Off a terminal (a log, a batch job): a line when each step starts. */
struct StepLines
{
    juce::String what; // "'mix.wav'"
    std::string step;

    void operator() (const char* newStep, double)
    {
        if (step == newStep)
            return;
        step = newStep;
        juce::String line;
        if (step == "Listening")
            line << "listening to " << what;
        else if (step == "Encoding")
            line << "encoding " << what << " with the streaming codecs";
        else if (step == "Correcting")
            line << "correcting: rendering " << what << " again";
        else
            line << "rendering " << what;
        std::cerr << "quellor-render: " << line << std::endl;
    }
};

juce::String jsonList (const std::vector<mg::render::Path>& files)
{
    juce::Array<juce::var> list;
    for (const auto& f : files)
        list.add (mg::render::shown (f));
    return juce::JSON::toString (list, true);
}

/** The one object --json prints when the run failed. */
juce::String failureJson (const char* code, const juce::String& message, const std::vector<mg::render::Path>& kept)
{
    auto* error = new juce::DynamicObject();
    error->setProperty ("code", code);
    error->setProperty ("message", message);
    auto* o = new juce::DynamicObject();
    o->setProperty ("error", juce::var (error));
    o->setProperty ("kept", juce::JSON::parse (jsonList (kept)));
    return juce::JSON::toString (juce::var (o), true);
}

int fail (bool json, const char* code, const juce::String& message, const std::vector<mg::render::Path>& kept, int status)
{
    std::cerr << "quellor-render: " << message << std::endl;
    if (json)
        std::cout << failureJson (code, message, kept) << std::endl;
    return status;
}

/** A batch system's step: --analyse, --plan, --apply, --correct or --publish. */
int runStep (const mg::render::RenderOptions& options, bool json)
{
    using Step = mg::render::RenderOptions::Step;
    namespace album = mg::render::album;
    const auto& f = options.stepFiles;
    album::StepReport report;
    mg::render::Failure error;
    switch (options.step)
    {
        case Step::analyse:
            error = album::analyseCommand (options, f[0], f[1], cancelled, report);
            break;
        case Step::plan:
            error = album::planCommand (options, { f.begin() + 1, f.end() }, f[0], cancelled, report);
            break;
        case Step::apply:
            error = album::applyCommand (options, f[0], f[1], f[2], options.result.value_or (mg::render::Path (f[2].native() + ".result")),
                                         cancelled, report);
            break;
        case Step::correct:
            error = album::correctCommand (options, f[0], f[1], { f.begin() + 2, f.end() }, cancelled, report);
            break;
        case Step::publish:
            error = album::publishCommand (options, f[0], f[1], { f.begin() + 2, f.end() }, cancelled, report);
            break;
        case Step::none:
            break;
    }
    if (error)
    {
        // What is on disk: nothing of this step, unless a replaced file could not be put back.
        auto message = error->message;
        if (! report.kept.empty())
            message << "; these could not be put back as they were: " << jsonList (report.kept);
        return fail (json, error->word(), message, report.kept, 1);
    }
    if (json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("done", report.said);
        std::cout << juce::JSON::toString (juce::var (o), true) << std::endl;
    }
    else
        std::cout << report.said << std::endl;
    return 0;
}

/** A render's warnings, on standard error: the render still succeeded. */
void tell (const mg::render::RenderSummary& summary)
{
    for (const auto& warning : summary.warnings)
        std::cerr << "quellor-render: warning: " << warning << std::endl;
}

/** A run's end on standard error: the progress bar's line closed, and ASSIST's line. */
void endRun (const ProgressBar& bar, const mg::render::AssistSummary& assist)
{
    if (bar.lastPercent >= 0)
        std::cerr << std::endl;
    if (assist.logLine.isNotEmpty())
        std::cerr << assist.logLine << std::endl;
}

/** --album: every track through the same steps, moved into the folder
    together; its progress track by track, unless --no-progress. */
int runAlbum (const mg::render::RenderOptions& options, bool json)
{
    std::vector<juce::String> names;
    for (const auto& t : options.tracks)
        names.push_back (mg::render::shownName (t));
    mg::render::AlbumProgressView view (names, isatty (STDERR_FILENO) != 0, std::cerr);
    mg::render::TrackProgress progress;
    if (options.progress)
        progress = std::ref (view);
    mg::render::AlbumSummary album;
    const auto error = mg::render::renderAlbum (options, album, progress, cancelled);
    view.finish();
    endRun ({}, album.assist);
    for (const auto& t : album.tracks)
        tell (t.summary);
    if (error)
    {
        // What is on disk now: nothing of this run, unless a replaced file could not be put back.
        const auto kept = album.kept();
        auto message = error->message;
        if (! kept.empty())
            message << "; these could not be put back as they were: " << jsonList (kept);
        else if (! message.endsWith ("nothing rendered"))
            message << "; nothing was written to '" << mg::render::shown (album.folder) << "'";
        return fail (json, error->word(), message, kept, 1);
    }
    std::cout << (json ? album.toJson() + "\n" : album.toText()) << std::flush;
    return 0;
}

/** One file, mastered or rendered as it is. */
int runFile (const mg::render::RenderOptions& options, bool json, const mg::render::RenderProgress& progress, const ProgressBar& bar)
{
    mg::render::RenderSummary summary;
    const auto error = mg::render::renderFile (options, summary, progress, cancelled);
    endRun (bar, summary.assist);
    tell (summary);
    if (error)
        return fail (json, error->word(), error->message, {}, 1);
    std::cout << (json ? summary.toJson() + "\n" : summary.toText()) << std::flush;
    return 0;
}

/** How a file's progress is shown: a bar on a terminal (for a file of more
    than a few seconds; a shorter one finishes before a bar would help), a
    line per step elsewhere, or nothing with --no-progress. */
mg::render::RenderProgress progressFor (const mg::render::RenderOptions& options, ProgressBar& bar, StepLines& lines)
{
    if (! options.progress)
        return {};
    if (! isatty (STDERR_FILENO))
        return std::ref (lines);
    if (std::unique_ptr<mg::render::InputAudio> r; ! mg::render::InputAudio::open (options.input, cancelled, r))
        if ((double) r->lengthInSamples / r->sampleRate > 5.0)
            return std::ref (bar);
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    const auto json = mg::render::wantsJson (args);

    mg::render::RenderOptions options;
    if (auto error = mg::render::parseArguments (args, options))
        return fail (json, "usage", *error, {}, 2);
    if (options.version)
    {
        std::cout << "quellor-render " << QUELLOR_VERSION << " (commit " << QUELLOR_COMMIT << ")" << std::endl;
        return 0;
    }
    if (options.help || options.manualPage)
    {
        std::cout << (options.manualPage ? mg::render::manualPage() : mg::render::usage());
        return 0;
    }

    catchSignals();
    juce::ScopedJuceInitialiser_GUI framework;
    const ClosedOutputWatch watch;

    // A batch job's share of the machine: its own cores, not every core.
    auto threads = options.threads;
    if (threads == 0)
        if (const auto* slurm = std::getenv ("SLURM_CPUS_PER_TASK"); slurm != nullptr && std::atoi (slurm) > 0)
            threads = std::atoi (slurm);
    mg::parallelThreads.store ((unsigned) threads);

    const auto status = [&] {
        if (options.step != mg::render::RenderOptions::Step::none)
            return runStep (options, json);
        if (options.album)
            return runAlbum (options, json);
        ProgressBar bar;
        StepLines lines { "'" + mg::render::shownName (options.input) + "'", {} };
        const auto progress = progressFor (options, bar, lines);
        return runFile (options, json, progress, bar);
    }();
    // A run a signal stopped ends as shells and batch systems read one:
    // 128 + the signal (130 after Ctrl+C), once nothing half-written is left.
    if (const auto signal = stoppedBy.load(); status != 0 && signal != 0)
        return 128 + signal;
    return status;
}
