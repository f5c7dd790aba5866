/*
 * Trace buffers: creation, modification, destruction, inserting, spilling,
 * collecting and the side buffers. Every function here that touches a
 * buffer runs under the trace mutex; side buffers also take the side guard
 * (after the mutex when both are held).
 */
#include "common/orv_trace.h"

#include <string.h>

#include <algorithm>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_trace_internal.h"

// Keeps trace records in byte rings, each found by its id in a hash table. An insert appends at
// bufptr; when room runs out, the buffer's parameters decide whether it is spilled to a file,
// overwrites its oldest bytes or refuses the record. Bytes leave through a collect, for buffers
// that do not spill, or through a spill or flush, for those that do. Side buffers accept records
// under the side guard alone and are later moved into their ring by code holding the mutex.
// Destroying a buffer first unlinks it, then waits for collectors and a running spill, and only
// then frees it.
#define ORV_TRACE_POOL ORV_MEM_POOL_ID__ORV_MAIN

orv_mutex_t orv_trace_mutex = ORV_MUTEX_INITIALIZER;
std::atomic<orv_bool_t> orv_trace_initted{ORV_FALSE};

// Chains run through buf->next, newest first. The bucket is picked by masking the id, so the
// bucket count has to be a power of two.
orv_trace_buf_t *orv_trace_ht[ORV_TRACE_HT_BUCKETS];
// The number of chained buffers, changed together with the chains; listing the ids sizes its array
// by it.
orv_uint32_t orv_trace_ht_count;
// Counts upward and stops at 0xFFFFFFFF; from then on a create searches for a free id instead.
orv_uint32_t orv_trace_next_auto_id = ORV_TRACE_ID_AUTO_FIRST;

// Links the side buffers embedded in the trace buffers. Both the list and the fill counts are
// changed under the side guard.
orv_trace_side_buf_t *orv_trace_side_buf_list;
// Bytes waiting in all side buffers together. It rises with a side insert and falls when bytes are
// taken out or dropped.
std::atomic<orv_int32_t> orv_trace_pending_side_buf_bytes{0};
// Rounds of the side-data thread whose bytes were taken from a side buffer but refused by the
// ring.
orv_uint32_t orv_trace_side_buf_insertion_errors;

// While set, spills respect the two limits below, and a ring that cannot spill for lack of room
// overwrites its oldest bytes. Destroying or modifying the buffer ORV_TRACE_ID_PREGO clears it.
orv_bool_t orv_trace_prego_mode;
orv_uint64_t orv_trace_prego_max_spill_file_size = ORV_TRACE_PREGO_MAX_SPILL_FILE_SIZE_DEFAULT;
// A spill must leave at least this many bytes free on the file's partition.
orv_uint64_t orv_trace_prego_min_partition_free = ORV_TRACE_PREGO_MIN_PARTITION_FREE_DEFAULT;

/* The "no room" messages of prego spills are logged once per run of
 * failing spills. */
static orv_bool_t orv_trace_spill_log_ok = ORV_TRUE;

// Known by its address and not by its text: a pointer other than this one is a heap copy that has
// to be freed.
static const char orv_trace_no_version[] = ORV_TRACE_NO_VERSION;
static std::atomic<const char *> orv_trace_version_string{orv_trace_no_version};

/* ---- small helpers ---- */

void orv_trace_lock(void) { orv_mutex_lock(&orv_trace_mutex); }
void orv_trace_unlock(void) { orv_mutex_unlock(&orv_trace_mutex); }

// Values above 0x7FFFFFFF would turn negative and trip the assertion.
int orv_trace_uint32_to_int(orv_uint32_t value)
{
    int isize = (int)value;
    ORV_ASSERT(isize >= 0);
    return isize;
}

// The mutex must be held, and the result is good only as long as it stays held. The second
// argument is ignored.
orv_trace_buf_t *orv_trace_ht_find(orv_uint32_t id, orv_bool_t)
{
    for (orv_trace_buf_t *b = orv_trace_ht[id & (ORV_TRACE_HT_BUCKETS - 1)]; b != nullptr; b = b->next)
        if (b->params.trace_id == id)
            return b;
    return nullptr;
}

static char *orv_trace_strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *d = (char *)orv_malloc(n, ORV_TRACE_POOL);
    if (d != nullptr)
        memcpy(d, s, n);
    return d;
}

// The size given back to the pool is computed from the text, so a string must not change its
// length while it is allocated.
static void orv_trace_strfree(char *s)
{
    if (s != nullptr)
        orv_free(s, strlen(s) + 1, ORV_TRACE_POOL);
}

// The fill level at which waiting collectors are woken, 3072 for a ring of 4096 bytes. The product
// is made in 64 bits, because three times a large size does not fit in 32.
static orv_uint32_t orv_trace_three_quarters(const orv_trace_buf_t *buf)
{
    return (orv_uint32_t)((orv_uint64_t)buf->params.size_in_bytes * 3 / 4);
}

/* The oldest buffered byte. */
static orv_uint8_t *orv_trace_oldest(const orv_trace_buf_t *buf)
{
    // The position of the oldest byte is not stored but derived from bufptr and the fill count. In
    // a ring of 100 bytes with bufptr at 30, 20 bytes in use start at 10, while 50 in use have
    // wrapped and start at 80.
    orv_uint32_t before = (orv_uint32_t)(buf->bufptr - buf->buf);
    if (buf->bytes_in_use <= before)
        return buf->bufptr - buf->bytes_in_use;
    return buf->endptr - (buf->bytes_in_use - before);
}

// Copies without consuming and returns the number of bytes copied, which is less than len when the
// ring holds less.
orv_uint32_t orv_trace_copy_oldest(const orv_trace_buf_t *buf, orv_uint8_t *dest, orv_uint32_t len)
{
    orv_uint32_t n = std::min(len, buf->bytes_in_use);
    const orv_uint8_t *src = orv_trace_oldest(buf);
    // The run up to the end of the ring comes first, the wrapped rest from its start; without a
    // wrap the second copy has length 0.
    orv_uint32_t first = std::min(n, (orv_uint32_t)(buf->endptr - src));
    memcpy(dest, src, first);
    memcpy(dest + first, buf->buf, n - first);
    return n;
}

// Every failure of the copy to user memory becomes ORV_E_BAD_ADDRESS, which the collect code tells
// apart from its other errors in order to keep the bytes.
orv_status_t orv_trace_copyout(const void *source, void *destination, orv_uint32_t length, orv_bool_t to_user)
{
    if (!to_user) {
        memcpy(destination, source, length);
        return ORV_OK;
    }
    int ret = orv_sys_copyout(source, destination, (orv_int32_t)length);
    if (ret == 0)
        return ORV_OK;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: unable to copyout: ret=%d\n", ret);
    return ORV_E_BAD_ADDRESS;
}

/* The n oldest bytes (n <= bytes_in_use) into dest, through copyout. */
static orv_status_t orv_trace_copyout_oldest(const orv_trace_buf_t *buf, orv_uint8_t *dest, orv_uint32_t n,
                                             orv_bool_t to_user)
{
    const orv_uint8_t *src = orv_trace_oldest(buf);
    orv_uint32_t first = std::min(n, (orv_uint32_t)(buf->endptr - src));
    // An empty piece is not passed on, so n = 0 succeeds without touching dest.
    orv_status_t st = first == 0 ? ORV_OK : orv_trace_copyout(src, dest, first, to_user);
    if (st == ORV_OK && n > first)
        st = orv_trace_copyout(buf->buf, dest + first, n - first, to_user);
    return st;
}

/* Drops the n oldest bytes. */
static void orv_trace_consume(orv_trace_buf_t *buf, orv_uint32_t n)
{
    // Lowering the count is enough, since the oldest position follows from it. n must not exceed
    // bytes_in_use.
    buf->bytes_in_use -= n;
    // An empty ring starts over at its beginning, so that the next records lie in one piece.
    if (buf->bytes_in_use == 0)
        buf->bufptr = buf->buf;
}

/* ---- dump headers ---- */

const char *orv_trace_get_version_string(void) { return orv_trace_version_string.load(std::memory_order_acquire); }

// Depends on the version text in force, so the size is asked for anew for each header.
orv_uint32_t orv_trace_dump_header_size(void)
{
    return (orv_uint32_t)sizeof(orv_trace_dump_header_t) +
           orv_trace_dump_version_size(strlen(orv_trace_get_version_string()));
}

// size must be the full header size for the current version text, because the text is copied
// behind the fixed part without a check of its own.
static void orv_trace_dump_header_fill(orv_trace_dump_header_t *hdr, orv_uint32_t size, orv_bool_t overflow)
{
    const char *version = orv_trace_get_version_string();
    orv_timespec_t now;
    // Clears the whole area, so that what follows the text within size is zero and not old memory.
    memset(hdr, 0, size);
    hdr->event_code = ORV_TRACE_DUMP_HEADER_EVENT_CODE;
    hdr->endianness = ORV_TRACE_DUMP_HEADER_ENDIANNESS;
    hdr->flags = ORV_TRACE_DUMP_FLAG_VALID | (overflow ? ORV_TRACE_DUMP_FLAG_OVERFLOW : 0);
    hdr->platform = 0;
    orv_trace_gettime_proc(&now);
    hdr->dump_secs = now.ts_sec;
    hdr->dump_nsecs = now.ts_nsec;
    hdr->dump_cycles = orv_trace_cycles_proc();
    hdr->cycles_per_sec = orv_trace_cycles_per_sec_proc();
    hdr->cycle_scaler = 1;
    // Whatever follows the fixed part is counted as version text, including any filling after the
    // terminator.
    hdr->version_size = size - (orv_uint32_t)sizeof(orv_trace_dump_header_t);
    memcpy(hdr->version, version, strlen(version) + 1);
}

