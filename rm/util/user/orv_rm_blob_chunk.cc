/*
 * The chunked read and write over the three blob hooks. The write never
 * touches the set the master names, and it removes the target set's own
 * chunk keys one by one (never a prefix delete, which would also match
 * the keys of other bases such as "<base>.1" or "<base>.1.master").
 */
#include "common/orv_error.h"
#include "rm/util/user/orv_rm_blob_chunk.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

// Stores a byte string as chunks keyed "<base>.<set>.<chunk>", plus a master record
// "<base>.master" whose four bytes name the current set. The write fills a set the master does not
// name and rewrites the master last, so until then a reader following the master still gets the
// previous data. The read finds the set, measures its chunks and then copies them. Both sides take
// the first absent chunk as the end of a set, so chunks must be numbered from 1 without gaps.
orv_status_t master_key(const char *base, orv_rm_blobdb_key_a key)
{
    memset(key, 0, sizeof(orv_rm_blobdb_key_a));
    size_t n = strnlen(base, 31);
    static const char suffix[] = ".master";
    // sizeof(suffix) is 8 because it counts the ending zero, so a key that passes keeps at least
    // one zero byte after its text. A base of 5 characters needs 13 bytes.
    if (n + sizeof(suffix) > sizeof(orv_rm_blobdb_key_a))
        return ORV_E_BUF_TOO_SMALL;
    memcpy(key, base, n);
    memcpy(key + n, suffix, sizeof(suffix) - 1);
    return ORV_OK;
}

// Base "cfg", set 2, chunk 1 gives "cfg.2.1". The numbers are decimal, so whether a key fits can
// depend on the chunk number as well as on the base. The unused tail is zeroed because the hooks
// receive the whole fixed-size array.
orv_status_t chunk_key(const char *base, orv_uint32_t set_id, orv_uint32_t chunk, orv_rm_blobdb_key_a key)
{
    memset(key, 0, sizeof(orv_rm_blobdb_key_a));
    orv_status_t st = orv_sprintf((char *)key, sizeof(orv_rm_blobdb_key_a), "%s.~u.~u", base, set_id, chunk);
    if (st != ORV_OK)
        memset(key, 0, sizeof(orv_rm_blobdb_key_a));
    return st;
}

/* The set the master names (0 for none); absent is its status. */
orv_status_t master_read(orv_rm_blob_get_fn_t get, void *ctx, orv_uint64_t a, orv_uint64_t b,
                         const orv_rm_blobdb_key_a key, orv_uint32_t *set_id)
{
    orv_rm_blobdb_value_a v = {};
    orv_status_t st = get(ctx, a, b, (const orv_rm_blobdb_key_a *)key, &v);
    *set_id = 0;
    // A value shorter than four bytes leaves the set at 0 with a good status. The read then
    // reports a bad master, while the write goes on as if no set were current.
    if (st == ORV_OK && v.size >= 4)
        memcpy(set_id, v.data, 4);
    orv_rm_blobdb_value_a_free(&v);
    return st;
}

/* Deletes the chunks of set_id from first on until one is absent. */
orv_status_t delete_chunks_from(const char *caller, orv_log_prio_t prio, int log_flags, const char *base,
                                orv_uint32_t set_id, orv_uint32_t first, orv_rm_blob_delete_fn_t del, void *ctx,
                                orv_uint64_t a, orv_uint64_t b)
{
    // With chunks 1 to 3 stored, a sweep from 1 deletes three keys and stops at the absent fourth.
    // It also stops at a gap: if chunk 1 is already gone, 2 and 3 survive it, which is why the
    // write sweeps again behind its last new chunk.
    for (orv_uint32_t c = first;; c++) {
        orv_rm_blobdb_key_a key;
        orv_status_t st = chunk_key(base, set_id, c, key);
        if (st != ORV_OK) {
            /* No chunk exists past the last key that fits. */
            if (c > 1)
                return ORV_OK;
            orv_log(prio, log_flags,
                    "%s: blob_chunk_set: failed to construct key for base \"%s\", set_id ~u, chunk_id ~u: ~E\n",
                    caller, base, set_id, c, st);
            return st;
        }
        st = del(ctx, a, b, &key, 0);
        if (orv_rm_blob_is_absent(st))
            return ORV_OK;
        if (st != ORV_OK) {
            orv_log(prio, log_flags, "%s: blob_chunk_set: failed to delete chunks with key\"%s\": ~E\n", caller,
                    (const char *)key, st);
            return st;
        }
    }
}

} // namespace

