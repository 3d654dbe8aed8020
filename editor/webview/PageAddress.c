/*
 * Accepts a page address only when it starts with the page root, and takes its path up to the
 * first '?' or '#'. A path with a backslash, a whole ".." segment or an escaped dot, slash,
 * backslash or zero byte is refused, and the result points into the caller's string.
 */
#include "editor/webview/PageAddress.h"

#include <string.h>
#include <strings.h>

static int hasDotDotSegment (const char* path, size_t size)
{
    /* Only whole segments count: "/a/../b" and a trailing "/.." are refused, "/a..b" is not. */
    for (size_t i = 0; i + 1 < size; ++i)
        if (path[i] == '.' && path[i + 1] == '.' && (i == 0 || path[i - 1] == '/') && (i + 2 == size || path[i + 2] == '/'))
            return 1;
    return 0;
}

static int hasRiskyEscape (const char* path, size_t size)
{
    static const char* const risky[] = { "%2e", "%2f", "%5c", "%00" };
    for (size_t i = 0; i + 2 < size; ++i)
        if (path[i] == '%')
            for (size_t r = 0; r < sizeof (risky) / sizeof (risky[0]); ++r)
                if (strncasecmp (path + i, risky[r], 3) == 0)
                    return 1;
    return 0;
}

int pageAddressPath (const char* uri, const char** path, size_t* pathSize)
{
    static const char root[] = QUELLOR_PAGE_ROOT;
    const size_t rootSize = sizeof (root) - 1;
    if (uri == NULL || strncmp (uri, root, rootSize) != 0)
        return 0;

    const char* start = uri + rootSize - 1; /* the path keeps its first slash */
    const size_t size = strcspn (start, "?#");
    if (memchr (start, '\\', size) != NULL || hasDotDotSegment (start, size) || hasRiskyEscape (start, size))
        return 0;

    *path = start;
    *pathSize = size;
    return 1;
}
