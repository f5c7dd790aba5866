/*
 * The XDR stream and the building blocks of the codecs that
 * tools/orv_codegen.py writes for an XDR description (`form xdr`,
 * docs/CODEC.md): big-endian, four-byte units, an opaque or a string a
 * u32 length then its bytes and zero bytes up to a multiple of 4.
 *
 * The put helpers write without checking: the generated encoders size an
 * item first and write only when all of it fits. The get helpers check
 * every read against the end they are given.
 */
#pragma once

#include <string.h>

#include "common/orv_types.h"

/* Statuses of the XDR codecs: NFSv4's, as the NFS side answers them. */
enum : orv_uint32_t {
    ORV_XDR_OK = 0,
    ORV_XDR_SHORT = 10005,  /* the item does not fit, or the bytes end inside it */
    ORV_XDR_BADXDR = 10036, /* a length or count above its maximum */
};

/* A stream over a buffer: the next byte, the end and the start. */
typedef struct orv_xdr_stream_s {
    orv_uint8_t *p;
    orv_uint8_t *end;
    orv_uint8_t *start;
} orv_xdr_stream_t;

inline void orv_xdr_stream_init(orv_xdr_stream_t *xdr, void *buf, orv_uint32_t size)
{
    xdr->start = xdr->p = static_cast<orv_uint8_t *>(buf);
    xdr->end = xdr->p + size;
}

/* Bytes written (or read) so far. */
inline orv_uint32_t orv_xdr_used(const orv_xdr_stream_t *xdr) { return (orv_uint32_t)(xdr->p - xdr->start); }

inline orv_uint64_t orv_xdr_pad4(orv_uint64_t n) { return (n + 3u) & ~(orv_uint64_t)3u; }

inline bool orv_xdr_fits(const orv_xdr_stream_t *xdr, orv_uint64_t n)
{
    return xdr->p <= xdr->end && n <= (orv_uint64_t)(xdr->end - xdr->p);
}

inline void orv_xdr_put32(orv_uint8_t **p, orv_uint32_t v)
{
    orv_uint8_t *b = *p;
    b[0] = (orv_uint8_t)(v >> 24);
    b[1] = (orv_uint8_t)(v >> 16);
    b[2] = (orv_uint8_t)(v >> 8);
    b[3] = (orv_uint8_t)v;
    *p = b + 4;
}

inline void orv_xdr_put64(orv_uint8_t **p, orv_uint64_t v)
{
    orv_xdr_put32(p, (orv_uint32_t)(v >> 32));
    orv_xdr_put32(p, (orv_uint32_t)v);
}

/* n bytes as they stand, then zeros up to a multiple of 4. */
inline void orv_xdr_put_bytes(orv_uint8_t **p, const void *bytes, orv_uint32_t n)
{
    if (n != 0)
        memcpy(*p, bytes, n);
    const orv_uint32_t padded = (orv_uint32_t)orv_xdr_pad4(n);
    memset(*p + n, 0, padded - n);
    *p += padded;
}

inline void orv_xdr_put_opaque(orv_uint8_t **p, const void *bytes, orv_uint32_t n)
{
    orv_xdr_put32(p, n);
    orv_xdr_put_bytes(p, bytes, n);
}

inline bool orv_xdr_left(const orv_uint8_t *p, const orv_uint8_t *end, orv_uint64_t n)
{
    return p <= end && n <= (orv_uint64_t)(end - p);
}

inline bool orv_xdr_get32(const orv_uint8_t **p, const orv_uint8_t *end, orv_uint32_t *v)
{
    if (!orv_xdr_left(*p, end, 4))
        return false;
    const orv_uint8_t *b = *p;
    *v = ((orv_uint32_t)b[0] << 24) | ((orv_uint32_t)b[1] << 16) | ((orv_uint32_t)b[2] << 8) | b[3];
    *p = b + 4;
    return true;
}

inline bool orv_xdr_get64(const orv_uint8_t **p, const orv_uint8_t *end, orv_uint64_t *v)
{
    orv_uint32_t hi = 0, lo = 0;
    if (!orv_xdr_left(*p, end, 8))
        return false;
    orv_xdr_get32(p, end, &hi);
    orv_xdr_get32(p, end, &lo);
    *v = ((orv_uint64_t)hi << 32) | lo;
    return true;
}

/* n bytes into dst (a fixed opaque), the padding skipped. */
inline bool orv_xdr_get_bytes(const orv_uint8_t **p, const orv_uint8_t *end, void *dst, orv_uint32_t n)
{
    const orv_uint64_t padded = orv_xdr_pad4(n);
    if (!orv_xdr_left(*p, end, padded))
        return false;
    if (n != 0)
        memcpy(dst, *p, n);
    *p += padded;
    return true;
}

/* A counted opaque: *bytes points into the buffer read. ORV_XDR_OK,
 * ORV_XDR_SHORT or ORV_XDR_BADXDR (a length above max). */
inline orv_uint32_t orv_xdr_get_opaque(const orv_uint8_t **p, const orv_uint8_t *end, const orv_uint8_t **bytes,
                                       orv_uint32_t *n, orv_uint32_t max)
{
    orv_uint32_t len = 0;
    const orv_uint8_t *at = *p;
    if (!orv_xdr_get32(&at, end, &len))
        return ORV_XDR_SHORT;
    if (len > max)
        return ORV_XDR_BADXDR;
    if (!orv_xdr_left(at, end, orv_xdr_pad4(len)))
        return ORV_XDR_SHORT;
    *bytes = at;
    *n = len;
    *p = at + orv_xdr_pad4(len);
    return ORV_XDR_OK;
}
