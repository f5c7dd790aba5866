/* The directory module of the file-manager utility library. */
#include "fs/fm/util/orv_fm_util_dir_util.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <new>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
// A directory longer than FIRST_READ is read again into a buffer of its reported length. MAX_READS
// bounds the reads of one call in total, across all rounds of capabilities.
constexpr orv_uint64_t FIRST_READ = 4096;
constexpr unsigned MAX_READS = 4;
// A stored entry is 96 fixed bytes and then its name, so an ent_len of 120 leaves 24 bytes of
// name. An entry of TYPE_NONE needs no name and may be exactly 96 long.
constexpr orv_uint32_t ENT_FIXED = 96, HEADER_MIN = 8;
constexpr orv_uint32_t TYPE_DIR = 1, TYPE_NONE = 6;
constexpr orv_stor_attr_mask_t LINK_COUNT_BIT = 1u << 8;
/* A record's and an entry record's footprint, as the caches count them. */
constexpr orv_uint64_t DIR_BYTES = 56, ENT_BYTES = 136;

orv_freelist_t *orv_fm_util_dir_util_fl_dir = nullptr;
orv_freelist_t *orv_fm_util_dir_util_fl_dir_ent = nullptr;
orv_shutdown_list_t *orv_fm_util_dir_util_shutdown_list = nullptr;

/*
 * Every entry record carries, behind its public part, room for a short
 * name and the block it was cut from. A parse cuts its entries from
 * blocks (one allocation per block instead of one record and one name per
 * entry); a block goes once its last entry is put. Entries got one at a
 * time come from the freelist and have no block.
 */
constexpr size_t NAME_INLINE = 48;
struct ent_block;
struct ent_item {
    orv_fm_util_dir_ent_t pub;
    // Null for an entry from the freelist. orv_fm_util_dir_ent_put decides by it where the record
    // goes back.
    ent_block *block;
    orv_uint8_t name[NAME_INLINE];
};
static_assert(offsetof(ent_item, pub) == 0, "an entry record is its item");
struct ent_block {
    std::atomic<orv_uint32_t> refs; /* entries handed out, and the parse's own while it cuts */
    orv_uint32_t count;
    ent_item items[1];
};
constexpr orv_uint32_t BLOCK_FIRST = 16, BLOCK_MAX = 512;

// Valid only for records handed out by this module: a public record declared elsewhere has no
// block pointer and no name room behind it.
ent_item *item_of(orv_fm_util_dir_ent_t *e) { return reinterpret_cast<ent_item *>(e); }
// items is declared with one element but holds count of them, so the size is taken from its
// offset. Allocation and free both use this function, which keeps the size passed to orv_free
// equal to the one allocated.
size_t block_bytes(orv_uint32_t count) { return offsetof(ent_block, items) + count * sizeof(ent_item); }

void block_put(ent_block *b)
{
    // Whoever drops the last reference frees the block. Acquire-release order makes other threads'
    // last writes to their entries happen before the free.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Worked out before the destructor, which ends the life of count.
        const size_t bytes = block_bytes(b->count);
        b->~ent_block();
        orv_free(b, bytes, POOL);
    }
}

/* Frees a name of its own (not the record's room). */
void release_name(orv_fm_util_dir_ent_t *e)
{
    // A length of 0 means the record has no name. The pointer test tells a separate allocation
    // from the record's own room, which must not reach orv_free. Pointer and length are reset
    // together, so orv_fm_util_dir_ent_name_alloc can start afresh.
    if (e->ent_name_alloc_len != 0 && e->ent_name != item_of(e)->name)
        orv_free(e->ent_name, e->ent_name_alloc_len, POOL);
    e->ent_name = nullptr;
    e->ent_name_alloc_len = 0;
}

orv_status_t orv_fm_util_dir_util_fl_dir_ent_init(void *item, void *)
{
    // Clears the whole item and so gives it the null block that marks a freelist entry.
    memset(item, 0, sizeof(ent_item));
    return ORV_OK;
}
void orv_fm_util_dir_util_fl_dir_ent_clean(void *item, void *)
{
    release_name(static_cast<orv_fm_util_dir_ent_t *>(item));
}

