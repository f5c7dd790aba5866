/* I/O lists: their pools, create, expand, shrink, split, return, the
 * tracking list and the module. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_packed_args.h"

// Builds, resizes, splits and frees the lists that describe one contiguous byte range of a file,
// one pooled item per cache unit. A list starts in create with a single unit, grows at its ends
// through expand, may be cut by shrink or split, and goes back to its pool through putback with
// the lists chained behind it. list_get and list_put tie a list's life to the tracking list, which
// shares the packed-argument lock and serial counter. The pools and the tracking list are set up
// by the module's init, which must succeed before a list is created.
orv_uint32_t orv_fs_client_write_use_delayed_syncer;
orv_uint32_t orv_fs_client_write_use_zero_copy_writes;
orv_uint32_t orv_fs_client_write_fsync_whole_buffer = 1;

static orv_freelist_t *orv_fs_client_freelist_llapi_io_list;
static orv_freelist_t *orv_fs_client_freelist_llapi_io_list_item;
// Links lists through their tracking_link, so being tracked does not disturb the next and prev
// chain an operation uses.
static orv_list_dl_holder_t orv_fs_client_llapi_io_tracking_list;
static orv_shutdown_list_t *llapi_io_shutdown_list;

using item_t = orv_fs_client_llapi_io_list_item_t;
using list_t = orv_fs_client_llapi_io_list_t;

// base_address and end_address are computed from this value and later compared with it again, so
// it must not change while a list exists.
orv_uint64_t orv_fs_client_llapi_io_unit(void) { return orv_fs_client_sys_cache_unit(); }

// A new kind needs a case here as well as its enum value, or the dump prints it as unnamed.
const char *orv_fs_client_llapi_io_kind_name(orv_uint32_t kind)
{
    switch (kind) {
    case ORV_FS_CLIENT_IOLIST__NONE: return "IOLIST__NONE";
    case ORV_FS_CLIENT_IOLIST__READ: return "IOLIST__READ";
    case ORV_FS_CLIENT_IOLIST__READ_SPLIT: return "IOLIST__READ_SPLIT";
    case ORV_FS_CLIENT_IOLIST__READ_DIRECT_IO: return "IOLIST__READ_DIRECT_IO";
    case ORV_FS_CLIENT_IOLIST__READ_DIR_DIRENTS: return "IOLIST__READ_DIR_DIRENTS";
    case ORV_FS_CLIENT_IOLIST__READ_DIR_SEARCH: return "IOLIST__READ_DIR_SEARCH";
    case ORV_FS_CLIENT_IOLIST__READ_PAGES: return "IOLIST__READ_PAGES";
    case ORV_FS_CLIENT_IOLIST__READ_READAHEAD: return "IOLIST__READ_READAHEAD";
    case ORV_FS_CLIENT_IOLIST__READ_SYMLINK: return "IOLIST__READ_SYMLINK";
    case ORV_FS_CLIENT_IOLIST__READ_TILE: return "IOLIST__READ_TILE";
    case ORV_FS_CLIENT_IOLIST__WRITE: return "IOLIST__WRITE";
    case ORV_FS_CLIENT_IOLIST__WRITE_SPLIT: return "IOLIST__WRITE_SPLIT";
    case ORV_FS_CLIENT_IOLIST__SYNC: return "IOLIST__SYNC";
    case ORV_FS_CLIENT_IOLIST__SYNC_CW_MODE: return "IOLIST__SYNC_CW_MODE";
    case ORV_FS_CLIENT_IOLIST__SYNC_DIRECT_IO: return "IOLIST__SYNC_DIRECT_IO";
    default: return "????";
    }
}

/* ---- items ---------------------------------------------------------------------- */

orv_fs_client_llapi_io_list_item_t *orv_fs_client_llapi_io_iolist_first_item(list_t *list)
{
    // Starts as null so that an empty list gives null to the caller.
    void *item = nullptr;
    orv_list_dl_head(&list->items, &item);
    return static_cast<item_t *>(item);
}

