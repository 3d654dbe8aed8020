// quellor-render --assist over whole files and albums, judged by libebur128.
#include <cmath>

#include "EbuReference.h"
#include "MasteringProgrammes.h"
#include "Prerequisite.h"
#include "RenderRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace masteringprogrammes;
using namespace renderrunner;

namespace
{
// Every file these tests write, and every libebur128 state, uses this one rate. The album refusal
// test writes its off-rate track at 44100 Hz explicitly.
constexpr double rate = 48000.0;

struct Target
{
    const char* name;
    double lufs, ceiling;
};
constexpr Target targets[] { { "streaming", -14.0, -1.0 }, { "cd", -9.0, -0.3 }, { "hot", -8.0, -0.1 } };

// Reads a whole two-channel file as floats. An unreadable or non-stereo file comes back empty,
// which then fails the callers' length checks.
Stereo read (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (f));
    if (r == nullptr || r->numChannels != 2)
        return {};
    juce::AudioBuffer<float> b (2, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    return { { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() },
             { b.getReadPointer (1), b.getReadPointer (1) + b.getNumSamples() } };
}

/** libebur128's integrated loudness of several programmes taken together;
    NaN, and a failed test, when a call fails. */
double albumLoudness (const std::vector<Stereo>& tracks)
{
    // Keeps one state per track. A failed init marks the result bad, but the loop goes on, so
    // every track that can be read is still fed and later freed.
    std::vector<ebur128_state*> states;
    bool ok = true;
    for (const auto& t : tracks)
    {
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
        if (st == nullptr)
        {
            ok = false;
            continue;
        }
        std::vector<float> interleaved (t.left.size() * 2);
        for (size_t i = 0; i < t.left.size(); ++i)
            interleaved[2 * i] = t.left[i], interleaved[2 * i + 1] = t.right[i];
        // ok sits on the right, so frames are still added after an earlier failure.
        ok = ebur128_add_frames_float (st, interleaved.data(), t.left.size()) == EBUR128_SUCCESS && ok;
        states.push_back (st);
    }
    double lufs = -100;
    // The global call gates all tracks' blocks together, so it reads the album as one programme
    // rather than averaging its tracks.
    ok = ok && ebur128_loudness_global_multiple (states.data(), states.size(), &lufs) == EBUR128_SUCCESS;
    for (auto* st : states)
        ebur128_destroy (&st);
    // Failure is reported only after every state has been destroyed.
    if (! ok)
    {
        ADD_FAILURE() << "libebur128 failed to read the album";
        return std::nan ("");
    }
    return lufs;
}

// Fixture giving each test a fresh scratch directory, removed with all its contents afterwards.
class MasterDir : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }
    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }
    void write (const juce::String& name, const Stereo& s) { writeAudio (dir.getChildFile (name), { s.left, s.right }, rate, 32); }

    juce::TemporaryFile temp;
    // Uses the temporary file's unique name as the directory path. temp must stay declared before
    // dir, because members initialise in declaration order.
    juce::File dir = temp.getFile();
};

class WholeFileLanding : public MasterDir, public ::testing::WithParamInterface<Shape>
{
};
} // namespace

TEST_P (WholeFileLanding, EveryTargetLandsWithItsCeilingHeld)
{
    const auto& shape = GetParam();
    const auto in = shape.make (rate);
    write ("in.wav", in);
    const auto input = EbuReference::measure (in.left, in.right, rate);
    std::printf ("%s: input %.2f LUFS, range %.1f LU\n", shape.name.c_str(), input.integrated, input.range);
    // These checks confirm each named shape has the property its name claims, so landing it tests
    // that difficulty.
    if (shape.name == "quiet-intro-loud-chorus")
    {
        EXPECT_GT (input.range, 8.0);
    }
    if (shape.name == "pre-limited-above-0-LUFS")
    {
        EXPECT_GT (input.integrated, 0.0);
    }
    if (shape.name == "very-quiet")
    {
        EXPECT_NEAR (input.integrated, -40.0, 0.05);
    }

    for (const auto& t : targets)
    {
        SCOPED_TRACE (std::string (shape.name) + " for " + t.name);
        const auto out = dir.getChildFile (juce::String ("out-") + t.name + ".wav");
        const auto r = render ({ path ("in.wav"), out.getFullPathName(), "--assist", "--target", t.name, "--json", "--no-progress" });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto& a = r.json["assist"];
        ASSERT_TRUE (a.isObject()) << r.output;
        EXPECT_EQ (a["listen"].toString(), "whole");

        const auto rendered = read (out);
        ASSERT_EQ (rendered.left.size(), in.left.size());
        const auto judged = EbuReference::measure (rendered.left, rendered.right, rate);
        const auto truePeak = std::max (judged.truePeakDb[0], judged.truePeakDb[1]);
        std::printf ("| %-25s | %-9s | %7.2f | %7.2f | %7.2f | %6.2f | %s |\n", shape.name.c_str(), t.name,
                     (double) a["predictedLufs"], (double) a["measuredLufs"], judged.integrated, truePeak,
                     (bool) a["corrected"] ? "yes" : "no");

        EXPECT_NEAR (judged.integrated, t.lufs, 0.2);
        // Takes the louder channel's true peak, as judged by libebur128 rather than by the
        // renderer.
        EXPECT_LE (truePeak, t.ceiling + 0.1);
        // The summary's own measurement is the file's.
        EXPECT_NEAR ((double) a["measuredLufs"], judged.integrated, 0.05);
    }
}