/* The entries a parse cuts from its blocks. */
struct ent_cutter {
    ent_block *block = nullptr;
    // The count doubles from one block to the next until it reaches 512: 100 entries take blocks
    // of 16, 32 and 64, three allocations for their records.
    orv_uint32_t used = 0, next_count = BLOCK_FIRST;

    orv_status_t get(orv_fm_util_dir_ent_t **out)
    {
        if (block == nullptr || used == block->count) {
            // Settles the full block before another is started. It also leaves block null, so
            // after a failed allocation below the parse's final done() does nothing.
            done();
            const size_t bytes = block_bytes(next_count);
            void *mem = orv_malloc(bytes, POOL);
            if (mem == nullptr)
                return ORV_E_NOMEM;
            // Placement new starts the life of the atomic counter; the items stay unset until they
            // are cut.
            block = new (mem) ent_block;
            block->refs.store(1, std::memory_order_relaxed);
            block->count = next_count;
            used = 0;
            if (next_count < BLOCK_MAX)
                next_count *= 2;
        }
        ent_item *it = &block->items[used++];
        memset(static_cast<void *>(&it->pub), 0, sizeof(it->pub)); /* the room for a name needs no clearing */
        it->block = block;
        *out = &it->pub;
        return ORV_OK;
    }
    /* The block's entries counted in at once (none is put while the parse
     * cuts), then the parse's own reference dropped. */
    void done()
    {
        if (block == nullptr)
            return;
        // With 10 entries cut, the count goes from 1 to 11, and block_put leaves 10, one for each
        // entry. An entry put before this has run would drop the parse's own reference and free
        // the block too early.
        block->refs.fetch_add(used, std::memory_order_relaxed);
        block_put(block);
        block = nullptr;
    }
};

/* The entries of a directory object behind its header. */
orv_status_t parse_ents(const orv_stor_obj_id_t *dir_id, const orv_uint8_t *buf, orv_uint64_t len,
                        orv_fm_util_dir_t *dir, orv_fm_util_dir_ent_t **tailp, ent_cutter &cut);

void destroy_freelists(void *)
{
    // Skips a list that was not created, so it also serves a start that failed half way.
    for (orv_freelist_t **fl : {&orv_fm_util_dir_util_fl_dir_ent, &orv_fm_util_dir_util_fl_dir}) {
        if (*fl != nullptr)
            orv_freelist_destroy(*fl);
        *fl = nullptr;
    }
}

orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fm_util_obj_util_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    // Registered before either freelist exists, so that if the second cannot be created the first
    // is still destroyed when sl runs.
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_freelists, nullptr)) != ORV_OK)
        return rc;
    if (orv_freelist_create(2, sizeof(orv_fm_util_dir_t), 128, 8, POOL, nullptr, nullptr, nullptr, 0,
                            &orv_fm_util_dir_util_fl_dir) != ORV_OK)
        return ORV_E_NOMEM;
    _orv_debug_data_freelist_stats_register_name_warn("fm_dir_util", ORV_FILE_LINE, orv_fm_util_dir_util_fl_dir,
                                                      "orv_fm_util_dir_util_fl_dir", sl);
    if (orv_freelist_create(2, sizeof(ent_item), 1024, 128, POOL, orv_fm_util_dir_util_fl_dir_ent_init,
                            orv_fm_util_dir_util_fl_dir_ent_clean, nullptr, offsetof(orv_fm_util_dir_ent_t, next),
                            &orv_fm_util_dir_util_fl_dir_ent) != ORV_OK)
        return ORV_E_NOMEM;
    _orv_debug_data_freelist_stats_register_name_warn("fm_dir_util", ORV_FILE_LINE, orv_fm_util_dir_util_fl_dir_ent,
                                                      "orv_fm_util_dir_util_fl_dir_ent", sl);
    return orv_sam_init_on_shutdown_list(sl);
}

