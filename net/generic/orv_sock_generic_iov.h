/*
 * I/O-vector helpers: copy a vector, count the elements a byte range of
 * a vector touches, and build the vector that describes exactly that
 * range. Offsets and lengths count bytes across the whole vector.
 */
#pragma once

#include "common/orv_types.h"
#include "net/orv_sock_types.h"

/* The bytes the n elements hold. */
orv_uint64_t orv_sock_iov_bytes(const orv_sock_iovec_t *iov, orv_uint32_t n);

/* Copies src_len elements (both vectors non-null, asserted). */
void orv_sock_iov_clone(const orv_sock_iovec_t *iovec_src, orv_uint32_t src_len, orv_sock_iovec_t *iovec_dst);

/* How many elements the bytes offset..offset+len-1 touch. 7 when the range
 * lies (partly) beyond the vector; an empty vector or len 0 gives 0. */
orv_status_t orv_sock_iov_count_iovec(const orv_sock_iovec_t *iovec, orv_uint32_t iov_len, orv_uint32_t offset,
                                      orv_uint32_t len, orv_uint32_t *count);

/* Writes into iovec_dst the elements describing exactly that range;
 * *dst_len is the room on entry (at least 1, asserted) and the count on
 * return. 7 when the range lies beyond the source or needs more room. */
orv_status_t orv_sock_iov_clone_partial(const orv_sock_iovec_t *iovec_src, orv_uint32_t src_len,
                                        orv_sock_iovec_t *iovec_dst, orv_uint32_t *dst_len, orv_uint32_t offset,
                                        orv_uint32_t len);
