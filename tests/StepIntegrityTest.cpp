// The album's steps run apart keep what --album keeps: no step writes over a
// track, another step's file or a device; what a step writes goes into place
// together; every step file is bound to what it was made from, so a foreign,
// damaged or crafted one is refused (and made again by the step that makes
// it), and a track whose audio changed under the same size and time is not
// rendered with the old plan; an album is corrected until it lands or says
// by how much it missed; and an album folder tells which masters it holds.
#include "CorrectedAlbum.h"
#include "FolderSnapshot.h"
#include "Prerequisite.h"
#include "RenderRunner.h"
#include "ScratchFolder.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using Folder = mg::test::ScratchFolder;
using mg::test::bytesOf;

// The stream is a temporary, so the file is closed and flushed before put returns; earlier content
// is truncated, so a file can only be replaced whole, never appended to.
void put (const fs::path& file, const std::string& bytes) { std::ofstream (file, std::ios::binary | std::ios::trunc) << bytes; }

// Writes 24-bit stereo noise at 44100 Hz peaking at peakDb. The left channel uses seed and the
// right uses seed + 1, so the seeds 1 and 5 below give four different channels.
void writeNoise (const fs::path& file, double seconds, std::uint32_t seed, double peakDb = -6.0)
{
    // Parent folders are made first, so a caller can name a file in a fresh scratch folder, such
    // as in/t0.wav.
    fs::create_directories (file.parent_path());
    renderrunner::writeAudio (juce::File (file.native()),
                              { testsignals::noise (peakDb, 44100.0, seconds, seed), testsignals::noise (peakDb, 44100.0, seconds, seed + 1) },
                              44100.0, 24);
}

// Runs the render program with exactly these arguments. SteppedAlbum::run is the variant that puts
// the album's options in front.
renderrunner::Run renderer (const Args& args)
{
    juce::StringArray a;
    // The size is passed, so each argument is decoded as UTF-8 over its full length.
    for (const auto& s : args)
        a.add (juce::String::fromUTF8 (s.data(), (int) s.size()));
    return renderrunner::render (a, 600000);
}

/** The step file's header and JSON; the tail (a model's blocks) as it is. */
struct StepFileText
{
    // The first line's whitespace-separated words. As resealed writes them, word 3 is the JSON
    // size, word 4 the tail size and word 5 the checksum in hex.
    std::vector<std::string> header;
    // json is exactly header[3] bytes after the first newline. binary is everything after that,
    // whatever header[4] says.
    std::string json, binary;

    // Precondition: the first line has at least four words and the fourth is a number. Otherwise
    // at throws out_of_range or stoul throws.
    explicit StepFileText (const std::string& bytes)
    {
        const auto newline = bytes.find ('\n');
        std::istringstream words (bytes.substr (0, newline));
        for (std::string w; words >> w;)
            header.push_back (w);
        // at rather than [] is used so that a header of fewer than four words throws instead of
        // reading past the vector.
        const auto jsonBytes = std::stoul (header.at (3));
        json = bytes.substr (newline + 1, jsonBytes);
        // The tail is taken to the end of the bytes, not by header[4]. resealed then writes its
        // true size.
        binary = bytes.substr (newline + 1 + jsonBytes);
    }

    /** Written back with its sizes and checksum made again, as a forger would. */
    std::string resealed() const
    {
        // The checksum runs over json followed by binary as one byte string. Each byte is xored
        // into the 64-bit hash, and the hash is then multiplied by the second constant, wrapping
        // modulo 2^64.
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const auto c : json + binary)
            hash = (hash ^ (unsigned char) c) * 0x100000001b3ull;
        // 16 hex digits plus the terminator. %016llx pads with zeros, so even a small hash gives
        // 16 characters.
        char hex[17];
        std::snprintf (hex, sizeof hex, "%016llx", (unsigned long long) hash);
        // Words 0 to 2 are carried over unchanged. Words 3 to 5 are recomputed from the current
        // json and binary, so an edited record or tail passes a size and checksum test.
        return header[0] + " " + header[1] + " " + header[2] + " " + std::to_string (json.size()) + " " + std::to_string (binary.size())
               + " " + hex + "\n" + json + binary;
    }

    juce::var record() const { return juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size())); }
    // The record is written on one line (allOnOneLine is true) in place of json. resealed must
    // follow for the header sizes to agree.
    void setRecord (const juce::var& v) { json = juce::JSON::toString (v, true).toStdString(); }
};

