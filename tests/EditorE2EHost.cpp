// A stand-in host for the end-to-end tests: a real processor playing a
// programme in real time, its real editor with the message loop and the 33 ms
// timer running, and a line protocol on stdin/stdout that reports what the
// host saw.
//
//   options:              --programme tone|demo (a -12 dBFS tone, or the demo
//                         mix looped), --tempo BPM and --bars-of N/D (reported
//                         through a playing transport; without --tempo there is
//                         no play head)
//   descriptor 3:         the web view's channel (editor/webview/ViewFrames.h):
//                         the test plays the view helper there, with the page
//                         in a browser
//   stdout, first line:   ROOT <the page's address>
//   stdin "state <id>":   {"value":v,"begins":n,"ends":n,"changes":n,"outside":n}
//   stdin "history <id>": {"changes":[[seq,value],...]}, every change the host
//                         saw, in plain units, numbered in one sequence over all parameters
//   stdin "set <id> <v>": sets the parameter as the host's own controls do; answers ok
//   stdin "editor":       {"meterResets":n}, the meter resets the editor asked for after ASSIST
//   stdin "quit":         closes the editor and exits
#include "editor/WebUiEditor.h"
#include "plugin/QuellorProcessor.h"
#include "tools/DemoProgramme.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** What the host sees of one parameter. */
struct ParameterRecord
{
    int begins = 0, ends = 0, open = 0, changes = 0, outside = 0;
    std::vector<std::pair<int, float>> values; // (sequence number, plain value) of each change
};

class HostRecorder : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float normalised) override
    {
        auto plain = normalised;
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[index]))
            plain = ranged->convertFrom0to1 (normalised);

        const std::lock_guard<std::mutex> lock (mutex);
        auto& r = records[index];
        ++r.changes;
        if (r.open == 0)
            ++r.outside;
        r.values.emplace_back (++sequence, plain);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++records[index].begins;
        ++records[index].open;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++records[index].ends;
        --records[index].open;
    }

    ParameterRecord get (int index)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return records[index];
    }

private:
    std::mutex mutex;
    std::map<int, ParameterRecord> records;
    int sequence = 0;
};

/** A transport that plays at a fixed tempo and time signature. */
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    FixedPlayHead (double bpm, int numerator, int denominator)
    {
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
        info.setIsPlaying (true);
    }

    juce::Optional<PositionInfo> getPosition() const override { return info; }

private:
    PositionInfo info;
};

/** The value after `name` on the command line, or an empty string. */
juce::String option (const juce::StringArray& args, const char* name)
{
    const auto at = args.indexOf (name);
    return at >= 0 ? args[at + 1] : juce::String();
}

void reply (const juce::String& line)
{
    std::cout << line << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    juce::ScopedJuceInitialiser_GUI framework;
    auto* mm = juce::MessageManager::getInstance();

    mg::QuellorProcessor processor;
    HostRecorder host;
    processor.addListener (&host);
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);

    std::unique_ptr<FixedPlayHead> playHead;
    if (const auto tempo = option (args, "--tempo"); tempo.isNotEmpty())
    {
        const auto bars = option (args, "--bars-of");
        const auto numerator = bars.isEmpty() ? 4 : bars.upToFirstOccurrenceOf ("/", false, false).getIntValue();
        const auto denominator = bars.isEmpty() ? 4 : bars.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        playHead = std::make_unique<FixedPlayHead> (tempo.getDoubleValue(), numerator, denominator);
        processor.setPlayHead (playHead.get());
    }

    // The demo mix has the dynamics a real ASSIST run listens to; the tone is steady.
    const auto demo = option (args, "--programme") == "demo";
    const auto programme = demo ? mg::render::makeDemoProgramme (rate) : juce::AudioBuffer<float>();

    // The programme through the whole chain, in real time, on a thread of its own.
    std::atomic<bool> playing { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        int position = 0;
        auto next = std::chrono::steady_clock::now();
        while (playing)
        {
            for (int i = 0; i < block; ++i)
            {
                if (demo)
                {
                    buffer.setSample (0, i, programme.getSample (0, position));
                    buffer.setSample (1, i, programme.getSample (1, position));
                    position = (position + 1) % programme.getNumSamples();
                    continue;
                }
                const auto v = (float) (0.25 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / rate;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    });

    mg::QuellorProcessor::setEditorFactory (&mg::makeWebUiEditor); // as the plug-in's entry point does
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* web = dynamic_cast<mg::WebUiEditor*> (editor.get());
    if (web == nullptr)
        return 2;
    // The page is served and bridged over the channel the test gave us, as
    // it is over the view helper's socket.
    web->getBrowser().getView().attach (3);
    reply ("ROOT " + web->getBrowser().getResourceProviderRoot());

    std::thread input ([&] {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const auto words = juce::StringArray::fromTokens (juce::String (line), " ", {});
            if (words.isEmpty())
                continue;
            if (words[0] == "quit")
                break;

            juce::MessageManager::callAsync ([&, words] {
                if (words[0] == "editor")
                {
                    reply ("{\"meterResets\":" + juce::String (web->assistMeterResets()) + "}");
                    return;
                }
                auto* param = processor.parameters.getParameter (words[1]);
                if (param == nullptr)
                {
                    reply ("{\"error\":\"no parameter\"}");
                    return;
                }
                if (words[0] == "set")
                {
                    param->setValueNotifyingHost (param->convertTo0to1 (words[2].getFloatValue()));
                    reply ("ok");
                    return;
                }
                const auto r = host.get (param->getParameterIndex());
                if (words[0] == "history")
                {
                    juce::StringArray pairs;
                    for (const auto& [seq, value] : r.values)
                        pairs.add ("[" + juce::String (seq) + "," + juce::String (value, 4) + "]");
                    reply ("{\"changes\":[" + pairs.joinIntoString (",") + "]}");
                    return;
                }
                reply ("{\"value\":" + juce::String (processor.parameters.getRawParameterValue (words[1])->load())
                       + ",\"begins\":" + juce::String (r.begins) + ",\"ends\":" + juce::String (r.ends)
                       + ",\"changes\":" + juce::String (r.changes) + ",\"outside\":" + juce::String (r.outside) + "}");
            });
        }
        juce::MessageManager::callAsync ([mm] { mm->stopDispatchLoop(); });
    });

    mm->runDispatchLoop();

    editor.reset();
    playing = false;
    audio.join();
    processor.setPlayHead (nullptr);
    input.join();
    processor.removeListener (&host);
    reply ("BYE");
    return 0;
}
