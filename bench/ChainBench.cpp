// Speed of the signal chain, as real-time factors: seconds of stereo audio
// processed per second of one core ("rtf" counters). The "Floor" cases run only
// the framework oversampler passes the chain used to make at the same setting,
// so the chain's cost can be read as a fraction of that floor; "OwnFloor" the
// same passes through the chain's own oversampler, and "UpDown" one oversampler
// of each kind per factor. QUELLOR_KERNELS=sse2 runs the baseline kernels.
#include "dsp/QuellorEngine.h"
#include "tools/DemoProgramme.h"
#include "tools/OfflineRender.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr int blockSize = 512;

const juce::AudioBuffer<float>& programme (double rate)
{
    static std::map<double, juce::AudioBuffer<float>> cache;
    auto it = cache.find (rate);
    if (it == cache.end())
        it = cache.emplace (rate, mg::render::makeDemoProgramme (rate)).first;
    return it->second;
}

/** Runs `process` over the demo programme in 512-sample blocks and reports the real-time factor. */
template <typename Process>
void runOverProgramme (benchmark::State& state, double rate, Process&& process)
{
    const auto& source = programme (rate);
    juce::AudioBuffer<float> work (2, blockSize);
    int pos = 0;
    juce::int64 samples = 0;
    for (auto _ : state)
    {
        if (pos + blockSize > source.getNumSamples())
            pos = 0;
        work.copyFrom (0, 0, source, 0, pos, blockSize);
        work.copyFrom (1, 0, source, 1, pos, blockSize);
        process (work.getWritePointer (0), work.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (work.getReadPointer (0)[0]);
        pos += blockSize;
        samples += blockSize;
    }
    state.counters["rtf"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
}

double rateArg (const benchmark::State& s) { return (double) s.range (0); }

/** The kernels this run uses (QUELLOR_KERNELS=sse2 forces the baseline set). */
std::string kernelSetName()
{
    switch (mg::HalfBandKernels::best())
    {
        case mg::HalfBandKernels::Set::avx2: return "avx2";
        case mg::HalfBandKernels::Set::sse2: return "sse2";
        case mg::HalfBandKernels::Set::portable: return "portable";
    }
    return {};
}

/** The whole engine at a live (args: rate, index, 0) or render (rate, index, 1) factor. */
void Engine (benchmark::State& state)
{
    const auto rate = rateArg (state);
    const auto index = (int) state.range (1);
    const bool offline = state.range (2) != 0;
    mg::QuellorEngine::Params p;
    (offline ? p.osRender : p.osLive) = index;
    mg::QuellorEngine engine;
    engine.prepare (rate, blockSize);
    engine.setParams (p);
    engine.snapToTargets();
    runOverProgramme (state, rate, [&] (float* l, float* r, int n) {
        engine.setParams (p);
        engine.process (l, r, n, offline);
    });
    state.SetLabel (kernelSetName());
}

/** The framework's oversampler as the chain used to build it. */
std::unique_ptr<juce::dsp::Oversampling<float>> frameworkOversampler (int exponent, bool integerLatency)
{
    return std::make_unique<juce::dsp::Oversampling<float>> (
        2, (size_t) exponent, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, integerLatency);
}

/** Only the oversampler passes the engine makes at that setting, with
    oversamplers of type O made by `make`. */
template <typename O, typename Make>
void oversamplerPasses (benchmark::State& state, Make&& make)
{
    const auto rate = rateArg (state);
    const auto index = (int) state.range (1);
    const bool offline = state.range (2) != 0;
    std::unique_ptr<O> clip, dry;
    if (index > 0)
        clip = make (index, true);
    if (! offline && index > 0)
        dry = make (std::min (index, 4), true);
    auto limiterDetector = make (3, true);
    auto meterDetector = make (2, false);
    for (auto* o : { clip.get(), dry.get(), limiterDetector.get(), meterDetector.get() })
        if (o != nullptr)
            o->initProcessing (blockSize);

    runOverProgramme (state, rate, [&] (float* l, float* r, int n) {
        float* ch[2] = { l, r };
        juce::dsp::AudioBlock<float> block (ch, 2, (size_t) n);
        for (auto* o : { clip.get(), dry.get() })
            if (o != nullptr)
            {
                o->processSamplesUp (block);
                o->processSamplesDown (block);
            }
        limiterDetector->processSamplesUp (block);
        meterDetector->processSamplesUp (block);
    });
}

/** The floor the framework's oversampler set. */
void Floor (benchmark::State& state)
{
    oversamplerPasses<juce::dsp::Oversampling<float>> (state, frameworkOversampler);
}

/** The same passes through the chain's own oversampler. */
void OwnFloor (benchmark::State& state)
{
    oversamplerPasses<mg::Oversampler> (state, mg::OsRack::makeOversampler);
    state.SetLabel (kernelSetName());
}

/** One rack oversampler, up and down, at 48 kHz. Args: factor exponent,
    0 for the framework's oversampler or 1 for the chain's own. */
void UpDown (benchmark::State& state)
{
    const auto exponent = (int) state.range (0);
    std::unique_ptr<juce::dsp::Oversampling<float>> framework;
    std::unique_ptr<mg::Oversampler> own;
    if (state.range (1) == 0)
        (framework = frameworkOversampler (exponent, true))->initProcessing (blockSize);
    else
        (own = mg::OsRack::makeOversampler (exponent, true))->initProcessing (blockSize);

    runOverProgramme (state, 48000.0, [&] (float* l, float* r, int n) {
        float* ch[2] = { l, r };
        juce::dsp::AudioBlock<float> block (ch, 2, (size_t) n);
        if (framework != nullptr)
        {
            framework->processSamplesUp (block);
            framework->processSamplesDown (block);
        }
        else
        {
            own->processSamplesUp (block);
            own->processSamplesDown (block);
        }
    });
    state.SetLabel (framework != nullptr ? "framework" : kernelSetName());
}

void Limiter (benchmark::State& state)
{
    const auto rate = rateArg (state);
    mg::TruePeakLimiter limiter;
    limiter.prepare (rate, blockSize);
    runOverProgramme (state, rate, [&] (float* l, float* r, int n) {
        float* ch[2] = { l, r };
        limiter.process (ch, n);
    });
}

void Meters (benchmark::State& state)
{
    const auto rate = rateArg (state);
    mg::Meters meters;
    meters.prepare (rate, blockSize);
    runOverProgramme (state, rate, [&] (float* l, float* r, int n) {
        meters.measureInput (l, r, n);
        meters.measureOutput (l, r, n);
        meters.measureLoudness (l, r, n);
        meters.measureTruePeak (l, r, n);
    });
}

/** quellor-render's whole job on the demo programme: read, render at 16x, write, summarise. */
void RenderDemo (benchmark::State& state)
{
    juce::TemporaryFile input (".wav"), output (".wav");
    {
        juce::WavAudioFormat wav;
        const auto& demo = programme (48000.0);
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (input.getFile()), 48000.0, 2, 24, {}, 0));
        w->writeFromAudioSampleBuffer (demo, 0, demo.getNumSamples());
    }
    mg::render::RenderOptions options;
    options.input = input.getFile().getFullPathName().toStdString();
    options.output = output.getFile().getFullPathName().toStdString();
    std::atomic<bool> cancel { false };
    double seconds = 0;
    for (auto _ : state)
    {
        mg::render::RenderSummary summary;
        if (auto error = mg::render::renderFile (options, summary, {}, cancel))
            state.SkipWithError (error->message.toRawUTF8());
        seconds += summary.seconds;
    }
    state.counters["rtf"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

void rates (benchmark::internal::Benchmark* b, bool render)
{
    for (long rate : { 44100L, 48000L, 96000L })
        for (long index = 0; index <= (render ? 7 : 4); ++index)
            if (! render || index >= 5)
                b->Args ({ rate, index, render ? 1 : 0 });
}
} // namespace

BENCHMARK (Engine)->Apply ([] (auto* b) { rates (b, false); rates (b, true); }) -> Unit (benchmark::kMicrosecond);
BENCHMARK (Floor)->Apply ([] (auto* b) { rates (b, false); rates (b, true); }) -> Unit (benchmark::kMicrosecond);
BENCHMARK (OwnFloor)->Apply ([] (auto* b) { rates (b, false); rates (b, true); }) -> Unit (benchmark::kMicrosecond);
BENCHMARK (UpDown)->ArgsProduct ({ { 1, 2, 3, 4, 5, 6, 7 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (Limiter)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (Meters)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (RenderDemo)->Unit (benchmark::kMillisecond)->Iterations (3);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