/** An album of two tracks taken through its steps by hand: analysed, planned,
    rendered into pass/ with results r0 and r1. */
struct SteppedAlbum
{
    // Holds in/, a0, a1, plan and pass/, r0 and r1. The tests also find plan.model beside plan
    // once planning has run.
    Folder f;
    // run puts these in front of every step, so every step file here is made with target cd.
    // AStepWithOtherSettingsNamesThem depends on that.
    Args options { "--target", "cd" };

    // The order is required: both analyses before the plan, and the plan before either render.
    SteppedAlbum()
    {
        writeNoise (f / "in/t0.wav", 3.0, 1);
        writeNoise (f / "in/t1.wav", 3.0, 5, -12.0);
        // pass/ must exist before the renders, since a step refuses an output folder that is not
        // there, as the none/r case shows.
        fs::create_directories (f / "pass");
        // i is a C string, so std::string (i) is needed to build names such as t0.wav, a0 and r0.
        for (const auto* i : { "0", "1" })
            step ({ "--analyse", (f / "in" / ("t" + std::string (i) + ".wav")).native(), (f / ("a" + std::string (i))).native() });
        step ({ "--plan", (f / "plan").native(), (f / "a0").native(), (f / "a1").native() });
        for (const auto* i : { "0", "1" })
            apply (i);
    }

    // args is taken by value, so the options go in front without touching the caller's vector.
    renderrunner::Run run (Args args) const
    {
        args.insert (args.begin(), options.begin(), options.end());
        return renderer (args);
    }

    // For steps that must succeed. ASSERT_EQ in a void helper ends only this helper, but the
    // failure still marks the test, and the output is printed with it.
    void step (const Args& args) const
    {
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
    }

    // Renders track i with the plan into pass/ti.wav and writes its result to ri.
    // ARenderAndItsResultGoIntoPlaceTogether repeats these exact arguments to see it is up to
    // date.
    void apply (const std::string& i) const
    {
        step ({ "--apply", "--result", (f / ("r" + i)).native(), (f / "plan").native(), (f / "in" / ("t" + i + ".wav")).native(),
                (f / "pass" / ("t" + i + ".wav")).native() });
    }

    Args results() const { return { (f / "r0").native(), (f / "r1").native() }; }
};
} // namespace

