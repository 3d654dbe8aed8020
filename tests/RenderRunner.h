#pragma once

// Runs the built quellor-render binary and reads and writes audio files, for
// the renderer's tests.
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace renderrunner
{
using testsignals::Channel;

struct Run
{
    int exitCode = -1;
    juce::String output; // standard output and error together
    juce::var json;      // the summary, when --json was given
};

inline Run render (const juce::StringArray& args)
{
    juce::StringArray command { QUELLOR_RENDER_BINARY };
    command.addArray (args);
    juce::ChildProcess p;
    Run r;
    if (! p.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.output = p.readAllProcessOutput();
    p.waitForProcessToFinish (120000);
    r.exitCode = (int) p.getExitCode();
    if (r.output.contains ("{"))
        r.json = juce::JSON::parse (r.output.fromFirstOccurrenceOf ("{", true, false));
    return r;
}

inline void writeAudio (const juce::File& f, const std::vector<Channel>& channels, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (f.getFileExtension());
    ASSERT_NE (format, nullptr);
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (stream.get(), rate, (unsigned) channels.size(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    stream.release();
    juce::AudioBuffer<float> b ((int) channels.size(), channels.empty() ? 0 : (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy (channels[c].begin(), channels[c].end(), b.getWritePointer ((int) c));
    ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
}

} // namespace renderrunner