orv_fs_client_llapi_io_list_item_t *orv_fs_client_llapi_io_iolist_last_item(list_t *list)
{
    void *item = nullptr;
    orv_list_dl_tail(&list->items, &item);
    return static_cast<item_t *>(item);
}

// The entries are chained through their next pointers, so the first one stands for the whole
// buffer list. It lies inside the item: fetch it again after an insert at the head, and do not use
// it once the item is back in its pool.
orv_sg_entry_t *orv_fs_client_llapi_io_iolist_get_sglist(list_t *list)
{
    item_t *first = orv_fs_client_llapi_io_iolist_first_item(list);
    return first == nullptr ? nullptr : &first->sg_entry;
}

// Makes an unlinked item for length bytes that start in_page bytes into the cache page. The page
// pointer is just stored; the callers have already checked that the bytes fit in the unit.
static item_t *item_get(void *cache_data, orv_uint32_t loaded, orv_uint64_t in_page, orv_uint64_t length)
{
    auto *item = static_cast<item_t *>(orv_freelist_get(orv_fs_client_freelist_llapi_io_list_item));
    if (item == nullptr)
        return nullptr;
    // Pool memory may hold an earlier item's values; clearing it also leaves sg_entry.next null,
    // which ends the buffer chain until expand links it.
    memset(static_cast<void *>(item), 0, sizeof(*item));
    item->cache_data = cache_data;
    item->is_loaded = loaded;
    item->sg_entry.buffer = static_cast<orv_uint8_t *>(orv_fs_client_sys_cache_data_address(cache_data)) + in_page;
    item->sg_entry.chunk_size = (size_t)length;
    return item;
}

// Empties the list into the item pool. Nothing is done to the cache pages the items point to; they
// stay the caller's concern.
static void items_put(list_t *list)
{
    void *item = nullptr;
    while (orv_list_dl_remove_at_head(&list->items, &item) == ORV_OK)
        orv_freelist_put(orv_fs_client_freelist_llapi_io_list_item, item);
}

/* ---- lists ---------------------------------------------------------------------- */

void orv_fs_client_llapi_io_iolist_reinit(list_t *list)
{
    list->next = list->prev = nullptr;
    list->orvnode = nullptr;
    list->ucreds = nullptr;
    list->base_address = list->end_address = 0;
    list->offset = list->length = 0;
    list->cb_type = -1;
    list->flags = 0;
    list->sam_flags = 0;
    memset(&list->delta_cap, 0, sizeof(list->delta_cap));
    memset(&list->cap_range, 0, sizeof(list->cap_range));
    list->whole_stripe = 0;
    orv_list_dl_create_static(offsetof(item_t, link), ORV_LIST_DL_FLAG_STATIC, &list->items);
}

// Hands out an empty, tracked list, or null when the pool has none. The range is still zero;
// create and split fill it in.
static list_t *list_get(orv_fs_client_cache_orvnode_t *node, orv_uint32_t kind, orv_int32_t cb_type)
{
    auto *list = static_cast<list_t *>(orv_freelist_get(orv_fs_client_freelist_llapi_io_list));
    if (list == nullptr)
        return nullptr;
    memset(static_cast<void *>(list), 0, sizeof(*list));
    orv_fs_client_llapi_io_iolist_reinit(list);
    // Must follow the reinit, which clears orvnode, and precede the tracking call, which makes the
    // list visible to a dump.
    list->orvnode = node;
    orv_fs_client_llapi_iolist_tracking__add_iolist(list, kind);
    list->cb_type = cb_type;
    return list;
}

// Undoes list_get, and also serves a list whose first item could not be had, since an empty item
// holder is simply skipped.
static void list_put(list_t *list)
{
    items_put(list);
    list->next = list->prev = nullptr;
    // Has to come before the list goes back to the pool, or the tracking list would still lead to
    // memory that can be handed out again.
    orv_fs_client_llapi_iolist_tracking__remove_iolist(list);
    orv_freelist_put(orv_fs_client_freelist_llapi_io_list, list);
}

