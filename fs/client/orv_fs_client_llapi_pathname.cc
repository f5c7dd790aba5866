/* Pathname records: the freelist, inline and separate text, tagging,
 * hashing, copies and the memory accounting. */
#include "fs/client/orv_fs_client_llapi_pathname.h"

#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_unicode.h"
#include "debug/orv_debug_data.h"

// Names live in records taken from a freelist, and callers create, tag, hash, copy and give them
// back here. A create call takes a record, makes room in it and copies the bytes; a tag call then
// moves the start of the text back by one byte; destroy frees a separate buffer and returns the
// record. The freelist, the usage totals and their lock are shared by the records and set up by
// real_init, so the layer must be up before a record is taken.
orv_uint32_t orv_fs_client_llapi_pathname_memory_accounting = 1;

static orv_freelist_t *freelist_pathname;
static orv_shutdown_list_t *pathname_shutdown_list;
static orv_spinlock_t memory_accounting_lock;
static orv_fs_client_llapi_pathname_usage_t usage;

namespace {

constexpr orv_mem_pool_id_t kPathnamePool = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_int64_t kRecordBytes = sizeof(orv_fs_client_llapi_pathname_t);

// Adds the three differences in one hold of the lock, so that a reader sees them change together.
// The flag is read on each call, so it has to keep one value from taking a record to giving it
// back for the totals to balance.
void account(orv_int64_t records, orv_int64_t buffers, orv_int64_t bytes)
{
    if (!orv_fs_client_llapi_pathname_memory_accounting)
        return;
    orv_spinlock_lock(&memory_accounting_lock);
    usage.records += records;
    usage.buffers += buffers;
    usage.bytes += bytes;
    orv_spinlock_unlock(&memory_accounting_lock);
}

// Clears allocated too, so an attached buffer would be lost unless free_buffer ran first. The 68
// inline bytes take the headroom byte, up to 64 of text and the terminator, 66 in all.
void make_empty(orv_fs_client_llapi_pathname_t *p)
{
    memset(p, 0, sizeof(*p));
    p->headroom = 1;
    p->path = p->inline_room + 1;
}

/* The start of the separate buffer: the headroom left in front of path. */
orv_uint8_t *buffer_start(const orv_fs_client_llapi_pathname_t *p) { return p->path - p->headroom; }

void free_buffer(orv_fs_client_llapi_pathname_t *p)
{
    if (p->allocated == 0)
        return;
    // Tagging moves path back by one and sets headroom to 0, so the start comes out the same: buf
    // + 1 - 1 before the tag, buf - 0 after it. path is stale afterwards, and the callers run
    // make_empty next.
    orv_free(buffer_start(p), p->allocated, kPathnamePool);
    account(0, -1, -(orv_int64_t)p->allocated);
    p->allocated = 0;
}

// Checked before tagging: allocate_size sets the length but not the text, so its caller must have
// filled that in by then.
void assert_taken_in(const orv_fs_client_llapi_pathname_t *p)
{
    ORV_ASSERT(p->path[p->length] == 0);
    ORV_ASSERT(p->length == 0 || p->path[p->length - 1] != 0);
}

orv_status_t take(orv_fs_client_llapi_pathname_t **out)
{
    *out = nullptr;
    auto *p = static_cast<orv_fs_client_llapi_pathname_t *>(orv_freelist_get(freelist_pathname));
    if (p == nullptr)
        return ORV_E_NOMEM;
    account(1, 0, kRecordBytes);
    make_empty(p);
    *out = p;
    return ORV_OK;
}

void give_back(orv_fs_client_llapi_pathname_t *p)
{
    // The buffer goes first, while path, headroom and allocated still describe it. The record is
    // emptied before the put, since another thread may get it right after.
    free_buffer(p);
    make_empty(p);
    orv_freelist_put(freelist_pathname, p);
    account(-1, 0, -kRecordBytes);
}

/* Room for size bytes and the terminator, inline or in a buffer of
 * size + 2 (headroom and terminator). */
orv_status_t make_room(orv_fs_client_llapi_pathname_t *p, orv_uint32_t size)
{
    // A name of 64 bytes stays inline; one of 65 gets a buffer of 67. When the allocation fails
    // the record is unchanged and can be given back as it is.
    if (size > ORV_FS_CLIENT_PATHNAME_INLINE_MAX) {
        const orv_uint32_t n = size + 2;
        auto *buf = static_cast<orv_uint8_t *>(orv_malloc(n, kPathnamePool));
        if (buf == nullptr)
            return ORV_E_NOMEM;
        account(0, 1, n);
        p->allocated = n;
        p->path = buf + 1;
    }
    p->length = size;
    p->path[size] = 0;
    return ORV_OK;
}

// Uses up the headroom byte, so the text is not moved: "abc" of length 3 becomes the tag and
// "abc", length 4. max_len is compared with the length before the tag, so 255 bytes pass a limit
// of 255 and end up as 256. The length is checked first, so a tagged record that is also too long
// gets the length error, not no_room.
orv_status_t tag(orv_fs_client_llapi_pathname_t *p, orv_uint8_t enc, orv_uint32_t max_len, orv_status_t no_room)
{
    assert_taken_in(p);
    if (p->length > max_len)
        return ORV_FS_CLIENT_E_PATHNAME_TOO_LONG;
    if (p->headroom == 0)
        return no_room;
    p->path--;
    p->path[0] = enc;
    p->length++;
    p->headroom = 0;
    return ORV_OK;
}

} // namespace

