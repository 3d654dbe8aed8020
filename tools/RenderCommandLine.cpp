/*
 * Turns the command line into RenderOptions in two stages. First the CLI11 parse runs, where each
 * option's callback checks its own value and writes it into the options. Then checkCombination
 * checks the options against one another and against the number of files, and fills in the paths.
 * Any check refuses by throwing Refused with a one-line reason, and parseArguments returns that
 * reason, so the first refusal is the only message. wantsJson reads the raw arguments alone, so it
 * can answer even when parsing fails.
 */
#include "tools/RenderCommandLine.h"
#include "tools/RenderOptionsDeclaration.h"

#include "base/NearestWords.h"
#include "base/Text.h"

#include <cmath>

namespace mg::render
{
namespace
{
    /** A value the command line refuses, with the one-line reason. */
    struct Refused
    {
        // The whole message for the user; parseArguments returns it unchanged as the error.
        juce::String why;
    };

    /** ", not 'VALUE'" for a value that was given. */
    juce::String notThat (const std::string& v) { return v.empty() ? juce::String() : ", not '" + textOf (v) + "'"; }

    // Refuses text parseNumber cannot read, a value outside lowest..highest, or a fraction when
    // whole is set; "--tempo 400" gives "--tempo needs beats per minute from 30 to 300, not
    // '400'".
    double number (const std::string& v, double lowest, double highest, const juce::String& needs, bool whole = false)
    {
        double n = 0;
        if (! parseNumber (textOf (v), n) || n < lowest || n > highest || (whole && n != std::floor (n)))
            throw Refused { needs + notThat (v) };
        return n;
    }

    // The word's index in words as choiceFromWord matches it; on no match the message lists every
    // word, and adds a "did you mean" when nearestWords finds close ones.
    int choice (const std::string& v, const juce::StringArray& words, const char* option)
    {
        const auto index = choiceFromWord (textOf (v), words);
        if (index < 0)
        {
            const auto near = nearestWords (textOf (v), words);
            throw Refused { juce::String (option) + " must be " + listed (words) + notThat (v)
                            + (near.isEmpty() ? juce::String() : " (did you mean " + listed (near) + "?)") };
        }
        return index;
    }

    // An empty value is refused with needs; any other is made absolute with absolutePath.
    Path file (const std::string& v, const char* needs)
    {
        if (v.empty())
            throw Refused { needs };
        return absolutePath (v);
    }

