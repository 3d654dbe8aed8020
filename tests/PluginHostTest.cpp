// Loads the built plug-in binaries through the framework's own hosting code.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& fileOrId)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fileOrId);
    EXPECT_EQ (found.size(), 1) << fileOrId;
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** Lets the wrapper deliver what it posts to the message thread (latency changes). */
void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::String vst3Path()
{
    // Quellor.vst3/Contents/<arch>/Quellor.so -> Quellor.vst3
    return juce::File (QUELLOR_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
}

/** The plug-in's own parameters: both wrappers add the format's bypass control,
    since the processor has no bypass parameter of its own. */
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    int bypass = 0;
    for (auto* p : plugin.getParameters())
    {
        if (p == plugin.getBypassParameter() || p->getName (100) == "Bypass")
            ++bypass;
        else
            own.add (p);
    }
    EXPECT_EQ (bypass, 1);
    return own;
}

float rms (const juce::AudioBuffer<float>& b, int ch)
{
    return b.getRMSLevel (ch, 0, b.getNumSamples());
}

/** A fresh instance shows the host its real values, not 0, before anything moves them. */
void checkHostSeesTheDefaults (juce::AudioPluginInstance& plugin)
{
    for (auto* p : ownParameters (plugin))
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1e-6f) << p->getName (100) << " reads " << p->getCurrentValueAsText();
}

void checkProcessesAudio (juce::AudioPluginInstance& plugin)
{
    plugin.setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float lastRms = 0;
    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto x = 0.25f * std::sin (0.05f * (float) (block * 512 + i));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        plugin.processBlock (buffer, midi);
        lastRms = rms (buffer, 0);
    }
    EXPECT_GT (lastRms, 0.1f); // the programme came through (after the latency)
    plugin.releaseResources();
}
} // namespace

TEST (PluginHost, Vst3LoadsWithItsParametersLayoutsAndState)
{
    juce::VST3PluginFormat format;
    auto plugin = load (format, vst3Path());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Quellor");

    const auto params = ownParameters (*plugin);
    ASSERT_EQ (params.size(), 23);
    EXPECT_EQ (params[0]->getName (100), "Input Gain");
    EXPECT_EQ (params[22]->getName (100), "Assist Intensity");
    EXPECT_EQ (params[2]->getLabel(), "dBFS");
    EXPECT_NEAR (params[2]->getDefaultValue(), 18.0f / 24.0f, 1e-6f); // -6 dBFS over -24..0
    EXPECT_NEAR (params[6]->getDefaultValue(), 4.0f / 24.0f, 1e-6f);
    EXPECT_EQ (params[8]->getText (params[8]->getDefaultValue(), 100), "2.0");
    EXPECT_EQ (params[15]->getText (params[15]->getDefaultValue(), 100), "4x");
    for (auto* p : params)
        EXPECT_TRUE (p->isAutomatable()) << p->getName (100);

    using CS = juce::AudioChannelSet;
    auto layout = [] (CS s) { juce::AudioProcessor::BusesLayout l; l.inputBuses.add (s); l.outputBuses.add (s); return l; };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (CS::stereo())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (CS::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (CS::create5point1())));

    checkHostSeesTheDefaults (*plugin);
    checkProcessesAudio (*plugin);
    pumpMessages (400);
    EXPECT_EQ (plugin->getLatencySamples(), 618);

    // A state saved through the host comes back in a new instance.
    params[6]->setValueNotifyingHost (params[6]->getValueForText ("9.5"));
    params[10]->setValueNotifyingHost (1.0f); // Dense
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto second = load (format, vst3Path());
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = ownParameters (*second);
    EXPECT_EQ (restored[6]->getCurrentValueAsText(), "9.50");
    EXPECT_EQ (restored[10]->getCurrentValueAsText(), "Dense");
}

TEST (PluginHost, Lv2LoadsAndProcessesAudio)
{
    // The framework's LV2 format loads ~/.lv2 before the path it is given, so
    // a copy installed there (scripts/main) would be the one tested; CTest
    // gives the tests a home of their own in the build.
    const juce::File installed ("~/.lv2/Quellor.lv2");
    ASSERT_FALSE (installed.exists()) << installed.getFullPathName() << " would be loaded instead of the bundle just built";

    juce::LV2PluginFormat format;
    const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (juce::File (QUELLOR_LV2_DIR).getFullPathName()), true, false);
    ASSERT_TRUE (uris.contains (QUELLOR_LV2_URI)) << uris.joinIntoString (", ");

    auto plugin = load (format, QUELLOR_LV2_URI);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Quellor");
    // LV2 hosts see the control ports in the bundle's own order.
    juce::StringArray names;
    for (auto* p : ownParameters (*plugin))
        names.add (p->getName (100));
    names.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"),
               "Assist Intensity|Ceiling|Clip|Clip Delta|Clipper On|Delta|Dither|Input Gain|Layer Clip|Layer Limit|"
               "Layer Wave|Limit Delta|Limit Gain|Limiter On|Lookahead|OS Global|OS Live|OS Render|Output Gain|Release|"
               "Soft|Style|Target");
    checkProcessesAudio (*plugin);
    EXPECT_EQ (plugin->getLatencySamples(), 618);
    pumpMessages (200);
    checkHostSeesTheDefaults (*plugin);
}