// Just the last byte is checked; a 0 byte further in is copied as well. *out is written on success
// alone.
orv_status_t orv_fs_client_llapi_pathname_create_from_buf(const orv_uint8_t *buf, orv_uint32_t len,
                                                          orv_fs_client_llapi_pathname_t **out)
{
    ORV_ASSERT(len == 0 || buf[len - 1] != '\0');
    orv_fs_client_llapi_pathname_t *p;
    orv_status_t rc = take(&p);
    if (rc != ORV_OK)
        return rc;
    if ((rc = make_room(p, len)) != ORV_OK) {
        give_back(p);
        return rc;
    }
    // With len 0 buf may be null, and make_room has already written the terminator.
    if (len != 0)
        memcpy(p->path, buf, len);
    *out = p;
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_pathname_create(const char *name, orv_fs_client_llapi_pathname_t **out)
{
    return orv_fs_client_llapi_pathname_create_from_buf(reinterpret_cast<const orv_uint8_t *>(name),
                                                        (orv_uint32_t)strlen(name), out);
}

orv_status_t orv_fs_client_llapi_pathname_get_empty(orv_fs_client_llapi_pathname_t **out) { return take(out); }

orv_status_t orv_fs_client_llapi_pathname_allocate_size(orv_fs_client_llapi_pathname_t *path, orv_uint32_t size)
{
    // A second buffer would overwrite the pointer to the first, which could then no longer be
    // freed.
    ORV_ASSERT(path->allocated == 0);
    return make_room(path, size);
}

// The bytes are not checked for values of 128 and above; the NOT_ASCII status stands for missing
// headroom.
orv_status_t orv_fs_client_llapi_pathname_unicodize_ascii_ext(orv_fs_client_llapi_pathname_t *path,
                                                              orv_uint32_t max_len)
{
    return tag(path, ORV_UNICODE_ENC_ASCII, max_len, ORV_E_UNICODE_NOT_ASCII);
}

orv_status_t orv_fs_client_llapi_pathname_unicodize_utf8_ext(orv_fs_client_llapi_pathname_t *path,
                                                             orv_uint32_t max_len)
{
    return tag(path, ORV_UNICODE_ENC_UTF8, max_len, ORV_FS_CLIENT_E_PATHNAME_NO_ROOM_UTF8);
}

orv_status_t orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext(orv_fs_client_llapi_pathname_t *path,
                                                                      orv_uint32_t max_len)
{
    /* Once tagged, the bytes are no longer the name alone. */
    const bool utf8 = path->headroom != 0 && orv_unicode_is_utf8(path->path, path->length);
    // The bytes C3 A9 are well-formed and get the UTF-8 tag; a lone E9 is not and gets the ASCII
    // one. A record already tagged takes the ASCII way and fails in tag.
    return tag(path, utf8 ? ORV_UNICODE_ENC_UTF8 : ORV_UNICODE_ENC_ASCII, max_len, ORV_E_UNICODE_NOT_ASCII);
}

// Bytes below 128 are the same in both encodings. A tag in front is examined like text and passes,
// as 1 and 5 are below 128.
int orv_fs_client_llapi_pathname_is_safe_to_convert_ascii_to_utf8(const orv_fs_client_llapi_pathname_t *path)
{
    for (orv_uint32_t i = 0; i < path->length; i++)
        if (path->path[i] >= 128)
            return 0;
    return 1;
}

orv_status_t orv_fs_client_llapi_pathname_destroy(orv_fs_client_llapi_pathname_t **pathp)
{
    if (pathp == nullptr || *pathp == nullptr)
        return ORV_OK;
    give_back(*pathp);
    *pathp = nullptr;
    return ORV_OK;
}

orv_uint32_t orv_fs_client_llapi_pathname_hash(const orv_fs_client_llapi_pathname_t *path)
{
    /* A record ends in one 0 byte: text under a tag of wider units (UTF-16,
     * UTF-32) would be read past its end looking for theirs. */
    if (path->length == 0 || (path->path[0] != ORV_UNICODE_ENC_UTF8 && path->path[0] != ORV_UNICODE_ENC_ASCII))
        return 0;
    orv_uint32_t h = 0;
    // The realm table hashes its entries by the same call with the same arguments, so this value
    // finds a tagged name there.
    if (orv_unicode_hash_bucketless(path->path, nullptr, &h, nullptr) != ORV_OK)
        return 0;
    return h;
}

orv_status_t orv_fs_client_llapi_pathname_dup(const orv_fs_client_llapi_pathname_t *path,
                                              orv_fs_client_llapi_pathname_t **out)
{
    // Cutting at the first 0 byte leaves a text that cannot end in one, as create_from_buf
    // asserts. The copy starts with headroom 1 even when the source was tagged; the tag is then
    // simply its first byte.
    const orv_uint32_t len = (orv_uint32_t)strnlen(reinterpret_cast<const char *>(path->path), path->length);
    return orv_fs_client_llapi_pathname_create_from_buf(path->path, len, out);
}

orv_status_t orv_fs_client_freelist_llapi_pathname_init(void *item, void *)
{
    make_empty(static_cast<orv_fs_client_llapi_pathname_t *>(item));
    return ORV_OK;
}

void orv_fs_client_freelist_llapi_pathname_clean(void *item, void *)
{
    auto *p = static_cast<orv_fs_client_llapi_pathname_t *>(item);
    free_buffer(p);
    make_empty(p);
}

void orv_fs_client_llapi_pathname_usage_get(orv_fs_client_llapi_pathname_usage_t *out)
{
    orv_spinlock_lock(&memory_accounting_lock);
    *out = usage;
    orv_spinlock_unlock(&memory_accounting_lock);
}

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_llapi_pathname_real_init(void)
{
    usage = {};
    orv_status_t rc = orv_shutdown_list_create(0, &pathname_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // The lock is set up before the freelist because account takes it for records and buffers.
    if ((rc = orv_debug_data_init_on_shutdown_list(pathname_shutdown_list)) != ORV_OK ||
        (rc = orv_spinlock_init_on_shutdown_list(&memory_accounting_lock, pathname_shutdown_list)) != ORV_OK)
        goto fail;
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_llapi_pathname_t), 256, 16,
                             kPathnamePool, orv_fs_client_freelist_llapi_pathname_init,
                             orv_fs_client_freelist_llapi_pathname_clean, nullptr, 0, &freelist_pathname);
    if (rc != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    if ((rc = orv_shutdown_freelist(pathname_shutdown_list, nullptr, &freelist_pathname)) != ORV_OK)
        goto fail;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_llapi_pathname", ORV_FILE_LINE, freelist_pathname,
                                                      "freelist_pathname", pathname_shutdown_list);
    return ORV_OK;

fail:
    orv_shutdown_list_run(pathname_shutdown_list, 0);
    pathname_shutdown_list = nullptr;
    return rc;
}

