// quellor-render --assist, run as a user would run it.
#include "tools/RenderCommandLine.h"

#include "base/Text.h"
#include "dsp/ParameterTable.h"

#include "AssistProgrammes.h"
#include "EbuReference.h"
#include "RenderRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace assistprogrammes;
using namespace renderrunner;

namespace
{
// Files are written at 32 bits so the render reads back the generated samples at full precision.
void write (const juce::File& f, const std::vector<std::vector<float>>& channels, double rate)
{
    writeAudio (f, channels, rate, 32);
}

// An unreadable or missing file gives an empty vector rather than a failure, so the callers'
// channel-count assertions report it.
std::vector<std::vector<float>> read (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (f));
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    std::vector<std::vector<float>> out;
    for (int c = 0; c < b.getNumChannels(); ++c)
        out.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    return out;
}

// Both ends are clamped to the channel's length, so a window running past the end comes back
// shorter. For example, an 8 s file at 48 kHz sliced from 6 s for 4 s clamps the end to 384000 and
// returns 2 s.
std::vector<float> slice (const std::vector<float>& c, double rate, double from, double seconds)
{
    const auto a = std::min (c.size(), (size_t) (from * rate));
    const auto b = std::min (c.size(), (size_t) ((from + seconds) * rate));
    return { c.begin() + (ptrdiff_t) a, c.begin() + (ptrdiff_t) b };
}

// The temporary file's path is used as a directory: SetUp creates it and TearDown removes it with
// everything rendered into it.
class AssistRenderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }
    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    // temp is declared before dir because members are initialised in declaration order, and dir is
    // taken from temp's path.
    juce::TemporaryFile temp;
    juce::File dir = temp.getFile();
};
} // namespace

TEST_F (AssistRenderTest, StreamingTargetLandsOnMinus14WithTheCeilingHeld)
{
    const auto rate = 48000.0;
    const auto s = drums (rate, 20.0);
    write (dir.getChildFile ("in.wav"), { s.left, s.right }, rate);

    const auto r = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--listen", "bars", "--target", "streaming", "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // The text and the JSON come from the same run, which shows --json still prints the readable
    // summary.
    EXPECT_TRUE (r.output.contains ("Quellor ASSIST: heard 15.0 s, raw ")) << r.output;
    EXPECT_EQ (r.json["assist"]["listen"].toString(), "bars");

    const auto& a = r.json["assist"];
    ASSERT_TRUE (a.isObject()) << r.output;
    EXPECT_EQ (a["target"].toString(), "streaming");
    EXPECT_EQ (a["intensity"].toString(), "moderate");
    EXPECT_EQ ((double) a["listenSeconds"], 15.0);
    EXPECT_NEAR ((double) a["heardSeconds"], 15.0, 1e-4);
    // The render reports landing within 0.05 LU of -14. An independent meter over the same window
    // of the written file is then held to 0.5 LU.
    EXPECT_NEAR ((double) a["landedLufs"], -14.0, 0.05);
    EXPECT_GT ((double) a["limitGain"], 0.0);
    EXPECT_GT ((int) a["passes"], 1);

    const auto out = read (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.size(), 2u);
    // listenFrom is the start the render chose itself, so the meter reads exactly the stretch that
    // was heard.
    const auto from = (double) a["listenFrom"];
    const auto heard = EbuReference::measure (slice (out[0], rate, from, 15.0), slice (out[1], rate, from, 15.0), rate);
    EXPECT_NEAR (heard.integrated, -14.0, 0.5);
    const auto whole = EbuReference::measure (out[0], out[1], rate);
    // The ceiling holds over the whole file and not only the stretch heard, with 0.1 dB allowed
    // for the reference meter's true-peak estimate.
    EXPECT_LE (std::max (whole.truePeakDb[0], whole.truePeakDb[1]), -1.0 + 0.1);
}