// Works in two ways. With a non-zero dest_len the header is copied to dest; with 0 it is built in
// pool memory and returned in *hdr, which the caller frees with the size from *size. buf may be
// null, and the header then carries no overflow mark.
orv_status_t orv_trace_dump_header_put(orv_trace_buf_t *buf, void *dest, orv_uint32_t dest_len, orv_bool_t ubuf,
                                       orv_uint32_t *size, orv_trace_dump_header_t **hdr)
{
    orv_uint32_t hsize = orv_trace_dump_header_size();
    orv_bool_t overflow = buf != nullptr && buf->overflow_condition;
    // Set before anything can fail, so the caller learns the size it needs even from
    // ORV_E_BUF_TOO_SMALL.
    if (size != nullptr)
        *size = hsize;
    if (dest_len != 0) {
        if (dest_len < hsize)
            return ORV_E_BUF_TOO_SMALL;
        /* The destination need not be aligned: build the header aside. */
        alignas(8) orv_uint8_t tmp[sizeof(orv_trace_dump_header_t) + 1040];
        // A version part of up to 1040 bytes fits the stack block; a longer one takes a trip
        // through the pool.
        if (hsize <= sizeof(tmp)) {
            orv_trace_dump_header_fill((orv_trace_dump_header_t *)tmp, hsize, overflow);
            return orv_trace_copyout(tmp, dest, hsize, ubuf);
        }
        auto *h = (orv_trace_dump_header_t *)orv_malloc(hsize, ORV_TRACE_POOL);
        if (h == nullptr)
            return ORV_E_NOMEM_NO_RECLAIM;
        orv_trace_dump_header_fill(h, hsize, overflow);
        orv_status_t st = orv_trace_copyout(h, dest, hsize, ubuf);
        orv_free(h, hsize, ORV_TRACE_POOL);
        return st;
    }
    if (hdr == nullptr)
        return ORV_E_INVAL;
    auto *h = (orv_trace_dump_header_t *)orv_malloc(hsize, ORV_TRACE_POOL);
    if (h == nullptr)
        return ORV_E_NOMEM_NO_RECLAIM;
    orv_trace_dump_header_fill(h, hsize, overflow);
    *hdr = h;
    return ORV_OK;
}

// The first text set stays. Setting the same text again is silent, and a different one is logged
// and refused.
void _orv_trace_set_version_string(const char *text)
{
    if (text == nullptr)
        return;
    const char *cur = orv_trace_get_version_string();
    if (cur != orv_trace_no_version) {
        if (strcmp(cur, text) != 0)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: rejecting attempt to replace version string \"%s\" with \"%s\"\n",
                    cur, text);
        return;
    }
    // Copied, so the caller's text need not outlive the call.
    char *copy = orv_trace_strdup(text);
    if (copy == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: failed to set version string to \"%s\"\n", text);
        return;
    }
    const char *expected = orv_trace_no_version;
    // Another thread may have set a text since the check above. The exchange then fails, the other
    // text stays and this copy is given back.
    if (!orv_trace_version_string.compare_exchange_strong(expected, copy, std::memory_order_acq_rel))
        orv_trace_strfree(copy);
}

/* Back to the built-in text (at shutdown). */
void orv_trace_version_string_reset(void)
{
    // Swapping the pointer hands the old text to one caller, so it is freed once.
    const char *cur = orv_trace_version_string.exchange(orv_trace_no_version, std::memory_order_acq_rel);
    if (cur != orv_trace_no_version)
        orv_trace_strfree((char *)cur);
}

/* ---- spill files ---- */

static orv_uint32_t orv_trace_spill_open_flags(const orv_trace_buf_t *buf)
{
    // Read at each open, so a rotation that has just turned appending off gets a truncated file.
    orv_uint32_t flags = buf->params.append_to_file ? ORV_TRACE_FILE_APPEND : ORV_TRACE_FILE_TRUNCATE;
    if (buf->params.spill_write_sync)
        flags |= ORV_TRACE_FILE_SYNC;
    return flags;
}

/* Writes a dump header to the spill file; 96 for a short write. */
static orv_status_t orv_trace_spill_write_header(orv_trace_buf_t *buf, orv_uint64_t limit)
{
    orv_trace_dump_header_t *hdr = nullptr;
    orv_uint32_t hsize = 0;
    // Asks for the allocated form, so the header has to be freed on every way out below.
    orv_status_t st = orv_trace_dump_header_put(buf, nullptr, 0, ORV_FALSE, &hsize, &hdr);
    if (st != ORV_OK)
        return st;
    // Nothing is written when the header alone would pass the limit.
    if (hsize > limit) {
        orv_free(hdr, hsize, ORV_TRACE_POOL);
        return ORV_E_NO_SPILL_SPACE;
    }
    size_t written = 0;
    st = orv_trace_file_write(buf->file_handle, hdr, hsize, &written);
    // Counted even when the write failed, because those bytes are in the file.
    buf->spill_file_size += written;
    if (st == ORV_OK && written != hsize)
        st = ORV_E_NO_SPILL_SPACE;
    orv_free(hdr, hsize, ORV_TRACE_POOL);
    return st;
}

// Leaves no open file behind when it fails.
static orv_status_t orv_trace_open_spill_file(orv_trace_buf_t *buf)
{
    orv_uint32_t id = buf->params.trace_id;
    const char *name = buf->params.filename;
    orv_status_t st = orv_trace_file_open(name, orv_trace_spill_open_flags(buf), &buf->file_handle);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to open spill file %s: ~E\n", id, name, st);
        return st;
    }
    buf->spill_file_size = 0;
    // An appended file may already hold bytes, and the rotation limit applies to all of them.
    // Without a limit the count starts at 0 and covers only what is written from here on.
    if (buf->params.spill_max_size != 0) {
        st = orv_trace_file_size(buf->file_handle, &buf->spill_file_size);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to stat spill file %s: ~E\n", id, name, st);
            orv_status_t cst = orv_trace_file_close(&buf->file_handle);
            if (cst != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to close spill file %s: ~E\n", id, name, cst);
            return st;
        }
    }
    return ORV_OK;
}

/* The spill file has grown past spill_max_size: archive it, start anew. */
static orv_status_t orv_trace_rotate(orv_trace_buf_t *buf)
{
    orv_uint32_t id = buf->params.trace_id;
    const char *name = buf->params.filename;
    // Closed before the rename and opened again under the old name, so the archive gets the old
    // contents and the handle the new file.
    orv_status_t st = orv_trace_file_close(&buf->file_handle);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to close spill file %s: ~E\n", id, name, st);
        return st;
    }
    st = orv_trace_file_rename(name, buf->params.filename_archive);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to rename spill file %s to %s: ~E\n", id, name,
                buf->params.filename_archive, st);
        // The old file is still in place under its name. Appending to it would leave it over the
        // limit, so the open below truncates it instead.
        buf->params.append_to_file = ORV_FALSE;
    }
    st = orv_trace_file_open(name, orv_trace_spill_open_flags(buf), &buf->file_handle);
    // The new file is empty and needs a dump header of its own.
    buf->spill_file_size = 0;
    buf->first_spill = ORV_TRUE;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to reopen spill file %s: ~E\n", id, name, st);
        // Without a file the buffer goes on as a plain wrapping ring, so that inserts do not try
        // to write to it and collecting becomes possible.
        buf->params.spill_non_buf = ORV_FALSE;
        buf->params.spill_when_full = ORV_FALSE;
        buf->params.spill_write_sync = ORV_FALSE;
        buf->params.wrap_when_full = ORV_TRUE;
        return st;
    }
    // Unbuffered records never pass through the spill that writes the header on first_spill, so it
    // is written here.
    if (buf->params.spill_non_buf) {
        buf->first_spill = ORV_FALSE;
        st = orv_trace_spill_write_header(buf, UINT64_MAX);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to spill dump header: ~E\n", id, st);
    }
    return st;
}

/* Writes n bytes, oldest first, in one or two pieces. */
static orv_status_t orv_trace_write_oldest(orv_trace_buf_t *buf, orv_uint32_t n, size_t *written)
{
    const orv_uint8_t *src = orv_trace_oldest(buf);
    orv_uint32_t first = std::min(n, (orv_uint32_t)(buf->endptr - src));
    orv_status_t st = orv_trace_file_write(buf->file_handle, src, first, written);
    // The second piece follows only a first piece written in full; otherwise the file would have a
    // gap in the middle of the records.
    if (st != ORV_OK || *written != first || first == n)
        return st;
    size_t more = 0;
    st = orv_trace_file_write(buf->file_handle, buf->buf, n - first, &more);
    *written += more;
    return st;
}