// Each case aims one output of a step at something it must not write. The step must exit 1 with
// its message and leave both the scratch folder and /dev/null as they were.
TEST (StepFiles, EveryStepWritesOnlyFilesOfItsOwn)
{
    SteppedAlbum album;
    const auto& f = album.f;
    // A named pipe gives the FIFO case a file that is neither regular nor a device.
    ASSERT_EQ (::mkfifo ((f / "fifo").c_str(), 0600), 0);
    fs::create_directories (f / "taken/t0.wav"); // a folder where a master would go
    // Each path is absolute inside the scratch folder, as the steps receive them.
    const auto p = [&] (const std::string& name) { return (f / name).native(); };
    const auto t0 = p ("in/t0.wav"), t1 = p ("in/t1.wav"), plan = p ("plan");

    struct Case
    {
        const char* what;
        Args args;
        // Only a fragment of the output. Most fragments end at an opening quote, so the path that
        // follows does not matter.
        const char* message;
    };
    const Case cases[] = {
        { "an analysis aimed at its track", { "--analyse", t0, t0 }, "would overwrite the input '" },
        { "an analysis aimed at a device", { "--analyse", t0, "/dev/null" }, "'/dev/null' is not a regular file" },
        { "a plan aimed at a track", { "--plan", t0, p ("a0"), p ("a1") }, "would overwrite the input '" },
        { "a plan aimed at one of its analyses", { "--plan", p ("a1"), p ("a0"), p ("a1") }, "would overwrite the input '" },
        { "a render aimed at another track", { "--apply", plan, t0, t1 }, "would overwrite the input '" },
        { "a result aimed at its track", { "--apply", "--result", t0, plan, t0, p ("new.wav") }, "would overwrite the input '" },
        { "a result aimed at the plan", { "--apply", "--result", plan, plan, t0, p ("new.wav") }, "would overwrite the input '" },
        { "a result aimed at the model", { "--apply", "--result", p ("plan.model"), plan, t0, p ("new.wav") }, "would overwrite the input '" },
        { "a result aimed at its own master", { "--apply", "--result", p ("new.wav"), plan, t0, p ("new.wav") }, "are the same output file" },
        { "a result aimed at a device", { "--apply", "--result", "/dev/null", plan, t0, p ("new.wav") }, "'/dev/null' is not a regular file" },
        { "a result aimed at a FIFO", { "--apply", "--result", p ("fifo"), plan, t0, p ("new.wav") }, "fifo' is not a regular file" },
        { "a result in a folder that is not there", { "--apply", "--json", "--result", p ("none/r"), plan, t0, p ("new.wav") }, "output folder '" },
        { "a correction aimed at the plan", { "--correct", plan, plan, p ("r0"), p ("r1") }, "would overwrite the input '" },
        { "a correction aimed at the model", { "--correct", plan, p ("plan.model"), p ("r0"), p ("r1") }, "would overwrite the input '" },
        { "a correction aimed at a result", { "--correct", plan, p ("r0"), p ("r0"), p ("r1") }, "would overwrite the input '" },
        { "a correction aimed at a master", { "--correct", plan, p ("pass/t0.wav"), p ("r0"), p ("r1") }, "would overwrite the input '" },
        { "a publish into the tracks' folder", { "--publish", plan, p ("in"), p ("r0"), p ("r1") }, "is the folder of 't0.wav'" },
        { "a publish where a folder holds a master's place", { "--publish", plan, p ("taken"), p ("r0"), p ("r1") }, "taken/t0.wav' is a folder" },
        { "a publish with the results of one track twice", { "--publish", plan, p ("out"), p ("r0"), p ("r0") }, "two results are of '" },
    };
    // Recorded once, before any case, so each case can compare /dev/null's device number against
    // it afterwards.
    struct stat null
    {};
    ASSERT_EQ (::stat ("/dev/null", &null), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The snapshot is taken per case, so each case is measured from what the previous case
        // left, which must itself be unchanged.
        const auto before = mg::test::snapshotOf (f.root);
        const auto run = album.run (c.args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (mg::test::snapshotOf (f.root), before) << "a refused step changed the album's files";
        // Only the none/r case asks for JSON. Its report must list nothing as kept.
        if (std::find (c.args.begin(), c.args.end(), "--json") != c.args.end())
        {
            EXPECT_EQ (run.json["kept"].size(), 0) << run.stdOut;
        }
        struct stat now
        {};
        ASSERT_EQ (::stat ("/dev/null", &now), 0);
        // Checked after every case: /dev/null must still be a character device with the same
        // device number.
        EXPECT_TRUE (S_ISCHR (now.st_mode) && now.st_rdev == null.st_rdev) << "/dev/null is no longer the device";
    }
}

// A render whose result cannot be written must not leave its master behind either. The album must
// end as it began.
TEST (StepFiles, ARenderAndItsResultGoIntoPlaceTogether)
{
    SteppedAlbum album;
    const auto& f = album.f;
    // The result's folder refuses a new file: the master must not be kept alone.
    fs::create_directories (f / "locked");
    // Taken with locked as an empty folder. Both branches leave it that way before the comparison
    // at the end.
    const auto before = mg::test::snapshotOf (f.root);
    const Args args { "--apply", "--json", "--result", (f / "locked/r").native(), (f / "plan").native(), (f / "in/t0.wav").native(),
                      (f / "fresh.wav").native() };
    if (::geteuid() != 0)
    {
        // Read and search only, so creating locked/r fails for an ordinary user.
        fs::permissions (f / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        const auto run = album.run (args);
        // Restored before the expectations, so the scratch folder can be cleared whatever they
        // find.
        fs::permissions (f / "locked", fs::perms::owner_all);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("cannot write into '")) << run.output;
    }
    else
    {
        // Root writes through permissions: the result's folder is a file instead.
        fs::remove (f / "locked");
        // With a file named locked, the folder of locked/r cannot exist, so the run fails before
        // writing.
        put (f / "locked", "a file");
        const auto run = album.run (args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("does not exist")) << run.output;
        fs::remove (f / "locked");
        fs::create_directories (f / "locked");
    }
    // fresh.wav must not appear, and nothing else may change.
    EXPECT_EQ (mg::test::snapshotOf (f.root), before) << "the master was kept without its result";

    // Done again, the same step says it is up to date and touches nothing.
    const auto again = album.run ({ "--apply", "--result", (f / "r0").native(), (f / "plan").native(), (f / "in/t0.wav").native(),
                                    (f / "pass/t0.wav").native() });
    // The constructor already made r0 and pass/t0.wav from these inputs, so the step finds them
    // current.
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("is up to date")) << again.output;
}