// Test names are the shape names with hyphens turned into underscores, since parameter names allow
// only letters, digits and underscores: very-quiet becomes very_quiet.
INSTANTIATE_TEST_SUITE_P (Shapes, WholeFileLanding, ::testing::ValuesIn (shapes()),
                          [] (const auto& testInfo) {
                              auto n = testInfo.param.name;
                              std::replace (n.begin(), n.end(), '-', '_');
                              return n;
                          });

namespace
{
class AlbumMaster : public MasterDir
{
protected:
    void SetUp() override
    {
        MasterDir::SetUp();
        // Inputs get their own subfolder, so the refusal test can count them apart from the
        // outputs.
        ASSERT_TRUE (dir.getChildFile ("in").createDirectory());
    }

    /** Three tracks of different loudness and density. */
    std::vector<std::pair<juce::String, Stereo>> tracks() const
    {
        // The tracks are written in this order, and the test expects the outputs to keep loud
        // first, then medium, then quiet.
        return { { "1-loud-dense.wav", at (dense (rate, 16.0), rate, -17.0) },
                 { "2-quiet-ballad.wav", at (song (rate, 16.0), rate, -31.0) },
                 { "3-medium-loop.wav", at (dense (rate, 12.0), rate, -24.0) } };
    }

    juce::StringArray albumArgs (const juce::String& outDir, const juce::StringArray& names) const
    {
        // The output folder is the --album argument. Input paths follow the flags, in the order of
        // names.
        juce::StringArray args { "--assist", "--target", "cd", "--album", outDir, "--json" };
        for (const auto& n : names)
            args.add (path ("in/" + n));
        return args;
    }

    int filesIn (const juce::String& folder) const
    {
        return dir.getChildFile (folder).findChildFiles (juce::File::findFilesAndDirectories, false, "*").size();
    }
};
} // namespace

