// The plug-in's editor opened by a host, as VST3 and as LV2: the view runs
// the helper shipped inside the bundle, found from the plug-in's own binary,
// and closing the editor ends it. Runs on a display of its own.

#include "MessageLoop.h"
#include "webview/ProcessTree.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using mg::test::ProcessTree;
using mg::test::pumpUntil;

struct FormatCase
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> format;
    juce::String fileOrId;
    juce::File bundleBinaryDir; // where the helper must be run from
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

/** This process's web view helper once it has a page process below it; else -1. */
pid_t runningHelper()
{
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

    if (auto* lv2 = dynamic_cast<juce::LV2PluginFormat*> (format.get()))
        lv2->searchPathsForPlugins (juce::FileSearchPath (juce::File (QUELLOR_LV2_DIR).getFullPathName()), true, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, c.fileOrId);
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto plugin = format->createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::Component window;
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);

        pid_t helper = -1;
        ASSERT_TRUE (pumpUntil ([&] { return (helper = runningHelper()) > 0; }, 30000));
        EXPECT_EQ (juce::File ("/proc/" + juce::String ((int) helper) + "/exe").getLinkedTarget(),
                   c.bundleBinaryDir.getChildFile ("quellor-webview"));
        const auto started = ProcessTree::descendantsOf (helper);

        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        window.removeFromDesktop();
        EXPECT_FALSE (ProcessTree::isRunning (helper));
        EXPECT_TRUE (ProcessTree::waitAllEnded (started, 30000));
    }

    plugin.reset();
    pumpUntil ([] { return false; }, 100);
    EXPECT_TRUE (ProcessTree::childrenOf (getpid()).empty());
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginEditor, ::testing::Values (FormatCase { "vst3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, juce::File (QUELLOR_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName(), juce::File (QUELLOR_VST3_BINARY).getParentDirectory() }, FormatCase { "lv2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, QUELLOR_LV2_URI, juce::File (QUELLOR_LV2_DIR).getChildFile ("Quellor.lv2") }),
                          [] (const auto& p) { return std::string (p.param.name); });

} // namespace