orv_status_t real_init(void) { return orv_fm_util_layer_start(&orv_fm_util_dir_util_shutdown_list, init_steps); }
void real_shutdown(void) { orv_fm_util_layer_stop(&orv_fm_util_dir_util_shutdown_list); }

orv_layer_t orv_fm_util_dir_util_layer =
    ORV_LAYER_INITIALIZER("orv_fm_util_dir_util_init", "orv_fm_util_dir_util_shutdown", real_init, real_shutdown,
                          orv_fm_util_dir_util_shutdown_auto);

// Adds at the end without walking the list and keeps the order of the object; *tail is null while
// the list is empty.
void append(orv_fm_util_dir_t *dir, orv_fm_util_dir_ent_t **tail, orv_fm_util_dir_ent_t *e)
{
    if (*tail == nullptr)
        dir->ents = e;
    else
        (*tail)->next = e;
    *tail = e;
}

/* Everything a read holds between its steps. */
struct dir_read {
    const orv_stor_obj_id_t *id;
    const orv_sm_obj_map_hint_t *hint;
    orv_timespec_t *deadline;
    orv_fm_util_map_ccaps_t mc{};
    // True while mc holds capabilities that must still be released.
    bool have_caps = false;
    orv_fm_util_dir_t *dir = nullptr;
    orv_fm_util_obj_t *obj = nullptr; /* not yet handed to dir */
    orv_sm_attr_set_t answer{};
    orv_uint8_t *buf = nullptr;
    orv_uint64_t buf_len = 0;

    void drop_caps()
    {
        // The flag lets this be called at the start of each round and again at the end, with one
        // release for each grant.
        if (have_caps)
            orv_fm_util_obj_release_caps(id, hint, &mc, deadline);
        have_caps = false;
    }
    void drop_buf()
    {
        if (buf != nullptr)
            orv_free(buf, buf_len, POOL);
        buf = nullptr;
        buf_len = 0;
    }
    orv_status_t new_buf(orv_uint64_t len)
    {
        // The old buffer goes first, so its contents are lost. After a failed allocation buf is
        // null and buf_len 0, a state drop_buf accepts.
        drop_buf();
        buf = static_cast<orv_uint8_t *>(orv_malloc(len, POOL));
        if (buf == nullptr)
            return ORV_E_NOMEM;
        buf_len = len;
        return ORV_OK;
    }
};

} // namespace

orv_status_t orv_fm_util_dir_util_init(void) { return orv_layer_init(&orv_fm_util_dir_util_layer); }
void orv_fm_util_dir_util_shutdown(void) { orv_layer_shutdown(&orv_fm_util_dir_util_layer); }
orv_status_t orv_fm_util_dir_util_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fm_util_dir_util_layer, sl);
}
orv_bool_t orv_fm_util_dir_util_check_initted(void) { return orv_layer_check_initted(&orv_fm_util_dir_util_layer); }
void orv_fm_util_dir_util_shutdown_auto(void *) { orv_fm_util_dir_util_shutdown(); }

/* ---- records ---- */

orv_status_t orv_fm_util_dir_get(orv_fm_util_dir_t **dir_out)
{
    *dir_out = nullptr;
    auto *d = static_cast<orv_fm_util_dir_t *>(orv_freelist_get(orv_fm_util_dir_util_fl_dir));
    if (d == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(d), 0, sizeof(*d));
    *dir_out = d;
    return ORV_OK;
}

// Puts the record with its object and the entries still on its list; entries unlinked before stay
// with whoever took them. Null is accepted.
void orv_fm_util_dir_put(orv_fm_util_dir_t *dir)
{
    if (dir == nullptr)
        return;
    orv_fm_util_obj_put(dir->obj);
    orv_fm_util_dir_ent_list_put(dir->ents);
    dir->obj = nullptr;
    dir->ents = nullptr;
    orv_freelist_put(orv_fm_util_dir_util_fl_dir, dir);
}

// Gives back the record alone. Its object and entries are not put, so the caller must have taken
// them over first.
void orv_fm_util_dir_free(orv_fm_util_dir_t *dir)
{
    if (dir != nullptr)
        orv_freelist_put(orv_fm_util_dir_util_fl_dir, dir);
}

