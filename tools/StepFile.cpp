#include "tools/StepFile.h"

#include "tools/StagedFile.h"

#include "base/UntrustedText.h"

namespace mg::render::stepfile
{
namespace
{
    constexpr size_t readLimit = (size_t) 1 << 31; // an album's model: about 68 MB per hour of programme

    RenderError unusable (const Path& file, const juce::String& why)
    {
        return { RenderError::Code::input, "'" + shown (file) + "' " + why };
    }
}

Failure write (const Path& file, const char* kind, const juce::var& json, const juce::MemoryBlock& binary)
{
    const auto text = juce::JSON::toString (json, true);
    juce::MemoryBlock body (text.toRawUTF8(), text.getNumBytesAsUTF8());
    body.append (binary.getData(), binary.getSize());
    Hash hash;
    hash.add (body.getData(), body.getSize());
    const auto header = juce::String ("QUELLOR ") + kind + " " + juce::String (version) + " " + juce::String ((juce::int64) text.getNumBytesAsUTF8())
                        + " " + juce::String ((juce::int64) binary.getSize()) + " " + hash.hex() + "\n";

    juce::MemoryBlock whole (header.toRawUTF8(), header.getNumBytesAsUTF8());
    whole.append (body.getData(), body.getSize());
    return writeWhole (file, whole.getData(), whole.getSize());
}

Failure read (const Path& file, const char* kind, juce::var& json, juce::MemoryBlock* binary, juce::String* checksum)
{
    juce::MemoryBlock bytes;
    std::error_code missing;
    if (! std::filesystem::exists (file, missing))
        return unusable (file, "does not exist");
    if (auto why = untrusted::readFileWithin (file.c_str(), readLimit, bytes))
        return unusable (file, "cannot be read: " + *why);

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto* newline = static_cast<const char*> (std::memchr (data, '\n', std::min<size_t> (bytes.getSize(), 200)));
    const auto words = newline != nullptr ? juce::StringArray::fromTokens (juce::String (juce::CharPointer_UTF8 (data), (size_t) (newline - data)), " ", {})
                                          : juce::StringArray();
    if (words.size() != 6 || words[0] != "QUELLOR" || words[1] != kind)
        return unusable (file, "is not a Quellor " + juce::String (kind) + " file");
    if (words[2].getIntValue() != version)
        return unusable (file, "was written by another version of the renderer (format " + words[2] + ", this one reads "
                                   + juce::String (version) + "); make it again");
    const auto jsonBytes = (size_t) words[3].getLargeIntValue(), binaryBytes = (size_t) words[4].getLargeIntValue();
    const auto bodyStart = (size_t) (newline + 1 - data);
    if (! words[3].containsOnly ("0123456789") || ! words[4].containsOnly ("0123456789")
        || bytes.getSize() - bodyStart != jsonBytes + binaryBytes)
        return unusable (file, "is cut short or damaged (its size does not match its header); make it again");
    Hash hash;
    hash.add (data + bodyStart, jsonBytes + binaryBytes);
    if (hash.hex() != words[5])
        return unusable (file, "is damaged (its checksum does not match); make it again");

    const auto text = juce::String::fromUTF8 (data + bodyStart, (int) jsonBytes);
    if (auto why = untrusted::checkJson (text.toStdString()))
        return unusable (file, "holds unreadable JSON: " + *why);
    json = juce::JSON::parse (text);
    if (! json.isObject())
        return unusable (file, "holds no record");
    if (binary != nullptr)
        binary->replaceAll (data + bodyStart + jsonBytes, binaryBytes);
    if (checksum != nullptr)
        *checksum = words[5];
    return {};
}

} // namespace mg::render::stepfile
