/*
 * Stores a record as a one-line ASCII header followed by JSON text and then raw binary. The header
 * has six words: "QUELLOR", the kind, the format version, the JSON's byte count, the binary's byte
 * count and the body's hash. stage and write encode the record and hand the bytes to the
 * staged-file helpers. read bounds the file's size and then decode checks the header, the sizes,
 * the hash and the JSON bytes before anything is parsed. missingFrom checks a parsed record
 * against an expected shape.
 */
#include "tools/StepFile.h"

#include "tools/StagedFile.h"

#include "base/UntrustedText.h"

#include <algorithm>
#include <limits>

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

// Sizes in the header are UTF-8 byte counts, not character counts. For example, 120 bytes of JSON
// and 4000 of binary give a header ending "… 120 4000 <hash>". The hash covers the JSON and the
// binary together.
Encoded encode (const char* kind, const juce::var& json, const juce::MemoryBlock& binary)
{
    const auto text = juce::JSON::toString (json, true);
    juce::MemoryBlock body (text.toRawUTF8(), text.getNumBytesAsUTF8());
    body.append (binary.getData(), binary.getSize());
    Hash hash;
    hash.add (body.getData(), body.getSize());
    const auto header = juce::String ("QUELLOR ") + kind + " " + juce::String (version) + " " + juce::String ((juce::int64) text.getNumBytesAsUTF8())
                        + " " + juce::String ((juce::int64) binary.getSize()) + " " + hash.hex() + "\n";

    Encoded out { juce::MemoryBlock (header.toRawUTF8(), header.getNumBytesAsUTF8()), hash.hex() };
    out.bytes.append (body.getData(), body.getSize());
    return out;
}

Failure stage (const Path& file, const char* kind, const juce::var& json, std::unique_ptr<StagedFile>& out, const juce::MemoryBlock& binary)
{
    const auto encoded = encode (kind, json, binary);
    return stageWhole (file, encoded.bytes.getData(), encoded.bytes.getSize(), out);
}

Failure write (const Path& file, const char* kind, const juce::var& json, const juce::MemoryBlock& binary)
{
    const auto encoded = encode (kind, json, binary);
    return writeWhole (file, encoded.bytes.getData(), encoded.bytes.getSize());
}

Failure read (const Path& file, const char* kind, juce::var& json, juce::MemoryBlock* binary, juce::String* checksum)
{
    juce::MemoryBlock bytes;
    std::error_code missing;
    // The error_code overloads do not throw; a failed check simply reads as missing or as not a
    // regular file.
    if (! std::filesystem::exists (file, missing))
        return unusable (file, "does not exist");
    if (! std::filesystem::is_regular_file (file, missing))
        return unusable (file, "is not a regular file");
    if (auto why = untrusted::readFileWithin (file.c_str(), readLimit, bytes))
        return unusable (file, "cannot be read: " + *why);
    return decode (bytes, file, kind, json, binary, checksum);
}

Failure decode (const juce::MemoryBlock& bytes, const Path& file, const char* kind, juce::var& json, juce::MemoryBlock* binary,
                juce::String* checksum)
{
    if (bytes.isEmpty())
        return unusable (file, "is empty, not a Quellor " + juce::String (kind) + " file");
    const auto* data = static_cast<const char*> (bytes.getData());
    // The header must end within the first 200 bytes; a longer first line is rejected.
    const auto* newline = static_cast<const char*> (std::memchr (data, '\n', std::min<size_t> (bytes.getSize(), 200)));
    // The header is plain ASCII words; anything else is not ours (and is never
    // handed to a UTF-8 decoder, which trusts its input).
    juce::StringArray words;
    // If any header byte is not printable ASCII, `words` stays empty and fails the six-word check
    // below.
    if (newline != nullptr && std::all_of (data, newline, [] (char c) { return c >= ' ' && c <= '~'; }))
        words = juce::StringArray::fromTokens (juce::String (std::string (data, (size_t) (newline - data))), " ", {});
    // The kind must match, so a file of one kind is never taken for another.
    if (words.size() != 6 || words[0] != "QUELLOR" || words[1] != kind)
        return unusable (file, "is not a Quellor " + juce::String (kind) + " file");
    if (words[2].getIntValue() != version)
        return unusable (file, "was written by another version of the renderer (format " + words[2] + ", this one reads "
                                   + juce::String (version) + "); make it again");
    const auto bodyStart = (size_t) (newline + 1 - data);
    const auto body = bytes.getSize() - bodyStart;
    // Sizes are read only once known to be digits that fit the file, so no sum can wrap.
    const auto fits = [body] (const juce::String& w) { return w.isNotEmpty() && w.length() <= 18 && w.containsOnly ("0123456789") && (juce::uint64) w.getLargeIntValue() <= body; };
    if (! fits (words[3]) || ! fits (words[4]))
        return unusable (file, "is cut short or damaged (its size does not match its header); make it again");
    const auto jsonBytes = (size_t) words[3].getLargeIntValue(), binaryBytes = (size_t) words[4].getLargeIntValue();
    // The JSON length must fit an int for fromUTF8. The two sizes must add up to the body exactly,
    // so both a short file and trailing bytes are rejected: a 4120-byte body passes only with 120
    // + 4000 or another exact split.
    if (jsonBytes > (size_t) std::numeric_limits<int>::max() || body != jsonBytes + binaryBytes)
        return unusable (file, "is cut short or damaged (its size does not match its header); make it again");
    Hash hash;
    // The hash is taken over exactly the bytes the header names, and compared with the header's
    // hex as text.
    hash.add (data + bodyStart, jsonBytes + binaryBytes);
    if (hash.hex() != words[5])
        return unusable (file, "is damaged (its checksum does not match); make it again");

    // Checked as bytes first: the framework's UTF-8 decoding trusts its input.
    if (auto why = untrusted::checkJson (std::string_view (data + bodyStart, jsonBytes)))
        return unusable (file, "holds unreadable JSON: " + *why);
    json = juce::JSON::parse (juce::String::fromUTF8 (data + bodyStart, (int) jsonBytes));
    // Only a JSON object at the top level counts as a record.
    if (! json.isObject())
        return unusable (file, "holds no record");
    // The binary part and the checksum are copied out only when the caller asks for them.
    if (binary != nullptr)
        binary->replaceAll (data + bodyStart + jsonBytes, binaryBytes);
    if (checksum != nullptr)
        *checksum = words[5];
    return {};
}

// Each property of `shape` must exist in `json` with the same broad kind: bool, number, string,
// array or object. Int and double count as one kind. Nested objects are checked recursively, and
// the first bad field is returned as a dotted path, such as "a.b". Extra fields in `json` and
// array elements are not checked. If the shape is not an object, nothing is reported.
std::optional<juce::String> missingFrom (const juce::var& json, const juce::var& shape)
{
    const auto kindOf = [] (const juce::var& v) {
        if (v.isBool())
            return 1;
        if (v.isInt() || v.isInt64() || v.isDouble())
            return 2;
        if (v.isString())
            return 3;
        if (v.isArray())
            return 4;
        if (v.isObject())
            return 5;
        return 0;
    };
    auto* fields = shape.getDynamicObject();
    if (fields == nullptr)
        return {};
    for (const auto& field : fields->getProperties())
    {
        const auto name = field.name.toString();
        if (! json.hasProperty (field.name))
            return name;
        const auto& value = json[field.name];
        if (kindOf (value) != kindOf (field.value))
            return name;
        if (field.value.isObject())
            if (auto inner = missingFrom (value, field.value))
                return name + "." + *inner;
    }
    return {};
}

} // namespace mg::render::stepfile