orv_status_t _orv_fs_client_llapi_io_create_iolist(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                   orv_uint64_t length, void *cache_data, orv_uint32_t loaded,
                                                   orv_uint32_t kind, orv_int32_t cb_type, list_t **out,
                                                   const char *, int)
{
    // With a 4096-byte unit, offset 5000 and length 100 give base_address 4096, end_address 8191
    // and an item whose buffer starts 904 bytes into the page. Length 4000 at the same offset is
    // refused, as 904 + 4000 passes the unit's end.
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    /* The data must lie within the one unit. */
    if (length < 1 || length > unit || offset % unit + length > unit)
        return 7;
    list_t *list = list_get(node, kind, cb_type);
    if (list == nullptr)
        return 5;
    list->offset = offset;
    list->length = length;
    list->base_address = offset / unit * unit;
    list->end_address = list->base_address + unit - 1;
    item_t *item = item_get(cache_data, loaded, offset - list->base_address, length);
    if (item == nullptr) {
        list_put(list);
        return 5;
    }
    orv_list_dl_insert_at_tail(&list->items, item);
    *out = list;
    return ORV_OK;
}

orv_status_t _orv_fs_client_llapi_io_expand_iolist(list_t *list, orv_uint64_t offset, orv_uint64_t length,
                                                   void *cache_data, orv_uint32_t loaded, const char *, int)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    if (length < 1 || length > unit || offset % unit + length > unit)
        return 7;
    // Joining at the head needs the new bytes to end where the list's data begins, and that must
    // be a unit boundary. With 4096-byte units and a list starting at 4096, offset 3000 with
    // length 1096 joins; length 1000 would leave a gap and gets 7.
    const bool at_head = offset + length == list->base_address && offset + length == list->offset;
    // Joining at the tail needs the last unit to be filled to its end. Once a partial unit has
    // been added at the tail, nothing more can follow it, which keeps the inner units whole.
    const bool at_tail = offset == list->end_address + 1 && list->offset + list->length == list->end_address + 1;
    if (!at_head && !at_tail)
        return 7;
    const orv_uint64_t base = offset / unit * unit;
    // Taken before the list is touched, so a failure leaves the list as it was.
    item_t *item = item_get(cache_data, loaded, offset - base, length);
    if (item == nullptr)
        return 5;
    if (at_head) {
        item_t *first = orv_fs_client_llapi_io_iolist_first_item(list);
        // The buffer chain is kept apart from the item links, so both must be updated to give the
        // same order.
        item->sg_entry.next = first != nullptr ? &first->sg_entry : nullptr;
        orv_list_dl_insert_at_head(&list->items, item);
        list->base_address = base;
        list->offset = offset;
        list->length += length;
    } else {
        item_t *last = orv_fs_client_llapi_io_iolist_last_item(list);
        // The old last entry ended the chain; without this link the storage side would not reach
        // the new buffer.
        if (last != nullptr)
            last->sg_entry.next = &item->sg_entry;
        orv_list_dl_insert_at_tail(&list->items, item);
        list->end_address = base + unit - 1;
        list->length += length;
    }
    return ORV_OK;
}

// Widens the data range to whole units, for example offset 5000 and length 100 to offset 4096 and
// length 4096. The added bytes are whatever the cache pages hold there; is_loaded is not looked
// at.
void orv_fs_client_llapi_io_expand_iolist_to_boundaries(list_t *list)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    list->offset = list->base_address;
    list->length = list->end_address - list->base_address + 1;
    item_t *first = orv_fs_client_llapi_io_iolist_first_item(list);
    if (first == nullptr)
        return;
    // The first and last items alone can be partial, because expand joins at unit boundaries. The
    // first also needs its buffer moved back to the start of the page.
    first->sg_entry.buffer = orv_fs_client_sys_cache_data_address(first->cache_data);
    first->sg_entry.chunk_size = (size_t)unit;
    item_t *last = orv_fs_client_llapi_io_iolist_last_item(list);
    if (last != first)
        last->sg_entry.chunk_size = (size_t)unit;
}