namespace
{
/** A host's bypass, hosted: after the crossfade the output is the input
    delayed by exactly the latency the plug-in reports at that rate, and
    toggling it under a steady sine makes no step larger than the sine's own. */
void checkBypassInTime (juce::AudioPluginInstance& plugin, double rate)
{
    SCOPED_TRACE (rate);
    constexpr int block = 512;
    plugin.setPlayConfigDetails (2, 2, rate, block);
    plugin.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // LV2 reports its latency through a port the host reads after a run.
    buffer.clear();
    plugin.processBlock (buffer, midi);
    pumpMessages (200);
    const auto latency = plugin.getLatencySamples();
    const auto expected = rate == 44100.0 ? 579 : rate == 48000.0 ? 618
                                                                  : -1;
    if (expected > 0)
    {
        EXPECT_EQ (latency, expected);
    }
    EXPECT_GT (latency, 0);

    auto* bypass = plugin.getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // Noise through the bypass: sample-exact after the fade (10 ms).
    bypass->setValueNotifyingHost (1.0f);
    juce::Random random (7);
    std::vector<float> input[2], output[2];
    const auto fade = (int) std::lround (0.01 * rate);
    const auto blocks = (latency + fade) / block + 8;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const auto x = random.nextFloat() - 0.5f;
                input[ch].push_back (x);
                buffer.setSample (ch, i, x);
            }
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            output[ch].insert (output[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
    }
    int firstExact = -1;
    for (int i = (int) output[0].size() - 1; i >= 0; --i)
    {
        const auto dry = [&] (int ch) { return i >= latency ? input[ch][(size_t) (i - latency)] : 0.0f; };
        if (output[0][(size_t) i] != dry (0) || output[1][(size_t) i] != dry (1))
            break;
        firstExact = i;
    }
    EXPECT_GE (firstExact, 0) << "the bypassed output is never the input delayed by " << latency;
    EXPECT_LE (firstExact, fade + block) << "exact only from sample " << firstExact;

    // A steady sine, the bypass toggled three times at blocks' starts.
    const auto omega = 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
    double phase = 0.0, largestStep = 0.0, steadyStep = 0.0;
    float previous = 0.0f;
    bool bypassed = true;
    for (int b = 0; b < 6 * ((latency + fade) / block + 4); ++b)
    {
        const auto toggleAt = (latency + fade) / block + 4;
        const auto toggles = b > 0 && b % toggleAt == 0;
        if (toggles)
        {
            bypassed = ! bypassed;
            bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        }
        for (int i = 0; i < block; ++i, phase += omega)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float) (0.25 * std::sin (phase)));
        plugin.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
        {
            const auto y = buffer.getSample (0, i);
            const auto step = std::abs ((double) y - previous);
            previous = y;
            if (b < toggleAt)
                continue; // the first pass settles
            largestStep = std::max (largestStep, step);
            // The louder of the two steady signals: the processed one, its limiter drive on.
            if (! bypassed && b % toggleAt > (latency + fade) / block + 1)
                steadyStep = std::max (steadyStep, step);
        }
    }
    ASSERT_GT (steadyStep, 0.0);
    EXPECT_LE (largestStep, steadyStep * 1.02) << "a step beyond the fade's own when toggling";
    plugin.releaseResources();
}
} // namespace

TEST (PluginHost, HostBypassKeepsTheProgrammeInTime)
{
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (QUELLOR_LV2_DIR).getFullPathName()), true, false);
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        {
            SCOPED_TRACE ("VST3");
            auto plugin = load (vst3, vst3Path());
            ASSERT_NE (plugin, nullptr);
            checkBypassInTime (*plugin, rate);
        }
        {
            SCOPED_TRACE ("LV2");
            auto plugin = load (lv2, QUELLOR_LV2_URI);
            ASSERT_NE (plugin, nullptr);
            checkBypassInTime (*plugin, rate);
        }
    }
}
