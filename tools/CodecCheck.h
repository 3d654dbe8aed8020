#pragma once

#include "tools/InputAudio.h"
#include "tools/RenderError.h"

#include <atomic>
#include <functional>
#include <vector>

namespace mg::render
{

/** A codec a streaming service encodes masters with, at the rate it uses. */
struct StreamingCodec
{
    const char* key;     // "aac", as --json names it
    const char* name;    // "AAC 256 kb/s"
    const char* encoder; // libavcodec's encoder
    int bitRate;
};

inline constexpr StreamingCodec streamingCodecs[] = {
    { "aac", "AAC 256 kb/s", "aac", 256000 },
    { "opus", "Opus 160 kb/s", "libopus", 160000 },
    { "mp3", "MP3 320 kb/s", "libmp3lame", 320000 },
};

/** What one codec made of the master's peaks: the true peak of the master
    encoded and decoded again, as the meters read it, at the rate the codec
    ran at (Opus runs at 48 kHz, MP3 at 48 kHz at most: higher rates are
    resampled first, as a service's encoder does). */
struct CodecPeak
{
    juce::String key, name;
    double rate = 0;
    float truePeakDb = -200;
};

/** Encodes the master `master` (read from the start) with each streaming
    codec and decodes it again, measuring each decoded true peak; fills one
    reading per codec, in the table's order. */
Failure checkCodecs (InputAudio& master, std::vector<CodecPeak>& out, const std::atomic<bool>& cancel,
                     const std::function<void (double)>& progress = {});

} // namespace mg::render
