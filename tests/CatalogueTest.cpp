// A catalogue mastered on a Slurm cluster (a one-node cluster the test starts
// itself) comes out byte for byte as the renderer's --album masters it on one
// machine; a failed track stops only its album; a cancelled run, run again,
// makes only what is missing. And the album's steps refuse an analysis that
// no longer matches what it was made from.
#include "CorrectedAlbum.h"
#include "FolderSnapshot.h"
#include "Prerequisite.h"
#include "ProcessRunner.h"
#include "RenderRunner.h"
#include "ScopedEnv.h"
#include "ScratchFolder.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include <pwd.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using Folder = mg::test::ScratchFolder;
using mg::test::bytesOf;

void writeNoise (const fs::path& file, double seconds, std::uint32_t seed)
{
    // Making the parent folders first lets callers name files under folders that do not exist yet,
    // such as "in/…", and does nothing when the folders are already there.
    fs::create_directories (file.parent_path());
    // Two channels of pink noise at -16, 48000 Hz and 24 bits. They use seed and seed + 1, so the
    // channels differ. Callers space their seeds at least two apart (9 then 11, 41 then 43…) so
    // that no two tracks share a channel.
    renderrunner::writeAudio (juce::File (file.native()),
                              { testsignals::pinkNoise (-16.0, 48000.0, seconds, seed), testsignals::pinkNoise (-16.0, 48000.0, seconds, seed + 1) },
                              48000.0, 24);
}

mg::test::Ended renderer (Args args)
{
    // The binary goes in as the first argument, so callers pass only options. `args` is taken by
    // value, so this insert never touches the caller's vector.
    args.insert (args.begin(), QUELLOR_RENDER_BINARY);
    return mg::test::run (args, 300000);
}

/** The masters --album makes of these tracks on one machine, in `folder`. */
void masterOnOneMachine (const std::vector<fs::path>& tracks, const fs::path& folder)
{
    // The one-machine run is built as --assist, the shared correctedalbum::options, --album, the
    // folder, "--" and then the tracks. The catalogue passes the same correctedalbum::options
    // after its own "--", and that is what makes a byte-for-byte comparison of the two fair.
    Args args { "--assist" };
    args.insert (args.end(), correctedalbum::options.begin(), correctedalbum::options.end());
    args.insert (args.end(), { "--album", folder.native(), "--" });
    for (const auto& t : tracks)
        args.push_back (t.native());
    const auto ended = renderer (args);
    // ASSERT_TRUE in a void helper returns only from this helper. The calling test goes on, and it
    // then fails at its byte comparisons against the missing one-machine masters.
    ASSERT_TRUE (ended.succeeded()) << ended.how() << "\n"
                                    << ended.output();
}

/** A one-node cluster of the test's own, for every test of the suite. */
class Catalogue : public ::testing::Test
{
protected:
    // This state is shared by every test of the suite. The folder is named after the process id,
    // so two runs of the suite at once do not share a cluster folder.
    static inline fs::path clusterDir;
    // SLURM_CONF is the variable Slurm's commands read to find slurm.conf. The scontrol, squeue
    // and scancel calls below are run by bare name and rely on it to reach this cluster rather
    // than another.
    static inline std::unique_ptr<mg::test::ScopedEnv> conf;
    // Empty when the cluster started; otherwise the reason it did not. SetUp hands that reason to
    // each test, because a failure here in SetUpTestSuite would not show as a per-test result.
    static inline std::string notStarted;

    static void SetUpTestSuite()
    {
        clusterDir = fs::temp_directory_path() / ("quellor-slurm-" + std::to_string (::getpid()));
        const auto started = mg::test::run (Args { QUELLOR_SLURM_CLUSTER, "start", clusterDir.native() }, 60000);
        // The failure is recorded rather than asserted. SLURM_CONF is still set below, so
        // TearDownTestSuite has the same state to undo either way.
        if (! started.succeeded())
            notStarted = "the test's Slurm cluster did not start (" + started.how() + "): " + started.err;
        conf = std::make_unique<mg::test::ScopedEnv> ("SLURM_CONF", (clusterDir / "slurm.conf").native());
    }