    /** What the options ask for as a whole: the files each use needs, and
        options that only go with others. */
    std::optional<juce::String> checkCombination (const std::vector<std::string>& files, RenderOptions& out)
    {
        using Step = RenderOptions::Step;
        // True when any of the three options that choose the eight bars holds a value.
        const auto bars = out.listenFrom || out.tempo || out.barsOf;
        // A step run takes no album or listening options, and its file count depends on the step:
        // --analyse exactly 2, --apply exactly 3, --plan at least 2, --correct and --publish at
        // least 3.
        if (out.step != Step::none)
        {
            if (out.album || out.listen || bars)
                return juce::String ("--analyse, --plan, --apply, --correct and --publish are the steps of an album: no --album, --listen, --listen-from, --tempo or --bars-of");
            const auto count = files.size();
            const auto wrong = (out.step == Step::analyse && count != 2) || (out.step == Step::plan && count < 2)
                               || (out.step == Step::apply && count != 3) || (out.step == Step::correct && count < 3)
                               || (out.step == Step::publish && count < 3);
            if (wrong)
                return juce::String ("the steps take: --analyse TRACK ANALYSIS, --plan PLAN ANALYSIS..., --apply PLAN TRACK OUTPUT, --correct PLAN NEXT RESULT..., --publish PLAN OUTDIR RESULT...");
            // Among the steps only --apply takes --result.
            if (out.result && out.step != Step::apply)
                return juce::String ("--result goes with --apply");
            if (out.report || out.codecCheck)
                return juce::String ("--report and --codec-check go with a render; the steps make neither");
            if (out.monoAsSingle)
                return juce::String ("--mono-loudness single is for a render of one file; the steps read mono tracks as dual mono");
            // Kept in the order given, which the usage text gives as each step's roles, e.g.
            // --apply PLAN TRACK OUTPUT; an empty name throws Refused, which parseArguments
            // catches.
            for (const auto& f : files)
                out.stepFiles.push_back (file (f, "a file name is empty"));
            return {};
        }
        // Outside the steps --result is refused whatever else was given.
        if (out.result)
            return juce::String ("--result goes with --apply");
        // Checked before the album branch, so an album without --assist that also gives --target
        // gets this message rather than the album's own one.
        if (! out.assist && (out.listen || bars || out.target || out.intensity || out.codecSafe))
            return juce::String ("--listen, --listen-from, --tempo, --bars-of, --target, --intensity and --codec-safe go with --assist");
        // Only an explicit --listen whole clashes here; the bars options alone are allowed.
        if (out.listen == RenderOptions::Listen::whole && bars)
            return juce::String ("--listen whole hears the whole file; --listen-from, --tempo and --bars-of choose eight bars");

        // An album takes every file after OUTDIR as a track, at least one, and refuses options
        // that concern one file's render or eight bars.
        if (out.album)
        {
            out.timeline = true; // for the album's report
            if (out.report)
                return juce::String ("--album writes its report into OUTDIR as report.html; --report is for a render of one file");
            if (out.codecSafe)
                return juce::String ("--codec-safe is for a render of one file: an album's ceiling is one for all its tracks");
            if (out.monoAsSingle)
                return juce::String ("--mono-loudness single is for a render of one file; an album reads mono tracks as dual mono");
            if (! out.assist)
                return juce::String ("--album goes with --assist: it finds one setting for all the tracks");
            // Both an explicit --listen bars and any bars option are refused, since the album is
            // heard whole.
            if (out.listen == RenderOptions::Listen::bars || bars)
                return juce::String ("--album hears every track whole; --listen bars, --listen-from, --tempo and --bars-of do not apply");
            if (files.empty())
                return juce::String ("--album OUTDIR needs the tracks after it (see --help)");
            // Tracks keep the order given; an empty name is refused.
            for (const auto& f : files)
                out.tracks.push_back (file (f, "a track's name is empty"));
            return {};
        }

        // A single render needs exactly input then output.
        if (files.size() != 2)
            return juce::String ("expected an input and an output file (see --help)");
        out.input = file (files[0], "a file name is empty");
        out.output = file (files[1], "a file name is empty");
        // The timeline is kept only when a report will use it.
        out.timeline = out.report.has_value();
        return {};
    }
}

namespace commandline
{
    namespace
    {
        using Policy = CLI::MultiOptionPolicy;

        /** An option with a value; given again, the last value counts. */
        CLI::Option* value (CLI::App& app, const char* name, const char* shape, const char* group, const char* help,
                            std::function<void (const std::string&)> apply)
        {
            // TakeLast: with --bits 16 --bits 24 the callback is given 24.
            return app.add_option_function<std::string> (name, std::move (apply), help)->type_name (shape)->group (group)->multi_option_policy (Policy::TakeLast);
        }

        CLI::Option* flag (CLI::App& app, const char* name, const char* group, const char* help, std::function<void()> apply)
        {
            return app.add_flag_callback (name, std::move (apply), help)->group (group);
        }

