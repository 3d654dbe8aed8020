#pragma once

#include <juce_core/juce_core.h>

#include <signal.h>
#include <sys/types.h>
#include <vector>

namespace mg::test
{

/** Reads the process tree from /proc, for tests that check what a process left behind. */
struct ProcessTree
{
    /** Direct children of a process, from each of its threads. */
    static std::vector<pid_t> childrenOf (pid_t pid)
    {
        std::vector<pid_t> result;
        const auto tasks = juce::File ("/proc/" + juce::String ((int) pid) + "/task")
                               .findChildFiles (juce::File::findDirectories, false);

        for (const auto& task : tasks)
            for (const auto& token : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", ""))
                if (token.getIntValue() > 0)
                    result.push_back ((pid_t) token.getIntValue());

        return result;
    }

    /** Every process below pid, depth first. */
    static std::vector<pid_t> descendantsOf (pid_t pid)
    {
        std::vector<pid_t> result;
        for (auto child : childrenOf (pid))
        {
            result.push_back (child);
            for (auto grandChild : descendantsOf (child))
                result.push_back (grandChild);
        }
        return result;
    }

    /** True while pid names a process that has not ended (a zombie has ended). */
    static bool isRunning (pid_t pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String ((int) pid) + "/stat").loadFileAsString();
        if (stat.isEmpty())
            return false;
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
        return state.isNotEmpty() && state[0] != 'Z' && state[0] != 'X';
    }

    /** The process's name as the kernel keeps it (at most 15 characters). */
    static juce::String nameOf (pid_t pid)
    {
        return juce::File ("/proc/" + juce::String ((int) pid) + "/comm").loadFileAsString().trim();
    }

    /** Resident memory of this process in kB. */
    static long residentKb()
    {
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", "");
        return fields.size() > 1 ? (long) fields[1].getLargeIntValue() * 4 : 0;
    }

    /** Waits up to timeoutMs for every pid to end; true if they all did. */
    static bool waitAllEnded (const std::vector<pid_t>& pids, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            bool anyRunning = false;
            for (auto p : pids)
                anyRunning = anyRunning || isRunning (p);
            if (! anyRunning)
                return true;
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;
            juce::Thread::sleep (20);
        }
    }
};

} // namespace mg::test
