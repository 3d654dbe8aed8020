/*
 * Builds the plug-in's parameters from a table, binds each to a raw atomic, and runs every audio
 * block through one path: the parameter snapshot goes into the engine, then the host's transport
 * is read, then the recorder and the engine process the buffer, while a guard silences a runaway
 * block and recovers. prepareToPlay and runaway recovery leave the engine in the same settled
 * state, and latency is reported from the engine's oversampling and limiter delay. The editor
 * comes from a process-wide factory, state goes through StateFormat, and a one-second timer polls
 * the global oversampling link.
 */
#include "plugin/QuellorProcessor.h"
#include "dsp/ParameterTexts.h"

#include "dsp/ParameterTable.h"
#include "link/OsGlobalLink.h"
#include "plugin/OutputGuard.h"
#include "plugin/StateFormat.h"

namespace mg
{

namespace
{

    /** Table index of an identifier; an unknown one fails to compile. */
    consteval size_t paramAt (std::string_view id)
    {
        const auto i = mg::parameterIndex (id);
        if (i < 0)
            throw "unknown parameter identifier";
        return (size_t) i;
    }
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout QuellorProcessor::makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const juce::String& id, const juce::String& name,
                               juce::NormalisableRange<float> range, float defaultValue, const juce::String& label) {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                                 juce::AudioParameterFloatAttributes().withLabel (label)));
    };
    auto addBool = [&layout] (const juce::String& id, const juce::String& name, bool defaultValue) {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
    };
    auto addChoice = [&layout] (const juce::String& id, const juce::String& name,
                                const juce::StringArray& choices, int defaultIndex) {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
    };

    // One parameter per table row, in table order, which is also the order raw is filled in and
    // paramAt indexes.
    for (const auto& p : mg::parameterTable)
    {
        switch (p.kind)
        {
            case mg::PK::floating:
                addFloat (mg::textOf (p.id), mg::textOf (p.name), { p.start, p.end, p.step }, p.defaultValue, mg::textOf (p.label));
                break;
            case mg::PK::boolean:
                // A boolean row keeps its default as a float; 0.5 and above means on.
                addBool (mg::textOf (p.id), mg::textOf (p.name), p.defaultValue >= 0.5f);
                break;
            case mg::PK::choice:
            {
                // The float default is truncated to a choice index, so 2.0 selects the third
                // choice.
                addChoice (mg::textOf (p.id), mg::textOf (p.name), mg::choiceTexts (p), (int) p.defaultValue);
                break;
            }
        }
    }
    return layout;
}

//==============================================================================
QuellorProcessor::QuellorProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", makeLayout())
{
    // Looked up by identifier, so raw[i] holds the value of table row i, the index paramAt
    // returns.
    for (size_t i = 0; i < mg::parameterTable.size(); ++i)
        raw[i] = parameters.getRawParameterValue (mg::textOf (mg::parameterTable[i].id));

    // The process-wide link exists from the first instance on.
    mg::OsGlobalLink::instance();
    startTimer (1000);

    // Ready at the usual rate from the start, so a host that loads it at
    // 48 kHz hears of no latency change while it sets the plug-in up.
    prepareToPlay (sampleRate, 512);
}

void QuellorProcessor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

QuellorProcessor::~QuellorProcessor() = default;