// Each case replaces a step file with a foreign, damaged or crafted one. The correction must
// refuse it and write nothing. Planning again must then remake the plan instead of taking it as
// current.
TEST (StepFiles, EachFileIsBoundToWhatItWasMadeFrom)
{
    SteppedAlbum album;
    const auto& f = album.f;
    const auto plan = (f / "plan").native();
    // correct reads plan, r0 and r1 and writes plan2. replan rewrites plan and its model from a0
    // and a1.
    const auto correct = [&] { return album.run ({ "--correct", plan, (f / "plan2").native(), (f / "r0").native(), (f / "r1").native() }); };
    const auto replan = [&] { return album.run ({ "--plan", plan, (f / "a0").native(), (f / "a1").native() }); };
    // Proves the untouched album corrects, so later refusals come from the case, not the setup.
    ASSERT_EQ (correct().exitCode, 0);
    // With plan2 gone, the snapshot checks that a refused correction creates none.
    fs::remove (f / "plan2");
    // Pristine bytes, written back before each case so the cases do not build on one another.
    const auto model = bytesOf (f / "plan.model"), planBytes = bytesOf (f / "plan");
    const auto results = std::pair { bytesOf (f / "r0"), bytesOf (f / "r1") };
    // A thorough forger: the plan changed and resealed, and its results made to name it.
    const auto forgePlan = [&] (const std::function<void (juce::DynamicObject&)>& change) {
        // Edits the plan's record and reseals it. Both results are then rewritten to name the
        // forged plan by its new checksum, so sizes, checksums and names all agree.
        StepFileText p (planBytes);
        auto record = p.record();
        change (*record.getDynamicObject());
        p.setRecord (record);
        const auto forged = p.resealed();
        put (f / "plan", forged);
        for (const auto* r : { "r0", "r1" })
        {
            StepFileText result (bytesOf (f / r));
            auto named = result.record();
            // header[5] of the forged plan is its checksum. The results' plan property names their
            // plan by it.
            named.getDynamicObject()->setProperty ("plan", juce::String (StepFileText (forged).header[5]));
            result.setRecord (named);
            put (f / r, result.resealed());
        }
    };

    // Another album's model of as many tracks, at another rate.
    Folder other;
    // Two mono 16-bit tracks at 8000 Hz (seeds 40 and 41), analysed and planned under the same
    // options. This gives a well-formed model of two tracks at another rate.
    for (int i = 0; i < 2; ++i)
    {
        const auto track = other / ("o" + std::to_string (i) + ".wav");
        renderrunner::writeAudio (juce::File (track.native()), { testsignals::noise (-6.0, 8000.0, 3.0, 40u + (std::uint32_t) i) }, 8000.0, 16);
        // album.run is used only for its options. The outputs go into the other folder.
        ASSERT_EQ (album.run ({ "--analyse", track.native(), (other / ("a" + std::to_string (i))).native() }).exitCode, 0);
    }
    ASSERT_EQ (album.run ({ "--plan", (other / "plan").native(), (other / "a0").native(), (other / "a1").native() }).exitCode, 0);

    struct Case
    {
        const char* what;
        std::function<void()> make;
        const char* message;
    };
    const Case cases[] = {
        { "another album's model", [&] { put (f / "plan.model", bytesOf (other / "plan.model")); },
          "is not the model this album was planned with; plan again" },
        { "a damaged model", [&] { auto s = model; s[s.size() - 5] ^= 1; put (f / "plan.model", s); },
          "is damaged (its checksum does not match)" },
        { "another album's model, with the plan forged to name it", [&] {
              // The foreign model is copied whole, so its own checksum holds. The plan is then
              // forged to name that checksum.
              put (f / "plan.model", bytesOf (other / "plan.model"));
              forgePlan ([&] (juce::DynamicObject& record) { record.setProperty ("model", juce::String (StepFileText (bytesOf (other / "plan.model")).header[5])); }); },
          "does not hold the model of the album's tracks" },
        { "a model claiming 2^31 frames, its checksum made again", [&] {
              StepFileText m (model);
              // 1 << 31 is 2147483648, one more than the largest 32-bit signed value.
              auto frames = (std::int64_t) 1 << 31;
              // The eight bytes are copied in the machine's byte order over bytes 8 to 15 of the
              // tail.
              std::memcpy (m.binary.data() + 8, &frames, 8); // after the first track's rate
              // Resealed so the checksum matches. The refusal must come from the model's content.
              put (f / "plan.model", m.resealed()); },
          "is not the model this album was planned with" },
        { "that model with the plan forged to name it", [&] {
              StepFileText m (model);
              auto frames = (std::int64_t) 1 << 31;
              std::memcpy (m.binary.data() + 8, &frames, 8);
              // Kept so that its checksum, header[5], can be named by the forged plan.
              const auto crafted = m.resealed();
              put (f / "plan.model", crafted);
              forgePlan ([&] (juce::DynamicObject& record) { record.setProperty ("model", juce::String (StepFileText (crafted).header[5])); }); },
          "does not hold the model of the album's tracks" },
        { "a plan with no ASSIST section, its checksum made again", [&] { forgePlan ([] (juce::DynamicObject& record) { record.removeProperty ("assist"); }); },
          "is not a usable plan (no 'assist')" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The four files are restored first, so each case starts from the stepped album.
        put (f / "plan.model", model);
        put (f / "plan", planBytes);
        put (f / "r0", results.first);
        put (f / "r1", results.second);
        c.make();
        // Taken after make, so the comparison checks only that the correction writes nothing.
        const auto before = mg::test::snapshotOf (f.root);
        const auto run = correct();
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (mg::test::snapshotOf (f.root), before);
        // Planning again heals it: the plan and its model are made again, not taken as up to date.
        const auto healed = replan();
        EXPECT_EQ (healed.exitCode, 0) << healed.output;
        EXPECT_TRUE (healed.output.contains ("planned 2 tracks")) << healed.output;
        EXPECT_FALSE (healed.output.contains ("is up to date")) << healed.output;
    }
    // A healed plan is a new plan: its renders and then its correction go through.
    album.apply ("0");
    album.apply ("1");
    const auto healed = correct();
    EXPECT_EQ (healed.exitCode, 0) << healed.output;
    // And once whole, planning again is a no-op.
    EXPECT_TRUE (replan().output.contains ("is up to date"));
}

// A step given other settings than its files were made with says which
// differ, in the command line's words, and writes nothing.
TEST (StepFiles, AStepWithOtherSettingsNamesThem)
{
    SteppedAlbum album;
    const auto& f = album.f;
    struct Case
    {
        // Stands in for the album's options, since renderer is called directly below without them.
        Args options;
        Args step;
        const char* said;
    };
    const auto plan = (f / "plan").native();
    const Case cases[] = {
        { { "--target", "cd", "--set", "limitStyle=dense" },
          { "--apply", plan, (f / "in/t0.wav").native(), (f / "other.wav").native() },
          "was made with other settings than these (limitStyle Punchy there, Dense here); plan again" },
        { { "--target", "hot", "--bits", "24" },
          { "--plan", (f / "plan-b").native(), (f / "a0").native(), (f / "a1").native() },
          "was analysed with other settings than these (target CD there, Hot here; limitCeiling -0.3 dBTP there, -0.1 dBTP here; "
          "--bits (the format's) there, 24 here); analyse again" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.said);
        const auto before = mg::test::snapshotOf (f.root);
        auto args = c.options;
        args.insert (args.end(), c.step.begin(), c.step.end());
        // renderer rather than album.run, so target cd is not put in front and each case's options
        // stand alone.
        const auto run = renderer (args);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << run.output;
        EXPECT_EQ (mg::test::snapshotOf (f.root), before);
    }
}

TEST (StepFiles, ATrackWithOtherAudioOfTheSameSizeAndTimeIsNotRendered)
{
    SteppedAlbum album;
    const auto& f = album.f;
    const auto track = f / "in/t1.wav";
    // Saved so the rewritten track can be given its old time again.
    const auto when = fs::last_write_time (track);
    auto audio = bytesOf (track);
    // Flips bit 0x40 of bytes 200, 297, 394 and so on to the end. This changes audio without
    // changing the size. The first 200 bytes are left as they were.
    for (size_t i = 200; i < audio.size(); i += 97)
        audio[i] = (char) (audio[i] ^ 0x40);
    put (track, audio);
    fs::last_write_time (track, when); // as a re-export of the same length, touch -r or rsync -t leave it
    const auto before = mg::test::snapshotOf (f.root);
    // r9 and other.wav are new names, and neither may appear.
    const auto run = album.run ({ "--apply", "--result", (f / "r9").native(), (f / "plan").native(), track.native(), (f / "other.wav").native() });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("holds other audio than when it was analysed")) << run.output;
    EXPECT_EQ (mg::test::snapshotOf (f.root), before) << "a master or result of the old plan was kept";
}