orv_status_t orv_fm_util_dir_dup(const orv_fm_util_dir_t *src, orv_fm_util_dir_t **copy_out)
{
    *copy_out = nullptr;
    orv_fm_util_dir_t *d = nullptr;
    orv_status_t st = orv_fm_util_dir_get(&d);
    if (st != ORV_OK)
        return st;
    *d = *src;
    // The structure copy also copied the pointers of src. They are cleared before any step can
    // fail, otherwise putting d would release what src still owns.
    d->obj = nullptr;
    d->ents = nullptr;
    if (src->obj != nullptr && (st = orv_fm_util_obj_dup(src->obj, &d->obj)) != ORV_OK) {
        orv_fm_util_dir_put(d);
        return st;
    }
    orv_fm_util_dir_ent_t *tail = nullptr;
    for (const orv_fm_util_dir_ent_t *e = src->ents; e != nullptr; e = e->next) {
        orv_fm_util_dir_ent_t *c = nullptr;
        if ((st = orv_fm_util_dir_ent_dup(e, &c)) != ORV_OK) {
            orv_fm_util_dir_put(d);
            return st;
        }
        // Linked in at once, so a later failure puts the copies made so far together with d.
        append(d, &tail, c);
    }
    *copy_out = d;
    return ORV_OK;
}

// Gives count linked entries or none: a failure part way puts those already taken. A count of 0
// succeeds with a null list. The name fields are left as they are, because they tell
// orv_fm_util_dir_ent_name_alloc what room the record holds.
orv_status_t orv_fm_util_dir_ent_get(orv_fm_util_dir_ent_t **list_out, orv_uint32_t count)
{
    *list_out = nullptr;
    orv_fm_util_dir_ent_t *head = nullptr;
    for (orv_uint32_t i = 0; i < count; i++) {
        auto *e = static_cast<orv_fm_util_dir_ent_t *>(orv_freelist_get(orv_fm_util_dir_util_fl_dir_ent));
        if (e == nullptr) {
            orv_fm_util_dir_ent_list_put(head);
            return ORV_E_NOMEM;
        }
        memset(&e->ent, 0, sizeof(e->ent));
        e->next = head;
        head = e;
    }
    *list_out = head;
    return ORV_OK;
}

void orv_fm_util_dir_ent_put(orv_fm_util_dir_ent_t *ent)
{
    if (ent == nullptr)
        return;
    ent->next = nullptr;
    if (ent_block *b = item_of(ent)->block) {
        // The name goes before the reference, because block_put may free the memory the record
        // lies in. A separately allocated name is not part of the block and would otherwise be
        // lost.
        release_name(ent);
        block_put(b);
    } else {
        orv_freelist_put(orv_fm_util_dir_util_fl_dir_ent, ent);
    }
}

void orv_fm_util_dir_ent_list_put(orv_fm_util_dir_ent_t *first)
{
    while (first != nullptr) {
        // Read before the put, which clears next and may free the record.
        orv_fm_util_dir_ent_t *next = first->next;
        orv_fm_util_dir_ent_put(first);
        first = next;
    }
}

orv_status_t orv_fm_util_dir_ent_name_alloc(orv_fm_util_dir_ent_t *ent, orv_uint32_t length)
{
    const orv_uint16_t len = (orv_uint16_t)length;
    if (len == 0)
        return ORV_OK;
    // Room that is large enough is kept: a record holding 60 bytes that is asked for 40 keeps its
    // 60, and all 60 are cleared below. Otherwise up to 48 bytes use the record's own room and
    // more is allocated.
    if (ent->ent_name_alloc_len < len) {
        // Released before the new room is sought, so a failed allocation leaves the entry with no
        // name and length 0, which can be put as usual.
        release_name(ent);
        if (len <= NAME_INLINE)
            ent->ent_name = item_of(ent)->name;
        else if ((ent->ent_name = static_cast<orv_uint8_t *>(orv_malloc(len, POOL))) == nullptr)
            return ORV_E_NOMEM;
        ent->ent_name_alloc_len = len;
    }
    memset(ent->ent_name, 0, ent->ent_name_alloc_len);
    return ORV_OK;
}

