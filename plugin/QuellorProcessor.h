#pragma once

#include "assist/AssistHost.h"
#include "assist/Recorder.h"
#include "dsp/ParameterTable.h"
#include "dsp/QuellorEngine.h"
#include "plugin/SessionChangeReporter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace mg
{

/** The plug-in's audio processor: parameters, the signal engine, the ASSIST
    recorder, the host's musical context, the output guard and the state.

    It knows nothing of its editor: the plug-in's entry point hands it a factory
    (setEditorFactory), so the processor builds and tests without a window. */
class QuellorProcessor : public juce::AudioProcessor,
                         public juce::Timer,
                         public mg::quellor::assist::AssistHost
{
public:
    QuellorProcessor();
    ~QuellorProcessor() override;

    /** Makes the editor for a processor; nullptr gives the framework's generic one. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (QuellorProcessor&);
    /** The editor every processor of this process creates from now on. */
    static void setEditorFactory (EditorFactory factory) noexcept;

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

    const juce::String getName() const override { return "Quellor"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    /** The host's bypass (VST3's bypass parameter, LV2's enabled port): the
        input delayed by the reported latency, crossfaded, meters running. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void timerCallback() override;

    /** The engine's snapshot of the current parameter values. */
    mg::QuellorEngine::Params currentParams() const noexcept;

    // ASSIST's view of the processor.
    mg::quellor::assist::Recorder& assistRecorder() noexcept override { return recorder; }
    double assistTempoBpm() const noexcept override { return hostTempoBpm.load(); }
    double assistQuarterNotesPerBar() const noexcept override { return quarterNotesPerBar.load(); }
    mg::QuellorEngine::Params assistSettings() const noexcept override { return currentParams(); }
    int assistTargetChoice() const noexcept override;
    int assistIntensityChoice() const noexcept override;
    ProposedSettings proposedSettings() const noexcept override;
    void setProposedSettings (const ProposedSettings& settings) override;
    void requestMeterReset() noexcept override { engine.meters.resetRequest.store (true); }

    juce::AudioProcessorValueTreeState parameters;
    mg::QuellorEngine engine;
    mg::quellor::assist::Recorder recorder;
    std::atomic<double> hostTempoBpm { 120.0 };
    std::atomic<double> quarterNotesPerBar { 4.0 };

private:
    /** After a runaway block: the engine as prepareToPlay leaves it, with the
        current settings, without allocating (it runs on the audio thread). */
    void recoverFromRunaway() noexcept;
    void readHostPosition();
    void process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    /** An LV2 host hears of a parameter only when it changes, and so would
        show 0 for every value until it is moved: under LV2 every value is
        announced when the host activates the plug-in (prepareToPlay, after
        the wrapper listens, on the host's thread) and after a restore. */
    void announceValuesToLv2Host();

    /** Declared after the parameters it listens to, so it goes first. */
    SessionChangeReporter sessionChanges { *this };

    std::vector<float> monoScratch;
    double sampleRate = 48000.0;
    bool wasPlaying = false;

    /** Raw-value atomics of the parameters the engine reads, in table order. */
    std::array<std::atomic<float>*, mg::parameterTable.size()> raw {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuellorProcessor)
};

} // namespace mg