/* After n oldest bytes reached the file, the rest moves to the start. */
static void orv_trace_keep_newest(orv_trace_buf_t *buf, orv_uint32_t n)
{
    orv_uint8_t *oldest = orv_trace_oldest(buf);
    // Turns the ring so that the oldest byte comes first and all used bytes lie in one piece. With
    // 50 bytes in use from 80 on in a ring of 100, they move to 0 to 49; for n = 20 the move below
    // then leaves 30 bytes at the start.
    std::rotate(buf->buf, oldest, buf->endptr);
    buf->bytes_in_use -= n;
    memmove(buf->buf, buf->buf + n, buf->bytes_in_use);
    buf->bufptr = buf->buf + buf->bytes_in_use;
    // bufptr must always point inside the ring, also when the ring is still full.
    if (buf->bufptr == buf->endptr)
        buf->bufptr = buf->buf;
}

// Writes the ring's content to the spill file and empties what was written. The mutex is held and
// no other spill of this buffer may be running, which callers ensure by waiting first. An empty
// ring succeeds without touching the file, so no header is written for it either.
static orv_status_t orv_trace_spill(orv_trace_buf_t *buf)
{
    orv_uint32_t id = buf->params.trace_id;
    if (buf->bytes_in_use == 0)
        return ORV_OK;
    // Kept set until the common exit below, which wakes those waiting for the spill; every path
    // from here on must go through it.
    buf->spill_in_progress = ORV_TRUE;
    orv_status_t st = ORV_OK;
    orv_uint64_t limit = UINT64_MAX, avail = 0;
    orv_uint32_t amount = buf->bytes_in_use;
    size_t written = 0;

    if (orv_trace_prego_mode) {
        st = orv_trace_file_bytes_avail(buf->file_handle, &avail);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to get statfs: ~E\n", id, st);
            goto out;
        }
        // Also guarantees that the subtraction below cannot go under 0.
        if (avail < orv_trace_prego_min_partition_free) {
            if (orv_trace_spill_log_ok)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: Id ~u, bytes_avail = ~lu, min_partition_free = ~lu\n", id,
                        avail, orv_trace_prego_min_partition_free);
            orv_trace_spill_log_ok = ORV_FALSE;
            st = ORV_E_NO_SPILL_SPACE;
            goto out;
        }
        // The size the file may grow to. With 100 bytes available, 50 already in the file and 30
        // to be left free, the limit is 120, so 70 more may be written.
        limit = std::min(orv_trace_prego_max_spill_file_size,
                         avail + buf->spill_file_size - orv_trace_prego_min_partition_free);
    }
    if (buf->first_spill) {
        // Cleared before the attempt: a header that fails is not tried again by the next spill.
        buf->first_spill = ORV_FALSE;
        orv_status_t hst = orv_trace_spill_write_header(buf, limit);
        if (hst != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to spill dump header: ~E\n", id, hst);
            // Outside this mode the records are written even without a header.
            if (orv_trace_prego_mode) {
                st = hst;
                goto out;
            }
        }
    }
    if (orv_trace_prego_mode) {
        // Tested after the header, whose bytes have been added to the file size.
        if (buf->spill_file_size >= limit) {
            if (orv_trace_spill_log_ok)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "trace: Id ~u, spill_file_size = ~lu, max_length = ~lu, bytes_avail = ~lu\n", id,
                        buf->spill_file_size, limit, avail);
            orv_trace_spill_log_ok = ORV_FALSE;
            st = ORV_E_NO_SPILL_SPACE;
            goto out;
        }
        // Takes only as much as fits under the limit; the rest stays in the ring and is handled at
        // the end.
        amount = (orv_uint32_t)std::min<orv_uint64_t>(amount, limit - buf->spill_file_size);
        if (amount == 0) {
            if (orv_trace_spill_log_ok)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "trace: Id ~u, can't write any bytes: spill_file_size = ~lu, max_length = ~lu, bytes_avail = ~lu\n",
                        id, buf->spill_file_size, limit, avail);
            orv_trace_spill_log_ok = ORV_FALSE;
            st = ORV_E_NO_SPILL_SPACE;
            goto out;
        }
    }
    st = orv_trace_write_oldest(buf, amount, &written);
    // Partial writes count as well, since the file has grown by them.
    buf->spill_file_size += written;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: buffer spill failure: ~E\n", id, st);
        goto out;
    }
    if (written != amount) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: unexpected partial write: ~d out of ~d\n", id,
                (int)written, (int)amount);
        st = ORV_E_NO_SPILL_SPACE;
        goto out;
    }
    if (amount == buf->bytes_in_use) {
        orv_trace_consume(buf, amount);
        // Checked after the write, so a file may pass spill_max_size by the spill that crosses it.
        // A failed rotation becomes the result of the spill although the bytes were written.
        if (buf->params.spill_max_size != 0 && buf->spill_file_size > buf->params.spill_max_size)
            st = orv_trace_rotate(buf);
    } else {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "trace: Id ~u, only wrote ~u bytes of ~u: spill_file_size = ~lu, max_length = ~lu, bytes_avail = ~lu\n",
                id, amount, buf->bytes_in_use, buf->spill_file_size, limit, avail);
        // Reached when the prego limit cut the amount: the oldest bytes are in the file, the
        // newest stay buffered, and the caller still gets ORV_E_NO_SPILL_SPACE.
        orv_trace_keep_newest(buf, amount);
        st = ORV_E_NO_SPILL_SPACE;
    }
out:
    // A successful spill ends the run of failures, so the next shortage of room is logged again.
    if (st == ORV_OK)
        orv_trace_spill_log_ok = ORV_TRUE;
    buf->spill_in_progress = ORV_FALSE;
    orv_cond_broadcast(&buf->cond_done);
    return st;
}

static void orv_trace_wait_spill(orv_trace_buf_t *buf)
{
    // The wait releases the mutex, so on return the ring may hold other bytes than before.
    while (buf->spill_in_progress)
        orv_cond_wait(&buf->cond_done, &orv_trace_mutex);
}

orv_status_t orv_trace_spill_with_wait(orv_trace_buf_t *buf)
{
    orv_trace_wait_spill(buf);
    return orv_trace_spill(buf);
}

// Writes the ring to a file of the given name, whatever the buffer's own spill settings are; its
// own file handle and file size stay untouched. The bytes leave the ring as they reach the file.
// Once the file is open, each path goes on to close it.
orv_status_t orv_trace_spill_oneoff(orv_trace_buf_t *buf, const char *name)
{
    orv_uint32_t id = buf->params.trace_id;
    orv_trace_file_t *fh = nullptr;
    orv_status_t st = orv_trace_file_open(name, ORV_TRACE_FILE_TRUNCATE, &fh);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to open spill file %s: ~E\n", id, name, st);
        return st;
    }
    orv_trace_dump_header_t *hdr = nullptr;
    orv_uint32_t hsize = 0;
    size_t written = 0;
    bool go_on = true;
    st = orv_trace_dump_header_put(buf, nullptr, 0, ORV_FALSE, &hsize, &hdr);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: shutdown time buffer spilling header failed, ~E\n", id, st);
        go_on = false;
    } else {
        // The count and the result are checked separately, because a write may succeed and still
        // be short.
        orv_status_t wst = orv_trace_file_write(fh, hdr, hsize, &written);
        orv_free(hdr, hsize, ORV_TRACE_POOL);
        if (wst != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to write header to spill file %s, ~E\n", id,
                    name, wst);
            st = wst;
            go_on = false;
        } else if (written != hsize) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to write all of header to spill file %s: ~E\n",
                    id, name, ORV_E_NO_SPILL_SPACE);
            go_on = false;
        }
    }
    // Bytes lying before the write position. More bytes in use than that means the ring has
    // wrapped, and its older part sits at the end.
    orv_uint64_t before = (orv_uint64_t)(buf->bufptr - buf->buf);
    if (go_on && before > 0x7FFFFFFF) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "trace: id ~u: trace buffer is too large (~lu) for this small mind to cope with, not dumping trace to spill file %s\n",
                id, before, name);
        st = ORV_E_NOMEM;
        go_on = false;
    }
    if (go_on && buf->bytes_in_use > before) {
        // With bufptr at 30 and 50 bytes in use, the 20 oldest are the last 20 of the ring; they
        // go first to keep the file in order.
        orv_uint32_t older = buf->bytes_in_use - (orv_uint32_t)before;
        orv_status_t wst = orv_trace_file_write(fh, buf->endptr - older, older, &written);
        if (wst != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to write first of two chunks to spill file %s: ~E\n",
                    id, name, wst);
            st = wst;
        } else if (written != older) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "trace: id ~u: attempted to write ~u, but wrote %d of first chunk to spill file %s\n", id, older,
                    (int)written, name);
        } else {
            // Taken off now, so that if the second piece fails the ring still holds just what did
            // not reach the file.
            buf->bytes_in_use -= older;
            wst = orv_trace_file_write(fh, buf->buf, (size_t)before, &written);
            if (wst != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "trace: id ~u: failed to write second of two chunks to spill file %s: ~E\n", id, name, wst);
                st = wst;
            } else if (written != before) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "trace: id ~u: attempted to write ~u, but wrote %d of second chunk to spill file %s\n", id,
                        (orv_uint32_t)before, (int)written, name);
            } else {
                orv_trace_consume(buf, (orv_uint32_t)before);
            }
        }
    } else if (go_on && buf->bytes_in_use > 0) {
        // Not wrapped: all bytes lie in one piece that ends at bufptr.
        orv_uint32_t n = buf->bytes_in_use;
        orv_status_t wst = orv_trace_file_write(fh, buf->bufptr - n, n, &written);
        if (wst != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to write trace data to spill file %s: ~E\n", id,
                    name, wst);
            st = wst;
        } else if (written != n) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: attemped to write %d, but wrote %d to spill file %s\n",
                    id, (int)n, (int)written, name);
        } else {
            orv_trace_consume(buf, n);
        }
    }
    orv_status_t cst = orv_trace_file_close(&fh);
    if (cst != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to close spill file %s: ~E\n", id, name, cst);
    // The first failure counts; the result of the close is returned only when all before it went
    // well.
    return st != ORV_OK ? st : cst;
}