// A nonzero *set_id reads that set without consulting the master; a null pointer or 0 takes the
// master's set and reports it back through set_id. On success the caller owns *block, which came
// from the main pool with size *len.
orv_status_t orv_rm_blob_chunk_get(const char *caller, orv_log_prio_t priority, int log_flags, orv_uint32_t flags,
                                   const char *base, orv_rm_blob_get_fn_t get, void *ctx, orv_uint64_t a,
                                   orv_uint64_t b, orv_uint32_t *set_id, orv_uint8_t **block, size_t *len)
{
    if (block != nullptr)
        *block = nullptr;
    if (len != nullptr)
        *len = 0;
    orv_uint32_t sid = set_id != nullptr ? *set_id : 0;
    orv_status_t st;
    if (sid == 0) {
        orv_rm_blobdb_key_a mkey;
        if ((st = master_key(base, mkey)) != ORV_OK) {
            orv_log(priority, log_flags, "%s: blob_chunk_get: failed to construct master key for base \"%s\": ~E\n",
                    caller, base, st);
            return st;
        }
        if (flags != 0)
            return ORV_E_NOT_IMPLEMENTED;
        st = master_read(get, ctx, a, b, mkey, &sid);
        // Returned without a log line, so that the caller can tell a base with no current set from
        // a real failure.
        if (orv_rm_blob_is_absent(st))
            return st;
        if (st != ORV_OK) {
            orv_log(priority, log_flags, "%s: blob_chunk_get: failed to get master record \"%s\" from blobdb: ~E\n",
                    caller, (const char *)mkey, st);
            return st;
        }
        if (sid == 0) {
            st = ORV_E_RM_UTIL_CHUNK_MASTER_BAD;
            orv_log(priority, log_flags, "%s: blob_chunk_get: master record \"%s\" has no value: ~E\n", caller,
                    (const char *)mkey, st);
            return st;
        }
        if (set_id != nullptr)
            *set_id = sid;
    }
    // A caller that passes no block or no len only learns the current set; no chunk is read.
    if (block == nullptr || len == nullptr)
        return ORV_OK;

    /* First pass: how many chunks, how many bytes. */
    orv_uint32_t chunks = 0;
    size_t total = 0;
    for (orv_uint32_t c = 1;; c++) {
        orv_rm_blobdb_key_a key;
        if ((st = chunk_key(base, sid, c, key)) != ORV_OK) {
            orv_log(priority, log_flags,
                    "%s: blob_chunk_get: failed to construct chunk key for base \"%s\", set_id ~u, chunk_id ~u: ~E\n",
                    caller, base, sid, c, st);
            return st;
        }
        orv_rm_blobdb_value_a v = {};
        st = get(ctx, a, b, &key, &v);
        // Added before the status is checked, so this counts on the hook leaving the size at 0
        // when the chunk is absent.
        total += v.size;
        orv_rm_blobdb_value_a_free(&v);
        if (orv_rm_blob_is_absent(st)) {
            st = ORV_OK;
            break;
        }
        if (st != ORV_OK) {
            orv_log(priority, log_flags,
                    "%s: blob_chunk_get: failed to get length of chunk record \"%s\" from blobdb: ~E\n", caller,
                    (const char *)key, st);
            return st;
        }
        chunks = c;
    }
    // A set with no chunks, or with only empty ones, is a success with a null block and length 0.
    if (total == 0)
        return ORV_OK;
    auto *out = (orv_uint8_t *)orv_malloc_zero(total, ORV_MEM_POOL_ID__ORV_MAIN);
    if (out == nullptr)
        return ORV_E_NOMEM;

    /* Second pass: the bytes, never past the total measured. */
    size_t off = 0;
    for (orv_uint32_t c = 1; c <= chunks && st == ORV_OK; c++) {
        orv_rm_blobdb_key_a key;
        if ((st = chunk_key(base, sid, c, key)) != ORV_OK) {
            orv_log(priority, log_flags,
                    "%s: blob_chunk_get: failed to construct key for base \"%s\", set_id ~u, chunk_id ~u: ~E\n",
                    caller, base, sid, c, st);
            break;
        }
        orv_rm_blobdb_value_a v = {};
        st = get(ctx, a, b, &key, &v);
        // off never exceeds total, so the subtraction cannot wrap. If 100 and 50 bytes were
        // measured and the second chunk now has 60, then 60 > 50 stops the copy before it overruns
        // the buffer.
        if (st == ORV_OK && v.size > total - off)
            st = ORV_E_RM_UTIL_DB_DAMAGED; /* the chunk grew since the first pass */
        if (st == ORV_OK) {
            if (v.size != 0)
                memcpy(out + off, v.data, v.size);
            off += v.size;
        } else {
            orv_log(priority, log_flags,
                    "%s: blob_chunk_get: failed to get value of chunk record \"%s\" from blobdb: ~E\n", caller,
                    (const char *)key, st);
        }
        orv_rm_blobdb_value_a_free(&v);
    }
    if (st == ORV_OK && off != total) {
        st = ORV_E_RM_UTIL_DB_DAMAGED; /* a chunk shrank since the first pass */
        orv_log(priority, log_flags, "%s: blob_chunk_get: chunks of base \"%s\", set_id ~u changed while read: ~E\n",
                caller, base, sid, st);
    }
    // The caller's pointers are set only after a complete copy; on failure they keep the null and
    // 0 from the start.
    if (st != ORV_OK) {
        orv_free(out, total, ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *block = out;
    *len = total;
    return ORV_OK;
}

// A failure before the master is written leaves the old set current. Chunks already written are
// not rolled back; they stay until a later write to the same set replaces or sweeps them.
orv_status_t orv_rm_blob_chunk_set(const char *caller, orv_log_prio_t priority, int log_flags, orv_uint32_t flags,
                                   const char *base, orv_uint32_t set_id, const void *data, size_t len,
                                   orv_rm_blob_set_fn_t set, orv_rm_blob_delete_fn_t del, orv_rm_blob_get_fn_t get,
                                   void *ctx, orv_uint64_t a, orv_uint64_t b)
{
    orv_rm_blobdb_key_a mkey;
    orv_status_t st = master_key(base, mkey);
    if (st != ORV_OK) {
        orv_log(priority, log_flags, "%s: blob_chunk_set: failed to construct master key for base \"%s\": ~E\n",
                caller, base, st);
        return st;
    }
    if (flags != 0)
        return ORV_E_RM_UTIL_CHUNK_MASTER_BAD;
    orv_uint32_t h = 0;
    st = master_read(get, ctx, a, b, mkey, &h);
    if (orv_rm_blob_is_absent(st)) {
        st = ORV_OK;
        h = 0;
    }
    if (st != ORV_OK) {
        orv_log(priority, log_flags, "%s: blob_chunk_set: failed to get value of key \"%s\" from blobdb: ~E\n",
                caller, (const char *)mkey, st);
        return st;
    }
    // With no set given, writes alternate: a master of 1 gives 2, and anything else, including no
    // master (0), gives 1. This choice never equals h, so the check below concerns only a set the
    // caller named.
    orv_uint32_t s = set_id != 0 ? set_id : h == 1 ? 2 : 1;
    if (set_id != 0 && set_id == h) {
        st = ORV_E_RM_UTIL_CHUNK_MASTER_IN_USE;
        orv_log(priority, log_flags, "%s: blob_chunk_set: master key \"%s\" already has value ~u in blobdb: ~E\n",
                caller, (const char *)mkey, h, st);
        return st;
    }
    if ((st = delete_chunks_from(caller, priority, log_flags, base, s, 1, del, ctx, a, b)) != ORV_OK)
        return st;

    const orv_uint8_t *p = (const orv_uint8_t *)data;
    size_t left = len;
    orv_uint32_t c = 0;
    // With len 0 the loop is skipped and c stays 0, so the sweep below starts at chunk 1. The
    // master is still written, and the base then reads back as empty.
    while (left > 0) {
        c++;
        orv_rm_blobdb_key_a key;
        if ((st = chunk_key(base, s, c, key)) != ORV_OK) {
            orv_log(priority, log_flags,
                    "%s: blob_chunk_set: failed to construct key for base \"%s\", set_id ~u, chunk_id ~u: ~E\n",
                    caller, base, s, c, st);
            return st;
        }
        size_t n = left < ORV_RM_BLOB_CHUNK_MAX ? left : ORV_RM_BLOB_CHUNK_MAX;
        // The record only borrows the caller's bytes, so it is not freed here.
        orv_rm_blobdb_value_a v = {(orv_rpc_arrdim_t)n, (orv_byte_t *)p};
        if ((st = set(ctx, a, b, &key, &v)) != ORV_OK) {
            orv_log(priority, log_flags,
                    "%s: blob_chunk_set: error writing chunk key \"%s\" with %d bytes of data: ~E\n", caller,
                    (const char *)key, (int)n, st);
            return st;
        }
        p += n;
        left -= n;
    }
    /* No stale chunk may follow the new ones. */
    if ((st = delete_chunks_from(caller, priority, log_flags, base, s, c + 1, del, ctx, a, b)) != ORV_OK)
        return st;

    // Copied in the machine's own byte order, just as master_read takes it back.
    orv_uint8_t word[4];
    memcpy(word, &s, 4);
    orv_rm_blobdb_value_a v = {4, word};
    // This single write switches readers to the new set, so it must come after all chunk writes
    // and the sweep. The previous set's chunks stay stored until a write targets that set again.
    if ((st = set(ctx, a, b, (const orv_rm_blobdb_key_a *)&mkey, &v)) != ORV_OK)
        orv_log(priority, log_flags, "%s: blob_chunk_set: error writing master key \"%s\" with set_id ~u: ~E\n",
                caller, (const char *)mkey, s, st);
    return st;
}
