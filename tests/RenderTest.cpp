// Runs the built quellor-render binary as a user would.
#include "plugin/QuellorProcessor.h"

#include "EbuReference.h"
#include "FolderSnapshot.h"
#include "Prerequisite.h"
#include "RenderRunner.h"
#include "TestSignals.h"
#include "WaitFor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>

using namespace testsignals;
using namespace renderrunner;
using mg::test::waitFor;

namespace
{
struct Audio
{
    double rate = 0;
    int bits = 0;
    std::vector<Channel> channels;
};

Audio readAudio (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (f));
    Audio a;
    if (r == nullptr)
        return a;
    a.rate = r->sampleRate;
    a.bits = (int) r->bitsPerSample;
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    for (int c = 0; c < b.getNumChannels(); ++c)
        a.channels.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    return a;
}

class RenderTest : public ::testing::Test
{
protected:
    juce::TemporaryFile tempDir;
    juce::File dir;

    void SetUp() override
    {
        dir = tempDir.getFile();
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    std::map<std::string, std::string> snapshot() const { return mg::test::snapshotOf (dir.getFullPathName().toStdString()); }
    bool writingTemporary() const { return mg::test::temporaryWritten (dir.getFullPathName().toStdString()); }

    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (f.getRelativePathFrom (dir));
        names.sort (false);
        return names;
    }
};
} // namespace

TEST_F (RenderTest, TransparentRoundTripKeepsLengthAndAlignment)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
    };
    for (auto c : { Case { "in-stereo.wav", 2, 44100.0 }, Case { "in-mono.wav", 1, 96000.0 } })
    {
        SCOPED_TRACE (c.name);
        std::vector<Channel> input { noise (-3.0, c.rate, 1.37, 5) };
        if (c.channels == 2)
            input.push_back (sine (440.0, -6.0, c.rate, 1.37));
        writeAudio (dir.getChildFile (c.name), input, c.rate, 32);

        const auto r = render ({ path (c.name), path ("out.wav"), "--set", "clipOn=off", "--set", "limitOn=Off" });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto out = readAudio (dir.getChildFile ("out.wav"));
        EXPECT_EQ (out.rate, c.rate);
        EXPECT_EQ (out.bits, 32);
        ASSERT_EQ (out.channels.size(), input.size());
        for (size_t ch = 0; ch < input.size(); ++ch)
            EXPECT_EQ (out.channels[ch], input[ch]); // sample for sample, same length
    }
}

TEST_F (RenderTest, SummaryMatchesTheIndependentMeasurement)
{
    const auto rate = 48000.0;
    writeAudio (dir.getChildFile ("in.flac"), { pinkNoise (-14.0, rate, 6.0, 1), pinkNoise (-14.0, rate, 6.0, 2) }, rate, 24);
    const auto r = render ({ path ("in.flac"), path ("out.flac"), "--json", "--set", "limitGain=6" });
    ASSERT_EQ (r.exitCode, 0) << r.output;

    const auto& json = r.json;
    for (auto key : { "file", "sampleRate", "seconds", "loudnessIntegrated", "loudnessRange", "loudnessMomentaryMax",
                      "loudnessShortTermMax", "truePeakLeftDb", "truePeakRightDb", "overCount", "clipReductionMaxDb",
                      "limitReductionMaxDb" })
        EXPECT_TRUE (json.hasProperty (key)) << key;
    EXPECT_EQ (json["file"].toString(), path ("out.flac"));
    EXPECT_EQ ((double) json["sampleRate"], rate);
    EXPECT_NEAR ((double) json["seconds"], 6.0, 1e-9);
    EXPECT_GT ((double) json["clipReductionMaxDb"], 1.0);
    EXPECT_GT ((double) json["limitReductionMaxDb"], 0.5);

    const auto out = readAudio (dir.getChildFile ("out.flac"));
    EXPECT_EQ (out.bits, 24);
    ASSERT_EQ (out.channels.size(), 2u);
    const auto ref = EbuReference::measure (out.channels[0], out.channels[1], rate);
    EXPECT_NEAR ((double) json["loudnessIntegrated"], ref.integrated, 0.2);
    EXPECT_NEAR ((double) json["truePeakLeftDb"], ref.truePeakDb[0], 0.1);
    EXPECT_LE ((double) json["truePeakLeftDb"], -1.0 + 0.1);
}