/* ---- inserting ---- */

static orv_status_t orv_trace_immediate_spill(orv_trace_buf_t *buf, const void *rec, orv_uint32_t len)
{
    orv_uint32_t id = buf->params.trace_id;
    size_t written = 0;
    orv_status_t st = orv_trace_file_write(buf->file_handle, rec, len, &written);
    buf->spill_file_size += written;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: immediate_spill: buffer spill failure: ~E\n", id, st);
        return st;
    }
    if (written != len) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: immediate_spill: unexpected partial write: %d out of ~u\n", id,
                (int)written, len);
        return ORV_E_NO_SPILL_SPACE;
    }
    // The file is changed between two records and not inside one.
    if (buf->params.spill_max_size != 0 && buf->spill_file_size > buf->params.spill_max_size)
        return orv_trace_rotate(buf);
    return ORV_OK;
}

// The common end of all inserts, with the mutex held. It makes room as the parameters allow,
// copies the record and wakes a collector. The ring is a plain stream of bytes that knows no
// record bounds, so overwriting can leave the oldest record cut.
static orv_status_t orv_trace_insert_locked(orv_trace_buf_t *buf, const void *rec, orv_uint32_t len)
{
    if (buf->params.spill_non_buf)
        return orv_trace_immediate_spill(buf, rec, len);
    const orv_uint32_t size = buf->params.size_in_bytes;
    // The free room is computed by subtraction, which cannot go below 0 because bytes_in_use never
    // exceeds the size, whereas adding len could overflow. The loop tests again after each spill
    // or wait.
    while (len > size - buf->bytes_in_use) {
        if (buf->params.spill_when_full) {
            if (buf->spill_in_progress) {
                // The wait gives up the mutex, so the free room has to be looked at anew.
                orv_trace_wait_spill(buf);
                continue;
            }
            orv_status_t st = orv_trace_spill(buf);
            // No room on the partition: the record is kept by overwriting the oldest bytes, and
            // the next dump header is marked for the loss.
            if (st == ORV_E_NO_SPILL_SPACE && orv_trace_prego_mode) {
                buf->overflow_condition = ORV_TRUE;
                break;
            }
            if (st != ORV_OK)
                return st;
            /* Emptied and still too small: the record is longer than the
             * whole buffer and keeps its tail below (spilling again would
             * never make room). */
            if (buf->bytes_in_use == 0)
                break;
        } else if (buf->params.wrap_when_full) {
            // Stays set until a collect reports it, so the reader learns that older bytes are
            // missing.
            buf->overflow_condition = ORV_TRUE;
            break;
        } else {
            // Neither spilling nor wrapping is allowed: the record is refused whole and the ring
            // is unchanged.
            return ORV_E_TRACE_OVERFLOW;
        }
    }
    const orv_uint8_t *src = (const orv_uint8_t *)rec;
    orv_uint32_t before = buf->bytes_in_use;
    /* A record exactly as long as the buffer fits whole: only a longer one
     * is cut to its tail. */
    if (len > size) {
        // With a ring of 100 and a record of 250 bytes, bytes 150 to 249 stay. The ring is then
        // full, and its oldest byte is at the start.
        memcpy(buf->buf, src + (len - size), size);
        buf->overflow_condition = ORV_TRUE;
        buf->bytes_in_use = size;
        buf->bufptr = buf->buf;
    } else {
        orv_uint32_t room = (orv_uint32_t)(buf->endptr - buf->bufptr);
        // Split at the end of the ring: with bufptr at 90 of 100, a record of 25 puts 10 bytes at
        // the end and 15 at the start, and bufptr becomes 15.
        if (len > room) {
            memcpy(buf->bufptr, src, room);
            memcpy(buf->buf, src + room, len - room);
            buf->bufptr = buf->buf + (len - room);
        } else {
            memcpy(buf->bufptr, src, len);
            buf->bufptr += len;
            if (buf->bufptr == buf->endptr)
                buf->bufptr = buf->buf;
        }
        // Capping the sum at the size is what drops the overwritten bytes, since the oldest
        // position is derived from this count. The sum is made in 64 bits because both parts may
        // be large.
        buf->bytes_in_use = (orv_uint32_t)std::min<orv_uint64_t>((orv_uint64_t)before + len, size);
    }
    ORV_ASSERT(buf->bufptr >= buf->buf && buf->bufptr < buf->endptr);
    orv_uint32_t q = orv_trace_three_quarters(buf);
    // Signals only when this record carries the fill over the three-quarter mark; a collector that
    // finds the ring above it does not go to sleep.
    if (buf->waiters != 0 && before < q && buf->bytes_in_use >= q)
        orv_cond_signal(&buf->cond_data);
    return ORV_OK;
}

// Writes into the caller's record, which must therefore be writable and begin with the header.
static void orv_trace_stamp(orv_trace_rec_header_t *hdr)
{
    orv_trace_gettime_proc(&hdr->time);
    hdr->pad = 0;
    orv_thread_ctxid_get(&hdr->ctxid);
}

// For records sent later through orv_trace_insert_header_prefilled: the time is taken here and the
// context id comes from the caller, so the record shows this moment and not that of the insert.
void orv_trace_header_prefill(orv_trace_rec_header_t *hdr, orv_uint32_t rec_size, orv_thread_ctxid_t ctxid)
{
    ORV_ASSERT(rec_size >= sizeof(*hdr));
    orv_trace_gettime_proc(&hdr->time);
    hdr->pad = 0;
    hdr->ctxid = ctxid;
}

// Expects the mutex to be held and the record's header to be filled already.
orv_status_t orv_trace_insert_with_lock_no_hdr(orv_uint32_t id, const void *rec, orv_uint32_t len)
{
    ORV_ASSERT((len) >= sizeof(orv_trace_rec_header_t));
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    if (buf == nullptr)
        return ORV_E_TRACE_ID_NOT_FOUND;
    return orv_trace_insert_locked(buf, rec, len);
}

// The name means that the caller already holds the mutex; it is not taken here.
orv_status_t orv_trace_insert_with_lock(orv_uint32_t id, void *rec, orv_uint32_t len)
{
    ORV_ASSERT((len) >= sizeof(orv_trace_rec_header_t));
    orv_trace_stamp((orv_trace_rec_header_t *)rec);
    return orv_trace_insert_with_lock_no_hdr(id, rec, len);
}

orv_status_t _orv_trace_insert(orv_uint32_t id, void *rec, orv_uint32_t len, const char *, int)
{
    ORV_ASSERT((len) >= sizeof(orv_trace_rec_header_t));
    if (!orv_trace_initted.load(std::memory_order_acquire))
        return ORV_E_NOT_INITTED;
    // Stamped before the mutex is taken, so records of different threads may enter the ring in a
    // slightly different order than their times.
    orv_trace_stamp((orv_trace_rec_header_t *)rec);
    orv_trace_lock();
    orv_status_t st = orv_trace_insert_with_lock_no_hdr(id, rec, len);
    orv_trace_unlock();
    return st;
}

// Has no result: a record for an unknown id, or one the ring refuses, is dropped silently.
void orv_trace_insert_header_prefilled(orv_uint32_t id, const void *rec, orv_uint32_t len)
{
    if (!orv_trace_initted.load(std::memory_order_acquire))
        return;
    orv_trace_lock();
    (void)orv_trace_insert_with_lock_no_hdr(id, rec, len);
    orv_trace_unlock();
}

// Inserts one record given in several chunks. The header is stamped in the first chunk only, which
// must be long enough to hold it.
orv_status_t _orv_trace_sg_insert(orv_uint32_t id, orv_trace_sg_entry_t *sg, const char *, int)
{
    ORV_ASSERT((sg->chunk_size) >= sizeof(orv_trace_rec_header_t));
    if (!orv_trace_initted.load(std::memory_order_acquire))
        return ORV_E_NOT_INITTED;
    orv_trace_stamp((orv_trace_rec_header_t *)sg->buffer);
    // Summed in 64 bits, so that many chunks cannot wrap the total and slip past the room check.
    orv_uint64_t total = 0;
    for (orv_trace_sg_entry_t *e = sg; e != nullptr; e = e->next)
        total += e->chunk_size;
    orv_trace_lock();
    orv_status_t st = ORV_OK;
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    if (buf == nullptr) {
        st = ORV_E_TRACE_ID_NOT_FOUND;
    } else if (!buf->params.spill_when_full && !buf->params.wrap_when_full &&
               total > buf->params.size_in_bytes - buf->bytes_in_use) {
        // A ring that may neither spill nor wrap is checked for the whole record at once; testing
        // chunk by chunk would leave the first chunks behind when a later one is refused.
        st = ORV_E_TRACE_OVERFLOW;
    } else {
        // Stops at the first chunk that fails. Empty chunks are passed over.
        for (orv_trace_sg_entry_t *e = sg; e != nullptr && st == ORV_OK; e = e->next)
            if (e->chunk_size != 0)
                st = orv_trace_insert_locked(buf, e->buffer, (orv_uint32_t)e->chunk_size);
    }
    orv_trace_unlock();
    return st;
}

