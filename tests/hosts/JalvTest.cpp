// The built LV2 in jalv, a real LV2 host from the distribution: on a JACK
// server with the dummy back end (no sound card), jalv renders what
// quellor-render --live renders; jalv.gtk3 embeds the editor in its window and
// leaves nothing running when killed. jalv sees only the bundle just built: a
// private LV2_PATH, and a home and XDG folders of the bench's own. Runs on a
// display of its own (tests/webview/with-display.sh).

#include "CommandOutput.h"
#include "Prerequisite.h"
#include "RenderRunner.h"
#include "hosts/HostBench.h"
#include "hosts/HostProcess.h"
#include "hosts/JackBench.h"
#include "plugin/QuellorProcessor.h"
#include "webview/ColourCensus.h"
#include "webview/ProcessTree.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using mg::test::ColourCensus;
using mg::test::DummyJackServer;
using mg::test::HostProcess;
using mg::test::missingHostTools;
using mg::test::outputOf;
using mg::test::PrivateEnvironment;
using mg::test::ProcessTree;
using mg::test::waitFor;

/** The bench's programme: 0.25 s of silence, then 2 s of a chord over noise
    that drives the clipper and the limiter, then silence for the tail. */
testsignals::Stereo benchProgramme (double rate)
{
    using namespace testsignals;
    const auto silence = [&] (double seconds) { return Channel ((size_t) (seconds * rate), 0.0f); };
    auto left = sine (110.0, -6.0, rate, 2.0);
    auto right = sine (165.0, -7.0, rate, 2.0, 0.3);
    const auto hissL = noise (-18.0, rate, 2.0, 3), hissR = noise (-18.0, rate, 2.0, 4);
    const auto bell = sine (1760.0, -12.0, rate, 2.0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] += hissL[i] + bell[i];
        right[i] += hissR[i] + bell[i];
    }
    return { concat (concat (silence (0.25), left), silence (0.5)),
             concat (concat (silence (0.25), right), silence (0.5)) };
}

/** Reads a whole audio file as channels of floats. */
std::vector<testsignals::Channel> readAudio (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    std::vector<testsignals::Channel> channels;
    for (int c = 0; c < b.getNumChannels(); ++c)
        channels.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    return channels;
}

size_t firstAbove (const testsignals::Channel& c, float level)
{
    for (size_t i = 0; i < c.size(); ++i)
        if (std::abs (c[i]) > level)
            return i;
    return c.size();
}

//==============================================================================
/** A session's state as jalv keeps it (a folder with manifest.ttl and
    state.ttl), holding what the framework's LV2 wrapper stores: the
    plug-in's own state blob, base64 encoded, under the plug-in's URI. */
juce::File writeJalvState (const juce::File& folder, const juce::MemoryBlock& blob)
{
    folder.createDirectory();
    const juce::String uri (QUELLOR_LV2_URI);
    folder.getChildFile ("manifest.ttl")
        .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <"
                          + uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n");
    folder.getChildFile ("state.ttl")
        .replaceWithText ("@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                          "<> a pset:Preset ;\n\tlv2:appliesTo <"
                          + uri + "> ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \"" + blob.toBase64Encoding() + "\"\n\t] .\n");
    return folder;
}

/** The same settings as a preset file for the renderer. */
juce::MemoryBlock sessionState()
{
    mg::QuellorProcessor p;
    // A manual release: AUTO recomputes its time once per block, and jalv's
    // blocks (the JACK period) are not the renderer's.
    for (const auto& [id, value] : { std::pair { "limitGain", 9.0f }, { "clipThreshold", -4.0f }, { "limitStyle", 2.0f }, { "limitRelease", 80.0f }, { "outputGain", -1.5f } })
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}
} // namespace

class Jalv : public ::testing::TestWithParam<bool>
{
};

