// quellor-demo: writes the bundled demo programme as a 24-bit WAV file.
#include "tools/DemoProgramme.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    // With --seconds, a dense mix of that length instead of the demo, at
    // --gain dB (for benchmarks that need many tracks).
    double seconds = 0.0, gainDb = 0.0;
    int at = 1;
    for (; at + 1 < argc; at += 2)
    {
        const std::string option (argv[at]);
        if (option == "--seconds")
            seconds = std::atof (argv[at + 1]);
        else if (option == "--gain")
            gainDb = std::atof (argv[at + 1]);
        else
            break;
    }
    if (at != argc - 1 || seconds < 0.0 || seconds > 3600.0 || std::abs (gainDb) > 60.0)
    {
        std::cerr << "usage: quellor-demo [--seconds S [--gain DB]] OUTPUT.wav" << std::endl;
        return 2;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[argc - 1]));
    const double rate = 48000.0;
    auto programme = seconds > 0.0 ? mg::render::makeDenseMix (rate, seconds) : mg::render::makeDemoProgramme (rate);
    programme.applyGain (juce::Decibels::decibelsToGain ((float) gainDb));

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
