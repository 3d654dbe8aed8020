// The Standalone app on a JACK server (the dummy back end): its saved audio
// setup chooses JACK, and the app comes up as a JACK client with its ports,
// as a studio's routing expects. Runs on a display of its own
// (tests/webview/with-display.sh).

#include "Prerequisite.h"
#include "WaitFor.h"
#include "hosts/HostBench.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

namespace
{
using mg::test::DummyJackServer;
using mg::test::HostProcess;
using mg::test::missingHostTools;
using mg::test::PrivateEnvironment;
using mg::test::waitFor;

/** The app's settings as the framework's Standalone keeps them (~/.config/Quellor.settings),
    with the audio setup a user chose: this device type, the server's own ports. */
void saveAudioSetup (const PrivateEnvironment& env, const juce::String& deviceType)
{
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", deviceType);
    setup.setAttribute ("audioOutputDeviceName", "system");
    setup.setAttribute ("audioInputDeviceName", "system");
    juce::PropertiesFile::Options options;
    options.applicationName = "Quellor";
    options.filenameSuffix = ".settings";
    juce::PropertiesFile settings (env.root.getChildFile ("home/.config/Quellor.settings"), options);
    settings.setValue ("audioSetup", &setup);
    ASSERT_TRUE (settings.saveIfNeeded());
}
} // namespace

TEST (StandaloneJack, ComesUpAsAJackClientWhenItsSetupChoosesJack)
{
    if (const auto missing = missingHostTools ({ "jackd" }); missing.isNotEmpty())
        QUELLOR_SKIP_OR_FAIL (missing);

    PrivateEnvironment env ("standalone-jack");
    DummyJackServer server (env, 48000, 256);
    ASSERT_GT (server.process->pid, 0);
    const auto bench = server.open ("bench");
    ASSERT_NE (bench, nullptr) << "the JACK server did not come up (" << server.process->how() << "):\n"
                               << server.process->output();
    saveAudioSetup (env, "JACK");

    HostProcess app ({ QUELLOR_STANDALONE_BINARY }, server.clientVariables (env), env.root.getChildFile ("app.log"));
    ASSERT_GT (app.pid, 0);
    const bool ports = waitFor ([&] {
        return app.hasEnded() || (bench->hasPort ("Quellor:in_2") && bench->hasPort ("Quellor:out_2"));
    },
                                30000);
    EXPECT_TRUE (ports && ! app.hasEnded()) << "no ports of the app on the server; the app " << (app.hasEnded() ? app.how() : "still runs")
                                            << ", and said:\n"
                                            << app.output() << "\nthe server said:\n"
                                            << server.process->output();
    app.stop (5000);
}
