/*  The frames the editor and its web view helper exchange over their private
    socket, and the payloads they carry. Plain C without dependencies, so the
    helper (C, GTK) and the editor (C++) read the channel with one reader.

    A frame is a header line, the payload and a line feed:

        <kind> SP <length> LF <length bytes of payload> LF

    <kind> is one of the names below, <length> the payload's size in decimal
    (no sign, no leading zero, at most viewFrameMaxPayload). The payload is
    bytes: a page, a script, JSON. The closing line feed lets a reader notice
    a length that does not match what was sent. A reader refuses a frame of
    an unknown kind, a header that is not this shape and a length over the
    cap; after a refusal the channel cannot be trusted and is closed.

    editor -> helper                      helper -> editor
      load      the page's address          plug      the X window id, decimal
      eval      a script for the page       loaded    the page has loaded and drawn
      resource  an answer to a request      ready     the page's scripts have run:
      quit      end the program                       send it the whole state
                                            failed    "<what> <detail>"
                                            request   "<id> <path>"
                                            event     the page's events, JSON

    A resource payload is "<id> <status> <mime type>" LF <body>: the id the
    request carried, an HTTP status (200, or 404 for a path the page does
    not have) and the body's MIME type.
*/

#ifndef QUELLOR_VIEW_FRAMES_H
#define QUELLOR_VIEW_FRAMES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum
    {
        viewLoad,
        viewEval,
        viewResource,
        viewQuit,
        viewPlug,
        viewLoaded,
        viewReady,
        viewFailed,
        viewRequest,
        viewEvent,
        viewKindCount
    } ViewFrameKind;

    enum
    {
        /** The largest payload: the page itself is the largest thing sent. */
        viewFrameMaxPayload = 16 << 20,
        /** The longest header line, its line feed included. */
        viewFrameMaxHeader = 24,
        /** The longest MIME type in a resource's head. */
        viewMaxMimeType = 128
    };

    typedef enum
    {
        viewFrameIncomplete = 0, /* more bytes are needed */
        viewFrameComplete = 1,
        viewFrameRefused = -1 /* not a frame of this channel */
    } ViewFrameStatus;

    typedef struct
    {
        ViewFrameKind kind;
        const unsigned char* payload;
        size_t size;
    } ViewFrame;

    /** The kind's name on the channel, or NULL for a value that is not a kind. */
    const char* viewFrameKindName (int kind);

    /** Writes a frame's header into out (viewFrameMaxHeader bytes) and returns its
    length; 0 for a kind that does not exist or a payload over the cap. */
    size_t viewFrameHeader (char* out, int kind, size_t payloadSize);

    /** Reads the frame at the start of bytes. When complete, fills frame (its
    payload points into bytes) and used (the bytes it took). */
    ViewFrameStatus viewFrameRead (const unsigned char* bytes, size_t size, ViewFrame* frame, size_t* used);

    /** A request's payload: "<id> <path>", the id decimal and not 0, the path
    starting with '/'. Returns 1 and fills the outputs (path points into payload), else 0. */
    int viewParseRequest (const unsigned char* payload, size_t size, unsigned long* id, const char** path, size_t* pathSize);

    /** A resource's payload (see above). Returns 1 and fills the outputs (pointers
    into payload), else 0. */
    int viewParseResource (const unsigned char* payload, size_t size, unsigned long* id, int* status,
                           const char** mimeType, size_t* mimeTypeSize, const unsigned char** body, size_t* bodySize);

#ifdef __cplusplus
}
#endif

#endif