TEST_F (AssistRenderTest, CdTargetBringsItsCeilingAndMonoWorks)
{
    const auto rate = 44100.0;
    const auto s = demo (rate, 12.0);
    // Only one channel is written, so the file is mono.
    write (dir.getChildFile ("in.wav"), { s.left }, rate);

    const auto r = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--target", "CD", "--intensity",
                             "aggressive", "--tempo", "160", "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto& a = r.json["assist"];
    EXPECT_EQ (a["target"].toString(), "cd");
    EXPECT_EQ ((double) a["targetLufs"], -9.0);
    EXPECT_EQ ((double) a["listenSeconds"], 12.0); // eight bars of 4/4 at 160 bpm

    const auto out = read (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.size(), 1u);
    const auto from = (double) a["listenFrom"];
    // Passing the one channel as both left and right measures it as dual mono.
    const auto heard = EbuReference::measure (slice (out[0], rate, from, 12.0), slice (out[0], rate, from, 12.0), rate);
    // The demo's kicks keep this target at the edge of reach: where the search
    // ends at the largest drive it proposes that and says where it lands.
    EXPECT_NEAR (heard.integrated, (double) a["landedLufs"], 0.3);
    // 24 dB is the top of Limit Gain's range (0 to 24 dB in the help). At that drive the search
    // has nothing louder left to offer, so only "below the target" is required.
    if ((double) a["limitGain"] < 24.0)
    {
        EXPECT_NEAR (heard.integrated, -9.0, 0.5);
    }
    else
    {
        EXPECT_LT (heard.integrated, -9.0);
    }
    // The cd target brings a -0.3 dBTP ceiling, again with 0.1 dB of margin.
    EXPECT_LE (heard.truePeakDb[0], -0.3 + 0.1);
}

TEST_F (AssistRenderTest, ListensToTheLoudestStretchUnlessToldWhere)
{
    // Quiet, then 8 s of the loud part, then quiet again.
    const auto rate = 48000.0;
    auto s = pink (rate, 20.0);
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        const auto loud = i >= (size_t) (6.0 * rate) && i < (size_t) (14.0 * rate);
        // 0.1 in amplitude puts the quiet parts 20 dB under the loud middle.
        s.left[i] *= loud ? 1.0f : 0.1f;
        s.right[i] *= loud ? 1.0f : 0.1f;
    }
    write (dir.getChildFile ("in.wav"), { s.left, s.right }, rate);

    // 4/4 at 240 bpm: eight bars are 8 s.
    const auto found = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--tempo", "240", "--json" });
    ASSERT_EQ (found.exitCode, 0) << found.output;
    // The found start may be off by up to one 512-frame block.
    EXPECT_NEAR ((double) found.json["assist"]["listenFrom"], 6.0, 512.0 / rate);
    EXPECT_EQ ((double) found.json["assist"]["listenSeconds"], 8.0);

    const auto told = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--tempo", "240", "--listen-from", "2.5", "--json" });
    ASSERT_EQ (told.exitCode, 0) << told.output;
    EXPECT_EQ ((double) told.json["assist"]["listenFrom"], 2.5);
    // From 2.5 s: 3.5 s of the quiet part, then 4.5 s of the loud one.
    EXPECT_NEAR ((double) found.json["assist"]["rawRmsDb"], -20.0, 0.1);
    EXPECT_NEAR ((double) told.json["assist"]["rawRmsDb"], 10.0 * std::log10 ((3.5e-4 + 4.5e-2) / 8.0), 0.1);

    // A start at 25 s in a 20 s file is refused with exit code 1.
    const auto late = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--listen-from", "25" });
    EXPECT_EQ (late.exitCode, 1);
    EXPECT_TRUE (late.output.contains ("past the end")) << late.output;
}