// The summary's "before" and "after": the input's and the master's
// integrated loudness, range, true peak and PLR, each as libebur128 reads the
// file; a mono file is measured as dual mono (its channel on both sides),
// says so, and has one true peak.
TEST_F (RenderTest, SummaryGivesTheInputAndTheMasterAsIndependentlyMeasured)
{
    const auto rate = 48000.0;
    struct Case
    {
        const char* name;
        std::vector<Channel> input;
        bool single; // --mono-loudness single
    };
    const Case cases[] = {
        { "stereo.wav", { pinkNoise (-20.0, rate, 8.0, 1), pinkNoise (-24.0, rate, 8.0, 2) }, false },
        { "mono.wav", { pinkNoise (-20.0, rate, 8.0, 3) }, false },
        { "mono-single.wav", { pinkNoise (-20.0, rate, 8.0, 3) }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeAudio (dir.getChildFile (c.name), c.input, rate, 32);
        const auto out = juce::String ("master-") + c.name;
        juce::StringArray args { path (c.name), path (out.toRawUTF8()), "--set", "limitGain=8" };
        if (c.single)
            args.addArray ({ "--mono-loudness", "single" });
        auto withJson = args;
        withJson.add ("--json");
        const auto r = render (withJson);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto mono = c.input.size() == 1;
        // libebur128 reads dual mono as the same channel on both sides, one channel as it and silence.
        const Channel silence (c.input[0].size(), 0.0f);
        const auto& right = mono ? (c.single ? silence : c.input[0]) : c.input[1];
        const auto before = EbuReference::measure (c.input[0], right, rate);
        const auto written = readAudio (dir.getChildFile (out));
        const auto& writtenRight = mono ? (c.single ? silence : written.channels[0]) : written.channels[1];
        const auto after = EbuReference::measure (written.channels[0], writtenRight, rate);

        const auto& in = r.json["input"];
        EXPECT_NEAR ((double) in["loudnessIntegrated"], before.integrated, 0.1);
        EXPECT_NEAR ((double) in["loudnessRange"], before.range, 0.5);
        const auto inPeak = std::max (before.truePeakDb[0], before.truePeakDb[1]);
        EXPECT_NEAR ((double) in["truePeakDb"], inPeak, 0.15); // the meters' own 4x reading, as MetersTest holds it
        EXPECT_NEAR ((double) in["plr"], inPeak - before.integrated, 0.25);
        const auto outPeak = std::max (after.truePeakDb[0], after.truePeakDb[1]);
        EXPECT_NEAR ((double) r.json["loudnessIntegrated"], after.integrated, 0.2);
        EXPECT_NEAR ((double) r.json["truePeakDb"], outPeak, 0.15);
        const auto& master = r.json["master"];
        EXPECT_NEAR ((double) master["loudnessIntegrated"], after.integrated, 0.1);
        EXPECT_NEAR ((double) master["loudnessRange"], after.range, 0.5);
        EXPECT_NEAR ((double) master["truePeakDb"], outPeak, 0.15);
        EXPECT_NEAR ((double) master["plr"], outPeak - after.integrated, 0.25);
        // The master is louder than the input by about the drive, its PLR smaller.
        EXPECT_GT ((double) r.json["loudnessIntegrated"], (double) in["loudnessIntegrated"] + 3.0);
        EXPECT_LT ((double) master["plr"], (double) in["plr"]);
        EXPECT_LT ((double) master["crestDb"], (double) in["crestDb"]);
        EXPECT_GT ((double) in["crestDb"], 6.0);

        EXPECT_EQ ((int) r.json["channels"], (int) c.input.size());
        EXPECT_EQ (r.json["truePeakRightDb"].isVoid(), mono) << r.stdOut;
        EXPECT_EQ (r.json["monoMeasuredAs"].toString(), mono ? (c.single ? "single channel" : "dual mono") : "");

        const auto text = render (args);
        ASSERT_EQ (text.exitCode, 0) << text.output;
        EXPECT_TRUE (text.output.fromFirstOccurrenceOf ("Input (before)      ", false, false).upToFirstOccurrenceOf ("\n", false, false).matchesWildcard ("-*.* LUFS, range *.* LU, true peak *.* dBTP, PLR *.* dB", false))
            << text.output;
        EXPECT_TRUE (text.output.contains ("Master (after)      ")) << text.output;
        EXPECT_EQ (text.output.contains ("True peak L / R"), ! mono) << text.output;
        EXPECT_EQ (text.output.contains ("Mono measured as    dual mono"), mono && ! c.single) << text.output;
        EXPECT_EQ (text.output.contains ("Mono measured as    a single channel"), c.single) << text.output;
    }
}

TEST_F (RenderTest, VersionNamesTheBuild)
{
    const auto r = render ({ "--version" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // "quellor-render 0.1.0 (commit 0123abcd4567)", "-dirty" on a changed tree, "unknown" outside a clone.
    EXPECT_TRUE (juce::String (r.output).trim().matchesWildcard ("quellor-render *.*.* (commit ?*)", false)) << r.output;
    EXPECT_FALSE (dir.getChildFile ("--version").exists());
}

TEST_F (RenderTest, DitherFollowsTheChosenDepthUnlessSet)
{
    writeAudio (dir.getChildFile ("in.aiff"), { sine (100.0, -20.0, 44100.0, 0.5), sine (150.0, -20.0, 44100.0, 0.5) }, 44100.0, 24);
    ASSERT_EQ (render ({ path ("in.aiff"), path ("dithered.aiff"), "--bits", "16" }).exitCode, 0);
    ASSERT_EQ (render ({ path ("in.aiff"), path ("plain.aiff"), "--bits", "16", "--set", "dither=Off" }).exitCode, 0);
    const auto dithered = readAudio (dir.getChildFile ("dithered.aiff"));
    const auto plain = readAudio (dir.getChildFile ("plain.aiff"));
    EXPECT_EQ (dithered.bits, 16);
    ASSERT_EQ (dithered.channels.size(), 2u);
    ASSERT_EQ (dithered.channels[0].size(), (size_t) 22050);
    ASSERT_EQ (plain.channels[0].size(), (size_t) 22050);

    // TPDF dither at 16 bits: the two differ, by no more than two steps.
    int differing = 0;
    float worst = 0;
    for (size_t i = 0; i < plain.channels[0].size(); ++i)
    {
        const auto d = std::abs (dithered.channels[0][i] - plain.channels[0][i]);
        differing += d > 0;
        worst = std::max (worst, d);
    }
    EXPECT_GT (differing, 5000);
    EXPECT_LE (worst, 2.0f / 32768.0f);
}

TEST_F (RenderTest, PresetGivesTheSameAsTheSameSettings)
{
    writeAudio (dir.getChildFile ("in.wav"), { pinkNoise (-16.0, 48000.0, 1.0, 3), pinkNoise (-16.0, 48000.0, 1.0, 4) }, 48000.0, 24);
    mg::QuellorProcessor p;
    auto* gain = p.parameters.getParameter ("limitGain");
    gain->setValueNotifyingHost (gain->convertTo0to1 (9.0f));
    auto* style = p.parameters.getParameter ("limitStyle");
    style->setValueNotifyingHost (style->convertTo0to1 (2.0f));
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    ASSERT_TRUE (dir.getChildFile ("preset.bin").replaceWithData (blob.getData(), blob.getSize()));

    ASSERT_EQ (render ({ path ("in.wav"), path ("a.wav"), "--preset", path ("preset.bin") }).exitCode, 0);
    ASSERT_EQ (render ({ path ("in.wav"), path ("b.wav"), "--set", "limitGain=9", "--set", "limitStyle=Dense" }).exitCode, 0);
    EXPECT_EQ (readAudio (dir.getChildFile ("a.wav")).channels, readAudio (dir.getChildFile ("b.wav")).channels);
}

TEST_F (RenderTest, ErrorsExitNonZeroWithOneLineAndWriteNothing)
{
    writeAudio (dir.getChildFile ("in.wav"), { sine (100.0, -6.0, 48000.0, 0.2), sine (100.0, -6.0, 48000.0, 0.2) }, 48000.0, 24);
    writeAudio (dir.getChildFile ("three.wav"), { Channel (480, 0.1f), Channel (480, 0.1f), Channel (480, 0.1f) }, 48000.0, 24);
    writeAudio (dir.getChildFile ("empty.wav"), { Channel(), Channel() }, 48000.0, 24);
    ASSERT_TRUE (dir.getChildFile ("junk.wav").replaceWithText ("this is not audio at all, just text"));
    ASSERT_TRUE (dir.getChildFile ("junk.preset").replaceWithText ("<PARAMS/>"));

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { { path ("missing.wav"), path ("out.wav") }, "no such file" },
        { { path ("junk.wav"), path ("out.wav") }, "not a WAV, AIFF or FLAC file" },
        { { path ("empty.wav"), path ("out.wav") }, "holds no audio" },
        { { path ("three.wav"), path ("out.wav") }, "only mono and stereo" },
        { { path ("in.wav"), path ("nowhere/out.wav") }, "does not exist" },
        { { path ("in.wav"), path ("in.wav") }, "would overwrite the input" },
        { { path ("in.wav"), path ("out.mp3") }, "use a .wav, .aif/.aiff or .flac" },
        { { path ("in.wav"), path ("out.flac"), "--bits", "32" }, "FLAC holds 16 or 24 bits" },
        { { path ("in.wav"), path ("out.wav"), "--bits", "20" }, "--bits must be 16, 24 or 32" },
        { { path ("in.wav"), path ("out.wav"), "--set", "nosuch=1" }, "unknown parameter 'nosuch'" },
        { { path ("in.wav"), path ("out.wav"), "--set", "limitGain=30" }, "limitGain=30 is out of range (0 to 24 dB)" },
        { { path ("in.wav"), path ("out.wav"), "--set", "limitGain=loud" }, "invalid value 'loud' for limitGain" },
        { { path ("in.wav"), path ("out.wav"), "--set", "osLive=7" }, "osLive=7 is out of range (0 to 4, or one of Off, 2x, 4x, 8x, 16x)" },
        { { path ("in.wav"), path ("out.wav"), "--set", "clipOn=maybe" }, "invalid value 'maybe' for clipOn (on or off)" },
        { { path ("in.wav"), path ("out.wav"), "--preset", path ("junk.preset") }, "is not a Quellor preset" },
        { { path ("in.wav"), path ("out.wav"), "--preset", path ("nopreset.bin") }, "cannot read preset" },
        { { path ("in.wav") }, "expected an input and an output file" },
        { { path ("in.wav"), path ("out.wav"), "--frobnicate" }, "unknown option '--frobnicate'" },
    };

    const auto before = listing();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto r = render (c.args);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        EXPECT_EQ (r.output.trimEnd().indexOfChar ('\n'), -1) << r.output; // one line
        EXPECT_EQ (listing(), before);                                     // no output, no temporary left behind
    }
}

TEST_F (RenderTest, FullDiskLeavesNoOutput)
{
    writeAudio (dir.getChildFile ("in.wav"), { noise (-6.0, 48000.0, 2.0), noise (-6.0, 48000.0, 2.0) }, 48000.0, 24);
    const auto before = listing();

    // A file-size limit fails the writer's writes as a full disk does, and
    // needs no privileges: a WAV's size is known and refused before reading,
    // a FLAC's only shows as its writes fail.
    struct Case
    {
        const char* output;
        const char* message;
    };
    const Case cases[] = {
        { "out.wav", "more than this process may write to one file" },
        { "out.flac", "cannot write 'out.flac': the file would pass the file-size limit" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const auto r = runOf (mg::test::run (juce::StringArray { "sh", "-c", "ulimit -f 64 && exec \"$@\"", "limited", QUELLOR_RENDER_BINARY,
                                                                 path ("in.wav"), path (c.output) }));
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        EXPECT_EQ (listing(), before);
    }

    // A real full disk: a 64 KiB file system in a private mount namespace, where one may be made.
    if (geteuid() != 0 || ! mg::test::run (juce::StringArray { "unshare", "-m", "true" }).succeeded())
        QUELLOR_SKIP_OR_FAIL ("a full file system was not tried: it needs root and mount namespaces");
    const auto small = dir.getChildFile ("small");
    ASSERT_TRUE (small.createDirectory());
    for (const auto* output : { "out.wav", "out.flac" })
    {
        SCOPED_TRACE (output);
        const auto script = "mount -t tmpfs -o size=64k tmpfs '" + small.getFullPathName() + "' && '" QUELLOR_RENDER_BINARY "' '"
                            + path ("in.wav") + "' '" + small.getChildFile (output).getFullPathName()
                            + "'; code=$?; ls -A '" + small.getFullPathName() + "'; exit $code";
        const auto ended = mg::test::run (juce::StringArray { "unshare", "-m", "sh", "-c", script }, 60000);
        EXPECT_EQ (ended.exitCode, 1) << ended.how() << "\n"
                                      << ended.output();
        EXPECT_TRUE (ended.output().contains ("the disk is full") || ended.output().contains ("MB free")) << ended.output();
        // Nothing was left in the full file system: ls printed no names.
        EXPECT_EQ (ended.out, "") << ended.output();
    }
}

namespace
{
/** The renderer as a process of the test's own, to signal and inspect. */
struct RendererProcess
{
    mg::test::RunningProcess child;
    pid_t pid = 0;

    explicit RendererProcess (const juce::StringArray& args)
        : child ([&] {
              std::vector<std::string> argv { QUELLOR_RENDER_BINARY };
              for (const auto& a : args)
                  argv.push_back (a.toStdString());
              return argv;
          }())
    {
        pid = child.pid();
    }

    /** Whether the process holds the file open: it has started reading it. */
    bool hasOpen (const juce::File& file) const
    {
        for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
            if (fd.getLinkedTarget() == file)
                return true;
        return false;
    }

    bool isRunning() const { return ::kill (pid, 0) == 0 && ! juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString().contains (") Z"); }

    /** Bytes the process has read so far; still readable once it has exited and
        until it is waited for. */
    juce::int64 bytesRead() const
    {
        const auto io = juce::File ("/proc/" + juce::String (pid) + "/io").loadFileAsString();
        return io.fromFirstOccurrenceOf ("rchar:", false, false).trim().getLargeIntValue();
    }
};

} // namespace

TEST_F (RenderTest, ShowsEachLongStepOnATerminal)
{
    // Longer than the five seconds under which a bar would not help.
    writeAudio (dir.getChildFile ("in.wav"), { noise (-12.0, 48000.0, 6.0), noise (-12.0, 48000.0, 6.0, 2) }, 48000.0, 24);

    // A terminal of its own, as a user's shell gives it.
    const auto onTerminal = [&] (const juce::String& extra) {
        const auto command = juce::String ("'") + QUELLOR_RENDER_BINARY + "' '" + path ("in.wav") + "' '" + path ("out.wav")
                             + "' --assist" + extra;
        const auto ended = mg::test::run (juce::StringArray { "script", "-qec", command, "/dev/null" });
        return ended.succeeded() ? ended.output() : juce::String (ended.how()) + ": " + ended.output();
    };

    const auto shown = onTerminal ({});
    const auto listening = shown.indexOf ("Listening [");
    const auto rendering = shown.indexOf ("Rendering [");
    EXPECT_GE (listening, 0) << shown;
    EXPECT_GT (rendering, listening) << shown;
    // Each step's bar reaches its end before the next begins.
    EXPECT_TRUE (shown.substring (listening, rendering).contains ("] 100%")) << shown;
    EXPECT_TRUE (shown.fromFirstOccurrenceOf ("Rendering [", false, false).contains ("] 100%")) << shown;

    const auto quiet = onTerminal (" --no-progress");
    EXPECT_FALSE (quiet.contains ("[")) << quiet;
    EXPECT_TRUE (quiet.contains ("LUFS")) << quiet;
}

TEST_F (RenderTest, InterruptedRenderLeavesTheTargetAsItWas)
{
    // Long enough at the 128x render factor that the signal lands mid-render.
    writeAudio (dir.getChildFile ("long.wav"), { noise (-6.0, 96000.0, 60.0), noise (-6.0, 96000.0, 60.0) }, 96000.0, 24);
    // An earlier master of the same name stays exactly as it was.
    ASSERT_TRUE (dir.getChildFile ("out.wav").replaceWithText ("an earlier master"));
    const auto before = snapshot();

    // Every way a terminal, a shell or a job ends a run: Ctrl+C, kill, a
    // closed terminal or SSH session, Ctrl+\, and a reader of its output that went away.
    const std::pair<const char*, int> endings[] = { { "SIGINT", SIGINT }, { "SIGTERM", SIGTERM }, { "SIGHUP", SIGHUP }, { "SIGQUIT", SIGQUIT }, { "stdout closed", 0 } };
    for (const auto& [name, signal] : endings)
    {
        SCOPED_TRACE (name);
        RendererProcess p ({ path ("long.wav"), path ("out.wav"), "--set", "osRender=128x" });
        ASSERT_GT (p.pid, 0);

        // Mid-render: once its temporary output holds audio.
        ASSERT_TRUE (waitFor ([&] { return writingTemporary() || ! p.isRunning(); }, 30000, 1));
        ASSERT_TRUE (p.isRunning()) << "the render ended before it was interrupted";
        if (signal != 0)
            ASSERT_EQ (::kill (p.pid, signal), 0);
        else
            p.child.closeOutput();
        const auto ended = p.child.finish (30000);
        // As shells read a run a signal ended: 128 + the signal; a closed
        // output is the SIGPIPE a write to it would have raised.
        EXPECT_EQ (ended.exitCode, 128 + (signal != 0 ? signal : SIGPIPE)) << ended.how() << "\n"
                                                                           << ended.output();
        EXPECT_TRUE (ended.output().contains ("cancelled")) << ended.output();
        EXPECT_EQ (snapshot(), before);
    }
}

TEST_F (RenderTest, InterruptedAnalysisStopsWhereItIs)
{
    // ASSIST reads the whole file (twice when it listens to all of it) before
    // anything is written; a signal there must stop the reading, not wait for
    // the render loop to notice it.
    const auto input = dir.getChildFile ("long.wav");
    writeAudio (input, { noise (-6.0, 96000.0, 60.0), noise (-6.0, 96000.0, 60.0) }, 96000.0, 24);
    const auto size = input.getSize();
    const auto before = listing();

    for (const auto* listen : { "whole", "bars" })
    {
        SCOPED_TRACE (listen);
        RendererProcess p ({ input.getFullPathName(), path ("out.wav"), "--assist", "--listen", listen });
        ASSERT_GT (p.pid, 0);

        // Held still the moment it has the input open, so the signal lands
        // early in the first pass whatever the machine's load.
        ASSERT_TRUE (waitFor ([&] { return p.hasOpen (input) || ! p.isRunning(); }, 30000, 1));
        ASSERT_EQ (::kill (p.pid, SIGSTOP), 0);
        const auto atSignal = p.bytesRead();
        ASSERT_LT (atSignal, size / 4) << "the analysis was already under way";
        EXPECT_EQ (listing(), before);

        ASSERT_EQ (::kill (p.pid, SIGINT), 0);
        ASSERT_EQ (::kill (p.pid, SIGCONT), 0);
        ASSERT_TRUE (p.child.waitUntilExited (30000));
        const auto afterSignal = p.bytesRead() - atSignal;
        const auto ended = p.child.finish (30000);

        EXPECT_EQ (ended.exitCode, 128 + SIGINT) << ended.how();
        EXPECT_TRUE (ended.output().contains ("cancelled")) << ended.output();
        EXPECT_EQ (listing(), before);
        // Finishing the pass it was in would have read most of the file.
        EXPECT_LT (afterSignal, size / 4) << afterSignal << " bytes read after the signal";
    }
}
