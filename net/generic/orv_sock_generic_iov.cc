/*
 * I/O-vector helpers (see orv_sock_generic_iov.h). Sums are taken in 64
 * bits so that a long vector cannot wrap into a range that looks valid.
 */
#include "net/generic/orv_sock_generic_iov.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"

orv_uint64_t orv_sock_iov_bytes(const orv_sock_iovec_t *iov, orv_uint32_t n)
{
    orv_uint64_t total = 0;
    for (orv_uint32_t i = 0; i < n; i++)
        total += iov[i].iov_len;
    return total;
}

namespace {

/* 7 unless offset..offset+len lies inside the vector. */
orv_status_t orv_sock_iov_check_range(const orv_sock_iovec_t *iov, orv_uint32_t n, orv_uint32_t offset,
                                      orv_uint32_t len)
{
    if (orv_sock_iov_bytes(iov, n) < (orv_uint64_t)offset + len)
        return ORV_E_INVAL;
    return ORV_OK;
}

/* The element holding byte offset and the vector offset at which it
 * starts; n when there is none. */
orv_uint32_t orv_sock_iov_find(const orv_sock_iovec_t *iov, orv_uint32_t n, orv_uint32_t offset,
                               orv_uint64_t *start)
{
    orv_uint64_t pos = 0;
    for (orv_uint32_t i = 0; i < n; i++) {
        if (pos + iov[i].iov_len > offset) {
            *start = pos;
            return i;
        }
        pos += iov[i].iov_len;
    }
    return n;
}

} // namespace

void orv_sock_iov_clone(const orv_sock_iovec_t *iovec_src, orv_uint32_t src_len, orv_sock_iovec_t *iovec_dst)
{
    ORV_ASSERT(iovec_src != nullptr && iovec_dst != nullptr);
    memcpy(iovec_dst, iovec_src, src_len * sizeof(*iovec_src));
}

orv_status_t orv_sock_iov_count_iovec(const orv_sock_iovec_t *iovec, orv_uint32_t iov_len, orv_uint32_t offset,
                                      orv_uint32_t len, orv_uint32_t *count)
{
    ORV_ASSERT(iovec != nullptr && count != nullptr);
    *count = 0;
    if (orv_sock_iov_check_range(iovec, iov_len, offset, len) != ORV_OK)
        return ORV_E_INVAL;
    if (iov_len == 0 || len == 0)
        return ORV_OK;
    orv_uint64_t start = 0;
    orv_uint32_t i = orv_sock_iov_find(iovec, iov_len, offset, &start);
    if (i == iov_len)
        return ORV_E_INVAL;
    orv_uint64_t bytes = start + iovec[i].iov_len - offset;
    orv_uint32_t n = 1;
    while (bytes < len) {
        if (++i == iov_len)
            return ORV_E_INVAL;
        bytes += iovec[i].iov_len;
        n++;
    }
    *count = n;
    return ORV_OK;
}

orv_status_t orv_sock_iov_clone_partial(const orv_sock_iovec_t *iovec_src, orv_uint32_t src_len,
                                        orv_sock_iovec_t *iovec_dst, orv_uint32_t *dst_len, orv_uint32_t offset,
                                        orv_uint32_t len)
{
    ORV_ASSERT(iovec_src != nullptr && iovec_dst != nullptr && dst_len != nullptr && *dst_len >= 1);
    orv_uint32_t room = *dst_len;
    if (orv_sock_iov_check_range(iovec_src, src_len, offset, len) != ORV_OK)
        return ORV_E_INVAL;
    *dst_len = 0;
    if (len == 0 || src_len == 0)
        return ORV_OK;
    orv_uint64_t start = 0;
    orv_uint32_t i = orv_sock_iov_find(iovec_src, src_len, offset, &start);
    if (i == src_len)
        return ORV_E_INVAL;
    orv_uint64_t skip = offset - start;
    orv_uint64_t missing = len;
    orv_uint32_t n = 0;
    for (; missing > 0; i++) {
        if (i == src_len || n == room)
            return ORV_E_INVAL;
        orv_uint64_t avail = iovec_src[i].iov_len - skip;
        orv_uint64_t take = avail < missing ? avail : missing;
        iovec_dst[n].iov_base = (char *)iovec_src[i].iov_base + skip;
        iovec_dst[n].iov_len = take;
        n++;
        missing -= take;
        skip = 0;
    }
    *dst_len = n;
    return ORV_OK;
}