// Eight bars stand for the file only as far as the file is like them: when
// the whole file misses the bars' prediction by more than 0.5 LU, the
// summary says so and points to the whole-file default; when it is like
// them, or the whole file was heard, nothing is said.
TEST_F (AssistRenderTest, EightBarsThatDoNotStandForTheFileSaySo)
{
    const auto rate = 48000.0;
    auto chorusThenVerse = pink (rate, 32.0);
    // A chorus for the first 8 s, then a verse 8 dB down: the bars heard from 0 s are the chorus.
    const auto down = std::pow (10.0f, -8.0f / 20.0f);
    for (auto* c : { &chorusThenVerse.left, &chorusThenVerse.right })
        for (size_t i = (size_t) (8.0 * rate); i < c->size(); ++i)
            (*c)[i] *= down;
    write (dir.getChildFile ("song.wav"), { chorusThenVerse.left, chorusThenVerse.right }, rate);
    const auto steady = pink (rate, 32.0);
    write (dir.getChildFile ("steady.wav"), { steady.left, steady.right }, rate);

    struct Case
    {
        const char* file;
        juce::StringArray listen;
        bool remark;
    };
    // The first two cases listen to the same 8 s from 0 s; only in the song does the rest of the
    // file differ from it. The third hears the whole file, so there is nothing for the bars to
    // miss.
    const Case cases[] = {
        { "song.wav", { "--tempo", "240", "--listen-from", "0" }, true },
        { "steady.wav", { "--tempo", "240", "--listen-from", "0" }, false },
        { "song.wav", { "--listen", "whole" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " " + c.listen.joinIntoString (" "));
        juce::StringArray args { path (c.file), path ("out.wav"), "--assist", "--json", "--no-progress" };
        args.addArray (c.listen);
        const auto r = render (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto& a = r.json["assist"];
        const auto bars = a["listen"].toString() == "bars";
        EXPECT_EQ (a["basis"].toString(), bars ? "eight bars" : "the whole programme");
        // The remark's figure is the measured loudness against the prediction, as an independent meter reads the file.
        const auto written = read (dir.getChildFile ("out.wav"));
        const auto measured = EbuReference::measure (written[0], written[1], rate).integrated;
        // A negative miss means the written file came out quieter than the prediction made from
        // the bars.
        const auto miss = measured - (double) a["predictedLufs"];
        EXPECT_EQ (a.hasProperty ("barsMissedBy"), c.remark) << r.stdOut;
        if (c.remark)
        {
            // Once the verse is 8 dB down for 24 of the 32 s, the whole file falls more than 1 LU
            // under what the chorus predicted, and the reported figure must match the independent
            // reading to within 0.1.
            EXPECT_LT (miss, -1.0);
            EXPECT_NEAR ((double) a["barsMissedBy"], miss, 0.1);
        }
        else if (bars)
        {
            EXPECT_LT (std::abs (miss), 0.5);
        }

        // The same run without --json must give the same verdict in the text summary.
        args.removeString ("--json");
        const auto text = render (args);
        ASSERT_EQ (text.exitCode, 0) << text.output;
        // The miss is printed with its minus sign, and the pointer to --listen whole appears only
        // with the remark. The sentence naming the basis appears whenever bars were heard, remark
        // or not.
        EXPECT_EQ (text.output.contains ("Eight bars missed   by -"), c.remark) << text.output;
        EXPECT_EQ (text.output.contains ("--listen whole, hears all of it"), c.remark) << text.output;
        EXPECT_EQ (text.output.contains ("eight bars, on which the prediction below rests"), bars) << text.output;
    }
}

// A mono file read as one channel: ASSIST lands it on the target in that
// reading (libebur128 reading the channel alone), 3 dB hotter than dual
// mono would put it; and every loudness it reports is in that reading.
TEST_F (AssistRenderTest, MonoReadAsOneChannelLandsInThatReading)
{
    const auto rate = 48000.0;
    const auto s = pink (rate, 10.0);
    write (dir.getChildFile ("in.wav"), { s.left }, rate);
    // Measuring the output against a silent second channel gives the one-channel reading; the dual
    // reading passes the channel twice.
    const std::vector<float> silence (s.left.size(), 0.0f);
    struct Case
    {
        const char* reading;
        bool single;
    };
    for (const auto& c : { Case { "dual", false }, Case { "single", true } })
    {
        SCOPED_TRACE (c.reading);
        const auto r = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--target", "streaming", "--mono-loudness", c.reading,
                                 "--json", "--no-progress" });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto& a = r.json["assist"];
        EXPECT_EQ ((double) a["targetLufs"], -14.0);
        const auto out = read (dir.getChildFile ("out.wav"));
        ASSERT_EQ (out.size(), 1u);
        const auto asRead = EbuReference::measure (out[0], c.single ? silence : out[0], rate);
        EXPECT_NEAR (asRead.integrated, -14.0, 0.15);
        // Both the ASSIST figure and the render's top-level integrated loudness must be in the
        // reading asked for.
        EXPECT_NEAR ((double) a["measuredLufs"], asRead.integrated, 0.1);
        EXPECT_NEAR ((double) r.json["loudnessIntegrated"], asRead.integrated, 0.15);
        EXPECT_LE (asRead.truePeakDb[0], -1.0 + 0.1);
    }

    // An album and the steps read mono tracks one way only.
    mg::render::RenderOptions album;
    // parseArguments returns a reason when it refuses and nothing when it accepts; an album with
    // the single reading is refused.
    const auto why = mg::render::parseArguments ({ "--assist", "--mono-loudness", "single", "--album", "out", "a.wav" }, album);
    ASSERT_TRUE (why.has_value());
    EXPECT_TRUE (why->startsWith ("--mono-loudness single is for a render of one file")) << *why;
}

