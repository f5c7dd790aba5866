/* The data engines' page procedures over the user build's data cache: a
 * page handle is a cache item, locked for the engine that looked it up (a
 * flag under the item's own mutex, as a page lock may be released on
 * another thread) and referenced by one use. */
#include "common/orv_error.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data_internal.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/unix/orv_unix_fs_client_orvnode.h"

using namespace orv_generic_cache_data;

namespace {

constexpr orv_uint64_t PAGES_UNIT = ORV_GENERIC_FS_CLIENT_CACHE_DATA_BUFFER_SIZE;
constexpr orv_uint64_t PAGES_WHOLE_FILE = 0x7fffffffffffffffull;
constexpr orv_status_t WOULD_WAIT = 6571;
/* A chunk of the engines keeps its pages locked: 256 of the 511 at most. */
constexpr orv_uint64_t MAX_IO = 256 * PAGES_UNIT;

item_t *I(void *page) { return static_cast<item_t *>(page); }

void page_unlock(item_t *item)
{
    orv_mutex_lock(&item->lock);
    item->page_locked = 0;
    orv_cond_broadcast(&item->cond);
    orv_mutex_unlock(&item->lock);
}

orv_status_t lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint32_t flags, void **page,
                    orv_bool_t *loaded)
{
    *page = nullptr;
    *loaded = ORV_FALSE;
    const bool existing = (flags & ORV_FS_CLIENT_IO_PAGE_LOOKUP_EXISTING) != 0;
    item_t *item = nullptr;
    for (;;) {
        orv_uint32_t state = 0;
        orv_status_t rc = orv_generic_fs_client_cache_data_lookup(
            node, offset, existing ? (orv_uint32_t)ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY : 0u, &item, &state);
        if (rc != ORV_OK)
            return existing ? (orv_status_t)ORV_E_NOT_FOUND : rc;
        orv_mutex_lock(&item->lock);
        while (item->page_locked) {
            if (flags & (ORV_FS_CLIENT_IO_PAGE_LOOKUP_NOWAIT | ORV_FS_CLIENT_IO_PAGE_LOOKUP_READAHEAD)) {
                orv_mutex_unlock(&item->lock);
                orv_generic_fs_client_cache_data_shared_release(item, 0);
                return WOULD_WAIT;
            }
            orv_cond_wait(&item->cond, &item->lock);
        }
        item->page_locked = 1;
        /* Its last holder let it leave the table (before unlocking it): a
         * fresh item stands for the page now. */
        const bool gone = item->unhashed != 0;
        orv_mutex_unlock(&item->lock);
        if (!gone)
            break;
        page_unlock(item);
        orv_generic_fs_client_cache_data_shared_release(item, 0);
    }
    if (existing && load_state(item) != 1) {
        page_unlock(item);
        orv_generic_fs_client_cache_data_shared_release(item, 0);
        return ORV_E_NOT_FOUND;
    }
    *page = item;
    *loaded = load_state(item) == 1 ? ORV_TRUE : ORV_FALSE;
    return ORV_OK;
}

void release(void *page, orv_uint32_t flags)
{
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED)
        return;
    item_t *item = I(page);
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_UNLOCK) {
        page_unlock(item);
        return;
    }
    if ((flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_DIRTY) && !item->dirty)
        orv_generic_fs_client_cache_data_set_dirty_offsets(item, item->base_address, PAGES_UNIT);
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_KEEP)
        return;
    if (!(flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_NOUNLOCK))
        page_unlock(item);
    orv_generic_fs_client_cache_data_shared_release(item, flags);
}

orv_uint8_t *address(void *page) { return I(page)->buffer; }
orv_bool_t is_dirty(void *page) { return orv_generic_fs_client_cache_data_is_dirty(I(page)); }

/* A clean item nobody needs again leaves the table at once (its holder
 * has it locked), so no one reads into it while it is still copied from;
 * it retires at its last release. */