// Cuts the data to new_length bytes from the list's offset. The callback gets an item already
// unlinked but not yet back in the pool, so it may still read cache_data but must not keep the
// item.
void orv_fs_client_llapi_io_shrink_iolist(list_t *list, orv_fs_client_llapi_io_item_proc_t proc, void *arg,
                                          orv_uint64_t new_length)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    if (new_length == 0) {
        void *item = nullptr;
        while (orv_list_dl_remove_at_tail(&list->items, &item) == ORV_OK) {
            if (proc != nullptr)
                proc(static_cast<item_t *>(item), arg);
            orv_freelist_put(orv_fs_client_freelist_llapi_io_list_item, item);
        }
        // An emptied list has end_address equal to base_address rather than to a unit's last byte,
        // and no items. The early return matters because the code below needs a last item.
        list->length = 0;
        list->end_address = list->base_address;
        return;
    }
    const orv_uint64_t data_end = list->offset + new_length; /* one past the last byte */
    // Rounds up to the last byte of the unit holding the final data byte: offset 5000 and new
    // length 4000 end at 9000, so with 4096-byte units the new end is 12287.
    const orv_uint64_t new_end_address = (data_end + unit - 1) / unit * unit - 1;
    while (list->end_address > new_end_address) {
        void *item = nullptr;
        if (orv_list_dl_remove_at_tail(&list->items, &item) != ORV_OK)
            break;
        if (proc != nullptr)
            proc(static_cast<item_t *>(item), arg);
        orv_freelist_put(orv_fs_client_freelist_llapi_io_list_item, item);
        list->end_address -= unit;
    }
    // Fails when the new length reaches past the units the list holds, or when the items ran out
    // before the end was reached.
    if (list->end_address != new_end_address)
        orv_assert_failed("iolist->end_address == new_end_address", nullptr, ORV_FILE_LINE);
    item_t *last = orv_fs_client_llapi_io_iolist_last_item(list);
    const orv_uint64_t last_base = list->end_address + 1 - unit;
    // When one unit remains, its data starts at the list's offset and not at the unit's base.
    // Offset 5000 cut to 100 bytes gives a chunk of 5100 - 5000 = 100; cut to 4000 bytes, the
    // second unit gets 9000 - 8192 = 808.
    const orv_uint64_t last_start = list->offset > last_base ? list->offset : last_base;
    last->sg_entry.chunk_size = (size_t)(data_end - last_start);
    last->sg_entry.next = nullptr;
    list->length = new_length;
}

// Cuts at the unit boundary at or below split_offset. With 4096-byte units, offset 5000 and length
// 10000, a split at 9000 cuts at 8192: the head keeps 3192 bytes in one item and the tail gets
// 6808 bytes from 8192 on.
orv_status_t orv_fs_client_llapi_io_split_iolist(list_t *list, orv_uint64_t split_offset, list_t **tail)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    if (split_offset <= list->base_address || split_offset >= list->end_address)
        return 7;
    const orv_uint64_t new_base = split_offset / unit * unit;
    /* The tail's first unit holds the split offset: a split inside the
     * first unit leaves nothing to the head. */
    if (new_base <= list->base_address)
        return 7;
    // The tail inherits the orvnode, kind and callback type and nothing else; credentials,
    // capability, closure and flags are the caller's to set. The two lists are not chained to each
    // other either.
    list_t *t = list_get(list->orvnode, list->kind, list->cb_type);
    if (t == nullptr)
        return 5;
    // Worked out, like the tail's end_address, before the head's own fields are shortened below.
    const orv_uint64_t data_end = list->offset + list->length;
    t->base_address = t->offset = new_base;
    t->end_address = list->end_address;
    // The data may end before the split unit, for instance after a shrink; the test keeps the
    // unsigned subtraction from wrapping.
    t->length = data_end > new_base ? data_end - new_base : 0;
    /* Find the item of the split unit: the head keeps (new_base - base) / unit items. */
    orv_uint64_t keep = (new_base - list->base_address) / unit;
    void *item = nullptr;
    orv_list_dl_head(&list->items, &item);
    item_t *last_kept = nullptr;
    for (; item != nullptr && keep > 0; keep--) {
        last_kept = static_cast<item_t *>(item);
        orv_list_dl_next(&list->items, item, &item);
    }
    // Moves this item and those after it to the tail. Their entries are already chained among
    // themselves, so the tail's buffer list needs no repair.
    if (item != nullptr)
        orv_list_dl_split(&list->items, item, &t->items);
    // Without this the head's buffer chain would run on into the tail's pages.
    if (last_kept != nullptr)
        last_kept->sg_entry.next = nullptr;
    list->end_address = new_base - 1;
    list->length = new_base > list->offset ? new_base - list->offset : 0;
    *tail = t;
    return ORV_OK;
}

