/*
 * Btree key comparisons of 8-byte keys. A key of another size is logged;
 * such keys then compare by their sizes, so the comparison never reads
 * past a key and still gives Berkeley DB a consistent order.
 */
#include <cstring>

#include "common/orv_log.h"
#include "db/orv_db.h"

template <typename T> static int cmp3(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

/* false (after the size warnings) when either key is not 8 bytes. */
static bool both_8_bytes(const DBT *a, const DBT *b)
{
    if (a->size != 8)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "(~F) invalid size of arg 1 in compare\n");
    if (b->size != 8)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "(~F) invalid size of arg 2 in compare\n");
    return a->size == 8 && b->size == 8;
}

template <typename T> static T load(const DBT *k, size_t off = 0)
{
    T v;
    memcpy(&v, (const char *)k->data + off, sizeof(v));
    return v;
}

int orv_db_keys_cmp_u64(DB *, const DBT *a, const DBT *b)
{
    if (a->size != 8 || b->size != 8)
        return cmp3(a->size, b->size);
    return cmp3(load<orv_uint64_t>(a), load<orv_uint64_t>(b));
}

int orv_db_keys_cmp_u32_pair(DB *, const DBT *a, const DBT *b)
{
    if (!both_8_bytes(a, b))
        return cmp3(a->size, b->size);
    int c = cmp3(load<orv_uint32_t>(a), load<orv_uint32_t>(b));
    return c != 0 ? c : cmp3(load<orv_uint32_t>(a, 4), load<orv_uint32_t>(b, 4));
}

/* By the signed values (the difference of two far-apart keys would not
 * fit in 64 bits). */
int orv_db_keys_cmp_int64(DB *, const DBT *a, const DBT *b)
{
    if (!both_8_bytes(a, b))
        return cmp3(a->size, b->size);
    return cmp3(load<orv_int64_t>(a), load<orv_int64_t>(b));
}