    static void TearDownTestSuite()
    {
        // Stop is attempted even when start failed. Its result is ignored, because teardown has
        // nothing left to report to.
        mg::test::run (Args { QUELLOR_SLURM_CLUSTER, "stop", clusterDir.native() }, 60000);
        conf.reset();
        // The error_code overload keeps remove_all from throwing on a folder that is missing or
        // only half there.
        std::error_code ignored;
        fs::remove_all (clusterDir, ignored);
    }

    void SetUp() override
    {
        // Only the TEST_F tests of this fixture pass through here. AlbumSteps is a plain TEST,
        // calls the renderer directly and needs no cluster.
        if (! notStarted.empty())
            QUELLOR_SKIP_OR_FAIL (notStarted);
    }

    /** Writes the list (album folder, tab, track); the catalogue's command line over it. */
    static Args catalogueArgs (const Folder& f, const std::vector<std::pair<fs::path, fs::path>>& tracks, Args extra)
    {
        {
            // The inner braces close the stream, so list.tsv is flushed and complete before the
            // catalogue is started on it.
            std::ofstream list (f / "list.tsv");
            // One line per track: album folder, a tab, then the track. Lines naming the same
            // folder make one album. Albums are numbered 0, 1… in the order they first appear, as
            // the tests' "album 0"/"album 1" checks expect.
            for (const auto& [folder, track] : tracks)
                list << folder.native() << '\t' << track.native() << '\n';
        }
        // The order is --work, --renderer, the test's extra options, the list file, then "--"
        // followed by the options shared with masterOnOneMachine.
        Args args { QUELLOR_CATALOGUE, "--work", (f / "work").native(), "--renderer", QUELLOR_RENDER_BINARY };
        args.insert (args.end(), extra.begin(), extra.end());
        args.insert (args.end(), { (f / "list.tsv").native(), "--" });
        args.insert (args.end(), correctedalbum::options.begin(), correctedalbum::options.end());
        return args;
    }

    /** Writes the list and runs the catalogue. */
    static mg::test::Ended catalogue (const Folder& f, const std::vector<std::pair<fs::path, fs::path>>& tracks, Args extra)
    {
        // This limit (600000) is twice the renderer's (300000), because a catalogue run waits on
        // several renders.
        return mg::test::run (catalogueArgs (f, tracks, std::move (extra)), 600000);
    }

    /** Sets how long the controller keeps a finished job's record, in seconds. */
    static void keepRecordsFor (int seconds)
    {
        const auto conf = clusterDir / "slurm.conf";
        auto text = bytesOf (conf);
        // Only the first "MinJobAge=" is changed, and the ASSERT returns from this helper if there
        // is none.
        const auto at = text.find ("MinJobAge=");
        ASSERT_NE (at, std::string::npos);
        // The value is replaced up to the end of its line: "MinJobAge=300\n" with 2 becomes
        // "MinJobAge=2\n". If the line is the last one and has no newline, find gives npos, and
        // replace clamps the count to the rest of the text.
        text.replace (at, text.find ('\n', at) - at, "MinJobAge=" + std::to_string (seconds));
        // The temporary stream is written and closed by the end of this statement, before scontrol
        // is asked to reread the file.
        std::ofstream (conf, std::ios::trunc) << text;
        // scontrol reconfigure makes the running controller reread slurm.conf, so the new
        // MinJobAge applies without a restart.
        const auto reconfigured = mg::test::run (Args { "scontrol", "reconfigure" }, 60000);
        ASSERT_TRUE (reconfigured.succeeded()) << reconfigured.how() << "\n"
                                               << reconfigured.output();
    }

