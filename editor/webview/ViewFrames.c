/*
 * Writes frame headers, reads whole frames from a growing buffer, and parses the request and
 * resource payloads. Every pointer handed back points into the caller's bytes, so they must
 * outlive the frame. viewFrameRead checks only the framing; the parsers check a payload's fields
 * afterwards.
 */
#include "editor/webview/ViewFrames.h"

#include <stdio.h>
#include <string.h>

/* Indexed by ViewFrameKind, so the order must match the enum and each kind needs its name here. */
static const char* const kindNames[viewKindCount] = {
    "load",
    "eval",
    "resource",
    "quit",
    "plug",
    "loaded",
    "ready",
    "failed",
    "request",
    "event",
};

const char* viewFrameKindName (int kind)
{
    return kind >= 0 && kind < viewKindCount ? kindNames[kind] : NULL;
}

size_t viewFrameHeader (char* out, int kind, size_t payloadSize)
{
    const char* name = viewFrameKindName (kind);
    if (name == NULL || payloadSize > (size_t) viewFrameMaxPayload)
        return 0;
    /* The longest header is "resource", a space, eight digits for 16777216 and the line feed: 18
       bytes, under viewFrameMaxHeader. */
    const int n = snprintf (out, viewFrameMaxHeader, "%s %zu\n", name, payloadSize);
    return n > 0 && n < viewFrameMaxHeader ? (size_t) n : 0;
}

/** A decimal without sign or leading zero, at most max; 1 when it is one. */
static int readDecimal (const unsigned char* text, size_t size, unsigned long max, unsigned long* value)
{
    /* "0" alone is taken; "00" and "07" are not. Ten digits cover 0xffffffff, the largest max
       passed here. */
    if (size == 0 || size > 10 || (text[0] == '0' && size > 1))
        return 0;
    unsigned long v = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        v = v * 10 + (unsigned long) (text[i] - '0');
    }
    if (v > max)
        return 0;
    *value = v;
    return 1;
}

ViewFrameStatus viewFrameRead (const unsigned char* bytes, size_t size, ViewFrame* frame, size_t* used)
{
    /* An empty buffer may come as a null pointer, which memchr may not take. */
    if (size == 0)
        return viewFrameIncomplete;
    /* The line feed is sought only within the header cap: that many bytes without one are refused,
       fewer may still be arriving. */
    const size_t scan = size < (size_t) viewFrameMaxHeader ? size : (size_t) viewFrameMaxHeader;
    const unsigned char* lineEnd = memchr (bytes, '\n', scan);
    if (lineEnd == NULL)
        return size >= (size_t) viewFrameMaxHeader ? viewFrameRefused : viewFrameIncomplete;

    const size_t headerSize = (size_t) (lineEnd - bytes);
    const unsigned char* space = memchr (bytes, ' ', headerSize);
    if (space == NULL)
        return viewFrameRefused;

    const size_t nameSize = (size_t) (space - bytes);
    int kind = -1;
    /* Names are compared with their length, so "load" never matches the start of "loaded". */
    for (int k = 0; k < viewKindCount; ++k)
        if (strlen (kindNames[k]) == nameSize && memcmp (kindNames[k], bytes, nameSize) == 0)
            kind = k;

    unsigned long length = 0;
    if (kind < 0 || ! readDecimal (space + 1, headerSize - nameSize - 1, viewFrameMaxPayload, &length))
        return viewFrameRefused;

    /* Example: "eval 3\nabc\n" has headerSize 6, start 7 and length 3; it is complete from size
       11, with the closing line feed at byte 10, and used is 11. */
    const size_t start = headerSize + 1;
    if (size - start < (size_t) length + 1)
        return viewFrameIncomplete;
    if (bytes[start + length] != '\n')
        return viewFrameRefused;

    frame->kind = (ViewFrameKind) kind;
    frame->payload = bytes + start;
    frame->size = (size_t) length;
    *used = start + (size_t) length + 1;
    return viewFrameComplete;
}

/** The size of the field up to the next space, or of the whole text. */
static size_t fieldSize (const unsigned char* text, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned char* space = memchr (text, ' ', size);
    return space != NULL ? (size_t) (space - text) : size;
}

int viewParseRequest (const unsigned char* payload, size_t size, unsigned long* id, const char** path, size_t* pathSize)
{
    if (size == 0)
        return 0;
    const size_t idSize = fieldSize (payload, size);
    unsigned long value = 0;
    /* idSize >= size means no space follows the id, so there is no path; an id of 0 is refused. */
    if (idSize >= size || ! readDecimal (payload, idSize, 0xffffffffUL, &value) || value == 0)
        return 0;
    const unsigned char* rest = payload + idSize + 1;
    const size_t restSize = size - idSize - 1;
    if (restSize == 0 || rest[0] != '/' || memchr (rest, '\0', restSize) != NULL || memchr (rest, '\n', restSize) != NULL)
        return 0;
    *id = value;
    *path = (const char*) rest;
    *pathSize = restSize;
    return 1;
}

static int isMimeCharacter (unsigned char c)
{
    /* The space and ';' and '=' let parameters such as "text/html; charset=utf-8" through; c != 0
       is needed because strchr would find the string's terminator. */
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && strchr ("!#$&^_.+-/;= ", c) != NULL);
}

int viewParseResource (const unsigned char* payload, size_t size, unsigned long* id, int* status,
                       const char** mimeType, size_t* mimeTypeSize, const unsigned char** body, size_t* bodySize)
{
    if (size == 0)
        return 0;
    const unsigned char* lineEnd = memchr (payload, '\n', size);
    if (lineEnd == NULL)
        return 0;
    const size_t headSize = (size_t) (lineEnd - payload);

    const size_t idSize = fieldSize (payload, headSize);
    unsigned long idValue = 0;
    if (idSize >= headSize || ! readDecimal (payload, idSize, 0xffffffffUL, &idValue) || idValue == 0)
        return 0;

    const unsigned char* statusText = payload + idSize + 1;
    const size_t statusSize = fieldSize (statusText, headSize - idSize - 1);
    unsigned long statusValue = 0;
    /* Exactly three digits from 100 to 599: "200" passes, "099" and "2000" do not. */
    if (statusSize != 3 || ! readDecimal (statusText, statusSize, 599, &statusValue) || statusValue < 100)
        return 0;

    const unsigned char* mime = statusText + statusSize + 1;
    /* mime passes lineEnd when the status is the head's last field; mime equal to lineEnd gives an
       empty type, refused below. */
    if (mime > lineEnd)
        return 0;
    const size_t mimeSize = (size_t) (lineEnd - mime);
    if (mimeSize == 0 || mimeSize > (size_t) viewMaxMimeType)
        return 0;
    for (size_t i = 0; i < mimeSize; ++i)
        if (! isMimeCharacter (mime[i]))
            return 0;

    *id = idValue;
    *status = (int) statusValue;
    *mimeType = (const char*) mime;
    *mimeTypeSize = mimeSize;
    *body = lineEnd + 1;
    *bodySize = size - headSize - 1;
    return 1;
}
