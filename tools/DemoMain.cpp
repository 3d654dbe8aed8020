// quellor-demo: writes the bundled demo programme as a 24-bit WAV file.
#include "tools/DemoProgramme.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

// Parses the options, builds the programme at 48 kHz and writes it through a temporary file, so a
// failed write leaves any existing OUTPUT as it was. It returns 1 on any failure.
int main (int argc, char** argv)
{
    // With --seconds, a dense mix of that length instead of the demo, at
    // --gain dB (for benchmarks that need many tracks).
    double seconds = 0.0, gainDb = 0.0;
    std::string output;
    CLI::App app { "Writes the bundled demo programme as a 24-bit WAV file.", "quellor-demo" };
    auto* length = app.add_option ("--seconds", seconds, "a dense mix of this length instead of the demo (for benchmarks)")
                       ->check (CLI::Range (0.0, 3600.0));
    // --gain is accepted only together with --seconds. Left at 0 dB it gives a factor of 1, so the
    // demo itself is never scaled.
    app.add_option ("--gain", gainDb, "the dense mix's level, dB")->check (CLI::Range (-60.0, 60.0))->needs (length);
    // A name that starts with '-' is an option unless it comes after "--".
    app.add_option ("OUTPUT", output, "the WAV file to write (after -- for a name that starts with -)")->required();
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // app.exit prints the help or the parse error and returns the matching exit code.
        return app.exit (e);
    }

    // A relative OUTPUT is resolved against the current directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (output.c_str()));
    const double rate = 48000.0;
    auto programme = seconds > 0.0 ? mg::render::makeDenseMix (rate, seconds) : mg::render::makeDemoProgramme (rate);
    programme.applyGain (juce::Decibels::decibelsToGain ((float) gainDb));

    // The block below destroys the writer, flushing and closing the file, before the temporary is
    // moved over the target.
    juce::TemporaryFile temp (file);
    {
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (! stream->failedToOpen())
            writer.reset (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr)
        {
            std::cerr << "quellor-demo: cannot write '" << file.getFullPathName() << "'" << std::endl;
            return 1;
        }
        // Once the writer exists it owns the stream, so the unique_ptr gives it up; if no writer
        // was made, the stream is still freed by the unique_ptr.
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (programme, 0, programme.getNumSamples()) || ! writer->flush())
        {
            std::cerr << "quellor-demo: cannot write '" << file.getFullPathName() << "': the disk may be full" << std::endl;
            return 1;
        }
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        std::cerr << "quellor-demo: cannot move the file to '" << file.getFullPathName() << "'" << std::endl;
        return 1;
    }
    return 0;
}
