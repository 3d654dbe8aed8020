#pragma once

#include "assist/Input.h"
#include "assist/Result.h"

#include <atomic>
#include <functional>
#include <vector>

namespace mg::quellor::assist
{

/** The steps of an ASSIST search, each usable on its own. */
namespace search
{
    constexpr double minimumSeconds = 0.4; // less programme than this gets no proposal
    constexpr double stagingDb = -21.0103; // 0 VU = -18 dBFS RMS, plus what the VU reading adds
    constexpr int bisectionSteps = 40;
    constexpr int maxRefineSteps = 10;
    constexpr float maxLimitGain = 24.0f;
    constexpr float landingTolerance = 0.05f; // LU
    constexpr float bracketTolerance = 0.01f; // dB

    /** RMS of the programme, 10 log10 of the mean of 0.5 (L² + R²); -120 for silence. */
    float rmsDb (const std::vector<float>& left, const std::vector<float>& right);

    /** Input gain that stages the programme to 0 VU, within -12..+12 dB. */
    float stagingGain (float rawRmsDb);

    /** Largest magnitude of the 4x up-sampled programme, dBTP; -100 when empty or silent. */
    float truePeakDb (const std::vector<float>& left, const std::vector<float>& right);

    /** Clip threshold (dBFS, -24..0) at which the clipper removes intensityDb
        from a peak of peakDb, for a knee of clipSoft percent. */
    float clipThresholdFor (float peakDb, float clipSoft, float intensityDb);

    /** Prepares an engine that runs only the input gain and the clipper of
        these settings, smoothers at their targets, history cleared: the
        stage the limiter-gain search drives. */
    void prepareClipStage (QuellorEngine& engine, const QuellorEngine::Params& params, double sampleRate, int blockSize);

    /** The programme after input gain and clipper through a private engine,
        time-aligned, as long as the input. Empty when cancelled. */
    bool clippedProgramme (const std::vector<float>& left, const std::vector<float>& right,
                           const QuellorEngine::Params& params, double sampleRate,
                           const std::atomic<bool>& cancelFlag,
                           std::vector<float>& clippedLeft, std::vector<float>& clippedRight);

    /** The limiter-gain search's outcome. */
    struct LimitGainSearch
    {
        float gain = 0.0f;  // rounded to 0.01 dB
        float error = 0.0f; // predicted loudness minus target at the best drive, LU
        int passes = 0;
        float lo = 0.0f, hi = 0.0f; // the last bracket
        bool cancelled = false;
    };

    /** Finds the drive at which loudness(g) reaches targetLufs: expansion from a
        first guess, then false position with the Illinois modification. */
    LimitGainSearch searchLimitGain (const std::function<float (float)>& loudness, float targetLufs,
                                     const std::atomic<bool>& cancelFlag);

    /** Which loudness model the limiter-gain search asks. */
    enum class Model
    {
        shared,
        plain
    };

    /** The whole search on a captured programme, as the ASSIST worker runs it. */
    Result run (const std::vector<float>& left, const std::vector<float>& right, const Input& input,
                const std::atomic<bool>& cancelFlag, Model model = Model::shared);
}

} // namespace mg::quellor::assist
