/*
 * Writes an album folder's manifest as UTF-8 JSON and reads back only its master names. The reader
 * refuses any manifest that is too large, fails the untrusted-text check, has another version or
 * lists a name that is not a plain file name. leftBehind joins the two sides: it reads the
 * folder's manifest and keeps the listed names that the current run does not make and that are
 * still regular files in the folder.
 */
#include "tools/AlbumManifest.h"

#include "base/UntrustedText.h"

#include <cmath>

namespace mg::render
{
namespace
{
    // Bounds both the read of the manifest file and the bytes namesIn accepts: 1 MiB.
    constexpr size_t readLimit = 1u << 20; // thousands of masters' names

    // The name's native bytes as hex with no separators, so a file name that is not valid UTF-8
    // still survives JSON; namesIn reverses it with loadFromHexString.
    juce::String hexOf (const Path& p) { return juce::String::toHexString (p.c_str(), (int) p.native().size(), 0); }

    // Two decimals, e.g. -14.237 becomes -14.24.
    juce::var rounded (float v) { return std::round ((double) v * 100.0) / 100.0; }
}

juce::MemoryBlock AlbumManifest::toBytes() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("quellorAlbum", version);
    juce::Array<juce::var> list;
    for (const auto& m : masters)
    {
        auto* j = new juce::DynamicObject();
        j->setProperty ("name", hexOf (m.name));
        j->setProperty ("shown", shown (m.name));
        j->setProperty ("track", hexOf (m.track));
        j->setProperty ("trackShown", shown (m.track));
        j->setProperty ("loudnessIntegrated", rounded (m.loudnessIntegrated));
        j->setProperty ("truePeakDb", rounded (m.truePeakDb));
        list.add (juce::var (j));
    }
    o->setProperty ("masters", list);
    o->setProperty ("settings", settings);
    o->setProperty ("loudnessIntegrated", rounded (loudnessIntegrated));
    o->setProperty ("truePeakDb", rounded (truePeakDb));
    o->setProperty ("targetLufs", rounded (targetLufs));
    o->setProperty ("missedBy", missedBy ? rounded (*missedBy) : juce::var());
    const auto text = juce::JSON::toString (juce::var (o)) + "\n";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::optional<std::vector<Path>> AlbumManifest::namesIn (const juce::MemoryBlock& bytes)
{
    const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (bytes.getSize() > readLimit || untrusted::checkJson (text))
        return {};
    const auto json = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if ((int) json["quellorAlbum"] != version || ! json["masters"].isArray())
        return {};
    std::vector<Path> names;
    for (const auto& m : *json["masters"].getArray())
    {
        juce::MemoryBlock name;
        name.loadFromHexString (m["name"].toString());
        // A name decoding to "sub/a.wav" has filename() "a.wav", so the check below refuses the
        // whole manifest rather than skipping that entry.
        const Path p (std::string (static_cast<const char*> (name.getData()), name.getSize()));
        // Only a plain name in the folder: never a path that leads elsewhere.
        if (p.empty() || p != p.filename() || p == "." || p == "..")
            return {};
        names.push_back (p);
    }
    return names;
}

std::vector<Path> AlbumManifest::leftBehind (const Path& folder, const std::vector<Path>& made)
{
    juce::MemoryBlock bytes;
    const auto file = folder / fileName;
    std::error_code error;
    // A folder with no manifest file, or one whose read fails, gives an empty list, so a first run
    // into a folder reports nothing left behind.
    if (! std::filesystem::is_regular_file (file, error) || untrusted::readFileWithin (file.c_str(), readLimit, bytes))
        return {};
    std::vector<Path> left;
    for (const auto& name : namesIn (bytes).value_or (std::vector<Path> {}))
        if (std::find (made.begin(), made.end(), name) == made.end() && std::filesystem::is_regular_file (folder / name, error))
            left.push_back (name);
    return left;
}

} // namespace mg::render
