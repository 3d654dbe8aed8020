#pragma once

// What the real-host tests share: a private environment for the host (its
// own LV2 path, home and XDG folders) and a JACK server with the dummy back
// end. Built into the host test binary, which defines QUELLOR_HOST_BENCH_DIR
// and QUELLOR_LV2_BUNDLE.

#include "CommandOutput.h"
#include "WaitFor.h"
#include "hosts/HostProcess.h"
#include "hosts/JackBench.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace mg::test
{
inline const juce::File benchRoot { QUELLOR_HOST_BENCH_DIR };

/** The bench's private places, made afresh for each test: an LV2 path holding
    the built bundle and the distribution's LV2 specifications (no plug-ins a
    user installed), and home and XDG folders inside the build. */
struct PrivateEnvironment
{
    juce::File root;
    std::vector<std::string> variables;

    explicit PrivateEnvironment (const juce::String& name) : root (benchRoot.getChildFile (name))
    {
        root.deleteRecursively();
        const auto lv2 = root.getChildFile ("lv2");
        lv2.createDirectory();
        juce::File (QUELLOR_LV2_BUNDLE).createSymbolicLink (lv2.getChildFile ("Quellor.lv2"), true);
        for (const auto& bundle : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, "*.lv2"))
            if (bundle.getFileName() != "Quellor.lv2")
                bundle.createSymbolicLink (lv2.getChildFile (bundle.getFileName()), true);

        for (const auto* dir : { "home", "config", "data", "cache" })
            root.getChildFile (dir).createDirectory();

        variables = {
            "LV2_PATH=" + lv2.getFullPathName().toStdString(),
            "HOME=" + root.getChildFile ("home").getFullPathName().toStdString(),
            "XDG_CONFIG_HOME=" + root.getChildFile ("config").getFullPathName().toStdString(),
            "XDG_DATA_HOME=" + root.getChildFile ("data").getFullPathName().toStdString(),
            "XDG_CACHE_HOME=" + root.getChildFile ("cache").getFullPathName().toStdString(),
            "JACK_NO_START_SERVER=1",
        };
    }
};

/** A JACK server with the dummy back end, named for this test and this build.
    It is ended with SIGTERM so that it removes its shared memory; JACK keeps
    only a few server names, and reclaims one left behind only under the same name. */
struct DummyJackServer
{
    std::string name;
    std::unique_ptr<HostProcess> process;

    DummyJackServer (const PrivateEnvironment& env, int rate, int period)
        : name ("quellor-" + env.root.getFileName().toStdString() + "-"
                + juce::String::toHexString (benchRoot.getFullPathName().hashCode()).toStdString())
    {
        process = std::make_unique<HostProcess> (
            std::vector<std::string> { "jackd", "--name", name, "--no-realtime", "--timeout", "10000", "-d", "dummy",
                                       "--rate", std::to_string (rate), "--period", std::to_string (period) },
            env.variables, env.root.getChildFile ("jackd.log"));
    }

    ~DummyJackServer() { process->stop (5000); }

    /** A client of ours on the server, once the server is up; null if it did not come up in time. */
    std::unique_ptr<mg::test::JackBench> open (const std::string& clientName) const
    {
        std::unique_ptr<mg::test::JackBench> client;
        waitFor ([&] {
            if (process->hasEnded())
                return true;
            client = std::make_unique<mg::test::JackBench> (name, clientName);
            return client->isOpen();
        },
                 30000);
        return client != nullptr && client->isOpen() ? std::move (client) : nullptr;
    }

    std::vector<std::string> clientVariables (const PrivateEnvironment& env) const
    {
        auto v = env.variables;
        v.push_back ("JACK_DEFAULT_SERVER=" + name);
        return v;
    }
};

/** Why the bench cannot run here: the programs it needs that are not on the
    PATH, or an empty text when all of them are. */
inline juce::String missingHostTools (std::initializer_list<const char*> programs)
{
    juce::StringArray missing;
    for (const auto* p : programs)
        if (mg::test::findProgram (p).isEmpty())
            missing.add (p);
    if (missing.isEmpty())
        return {};
    return "not installed: " + missing.joinIntoString (", ") + " (scripts/setup installs them)";
}

} // namespace mg::test