    static void cancelEverything()
    {
        // When getpwuid finds no entry for this uid, the user name falls back to "root".
        const auto* me = ::getpwuid (::getuid());
        // --full sends the signal to the batch shell and all of its children as well, not just to
        // the job's steps.
        mg::test::run (Args { "scancel", "--full", "--user=" + std::string (me != nullptr ? me->pw_name : "root") });
        // squeue -h prints no header, so empty output means the cluster holds no jobs at all.
        ASSERT_TRUE (mg::test::waitFor ([] { return mg::test::run (Args { "squeue", "-h" }).out.empty(); }, 60000));
    }
};
} // namespace

TEST_F (Catalogue, MastersEveryAlbumAsOneMachineWould)
{
    Folder f;
    // Album A misses its first landing, so its correction pass runs; album B has two tracks of its own.
    const std::vector<fs::path> a { f / "in/a1.wav", f / "in/a2.wav", f / "in/a3.wav" }, b { f / "in/b1.wav", f / "in/b2.wav" };
    correctedalbum::writeBright (a[0], 4.0, 1);
    correctedalbum::writeBright (a[1], 5.0, 5);
    writeNoise (a[2], 3.0, 9);
    writeNoise (b[0], 4.0, 11);
    correctedalbum::writeBright (b[1], 3.0, 13);

    std::vector<std::pair<fs::path, fs::path>> list;
    for (const auto& t : a)
        list.emplace_back (f / "A", t);
    for (const auto& t : b)
        list.emplace_back (f / "B", t);
    // With --wait the catalogue returns only when every album has ended. Without it, as in the
    // cancel test, it returns once its jobs are submitted.
    const auto ended = catalogue (f, list, { "--wait" });
    ASSERT_TRUE (ended.succeeded()) << ended.how() << "\n"
                                    << ended.output();
    EXPECT_NE (ended.out.find ("album 0 '" + (f / "A").native() + "': done"), std::string::npos) << ended.out;
    EXPECT_NE (ended.out.find ("album 1 '" + (f / "B").native() + "': done"), std::string::npos) << ended.out;
    // This checks that album A's second plan marks renders as true, which shows the correction
    // pass was planned and not skipped.
    ASSERT_NE (bytesOf (f / "work/album-0/plan2").find ("\"renders\": true"), std::string::npos) << "album A's correction did not run";

    masterOnOneMachine (a, f / "oneA");
    masterOnOneMachine (b, f / "oneB");
    for (const auto& [cluster, one, tracks] : { std::tuple { f / "A", f / "oneA", a }, std::tuple { f / "B", f / "oneB", b } })
    {
        // Each album folder must hold its masters plus quellor-album.json and nothing else. For A
        // that is 3 + 1 = 4 entries.
        EXPECT_EQ (mg::test::snapshotOf (cluster).size(), tracks.size() + 1) << "nothing but the masters and the manifest in " << cluster;
        EXPECT_TRUE (bytesOf (cluster / "quellor-album.json") == bytesOf (one / "quellor-album.json")) << "the manifests differ";
        for (const auto& t : tracks)
        {
            const auto master = bytesOf (cluster / t.filename());
            // The size floor keeps two equally empty or near-empty files from passing the byte
            // comparison below.
            EXPECT_GT (master.size(), 44u) << t;
            EXPECT_TRUE (master == bytesOf (one / t.filename())) << t << ": the cluster's master differs from --album's";
        }
    }
}

