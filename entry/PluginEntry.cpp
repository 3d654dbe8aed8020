// The plug-in binaries' entry point: the processor, with the web page as its
// editor. Only the plug-in wires the two together; the renderer and the
// processor's tests build the processor alone, with no window.
#include "editor/WebUiEditor.h"
#include "plugin/QuellorProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    mg::QuellorProcessor::setEditorFactory (&mg::makeWebUiEditor);
    return new mg::QuellorProcessor();
}
