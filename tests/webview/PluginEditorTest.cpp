// The plug-in's editor opened by a host, as VST3 and as LV2: the view runs
// the helper shipped inside the bundle, found from the plug-in's own binary,
// and closing the editor ends it. Runs on a display of its own.

#include "MessageLoop.h"
#include "webview/ColourCensus.h"
#include "webview/ListeningSockets.h"
#include "webview/ProcessTree.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using mg::test::ProcessTree;
using mg::test::pumpUntil;

// One case per plug-in format: a factory for the format, what findAllTypesForFile is given (a
// folder for VST3, the URI for LV2), and the folder that the helper's /proc exe link must point
// into.
struct FormatCase
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> format;
    juce::String fileOrId;
    juce::File bundleBinaryDir; // where the helper must be run from
};

// Lets gtest name a failing case by its format instead of dumping the struct's bytes.
void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

/** This process's web view helper once it has a page process below it; else -1. */
pid_t runningHelper()
{
    // Only direct children count, and only once some process below one has the page process's
    // name, so a helper that has started but shows no page yet gives -1.
    for (auto child : ProcessTree::childrenOf (getpid()))
        if (ProcessTree::nameOf (child) == "quellor-webview")
            for (auto below : ProcessTree::descendantsOf (child))
                if (ProcessTree::nameOf (below).startsWith ("WebKitWebProces"))
                    return child;
    return -1;
}

class PluginEditor : public ::testing::TestWithParam<FormatCase>
{};

TEST_P (PluginEditor, RunsTheHelperFromItsBundleAndEndsItOnClose)
{
    const auto& c = GetParam();
    auto format = c.format();

    // The LV2 format finds plug-ins only on its search paths, so point it at the freshly built
    // bundles first.
    if (auto* lv2 = dynamic_cast<juce::LV2PluginFormat*> (format.get()))
        lv2->searchPathsForPlugins (juce::FileSearchPath (juce::File (QUELLOR_LV2_DIR).getFullPathName()), true, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, c.fileOrId);
    // Exactly one description, so found[0] is the built plug-in and no other.
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto plugin = format->createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    {
        // Editor and window live in this block, so both are gone before the plug-in is released
        // below.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // A bare desktop window gives the editor a native parent, as a host's window would.
        juce::Component window;
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);

        pid_t helper = -1;
        // The lambda stores what runningHelper returns, and pumping the message loop meanwhile
        // lets the editor start its helper.
        ASSERT_TRUE (pumpUntil ([&] { return (helper = runningHelper()) > 0; }, 30000));
        EXPECT_EQ (juce::File ("/proc/" + juce::String ((int) helper) + "/exe").getLinkedTarget(),
                   c.bundleBinaryDir.getChildFile ("quellor-webview"));
        // Taken while the helper runs, so the check after closing covers its WebKit process as
        // well.
        const auto started = ProcessTree::descendantsOf (helper);

        // Once the page shows, it came over the helper's private channel:
        // nothing in this process (the host) listens.
        const auto id = juce::String ((juce::int64) (juce::pointer_sized_uint) window.getWindowHandle());
        // Replaced on each try, so a failure reports the last screenshot's census.
        mg::test::ColourCensus census { juce::Image() };
        ASSERT_TRUE (pumpUntil ([&] {
            census = mg::test::censusOfWindow (id);
            return census.dark > 0.5 && census.pink > 0.003 && census.light > 0.001;
        },
                                30000))
            << "the page did not show: dark " << census.dark << ", pink " << census.pink << ", light " << census.light;
        // The second listing runs only for the failure message.
        EXPECT_EQ (mg::test::listeningSocketsOf (getpid()), juce::StringArray())
            << mg::test::listeningSocketsOf (getpid()).joinIntoString (", ");

        // The processor hears of the editor's deletion before the editor is destroyed, in that
        // order.
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        window.removeFromDesktop();
        // The helper itself must be gone as soon as the editor is; its descendants get up to 30 s.
        EXPECT_FALSE (ProcessTree::isRunning (helper));
        EXPECT_TRUE (ProcessTree::waitAllEnded (started, 30000));
    }

    plugin.reset();
    // Messages posted during teardown are delivered before the check that no child remains.
    ASSERT_TRUE (mg::test::settle());
    EXPECT_TRUE (ProcessTree::childrenOf (getpid()).empty());
}

// VST3 is found by the folder three levels above its built binary and expects the helper beside
// that binary; LV2 is found by URI and expects the helper in Quellor.lv2.
INSTANTIATE_TEST_SUITE_P (Formats, PluginEditor, ::testing::Values (FormatCase { "vst3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, juce::File (QUELLOR_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName(), juce::File (QUELLOR_VST3_BINARY).getParentDirectory() }, FormatCase { "lv2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, QUELLOR_LV2_URI, juce::File (QUELLOR_LV2_DIR).getChildFile ("Quellor.lv2") }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (ListeningSockets, FindsWhatThisProcessListensOnAndNothingElse)
{
    // The check the editor tests rely on must see a listener when there is one.
    const auto before = mg::test::listeningSocketsOf (getpid());
    // Starting from no listener, the two counted below can only be the sockets this test opens.
    EXPECT_EQ (before, juce::StringArray()) << before.joinIntoString (", ");

    // The port is left at 0, so the kernel picks a free one on loopback.
    const int tcp = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (bind (tcp, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (listen (tcp, 1), 0);

    const int local = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name {};
    name.sun_family = AF_UNIX;
    // A leading NUL byte makes the name abstract, shown with "@" in /proc/net/unix; the pid keeps
    // concurrent runs apart.
    const std::string abstract = std::string (1, '\0') + "quellor-test-" + std::to_string (getpid());
    std::memcpy (name.sun_path, abstract.data(), abstract.size());
    // The length counts only the name's bytes, since an abstract name includes every byte given.
    ASSERT_EQ (bind (local, reinterpret_cast<sockaddr*> (&name), (socklen_t) (offsetof (sockaddr_un, sun_path) + abstract.size())), 0);
    ASSERT_EQ (listen (local, 1), 0);

    // A connected pair, as the helper's channel is, does not listen.
    int pair[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

    const auto found = mg::test::listeningSocketsOf (getpid());
    EXPECT_EQ (found.size(), 2) << found.joinIntoString (", ");
    // TCP tables are read before the Unix one, so the TCP listener comes first.
    EXPECT_TRUE (found[0].startsWith ("tcp ")) << found.joinIntoString (", ");
    EXPECT_TRUE (found[1].startsWith ("unix @quellor-test-")) << found.joinIntoString (", ");

    for (int fd : { tcp, local, pair[0], pair[1] })
        close (fd);
    // Once closed, neither listener remains.
    EXPECT_EQ (mg::test::listeningSocketsOf (getpid()), juce::StringArray());
}

} // namespace
