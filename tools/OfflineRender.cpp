/*
 * Renders one input file into a staged output through a freshly configured processor, with ASSIST,
 * a correction pass and codec checks as the options ask. renderFile calls renderStaged, which
 * calls renderOnce once and, under codecSafe, again at lowered ceilings; renderFile then commits
 * the output and any report together. Each renderOnce builds its own FileRun, runs every output
 * check before any audio is read, configures the processor, runs ASSIST, renders, measures and
 * fills the summary. The caller owns the StagedFile pointer and each render replaces its file, so
 * only the last pass's file is committed.
 */
#include "tools/OfflineRender.h"

#include "tools/BarsAssist.h"
#include "tools/InputAudio.h"
#include "tools/MasterReport.h"
#include "tools/OutputCheck.h"
#include "tools/ProcessorSetup.h"
#include "tools/RenderPass.h"
#include "tools/StagedFile.h"
#include "tools/WholeFileAssist.h"

namespace mg::render
{
namespace
{
    /** What the steps of one file's render share. */
    struct FileRun
    {
        // These reference the caller's options, progress callback and cancel flag; a FileRun lives
        // only inside one renderOnce call, and the progress lambdas built in render capture it by
        // reference.
        const RenderOptions& options;
        const RenderProgress& progress;
        const std::atomic<bool>& cancel;
        std::unique_ptr<InputAudio> reader;
        OutputFormat format;
        std::unique_ptr<QuellorProcessor> processor;
        // Filled only by whole-file ASSIST, and read back by correctLanding when the first render
        // missed its target.
        WholeFileAnalysis analysis;

        // Whole-file mode is ASSIST without bar listening; it picks the ASSIST path and is the
        // only mode in which measureAndCorrect corrects.
        bool hearsWholeFile() const noexcept { return options.assist && ! options.listensToBars(); }
    };

    /** The input opened and every output check made, before any audio is read. */
    Failure checkFiles (FileRun& run)
    {
        const auto& options = run.options;
        // openTrack fills run.reader, which every later step dereferences.
        if (auto error = openTrack (options.input, run.cancel, run.reader))
            return error;
        const auto& reader = *run.reader;
        if (auto error = chooseFormat (options.output, options.bitDepth, run.format))
            return error;
        // With an unchecked length the planned frame count is 0, which keeps this output out of
        // checkSize's space and file-size checks.
        const auto frames = reader.lengthChecked() ? reader.lengthInSamples : 0;
        std::vector<PlannedOutput> outputs { { options.output, frames, (int) reader.numChannels, run.format } };
        // Planned with no known size: the report gets the folder, name and identity checks but
        // adds nothing to the space estimate.
        if (options.report)
            outputs.push_back (PlannedOutput::file (*options.report));
        return checkOutputs (outputs, { options.input });
    }

    /** A fresh processor as the options set it. */
    Failure setUpProcessor (FileRun& run)
    {
        run.processor = std::make_unique<QuellorProcessor>();
        return configure (*run.processor, run.options, (int) run.reader->numChannels, run.format.bits);
    }

    /** ASSIST in the mode asked for, its proposal set on the processor. */
    Failure assist (FileRun& run, AssistSummary& out)
    {
        if (! run.options.assist)
            return {};
        if (run.hearsWholeFile())
            return listenToWholeFile (*run.processor, *run.reader, run.options, run.analysis, out, run.progress, run.cancel);
        return listenToBars (*run.processor, *run.reader, run.options, out, run.cancel);
    }

    /** One render into a freshly staged file; an earlier one gives way first,
        so its disk space is the new one's. */
    Failure render (FileRun& run, const char* step, RenderSummary& summary, std::unique_ptr<StagedFile>& staged,
                    stepfile::Hash* audio = nullptr)
    {
        std::function<void (double)> shown;
        if (run.progress)
            shown = [&run, step] (double f) { run.progress (step, f); };
        staged.reset();
        if (auto error = StagedFile::create (run.options.output, staged))
            return error;
        // Only the first render passes an audio hash; the correction render leaves it null, so the
        // hash sees the decoded input once.
        return renderPass (*run.processor, *run.reader, run.options, run.format, *staged, summary, shown, run.cancel, audio);
    }

    /** ASSIST's render measured; whole-file ASSIST that missed its target is
        corrected once and rendered again. */
    Failure measureAndCorrect (FileRun& run, RenderSummary& summary, std::unique_ptr<StagedFile>& staged)
    {
        auto& a = summary.assist;
        // Copies the rendered file's integrated loudness and true peak into the ASSIST record; it
        // runs again after a correction, so the record describes the file that is kept.
        const auto measure = [&] {
            a.measuredLufs = summary.fileLoudness.integrated();
            a.measuredTruePeakDb = summary.fileTruePeakDb;
        };
        measure();
        // A correction needs whole-file mode, a limiter gain that ASSIST set and a miss that
        // needsCorrection accepts; there is no loop, so it happens at most once.
        if (! run.hearsWholeFile() || ! a.result.limitGainSet || ! a.needsCorrection())
            return {};

        if (auto error = correctLanding (run.analysis, a, run.cancel))
            return error;
        // A new processor gets the same options and choices as the first pass, then the corrected
        // proposal on top, in that order.
        if (auto error = setUpProcessor (run))
            return error;
        applyAssistChoices (*run.processor, run.options);
        applyProposal (*run.processor, a);
        if (auto error = render (run, "Correcting", summary, staged))
            return error;
        measure();
        return {};
    }

