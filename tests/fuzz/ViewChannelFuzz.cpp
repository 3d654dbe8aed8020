// The channel between the editor and its web view helper: the bytes one end
// may receive, read by the editor's reader (over a real socket, in the
// pieces the socket gives) and by the frame reader the helper runs, with
// each payload read as the receiving side reads it.
#include "editor/PageEvents.h"
#include "editor/WebViewProcess.h"
#include "editor/webview/PageAddress.h"
#include "editor/webview/ViewFrames.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Read
{
    int kind;
    std::string payload;
    bool operator== (const Read& other) const { return kind == other.kind && payload == other.payload; }
};

/** The helper's way: frames taken from the front of what has arrived so far,
    the input arriving in pieces of the given size. */
std::vector<Read> readAsTheHelperDoes (const uint8_t* data, size_t size, size_t piece, bool& refused)
{
    std::vector<Read> frames;
    std::string received;
    refused = false;
    for (size_t at = 0; at < size && ! refused; at += piece)
    {
        received.append (reinterpret_cast<const char*> (data) + at, std::min (piece, size - at));
        size_t offset = 0;
        for (;;)
        {
            ViewFrame frame {};
            size_t used = 0;
            const auto status = viewFrameRead (reinterpret_cast<const unsigned char*> (received.data()) + offset,
                                               received.size() - offset, &frame, &used);
            if (status == viewFrameIncomplete)
                break;
            if (status == viewFrameRefused)
            {
                refused = true;
                break;
            }
            // A frame read is exactly the frame its kind and payload would write.
            char header[viewFrameMaxHeader];
            const auto headerSize = viewFrameHeader (header, frame.kind, frame.size);
            if (headerSize == 0 || used != headerSize + frame.size + 1
                || std::memcmp (header, received.data() + offset, headerSize) != 0)
                std::abort();
            frames.push_back ({ frame.kind, std::string (reinterpret_cast<const char*> (frame.payload), frame.size) });
            offset += used;
        }
        received.erase (0, offset);
    }
    return frames;
}

/** What each side does with a payload of each kind. */
void readPayload (const Read& frame)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (frame.payload.data());
    switch (frame.kind)
    {
        case viewRequest:
        {
            unsigned long id = 0;
            const char* path = nullptr;
            size_t pathSize = 0;
            if (viewParseRequest (bytes, frame.payload.size(), &id, &path, &pathSize)
                && (id == 0 || pathSize == 0 || path[0] != '/' || path + pathSize != frame.payload.data() + frame.payload.size()))
                std::abort();
            break;
        }
        case viewResource:
        {
            unsigned long id = 0;
            int status = 0;
            const char* mime = nullptr;
            const unsigned char* body = nullptr;
            size_t mimeSize = 0, bodySize = 0;
            if (viewParseResource (bytes, frame.payload.size(), &id, &status, &mime, &mimeSize, &body, &bodySize)
                && (status < 100 || status > 599 || mimeSize == 0 || body + bodySize != bytes + frame.payload.size()))
                std::abort();
            break;
        }
        case viewLoad:
        {
            const char* path = nullptr;
            size_t pathSize = 0;
            if (pageAddressPath (frame.payload.c_str(), &path, &pathSize)
                && (pathSize == 0 || path[0] != '/' || std::string (path, pathSize).find ("/../") != std::string::npos))
                std::abort();
            break;
        }
        case viewEvent:
        {
            const auto batch = mg::decodePageEvents (frame.payload);
            if (batch.has_value())
                for (const auto& [name, value] : *batch)
                    (void) juce::JSON::toString (value, true); // what the editor does with a value
            break;
        }
        default: break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The first byte picks the size of the pieces each side reads (at most
    // 64 pieces, so a long input stays quick).
    if (size == 0)
        return 0;
    const size_t piece = std::max<size_t> (1 + data[0] % 64 * 97, size / 64);
    ++data;
    --size;

    bool helperRefused = false;
    const auto helperFrames = readAsTheHelperDoes (data, size, piece, helperRefused);
    for (const auto& frame : helperFrames)
        readPayload (frame);

    // The editor's reader, through a socket written in pieces.
    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    mg::WebViewProcess editor { juce::File() };
    editor.attach (fds[0]);
    std::vector<Read> editorFrames;
    // Once the reader has refused what came, it reads no more: nor does the sender send.
    for (size_t at = 0; at < size && ! editor.isBroken(); at += piece)
    {
        if (send (fds[1], data + at, std::min (piece, size - at), MSG_NOSIGNAL) < 0)
            std::abort();
        for (auto& f : editor.readFrames())
            editorFrames.push_back ({ f.kind, std::string (static_cast<const char*> (f.payload.getData()), f.payload.getSize()) });
    }
    close (fds[1]);
    for (auto& f : editor.readFrames())
        editorFrames.push_back ({ f.kind, std::string (static_cast<const char*> (f.payload.getData()), f.payload.getSize()) });

    // Both ends read the same frames; the editor's reader ends broken after a refusal or the close.
    if (editorFrames != helperFrames || ! editor.isBroken())
        std::abort();
    return 0;
}
