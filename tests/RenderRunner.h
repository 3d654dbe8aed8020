#pragma once

// Runs the built quellor-render binary and reads and writes audio files, for
// the renderer's tests.
#include "ProcessRunner.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace renderrunner
{
using testsignals::Channel;

struct Run
{
    int exitCode = -1;   // -1 unless it exited by itself
    juce::String output; // standard output and error together
    juce::String stdOut;
    juce::var json; // standard output as JSON, when --json was given
    mg::test::Ended ended;
};

/** What a finished renderer left: a renderer killed by a signal (a crash, a
    sanitizer's abort) fails the test that ran it, whatever it wrote. */
inline Run runOf (const mg::test::Ended& ended)
{
    Run r;
    r.ended = ended;
    r.exitCode = ended.exited() ? ended.exitCode : -1;
    r.output = ended.output();
    r.stdOut = juce::String::fromUTF8 (ended.out.data(), (int) ended.out.size());
    EXPECT_TRUE (ended.exited()) << "the renderer " << ended.how() << "\n"
                                 << r.output;
    if (r.stdOut.trimStart().startsWith ("{"))
        r.json = juce::JSON::parse (r.stdOut);
    return r;
}

/** A ceiling only for a hang, far past a render under the sanitizers; the
    test's own CTest timeout is the one that ends a stuck run first. */
inline Run render (const juce::StringArray& args, int timeoutMs = 1800000)
{
    juce::StringArray command { QUELLOR_RENDER_BINARY };
    command.addArray (args);
    return runOf (mg::test::run (command, timeoutMs));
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
