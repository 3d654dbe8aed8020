#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Processors, parameters and plug-in hosting expect the framework's message system.
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