TEST_F (Catalogue, AnUnreadableTrackStopsOnlyItsAlbum)
{
    Folder f;
    writeNoise (f / "in/good.wav", 3.0, 1);
    writeNoise (f / "in/other.wav", 3.0, 3);
    {
        std::ofstream junk (f / "in/junk.wav");
        junk << "this is not audio at all, just text";
    }
    // The junk track is listed first, in album C. That makes C album 0 and junk its analysis 0,
    // hence the analyse-0.log path below.
    const auto ended = catalogue (f, { { f / "C", f / "in/junk.wav" }, { f / "C", f / "in/good.wav" }, { f / "D", f / "in/other.wav" } }, { "--wait" });
    // Exit status 1 is what these tests see when some album failed or missed while the run itself
    // completed. A list refused outright gives 2 instead.
    EXPECT_EQ (ended.exitCode, 1) << ended.how() << "\n"
                                  << ended.output();

    const auto log = (f / "work/album-0/logs/analyse-0.log").native();
    EXPECT_NE (ended.out.find ("FAILED at analyse of '" + (f / "in/junk.wav").native() + "'"), std::string::npos) << ended.out;
    EXPECT_NE (ended.out.find ("log: " + log), std::string::npos) << ended.out;
    // The log keeps the renderer's own error, while the summary line only points to it.
    EXPECT_NE (bytesOf (log).find ("not a WAV, AIFF or FLAC file"), std::string::npos) << bytesOf (log);
    // The album stopped before its plan: nothing of it rendered, its folder never made.
    EXPECT_FALSE (fs::exists (f / "work/album-0/plan"));
    EXPECT_FALSE (fs::exists (f / "work/album-0/pass1"));
    EXPECT_FALSE (fs::exists (f / "C"));
    // The other album finished.
    EXPECT_NE (ended.out.find ("album 1 '" + (f / "D").native() + "': done"), std::string::npos) << ended.out;
    // Album D must be published complete despite C's failure: two entries, the master and the
    // manifest.
    EXPECT_TRUE (fs::is_regular_file (f / "D/other.wav"));
    EXPECT_EQ (mg::test::snapshotOf (f / "D").size(), 2u) << "the master and the manifest";
}

TEST_F (Catalogue, ACancelledRunMakesOnlyWhatIsMissingWhenRunAgain)
{
    Folder f;
    const std::vector<fs::path> tracks { f / "in/e1.wav", f / "in/e2.wav", f / "in/e3.wav" };
    for (size_t i = 0; i < tracks.size(); ++i)
        correctedalbum::writeBright (tracks[i], 6.0, (std::uint32_t) (1 + 4 * i));
    std::vector<std::pair<fs::path, fs::path>> list;
    for (const auto& t : tracks)
        list.emplace_back (f / "E", t);

    // One render at a time, and cancelled once the first is done.
    const auto submitted = catalogue (f, list, { "--throttle", "1" });
    ASSERT_TRUE (submitted.succeeded()) << submitted.how() << "\n"
                                        << submitted.output();
    // results1/0 is taken as the sign that the first track's render has finished.
    const auto firstResult = f / "work/album-0/results1/0";
    ASSERT_TRUE (mg::test::waitFor ([&] { return fs::exists (firstResult); }, 300000)) << "the first render never finished";
    cancelEverything();
    ASSERT_FALSE (fs::exists (f / "E")) << "the album was published before it was cancelled";

    // What was done before the cancel: its results and renders stay as they are.
    std::map<fs::path, fs::file_time_type> done;
    // Every file already made in analysis, results1 and pass1 is recorded with its modification
    // time. A rerun that rewrote any of them would change that time.
    for (const auto* folder : { "analysis", "results1", "pass1" })
        for (const auto& e : fs::directory_iterator (f / "work/album-0" / folder))
            done[e.path()] = fs::last_write_time (e.path());
    ASSERT_FALSE (done.empty());
    // The test needs fewer renders than tracks (3). If every render was already done before the
    // cancel, the rerun could not show that it makes only what is missing.
    const auto rendered = (size_t) std::count_if (done.begin(), done.end(), [] (const auto& d) { return d.first.parent_path().filename() == "pass1"; });
    EXPECT_LT (rendered, tracks.size()) << "everything was rendered before the cancel";

    const auto again = catalogue (f, list, { "--wait" });
    ASSERT_TRUE (again.succeeded()) << again.how() << "\n"
                                    << again.output();
    // The time stamps must be unchanged, which proves the second run reused these files rather
    // than writing them again.
    for (const auto& [file, when] : done)
        EXPECT_TRUE (fs::last_write_time (file) == when) << file << " was made again";

    masterOnOneMachine (tracks, f / "one");
    for (const auto& t : tracks)
        EXPECT_TRUE (bytesOf (f / "E" / t.filename()) == bytesOf (f / "one" / t.filename())) << t;
}