void orv_fs_client_llapi_pathname_real_shutdown(void)
{
    orv_shutdown_list_run(pathname_shutdown_list, 0);
    pathname_shutdown_list = nullptr;
    // The first figure is in bytes, the other two are counts: one inline record not given back
    // shows as 88, 1 and 0.
    if (usage.bytes != 0)
        orv_log(ORV_LOG_WARNING, 0, "pathname memory usage %d (fixed: %d, variable: %d) \n", (int)usage.bytes,
                (int)usage.records, (int)usage.buffers);
}

// Callers go through the init and shutdown functions below; the two real_ procedures are for the
// layer to call.
static orv_layer_t orv_fs_client_llapi_pathname_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_llapi_pathname_init", "orv_fs_client_llapi_pathname_shutdown",
    orv_fs_client_llapi_pathname_real_init, orv_fs_client_llapi_pathname_real_shutdown,
    orv_fs_client_llapi_pathname_shutdown_auto, orv_fs_client_llapi_pathname_module_lock__init_once_proc);

void orv_fs_client_llapi_pathname_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_llapi_pathname_layer);
}
orv_status_t orv_fs_client_llapi_pathname_init(void)
{
    return orv_layer_init(&orv_fs_client_llapi_pathname_layer);
}
void orv_fs_client_llapi_pathname_shutdown(void) { orv_layer_shutdown(&orv_fs_client_llapi_pathname_layer); }
void orv_fs_client_llapi_pathname_shutdown_auto(void *) { orv_fs_client_llapi_pathname_shutdown(); }
orv_bool_t orv_fs_client_llapi_pathname_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_llapi_pathname_layer);
}
orv_status_t orv_fs_client_llapi_pathname_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_llapi_pathname_layer, sl);
}
