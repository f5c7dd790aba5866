/*
 * The directory engines' page procedures on the cache-data layer: a
 * directory page is a page of the directory inode's page cache, looked up
 * locked; a page "not cached" is one that holds no loaded data.
 */
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"

namespace {

// Adapts the cache-data layer to the directory engines' table of page procedures: the engines see
// a page only as a void pointer, and the wrappers cast it back to struct page. A page is obtained
// by lookup and given back by release. In between, a page without loaded data is set to read in
// flight, and from that state to loaded or to load error.
orv_status_t dir_lookup(orv_fs_client_cache_orvnode_t *dir, orv_uint64_t offset, orv_bool_t existing, void **page,
                        orv_bool_t *loaded)
{
    // Starts as null because it is copied to the caller whatever status the lookup returns, so a
    // lookup that sets no page yields null.
    struct page *p = nullptr;
    orv_status_t rc = orv_kernel_fs_client_cache_data_lookup(
        dir, offset, existing ? (orv_uint32_t)ORV_KERNEL_FS_CLIENT_LOOKUP_EXISTING : 0u, &p, loaded);
    *page = p;
    return rc;
}

orv_uint8_t *dir_address(void *page)
{
    return static_cast<orv_uint8_t *>(orv_kernel_fs_client_cache_data_get_buffer_address(static_cast<struct page *>(page)));
}

void dir_release(void *page) { orv_kernel_fs_client_cache_data_shared_release(static_cast<struct page *>(page), 0); }

orv_bool_t dir_drop_if_marked(orv_fs_client_cache_orvnode_t *dir)
{
    // The invalidation runs only when this test succeeds, and the result tells the caller whether
    // it ran.
    if (!orv_kernel_fs_client_cache_data_clean_invalid(dir))
        return ORV_FALSE;
    orv_kernel_fs_client_cache_data_invalidate_directory(dir);
    return ORV_TRUE;
}

void dir_read_in_flight(void *page)
{
    orv_kernel_fs_client_cache_data_set_read_in_flight_from_unloaded(static_cast<struct page *>(page));
}
void dir_loaded(void *page)
{
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(static_cast<struct page *>(page));
}
void dir_load_error(void *page)
{
    orv_kernel_fs_client_cache_data_set_load_error_from_read_in_flight(static_cast<struct page *>(page));
}
void dir_no_cache(void *page) { orv_kernel_fs_client_cache_data_set_no_cache_flag(static_cast<struct page *>(page)); }

} // namespace

void orv_kernel_fs_client_cache_data_fill_dir_page_ops(orv_fs_client_llapi_dir_page_ops_t *ops)
{
    ops->lookup = dir_lookup;
    ops->address = dir_address;
    ops->release = dir_release;
    ops->drop_if_marked = dir_drop_if_marked;
    // Needs no wrapper: it takes the directory orvnode itself, so there is no page pointer to
    // cast.
    ops->drop_all = orv_kernel_fs_client_cache_data_invalidate_directory;
    ops->set_read_in_flight = dir_read_in_flight;
    ops->set_loaded = dir_loaded;
    ops->set_load_error = dir_load_error;
    ops->set_no_cache = dir_no_cache;
}