void orv_fs_client_llapi_io_putback_iolist(list_t **listp)
{
    list_t *list = *listp;
    while (list != nullptr) {
        // Read first, because list_put clears the link and gives the memory back.
        list_t *next = list->next;
        list_put(list);
        list = next;
    }
    *listp = nullptr;
}

// Compares the data range, not the padded units, as half-open ranges: data in [0, 4096) does not
// overlap a range starting at 4096. A zero length strictly inside the data still counts as an
// overlap.
orv_bool_t orv_fs_client_llapi_io_iolist_overlaps_range(const list_t *list, orv_uint64_t offset, orv_uint64_t length)
{
    return offset < list->offset + list->length && list->offset < offset + length;
}

// With unit 4096, offset 5000 and length 100 become 4096 and 4096, and 2 is returned: the index of
// the unit after the last one covered. A zero length at an aligned offset stays zero, but at an
// unaligned one it grows to a full unit.
orv_uint64_t orv_fs_client_llapi_io_pad_offset_length(orv_uint64_t *offset, orv_uint64_t *length, orv_uint64_t unit)
{
    const orv_uint64_t cut = *offset % unit;
    *offset -= cut;
    *length += cut;
    const orv_uint64_t end = (*offset + *length + unit - 1) / unit * unit;
    *length = end - *offset;
    return end / unit;
}

// Takes no lock, so the caller must keep the items from changing during the walk.
void orv_fs_client_llapi_io_print_iolist(const list_t *list)
{
    orv_log(ORV_LOG_ERR, 0, "iolist %p offset=%llu length=%llu base_address=%llu end_address=%llu\n",
            static_cast<const void *>(list), (unsigned long long)list->offset, (unsigned long long)list->length,
            (unsigned long long)list->base_address, (unsigned long long)list->end_address);
    void *item = nullptr;
    orv_list_dl_head(&list->items, &item);
    for (; item != nullptr; orv_list_dl_next(&list->items, item, &item)) {
        auto *it = static_cast<const item_t *>(item);
        orv_log(ORV_LOG_ERR, 0,
                "iolist item %p cache_data=%p is_loaded=%u sg_entry.buffer=%p sg_entry.chunk_size=%u "
                "sg_entry.next=%p\n",
                item, it->cache_data, it->is_loaded, it->sg_entry.buffer, (unsigned)it->sg_entry.chunk_size,
                static_cast<const void *>(it->sg_entry.next));
    }
}

/* ---- tracking ------------------------------------------------------------------- */

void orv_fs_client_llapi_iolist_tracking__add_iolist(list_t *list, orv_uint32_t kind)
{
    // Kind and pid are stored before the insert, while no dump can find the list yet.
    list->kind = kind;
    list->pid = orv_fs_client_sys_current_pid();
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    // The counter is shared with the packed arguments, so numbers from both come from one sequence
    // and a list's serials need not be consecutive.
    list->serial = orv_fs_client_packed_arg_tracking_serial++;
    orv_list_dl_insert_at_head(&orv_fs_client_llapi_io_tracking_list, list);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    orv_gettime_no_unique(&list->created);
}

void orv_fs_client_llapi_iolist_tracking__remove_iolist(list_t *list)
{
    list->kind = ORV_FS_CLIENT_IOLIST__NONE;
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    orv_list_dl_remove(&orv_fs_client_llapi_io_tracking_list, list);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
}