// Takes only the side guard and not the trace mutex, so it never waits for a spill or a collect.
// The record stays in the side buffer until a holder of the mutex moves it to the ring.
orv_status_t _orv_trace_insert_side(orv_uint32_t id, void *rec, orv_uint32_t len, orv_uint32_t, const char *,
                                    int)
{
    ORV_ASSERT((len) >= sizeof(orv_trace_rec_header_t));
    auto *hdr = (orv_trace_rec_header_t *)rec;
    orv_trace_gettime_proc(&hdr->time);
    hdr->pad = 0;
    // The context id is not looked up on this path; 0 stands in the record.
    hdr->ctxid = 0;
    orv_status_t st = ORV_E_TRACE_ID_NOT_FOUND;
    orv_trace_spl_t s = orv_trace_splhigh();
    for (orv_trace_side_buf_t *sb = orv_trace_side_buf_list; sb != nullptr; sb = sb->next) {
        if (sb->buf->params.trace_id != id)
            continue;
        // A side buffer neither spills nor wraps: a record that does not fit is refused.
        if (len > sb->side_buf_size - sb->side_buf_bytes_in_use) {
            st = ORV_E_TRACE_OVERFLOW;
        } else {
            memcpy(sb->side_buf + sb->side_buf_bytes_in_use, rec, len);
            sb->side_buf_bytes_in_use += len;
            orv_trace_pending_side_buf_bytes.fetch_add((orv_int32_t)len, std::memory_order_relaxed);
            st = ORV_OK;
        }
        break;
    }
    orv_trace_splx(s);
    return st;
}

/* ---- side buffers ---- */

/* Takes n side bytes off the pending count, never below 0. Side guard held. */
static void orv_trace_pending_drop(orv_uint32_t n)
{
    // A separate load and store are enough, because other changes to the count are made under the
    // same guard.
    orv_int32_t pending = orv_trace_pending_side_buf_bytes.load(std::memory_order_relaxed);
    orv_trace_pending_side_buf_bytes.store(pending > (orv_int32_t)n ? pending - (orv_int32_t)n : 0,
                                           std::memory_order_relaxed);
}

/* Takes every byte of sb into block (at least 8192 bytes); the pending
 * count drops by as much. Side guard held. */
static orv_uint32_t orv_trace_side_take(orv_trace_side_buf_t *sb, orv_uint8_t *block)
{
    orv_uint32_t n = sb->side_buf_bytes_in_use;
    // The block must hold a full side buffer; create limits side buffers to
    // ORV_TRACE_SIDE_BUF_MAX, the size the block is allocated with below.
    memcpy(block, sb->side_buf, n);
    sb->side_buf_bytes_in_use = 0;
    orv_trace_pending_drop(n);
    return n;
}

// Moves the side bytes into the ring, with the mutex held. It is called before the ring is
// collected, flushed, resized or destroyed, so that the side records are part of it. Only the copy
// runs under the side guard; allocating, inserting and a possible file write happen outside it.
void orv_trace_empty_side_buf(orv_trace_buf_t *buf)
{
    orv_trace_side_buf_t *sb = &buf->side_buf;
    orv_trace_spl_t s = orv_trace_splhigh();
    // A first look, so that the usual empty case costs no allocation.
    bool empty = sb->side_buf_bytes_in_use == 0;
    orv_trace_splx(s);
    if (empty)
        return;
    auto *block = (orv_uint8_t *)orv_malloc(ORV_TRACE_SIDE_BUF_MAX, ORV_TRACE_POOL);
    // The bytes stay in the side buffer and can be moved by a later call.
    if (block == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: can't malloc to empty side buf\n", buf->params.trace_id);
        return;
    }
    s = orv_trace_splhigh();
    // The guard was released for the allocation, so the amount is read again here and may have
    // grown since the first look.
    orv_uint32_t n = orv_trace_side_take(sb, block);
    orv_trace_splx(s);
    if (n != 0) {
        // The bytes have already left the side buffer, so a refusal by the ring loses them and is
        // logged.
        orv_status_t st = orv_trace_insert_locked(buf, block, n);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: can't insert to empty side buf: ~E\n",
                    buf->params.trace_id, st);
    }
    orv_free(block, ORV_TRACE_SIDE_BUF_MAX, ORV_TRACE_POOL);
}

/* The side-data thread's round: moves the fullest side buffer through the
 * staging block. False when no side buffer holds bytes. Mutex held. */
bool orv_trace_side_data_move_one(orv_uint8_t *staging)
{
    orv_trace_spl_t s = orv_trace_splhigh();
    orv_trace_side_buf_t *best = nullptr;
    // Only a strictly fuller buffer replaces the choice, so among equals the one nearest the list
    // head wins.
    for (orv_trace_side_buf_t *sb = orv_trace_side_buf_list; sb != nullptr; sb = sb->next)
        if (sb->side_buf_bytes_in_use != 0 && (best == nullptr || sb->side_buf_bytes_in_use > best->side_buf_bytes_in_use))
            best = sb;
    orv_uint32_t n = best != nullptr ? orv_trace_side_take(best, staging) : 0;
    orv_trace_splx(s);
    if (best == nullptr)
        return false;
    // The mutex keeps the buffer alive after the side guard is released, since destroying it needs
    // the mutex too.
    if (orv_trace_insert_locked(best->buf, staging, n) != ORV_OK)
        orv_trace_side_buf_insertion_errors++;
    // Also true when the ring refused the bytes: they were taken out, so a caller that repeats
    // until false still comes to an end.
    return true;
}

orv_bool_t orv_trace_side_bufs_empty(void)
{
    // True only for the moment of the look; side inserts may follow as soon as the guard is
    // released.
    orv_trace_spl_t s = orv_trace_splhigh();
    bool empty = true;
    for (orv_trace_side_buf_t *sb = orv_trace_side_buf_list; sb != nullptr && empty; sb = sb->next)
        empty = sb->side_buf_bytes_in_use == 0;
    orv_trace_splx(s);
    return empty;
}

/* ---- creating and destroying ---- */

static void orv_trace_buf_free(orv_trace_buf_t *buf, bool conds)
{
    // Tells whether both condition variables were set up. The other parts show it by not being
    // null, which works because the record is zeroed when created.
    if (conds) {
        orv_cond_destroy(&buf->cond_data);
        orv_cond_destroy(&buf->cond_done);
    }
    orv_trace_strfree(buf->params.filename);
    orv_trace_strfree(buf->params.filename_archive);
    if (buf->side_buf.side_buf != nullptr)
        orv_free(buf->side_buf.side_buf, buf->side_buf.side_buf_size, ORV_TRACE_POOL);
    // size_in_bytes has to be the size the ring was allocated with, so whoever replaces the ring
    // must change both together.
    if (buf->buf != nullptr)
        orv_free(buf->buf, buf->params.size_in_bytes, ORV_TRACE_POOL);
    orv_free(buf, sizeof(*buf), ORV_TRACE_POOL);
}

