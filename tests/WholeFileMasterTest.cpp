// quellor-render --assist over whole files and albums, judged by libebur128.
#include <cmath>

#include "EbuReference.h"
#include "MasteringProgrammes.h"
#include "RenderRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace masteringprogrammes;
using namespace renderrunner;

namespace
{
constexpr double rate = 48000.0;

struct Target
{
    const char* name;
    double lufs, ceiling;
};
constexpr Target targets[] { { "streaming", -14.0, -1.0 }, { "cd", -9.0, -0.3 }, { "hot", -8.0, -0.1 } };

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
        ok = ebur128_add_frames_float (st, interleaved.data(), t.left.size()) == EBUR128_SUCCESS && ok;
        states.push_back (st);
    }
    double lufs = -100;
    ok = ok && ebur128_loudness_global_multiple (states.data(), states.size(), &lufs) == EBUR128_SUCCESS;
    for (auto* st : states)
        ebur128_destroy (&st);
    if (! ok)
    {
        ADD_FAILURE() << "libebur128 failed to read the album";
        return std::nan ("");
    }
    return lufs;
}

class MasterDir : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }
    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }
    void write (const juce::String& name, const Stereo& s) { writeAudio (dir.getChildFile (name), { s.left, s.right }, rate, 32); }

    juce::TemporaryFile temp;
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
        EXPECT_LE (truePeak, t.ceiling + 0.1);
        // The summary's own measurement is the file's.
        EXPECT_NEAR ((double) a["measuredLufs"], judged.integrated, 0.05);
    }
}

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
        ASSERT_TRUE (dir.getChildFile ("in").createDirectory());
    }

    /** Three tracks of different loudness and density. */
    std::vector<std::pair<juce::String, Stereo>> tracks() const
    {
        return { { "1-loud-dense.wav", at (dense (rate, 16.0), rate, -17.0) },
                 { "2-quiet-ballad.wav", at (song (rate, 16.0), rate, -31.0) },
                 { "3-medium-loop.wav", at (dense (rate, 12.0), rate, -24.0) } };
    }

    juce::StringArray albumArgs (const juce::String& outDir, const juce::StringArray& names) const
    {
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
        ASSERT_EQ (outputs.back().left.size(), inputs[outputs.size() - 1].left.size()) << n;
    }

    const auto albumIn = albumLoudness (inputs), albumOut = albumLoudness (outputs);
    EXPECT_NEAR (albumOut, -9.0, 0.2);
    EXPECT_NEAR ((double) r.json["loudnessIntegrated"], albumOut, 0.05);

    // The one setting, as the summary gives it.
    const auto inputGain = (double) a["inputGain"], limitGain = (double) a["limitGain"];
    const auto outputGain = a["outputGain"].isVoid() ? 0.0 : (double) a["outputGain"];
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
        const auto reduction = nominal - (judged.integrated - in);
        const auto move = (judged.integrated - albumOut) - (in - albumIn);
        std::printf ("| %-20s | in %7.2f | out %7.2f | TP %6.2f | reduction %5.2f dB | move %+6.2f LU (album reduction %5.2f) |\n",
                     names[(int) i].toRawUTF8(), in, judged.integrated,
                     std::max (judged.truePeakDb[0], judged.truePeakDb[1]), reduction, move, albumReduction);
        EXPECT_GE (reduction, -0.15) << names[(int) i];
        EXPECT_NEAR (move, albumReduction - reduction, 0.02) << names[(int) i];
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
    EXPECT_TRUE (louder (0, 2) && louder (2, 1));

    // Every track got that setting: the quiet one rendered on its own with it comes out the same.
    juce::StringArray alone { path ("in/" + names[1]), path ("alone.wav"), "--no-progress",
                              "--set", "limitCeiling=" + a["ceilingDb"].toString(),
                              "--set", "inputGain=" + a["inputGain"].toString(),
                              "--set", "clipThreshold=" + a["clipThreshold"].toString(),
                              "--set", "limitGain=" + a["limitGain"].toString() };
    if (! a["outputGain"].isVoid())
        alone.addArray ({ "--set", "outputGain=" + a["outputGain"].toString() });
    const auto single = render (alone);
    ASSERT_EQ (single.exitCode, 0) << single.output;
    const auto same = read (dir.getChildFile ("alone.wav"));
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
    writeAudio (dir.getChildFile ("in/slow.wav"), { s.left, s.right }, 44100.0, 32);
    writeAudio (dir.getChildFile ("in/mono.wav"), { s.left }, rate, 32);

    struct Case
    {
        juce::StringArray tracks;
        juce::String outDir, message;
    };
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
        EXPECT_EQ (filesIn ("out"), 0);
        EXPECT_EQ (filesIn ("in"), 5);
    }
}