TEST (StepFiles, APublishIsAllOrNothing)
{
    SteppedAlbum album;
    const auto& f = album.f;
    fs::create_directories (f / "out");
    put (f / "out/t0.wav", "an earlier master");
    put (f / "out/t1.wav", "another earlier master");
    // Runs the binary with the album's options and a publish of r0 and r1 into out/. An optional
    // prefix goes in front, so a shell can exec the binary.
    const auto publish = [&] (Args prefix) {
        Args args = std::move (prefix);
        args.push_back (QUELLOR_RENDER_BINARY);
        args.insert (args.end(), album.options.begin(), album.options.end());
        args.insert (args.end(), { "--publish", (f / "plan").native(), (f / "out").native(), (f / "r0").native(), (f / "r1").native() });
        return mg::test::run (args, 600000);
    };

    // A copy cannot be written (a file-size limit under the masters' size): nothing changes.
    {
        const auto before = mg::test::snapshotOf (f / "out");
        // Under sh -c, limited becomes $0 and the binary with its arguments becomes "$@", which
        // exec runs under the lower limit. Each master holds 3 s × 44100 × 2 channels × 3 bytes =
        // 793800 bytes of samples, far above 64 blocks.
        const auto ended = publish ({ "/bin/sh", "-c", "ulimit -f 64 && exec \"$@\"", "limited" });
        // It must exit with 1, not be ended by a signal.
        EXPECT_TRUE (ended.exited() && ended.exitCode == 1) << ended.how() << "\n"
                                                            << ended.output();
        EXPECT_EQ (mg::test::snapshotOf (f / "out"), before) << ended.output();
    }
    // A target that cannot be replaced (immutable): nothing moves.
    if (::geteuid() == 0 && mg::test::run (Args { "chattr", "+i", (f / "out/t1.wav").native() }).succeeded())
    {
        const auto before = mg::test::snapshotOf (f / "out");
        const auto ended = publish ({});
        // The flag is cleared before the expectations, so the file can be removed with the scratch
        // folder whatever they find.
        mg::test::run (Args { "chattr", "-i", (f / "out/t1.wav").native() });
        EXPECT_TRUE (ended.exited() && ended.exitCode == 1) << ended.how() << "\n"
                                                            << ended.output();
        EXPECT_NE (ended.err.find ("cannot move the finished render onto"), std::string::npos) << ended.err;
        EXPECT_EQ (mg::test::snapshotOf (f / "out"), before);
    }
    else if (::geteuid() != 0 && mg::test::everyPrerequisiteRequired())
        ADD_FAILURE() << "an immutable target was not tried: it needs root (QUELLOR_REQUIRE_ALL is set)";
    else // the rows after it still run
        std::printf ("an immutable target was not tried: it needs root and a file system with the immutable flag\n");

    // Cancelled while it copies: before its moves nothing changes, after them all is new.
    {
        const auto before = mg::test::snapshotOf (f / "out");
        auto args = Args { QUELLOR_RENDER_BINARY };
        args.insert (args.end(), album.options.begin(), album.options.end());
        args.insert (args.end(), { "--publish", (f / "plan").native(), (f / "out").native(), (f / "r0").native(), (f / "r1").native() });
        // Started without waiting, so it can be signalled while it works.
        mg::test::RunningProcess p (args);
        // Once it copies, or after a while if it finished first: either way all or nothing.
        mg::test::waitFor ([&] { return mg::test::temporaryWritten (f / "out"); }, 5000, 1);
        ::kill (p.pid(), SIGTERM);
        const auto ended = p.finish (60000);
        EXPECT_TRUE (ended.exited()) << ended.how();
        const auto after = mg::test::snapshotOf (f / "out");
        // A publish that finished before the signal may exit 0. Then both masters must be the new
        // renders, never one old and one new.
        if (ended.exitCode != 0)
            EXPECT_EQ (after, before) << "a cancelled publish changed the folder";
        else
            for (const auto* name : { "t0.wav", "t1.wav" })
                EXPECT_EQ (bytesOf (f / "out" / name), bytesOf (f / "pass" / name)) << name;
        // Whichever way it ended, no temporary file is left in out/.
        EXPECT_FALSE (mg::test::temporaryWritten (f / "out"));
    }

    // Published: the masters as rendered, and the manifest.
    const auto ended = publish ({});
    ASSERT_TRUE (ended.succeeded()) << ended.how() << "\n"
                                    << ended.output();
    for (const auto* name : { "t0.wav", "t1.wav" })
        EXPECT_EQ (bytesOf (f / "out" / name), bytesOf (f / "pass" / name)) << name;
    // The manifest is written into the published folder beside the masters.
    const auto manifest = juce::JSON::parse (juce::String (bytesOf (f / "out/quellor-album.json")));
    EXPECT_EQ (manifest["masters"].size(), 2);
    // The second entry shows t1.wav, matching r1, the second result given.
    EXPECT_EQ (manifest["masters"][1]["shown"].toString(), "t1.wav");
}