// Builds the buffer completely before linking it, so nobody can find a half-made one. With
// take_lock the mutex is taken only around choosing the id and linking; without it the caller must
// already hold the mutex. The id, and a default side size, are written back into params.
orv_status_t orv_trace_create_locked(orv_trace_params_t *params, orv_uint32_t *id, orv_bool_t take_lock)
{
    // Ids that share a bit with ORV_TRACE_ID_AUTO_FIRST are kept for automatic numbering; 0 asks
    // for such a number. A spilling buffer needs a file name.
    if ((params->trace_id & ORV_TRACE_ID_AUTO_FIRST) != 0 || params->size_in_bytes == 0 ||
        params->side_buf_size > ORV_TRACE_SIDE_BUF_MAX || (params->spill_when_full && params->filename == nullptr))
        return ORV_E_INVAL;
    if (params->side_buf_size == 0)
        params->side_buf_size = ORV_TRACE_SIDE_BUF_MAX;

    auto *buf = (orv_trace_buf_t *)orv_malloc(sizeof(orv_trace_buf_t), ORV_TRACE_POOL);
    if (buf == nullptr)
        return ORV_E_NOMEM;
    memset(buf, 0, sizeof(*buf));
    buf->first_spill = ORV_TRUE;
    buf->params = *params;
    // The struct copy brought the caller's name pointers along. They are cleared at once, because
    // a failure before they are duplicated would otherwise free the caller's strings.
    buf->params.filename = nullptr;
    buf->params.filename_archive = nullptr;
    // Unbuffered and synchronous writing mean something only with a spill file, so both are turned
    // off without one and later code can test them alone.
    if (!buf->params.spill_when_full) {
        buf->params.spill_non_buf = ORV_FALSE;
        buf->params.spill_write_sync = ORV_FALSE;
    }
    // Records bypass the ring in this mode, so the size asked for is not allocated.
    if (buf->params.spill_non_buf)
        buf->params.size_in_bytes = ORV_TRACE_UNBUFFERED_SIZE;

    orv_status_t st = ORV_E_NOMEM;
    bool conds = false;
    buf->buf = (orv_uint8_t *)orv_malloc(buf->params.size_in_bytes, ORV_TRACE_POOL);
    if (buf->buf == nullptr)
        goto fail;
    memset(buf->buf, 0, buf->params.size_in_bytes);
    buf->bufptr = buf->buf;
    buf->endptr = buf->buf + buf->params.size_in_bytes;
    if ((st = orv_cond_init(&buf->cond_data)) != ORV_OK)
        goto fail;
    // conds is still false here, so the shared cleanup would not destroy the first condition
    // variable; it is done by hand.
    if ((st = orv_cond_init(&buf->cond_done)) != ORV_OK) {
        orv_cond_destroy(&buf->cond_data);
        goto fail;
    }
    conds = true;
    // The successful calls above left ORV_OK in st, and the allocations below jump to the cleanup
    // without setting it.
    st = ORV_E_NOMEM;
    buf->side_buf.side_buf = (char *)orv_malloc(buf->params.side_buf_size, ORV_TRACE_POOL);
    if (buf->side_buf.side_buf == nullptr)
        goto fail;
    memset(buf->side_buf.side_buf, 0, buf->params.side_buf_size);
    buf->side_buf.side_buf_size = buf->params.side_buf_size;
    buf->side_buf.buf = buf;
    buf->params.filename = params->filename != nullptr ? orv_trace_strdup(params->filename) : nullptr;
    if (params->filename != nullptr && buf->params.filename == nullptr)
        goto fail;
    if (params->filename_archive != nullptr) {
        // A given archive name is copied; otherwise it is made from the file name, so "a.trc" gets
        // "a.trc.archive". The sizeof includes the terminator.
        buf->params.filename_archive = orv_trace_strdup(params->filename_archive);
    } else if (params->filename != nullptr) {
        size_t n = strlen(params->filename);
        buf->params.filename_archive = (char *)orv_malloc(n + sizeof(".archive"), ORV_TRACE_POOL);
        if (buf->params.filename_archive != nullptr) {
            memcpy(buf->params.filename_archive, params->filename, n);
            memcpy(buf->params.filename_archive + n, ".archive", sizeof(".archive"));
        }
    }
    if (params->filename != nullptr && buf->params.filename_archive == nullptr)
        goto fail;

    if (buf->params.spill_when_full) {
        if ((st = orv_trace_open_spill_file(buf)) != ORV_OK)
            goto fail;
        if (buf->params.spill_non_buf) {
            // An unbuffered file gets its header now, ahead of the first record, because the spill
            // that normally writes it is not used.
            buf->first_spill = ORV_FALSE;
            st = orv_trace_spill_write_header(buf, UINT64_MAX);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to spill dump header: ~E\n",
                        params->trace_id, st);
                goto fail;
            }
        }
    }

    if (take_lock)
        orv_trace_lock();
    if (params->trace_id == 0) {
        orv_uint32_t auto_id;
        // Numbers are handed out once each until the counter reaches its end. After that, the
        // lowest number not in the table is searched for.
        if (orv_trace_next_auto_id != 0xFFFFFFFFu) {
            auto_id = orv_trace_next_auto_id++;
        } else {
            auto_id = ORV_TRACE_ID_AUTO_FIRST;
            while (orv_trace_ht_find(auto_id, ORV_FALSE) != nullptr) {
                if (auto_id == 0xFFFFFFFFu)
                    orv_panic("trace: too many trace IDs in use!");
                auto_id++;
            }
        }
        buf->params.trace_id = auto_id;
    } else if (orv_trace_ht_find(params->trace_id, ORV_FALSE) != nullptr) {
        // The cleanup closes a file and frees memory, which needs no mutex.
        if (take_lock)
            orv_trace_unlock();
        st = ORV_E_TRACE_ID_IN_USE;
        goto fail;
    }
    params->trace_id = buf->params.trace_id;
    if (id != nullptr)
        *id = buf->params.trace_id;
    {
        orv_trace_buf_t **bucket = &orv_trace_ht[buf->params.trace_id & (ORV_TRACE_HT_BUCKETS - 1)];
        buf->next = *bucket;
        *bucket = buf;
        orv_trace_ht_count++;
        orv_trace_spl_t s = orv_trace_splhigh();
        // Linked under the side guard as well, because side inserts walk this list without the
        // mutex. From here on they can find the buffer.
        buf->side_buf.next = orv_trace_side_buf_list;
        orv_trace_side_buf_list = &buf->side_buf;
        orv_trace_splx(s);
    }
    if (take_lock)
        orv_trace_unlock();
    return ORV_OK;

// Undoes whatever was built; the buffer was never linked, so nobody else can hold it.
fail:
    if (buf->file_handle != nullptr) {
        orv_status_t cst = orv_trace_file_close(&buf->file_handle);
        if (cst != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: failed to close file after failed trace create: ~E\n", cst);
    }
    orv_trace_buf_free(buf, conds);
    return st;
}

static void orv_trace_side_unlink(orv_trace_buf_t *buf)
{
    // Unlinking and dropping the waiting bytes happen under one hold of the guard, so no side
    // insert can add to the buffer in between or reach it once it is freed.
    orv_trace_spl_t s = orv_trace_splhigh();
    for (orv_trace_side_buf_t **pp = &orv_trace_side_buf_list; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == &buf->side_buf) {
            *pp = buf->side_buf.next;
            break;
        }
    }
    orv_trace_pending_drop(buf->side_buf.side_buf_bytes_in_use);
    buf->side_buf.side_buf_bytes_in_use = 0;
    orv_trace_splx(s);
}

// The mutex is held on entry and on return but is given up during the waits. Bit 0 of flags says
// that the buffer is in the table and must be unlinked. Bytes still in the ring are not written to
// the file, so an owner that wants them flushes first.
orv_status_t orv_trace_destroy_locked(orv_trace_buf_t *buf, orv_uint32_t flags)
{
    if (buf == nullptr)
        return ORV_E_INVAL;
    orv_trace_empty_side_buf(buf);
    // Refused while in use; the buffer stays linked and usable, with its side bytes already moved.
    if (buf->use_count != 0)
        return ORV_E_BUSY;
    if (flags & 1) {
        // Taken out of the table before the waits below, which release the mutex: otherwise a new
        // collect could find the buffer and wait on it while it is going away.
        orv_trace_buf_t **pp = &orv_trace_ht[buf->params.trace_id & (ORV_TRACE_HT_BUCKETS - 1)];
        while (*pp != nullptr && *pp != buf)
            pp = &(*pp)->next;
        if (*pp == nullptr)
            return ORV_E_TRACE_ID_NOT_FOUND;
        *pp = buf->next;
        orv_trace_ht_count--;
    }
    if (buf->waiters != 0) {
        // Each waiting collector sees the mark and leaves; the last one clears it and signals
        // cond_done, which ends the loop below.
        buf->kick_waiters = ORV_TRUE;
        orv_cond_broadcast(&buf->cond_data);
        while (buf->waiters != 0)
            orv_cond_wait(&buf->cond_done, &orv_trace_mutex);
    }
    orv_trace_wait_spill(buf);
    if (buf->params.trace_id == ORV_TRACE_ID_PREGO)
        orv_trace_prego_mode = ORV_FALSE;
    orv_status_t st = ORV_OK;
    if (buf->file_handle != nullptr) {
        st = orv_trace_file_close(&buf->file_handle);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u failed to close spill file %s: ~E\n",
                    buf->params.trace_id, buf->params.filename, st);
    }
    orv_trace_side_unlink(buf);
    orv_trace_buf_free(buf, true);
    // Only the closing of the file can still fail here, and the buffer is gone in that case too.
    return st;
}

// Changes a buffer, or creates it when the id is 0 or unknown. Some settings can be changed in
// place; the others need a new buffer under the same id, and the records in the old ring are then
// discarded. Mutex held.
orv_status_t orv_trace_modify_locked(orv_trace_params_t *params, orv_uint32_t *id)
{
    orv_trace_buf_t *buf = params->trace_id != 0 ? orv_trace_ht_find(params->trace_id, ORV_FALSE) : nullptr;
    if (buf == nullptr) {
        if (params->size_in_bytes == 0)
            params->size_in_bytes = ORV_TRACE_MODIFY_DEFAULT_SIZE;
        return orv_trace_create_locked(params, id, ORV_FALSE);
    }
    if (params->trace_id == ORV_TRACE_ID_PREGO)
        orv_trace_prego_mode = ORV_FALSE;
    // A size of 0 means to keep the present one, so it does not force a replacement.
    if (params->size_in_bytes == 0)
        params->size_in_bytes = buf->params.size_in_bytes;
    // The negations compare flags by truth, so that two different non-zero values count as equal.
    bool replace = params->size_in_bytes != buf->params.size_in_bytes ||
                   !params->spill_when_full != !buf->params.spill_when_full ||
                   !params->wrap_when_full != !buf->params.wrap_when_full;
    if (!replace) {
        buf->params.append_to_file = params->append_to_file;
        buf->params.spill_non_buf = buf->params.spill_when_full ? params->spill_non_buf : ORV_FALSE;
        // Synchronous writing is chosen when the file is opened, so changing it takes a new
        // buffer.
        orv_bool_t want_sync = params->spill_when_full && params->spill_write_sync;
        replace = !want_sync != !buf->params.spill_write_sync;
    }
    if (!replace) {
        if (id != nullptr)
            *id = buf->params.trace_id;
        return ORV_OK;
    }
    // The old buffer has to go first, because create refuses an id that is still in the table.
    // When it is busy, nothing is created.
    orv_status_t st = orv_trace_destroy_locked(buf, 1);
    if (st != ORV_OK)
        return st;
    return orv_trace_create_locked(params, id, ORV_FALSE);
}

