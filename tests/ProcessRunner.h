#pragma once

// Runs a child process for a test and tells exactly how it ended. The
// framework's ChildProcess reports a child killed by a signal as exit code 0,
// so a renderer that crashed after writing, or a sanitizer's abort, would
// read as success; here a signal is a failure with its name.
#include "Slowdown.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mg::test
{

/** How a child process ended, and what it wrote. */
struct Ended
{
    bool started = false;
    bool timedOut = false; // killed by the runner at its deadline
    int exitCode = -1;     // when it exited
    int signal = 0;        // when a signal ended it
    std::string out, err;

    /** Exited by itself with status 0. */
    bool succeeded() const noexcept { return started && ! timedOut && signal == 0 && exitCode == 0; }
    /** Exited by itself (with any status): not killed, not hung. */
    bool exited() const noexcept { return started && ! timedOut && signal == 0 && exitCode >= 0; }

    /** "exit 1", "killed by SIGSEGV", "timed out", "did not start", for messages. */
    std::string how() const
    {
        if (! started)
            return "did not start";
        if (timedOut)
            return "timed out and was killed";
        if (signal != 0)
            return std::string ("killed by SIG") + (sigabbrev_np (signal) != nullptr ? sigabbrev_np (signal) : std::to_string (signal).c_str());
        return "exit " + std::to_string (exitCode);
    }

    /** Standard output and error together, for a failure message. */
    juce::String output() const { return juce::String::fromUTF8 ((out + err).data(), (int) (out.size() + err.size())); }
};

/** A child with its standard output and error read through pipes and its
    standard input from /dev/null. The destructor kills and reaps a child
    still running, so a failed test leaves nothing behind. */
class RunningProcess
{
public:
    explicit RunningProcess (const std::vector<std::string>& argv)
    {
        int outPipe[2], errPipe[2];
        if (argv.empty() || ::pipe2 (outPipe, O_CLOEXEC) != 0)
            return;
        if (::pipe2 (errPipe, O_CLOEXEC) != 0)
        {
            ::close (outPipe[0]);
            ::close (outPipe[1]);
            return;
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);

        // posix_spawn, not fork: the test process has threads of its own.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
        // The test process may ignore, catch or block signals; the child starts clean.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t all, none;
        sigfillset (&all);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (::posix_spawnp (&child, args[0], &actions, &attributes, args.data(), environ) != 0)
            child = -1;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);

        ::close (outPipe[1]);
        ::close (errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
        if (child <= 0)
            closePipes();
    }

    ~RunningProcess()
    {
        if (child > 0 && ! reaped)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
        closePipes();
    }

    RunningProcess (const RunningProcess&) = delete;
    RunningProcess& operator= (const RunningProcess&) = delete;

    bool started() const noexcept { return child > 0; }
    pid_t pid() const noexcept { return child; }

    /** Closes the read end of its standard output, as a reader that went
        away does (`... | head -1`); what it writes there fails from now on. */
    void closeOutput()
    {
        if (outFd >= 0)
            ::close (outFd);
        outFd = -1;
    }

    /** What it has written so far. */
    const std::string& out() const noexcept { return ended.out; }
    const std::string& err() const noexcept { return ended.err; }

    /** Reads its output until `condition` holds (checked after every read),
        it closes its output, or timeoutMs pass, a ceiling that only catches
        a hang. True when the condition held. */
    bool readUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = deadlineAfter (timeoutMs);
        while (! condition())
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || ! readSome ((int) left))
                return condition();
        }
        return true;
    }

    /** Waits until it has exited without reaping it, so /proc still shows
        what it did; false if it had not exited within timeoutMs. */
    bool waitUntilExited (int timeoutMs)
    {
        readUntil ([] { return false; }, timeoutMs); // to the end of its output
        const auto deadline = deadlineAfter (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            siginfo_t info {};
            if (::waitid (P_PID, (id_t) child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
                return true;
            ::usleep (1000);
        }
        return false;
    }

    /** Reads the rest of its output and waits for it; kills it at the
        deadline. */
    Ended finish (int timeoutMs)
    {
        if (child <= 0)
            return ended;
        if (reaped)
            return ended;
        ended.started = true;
        const auto deadline = deadlineAfter (timeoutMs);
        const auto left = [&] { return (int) std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count(); };
        while (outFd >= 0 || errFd >= 0)
            if (left() <= 0 || ! readSome (left()))
                break;
        int status = 0;
        for (;;)
        {
            const auto r = ::waitpid (child, &status, WNOHANG);
            if (r == child)
                break;
            if (r < 0 && errno != EINTR)
                return ended;
            if (left() <= 0)
            {
                ended.timedOut = true;
                ::kill (child, SIGKILL);
                ::waitpid (child, &status, 0);
                break;
            }
            ::usleep (1000);
        }
        reaped = true;
        closePipes();
        if (! ended.timedOut)
        {
            if (WIFSIGNALED (status))
                ended.signal = WTERMSIG (status);
            else if (WIFEXITED (status))
                ended.exitCode = WEXITSTATUS (status);
        }
        return ended;
    }

private:
    pid_t child = -1;
    int outFd = -1, errFd = -1;
    bool reaped = false;
    Ended ended;

    void closePipes()
    {
        for (auto* fd : { &outFd, &errFd })
            if (*fd >= 0)
            {
                ::close (*fd);
                *fd = -1;
            }
    }

    /** One wait for output; false once both pipes are closed or time is up. */
    bool readSome (int timeoutMs)
    {
        pollfd fds[2] { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
        if (outFd < 0 && errFd < 0)
            return false;
        const auto ready = ::poll (fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buffer[65536];
        int* fdsOwned[2] { &outFd, &errFd };
        std::string* into[2] { &ended.out, &ended.err };
        for (int k = 0; k < 2; ++k)
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                const auto n = ::read (fds[k].fd, buffer, sizeof (buffer));
                if (n > 0)
                    into[k]->append (buffer, (size_t) n);
                else if (n == 0 || errno != EINTR)
                {
                    ::close (*fdsOwned[k]);
                    *fdsOwned[k] = -1;
                }
            }
        return true;
    }
};

/** Runs a command to its end (killing it at the deadline, a ceiling that
    only catches a hang) and tells how it ended. */
inline Ended run (const std::vector<std::string>& argv, int timeoutMs = 120000)
{
    RunningProcess p (argv);
    return p.finish (timeoutMs);
}

inline Ended run (const juce::StringArray& argv, int timeoutMs = 120000)
{
    std::vector<std::string> args;
    for (const auto& a : argv)
        args.push_back (a.toStdString());
    return run (args, timeoutMs);
}

} // namespace mg::test
