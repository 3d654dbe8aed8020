#include "editor/WebUiEditor.h" // makes the web page the processor's editor
#include "plugin/QuellorProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuellorProcessor();
}