// The copy is a freelist entry even when src was cut from a block, so it does not keep that block
// alive. Its next is null: it belongs to no list.
orv_status_t orv_fm_util_dir_ent_dup(const orv_fm_util_dir_ent_t *src, orv_fm_util_dir_ent_t **copy_out)
{
    *copy_out = nullptr;
    orv_fm_util_dir_ent_t *e = nullptr;
    orv_status_t st = orv_fm_util_dir_ent_get(&e, 1);
    if (st != ORV_OK)
        return st;
    e->ent = src->ent;
    e->real_length = src->real_length;
    e->ent_offset = src->ent_offset;
    if ((st = orv_fm_util_dir_ent_name_alloc(e, src->ent_name_alloc_len)) != ORV_OK) {
        orv_fm_util_dir_ent_put(e);
        return st;
    }
    if (src->ent_name_alloc_len != 0)
        memcpy(e->ent_name, src->ent_name, src->ent_name_alloc_len);
    *copy_out = e;
    return ORV_OK;
}

// The name counts in full even when it lies in the record's own room: a name of 20 bytes gives 136
// + 20 = 156.
orv_uint64_t orv_fm_util_dir_ent_mem_size(const orv_fm_util_dir_ent_t *ent)
{
    return ENT_BYTES + ent->ent_name_alloc_len;
}

// Two entries with names of 20 and 60 bytes give 56 + 156 + 196 = 408. The attached object is not
// counted.
orv_uint64_t orv_fm_util_dir_mem_size(const orv_fm_util_dir_t *dir)
{
    orv_uint64_t n = DIR_BYTES;
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next)
        n += orv_fm_util_dir_ent_mem_size(e);
    return n;
}