        // Options for every run: help, version, parameters, output depth, loudness reading, codec
        // check, report, JSON and progress.
        void declareGeneral (CLI::App& app, RenderOptions& out)
        {
            // Declared as a plain flag because declare turns the library's own help flag off;
            // parseArguments then skips the combination checks.
            flag (app, "-h,--help", general, "print this help and exit", [&out] { out.help = true; });
            flag (app, "--version", general, "print the version and the commit it was built from, and exit", [&out] { out.version = true; });
            flag (app, "--manual-page", general, "print this help as the manual page quellor-render(1), in man's markup", [&out] { out.manualPage = true; });
            // TakeAll with no extra args: each --set takes one ID=VALUE, and every one given is
            // kept in order.
            app.add_option_function<std::vector<std::string>> (
                   "--set",
                   [&out] (const std::vector<std::string>& sets) {
                       for (const auto& s : sets)
                       {
                           const auto v = textOf (s);
                           // Split at the first '=', so a value may itself hold '='; the id is
                           // trimmed, the value kept as typed.
                           if (! v.containsChar ('='))
                               throw Refused { "--set needs ID=VALUE" };
                           const auto id = v.upToFirstOccurrenceOf ("=", false, false).trim();
                           const auto given = v.fromFirstOccurrenceOf ("=", false, false);
                           float checked = 0;
                           // Only checked here; the text given, not the parsed number, is stored
                           // in sets.
                           if (auto error = parseParameterValue (id, given, checked))
                               throw Refused { *error };
                           out.sets.emplace_back (id, given);
                       }
                   },
                   "set a parameter in its own unit (repeatable), e.g. `--set limitGain=6.5 --set osRender=128x --set clipOn=off`")
                ->type_name ("ID=VALUE")
                ->group (general)
                ->multi_option_policy (Policy::TakeAll)
                ->allow_extra_args (false);
            value (app, "--preset", "FILE", general, "start from a saved Quellor state",
                   [&out] (const std::string& v) { out.preset = file (v, "--preset needs a file"); });
            value (app, "--bits", "N", general,
                   "16, 24 or 32 (float); default: 32-bit float for WAV, 24 for AIFF and FLAC (which hold no float). "
                   "Dither follows the depth (off for float) unless `--set dither=...` is given",
                   [&out] (const std::string& v) {
                       // Compared as exact text before stoi, so "24.0" or " 24" are refused and
                       // stoi only ever sees one of the three.
                       if (v != "16" && v != "24" && v != "32")
                           throw Refused { "--bits must be 16, 24 or 32" + notThat (v) };
                       out.bitDepth = std::stoi (v);
                   });
            flag (app, "--live", general, "use the live oversampling factor instead of the render one", [&out] { out.live = true; });
            // Index 1 is "single", so monoAsSingle is true only for that word; "dual" or a later
            // "--mono-loudness dual" leaves it false.
            value (app, "--mono-loudness", "M", general,
                   "how a mono file's loudness is read: `dual` (the default) counts its one channel for left and right, as it "
                   "plays on two speakers and as the plug-in meters it; `single` reads it as one channel, as BS.1770 does and "
                   "libebur128 and ffmpeg do by default, 3.01 dB lower. Every loudness in the summary and the report, and "
                   "ASSIST's target, are in the reading chosen; stereo files are read one way only",
                   [&out] (const std::string& v) { out.monoAsSingle = choice (v, { "dual", "single" }, "--mono-loudness") == 1; });
            flag (app, "--codec-check", general,
                  "encode the master with the codecs streaming services use (AAC 256 kb/s, Opus 160 kb/s, MP3 320 kb/s) and "
                  "decode it again: the summary gives each decoded true peak and says which pass the ceiling",
                  [&out] { out.codecCheck = true; });
            value (app, "--report", "FILE.html", general,
                   "also write a report of the master as one self-contained web page, to open in any browser or print: loudness, "
                   "gain reduction and true peak over time, input and master, the loudness range, the figures before and after, the "
                   "settings and what ASSIST set; written with the output, all or nothing. An album's report is always written, "
                   "into OUTDIR as `report.html`",
                   [&out] (const std::string& v) {
                       // The path is refused when empty, then its extension is compared in lower
                       // case, so REPORT.HTM passes.
                       const auto p = file (v, "--report needs a file name ending in .html");
                       const auto ext = textOf (p.extension().string()).toLowerCase();
                       if (ext != ".html" && ext != ".htm")
                           throw Refused { "--report needs a file name ending in .html" + notThat (v) };
                       out.report = p;
                   });
            flag (app, "--json", general,
                  "print the summary as one JSON object; a failure too, as `{\"error\": {\"code\", \"message\"}, \"kept\": [files]}`, "
                  "the code one of `input`, `output`, `assist`, `cancelled`, `write` or `usage`",
                  [&out] { out.json = true; });
            flag (app, "--no-progress", general,
                  "no progress: on a terminal, files longer than five seconds show a bar while whole-file ASSIST listens and one while "
                  "the render runs (an album a bar per pass); elsewhere (a log, a batch job) a line says when each step starts",
                  [&out] { out.progress = false; });
        }

