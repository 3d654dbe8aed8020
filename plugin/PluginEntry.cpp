#include "plugin/QuellorProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuellorProcessor();
}