orv_status_t orv_fm_util_obj_id_cmp(void *, const orv_stor_obj_id_t *a, const orv_stor_obj_id_t *b, int *out)
{
    // Compares instead of subtracting, since a difference of two unsigned 64-bit values does not
    // fit the int result. The device decides first, then the group, then the object: (1, 9, 9)
    // comes before (2, 0, 0).
    auto cmp = [](orv_uint64_t x, orv_uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    int r = cmp(a->dev_id, b->dev_id);
    if (r == 0)
        r = cmp(a->grp_id, b->grp_id);
    if (r == 0)
        r = cmp(a->obj_id, b->obj_id);
    *out = r;
    return ORV_OK;
}

/* ---- reading and searching ---- */

orv_status_t orv_fm_util_dir_util_parse(const orv_stor_obj_id_t *dir_id, const orv_uint8_t *buf, orv_uint64_t len,
                                        orv_fm_util_dir_t *dir)
{
    // An empty object is accepted as a directory without entries; the header and dir_version stay
    // as the caller had them.
    if (len == 0) {
        orv_printf("orv_fm_util_dir_util: object length is zero\n");
        return ORV_OK;
    }
    if (len < HEADER_MIN) {
        orv_printf("orv_fm_util_dir_util: header_len too short\n");
        return ORV_E_FM_UTIL_DIR_DAMAGED;
    }
    orv_fs_dir_header_v1_t_unmarshall(buf, &dir->header.v1);
    dir->dir_version = dir->header.v1.version;
    if (dir->header.v1.header_len < HEADER_MIN) {
        orv_printf("orv_fm_util_dir_util: header_len too short\n");
        return ORV_E_FM_UTIL_DIR_DAMAGED;
    }
    // dir->obj must already carry the attributes, because the format version comes from them and
    // not from the buffer. Attributes of another layout version count as 0 and are refused like a
    // wrong version.
    const orv_sm_attr_set_obj_t &s = dir->obj->attr_set.u.obj;
    const orv_uint32_t version = s.fs_dir_vers == 1 ? s.fs_dir.v1->dir_version : 0;
    if (version != 1) {
        orv_printf("orv_fm_util_dir_util: dir ~I has dir_version ~u\n", dir_id, version);
        return ORV_E_FM_UTIL_DIR_DAMAGED;
    }
    orv_fm_util_dir_ent_t *tail = nullptr;
    ent_cutter cut;
    orv_status_t st = parse_ents(dir_id, buf, len, dir, &tail, cut);
    // Needed after a failure too: the entries cut so far are already on dir's list and must be
    // counted before the caller puts dir.
    cut.done();
    return st;
}

namespace {

orv_status_t parse_ents(const orv_stor_obj_id_t *dir_id, const orv_uint8_t *buf, orv_uint64_t len,
                        orv_fm_util_dir_t *dir, orv_fm_util_dir_ent_t **tailp, ent_cutter &cut)
{
    orv_fm_util_dir_ent_t *&tail = *tailp;
    // With len 300 and a header of 8, entries of 112 and 180 bytes move off to 120 and then 300,
    // where the loop ends. The checks below keep each step between 96 and the bytes left, so off
    // advances and cannot pass len. A header_len at or beyond len gives no entries.
    for (orv_uint64_t off = dir->header.v1.header_len; off < len;) {
        orv_fm_util_dir_ent_t *e = nullptr;
        orv_status_t st = cut.get(&e);
        if (st != ORV_OK)
            return st;
        // Linked in before it is checked, so a refused entry belongs to dir and is put with it.
        append(dir, &tail, e);
        e->ent_offset = off;
        /* The fixed part, and then the whole entry, must lie in the object. */
        if (len - off < ENT_FIXED) {
            orv_printf("orv_fm_util_dir_util: dir ~I has a partial entry at offset ~lu\n", dir_id, off);
            return ORV_E_FM_UTIL_DIR_DAMAGED;
        }
        orv_fs_dir_ent_v1_t_unmarshall(buf + off, &e->ent);
        const orv_uint32_t ent_len = e->ent.ent_len;
        // Compared with the bytes left instead of adding ent_len to off, so a huge length cannot
        // wrap around the test.
        if (ent_len < ENT_FIXED || ent_len > len - off) {
            orv_printf("orv_fm_util_dir_util: dir ~I has ent type ~u at offset ~lu with ent_len ~u\n", dir_id,
                       (orv_uint32_t)e->ent.type, off, ent_len);
            return ORV_E_FM_UTIL_DIR_DAMAGED;
        }
        if (e->ent.type != TYPE_NONE) {
            // An ent_len of 96 gives 0 and is refused. A difference beyond the signed range turns
            // negative and is refused as well. The upper limit keeps the length within the 16 bits
            // that orv_fm_util_dir_ent_name_alloc works with.
            const orv_int32_t name_len = (orv_int32_t)(ent_len - ENT_FIXED);
            if (name_len <= 0 || name_len > 0xFFFF) {
                orv_printf("orv_fm_util_dir_util: dir ~I has ent type ~u at offset ~lu with alloc_name_len %d\n",
                           dir_id, (orv_uint32_t)e->ent.type, off, name_len);
                return ORV_E_FM_UTIL_DIR_DAMAGED;
            }
            if ((st = orv_fm_util_dir_ent_name_alloc(e, (orv_uint32_t)name_len)) != ORV_OK)
                return st;
            memcpy(e->ent_name, buf + off + ENT_FIXED, (size_t)name_len);
            /* Every reader of a name reads to its terminator. */
            orv_uint32_t bytes = 0;
            if (orv_unicode_bytelen_fixed_buffer(e->ent_name, &bytes, (orv_uint32_t)name_len) ==
                    ORV_E_UNICODE_NO_TERMINATOR ||
                memchr(e->ent_name, 0, (size_t)name_len) == nullptr) {
                orv_printf("orv_fm_util_dir_util: dir ~I has an unterminated name at offset ~lu\n", dir_id, off);
                return ORV_E_FM_UTIL_DIR_DAMAGED;
            }
        }
        e->real_length = ent_len;
        off += ent_len;
    }
    return ORV_OK;
}

} // namespace

// Starts from 2, the usual count of a directory without subdirectories, and adds one for each
// subdirectory: three of them give 5. The same walk notes whether two neighbouring entries are
// both of TYPE_NONE.
void orv_fm_util_dir_count_links(orv_fm_util_dir_t *dir)
{
    orv_uint64_t count = 2;
    dir->has_adjacent_free = 0;
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
        if (e->ent.type == TYPE_DIR)
            count++;
        if (e->ent.type == TYPE_NONE && e->next != nullptr && e->next->ent.type == TYPE_NONE)
            dir->has_adjacent_free = 1;
    }
    dir->link_count = count;
    dir->link_count_ok = 0;
    if (dir->obj != nullptr) {
        const orv_sm_attr_set_obj_t &s = dir->obj->attr_set.u.obj;
        // The count is confirmed only when the attributes have the known layout, the stored link
        // count is marked valid and it equals the count made here; otherwise link_count_ok stays
        // 0.
        if (s.fs_obj_vers == 1 && (s.fs_obj.v1->valid_attrs & LINK_COUNT_BIT) != 0 &&
            s.fs_obj.v1->link_count == count)
            dir->link_count_ok = 1;
    }
}