// Without a state, and with a saved session's state that jalv restores (-l):
// either way jalv renders what the renderer renders with the same settings.
TEST_P (Jalv, RendersWhatTheRendererRendersLive)
{
    const auto restored = GetParam();
    if (const auto missing = missingHostTools ({ "jalv", "jackd" }); missing.isNotEmpty())
        QUELLOR_SKIP_OR_FAIL (missing);

    constexpr int rate = 48000, period = 1024;
    PrivateEnvironment env ("jalv-render");
    DummyJackServer server (env, rate, period);
    ASSERT_GT (server.process->pid, 0);

    const auto bench = server.open ("bench");
    ASSERT_NE (bench, nullptr) << server.process->output();
    ASSERT_EQ ((int) bench->sampleRate(), rate);

    const auto blob = sessionState();
    const auto preset = env.root.getChildFile ("session.state");
    ASSERT_TRUE (preset.replaceWithData (blob.getData(), blob.getSize()));
    std::vector<std::string> command { "jalv", "-x", "-n", "quellor" };
    if (restored)
        command.insert (command.end(), { "-l", writeJalvState (env.root.getChildFile ("jalv-state"), blob).getFullPathName().toStdString() });
    command.emplace_back (QUELLOR_LV2_URI);
    HostProcess jalv (command, server.clientVariables (env), env.root.getChildFile ("jalv.log"));
    ASSERT_TRUE (waitFor ([&] { return jalv.hasEnded() || bench->hasPort ("quellor:audio_out_2"); }, 30000));
    ASSERT_FALSE (jalv.hasEnded()) << "jalv " << jalv.how() << "\n"
                                   << jalv.output();

    // The same programme through the renderer, with the live oversampling.
    const auto programme = benchProgramme (rate);
    const auto in = env.root.getChildFile ("programme.wav"), out = env.root.getChildFile ("rendered.wav");
    renderrunner::writeAudio (in, { programme.left, programme.right }, rate, 32);
    juce::StringArray args { in.getFullPathName(), out.getFullPathName(), "--live", "--no-progress" };
    if (restored)
        args.addArray ({ "--preset", preset.getFullPathName() });
    const auto run = renderrunner::render (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto rendered = readAudio (out);
    ASSERT_EQ (rendered.size(), 2u);
    if (restored)
    {
        // The control: without the state the renderer renders otherwise, so a
        // state that jalv and the renderer both ignored could not pass.
        const auto plain = env.root.getChildFile ("rendered-defaults.wav");
        const auto control = renderrunner::render ({ in.getFullPathName(), plain.getFullPathName(), "--live", "--no-progress" });
        ASSERT_EQ (control.exitCode, 0) << control.output;
        const auto defaults = readAudio (plain);
        ASSERT_EQ (defaults.size(), 2u);
        double most = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < std::min (defaults[c].size(), rendered[c].size()); ++i)
                most = std::max (most, (double) std::abs (defaults[c][i] - rendered[c][i]));
        EXPECT_GT (20.0 * std::log10 (std::max (most, 1.0e-12)), -40.0) << "the session's state changes nothing that is rendered";
    }

    ASSERT_TRUE (bench->patch ("quellor", "audio_in_", "audio_out_"));

    // jalv's output is late by the plug-in's latency and the graph's cycles;
    // the renderer's is lined up. Align on the programme's onset, then allow a
    // few frames either way for where the threshold falls.
    struct Comparison
    {
        long lag = 0;
        double differenceDb = 0;
    };
    const auto compare = [&]() -> Comparison {
        const auto& jalvLeft = bench->recording (0);
        const auto onsetJalv = firstAbove (jalvLeft, 1.0e-3f), onsetRendered = firstAbove (rendered[0], 1.0e-3f);
        if (onsetJalv == jalvLeft.size() || onsetJalv < onsetRendered)
            return { -1, 0.0 };
        const auto coarse = (long) (onsetJalv - onsetRendered);
        Comparison best { 0, 1.0e9 };
        for (long lag = std::max (0L, coarse - 4); lag <= coarse + 4; ++lag)
        {
            double worst = 0.0;
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i + (size_t) lag < jalvLeft.size() && i < rendered[(size_t) c].size(); ++i)
                    worst = std::max (worst, (double) std::abs (bench->recording (c)[i + (size_t) lag] - rendered[(size_t) c][i]));
            const auto db = 20.0 * std::log10 (std::max (worst, 1.0e-12));
            if (db < best.differenceDb)
                best = { lag, db };
        }
        return best;
    };

    // A cycle that a client finished late (an xrun, on a busy machine) passes
    // on a stale buffer, and such a run measures the machine, not the plug-in:
    // only then is the programme played again.
    Comparison result;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        bench->play (programme.left, programme.right);
        ASSERT_TRUE (waitFor ([&] { return bench->finished(); }, 30000));
        result = compare();
        std::cout << (restored ? "with the session's state, " : "") << "jalv vs quellor-render --live: lag " << result.lag << " frames, largest difference "
                  << result.differenceDb << " dBFS, " << bench->xruns() << " xruns\n";
        if (result.lag >= 0 && result.differenceDb < -80.0)
            break;
        if (bench->xruns() == 0)
            break;
    }

    ASSERT_GE (result.lag, 0) << "jalv returned silence, or sound before the programme";
    EXPECT_LT (result.differenceDb, -80.0);
    // At least the plug-in's own latency separates the two.
    EXPECT_GE (result.lag, 600);

    // Asked to end, jalv ends with the plug-in in it: a crash at shutdown fails.
    jalv.stop (10000 * mg::test::slowdown);
    EXPECT_TRUE (jalv.endedCleanly()) << "jalv " << jalv.how() << "\n"
                                      << jalv.output();
}

