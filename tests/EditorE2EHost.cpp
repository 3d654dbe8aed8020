// A stand-in host for the end-to-end bridge test: a real processor playing a
// tone, its real editor with the message loop and the 33 ms timer running,
// and a line protocol on stdin/stdout that reports what the host saw.
//
//   stdout, first line:  ROOT <the bridge's root address>
//   stdin "state <id>":  {"value":v,"begins":n,"ends":n,"changes":n,"outside":n}
//   stdin "set <id> <v>": sets the parameter as the host's own controls do; answers ok
//   stdin "quit":        closes the editor and exits
#include "editor/WebUiEditor.h"
#include "plugin/QuellorProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace
{
/** What the host sees of one parameter. */
struct ParameterRecord
{
    int begins = 0, ends = 0, open = 0, changes = 0, outside = 0;
};

class HostRecorder : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto& r = records[index];
        ++r.changes;
        if (r.open == 0)
            ++r.outside;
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
};

void reply (const juce::String& line)
{
    std::cout << line << std::endl;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto* mm = juce::MessageManager::getInstance();

    QuellorProcessor processor;
    HostRecorder host;
    processor.addListener (&host);
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);

    // A -12 dBFS tone through the whole chain, in real time, on a thread of its own.
    std::atomic<bool> playing { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (playing)
        {
            for (int i = 0; i < block; ++i)
            {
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

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* web = dynamic_cast<WebUiEditor*> (editor.get());
    if (web == nullptr)
        return 2;
    reply ("ROOT " + web->getBrowser().getResourceProviderRoot());

    std::thread input ([&]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const auto words = juce::StringArray::fromTokens (juce::String (line), " ", {});
            if (words.isEmpty())
                continue;
            if (words[0] == "quit")
                break;

            juce::MessageManager::callAsync ([&, words]
            {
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
    input.join();
    processor.removeListener (&host);
    reply ("BYE");
    return 0;
}