/* ---- the public buffer operations ---- */

static bool orv_trace_started(void) { return orv_trace_initted.load(std::memory_order_acquire); }

orv_status_t _orv_trace_create(orv_trace_params_t *params, orv_uint32_t *id, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (params == nullptr)
        return ORV_E_INVAL;
    // Create takes the mutex itself, and only for the linking, so memory and files are handled
    // without it.
    return orv_trace_create_locked(params, id, ORV_TRUE);
}

orv_status_t _orv_trace_modify(orv_trace_params_t *params, orv_uint32_t *id, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (params == nullptr)
        return ORV_E_INVAL;
    orv_trace_lock();
    orv_status_t st = orv_trace_modify_locked(params, id);
    orv_trace_unlock();
    return st;
}

orv_status_t _orv_trace_destroy(orv_uint32_t id, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    orv_status_t st = buf == nullptr ? ORV_E_TRACE_ID_NOT_FOUND : orv_trace_destroy_locked(buf, 1);
    orv_trace_unlock();
    return st;
}

// For cleanup lists: the argument points to the id, which is read at the time of the call and must
// still be there.
void orv_trace_destroy_auto(void *id_p)
{
    orv_uint32_t id = *(orv_uint32_t *)id_p;
    orv_status_t st = orv_trace_destroy(id);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_trace_destroy_auto: could not destroy trace ID ~u: ~E\n", id, st);
}

// The copy shares the file name strings with the buffer: the caller must not free them, nor use
// them after the buffer is destroyed or replaced.
orv_status_t _orv_trace_get_params(orv_uint32_t id, orv_trace_params_t *params, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (params == nullptr)
        return ORV_E_INVAL;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    if (buf != nullptr)
        *params = buf->params;
    orv_trace_unlock();
    return buf != nullptr ? ORV_OK : ORV_E_TRACE_ID_NOT_FOUND;
}

// The caller gets an array of *count ids in table order, not sorted, and frees it to the pool.
// With no buffers *ids is null.
orv_status_t _orv_trace_list_ids(orv_uint32_t *count, orv_uint32_t **ids, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (count == nullptr || ids == nullptr)
        return ORV_E_INVAL;
    orv_trace_lock();
    // The mutex is held from here until the array is filled, so the number of chained buffers
    // cannot outgrow it.
    orv_uint32_t n = orv_trace_ht_count;
    // At least one entry is asked for, to avoid an allocation of size 0; it is given back below
    // when there was nothing to list.
    orv_uint32_t *a = (orv_uint32_t *)orv_malloc((n == 0 ? 1 : n) * sizeof(orv_uint32_t), ORV_TRACE_POOL);
    if (a == nullptr) {
        orv_trace_unlock();
        return ORV_E_NOMEM;
    }
    orv_uint32_t i = 0;
    for (int b = 0; b < ORV_TRACE_HT_BUCKETS; b++)
        for (orv_trace_buf_t *p = orv_trace_ht[b]; p != nullptr; p = p->next)
            a[i++] = p->params.trace_id;
    orv_trace_unlock();
    if (n == 0) {
        orv_free(a, sizeof(orv_uint32_t), ORV_TRACE_POOL);
        a = nullptr;
    }
    *count = n;
    *ids = a;
    return ORV_OK;
}

// Drops the bytes of the ring and of the side buffer. The side bytes also leave the pending count,
// which would otherwise stay too high. Mutex held.
orv_status_t orv_trace_clear_internal(orv_trace_buf_t *buf)
{
    orv_trace_spl_t s = orv_trace_splhigh();
    buf->bytes_in_use = 0;
    buf->bufptr = buf->buf;
    orv_trace_pending_drop(buf->side_buf.side_buf_bytes_in_use);
    buf->side_buf.side_buf_bytes_in_use = 0;
    orv_trace_splx(s);
    return ORV_OK;
}

orv_status_t _orv_trace_clear(orv_uint32_t id, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    if (buf != nullptr)
        (void)orv_trace_clear_internal(buf);
    orv_trace_unlock();
    return buf != nullptr ? ORV_OK : ORV_E_TRACE_ID_NOT_FOUND;
}

/* ---- collecting ---- */

/* A copy into the collector's memory failed: the bytes stay buffered for
 * the next collection, the overflow and cancel marks stay set, and only
 * what was delivered before the failure counts. */
static orv_status_t orv_trace_collect_undelivered(orv_uint32_t delivered, orv_uint32_t *bytes_returned)
{
    if (bytes_returned != nullptr)
        *bytes_returned = delivered;
    return ORV_E_BAD_ADDRESS;
}

// Delivers dump headers, then the oldest bytes, and consumes them only after the copy succeeded.
// Several error results still come with data, so callers must look at *bytes_returned as well as
// the status. Mutex held, though a wait releases it.
static orv_status_t orv_trace_collect_locked(orv_trace_buf_t *buf, void *dest, orv_uint32_t length,
                                             orv_uint32_t flags, orv_uint32_t *bytes_returned, orv_uint32_t *seqno)
{
    const orv_uint32_t known = ORV_TRACE_COLLECT_WAIT | ORV_TRACE_COLLECT_FIRST | ORV_TRACE_COLLECT_USER |
                               ORV_TRACE_COLLECT_OVERFLOW;
    if ((flags & ~known) != 0)
        return ORV_E_INVAL;
    // The first collect of a series forgets a cancel left over from before.
    if (flags & ORV_TRACE_COLLECT_FIRST)
        buf->stop_collection = ORV_FALSE;
    // A spilling buffer's bytes belong to its file; it is flushed and not collected.
    if (buf->params.spill_when_full)
        return ORV_E_INVAL;
    orv_trace_empty_side_buf(buf);
    orv_uint32_t returned = 0;
    orv_status_t st = ORV_OK;
    // Waits only when the ring cannot fill the destination, and then until it is three quarters
    // full, whatever the length asked for.
    if ((flags & ORV_TRACE_COLLECT_WAIT) && buf->bytes_in_use < length) {
        buf->waiters++;
        const orv_uint32_t q = orv_trace_three_quarters(buf);
        for (;;) {
            if (buf->bytes_in_use >= q) {
                // Enough data and a kick may come together. The status then tells of the
                // interruption, while the bytes are still delivered below.
                st = buf->kick_waiters ? ORV_E_TRACE_COLLECT_INTERRUPTED : ORV_OK;
                break;
            }
            if (buf->kick_waiters) {
                st = ORV_E_TRACE_COLLECT_INTERRUPTED;
                break;
            }
            orv_cond_wait(&buf->cond_data, &orv_trace_mutex);
        }
        // The mark must stay until the last waiter has seen it, or the others would go back to
        // sleep. The broadcast lets a waiting destroyer go on.
        if (--buf->waiters == 0 && buf->kick_waiters) {
            buf->kick_waiters = ORV_FALSE;
            orv_cond_broadcast(&buf->cond_done);
        }
    }
    auto *out = (orv_uint8_t *)dest;
    orv_uint32_t remaining = length;
    int headers = 0;
    // A run of several headers instead of one marks lost data; outside the first collect it is
    // sent only when asked for.
    if (flags & ORV_TRACE_COLLECT_FIRST)
        headers = buf->overflow_condition ? ORV_TRACE_DUMP_HEADER_OVERFLOW_RUN : 1;
    else if ((flags & ORV_TRACE_COLLECT_OVERFLOW) && buf->overflow_condition)
        headers = ORV_TRACE_DUMP_HEADER_OVERFLOW_RUN;
    const orv_bool_t to_user = (flags & ORV_TRACE_COLLECT_USER) != 0;
    for (int i = 0; i < headers; i++) {
        orv_uint32_t hsize = 0;
        // A length of 0 would make the header function allocate a header instead of copying one,
        // so a full destination is caught here.
        orv_status_t hst =
            remaining == 0 ? ORV_E_BUF_TOO_SMALL : orv_trace_dump_header_put(buf, out, remaining, to_user, &hsize, nullptr);
        if (hst == ORV_E_BAD_ADDRESS)
            return orv_trace_collect_undelivered(returned, bytes_returned);
        if (hst != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: unable to put trace dump header to collection buffer: ~E\n",
                    buf->params.trace_id, hst);
            // Remembered, but the data is delivered all the same; out and remaining have not
            // moved.
            st = hst;
            continue;
        }
        out += hsize;
        returned += hsize;
        remaining -= hsize;
    }
    // The caller gets the number before it is raised, so the first collect of a buffer is 0. The
    // number also advances when the copy below fails.
    if (seqno != nullptr)
        *seqno = buf->collect_seqno;
    buf->collect_seqno++;
    orv_uint32_t n = std::min(remaining, buf->bytes_in_use);
    if (orv_trace_copyout_oldest(buf, out, n, to_user) != ORV_OK)
        return orv_trace_collect_undelivered(returned, bytes_returned);
    orv_trace_consume(buf, n);
    returned += n;
    // Reported once and then cleared. With a cancel pending the result below will be the
    // interruption, so the overflow goes to the log instead.
    if (buf->overflow_condition) {
        if (buf->stop_collection)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: id ~u buffer overflow_condition\n", buf->params.trace_id);
        else
            st = ORV_E_TRACE_OVERFLOW;
        buf->overflow_condition = ORV_FALSE;
    }
    if (bytes_returned != nullptr)
        *bytes_returned = returned;
    // The cancel is used up by this collect, which still delivered its bytes.
    if (buf->stop_collection) {
        buf->stop_collection = ORV_FALSE;
        return ORV_E_TRACE_COLLECT_INTERRUPTED;
    }
    return st;
}