orv_list_dl_holder_t *orv_fs_client_llapi_io_tracking(void) { return &orv_fs_client_llapi_io_tracking_list; }

orv_uint32_t orv_fs_client_llapi_io_tracked_count(void)
{
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    orv_uint32_t n = orv_list_dl_count_elements(&orv_fs_client_llapi_io_tracking_list);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    return n;
}

/* ---- the module ----------------------------------------------------------------- */

static orv_status_t llapi_io_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &llapi_io_shutdown_list);
    // Nothing has been set up yet, so there is nothing to undo.
    if (rc != ORV_OK)
        return rc;
    orv_list_dl_create_static(offsetof(list_t, tracking_link), ORV_LIST_DL_FLAG_STATIC,
                              &orv_fs_client_llapi_io_tracking_list);
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(list_t), 512, 256, ORV_MEM_POOL_ID__ORV_MAIN,
                             nullptr, nullptr, nullptr, offsetof(list_t, next), &orv_fs_client_freelist_llapi_io_list);
    if (rc != ORV_OK || (rc = orv_shutdown_freelist(llapi_io_shutdown_list, nullptr,
                                                    &orv_fs_client_freelist_llapi_io_list)) != ORV_OK)
        goto fail;
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(item_t), 512, 256, ORV_MEM_POOL_ID__ORV_MAIN,
                             nullptr, nullptr, nullptr, 0, &orv_fs_client_freelist_llapi_io_list_item);
    if (rc != ORV_OK || (rc = orv_shutdown_freelist(llapi_io_shutdown_list, nullptr,
                                                    &orv_fs_client_freelist_llapi_io_list_item)) != ORV_OK)
        goto fail;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_llapi_io", ORV_FILE_LINE,
                                                      orv_fs_client_freelist_llapi_io_list,
                                                      "orv_fs_client_freelist_llapi_io_list", llapi_io_shutdown_list);
    _orv_debug_data_freelist_stats_register_name_warn(
        "fs_client_llapi_io", ORV_FILE_LINE, orv_fs_client_freelist_llapi_io_list_item,
        "orv_fs_client_freelist_llapi_io_list_item", llapi_io_shutdown_list);
    orv_fs_client_llapi_io_stats_register(llapi_io_shutdown_list);
    // Set again on every run of this init, so values changed before it do not survive.
    orv_fs_client_write_use_delayed_syncer = 0;
    orv_fs_client_write_use_zero_copy_writes = 0;
    orv_fs_client_write_fsync_whole_buffer = 1;
    return ORV_OK;

fail:
    orv_shutdown_list_run(llapi_io_shutdown_list, 0);
    llapi_io_shutdown_list = nullptr;
    return rc == ORV_OK ? 5 : rc;
}

// Runs the same list as the failure path above; clearing the pointer lets a later init begin
// afresh.
static void llapi_io_real_shutdown(void)
{
    orv_shutdown_list_run(llapi_io_shutdown_list, 0);
    llapi_io_shutdown_list = nullptr;
}

// Declared ahead because the layer's initializer names this function, while its body needs the
// layer's address.
static void llapi_io_module_lock_once(void);
static orv_layer_t orv_fs_client_llapi_io_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_llapi_io_init", "orv_fs_client_llapi_io_shutdown", llapi_io_real_init,
                               llapi_io_real_shutdown, orv_fs_client_llapi_io_shutdown_auto, llapi_io_module_lock_once);

static void llapi_io_module_lock_once(void) { orv_layer_module_lock_create(&orv_fs_client_llapi_io_layer); }
orv_status_t orv_fs_client_llapi_io_init(void) { return orv_layer_init(&orv_fs_client_llapi_io_layer); }
void orv_fs_client_llapi_io_shutdown(void) { orv_layer_shutdown(&orv_fs_client_llapi_io_layer); }
// Has the one-argument form the layer's initializer is given for automatic shutdown; the argument
// is ignored.
void orv_fs_client_llapi_io_shutdown_auto(void *) { orv_fs_client_llapi_io_shutdown(); }
orv_status_t orv_fs_client_llapi_io_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_llapi_io_layer, sl);
}