mg::QuellorEngine::Params QuellorProcessor::currentParams() const noexcept
{
    // Each value is loaded on its own with relaxed order, so the snapshot is not one atomic whole.
    auto value = [this] (size_t i) { return raw[i]->load (std::memory_order_relaxed); };
    auto on = [&value] (size_t i) { return value (i) >= 0.5f; };
    auto index = [&value] (size_t i) { return (juce::int32) value (i); };

    mg::QuellorEngine::Params p;
    p.clipOn = on (paramAt ("clipOn"));
    p.limitOn = on (paramAt ("limitOn"));
    p.inputGain = value (paramAt ("inputGain"));
    p.clipThreshold = value (paramAt ("clipThreshold"));
    p.clipSoft = value (paramAt ("clipSoft"));
    p.limitGain = value (paramAt ("limitGain"));
    p.limitCeiling = value (paramAt ("limitCeiling"));
    p.limitLookahead = value (paramAt ("limitLookahead"));
    p.limitRelease = value (paramAt ("limitRelease"));
    p.limitStyle = index (paramAt ("limitStyle"));
    p.outputGain = value (paramAt ("outputGain"));
    p.osLive = index (paramAt ("osLive"));
    p.osRender = index (paramAt ("osRender"));
    p.osGlobal = on (paramAt ("osGlobal"));
    p.delta = on (paramAt ("delta"));
    p.clipDelta = on (paramAt ("clipDelta"));
    p.limitDelta = on (paramAt ("limitDelta"));
    // The dither choice is clamped before indexing: a raw 9 with four depths reads
    // ditherDepths[3], and a negative one reads ditherDepths[0].
    p.ditherBits = mg::ditherDepths[(size_t) std::clamp (index (paramAt ("dither")), 0, (int) mg::ditherDepths.size() - 1)];
    return p;
}

//==============================================================================
void QuellorProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    // At least 16 samples, so a host announcing 0 or 8 still gets a 16-sample scratch buffer and
    // engine.
    const auto block = std::max (maximumExpectedSamplesPerBlock, 16);
    monoScratch.assign ((size_t) block, 0.0f);

    engine.prepare (sampleRate, block);
    recorder.prepare (sampleRate);
    engine.setParams (currentParams());
    engine.snapToTargets();
    // Cleared so the next block that sees a playing transport counts as a start and resets the
    // meters.
    wasPlaying = false;

    // Set only when it differs: oversampling 12 plus limiter 48 gives 60, and nothing is sent if
    // the host already holds 60.
    const auto latency = engine.getFixedOsLatency() + engine.getLimiterDelay();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // Nothing but the parameter tree listens yet when the constructor prepares.
    announceValuesToLv2Host();
}

void QuellorProcessor::reset()
{
    engine.reset();
}

void QuellorProcessor::recoverFromRunaway() noexcept
{
    // Repeats prepareToPlay's steps without engine.prepare or the scratch assign, so nothing
    // allocates; clearInPlace runs before the settings are reapplied and snapped.
    recorder.prepare (sampleRate);
    engine.clearInPlace();
    engine.setParams (currentParams());
    engine.snapToTargets();
    wasPlaying = false;
    engine.reset();
}

void QuellorProcessor::readHostPosition()
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return;

    const auto position = head->getPosition();
    if (! position.hasValue())
        return;

    const auto playing = position->getIsPlaying();
    // Only a stopped-to-playing edge requests a meter reset; since prepareToPlay and recovery
    // clear wasPlaying, playback already running at that point counts as a start too.
    if (playing && ! wasPlaying)
        engine.meters.resetRequest.store (true);
    wasPlaying = playing;

    // Tempo is stored only when the host reports one, so otherwise the last known value, 120 at
    // first, stays.
    if (const auto bpm = position->getBpm())
        hostTempoBpm.store (*bpm);
    // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3, 7/4 gives 7; a denominator below 1 is
    // skipped so nothing divides by zero.
    if (const auto sig = position->getTimeSignature(); sig.hasValue() && sig->denominator >= 1)
        quarterNotesPerBar.store (sig->numerator * 4.0 / sig->denominator);
}

void QuellorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void QuellorProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void QuellorProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    // Set every block, so the engine follows the host switching between processBlock and
    // processBlockBypassed.
    engine.setBypassed (bypassed);
    // Built before any early return, so its destructor checks the buffer on every way out of this
    // method and runs recoverFromRunaway on the audio thread.
    mg::OutputGuard::Scope guard (buffer, [this] { recoverFromRunaway(); });

    const auto n = buffer.getNumSamples();
    const auto* in = getBus (true, 0);
    const auto* out = getBus (false, 0);
    const auto inCh = in != nullptr ? in->getNumberOfChannels() : 0;
    const auto outCh = out != nullptr ? out->getNumberOfChannels() : 0;
    // An empty block or a missing bus leaves the buffer untouched, and the guard skips an empty
    // buffer.
    if (n < 1 || inCh < 1 || outCh < 1 || buffer.getNumChannels() < 1)
        return;

    // Grows only when the host delivers a block longer than it announced.
    if ((int) monoScratch.size() < n)
        monoScratch.resize ((size_t) n, 0.0f);

    engine.setParams (currentParams());
    readHostPosition();
    const auto offline = isNonRealtime();

    auto* left = buffer.getWritePointer (0);
    float* right = nullptr;
    // With a mono output or a one-channel buffer, the right channel is a copy of the left in
    // monoScratch: the engine still gets a stereo pair, and what it writes to the right is
    // dropped.
    if (outCh >= 2 && buffer.getNumChannels() >= 2)
    {
        right = buffer.getWritePointer (1);
    }
    else
    {
        std::copy (left, left + n, monoScratch.begin());
        right = monoScratch.data();
    }

    // The recorder sees the input before the engine overwrites the buffer in place.
    recorder.capture (left, right, n);
    engine.process (left, right, n, offline);
}

//==============================================================================
// The one factory program: hosts list it by name (an LV2 preset, for one), and
// choosing it puts every parameter back to its default.
void QuellorProcessor::setCurrentProgram (int index)
{
    if (index != 0)
        return;

    for (auto* parameter : getParameters())
    {
        // Each reset is a whole gesture, so SessionChangeReporter reports a session change as each
        // one ends.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
}

namespace
{
    std::atomic<QuellorProcessor::EditorFactory>& editorFactory() noexcept
    {
        // A function-local static, made on first use and shared by every processor in the process.
        static std::atomic<QuellorProcessor::EditorFactory> factory { nullptr };
        return factory;
    }
}

void QuellorProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory().store (factory);
}

juce::AudioProcessorEditor* QuellorProcessor::createEditor()
{
    if (const auto factory = editorFactory().load())
        return factory (*this);
    // With no factory set, the framework's generic editor is used.
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
int QuellorProcessor::assistTargetChoice() const noexcept
{
    return (int) raw[paramAt ("target")]->load();
}

int QuellorProcessor::assistIntensityChoice() const noexcept
{
    return (int) raw[paramAt ("assistIntensity")]->load();
}

QuellorProcessor::ProposedSettings QuellorProcessor::proposedSettings() const noexcept
{
    return { raw[paramAt ("inputGain")]->load(), raw[paramAt ("clipThreshold")]->load(), raw[paramAt ("limitGain")]->load() };
}

void QuellorProcessor::setProposedSettings (const ProposedSettings& settings)
{
    const std::pair<const char*, float> wanted[] = { { "inputGain", settings.inputGain },
                                                     { "clipThreshold", settings.clipThreshold },
                                                     { "limitGain", settings.limitGain } };
    for (const auto& [id, value] : wanted)
    {
        auto* param = parameters.getParameter (id);
        // The wanted value in the parameter's own range becomes the 0..1 value, so the comparison
        // below is between normalised values.
        const auto normalised = param->convertTo0to1 (value);
        // A setting already there gets no gesture: the host's undo would show an empty step.
        if (param->getValue() == normalised)
            continue;
        param->beginChangeGesture();
        param->setValueNotifyingHost (normalised);
        param->endChangeGesture();
    }
}

void QuellorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    mg::StateFormat::save (parameters, destData);
}

void QuellorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    mg::StateFormat::restore (parameters, data, sizeInBytes);
    // After a restore, an LV2 host is told every value again.
    announceValuesToLv2Host();
}

bool QuellorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();
    // Input and output must match and be mono or stereo; stereo in with mono out is refused.
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void QuellorProcessor::timerCallback()
{
    // A second poll besides the link's own, so the choice follows even where
    // the link's timer has not started.
    mg::OsGlobalLink::instance().timerCallback();
}

} // namespace mg