        void declareAssist (CLI::App& app, RenderOptions& out)
        {
            // Options that only count with --assist; checkCombination refuses them without it.
            flag (app, "--assist", assisted,
                  "set INPUT, CLIP and the limiter GAIN so that the master lands on the target, then render. By default ASSIST hears "
                  "the whole file (every block the loudness gates count), measures the rendered file and, if it missed the target by "
                  "more than 0.1 LU, corrects the GAIN once and renders again. Programme louder than the target even undriven is "
                  "brought down by the OUTPUT trim. When the target is out of reach, the summary says why and what would reach it",
                  [&out] { out.assist = true; });
            value (app, "--listen", "L", assisted,
                   "`whole` (the default) or `bars`: listen to eight bars as the plug-in does, and render with that proposal",
                   [&out] (const std::string& v) {
                       // Index 0 is "whole"; every other match is "bars".
                       out.listen = choice (v, { "whole", "bars" }, "--listen") == 0 ? RenderOptions::Listen::whole : RenderOptions::Listen::bars;
                   });
            // HUGE_VAL as the top leaves the start time with no upper bound here.
            value (app, "--listen-from", "S", assisted, "bars: start listening S seconds in (default: the loudest stretch of the listening length)",
                   [&out] (const std::string& v) { out.listenFrom = number (v, 0.0, HUGE_VAL, "--listen-from needs a time in seconds, 0 or more"); });
            value (app, "--tempo", "BPM", assisted, "bars: the tempo of the eight bars, 30 to 300 (default 120)",
                   [&out] (const std::string& v) { out.tempo = number (v, 30.0, 300.0, "--tempo needs beats per minute from 30 to 300"); });
            value (app, "--bars-of", "N/D", assisted,
                   "bars: the time signature (default 4/4). `--listen-from`, `--tempo` and `--bars-of` imply `--listen bars`",
                   [&out] (const std::string& v) {
                       out.barsOf = timeSignature (textOf (v));
                       // timeSignature gives an empty result for text it cannot read, which is
                       // refused with the text shown.
                       if (! out.barsOf)
                           throw Refused { "--bars-of needs a time signature such as 4/4 or 6/8" + notThat (v) };
                   });
            // The words come from choiceWords, and the index stored is the word's place among
            // them.
            value (app, "--target", "T", assisted,
                   "`streaming` (-14 LUFS, -1 dBTP), `cd` (-9, -0.3) or `hot` (-8, -0.1); the target brings its ceiling unless "
                   "`limitCeiling` is set (default: the preset's or the default target)",
                   [&out] (const std::string& v) { out.target = choice (v, choiceWords ("target"), "--target"); });
            value (app, "--intensity", "I", assisted,
                   "`mild`, `moderate` or `aggressive` clipping: about 1, 2.5 or 4 dB at the programme's true peak",
                   [&out] (const std::string& v) { out.intensity = choice (v, choiceWords ("assistIntensity"), "--intensity"); });
            // Sets codecCheck too, so a later --report still sees the check; without --assist,
            // checkCombination refuses --codec-safe.
            flag (app, "--codec-safe", assisted,
                  "lower the limiter's ceiling just enough that the master, encoded and decoded by every codec of `--codec-check`, "
                  "stays under the target's ceiling (ASSIST lands again at each lower ceiling, at most three times); the summary says "
                  "by how much and what it cost. Implies `--codec-check`",
                  [&out] { out.codecSafe = out.codecCheck = true; });
            // Only the folder is taken here; the tracks are the positional files, checked in
            // checkCombination.
            value (app, "--album", "OUTDIR", assisted,
                   "master the TRACKs as one album: one setting for all of them, chosen so that the tracks taken together land on the "
                   "target while keeping their loudness relative to each other as far as the shared clipper and limiter allow; each "
                   "track is rendered into OUTDIR under its own name, a track per core. The tracks must share one sample rate and "
                   "channel count (they are not resampled); OUTDIR must not be a folder holding the tracks, two tracks may not share a "
                   "name, and no output may be one of the tracks (however linked). All or nothing: the masters go into OUTDIR together "
                   "when every pass (the correction too) has succeeded; a failure or a signal leaves OUTDIR exactly as it was. The "
                   "summary gives each track's and the album's integrated loudness and true peak",
                   [&out] (const std::string& v) { out.album = file (v, "--album needs an output folder, then the tracks"); });
        }