INSTANTIATE_TEST_SUITE_P (States, Jalv, ::testing::Values (false, true),
                          [] (const auto& tested) { return tested.param ? std::string ("SessionStateRestored") : std::string ("Defaults"); });

TEST (JalvGtk, EmbedsTheEditorAndLeavesNothingRunningWhenKilled)
{
    // import is ImageMagick's.
    if (const auto missing = missingHostTools ({ "jalv.gtk3", "jackd", "xdotool", "import" }); missing.isNotEmpty())
        QUELLOR_SKIP_OR_FAIL (missing);

    PrivateEnvironment env ("jalv-gtk");
    DummyJackServer server (env, 48000, 256);
    ASSERT_GT (server.process->pid, 0);
    ASSERT_NE (server.open ("probe"), nullptr) << server.process->output();

    HostProcess jalv ({ "jalv.gtk3", "-x", "-n", "quellor", QUELLOR_LV2_URI }, server.clientVariables (env), env.root.getChildFile ("jalv.log"));
    ASSERT_GT (jalv.pid, 0);

    // The editor's helper runs below jalv, with the page's WebKit process below it.
    pid_t helper = -1;
    const auto viewShows = [&] {
        if (jalv.hasEnded())
            return true;
        for (auto child : ProcessTree::childrenOf (jalv.pid))
            if (ProcessTree::nameOf (child) == "quellor-webview")
                for (auto below : ProcessTree::descendantsOf (child))
                    if (ProcessTree::nameOf (below).startsWith ("WebKitWebProces"))
                        helper = child;
        return helper > 0;
    };
    ASSERT_TRUE (waitFor (viewShows, 60000));
    ASSERT_GT (helper, 0) << jalv.output();

    // jalv's own window (titled with the plug-in's name), screenshot whole:
    // the page's surface and accents show inside it once the plug is embedded.
    juce::String window;
    ASSERT_TRUE (waitFor ([&] {
        window = outputOf ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String ((int) jalv.pid), "--name", "^Quellor$" }, 15000)
                     .trim()
                     .upToFirstOccurrenceOf ("\n", false, false);
        return window.isNotEmpty();
    },
                          20000))
        << jalv.output();

    // The page draws a moment after it loads: look until it shows, within bounds.
    const auto shot = env.root.getChildFile ("jalv.png");
    ColourCensus census { juce::Image() };
    waitFor ([&] {
        outputOf ({ "import", "-window", window, "png:" + shot.getFullPathName() }, 15000);
        census = ColourCensus (juce::ImageFileFormat::loadFrom (shot));
        return census.dark > 0.5 && census.pink > 0.003 && census.light > 0.001;
    },
             30000);
    std::cout << "editor in jalv.gtk3: dark " << census.dark << ", pink " << census.pink << ", light " << census.light << "\n";
    EXPECT_GT (census.dark, 0.5);
    EXPECT_GT (census.pink, 0.003);
    EXPECT_GT (census.light, 0.001);

    // Killed outright, jalv takes the helper and WebKit with it.
    const auto started = ProcessTree::descendantsOf (jalv.pid);
    ASSERT_GE (started.size(), 2u);
    jalv.kill (SIGKILL);
    EXPECT_TRUE (ProcessTree::waitAllEnded (started, 10000));
    for (auto p : started)
        EXPECT_FALSE (ProcessTree::isRunning (p)) << ProcessTree::nameOf (p) << " " << p << " still runs";
}
