#pragma once

#include "WaitFor.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mg::test
{

/** A host program started for a test: its own environment on top of ours, its
    standard input a pipe kept open (console hosts quit when it closes), its
    output in a log file. Killed by its pid, if still running, at the end. */
struct HostProcess
{
    pid_t pid = -1;
    int input = -1;
    int status = -1; // waitpid's, once it has ended
    juce::File log;

    HostProcess (std::vector<std::string> args, const std::vector<std::string>& env, const juce::File& logFile)
        : log (logFile)
    {
        int fds[2];
        if (pipe2 (fds, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[0], 0);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        std::vector<std::string> merged;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('=') + 1);
            if (std::none_of (env.begin(), env.end(), [&] (const std::string& v) { return v.rfind (name, 0) == 0; }))
                merged.push_back (entry);
        }
        merged.insert (merged.end(), env.begin(), env.end());
        for (auto& e : merged)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        close (fds[0]);
        input = fds[1];
    }

    ~HostProcess()
    {
        if (input >= 0)
            close (input);
        kill (SIGKILL);
    }

    /** Sends a signal and, for SIGKILL, reaps the process. */
    void kill (int signal)
    {
        if (pid <= 0)
            return;
        ::kill (pid, signal);
        if (signal == SIGKILL)
        {
            waitpid (pid, &status, 0);
            pid = -1;
        }
    }

    bool hasEnded()
    {
        if (pid <= 0)
            return true;
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return true;
        }
        return false;
    }

    /** It has ended by itself (any exit status) or by the SIGTERM that stop()
        sends: not by a crash, an abort or the SIGKILL of a host that hung. */
    bool endedCleanly() const
    {
        return pid <= 0 && status >= 0 && (WIFEXITED (status) || (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM));
    }

    /** How it ended, for a failure's message. */
    juce::String how() const
    {
        if (pid > 0)
            return "still running";
        if (status < 0)
            return "never started";
        if (WIFEXITED (status))
            return "exited with status " + juce::String (WEXITSTATUS (status));
        return "killed by signal " + juce::String (WTERMSIG (status)) + " (" + juce::String (strsignal (WTERMSIG (status))) + ")";
    }

    /** Asks the process to end (SIGTERM), so it can clean up after itself, and
        kills it if it has not ended within timeoutMs. */
    void stop (int timeoutMs)
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! hasEnded() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (20);
        kill (SIGKILL);
    }

    juce::String output() const { return log.loadFileAsString(); }
};

/** A program on the PATH, or an empty text. */
inline juce::String findProgram (const juce::String& name)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        if (juce::File (dir).getChildFile (name).existsAsFile())
            return juce::File (dir).getChildFile (name).getFullPathName();
    return {};
}

} // namespace mg::test