void set_no_cache(void *page)
{
    lock();
    if (!I(page)->dirty) {
        I(page)->dropped = 1;
        unhash(I(page));
    }
    unlock();
}

void dirty_offsets(void *page, orv_uint64_t start, orv_uint64_t end)
{
    orv_generic_fs_client_cache_data_set_dirty_offsets(I(page), I(page)->base_address + start, end - start);
}

void unloaded(void *page) { set_load_state(I(page), 0); }
void loaded_state(void *page) { set_load_state(I(page), 1); }

orv_status_t sync_cached(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint64_t length)
{
    return orv_generic_fs_client_cache_data_sync_node(node, offset, length);
}
void update_dirty(orv_fs_client_cache_orvnode_t *, orv_int32_t) {}
orv_status_t invalidate(orv_fs_client_cache_orvnode_t *node, orv_bool_t sync)
{
    if (sync) {
        const orv_status_t rc = orv_generic_fs_client_cache_data_sync_node(node, 0, PAGES_WHOLE_FILE);
        if (rc != ORV_OK)
            return rc;
    }
    return orv_generic_fs_client_cache_data_invalidate_buffers(node);
}
orv_uint64_t max_io(orv_fs_client_cache_orvnode_t *) { return MAX_IO; }
void balance(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
void advance(void *memio, orv_uint64_t bytes) { static_cast<orv_fs_client_sys_memio_t *>(memio)->position += bytes; }

void *item_bytes(void *cache_data) { return I(cache_data)->buffer; }
void written(void *cache_data, orv_uint64_t in_unit, orv_uint64_t length)
{
    orv_generic_fs_client_cache_data_set_dirty_offsets(I(cache_data), I(cache_data)->base_address + in_unit, length);
}

} // namespace

void orv_generic_fs_client_cache_data_fill_io_page_ops(orv_fs_client_llapi_io_page_ops_t *ops)
{
    *ops = {};
    ops->lookup = lookup;
    ops->release = release;
    ops->address = address;
    ops->is_dirty = is_dirty;
    ops->set_no_cache = set_no_cache;
    ops->set_dirty_offsets = dirty_offsets;
    ops->read_in_flight_from_unloaded = unloaded;
    ops->loaded_clean_from_read_in_flight = loaded_state;
    ops->load_error_from_read_in_flight = unloaded;
    ops->loaded_dirty_from_unloaded = loaded_state;
    ops->loaded_dirty_from_loaded_clean = loaded_state;
    ops->loaded_dirty_from_loaded_dirty = loaded_state;
    ops->write_in_flight_from_loaded_dirty = loaded_state;
    ops->loaded_clean_from_write_in_flight = loaded_state;
    ops->loaded_dirty_from_write_in_flight = loaded_state;
    ops->load_error_from_write_in_flight = unloaded;
    ops->sync_cached_data = sync_cached;
    ops->node_is_dirty = orv_generic_fs_client_cache_data_node_is_dirty;
    ops->update_num_dirty_pages = update_dirty;
    ops->invalidate_buffers = invalidate;
    ops->max_io_size = max_io;
    ops->balance_dirty_pages = balance;
    ops->memio_advance = advance;
}

void orv_generic_fs_client_cache_data_install(orv_bool_t on)
{
    static const orv_fs_client_sys_cache_hooks_t hooks = {item_bytes, written};
    orv_fs_client_sys_set_cache_hooks(on ? &hooks : nullptr);
    orv_fs_client_llapi_io_page_ops_t ops;
    orv_generic_fs_client_cache_data_fill_io_page_ops(&ops);
    orv_fs_client_llapi_io_pages_set_ops(on ? &ops : nullptr);
    /* The lengths the attribute engines set reach the cache, the rest of
     * their table as it is. */
    orv_fs_client_llapi_attrib_ops_t attribs = orv_fs_client_llapi_attrib_ops;
    attribs.propagate = on ? orv_sys_fs_client_orvnode_attrib_propagate : nullptr;
    orv_fs_client_llapi_attrib_set_ops(&attribs);
}