    /** The report's facts of the file, and what the renders had to replace. */
    void describe (const FileRun& run, juce::int64 nonFiniteBefore, RenderSummary& summary)
    {
        const auto& reader = *run.reader;
        if (run.options.assist)
            summary.assist.ceilingDb = run.processor->parameters.getRawParameterValue ("limitCeiling")->load();

        // Each render reads the whole input once, so the reader's count rises once per pass.
        // Example: 10 such samples, corrected, add 20 after ASSIST's reading; 20 / 2 reports 10.
        const auto passes = summary.assist.corrected ? 2 : 1;
        if (const auto replaced = (reader.nonFiniteSamples() - nonFiniteBefore) / passes; replaced > 0)
            summary.warnings.add ("'" + shownName (run.options.input) + "' holds " + juce::String (replaced)
                                  + " samples that are not numbers (NaN or infinite); they were rendered as silence");

        summary.file = shown (run.options.output);
        summary.singleChannel = run.options.readsSingleChannel ((int) reader.numChannels);
        summary.sampleRate = reader.sampleRate;
        // 7,938,000 samples at 44,100 Hz give 180 seconds.
        summary.seconds = (double) reader.lengthInSamples / reader.sampleRate;
    }
}

namespace
{
    /** The staged master through the streaming codecs. */
    Failure checkStagedCodecs (const FileRun& run, const StagedFile& staged, RenderSummary& summary)
    {
        std::unique_ptr<InputAudio> master;
        // Reopens the staged temporary file, so the codecs decode the master as written, before it
        // is committed.
        if (auto error = InputAudio::open (staged.temporary(), run.cancel, master))
            return error;
        std::function<void (double)> shown;
        if (run.progress)
            shown = [&run] (double f) { run.progress ("Encoding", f); };
        return checkCodecs (*master, summary.codecPeaks, run.cancel, shown);
    }

    /** dB, rounded up to the ceiling's own step. */
    float upToStep (float db) { return std::ceil (db * 100.0f - 1e-3f) / 100.0f; }
}

Failure renderStaged (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                      const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged, stepfile::Hash* audio)
{
    if (auto error = renderOnce (options, summary, progress, cancel, staged, audio))
        return error;
    if (! options.codecSafe)
        return {};

    // Lower the ceiling by what the codecs added above it, and land again,
    // until every decoded peak holds the target's ceiling.
    RenderSummary::CodecSafety safety;
    // The first render's figures are kept here because summary is cleared before each lowered
    // render.
    safety.targetCeilingDb = summary.ceilingDb;
    safety.firstLoudness = summary.assist.measuredLufs;
    safety.firstLimitReductionDb = summary.limitReductionMaxDb;
    safety.firstPeaks = summary.codecPeaks;
    // Each pass appends another limitCeiling set to this copy; configure applies sets in order, so
    // the newest wins.
    auto lowered = options;
    // Runs while the largest decoded peak exceeds the first render's ceiling, for at most three
    // extra renders; ceiling carries the last lowered value between passes.
    for (auto ceiling = summary.ceilingDb; summary.largestCodecPeakDb() > safety.targetCeilingDb && safety.renders < 3;)
    {
        // Example: ceiling -1.0, decoded peak -0.77: overshoot 0.23, new ceiling -1.23. It never
        // goes below -6.
        ceiling = std::max (-6.0f, ceiling - upToStep (summary.largestCodecPeakDb() - safety.targetCeilingDb));
        // With the ceiling clamped at -6 and the last render already at -6, another pass would
        // change nothing.
        if (ceiling <= -6.0f && summary.ceilingDb <= -6.0f)
            break; // the lowest ceiling already
        lowered.sets.emplace_back ("limitCeiling", juce::String (ceiling, 2));
        summary = {};
        if (auto error = renderOnce (lowered, summary, progress, cancel, staged, nullptr))
            return error;
        ++safety.renders;
    }
    // Stored however the loop ended, with the count of extra renders.
    summary.codecSafety = safety;
    return {};
}

Failure renderOnce (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                    const std::atomic<bool>& cancel, std::unique_ptr<StagedFile>& staged, stepfile::Hash* audio)
{
    // A fresh FileRun per call, so each codec-safe pass reopens the input and rebuilds the
    // processor.
    FileRun run { options, progress, cancel, {}, {}, {}, {} };
    if (auto error = checkFiles (run))
        return error;
    if (auto error = setUpProcessor (run))
        return error;
    if (auto error = assist (run, summary.assist))
        return error;

    const auto nonFiniteBefore = run.reader->nonFiniteSamples(); // ASSIST may have read some already
    if (auto error = render (run, "Rendering", summary, staged, audio))
        return error;
    if (options.assist)
        if (auto error = measureAndCorrect (run, summary, staged))
            return error;
    describe (run, nonFiniteBefore, summary);
    // Decodes the staged file of the last pass.
    if (options.codecCheck)
        return checkStagedCodecs (run, *staged, summary);
    return {};
}

Failure renderFile (const RenderOptions& options, RenderSummary& summary, const RenderProgress& progress,
                    const std::atomic<bool>& cancel)
{
    std::unique_ptr<StagedFile> staged, report;
    if (auto error = renderStaged (options, summary, progress, cancel, staged))
        return error;
    if (options.report)
    {
        // Built from the summary after every pass, so it describes the master that is committed.
        const auto page = masterReport (fileReport (summary.asRead(), options.input));
        if (auto error = stageWhole (*options.report, page.toRawUTF8(), page.getNumBytesAsUTF8(), report))
            return error;
        return commitAll ({ staged.get(), report.get() }).error;
    }
    return commitAll ({ staged.get() }).error;
}

} // namespace mg::render