// Returns the first match in list order, still owned by dir, or null. A name that cannot be
// compared counts as no match.
orv_fm_util_dir_ent_t *orv_fm_util_dir_find_ent(const orv_fm_util_dir_t *dir, const char *name)
{
    for (orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
        if (e->ent.type == TYPE_NONE || e->ent_name == nullptr)
            continue;
        int r = 1;
        if (orv_unicode_strcmp_ascii_vs_tagged(name, e->ent_name, &r) == ORV_OK && r == 0)
            return e;
    }
    return nullptr;
}

// Works as a small state machine: CAPS gets a fresh record and read capabilities, READ fetches
// data and attributes in one call, PARSE turns the bytes into entries. READ can repeat itself for
// a larger buffer or go back to CAPS. All that is held lies in r, and success and failure share
// the cleanup behind the loop.
orv_status_t orv_fm_util_dir_util_dir_read(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *hint,
                                           orv_sec_creds_t *creds, orv_timespec_t *deadline,
                                           orv_fm_util_dir_t **dir_out)
{
    *dir_out = nullptr;
    dir_read r;
    r.id = dir_id;
    r.hint = hint;
    r.deadline = deadline;
    const orv_fm_util_obj_util_calls_t *calls = orv_fm_util_obj_util_calls();
    unsigned attempts = 0, reads = 0;
    orv_status_t st = r.new_buf(FIRST_READ);
    enum { CAPS, READ, PARSE, DONE } state = CAPS;
    // A break inside a case leaves just the switch; this condition then ends the loop if st holds
    // an error.
    while (st == ORV_OK && state != DONE) {
        switch (state) {
        case CAPS: {
            // A new round starts over: the record and the capabilities of the round before are
            // given up first, while the buffer is kept.
            orv_fm_util_dir_put(r.dir);
            r.dir = nullptr;
            r.drop_caps();
            if ((st = orv_fm_util_dir_get(&r.dir)) != ORV_OK)
                break;
            // The attempt that reaches the limit fails before it asks for capabilities.
            if (++attempts == ORV_FM_UTIL_MAX_CAP_ATTEMPTS) {
                st = ORV_E_FM_UTIL_MAP_CAPS_RETRIES;
                break;
            }
            orv_uint32_t access = 0;
            if ((st = orv_fm_util_obj_get_r_cap(dir_id, hint, creds, &r.mc, nullptr, nullptr, nullptr, nullptr,
                                                &access, deadline)) != ORV_OK)
                break;
            // Set before the access test, so capabilities that turn out not to allow the read are
            // still released.
            r.have_caps = true;
            if ((access & 1) == 0) {
                st = ORV_E_FM_UTIL_PERMISSION;
                break;
            }
            state = READ;
            break;
        }
        case READ: {
            // Counted over the whole call, so new capabilities do not bring new reads: the fifth
            // pass through here fails.
            if (++reads > MAX_READS) {
                st = ORV_E_FM_UTIL_DIR_READ_RETRIES;
                break;
            }
            // A repeated read must not keep anything from the one before, so the old answer and
            // the old object go first, wherever the object is held by now.
            orv_sm_attr_set_free(&r.answer);
            r.answer.type = 3;
            orv_fm_util_obj_put(r.obj);
            r.obj = nullptr;
            if (r.dir->obj != nullptr) {
                orv_fm_util_obj_put(r.dir->obj);
                r.dir->obj = nullptr;
            }
            if ((st = orv_fm_util_obj_get(&r.obj)) != ORV_OK)
                break;
            orv_sam_read_args_t ra;
            memset(&ra, 0, sizeof(ra));
            ra.obj_id = *dir_id;
            ra.offset = 0;
            ra.get_attributes = &orv_fm_util_obj_util_attr_spec;
            orv_sam_read_res_t res;
            memset(&res, 0, sizeof(res));
            res.attributes = &r.answer;
            const orv_sg_entry_t sg = {r.buf, r.buf_len, nullptr};
            orv_sam_obj_sec_t sec{};
            if ((st = orv_fs_client_sam_obj_sec_make_from_map(&r.mc, &sec)) != ORV_OK)
                break;
            st = calls->sam_read(&ra, &sec, &sg, deadline, &res);
            orv_fs_client_sam_obj_sec_free(&sec);
            // res merely borrows r.answer. It is unhooked before the free, because the attributes
            // are still needed below and r.answer is freed on its own.
            res.attributes = nullptr;
            orv_sam_read_res_t_free(&res);
            if (st == ORV_FM_UTIL_NEW_MAP_CAPS) {
                // Being told to fetch new capabilities is not an error of the call; st is reset,
                // or the loop would end here.
                st = ORV_OK;
                state = CAPS;
                break;
            }
            if (st != ORV_OK) {
                orv_printf("orv_fm_util_dir_util: sam_read failed: ~E\n", st);
                break;
            }
            if ((st = orv_fm_util_obj_util_take_attrs(dir_id, r.obj, &r.answer)) != ORV_OK)
                break;
            // Ownership moves to the directory record, and r.obj is cleared so the cleanup does
            // not put the object a second time.
            r.dir->obj = r.obj;
            r.obj = nullptr;
            // For a directory of 10000 bytes the first read brings 4096, a buffer of 10000
            // follows, and the state stays READ. If the directory has grown again by then, the
            // same happens once more, within MAX_READS.
            const orv_uint64_t length = r.dir->obj->attr_set.u.obj.common.v1->rsrc_length;
            if (length > r.buf_len) {
                st = r.new_buf(length); /* again, into the exact length, with the same capabilities */
                break;
            }
            state = PARSE;
            break;
        }
        case PARSE: {
            const orv_sm_attr_set_obj_t &s = r.dir->obj->attr_set.u.obj;
            // Checked before parsing, so the bytes of another kind of object are not taken for
            // entries.
            if (s.fs_obj.v1->obj_type != 1) {
                st = ORV_E_FM_UTIL_NOT_A_DIR;
                break;
            }
            st = orv_fm_util_dir_util_parse(dir_id, r.buf, s.common.v1->rsrc_length, r.dir);
            state = DONE;
            break;
        }
        case DONE:
            break;
        }
    }
    // Reached on success as well: capabilities, attributes and buffer are no longer needed, since
    // the parse copied the names into the entries.
    r.drop_caps();
    orv_fm_util_obj_put(r.obj);
    orv_sm_attr_set_free(&r.answer);
    r.drop_buf();
    if (st != ORV_OK) {
        // Also gives up the entries of a half-finished parse; *dir_out is still null from the
        // start.
        orv_fm_util_dir_put(r.dir);
        return st;
    }
    // Done last because it compares the finished entry list with the attributes of the same read.
    orv_fm_util_dir_count_links(r.dir);
    *dir_out = r.dir;
    return ORV_OK;
}
