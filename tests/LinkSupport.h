#pragma once

#include "ScopedEnv.h"
#include "Slowdown.h"
#include "dsp/OsRack.h"
#include "link/OsGlobalLink.h"
#include "link/PreferenceStore.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace linktest
{

/** Points XDG_CONFIG_HOME (for this process and the peers it starts) at a
    fresh temporary folder, so no test ever touches the user's own settings. */
class ScopedConfigHome
{
public:
    ScopedConfigHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("quellor-link-test", {}, false)),
          variable ("XDG_CONFIG_HOME", folder.getFullPathName().toStdString())
    {
        folder.createDirectory();
    }

    ~ScopedConfigHome() { folder.deleteRecursively(); }

    const juce::File folder;

    /** XDG_CONFIG_HOME, pointed elsewhere by a test that needs it to be; put back with the rest. */
    const mg::test::ScopedEnv variable;
};

inline juce::File domainFile()
{
    return mg::PreferenceStore (mg::OsGlobalLink::domain).getFile();
}

/** Writes the domain file by hand, as a user with an editor would. */
inline void writeDomain (const juce::String& text)
{
    const auto file = domainFile();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}

inline juce::String domainXml (const juce::String& serial, const juce::String& live, const juce::String& render)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"osGlobalSerial\" val=\""
           + serial + "\"/>\n"
                      "  <VALUE name=\"osGlobalLive\" val=\""
           + live + "\"/>\n"
                    "  <VALUE name=\"osGlobalRender\" val=\""
           + render + "\"/>\n"
                      "</PROPERTIES>\n";
}

/** What a process's link holds: the process-wide choice, generation and serial. */
struct LinkState
{
    int live = -1, render = -1, generation = -1, lastSerial = -1;

    static LinkState ofThisProcess()
    {
        const auto& link = mg::OsGlobalLink::instance();
        return { mg::OsRack::global().live.load(), mg::OsRack::global().render.load(),
                 link.generation.load(), link.lastSerial };
    }

    bool operator== (const LinkState&) const = default;
};

inline std::ostream& operator<< (std::ostream& os, const LinkState& s)
{
    return os << "live " << s.live << " render " << s.render << " generation " << s.generation
              << " lastSerial " << s.lastSerial;
}

/** A running copy of the peer program, spoken to line by line over pipes. */
class Peer
{
public:
    Peer()
    {
        // A peer that dies must fail the test, not kill it.
        std::signal (SIGPIPE, SIG_IGN);

        int toChild[2], fromChild[2];
        if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], STDOUT_FILENO);

        char path[] = QUELLOR_LINK_PEER;
        char* argv[] = { path, nullptr };
        if (posix_spawn (&pid, path, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);

        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
    }

    /** Asked to quit, the peer (our own link code in another process) must
        end by itself with status 0: a crash at shutdown fails the test. */
    ~Peer()
    {
        if (pid > 0)
        {
            send ("quit");
            int status = 0;
            pid_t ended = 0;
            for (int i = 0; i < 500 && (ended = ::waitpid (pid, &status, WNOHANG)) == 0; ++i)
                ::usleep (10000);
            if (ended == 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
                ADD_FAILURE() << "the link peer did not quit within 5 s of being asked";
            }
            else if (ended == pid && WIFSIGNALED (status))
                ADD_FAILURE() << "the link peer was killed by signal " << WTERMSIG (status) << " (" << strsignal (WTERMSIG (status)) << ") as it quit";
            else if (ended == pid && WEXITSTATUS (status) != 0)
                ADD_FAILURE() << "the link peer quit with exit status " << WEXITSTATUS (status);
        }
        if (input >= 0)
            ::close (input);
        if (output >= 0)
            ::close (output);
    }

    bool running() const { return pid > 0; }

    void send (const std::string& line)
    {
        const auto text = line + "\n";
        [[maybe_unused]] const auto written = ::write (input, text.data(), text.size());
    }

    /** The next line the peer prints, or "" if none comes in time. */
    std::string readLine (int timeoutMs = 20000)
    {
        const auto end = mg::test::deadlineAfter ((int) (timeoutMs));
        for (;;)
        {
            if (const auto nl = buffer.find ('\n'); nl != std::string::npos)
            {
                auto line = buffer.substr (0, nl);
                buffer.erase (0, nl + 1);
                return line;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return {};
            pollfd p { output, POLLIN, 0 };
            if (::poll (&p, 1, (int) std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count() + 1) <= 0)
                continue;
            char chunk[256];
            const auto n = ::read (output, chunk, sizeof (chunk));
            if (n <= 0)
                return {};
            buffer.append (chunk, (size_t) n);
        }
    }

    /** Parses a state line ("<tag> live render generation lastSerial"). */
    static std::optional<LinkState> parse (const std::string& line, const std::string& tag)
    {
        std::istringstream in (line);
        std::string t;
        LinkState s;
        if (! (in >> t >> s.live >> s.render >> s.generation >> s.lastSerial) || t != tag)
            return {};
        return s;
    }

    /** Sends a command that answers with a state line and returns that state. */
    LinkState ask (const std::string& command)
    {
        send (command);
        const auto line = readLine();
        const auto state = parse (line, "state");
        EXPECT_TRUE (state.has_value()) << "peer answered \"" << line << "\" to " << command;
        return state.value_or (LinkState {});
    }

    /** The state the peer reported when its link was made. */
    LinkState ready()
    {
        const auto line = readLine();
        const auto state = parse (line, "ready");
        EXPECT_TRUE (state.has_value()) << "peer started with \"" << line << "\"";
        return state.value_or (LinkState {});
    }

private:
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string buffer;
};

} // namespace linktest
