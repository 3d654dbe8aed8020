/*  The page's private address: the helper serves the editor's page under
    quellor://page/ and nothing else, so no socket is needed to reach it. */

#ifndef QUELLOR_PAGE_ADDRESS_H
#define QUELLOR_PAGE_ADDRESS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

/** The scheme the helper registers, and the root of every page address. */
#define QUELLOR_PAGE_SCHEME "quellor"
#define QUELLOR_PAGE_ROOT "quellor://page/"

    /** The path a page address asks for ("/" and what follows, without query or
    fragment), as a pointer into uri and its size. 0 for an address of
    another scheme or host, and for a path with a ".." segment, a backslash
    or an escaped dot, slash, backslash or zero byte, which could name a
    place outside the page. */
    int pageAddressPath (const char* uri, const char** path, size_t* pathSize);

#ifdef __cplusplus
}
#endif

#endif