TEST_F (AlbumMaster, OneSettingLandsTheAlbumAndKeepsTheTracksApart)
{
    const auto programmes = tracks();
    juce::StringArray names;
    std::vector<Stereo> inputs;
    for (const auto& [name, s] : programmes)
    {
        write ("in/" + name, s);
        names.add (name);
        inputs.push_back (s);
    }

    const auto r = render (albumArgs (path ("out"), names));
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto& a = r.json["assist"];
    ASSERT_TRUE (a.isObject()) << r.output;
    ASSERT_EQ (r.json["tracks"].size(), 3);

    std::vector<Stereo> outputs;
    for (const auto& n : names)
    {
        outputs.push_back (read (dir.getChildFile ("out/" + n)));
        // Each output is paired with the input at the same index, since names and inputs were
        // filled in step.
        ASSERT_EQ (outputs.back().left.size(), inputs[outputs.size() - 1].left.size()) << n;
    }

    const auto albumIn = albumLoudness (inputs), albumOut = albumLoudness (outputs);
    // The cd target's -9 LUFS must hold for the album read as one programme, not for each track.
    EXPECT_NEAR (albumOut, -9.0, 0.2);
    EXPECT_NEAR ((double) r.json["loudnessIntegrated"], albumOut, 0.05);

    // The one setting, as the summary gives it.
    const auto inputGain = (double) a["inputGain"], limitGain = (double) a["limitGain"];
    // The summary may leave out outputGain; a missing value counts as 0 dB.
    const auto outputGain = a["outputGain"].isVoid() ? 0.0 : (double) a["outputGain"];
    // The nominal gain is the dB the chain would add if the clipper and limiter took nothing away.
    const auto nominal = inputGain + limitGain + outputGain;
    std::printf ("album: in %.2f LUFS, out %.2f LUFS; INPUT %+.2f, CLIP %.2f, GAIN %.2f, OUTPUT %+.2f; corrected %s\n",
                 albumIn, albumOut, inputGain, (double) a["clipThreshold"], limitGain, outputGain,
                 (bool) a["corrected"] ? "yes" : "no");

    // Relative to the album, a track moves only by what the clipper and the
    // limiter took from it beyond what they took from the album: none gets
    // more than the shared gain, and their order stays.
    const auto albumReduction = nominal - (albumOut - albumIn);
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto in = EbuReference::measure (inputs[i].left, inputs[i].right, rate).integrated;
        const auto judged = EbuReference::measure (outputs[i].left, outputs[i].right, rate);
        // A track's reduction is how far its rise fell short of the nominal gain. With a nominal
        // 10 dB and a rise of 7 LU, the reduction is 3 dB.
        const auto reduction = nominal - (judged.integrated - in);
        // The move is the change in the track's distance from the album loudness. Expanding both
        // terms shows it equals albumReduction − reduction: an album reduction of 2 dB and a track
        // reduction of 3 dB give −1 LU.
        const auto move = (judged.integrated - albumOut) - (in - albumIn);
        std::printf ("| %-20s | in %7.2f | out %7.2f | TP %6.2f | reduction %5.2f dB | move %+6.2f LU (album reduction %5.2f) |\n",
                     names[(int) i].toRawUTF8(), in, judged.integrated,
                     std::max (judged.truePeakDb[0], judged.truePeakDb[1]), reduction, move, albumReduction);
        // No track may rise by more than the nominal gain, within 0.15 dB.
        EXPECT_GE (reduction, -0.15) << names[(int) i];
        EXPECT_NEAR (move, albumReduction - reduction, 0.02) << names[(int) i];
        // Each track's true peak must hold the cd ceiling of -0.3 dBTP, with 0.1 dB of slack.
        EXPECT_LE (std::max (judged.truePeakDb[0], judged.truePeakDb[1]), -0.3 + 0.1) << names[(int) i];
        EXPECT_NEAR ((double) r.json["tracks"][(int) i]["loudnessIntegrated"], judged.integrated, 0.05);
        EXPECT_NEAR ((double) r.json["tracks"][(int) i]["input"]["loudnessIntegrated"], in, 0.1);

        // Off a terminal, a line as each track starts each phase, in order.
        const auto said = [&] (const char* phase) { return r.output.indexOf ("quellor-render: '" + names[(int) i] + "': " + phase + "\n"); };
        EXPECT_GE (said ("analysing"), 0) << r.output;
        EXPECT_GT (said ("profiling"), said ("analysing")) << r.output;
        EXPECT_GT (said ("rendering"), said ("profiling")) << r.output;
    }
    const auto louder = [&] (size_t x, size_t y) { return EbuReference::measure (outputs[x].left, outputs[x].right, rate).integrated
                                                          > EbuReference::measure (outputs[y].left, outputs[y].right, rate).integrated; };
    // Track 1 (loud) must stay above track 3 (medium), which must stay above track 2 (quiet),
    // under the shared setting.
    EXPECT_TRUE (louder (0, 2) && louder (2, 1));

    // Every track got that setting: the quiet one rendered on its own with it comes out the same.
    juce::StringArray alone { path ("in/" + names[1]), path ("alone.wav"), "--no-progress",
                              "--set", "limitCeiling=" + a["ceilingDb"].toString(),
                              "--set", "inputGain=" + a["inputGain"].toString(),
                              "--set", "clipThreshold=" + a["clipThreshold"].toString(),
                              "--set", "limitGain=" + a["limitGain"].toString() };
    // outputGain is passed only when the summary gave one.
    if (! a["outputGain"].isVoid())
        alone.addArray ({ "--set", "outputGain=" + a["outputGain"].toString() });
    const auto single = render (alone);
    ASSERT_EQ (single.exitCode, 0) << single.output;
    const auto same = read (dir.getChildFile ("alone.wav"));
    // Checks sample-for-sample equality: the quiet track's album output must depend only on the
    // shared setting, not on the other tracks.
    EXPECT_TRUE (same.left == outputs[1].left && same.right == outputs[1].right);
}