TEST (AlbumSteps, AnAnalysisThatNoLongerMatchesIsRefused)
{
    Folder f;
    writeNoise (f / "a.wav", 2.0, 1);
    writeNoise (f / "b.wav", 2.0, 3);
    for (const auto* t : { "a", "b" })
    {
        const auto ended = renderer ({ "--analyse", (f / (std::string (t) + ".wav")).native(), (f / (std::string (t) + ".analysis")).native() });
        ASSERT_TRUE (ended.succeeded()) << ended.output();
    }
    // Every call writes its plan to the same f/plan, overwriting the last one. `extra` goes after
    // the analysis files.
    const auto plan = [&] (const std::string& analysis, Args extra = {}) {
        Args args { "--plan", (f / "plan").native(), (f / analysis).native() };
        args.insert (args.end(), extra.begin(), extra.end());
        return renderer (args);
    };
    // A good analysis plans successfully, so the refusals below come only from what each case
    // changes.
    ASSERT_TRUE (plan ("a.analysis").succeeded());

    // Each case starts again from these bytes rather than from the file the previous case left.
    const auto original = bytesOf (f / "b.analysis");
    const auto put = [&] (const std::string& bytes) { std::ofstream (f / "b.analysis", std::ios::binary) << bytes; };
    struct Case
    {
        const char* what;
        std::function<void()> change;
        const char* message;
    };
    const Case cases[] = {
        { "written by another version", [&] { auto s = original; s.replace (s.find (" 2 "), 3, " 7 "); put (s); }, "was written by another version of the renderer (format 7" },
        { "cut short", [&] { put (original.substr (0, original.size() / 2)); }, "is cut short or damaged" },
        { "one byte changed", [&] { auto s = original; s[s.size() - 3] ^= 1; put (s); }, "is damaged (its checksum does not match)" },
        { "not an analysis", [&] { put ("RIFF...."); }, "is not a Quellor analysis file" },
        { "its track changed", [&] { put (original); fs::last_write_time (f / "b.wav", fs::last_write_time (f / "b.wav") + std::chrono::seconds (1)); },
          "has changed since it was analysed; analyse it again" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        const auto ended = plan ("b.analysis");
        // Each refusal must end with status 1 and the case's own message on stderr.
        EXPECT_EQ (ended.exitCode, 1) << ended.how();
        EXPECT_NE (ended.err.find (c.message), std::string::npos) << ended.err;
    }

    // Two tracks of one name: their masters would collide.
    fs::create_directories (f / "other");
    // A byte-identical copy in another folder has a valid analysis of its own. The plan is still
    // refused, because both masters would be named a.wav.
    fs::copy_file (f / "a.wav", f / "other/a.wav");
    ASSERT_TRUE (renderer ({ "--analyse", (f / "other/a.wav").native(), (f / "other.analysis").native() }).succeeded());
    const auto twice = renderer ({ "--plan", (f / "plan2").native(), (f / "a.analysis").native(), (f / "other.analysis").native() });
    EXPECT_EQ (twice.exitCode, 1);
    EXPECT_NE (twice.err.find ("two tracks are named 'a.wav'; their masters would share one name"), std::string::npos) << twice.err;

    // Made with other settings than the plan's.
    const auto other = plan ("a.analysis", { "--target", "cd" });
    EXPECT_EQ (other.exitCode, 1);
    EXPECT_NE (other.err.find ("was analysed with other settings than these"), std::string::npos) << other.err;
}

TEST_F (Catalogue, AWrongAlbumRefusesTheWholeListBeforeAnythingIsSubmitted)
{
    Folder f;
    writeNoise (f / "in/g1.wav", 2.0, 1);
    writeNoise (f / "in/g2.wav", 2.0, 3);
    // "plain" is an ordinary file, used by the case where an album folder is a file.
    std::ofstream (f / "plain") << "a file";
    struct Case
    {
        const char* what;
        std::vector<std::pair<fs::path, fs::path>> list;
        const char* message;
    };
    // The first case puts a good album ahead of a bad one. The checks that "ok" and "work" never
    // appear show the whole list is checked before anything starts.
    const Case cases[] = {
        { "an album whose folder holds its tracks, after a good one", { { f / "ok", f / "in/g1.wav" }, { f / "in", f / "in/g2.wav" } }, "is the folder of its track" },
        { "that folder spelt another way", { { f / "in/../in/./", f / "in/g1.wav" } }, "is the folder of its track" },
        { "an album folder that is a file", { { f / "plain", f / "in/g1.wav" } }, "is a file, not a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The snapshot of "in" must still match after the run, so a refused list has written
        // nothing beside its tracks.
        const auto before = mg::test::snapshotOf (f / "in");
        const auto ended = catalogue (f, c.list, { "--wait" });
        // Exit status 2 marks a list refused as a whole, unlike the 1 of a run whose albums were
        // tried.
        EXPECT_TRUE (ended.exited() && ended.exitCode == 2) << ended.how() << "\n"
                                                            << ended.output();
        EXPECT_NE (ended.err.find (c.message), std::string::npos) << ended.err;
        EXPECT_NE (ended.err.find ("nothing was submitted"), std::string::npos) << ended.err;
        EXPECT_TRUE (mg::test::run (Args { "squeue", "-h" }).out.empty()) << "a job was submitted";
        EXPECT_EQ (mg::test::snapshotOf (f / "in"), before);
        EXPECT_FALSE (fs::exists (f / "work"));
        EXPECT_FALSE (fs::exists (f / "ok"));
    }
}

TEST_F (Catalogue, OneFolderWrittenTwoWaysIsOneAlbum)
{
    Folder f;
    const std::vector<fs::path> tracks { f / "in/c1.wav", f / "in/c2.wav" };
    writeNoise (tracks[0], 3.0, 21);
    correctedalbum::writeBright (tracks[1], 3.0, 23);
    // The second entry adds a trailing slash to the same folder. Both tracks must land in one
    // album 0, and no "album 1" line may appear.
    const auto ended = catalogue (f, { { f / "out/C", tracks[0] }, { fs::path ((f / "out/C").native() + "/"), tracks[1] } }, { "--wait" });
    ASSERT_TRUE (ended.succeeded()) << ended.how() << "\n"
                                    << ended.output();
    EXPECT_NE (ended.out.find ("album 0 '" + (f / "out/C").native() + "': done"), std::string::npos) << ended.out;
    EXPECT_EQ (ended.out.find ("album 1"), std::string::npos) << ended.out;
    masterOnOneMachine (tracks, f / "one");
    for (const auto& t : tracks)
        EXPECT_TRUE (bytesOf (f / "out/C" / t.filename()) == bytesOf (f / "one" / t.filename())) << t;
}

TEST_F (Catalogue, APublishThatCannotFinishLeavesTheAlbumFolderAsItWas)
{
    Folder f;
    const std::vector<fs::path> tracks { f / "in/p1.wav", f / "in/p2.wav" };
    writeNoise (tracks[0], 3.0, 31);
    writeNoise (tracks[1], 3.0, 33);
    struct Case
    {
        const char* what;
        // When prepare returns false, the case cannot be set up here and is reported as not tried
        // rather than run.
        std::function<bool (const fs::path&)> prepare; // the album folder made as the case needs; false: not possible here
        std::function<void (const fs::path&)> undo;
    };
    const Case cases[] = {
        { "a folder in a master's place",
          [&] (const fs::path& out) { fs::create_directories (out / "p2.wav"); std::ofstream (out / "p1.wav") << "an earlier master"; return true; },
          [] (const fs::path&) {} },
        { "a master that cannot be replaced (immutable)",
          [&] (const fs::path& out) {
              fs::create_directories (out);
              std::ofstream (out / "p1.wav") << "an earlier master";
              std::ofstream (out / "p2.wav") << "an earlier master too";
              // chattr +i needs root. The case runs only when this process is root and the flag
              // was actually set.
              return ::geteuid() == 0 && mg::test::run (Args { "chattr", "+i", (out / "p2.wav").native() }).succeeded(); },
          [] (const fs::path& out) { mg::test::run (Args { "chattr", "-i", (out / "p2.wav").native() }); } },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own folder, out0 then out1, so one case's leftovers cannot shape the
        // next.
        const auto out = f / ("out" + std::to_string (n++));
        if (! c.prepare (out))
        {
            if (::geteuid() != 0 && mg::test::everyPrerequisiteRequired())
                ADD_FAILURE() << "not tried: " << c.what << " needs root (QUELLOR_REQUIRE_ALL is set)";
            else
                std::printf ("not tried: %s needs root and a file system with the immutable flag\n", c.what);
            continue;
        }
        const auto before = mg::test::snapshotOf (out);
        const auto ended = catalogue (f, { { out, tracks[0] }, { out, tracks[1] } }, { "--wait" });
        // The immutable flag is cleared before any check so that the file can be removed
        // afterwards.
        c.undo (out);
        EXPECT_TRUE (ended.exited() && ended.exitCode == 1) << ended.how() << "\n"
                                                            << ended.output();
        // The failure is reported at the finish step, the one that publishes the album.
        EXPECT_NE (ended.out.find ("': FAILED at finish (exit status 1; log: "), std::string::npos) << ended.out;
        EXPECT_EQ (mg::test::snapshotOf (out), before) << "the album folder holds a mix of masters";
        // The work folder is removed because a rerun reuses earlier results, as the cancel test
        // shows. Keeping them would let this case's results carry into the next.
        fs::remove_all (f / "work");
    }
}

namespace
{
/** The process id of a running renderer whose command line holds `word`, or 0. */
pid_t rendererWith (const std::string& word)
{
    for (const auto& e : fs::directory_iterator ("/proc"))
    {
        // Only /proc entries named entirely with digits are processes; the others are skipped.
        const auto name = e.path().filename().native();
        if (name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        auto line = bytesOf (e.path() / "cmdline");
        // cmdline separates its arguments with NUL bytes. Turning them into spaces lets one find
        // search the whole line.
        std::replace (line.begin(), line.end(), '\0', ' ');
        // A match needs the renderer's name, --apply and `word` all on one command line. The first
        // match found is returned.
        if (line.find ("quellor-render") != std::string::npos && line.find ("--apply") != std::string::npos && line.find (word) != std::string::npos)
            return (pid_t) std::stoi (name);
    }
    return 0;
}
} // namespace

TEST_F (Catalogue, SaysHowEachTaskEndedAfterTheControllerForgetsItAndClearsWhatAKillLeft)
{
    Folder f;
    // Album K's second track is long enough to be killed while it renders.
    const std::vector<fs::path> k { f / "in/k1.wav", f / "in/k2.wav" }, l { f / "in/l1.wav" };
    writeNoise (k[0], 3.0, 41);
    // At 60 seconds, k2 renders long enough to be found and killed mid-render.
    correctedalbum::writeBright (k[1], 60.0, 43);
    writeNoise (l[0], 3.0, 45);
    // Records of finished jobs are dropped within seconds: the summary must not need them.
    keepRecordsFor (2);
    struct Restore
    {
        // The destructor sets 3600 back even when an ASSERT below returns early, so later tests
        // keep records as before.
        ~Restore() { keepRecordsFor (3600); }
    } restore;

    // RunningProcess starts the catalogue without waiting. finish collects it after the kill.
    mg::test::RunningProcess run (catalogueArgs (f, { { f / "K", k[0] }, { f / "K", k[1] }, { f / "L", l[0] } }, { "--wait" }));
    pid_t victim = 0;
    // The catalogue says little until the end: its output waits in the pipe meanwhile.
    ASSERT_TRUE (mg::test::waitFor ([&] { return (victim = rendererWith ("k2.wav")) != 0 && mg::test::temporaryWritten (f / "work"); }, 300000))
        << "k2.wav's render never started";
    ::kill (victim, SIGKILL);
    const auto ended = run.finish (600000);
    EXPECT_TRUE (ended.exited() && ended.exitCode == 1) << ended.how() << "\n"
                                                        << ended.output();
    // The summary must name the track, the step and the signal itself, even though the job's
    // record may already be gone.
    EXPECT_NE (ended.out.find ("album 0 '" + (f / "K").native() + "': FAILED at render of '" + k[1].native() + "' (killed by SIGKILL; log: "),
               std::string::npos)
        << ended.out;
    EXPECT_NE (ended.out.find ("album 1 '" + (f / "L").native() + "': done"), std::string::npos) << ended.out;
    EXPECT_FALSE (fs::exists (f / "K")) << "a failed album was published";

    // Run again: the album finishes, and what the kill left is gone.
    const auto again = catalogue (f, { { f / "K", k[0] }, { f / "K", k[1] }, { f / "L", l[0] } }, { "--wait" });
    EXPECT_TRUE (again.succeeded()) << again.how() << "\n"
                                    << again.output();
    EXPECT_NE (again.out.find ("album 0 '" + (f / "K").native() + "': done"), std::string::npos) << again.out;
    // After the rerun the work folder must hold no temporary, showing that what the kill left was
    // cleared.
    EXPECT_FALSE (mg::test::temporaryWritten (f / "work")) << "a killed render's temporary is still in the work folder";
}

TEST_F (Catalogue, AnAlbumThatMissesItsTargetIsReportedMissedNotDone)
{
    Folder f;
    // Far too quiet for the target even with every gain at its largest.
    const auto track = f / "in/quiet.wav";
    fs::create_directories (track.parent_path());
    // At -60, six times quieter in level terms than writeNoise's -16, the track cannot reach the
    // target, which the expected message gives as -8.0 LUFS.
    renderrunner::writeAudio (juce::File (track.native()),
                              { testsignals::pinkNoise (-60.0, 48000.0, 3.0, 51), testsignals::pinkNoise (-60.0, 48000.0, 3.0, 52) }, 48000.0, 24);
    const auto ended = catalogue (f, { { f / "M", track } }, { "--wait" });
    // A missed target ends with status 1, like a failure, but the album is still published.
    EXPECT_TRUE (ended.exited() && ended.exitCode == 1) << ended.how() << "\n"
                                                        << ended.output();
    EXPECT_NE (ended.out.find ("album 0 '" + (f / "M").native() + "': MISSED its target: "), std::string::npos) << ended.out;
    EXPECT_NE (ended.out.find ("; missed the target (-8.0 LUFS) by -"), std::string::npos) << ended.out;
    // Published all the same, as --album would, with the miss in its manifest.
    EXPECT_TRUE (fs::is_regular_file (f / "M/quiet.wav"));
    const auto manifest = juce::JSON::parse (juce::String (bytesOf (f / "M/quellor-album.json")));
    // missedBy must be negative by more than 0.1 here, so the manifest records how far below the
    // target the album ended.
    EXPECT_LT ((double) manifest["missedBy"], -0.1) << bytesOf (f / "M/quellor-album.json");
}