TEST (StepFiles, AnAlbumIsCorrectedUntilItLandsOrSaysByHowMuchItMissed)
{
    Folder f;
    // Writes the fixture's tracks into the scratch folder. misjudgedTracks names them relative to
    // it.
    correctedalbum::writeMisjudged (f.root);
    Args args { "--assist", "--json", "--album", (f / "out").native() };
    args.insert (args.begin(), correctedalbum::misjudgedOptions.begin(), correctedalbum::misjudgedOptions.end());
    for (const auto& t : correctedalbum::misjudgedTracks)
        args.push_back ((f / t).native());
    const auto run = renderer (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A reference into run.json, read for the correction count and loudness figures.
    const auto& a = run.json["assist"];
    // The fixture: the first correction alone would have left the album off its target.
    EXPECT_GE ((int) a["corrections"], 2) << "the fixture no longer needs more than one correction: " << run.stdOut;
    // For example, a measured -13.8 against a target of -14.0 gives a miss of 0.2 LU. That is over
    // 0.1, so missedBy must be given, within 0.01 of 0.2.
    const auto miss = (double) a["measuredLufs"] - (double) a["targetLufs"];
    if (std::abs (miss) > 0.1)
    {
        ASSERT_FALSE (a["missedBy"].isVoid()) << "a miss of " << miss << " LU went unsaid: " << run.stdOut;
        EXPECT_NEAR ((double) a["missedBy"], miss, 0.01);
    }
    else
        EXPECT_TRUE (a["missedBy"].isVoid()) << run.stdOut;
    // Whatever was reported, the album must still land within 0.1 LU.
    EXPECT_LE (std::abs (miss), 0.1) << "album measured " << (double) a["measuredLufs"];

    // And the text summary says how many corrections it took.
    args.erase (std::find (args.begin(), args.end(), "--json"));
    // Removed so the text run starts with an empty out/ instead of finding the JSON run's masters.
    fs::remove_all (f / "out");
    const auto text = renderer (args);
    EXPECT_TRUE (text.stdOut.contains ("corrections)")) << text.stdOut;
}

TEST (StepFiles, AnAlbumFolderNamesTheMastersAnEarlierRunLeftThere)
{
    Folder f;
    // Three 2-second tracks, s0 to s2, with seeds 10, 11 and 12.
    for (int i = 0; i < 3; ++i)
        writeNoise (f / ("in/s" + std::to_string (i) + ".wav"), 2.0, 10u + (std::uint32_t) i);
    const auto album = [&] (int tracks) {
        Args args { "--assist", "--json", "--album", (f / "out").native() };
        for (int i = 0; i < tracks; ++i)
            args.push_back ((f / ("in/s" + std::to_string (i) + ".wav")).native());
        return renderer (args);
    };
    const auto first = album (3);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    // A fresh folder has nothing from an earlier run.
    EXPECT_EQ (first.json["leftBehind"].size(), 0);
    // Only s0 and s1 this time. s2.wav from the first run stays and must be named as left behind,
    // but the new manifest lists only the two masters made now.
    const auto second = album (2);
    ASSERT_EQ (second.exitCode, 0) << second.output;
    ASSERT_EQ (second.json["leftBehind"].size(), 1) << second.stdOut;
    EXPECT_EQ (second.json["leftBehind"][0].toString(), "s2.wav");
    EXPECT_TRUE (fs::is_regular_file (f / "out/s2.wav")) << "an earlier master was deleted";
    const auto manifest = juce::JSON::parse (juce::String (bytesOf (f / "out/quellor-album.json")));
    EXPECT_EQ (manifest["masters"].size(), 2);
}

TEST (DemoCommandLine, WritesOnlyTheFileItIsGivenAndTakesADashedNameOnlyAfterTheDashes)
{
    Folder f;
    // sh -c gets the scratch folder as $0, changes into it, then execs the demo with "$@".
    // Relative output names therefore land in the scratch folder.
    const auto demo = [&] (Args args) {
        args.insert (args.begin(), { "/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", f.root.native(), QUELLOR_DEMO_BINARY });
        return mg::test::run (args, 120000);
    };
    const auto help = demo ({ "--help" });
    EXPECT_TRUE (help.succeeded()) << help.how() << "\n"
                                   << help.output();
    EXPECT_NE (help.out.find ("OUTPUT"), std::string::npos) << help.out;
    // Before "--", a name starting with a dash is not taken as the output, so the run must fail.
    const auto dashed = demo ({ "--seconds", "1", "-x.wav" });
    EXPECT_TRUE (dashed.exited() && dashed.exitCode != 0) << dashed.how() << "\n"
                                                          << dashed.output();
    const auto outOfRange = demo ({ "--seconds", "-1", "x.wav" });
    EXPECT_TRUE (outOfRange.exited() && outOfRange.exitCode != 0) << outOfRange.how();
    // Checked after all three runs, so neither --help nor either refused run wrote anything.
    EXPECT_TRUE (fs::is_empty (f.root)) << "a refused or --help run wrote a file";

    // After "--", -x.wav is taken as the output name.
    const auto written = demo ({ "--seconds", "1", "--", "-x.wav" });
    EXPECT_TRUE (written.succeeded()) << written.how() << "\n"
                                      << written.output();
    // One second at 48000 Hz × 2 channels × 3 bytes is 288000 bytes of samples. The file must be
    // larger, since it also has a header.
    EXPECT_GT (fs::file_size (f / "-x.wav"), 48000u * 2u * 3u) << "a second of 24-bit stereo";
}