TEST_F (AssistRenderTest, TimeSignatureSetsTheListeningTime)
{
    const auto rate = 48000.0;
    const auto s = pink (rate, 8.0);
    write (dir.getChildFile ("in.wav"), { s.left, s.right }, rate);
    // Eight bars of 2/4 at 200 bpm are 8 × 2 × 60 / 200 = 4.8 s, and of 7/4 at 280 are 8 × 7 × 60
    // / 280 = 12 s.
    const std::pair<juce::StringArray, double> cases[] {
        { { "--bars-of", "2/4", "--tempo", "200" }, 4.8 },
        { { "--bars-of", "1/8", "--tempo", "300" }, 3.0 },
        { { "--bars-of", "7/4", "--tempo", "280" }, 12.0 },
    };
    for (const auto& [extra, seconds] : cases)
    {
        juce::StringArray args { path ("in.wav"), path ("out.wav"), "--assist", "--json", "--no-progress" };
        args.addArray (extra);
        const auto r = render (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_NEAR ((double) r.json["assist"]["listenSeconds"], seconds, 1e-9) << extra.joinIntoString (" ");
        // 7/4 at 280 wants 12 s of an 8 s file: it takes what there is.
        EXPECT_NEAR ((double) r.json["assist"]["heardSeconds"], std::min (seconds, 8.0), 1e-4);
    }
}

TEST_F (AssistRenderTest, SilenceRendersNothing)
{
    const auto rate = 48000.0;
    // 5 s of silence in one channel: with no programme heard, the render exits with 1 and writes
    // no output file.
    write (dir.getChildFile ("in.wav"), { std::vector<float> (5 * 48000, 0.0f) }, rate);
    const auto r = render ({ path ("in.wav"), path ("out.wav"), "--assist" });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("Quellor ASSIST: heard only 0.0 s of programme in 5.0 s - nothing set")) << r.output;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

TEST_F (AssistRenderTest, TextSummaryCarriesTheProposal)
{
    const auto rate = 48000.0;
    const auto s = pink (rate, 5.0);
    write (dir.getChildFile ("in.wav"), { s.left, s.right }, rate);
    // With the limiter switched off, ASSIST leaves the gain alone and says how to reach the
    // target, yet still proposes input and clip settings.
    const auto r = render ({ path ("in.wav"), path ("out.wav"), "--assist", "--set", "limitOn=off" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("GAIN unchanged (limiter out); switch the LIMITER on to land on the target (-14.0 LUFS)")) << r.output;
    EXPECT_TRUE (r.output.contains ("ASSIST set          INPUT -1.01 dB, CLIP ")) << r.output;
    EXPECT_TRUE (r.output.contains ("Integrated loudness")) << r.output;
}

TEST (AssistRenderOptions, ParsesAndRefuses)
{
    mg::render::RenderOptions o;
    // An empty optional means the line was accepted.
    ASSERT_FALSE (mg::render::parseArguments ({ "a.wav", "b.wav", "--assist", "--bars-of", "6/8", "--tempo", "90",
                                                "--target", "HOT", "--intensity", "mild", "--listen-from", "3.25" },
                                              o));
    EXPECT_TRUE (o.assist);
    EXPECT_EQ (o.barsOf, std::make_pair (6, 8));
    EXPECT_EQ (o.tempo, 90.0);
    // Targets and intensities are indices in the order the refusal message gives (streaming, cd,
    // hot), so HOT is 2; the words match in any case.
    EXPECT_EQ (o.target, 2);
    EXPECT_EQ (o.intensity, 0);
    EXPECT_EQ (o.listenFrom, 3.25);
    EXPECT_TRUE (o.listensToBars()); // implied by the eight bars' own options

    mg::render::RenderOptions whole;
    ASSERT_FALSE (mg::render::parseArguments ({ "a.wav", "b.wav", "--assist" }, whole));
    EXPECT_FALSE (whole.listensToBars());
    mg::render::RenderOptions album;
    // With --album the first positional name is the album's output and the rest are its tracks,
    // kept in order.
    ASSERT_FALSE (mg::render::parseArguments ({ "--assist", "--album", "out", "x.wav", "y.flac", "z.wav" }, album));
    ASSERT_TRUE (album.album.has_value());
    EXPECT_EQ (album.album->filename(), "out");
    ASSERT_EQ (album.tracks.size(), 3u);
    EXPECT_EQ (album.tracks[1].filename(), "y.flac");

    // Among these, an ASSIST option without --assist is refused, as is a bars option given with
    // --listen whole, and an album told to listen to bars.
    const std::vector<std::string> refused[] {
        { "--assist", "--tempo", "20" },
        { "--assist", "--tempo", "fast" },
        { "--assist", "--bars-of", "0/4" },
        { "--assist", "--bars-of", "6-8" },
        { "--assist", "--bars-of", "4/" },
        { "--assist", "--target", "loud" },
        { "--assist", "--intensity", "extreme" },
        { "--assist", "--listen-from", "-1" },
        { "--assist", "--listen-from" },
        { "--target", "cd" },
        { "--intensity", "mild" },
        { "--assist", "--listen", "loudest" },
        { "--assist", "--listen", "whole", "--tempo", "120" },
        { "--listen", "bars" },
        { "--album", "out" },
        { "--assist", "--album", "out", "--listen", "bars" },
    };
    for (const auto& extra : refused)
    {
        std::vector<std::string> args { "a.wav", "b.wav" };
        args.insert (args.end(), extra.begin(), extra.end());
        mg::render::RenderOptions p;
        // args[2] is the first of the extra arguments, which identifies the failing line.
        EXPECT_TRUE (mg::render::parseArguments (args, p).has_value()) << args[2];
    }
}

// The command line as a user types it: values joined with '=', a repeated
// option's last value, every --set in order, and the reasons a line is refused.
TEST (RenderCommandLine, ParsesAsTyped)
{
    mg::render::RenderOptions o;
    // Options and file names mix freely: --bits=16 is overridden by the later --bits 24, and both
    // --set pairs are kept in the order given.
    ASSERT_FALSE (mg::render::parseArguments ({ "--bits=16", "in.wav", "--set", "limitGain=6", "--bits", "24", "out.flac",
                                                "--set", "clipOn=off", "--no-progress" },
                                              o));
    EXPECT_EQ (o.bitDepth, 24);
    ASSERT_EQ (o.sets.size(), 2u);
    EXPECT_EQ (o.sets[0].first, "limitGain");
    EXPECT_EQ (o.sets[1].second, "off");
    EXPECT_FALSE (o.progress);
    EXPECT_EQ (o.input.filename(), "in.wav");
    EXPECT_EQ (o.output.filename(), "out.flac");

    mg::render::RenderOptions dashed;
    // After --, "-x.wav" is taken as the input and "--json" as the output, so JSON output stays
    // off.
    ASSERT_FALSE (mg::render::parseArguments ({ "--live", "--", "-x.wav", "--json" }, dashed));
    EXPECT_EQ (dashed.output.filename(), "--json"); // after -- every argument is a file
    EXPECT_FALSE (dashed.json);

    struct Refusal
    {
        std::vector<std::string> args;
        const char* reason;
    };
    // Only a reason's start is compared, so the message may carry more text after it.
    const Refusal refusals[] {
        { { "a.wav", "b.wav", "--bits" }, "--bits needs a value" },
        { { "a.wav", "b.wav", "--bits", "20" }, "--bits must be 16, 24 or 32, not '20'" },
        { { "-x.wav", "b.wav" }, "unknown option '-x.wav' (see --help; after -- every argument is a file)" },
        { { "a.wav", "b.wav", "--set", "limitGain" }, "--set needs ID=VALUE" },
        { { "a.wav", "b.wav", "--assist", "--bars-of", "7" }, "--bars-of needs a time signature such as 4/4 or 6/8, not '7'" },
        { { "a.wav", "b.wav", "--threads", "2.5" }, "--threads needs a whole number from 1 to 1024, not '2.5'" },
        { { "a.wav", "b.wav", "--threads", "2.0" }, "--threads needs a whole number from 1 to 1024, not '2.0'" },
        { { "a.wav", "b.wav", "--threads", "1e1" }, "--threads needs a whole number from 1 to 1024, not '1e1'" },
        { { "--analyse", "--plan", "a.wav", "b.wav" }, "give one of --analyse, --plan, --apply, --correct and --publish" },
        { { "a.wav", "" }, "a file name is empty" },
    };
    for (const auto& r : refusals)
    {
        mg::render::RenderOptions p;
        const auto why = mg::render::parseArguments (r.args, p);
        ASSERT_TRUE (why.has_value()) << r.reason;
        EXPECT_TRUE (why->startsWith (r.reason)) << *why;
    }
}

// --set as a user of the editor writes it: the editor's own words in any
// case, a depth for dither, AUTO for the release; a slip is answered with
// the nearest valid words.
TEST (RenderCommandLine, SetTakesTheEditorsWords)
{
    struct Taken
    {
        const char* id;
        const char* text;
        float value;
    };
    // Words match in any case and by their start ("TRANS", "mod", "stream"), and a plain index is
    // taken as it stands. For dither a bit depth selects its choice, so "16" is 1.
    const Taken taken[] {
        { "limitStyle", "punch", 1 },
        { "limitStyle", "TRANS", 0 },
        { "limitStyle", "Dense", 2 },
        { "limitStyle", "1", 1 },
        { "limitRelease", "auto", 0 },
        { "limitRelease", "AUTO", 0 },
        { "limitRelease", "250", 250 },
        { "dither", "16", 1 },
        { "dither", "24-bit", 2 },
        { "dither", "off", 0 },
        { "dither", "2", 2 },
        { "assistIntensity", "mod", 1 },
        { "assistIntensity", "aggressive", 2 },
        { "target", "stream", 0 },
        { "target", "cd", 1 },
        { "osRender", "128X", 7 },
        { "osLive", "off", 0 },
        { "clipOn", "OFF", 0 },
    };
    for (const auto& t : taken)
    {
        // value starts at -1, so an entry that reports success without setting it shows up.
        float value = -1;
        const auto why = mg::render::parseParameterValue (t.id, t.text, value);
        EXPECT_FALSE (why.has_value()) << t.id << "=" << t.text << ": " << why.value_or ("");
        EXPECT_EQ (value, t.value) << t.id << "=" << t.text;
    }

    struct Refused
    {
        const char* id;
        const char* text;
        const char* reason;
    };
    // A near miss gets the nearest name or word suggested. "zzzz" is close to nothing, so its
    // message lists the known parameters instead, starting with inputGain.
    const Refused refused[] {
        { "limitGian", "6", "unknown parameter 'limitGian'; did you mean 'limitGain'?" },
        { "ceiling", "-1", "unknown parameter 'ceiling'; did you mean 'limitCeiling'?" },
        { "limitStyle", "puncy", "invalid value 'puncy' for limitStyle; did you mean 'Punchy'?" },
        { "dither", "20", "dither=20 is out of range (0 to 2, or one of Off, 16-bit, 24-bit)" },
        { "limitRelease", "automatic", "invalid value 'automatic' for limitRelease (0 to 1000 ms, auto for 0)" },
        // "de" starts no word: too short to tell (Dense? 16-bit?)
        { "limitStyle", "de", "invalid value 'de' for limitStyle" },
        { "zzzz", "1", "unknown parameter 'zzzz' (known: inputGain," },
    };
    for (const auto& r : refused)
    {
        float value = -1;
        const auto why = mg::render::parseParameterValue (r.id, r.text, value);
        ASSERT_TRUE (why.has_value()) << r.id << "=" << r.text;
        EXPECT_TRUE (why->startsWith (r.reason)) << *why;
    }

    // The options that take words take the same forms, and say what was meant.
    mg::render::RenderOptions o;
    // --target and --intensity accept the same shortened, any-case words as --set.
    ASSERT_FALSE (mg::render::parseArguments ({ "a.wav", "b.wav", "--assist", "--target", "Stream", "--intensity", "AGG" }, o));
    EXPECT_EQ (o.target, 0);
    EXPECT_EQ (o.intensity, 2);
    mg::render::RenderOptions typo;
    const auto why = mg::render::parseArguments ({ "a.wav", "b.wav", "--assist", "--target", "stremaing" }, typo);
    ASSERT_TRUE (why.has_value());
    // The whole message is compared here, suggestion included.
    EXPECT_EQ (*why, "--target must be streaming, cd or hot, not 'stremaing' (did you mean streaming?)");
}

// --help and the manual page list every parameter --set takes, with what
// it takes and its default, after the options and before the internals.
TEST (RenderCommandLine, HelpListsEveryParameter)
{
    // The three headings must all be present and appear in this order.
    const auto help = mg::render::usage();
    const auto options = help.indexOf ("\nOptions:\n");
    const auto parameters = help.indexOf ("\nParameters (--set ID=VALUE):\n");
    const auto internals = help.indexOf ("\nHow it works:\n");
    EXPECT_GT (options, 0) << help;
    EXPECT_GT (parameters, options) << help;
    EXPECT_GT (internals, parameters) << help;
    // As one line: the help wraps its entries at 78 columns.
    auto words = juce::StringArray::fromTokens (help.substring (parameters, internals), " \n", "");
    words.removeEmptyStrings();
    const auto listed = words.joinIntoString (" ");
    // Every entry of the parameter table must appear as its id followed by its display name and a
    // colon.
    for (const auto& p : mg::parameterTable)
        EXPECT_TRUE (listed.contains (" " + mg::textOf (p.id) + " " + mg::textOf (p.name) + ":")) << p.id;
    EXPECT_TRUE (listed.contains ("Limit Gain: 0 to 24 dB; default 4 dB")) << listed;
    EXPECT_TRUE (listed.contains ("Release: 0 to 1000 ms, auto for 0; default auto")) << listed;
    EXPECT_TRUE (listed.contains ("Transparent, Punchy, Dense; default Punchy")) << listed;

    const auto page = mg::render::manualPage();
    EXPECT_TRUE (page.contains (".SS Parameters\n")) << page;
    // The manual page is troff, where each minus sign is written \- and a parameter id sits on its
    // own .B line.
    EXPECT_TRUE (page.contains (".B limitCeiling\nCeiling: \\-6 to 0 dBTP; default \\-1 dBTP\n")) << page;
}
