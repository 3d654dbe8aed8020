// Speed of the ASSIST search on 15 s of 48 kHz stereo programme, the most a
// run ever hears. "Search" is the whole worker (staging, true peak,
// bisection, pre-pass and every limiter-gain pass) with the detection shared
// between passes; "SearchPlain" runs every pass through its own limiter, as a
// reference. The remaining cases time the pieces. Run on one core.
#include "assist/LoudnessModel.h"
#include "assist/Search.h"
#include "tools/DemoProgramme.h"

#include <benchmark/benchmark.h>

namespace
{
namespace qa = mg::quellor::assist;
constexpr double rate = 48000.0;

struct Programme
{
    std::vector<float> left, right;
    qa::Input input;
};

const Programme& programme()
{
    static const Programme p = [] {
        const auto demo = mg::render::makeDemoProgramme (rate);
        const auto n = (size_t) (15.0 * rate);
        Programme q;
        q.left.assign (demo.getReadPointer (0), demo.getReadPointer (0) + n);
        q.right.assign (demo.getReadPointer (1), demo.getReadPointer (1) + n);
        q.input.sampleRate = rate;
        return q;
    }();
    return p;
}

/** The pre-pass output at the staging and threshold the search would find. */
const Programme& clipped()
{
    static const Programme c = [] {
        const auto& p = programme();
        std::atomic<bool> never { false };
        const auto r = qa::search::run (p.left, p.right, p.input, never);
        auto params = p.input.params;
        params.inputGain = r.inputGain;
        params.clipThreshold = r.clipThreshold;
        Programme q;
        q.input = p.input;
        qa::search::clippedProgramme (p.left, p.right, params, rate, never, q.left, q.right);
        return q;
    }();
    return c;
}

/** Argument: the live oversampling index the pre-pass clips at (2 = 4x, the default). */
void runSearch (benchmark::State& state, qa::search::Model model)
{
    const auto& p = programme();
    auto input = p.input;
    input.params.osLive = (juce::int32) state.range (0);
    std::atomic<bool> never { false };
    qa::Result r;
    for (auto _ : state)
    {
        r = qa::search::run (p.left, p.right, input, never, model);
        benchmark::DoNotOptimize (r.passes);
    }
    state.counters["passes"] = r.passes;
    state.SetLabel ("limitGain " + std::to_string (r.limitGain) + " dB, lands " + std::to_string (r.landedLufs) + " LUFS");
}

void Search (benchmark::State& state) { runSearch (state, qa::search::Model::shared); }
void SearchPlain (benchmark::State& state) { runSearch (state, qa::search::Model::plain); }

void RawTruePeak (benchmark::State& state)
{
    const auto& p = programme();
    for (auto _ : state)
        benchmark::DoNotOptimize (qa::search::truePeakDb (p.left, p.right));
}

void PrePass (benchmark::State& state)
{
    const auto& p = programme();
    std::atomic<bool> never { false };
    std::vector<float> l, r;
    for (auto _ : state)
    {
        qa::search::clippedProgramme (p.left, p.right, p.input.params, rate, never, l, r);
        benchmark::DoNotOptimize (l.data());
    }
}

void EnginePrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        mg::QuellorEngine engine;
        engine.prepare (rate, 512);
        benchmark::DoNotOptimize (engine.getLatencySamples());
    }
}

void SharedDetection (benchmark::State& state)
{
    const auto& c = clipped();
    std::atomic<bool> never { false };
    for (auto _ : state)
    {
        qa::LoudnessModel model (c.left, c.right, c.input, never);
        benchmark::DoNotOptimize (model.isReady());
    }
}

void SharedPass (benchmark::State& state)
{
    const auto& c = clipped();
    std::atomic<bool> never { false };
    qa::LoudnessModel model (c.left, c.right, c.input, never);
    for (auto _ : state)
        benchmark::DoNotOptimize (model.at (6.0f));
}

void PlainPass (benchmark::State& state)
{
    const auto& c = clipped();
    std::atomic<bool> never { false };
    for (auto _ : state)
        benchmark::DoNotOptimize (qa::loudnessAt (c.left, c.right, c.input, never, 6.0f));
}
} // namespace

BENCHMARK (Search)->Unit (benchmark::kMillisecond)->MinTime (2.0)->Arg (2)->Arg (0)->Arg (4);
BENCHMARK (SearchPlain)->Unit (benchmark::kMillisecond)->MinTime (2.0)->Arg (2);
BENCHMARK (RawTruePeak)->Unit (benchmark::kMillisecond);
BENCHMARK (PrePass)->Unit (benchmark::kMillisecond);
BENCHMARK (EnginePrepare)->Unit (benchmark::kMillisecond);
BENCHMARK (SharedDetection)->Unit (benchmark::kMillisecond);
BENCHMARK (SharedPass)->Unit (benchmark::kMillisecond);
BENCHMARK (PlainPass)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
