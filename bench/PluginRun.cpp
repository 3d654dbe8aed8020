// Runs a plug-in over an audio file through the framework's hosting: an LV2
// by its URI, for the side-by-side benchmark (bench/vs-x42-dpl.sh: lilv's
// lv2apply cannot run plug-ins with atom ports, as most true-peak limiters
// have), or a VST3 bundle by its path after "vst3:" (the package's test runs
// the packaged one).
//   quellor_plugin_run URI|vst3:BUNDLE|- IN.wav OUT.wav [SYMBOL=VALUE]...
// "-" runs no plug-in: the same reading, block loop and writing, so that a
// plug-in's own cost is its run minus that one.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "quellor_plugin_run: " << message << std::endl;
    return 1;
}

/** The formats outlive the instances they make. */
struct Formats
{
    juce::LV2PluginFormat lv2;
    juce::VST3PluginFormat vst3;
};

std::unique_ptr<juce::AudioPluginInstance> load (Formats& formats, const juce::String& which, double rate, int block, juce::String& error)
{
    auto& [lv2, vst3] = formats;
    const bool isVst3 = which.startsWith ("vst3:");
    juce::AudioPluginFormat& format = isVst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2;
    const auto identifier = isVst3 ? which.fromFirstOccurrenceOf ("vst3:", false, false) : which;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.isEmpty())
    {
        error = "no " + format.getName() + " plug-in " + identifier;
        return nullptr;
    }
    return format.createInstanceFromDescription (*found[0], rate, block, error);
}

/** Sets a control by its port symbol (or name) to a value in its own unit. */
bool setControl (juce::AudioPluginInstance& plugin, const juce::String& symbol, const juce::String& value)
{
    for (auto* p : plugin.getParameters())
    {
        const auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        // The framework names an LV2 control port's parameter "sym:" and its symbol.
        if ((withId != nullptr && withId->getParameterID().fromFirstOccurrenceOf ("sym:", false, false) == symbol)
            || p->getName (100) == symbol)
        {
            p->setValueNotifyingHost (p->getValueForText (value));
            return true;
        }
    }
    return false;
}

juce::String controlNames (juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    for (auto* p : plugin.getParameters())
    {
        const auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        names.add ((withId != nullptr ? withId->getParameterID() + " " : juce::String()) + "\"" + p->getName (100) + "\"");
    }
    return names.joinIntoString (", ");
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 4)
        return fail ("usage: quellor_plugin_run URI|vst3:BUNDLE|- IN.wav OUT.wav [SYMBOL=VALUE]...");
    const juce::ScopedJuceInitialiser_GUI framework;
    constexpr int block = 512;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String (argv[2]))));
    if (reader == nullptr)
        return fail ("cannot read " + juce::String (argv[2]));
    const auto channels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;

    Formats pluginFormats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    if (juce::String (argv[1]) != "-")
    {
        juce::String error;
        plugin = load (pluginFormats, argv[1], rate, block, error);
        if (plugin == nullptr)
            return fail (error);
        plugin->setPlayConfigDetails (channels, channels, rate, block);
        plugin->prepareToPlay (rate, block);
        // After activation: the framework's LV2 instance puts every control
        // back to its default when it is prepared.
        for (int i = 4; i < argc; ++i)
        {
            const juce::String setting (argv[i]);
            if (! setControl (*plugin, setting.upToFirstOccurrenceOf ("=", false, false), setting.fromFirstOccurrenceOf ("=", false, false)))
                return fail ("no control " + setting + "; it has: " + controlNames (*plugin));
        }
        // What the plug-in was set to, for the record.
        for (auto* p : plugin->getParameters())
            std::cerr << p->getName (100) << " = " << p->getCurrentValueAsText() << "\n";
    }

    const juce::File outFile { juce::String (argv[3]) };
    outFile.deleteFile();
    auto stream = outFile.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream == nullptr ? nullptr
                                                                       : wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write " + juce::String (argv[3]));
    stream.release();

    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += block)
    {
        const auto n = (int) std::min<juce::int64> (block, reader->lengthInSamples - pos);
        buffer.setSize (channels, n, false, false, true);
        reader->read (&buffer, 0, n, pos, true, true);
        if (plugin != nullptr)
            plugin->processBlock (buffer, midi);
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return 0;
}
