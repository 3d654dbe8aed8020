/*
 * Runs ASSIST over a whole input file: one walk measures the raw level, a proposal is staged from
 * it, and when the limiter is on a second walk profiles the programme after input gain and clipper
 * so the limiter gain can land it on the target. The proposal is applied to the processor only
 * after every step succeeds. The input and profile kept in WholeFileAnalysis are what
 * correctLanding later rebuilds the model from, to aim once more by the miss a render measured.
 */
#include "tools/WholeFileAssist.h"

#include "tools/ProcessorSetup.h"
#include "tools/ProgrammeAnalysis.h"

#include "assist/Messages.h"
#include "assist/Search.h"
#include "assist/WholeProgrammeSearch.h"

namespace mg::render
{
namespace
{
    namespace qa = quellor::assist;

    /** Lands the clipped programme's profile on the target with the limiter gain. */
    Failure land (InputAudio& reader, const RenderOptions& options, WholeFileAnalysis& analysis, AssistSummary& out,
                  const analysis::Progress& progress, const std::atomic<bool>& cancel)
    {
        // The staged input gain and clip threshold replace the ones in the copied params, so the
        // profile hears the programme as the processor will after those stages.
        auto params = analysis.input.params;
        params.inputGain = out.result.inputGain;
        params.clipThreshold = out.result.clipThreshold;
        if (auto error = walkFailure (analysis::profileClipped (reader, params, analysis.profile, cancel, progress), options.input, reader))
            return error;
        out.profileBytes = analysis.profile.bytes();

        // The model holds this one profile, so the landing sets the limiter gain for the whole
        // file.
        qa::WholeProgrammeModel model ({ &analysis.profile }, analysis.input, cancel);
        const auto landing = qa::wholeprogramme::land (model, analysis.input.targetLufs, cancel);
        // On cancel the summary is left without a landing.
        if (landing.cancelled)
            return RenderError::cancel();
        out.takeLanding (landing);
        return {};
    }
}

Failure listenToWholeFile (QuellorProcessor& processor, InputAudio& reader, const RenderOptions& options,
                           WholeFileAnalysis& analysis, AssistSummary& out, const RenderProgress& progress,
                           const std::atomic<bool>& cancel)
{
    const auto rate = reader.sampleRate;
    // For example, 2,646,000 samples at 44,100 Hz give 60 s.
    const auto seconds = (double) reader.lengthInSamples / rate;
    // The choices go onto the processor first, since assistInput reads the input from it.
    applyAssistChoices (processor, options);
    out.whole = true;
    out.listenFrom = 0.0;
    out.listenSeconds = seconds;
    analysis.input = assistInput (processor, rate, out, options);
    const auto& input = analysis.input;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    qa::ProgrammeLevel level;
    // Maps each walk's fraction into half of one "Listening" bar: offset 0 covers 0 to 0.5 and
    // offset 0.5 covers 0.5 to 1, so f = 0.4 in the second walk shows 0.7.
    const auto half = [&progress] (double offset) {
        return progress ? analysis::Progress ([&progress, offset] (double f) { progress ("Listening", offset + 0.5 * f); })
                        : analysis::Progress();
    };
    if (auto error = walkFailure (analysis::measureLevel (reader, level, cancel, half (0.0)), options.input, reader))
        return error;

    auto& r = out.result;
    r = qa::wholeprogramme::stage (level, input);
    out.dcShare = level.dcShare();
    // Too little programme heard: the log line says so and an assist error returns before the
    // processor is changed.
    if (r.heardSeconds < AssistSummary::minimumSearchSeconds)
    {
        out.logLine = qa::messages::heardOnlyLine (r.heardSeconds, seconds);
        return RenderError { RenderError::Code::assist, "ASSIST heard only " + juce::String (r.heardSeconds, 1) + " s of programme in '"
                                                            + shownName (options.input) + "'; nothing rendered" };
    }
    // Without the limiter there is no second walk, and the staged result stands as it is.
    if (input.params.limitOn)
        if (auto error = land (reader, options, analysis, out, half (0.5), cancel))
            return error;

    r.ok = true;
    // The time counts from before the first walk, so it includes both walks and the landing.
    out.searchMs = juce::Time::getMillisecondCounterHiRes() - started;
    out.ran = true;
    out.logLine = qa::messages::resultLine (r, input.targetLufs, out.searchMs);
    // Last, so the processor is changed only when the whole search succeeded.
    applyProposal (processor, out);
    return {};
}

Failure correctLanding (const WholeFileAnalysis& analysis, AssistSummary& assist, const std::atomic<bool>& cancel)
{
    // For example, measured -13.4 LUFS against a -14 target is a miss of 0.6, so the landing aims
    // at -14.6.
    const auto miss = assist.measuredLufs - assist.targetLufs;
    qa::WholeProgrammeModel model ({ &analysis.profile }, analysis.input, cancel);
    const auto landing = qa::wholeprogramme::land (model, assist.targetLufs - miss, cancel);
    if (landing.cancelled)
        return RenderError::cancel();
    assist.takeCorrection (landing);
    return {};
}

} // namespace mg::render
