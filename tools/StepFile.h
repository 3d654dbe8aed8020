#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"
#include "tools/StagedFile.h"

#include <juce_core/juce_core.h>

#include <bit>
#include <cstdint>

namespace mg::render
{

/** The small files the album's steps hand each other (a track's analysis,
    an album's plan and model, a render's result), so that the steps can run
    apart, on other machines, and again.

    One line of header, "QUELLOR <kind> <version> <json bytes> <binary bytes>
    <checksum>", then a JSON text and, for the model, its blocks as raw
    bytes. The checksum (64-bit FNV-1a of everything after the header) finds
    a file cut short or damaged; the kind and the version find a file that is
    not what the step expects or that another version wrote. A file is
    written beside its name and moved into place only when complete. */
namespace stepfile
{
    inline constexpr int version = 2;

    /** A file's bytes as written, and its checksum (what a later step records). */
    struct Encoded
    {
        juce::MemoryBlock bytes;
        juce::String checksum;
    };

    Encoded encode (const char* kind, const juce::var& json, const juce::MemoryBlock& binary = {});

    /** The file staged beside its name, to go into place with others (commitAll). */
    Failure stage (const Path& file, const char* kind, const juce::var& json, std::unique_ptr<StagedFile>& out,
                   const juce::MemoryBlock& binary = {});

    /** Writes the file; nothing is left behind when that fails. */
    Failure write (const Path& file, const char* kind, const juce::var& json, const juce::MemoryBlock& binary = {});

    /** Reads the file, or says why it cannot be used: missing, not of this
        kind, another version, damaged or cut short. `checksum` is the file's
        own, for a later step to record what it was made from. */
    Failure read (const Path& file, const char* kind, juce::var& json, juce::MemoryBlock* binary = nullptr,
                  juce::String* checksum = nullptr);

    /** read() on bytes already in memory; `file` only names them in messages. */
    Failure decode (const juce::MemoryBlock& bytes, const Path& file, const char* kind, juce::var& json,
                    juce::MemoryBlock* binary = nullptr, juce::String* checksum = nullptr);

    /** The first member of `shape` (a record as the writer makes it) that
        `json` lacks or holds as another kind of value (text, number, switch,
        list, record), searched into nested records; nothing when every one
        is there. A checksum proves a file whole, not that it holds what its
        reader needs: a file written by hand passes it. */
    std::optional<juce::String> missingFrom (const juce::var& json, const juce::var& shape);

    /** 64-bit FNV-1a, fed as data streams past. */
    struct Hash
    {
        std::uint64_t value = 0xcbf29ce484222325ull;
        void add (const void* data, size_t bytes) noexcept
        {
            const auto* p = static_cast<const unsigned char*> (data);
            for (size_t i = 0; i < bytes; ++i)
                value = (value ^ p[i]) * 0x100000001b3ull;
        }
        juce::String hex() const { return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 16); }
    };

    /** Numbers kept bit for bit, so a value read back is the value written. */
    inline juce::String exact (double v) { return juce::String::toHexString ((juce::int64) std::bit_cast<std::uint64_t> (v)).paddedLeft ('0', 16); }
    inline double exactDouble (const juce::var& v)
    {
        return std::bit_cast<double> ((std::uint64_t) v.toString().getHexValue64());
    }
    inline juce::String exact (float v) { return juce::String::toHexString ((int) std::bit_cast<std::uint32_t> (v)).paddedLeft ('0', 8); }
    inline float exactFloat (const juce::var& v) { return std::bit_cast<float> ((std::uint32_t) v.toString().getHexValue32()); }
}

} // namespace mg::render