TEST_F (AlbumMaster, RefusesWithAClearMessageAndWritesNothing)
{
    const auto s = at (song (rate, 3.0), rate, -20.0);
    write ("in/a.wav", s);
    write ("in/b.wav", s);
    ASSERT_TRUE (dir.getChildFile ("in/broken.wav").replaceWithText ("RIFF, but not audio at all"));
    ASSERT_TRUE (dir.getChildFile ("other").createDirectory());
    writeAudio (dir.getChildFile ("other/a.wav"), { s.left, s.right }, rate, 32);
    // Writes the same material at another rate, and then with one channel only, to trip the rate
    // and layout checks.
    writeAudio (dir.getChildFile ("in/slow.wav"), { s.left, s.right }, 44100.0, 32);
    writeAudio (dir.getChildFile ("in/mono.wav"), { s.left }, rate, 32);

    struct Case
    {
        juce::StringArray tracks;
        juce::String outDir, message;
    };
    // Each case pairs an argument list with a phrase the output must contain. The cases are a
    // broken file among good ones, mixed rates, mixed layouts, writing into the inputs' own
    // folder, two tracks with one name, and a missing file.
    const Case cases[] {
        { { path ("in/a.wav"), path ("in/broken.wav"), path ("in/b.wav") }, path ("out"), "broken.wav': not a WAV, AIFF or FLAC file" },
        { { path ("in/a.wav"), path ("in/slow.wav") }, path ("out"), "one sample rate" },
        { { path ("in/a.wav"), path ("in/mono.wav") }, path ("out"), "one channel layout" },
        { { path ("in/a.wav"), path ("in/b.wav") }, path ("in"), "would replace its tracks" },
        { { path ("in/a.wav"), path ("other/a.wav") }, path ("out"), "two tracks are named 'a.wav'" },
        { { path ("in/a.wav"), path ("in/missing.wav") }, path ("out"), "no such file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.toStdString());
        juce::StringArray args { "--assist", "--album", c.outDir };
        args.addArray (c.tracks);
        const auto r = render (args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        // Nothing may be written to out, and in must keep its five files: a, b, broken, slow and
        // mono.
        EXPECT_EQ (filesIn ("out"), 0);
        EXPECT_EQ (filesIn ("in"), 5);
    }
}

namespace
{
/** ffmpeg's own reading of `master` encoded with `encoder` at `bitRate` and
    decoded: its ebur128 filter's true peak, dBTP; NaN when it could not tell. */
double ffmpegDecodedPeak (const juce::File& master, const char* encoder, const char* bitRate, const juce::File& scratch)
{
    // Encodes the master at the given codec and bit rate. ffmpeg picks the container from the
    // scratch name's extension.
    const auto encoded = mg::test::run (juce::StringArray { "ffmpeg", "-hide_banner", "-v", "error", "-y", "-i", master.getFullPathName(), "-c:a",
                                                            encoder, "-b:a", bitRate, scratch.getFullPathName() },
                                        120000);
    // Any failure yields NaN, which fails the caller's comparisons.
    if (! encoded.succeeded())
        return std::nan ("");
    const auto measured = mg::test::run (juce::StringArray { "ffmpeg", "-hide_banner", "-nostats", "-i", scratch.getFullPathName(), "-af",
                                                             "ebur128=peak=true", "-f", "null", "-" },
                                         120000);
    const auto text = juce::String (measured.output());
    if (! measured.succeeded() || ! text.contains ("True peak:"))
        return std::nan ("");
    // The ebur128 summary shows the true peak on a Peak: line after its True peak heading. The
    // number at the start of what follows that line is read.
    return text.fromLastOccurrenceOf ("True peak:", false, false).fromFirstOccurrenceOf ("Peak:", false, false).trim().getDoubleValue();
}
} // namespace

// What the streaming encoders do to the master's peaks, as ffmpeg itself
// reads the same codecs; and --codec-safe lowering the ceiling until every
// decoded peak holds the target's.
TEST_F (MasterDir, CodecCheckReadsTheDecodedPeaksAsFfmpegDoes)
{
    if (mg::test::run (juce::StringArray { "ffmpeg", "-hide_banner", "-version" }).exitCode != 0)
        QUELLOR_SKIP_OR_FAIL ("ffmpeg is not installed; the codec check's reference was not tried");
    // A dense mix driven hard into the limiter: its encoded peaks rise over the ceiling.
    write ("in.wav", at (dense (rate, 8.0), rate, -16.0));

    // There is no --assist here, so limitGain=12 alone drives the limiter. The overCeiling check
    // below takes -1 dBTP as the ceiling.
    const auto checked = render ({ path ("in.wav"), path ("out.wav"), "--json", "--codec-check", "--set", "limitGain=12" });
    ASSERT_EQ (checked.exitCode, 0) << checked.output;
    const auto& codecs = checked.json["codecs"];
    ASSERT_EQ (codecs.size(), 3) << checked.stdOut;
    // For each codec: the summary's key, ffmpeg's encoder, its bit rate, and a scratch file whose
    // extension chooses the container. The summary must list the codecs in this same order.
    const std::tuple<const char*, const char*, const char*, const char*> expected[] = {
        { "aac", "aac", "256k", "c.m4a" }, { "opus", "libopus", "160k", "c.ogg" }, { "mp3", "libmp3lame", "320k", "c.mp3" }
    };
    bool anyOver = false;
    for (int i = 0; i < 3; ++i)
    {
        const auto& [key, encoder, bitRate, scratch] = expected[i];
        SCOPED_TRACE (key);
        EXPECT_EQ (codecs[i]["codec"].toString(), key);
        const auto ours = (double) codecs[i]["truePeakDb"];
        const auto theirs = ffmpegDecodedPeak (dir.getChildFile ("out.wav"), encoder, bitRate, dir.getChildFile (scratch));
        // ffmpeg prints its reading to 0.1 dB.
        EXPECT_NEAR (ours, theirs, 0.3);
        // overCeiling must agree with this reading compared against -1 dBTP, with a 0.005 dB
        // margin.
        EXPECT_EQ ((bool) codecs[i]["overCeiling"], ours > -1.0 + 0.005);
        anyOver = anyOver || (bool) codecs[i]["overCeiling"];
        dir.getChildFile (scratch).deleteFile();
    }
    EXPECT_TRUE (anyOver) << "the material was meant to push a codec over the ceiling: " << checked.stdOut;

    // Hot: the limiter works hard for -8 LUFS, and the codecs' overshoot with it.
    const auto safe = render ({ path ("in.wav"), path ("safe.wav"), "--json", "--assist", "--target", "hot", "--codec-safe" });
    ASSERT_EQ (safe.exitCode, 0) << safe.output;
    const auto& s = safe.json["codecSafe"];
    ASSERT_TRUE (s.isObject()) << safe.stdOut;
    // held must be set, and the ceiling must have been lowered by more than 0.05 dB.
    EXPECT_TRUE ((bool) s["held"]) << safe.stdOut;
    EXPECT_GT ((double) s["loweredBy"], 0.05) << safe.stdOut;
    EXPECT_NEAR ((double) s["targetCeilingDb"], -0.1, 1e-5);
    // The lowered ceiling must be the target's -0.1 dBTP minus loweredBy, and the top-level
    // ceilingDb must report the same value.
    EXPECT_NEAR ((double) s["ceilingDb"], -0.1 - (double) s["loweredBy"], 1e-4);
    EXPECT_NEAR ((double) safe.json["ceilingDb"], (double) s["ceilingDb"], 1e-4);
    for (const auto& [key, encoder, bitRate, scratch] : expected)
    {
        SCOPED_TRACE (key);
        const auto theirs = ffmpegDecodedPeak (dir.getChildFile ("safe.wav"), encoder, bitRate, dir.getChildFile (scratch));
        EXPECT_LE (theirs, -0.1 + 0.2); // under the target's ceiling as ffmpeg reads it, to its 0.1 dB and the meters' difference
        dir.getChildFile (scratch).deleteFile();
    }

    struct Refusal
    {
        juce::StringArray args;
        const char* message;
    };
    // These argument mistakes must end with exit code 2, not the album refusals' 1. They are
    // --codec-safe without --assist, --codec-safe on an album, and a --report name not ending in
    // .html.
    const Refusal refusals[] = {
        { { path ("in.wav"), path ("x.wav"), "--codec-safe" }, "--codec-safe go with --assist" },
        { { "--assist", "--codec-safe", "--album", path ("albumdir"), path ("in.wav") }, "--codec-safe is for a render of one file" },
        { { path ("in.wav"), path ("x.wav"), "--report", path ("x.wav.txt") }, "--report needs a file name ending in .html" },
    };
    for (const auto& r : refusals)
    {
        const auto run = render (r.args);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (r.message)) << run.output;
    }
}
