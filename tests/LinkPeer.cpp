// A second process for the link tests. It reads one command per line on its
// standard input and answers each with one line on its standard output:
//
//   state                   -> "state <live> <render> <generation> <lastSerial>"
//   poll                    -> one poll, then the state line
//   publish <live> <render> -> one publish, then the state line
//   wait <generation> <ms>  -> runs the message loop (so the link's own timer
//                              polls) until the generation is reached or the
//                              time is up, then the state line
//   hammer <count> <name>   -> <count> publishes, each followed by a write of
//                              the key <name> holding the loop index;
//                              answers "hammered <failed writes> <last index
//                              written>" (a write gives up when another
//                              process holds the lock too long)
//   quit
//
// On start it makes the link and prints the state line with the tag "ready".

#include "Slowdown.h"
#include "dsp/OsRack.h"
#include "link/OsGlobalLink.h"
#include "link/PreferenceStore.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <sstream>
#include <string>

namespace
{
void report (const char* tag)
{
    const auto& link = mg::OsGlobalLink::instance();
    const auto& shared = mg::OsRack::global();
    std::cout << tag << ' ' << shared.live.load() << ' ' << shared.render.load() << ' '
              << link.generation.load() << ' ' << link.lastSerial << std::endl;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    auto& link = mg::OsGlobalLink::instance();
    report ("ready");

    std::string line;
    while (std::getline (std::cin, line))
    {
        std::istringstream in (line);
        std::string command;
        in >> command;

        if (command == "state")
        {
            report ("state");
        }
        else if (command == "poll")
        {
            link.timerCallback();
            report ("state");
        }
        else if (command == "publish")
        {
            int live = 0, render = 0;
            in >> live >> render;
            mg::OsGlobalLink::publish (live, render);
            report ("state");
        }
        else if (command == "wait")
        {
            int target = 0, ms = 0;
            in >> target >> ms;
            const auto end = mg::test::deadlineAfter ((int) (ms));
            while (link.generation.load() < target && std::chrono::steady_clock::now() < end)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            report ("state");
        }
        else if (command == "hammer")
        {
            int count = 0;
            std::string name;
            in >> count >> name;
            int failed = 0, lastWritten = -1;
            for (int i = 0; i < count; ++i)
            {
                mg::OsGlobalLink::publish (i % 5, i % 8);
                if (mg::PreferenceStore (mg::OsGlobalLink::domain).setInts ({ { juce::String (name), i } }))
                    lastWritten = i;
                else
                    ++failed;
            }
            std::cout << "hammered " << failed << ' ' << lastWritten << std::endl;
        }
        else if (command == "quit")
        {
            break;
        }
        else
        {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