        // The five album steps plus --result and --threads; each step flag sets out.step through
        // one shared callback.
        void declareSteps (CLI::App& app, RenderOptions& out)
        {
            // Makes the callback for step s; it refuses when a step is already set, so two
            // different step flags never both stand.
            const auto step = [&out] (RenderOptions::Step s) {
                return [&out, s] {
                    if (out.step != RenderOptions::Step::none)
                        throw Refused { "give one of --analyse, --plan, --apply, --correct and --publish" };
                    out.step = s;
                };
            };
            // type_name on a flag only shapes the help text; the files themselves arrive as
            // positionals.
            flag (app, "--analyse", steps, "one track's level and a hash of its audio", step (RenderOptions::Step::analyse))->type_name ("TRACK ANALYSIS");
            flag (app, "--plan", steps, "the album's setting: PLAN, PLAN.preset (for `--preset`) and PLAN.model, the model the correction needs",
                  step (RenderOptions::Step::plan))
                ->type_name ("PLAN ANALYSIS...");
            flag (app, "--apply", steps, "one master with the plan's setting, and its measured result (`--result`; default OUTPUT.result)",
                  step (RenderOptions::Step::apply))
                ->type_name ("PLAN TRACK OUTPUT");
            flag (app, "--correct", steps,
                  "the renders of PLAN (the first plan or a correction) measured together: NEXT corrects them, aiming from every "
                  "render so far, or says no correction is needed or left (then `--apply NEXT` renders nothing). An album gets at "
                  "most three corrections; one that still misses by more than 0.1 LU says by how much",
                  step (RenderOptions::Step::correct))
                ->type_name ("PLAN NEXT RESULT...");
            flag (app, "--publish", steps,
                  "the masters PLAN's RESULTs name, copied into OUTDIR under their tracks' names with the album's manifest "
                  "(quellor-album.json), all or none; OUTDIR must not hold a track. Says the album's loudness and true peak, by how "
                  "much it missed the target, and which masters of an earlier run OUTDIR still holds (they are not deleted)",
                  step (RenderOptions::Step::publish))
                ->type_name ("PLAN OUTDIR RESULT...");
            value (app, "--result", "FILE", steps, "where `--apply` writes its result",
                   [&out] (const std::string& v) { out.result = file (v, "--result needs a file"); });
            value (app, "--threads", "N", steps, "cores for the work (default: Slurm's SLURM_CPUS_PER_TASK, else all)",
                   [&out] (const std::string& v) {
                       // Digits only: "1.0" and "1e1" are numbers, not counts of cores.
                       if (v.empty() || v.size() > 4 || v.find_first_not_of ("0123456789") != std::string::npos)
                           throw Refused { "--threads needs a whole number from 1 to 1024" + notThat (v) };
                       // number then keeps the range 1..1024, so "0" and "2000" get the same
                       // message as malformed text.
                       out.threads = (int) number (v, 1.0, 1024.0, "--threads needs a whole number from 1 to 1024", true);
                   });
        }
    }

    // Positionals go to files in order; unknown options are not an error during the parse.
    void declare (CLI::App& app, RenderOptions& out, std::vector<std::string>& files)
    {
        // Turns the library's help flag off, since declareGeneral declares -h,--help itself and
        // the same name cannot be added twice.
        app.set_help_flag(); // --help is declared with the others
        declareGeneral (app, out);
        declareAssist (app, out);
        declareSteps (app, out);
        app.add_option ("files", files, "the files, in the order the usage gives them");
        // Unknown options are left for the check after parsing, which names them.
        app.allow_extras();
    }
} // namespace commandline

std::optional<juce::String> parseArguments (const std::vector<std::string>& args, RenderOptions& out)
{
    std::vector<std::string> files;
    // Built anew on each call; the callbacks hold references to out and files, which outlive the
    // parse.
    CLI::App app { "", "quellor-render" };
    commandline::declare (app, out, files);
    try
    {
        // CLI11 parses a vector from its back, so the arguments are reversed for them to be read
        // first to last.
        std::vector<std::string> reversed (args.rbegin(), args.rend()); // as the library takes them
        app.parse (reversed);
    }
    catch (const Refused& refused)
    {
        return refused.why;
    }
    catch (const CLI::ArgumentMismatch& e)
    {
        // "--bits: 1 required N missing": the option was given without its value.
        const auto option = juce::String (e.what()).upToFirstOccurrenceOf (":", false, false);
        return option + " needs a value (see --help)";
    }
    catch (const CLI::Error& e)
    {
        // Any other library error is returned as its own message.
        return juce::String (e.what());
    }
    // What the library did not take, but for the "--" that ends the options.
    for (const auto& extra : app.remaining())
        if (extra != "--")
            return "unknown option '" + shown (Path (extra)) + "' (see --help; after -- every argument is a file)";
    // Help, the manual page and the version need no files, so the combination checks are skipped
    // and "--help" alone succeeds.
    if (out.help || out.manualPage || out.version)
        return {};
    try
    {
        // Refused can still be thrown here by file() for an empty name.
        return checkCombination (files, out);
    }
    catch (const Refused& refused)
    {
        return refused.why;
    }
}

// Scans the raw arguments without parsing, stopping at "--", so "--json" after it is a file name
// and a usage failure can still be reported as JSON.
bool wantsJson (const std::vector<std::string>& args)
{
    for (const auto& a : args)
    {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

} // namespace mg::render
