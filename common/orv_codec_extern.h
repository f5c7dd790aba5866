/*
 * Descriptors of the hand-written fixed-size wire types (declared `extern`
 * in the descriptions: identities, security identifiers, quota keys), so
 * that the generic receive and send paths, the duplicator and the fuzz
 * targets drive them like generated types.
 */
#pragma once

#include "common/orv_codec.h"

/* The comparison slot over a hand-written ordering (a, b, result) that
 * leaves no difference path. */
template <typename T, orv_status_t (*F)(const T *, const T *, int *)>
orv_status_t orv_codec_v_order(const void *a, const void *b, int *cmp, char *diffbuf, size_t diffbuf_len)
{
    if (diffbuf != nullptr && diffbuf_len != 0)
        diffbuf[0] = '\0';
    *cmp = 0;
    return F(static_cast<const T *>(a), static_cast<const T *>(b), cmp);
}

/* The descriptor of a fixed-size type T of otw_size wire bytes whose codecs
 * M and U return a status; cmp is optional. */
template <typename T, orv_status_t (*M)(const T *, orv_otw_t *), orv_status_t (*U)(const orv_otw_t *, T *)>
constexpr orv_codec_desc_t orv_codec_extern_desc(const char *name, size_t otw_size,
                                                 orv_status_t (*cmp)(const void *, const void *, int *, char *,
                                                                     size_t) = nullptr)
{
    return orv_codec_desc_t{
        .name = name,
        .mem_size = sizeof(T),
        .otw_size = otw_size,
        .marshall = orv_codec_v_marshall_st<T, M>,
        .unmarshall = orv_codec_v_unmarshall_st<T, U>,
        .marshall_internal = nullptr,
        .unmarshall_internal = nullptr,
        .get_size = nullptr,
        .get_size_core = nullptr,
        .get_size_otw_internal = nullptr,
        .cmp_full = cmp,
        .log = nullptr,
        .dup_noalloc = orv_codec_v_dup_fixed<sizeof(T)>,
    };
}
