/*
 * The round trip every codec fuzz target checks: the first input byte picks
 * a type from the target's table, the rest is the received data. A decode
 * either refuses, leaving nothing allocated, or yields a value that encodes
 * to as many bytes as were read, and those bytes decode to an equal value
 * that encodes to the same bytes.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_codec.h"
#include "common/orv_sys_log.h"
#include "tests/support/orv_test_codec_family.h"
#include "tests/support/orv_test_runtime.h"

static inline void orv_fuzz_check(bool ok)
{
    if (!ok)
        abort();
}

/* Memory and the layers under it, started once per process: decoding
 * allocates from the pooled allocator. */
static inline void orv_fuzz_runtime(void)
{
    static bool started = (orv_test_runtime_start(), true);
    (void)started;
}

/* Decodes len received bytes as desc and checks the round trip; the bytes
 * the value was read from, or SIZE_MAX when the decode refused. Mem: room
 * for the largest in-memory record of desc. */
template <size_t Mem = 8192>
static inline size_t orv_fuzz_codec_check(const orv_codec_desc_t *desc, const uint8_t *bytes, size_t len)
{
    /* An exact-size copy so that any read past the end is caught. */
    orv_otw_t *in = (orv_otw_t *)malloc(len ? len : 1);
    memcpy(in, bytes, len);

    alignas(8) static orv_uint8_t value[Mem], again[Mem];
    void *block = nullptr, *block2 = nullptr;
    size_t block_size = 0, block2_size = 0, read = 0;
    /* Zero before, so that a refused value, untouched or cleared, is zero after. */
    memset(value, 0, desc->mem_size);
    orv_status_t rc = orv_codec_decode(desc, in, in + len, value, &block, &block_size, &read);
    if (rc == ORV_OK) {
        orv_fuzz_check(read <= len);
        orv_otw_t *out = nullptr;
        size_t out_size = 0;
        orv_fuzz_check(orv_codec_encode(desc, value, &out, &out_size) == ORV_OK);
        orv_fuzz_check(out_size == read);
        orv_fuzz_check(orv_codec_decode(desc, out, out + out_size, again, &block2, &block2_size, nullptr) == ORV_OK);
        orv_fuzz_check(block2_size == block_size);
        if (desc->cmp_full != nullptr) {
            int cmp = 1;
            orv_fuzz_check(desc->cmp_full(value, again, &cmp, nullptr, 0) == ORV_OK && cmp == 0);
        }
        orv_otw_t *out2 = nullptr;
        size_t out2_size = 0;
        orv_fuzz_check(orv_codec_encode(desc, again, &out2, &out2_size) == ORV_OK);
        orv_fuzz_check(out2_size == out_size && (out_size == 0 || memcmp(out, out2, out_size) == 0));
        orv_free(out, out_size, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(out2, out2_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (block2 != nullptr)
            orv_free(block2, block2_size, orv_codec_pool(desc));
        if (block != nullptr)
            orv_free(block, block_size, orv_codec_pool(desc));
    } else {
        orv_fuzz_check(block == nullptr && block_size == 0);
        /* A refused value leaves nothing in the record. */
        for (size_t i = 0; i < desc->mem_size; i++)
            orv_fuzz_check(value[i] == 0);
    }
    free(in);
    return rc == ORV_OK ? read : SIZE_MAX;
}

/* A value decoded from len bytes, duplicated (the copy's block as large
 * as the decoded one, its encoding the same bytes) and both freed: dup
 * and free are the type's family behind untyped pointers
 * (tests/support/orv_test_codec_family.h). */
template <size_t Mem = 8192>
static inline void orv_fuzz_dup_check(const orv_codec_desc_t *desc,
                                      orv_status_t (*dup)(const void *, void **, size_t *), void (*free_fn)(void *),
                                      const uint8_t *bytes, size_t len)
{
    alignas(8) static orv_uint8_t value[Mem];
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    if (orv_codec_decode(desc, bytes, bytes + len, value, &block, &block_size, &read) != ORV_OK)
        return;
    void *copy = nullptr;
    size_t size = 0;
    orv_fuzz_check(dup(value, &copy, &size) == ORV_OK && size == block_size);
    orv_otw_t *a = nullptr, *b = nullptr;
    size_t na = 0, nb = 0;
    orv_fuzz_check(orv_codec_encode(desc, value, &a, &na) == ORV_OK);
    orv_fuzz_check(orv_codec_encode(desc, copy, &b, &nb) == ORV_OK);
    orv_fuzz_check(na == read && na == nb && memcmp(a, b, na) == 0);
    orv_free(a, na, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(b, nb, ORV_MEM_POOL_ID__ORV_MAIN);
    free_fn(copy);
    orv_free(copy, desc->mem_size, orv_codec_pool(desc));
    free_fn(value);
}

template <size_t N, size_t Mem = 8192>
int orv_fuzz_codec_round_trip(const orv_codec_desc_t *const (&types)[N], const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size == 0)
        return 0;
    orv_fuzz_codec_check<Mem>(types[data[0] % N], data + 1, size - 1);
    return 0;
}

/* The round trip with the log silenced: refused counts log a line each. */
static inline void orv_fuzz_log_sink(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

template <size_t N, size_t Mem = 8192>
int orv_fuzz_codec_round_trip_quiet(const orv_codec_desc_t *const (&types)[N], const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)quiet;
    return orv_fuzz_codec_round_trip<N, Mem>(types, data, size);
}

/* A table of record types, each with its memory family when it has one:
 * byte 0 picks the type, the rest is decoded with the round trip, and a
 * value of a type with a family is duplicated and freed too
 * (orv_fuzz_dup_check). Mem: room for the largest record. */
struct orv_fuzz_type {
    const orv_codec_desc_t *desc;
    orv_status_t (*dup)(const void *src, void **dest, size_t *size);
    void (*free)(void *rec);
};
#define ORV_FUZZ_FIXED(T) orv_fuzz_type{&T##_codec_desc, nullptr, nullptr}
#define ORV_FUZZ_MEM(T) orv_fuzz_type{&T##_codec_desc, orv_test_dup_of<T, T##_dup>, orv_test_free_of<T, T##_free>}

template <size_t Mem = 8192, size_t N>
int orv_fuzz_types_with_copies(const orv_fuzz_type (&types)[N], const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)quiet;
    orv_fuzz_runtime();
    if (size == 0)
        return 0;
    const orv_fuzz_type &t = types[data[0] % N];
    /* An exact-size copy so that any read past the end is caught. */
    uint8_t *in = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
    memcpy(in, data + 1, size - 1);
    orv_fuzz_codec_check<Mem>(t.desc, in, size - 1);
    if (t.dup != nullptr)
        orv_fuzz_dup_check<Mem>(t.desc, t.dup, t.free, in, size - 1);
    free(in);
    return 0;
}

/* The reply decoders of protocol tables: byte 0 picks the table, byte 1
 * the procedure among those its descriptor lists; every reply part is
 * decoded in turn from the rest (orv_fuzz_codec_check). */
template <typename Set, size_t N>
static inline int orv_fuzz_replies(const Set *const (&sets)[N], const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size < 2)
        return 0;
    const Set *set = sets[data[0] % N];
    if (set->nops == 0)
        return 0;
    const auto *op = set->ops[data[1] % set->nops];
    const uint8_t *body = data + 2;
    size_t len = size - 2;
    for (orv_uint32_t i = 0; i < op->nouts; i++) {
        size_t read = orv_fuzz_codec_check(op->outs[i], body, len);
        if (read == SIZE_MAX)
            break;
        body += read;
        len -= read;
    }
    return 0;
}
