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
}