// Takes no mutex and so must not sleep on it: the wait flag is masked out, and the caller has to
// keep others away from the buffer.
orv_status_t _orv_trace_collect_no_lock(orv_uint32_t id, void *dest, orv_uint32_t length, orv_uint32_t flags,
                                        orv_uint32_t *bytes_returned, orv_uint32_t *seqno, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (bytes_returned != nullptr)
        *bytes_returned = 0;
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    if (buf == nullptr)
        return ORV_E_TRACE_ID_NOT_FOUND;
    return orv_trace_collect_locked(buf, dest, length, flags & ~ORV_TRACE_COLLECT_WAIT, bytes_returned, seqno);
}

orv_status_t _orv_trace_collect(orv_uint32_t id, void *dest, orv_uint32_t length, orv_uint32_t flags,
                                orv_uint32_t *bytes_returned, orv_uint32_t *seqno, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (bytes_returned != nullptr)
        *bytes_returned = 0;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    orv_status_t st = ORV_E_TRACE_ID_NOT_FOUND;
    if (buf != nullptr) {
        /* A destroyer kicks waiting collectors and frees the buffer only
         * after the last one left, and it leaves with the mutex held. */
        st = orv_trace_collect_locked(buf, dest, length, flags, bytes_returned, seqno);
    }
    orv_trace_unlock();
    return st;
}

// Interrupts collectors that are waiting and, through stop_collection, the next collect too, even
// when nobody waits now. A collect that starts with the first flag ignores the leftover mark.
orv_status_t _orv_trace_cancel_collect(orv_uint32_t id, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    orv_status_t st = ORV_OK;
    if (buf == nullptr) {
        st = ORV_E_TRACE_ID_NOT_FOUND;
    } else if (buf->params.spill_when_full) {
        st = ORV_E_INVAL;
    } else {
        if (buf->waiters != 0) {
            buf->kick_waiters = ORV_TRUE;
            orv_cond_broadcast(&buf->cond_data);
        }
        buf->stop_collection = ORV_TRUE;
    }
    orv_trace_unlock();
    return st;
}

/* ---- resizing ---- */

orv_status_t _orv_trace_resize(orv_uint32_t id, orv_uint32_t new_size, void *data, orv_uint32_t data_size,
                               orv_bool_t ubuf, orv_uint32_t *bytes_returned, orv_uint32_t *seqno,
                               orv_status_t *collect_status, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    if (new_size == 0)
        return ORV_E_INVAL;
    // Allocated before the mutex is taken and before anything is changed, so lack of memory leaves
    // the buffer as it was.
    auto *area = (orv_uint8_t *)orv_malloc(new_size, ORV_TRACE_POOL);
    if (area == nullptr)
        return ORV_E_NOMEM;
    memset(area, 0, new_size);
    orv_status_t st = ORV_OK;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    if (bytes_returned != nullptr)
        *bytes_returned = 0;
    if (collect_status != nullptr)
        *collect_status = ORV_OK;
    if (buf == nullptr) {
        st = ORV_E_TRACE_ID_NOT_FOUND;
        goto out;
    }
    // An unbuffered buffer has no ring in use that could be resized.
    if (buf->params.spill_non_buf) {
        st = ORV_E_INVAL;
        goto out;
    }
    // Without a destination a spilling buffer is written to its file first; any other buffer loses
    // its content.
    if (data_size == 0) {
        if (buf->params.spill_when_full) {
            orv_trace_empty_side_buf(buf);
            orv_trace_wait_spill(buf);
            // If the spill fails, the old ring stays with what was not written.
            if ((st = orv_trace_spill(buf)) != ORV_OK)
                goto out;
        }
    } else if (buf->params.spill_when_full) {
        st = ORV_E_INVAL;
        goto out;
    } else {
        orv_trace_empty_side_buf(buf);
        /* A destination too small for what the buffer holds leaves the
         * buffer, its size and its records as they are: nothing is
         * collected, so nothing is lost. */
        if (buf->bytes_in_use > data_size) {
            st = ORV_E_BUF_TOO_SMALL;
            goto out;
        }
        if (buf->bytes_in_use != 0) {
            orv_uint32_t got = 0;
            // Called without the first and overflow flags, so no dump headers are added and the
            // size check above covers everything delivered.
            orv_status_t cst = orv_trace_collect_locked(
                buf, data, data_size, ubuf ? (orv_uint32_t)ORV_TRACE_COLLECT_USER : 0u, &got, seqno);
            if (bytes_returned != nullptr)
                *bytes_returned = got;
            if (collect_status != nullptr)
                *collect_status = cst;
            // An overflow only tells of earlier loss, and the bytes were delivered, so the resize
            // goes on. Other failures stop it and keep the old ring.
            if (cst != ORV_OK && cst != ORV_E_TRACE_OVERFLOW) {
                st = cst;
                goto out;
            }
        }
    }
    // For an equal size the present ring is emptied and kept; the new area is released at the end.
    if (new_size == buf->params.size_in_bytes) {
        (void)orv_trace_clear_internal(buf);
    } else {
        orv_free(buf->buf, buf->params.size_in_bytes, ORV_TRACE_POOL);
        buf->buf = area;
        // The buffer owns the area now, so the exit below must not free it.
        area = nullptr;
        buf->params.size_in_bytes = new_size;
        buf->bufptr = buf->buf;
        // The pointers and the size change together under the mutex, since the whole ring
        // arithmetic rests on them.
        buf->endptr = buf->buf + new_size;
        buf->bytes_in_use = 0;
        buf->overflow_condition = ORV_FALSE;
    }
out:
    orv_trace_unlock();
    if (area != nullptr)
        orv_free(area, new_size, ORV_TRACE_POOL);
    return st;
}

/* ---- flushing ---- */

orv_status_t orv_trace_flush_locked(orv_trace_buf_t *buf)
{
    if (!buf->params.spill_when_full)
        return ORV_E_INVAL;
    // Side records go in first, so that they reach the file with this flush.
    orv_trace_empty_side_buf(buf);
    return orv_trace_spill_with_wait(buf);
}

orv_status_t _orv_trace_flush(orv_uint32_t id, const char *, int)
{
    if (!orv_trace_started())
        return ORV_E_NOT_INITTED;
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    orv_status_t st = buf == nullptr ? ORV_E_TRACE_ID_NOT_FOUND : orv_trace_flush_locked(buf);
    orv_trace_unlock();
    return st;
}

// Flushes the buffers that spill from memory and goes on after a failure. The checked form returns
// the first failure that counts, the other one only logs them.
static orv_status_t orv_trace_flush_all_common(const char *file, int line, bool checked)
{
    if (!orv_trace_started()) {
        if (!checked)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: flush_all: trace module not initialized at ~S / %s:%d\n",
                    nullptr, file, line);
        return ORV_E_NOT_INITTED;
    }
    orv_status_t first = ORV_OK;
    orv_trace_lock();
    for (int b = 0; b < ORV_TRACE_HT_BUCKETS; b++) {
        for (orv_trace_buf_t *buf = orv_trace_ht[b]; buf != nullptr; buf = buf->next) {
            // Unbuffered ones have already written each record, and those without a file have
            // nowhere to flush to.
            if (!buf->params.spill_when_full || buf->params.spill_non_buf)
                continue;
            orv_status_t st = orv_trace_flush_locked(buf);
            if (st == ORV_OK)
                continue;
            if (!checked) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: flush_all: buffer ~u failed with ~E at ~S / %s:%d\n",
                        buf->params.trace_id, st, nullptr, file, line);
                continue;
            }
            // Running out of room is expected under the prego limits, so it is logged but not
            // returned.
            bool ignore = st == ORV_E_NO_SPILL_SPACE && orv_trace_prego_mode;
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: flush_all: buffer ~u failed with ~E at ~S / %s:%d%s\n",
                    buf->params.trace_id, st, nullptr, file, line,
                    ignore ? ", ignoring since in prego trace mode" : "");
            if (!ignore && first == ORV_OK)
                first = st;
        }
    }
    orv_trace_unlock();
    return first;
}

void _orv_trace_flush_all(const char *file, int line) { (void)orv_trace_flush_all_common(file, line, false); }

orv_status_t _orv_trace_flush_all_checked(const char *file, int line)
{
    return orv_trace_flush_all_common(file, line, true);
}

// The argument is the id itself carried in the pointer, not a pointer to it as in
// orv_trace_destroy_auto.
void _orv_trace_flush_on_shutdown(void *id_p)
{
    orv_uint32_t id = (orv_uint32_t)(uintptr_t)id_p;
    orv_status_t st = orv_trace_flush(id);
    if (st != ORV_OK) {
        orv_trace_params_t p;
        // The name is looked up only for the message and is left empty when the buffer is unknown
        // or has no file.
        const char *name = orv_trace_get_params(id, &p) == ORV_OK && p.filename != nullptr ? p.filename : "";
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: Failed to flush trace buffer ~u to file %s: ~E\n", id, name, st);
    }
}

#undef ORV_TRACE_POOL
