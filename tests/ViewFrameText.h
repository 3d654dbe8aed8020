#pragma once

#include "editor/webview/ViewFrames.h"

#include <optional>
#include <string>

/** The editor's channel to its web view helper as the tests speak it: frames
    written to and taken from byte strings. */
namespace mg::test
{

struct TakenFrame
{
    int kind;
    std::string payload;
};

/** One frame as a byte string. */
inline std::string frameOf (int kind, const std::string& payload)
{
    char header[viewFrameMaxHeader];
    const auto size = viewFrameHeader (header, kind, payload.size());
    return std::string (header, size) + payload + "\n";
}

/** Takes the frame at the front of what has arrived, if it is complete; sets
    refused (and takes nothing) at bytes that are not a frame. */
inline std::optional<TakenFrame> takeFrame (std::string& arrived, bool& refused)
{
    ViewFrame frame {};
    size_t used = 0;
    const auto status = viewFrameRead (reinterpret_cast<const unsigned char*> (arrived.data()), arrived.size(), &frame, &used);
    refused = status == viewFrameRefused;
    if (status != viewFrameComplete)
        return std::nullopt;
    TakenFrame taken { frame.kind, std::string (reinterpret_cast<const char*> (frame.payload), frame.size) };
    arrived.erase (0, used);
    return taken;
}

} // namespace mg::test
