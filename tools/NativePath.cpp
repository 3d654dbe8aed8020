/*
 * Turns byte paths into text for messages without changing the paths themselves. absolutePath
 * anchors an argument to the current folder. shown copies each well-formed, printable UTF-8
 * sequence and escapes every other byte, and shownName and extensionOf reuse it.
 */
#include "tools/NativePath.h"

namespace mg::render
{

Path absolutePath (const std::string& argument)
{
    if (argument.empty())
        return {};
    // If the path cannot be made absolute, the error is ignored and the error_code overload
    // returns an empty path.
    std::error_code ignored;
    return std::filesystem::absolute (Path (argument), ignored);
}

juce::String shown (const Path& path)
{
    const auto& bytes = path.native();
    juce::String out;
    size_t i = 0;
    while (i < bytes.size())
    {
        const auto c = (unsigned char) bytes[i];
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t length = 0;
        // Printable ASCII passes as one byte; lead bytes C2 to F4 set the expected sequence
        // length; every other byte is escaped.
        if (c >= 0x20 && c < 0x7f)
            length = 1;
        else if (c >= 0xc2 && c <= 0xf4)
        {
            length = c < 0xe0 ? 2 : (c < 0xf0 ? 3 : 4);
            if (i + length > bytes.size())
                length = 0;
            for (size_t k = 1; k < length; ++k)
                if (((unsigned char) bytes[i + k] & 0xc0) != 0x80)
                    length = 0;
            // Overlong forms, surrogates and code points past U+10FFFF.
            if (length == 3 && ((c == 0xe0 && (unsigned char) bytes[i + 1] < 0xa0) || (c == 0xed && (unsigned char) bytes[i + 1] >= 0xa0)))
                length = 0;
            if (length == 4 && ((c == 0xf0 && (unsigned char) bytes[i + 1] < 0x90) || (c == 0xf4 && (unsigned char) bytes[i + 1] >= 0x90)))
                length = 0;
        }
        // For example, UTF-8 é (C3 A9) is kept, a Latin-1 é (a lone E9) becomes \xE9, and a
        // newline becomes \x0A.
        if (length == 0)
        {
            out << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
            ++i;
            continue;
        }
        out << juce::String::fromUTF8 (bytes.data() + i, (int) length);
        i += length;
    }
    return out;
}

juce::String shownName (const Path& path) { return shown (path.filename()); }

juce::String extensionOf (const Path& path) { return shown (path.extension()).toLowerCase(); }

} // namespace mg::render
