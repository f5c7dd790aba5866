/*
 * The data engines' page procedures on the cache-data layer: a file's page
 * is a page of its inode's page cache; a direct-I/O buffer is the caller's
 * own page, pinned.
 */
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"

namespace {

// Fills a table of page procedures through which the data engines reach this platform's page cache
// without seeing its types. The engines hold pages and direct-I/O descriptors as void pointers;
// the wrappers cast them back and pass each call to the cache-data or orvnode layer. An engine
// looks a page up, moves it through its load and write states, then releases it. No state is kept
// here, so locking and reference rules are those of the layers below.
struct page *pg(void *p) { return static_cast<struct page *>(p); }

orv_status_t io_lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint32_t flags, void **page,
                       orv_bool_t *loaded)
{
    // The callee wants a struct page pointer, so it writes to a typed local first. The result is
    // stored whatever the status, so a failed lookup gives null unless the callee set a page.
    struct page *p = nullptr;
    // Just these two bits get through; other bits the engine sets are dropped here. io_user_lookup
    // passes its flags on unmasked.
    const orv_uint32_t kflags = flags & (ORV_KERNEL_FS_CLIENT_LOOKUP_EXISTING | ORV_KERNEL_FS_CLIENT_LOOKUP_NOWAIT);
    orv_status_t rc = orv_kernel_fs_client_cache_data_lookup(node, offset, kflags, &p, loaded);
    *page = p;
    return rc;
}
orv_status_t io_user_lookup(void *memio, orv_uint64_t offset, orv_uint32_t flags, void **page)
{
    struct page *p = nullptr;
    orv_status_t rc = orv_kernel_fs_client_cache_data_user_lookup(static_cast<orv_kernel_fs_client_memio_t *>(memio),
                                                                  offset, flags, &p);
    *page = p;
    return rc;
}
// One release serves pages from both lookups; the flags go down unchanged.
void io_release(void *page, orv_uint32_t flags) { orv_kernel_fs_client_cache_data_shared_release(pg(page), flags); }
orv_uint8_t *io_address(void *page)
{
    return static_cast<orv_uint8_t *>(orv_kernel_fs_client_cache_data_get_buffer_address(pg(page)));
}
orv_bool_t io_is_dirty(void *page) { return orv_kernel_fs_client_cache_data_is_dirty(pg(page)); }
void io_no_cache(void *page) { orv_kernel_fs_client_cache_data_set_no_cache_flag(pg(page)); }
void io_dirty_offsets(void *page, orv_uint64_t start, orv_uint64_t end)
{
    orv_kernel_fs_client_cache_data_set_dirty_offsets(pg(page), start, end);
}
// Each use defines one wrapper whose name gives the new state first, then the old one.
// ORV_IO_TRANSITION(loaded_dirty_from_unloaded) defines io_loaded_dirty_from_unloaded, which calls
// orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded. A name without a matching setter
// does not compile.
#define ORV_IO_TRANSITION(name) \
    void io_##name(void *page) { orv_kernel_fs_client_cache_data_set_##name(pg(page)); }
ORV_IO_TRANSITION(read_in_flight_from_unloaded)
ORV_IO_TRANSITION(loaded_clean_from_read_in_flight)
ORV_IO_TRANSITION(load_error_from_read_in_flight)
ORV_IO_TRANSITION(loaded_dirty_from_unloaded)
ORV_IO_TRANSITION(loaded_dirty_from_loaded_clean)
ORV_IO_TRANSITION(loaded_dirty_from_loaded_dirty)
ORV_IO_TRANSITION(write_in_flight_from_loaded_dirty)
ORV_IO_TRANSITION(loaded_clean_from_write_in_flight)
ORV_IO_TRANSITION(loaded_dirty_from_write_in_flight)
ORV_IO_TRANSITION(load_error_from_write_in_flight)
#undef ORV_IO_TRANSITION
orv_status_t io_sync(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint64_t length)
{
    return orv_sys_fs_client_orvnode_sync_cached_data(node, offset, length, 0);
}
orv_bool_t io_node_is_dirty(orv_fs_client_cache_orvnode_t *node)
{
    // The callee's result is tested against zero, so that a nonzero value other than ORV_TRUE
    // still reaches the engines as ORV_TRUE.
    return orv_sys_fs_client_orvnode_is_dirty(node) != 0 ? ORV_TRUE : ORV_FALSE;
}
void io_update_dirty(orv_fs_client_cache_orvnode_t *node, orv_int32_t change)
{
    // The change is signed, so one entry serves both raising and lowering the count. __LINE__
    // names this wrapper, not the engine's place of call.
    orv_sys_fs_client_orvnode_update_num_dirty_pages(node, change, __LINE__);
}
orv_uint64_t io_max_io(orv_fs_client_cache_orvnode_t *node)
{
    return orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(node, 2, nullptr);
}
void io_advance(void *memio, orv_uint64_t bytes)
{
    orv_kernel_fs_client_memio_update_from_transaction(static_cast<orv_kernel_fs_client_memio_t *>(memio), bytes);
}

} // namespace

void orv_kernel_fs_client_cache_data_fill_io_page_ops(orv_fs_client_llapi_io_page_ops_t *ops)
{
    // Every entry set here is overwritten without a look at its old value, and ops must not be
    // null. The function types must match the table's, so a changed signature fails to build.
    ops->lookup = io_lookup;
    ops->user_lookup = io_user_lookup;
    ops->release = io_release;
    ops->address = io_address;
    ops->is_dirty = io_is_dirty;
    ops->set_no_cache = io_no_cache;
    ops->set_dirty_offsets = io_dirty_offsets;
    ops->read_in_flight_from_unloaded = io_read_in_flight_from_unloaded;
    ops->loaded_clean_from_read_in_flight = io_loaded_clean_from_read_in_flight;
    ops->load_error_from_read_in_flight = io_load_error_from_read_in_flight;
    ops->loaded_dirty_from_unloaded = io_loaded_dirty_from_unloaded;
    ops->loaded_dirty_from_loaded_clean = io_loaded_dirty_from_loaded_clean;
    ops->loaded_dirty_from_loaded_dirty = io_loaded_dirty_from_loaded_dirty;
    ops->write_in_flight_from_loaded_dirty = io_write_in_flight_from_loaded_dirty;
    ops->loaded_clean_from_write_in_flight = io_loaded_clean_from_write_in_flight;
    ops->loaded_dirty_from_write_in_flight = io_loaded_dirty_from_write_in_flight;
    ops->load_error_from_write_in_flight = io_load_error_from_write_in_flight;
    ops->sync_cached_data = io_sync;
    ops->node_is_dirty = io_node_is_dirty;
    ops->update_num_dirty_pages = io_update_dirty;
    // This entry and balance_dirty_pages need no wrapper, as the cache-data functions already have
    // the table's signatures.
    ops->invalidate_buffers = orv_kernel_fs_client_cache_data_invalidate_buffers;
    ops->max_io_size = io_max_io;
    ops->balance_dirty_pages = orv_kernel_fs_client_cache_data_balance_dirty_pages;
    ops->memio_advance = io_advance;
}
