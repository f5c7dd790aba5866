/*
 * The data engines' page procedures and their defaults: with no page cache
 * installed nothing is cached, so lookups fail with 5 and no file is ever
 * dirty.
 */
#include "fs/client/orv_fs_client_llapi_io_pages.h"

#include "common/orv_error.h"

namespace {

orv_status_t default_lookup(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint32_t flags, void **page,
                            orv_bool_t *loaded)
{
    *page = nullptr;
    *loaded = ORV_FALSE;
    return (flags & ORV_FS_CLIENT_IO_PAGE_LOOKUP_EXISTING) ? ORV_E_NOT_FOUND : ORV_E_NOMEM;
}
orv_status_t default_user_lookup(void *, orv_uint64_t, orv_uint32_t, void **page)
{
    *page = nullptr;
    return 6714;
}
void default_release(void *, orv_uint32_t) {}
orv_uint8_t *default_address(void *) { return nullptr; }
orv_bool_t default_is_dirty(void *) { return ORV_FALSE; }
void default_page_noop(void *) {}
void default_dirty_offsets(void *, orv_uint64_t, orv_uint64_t) {}
orv_status_t default_sync(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t) { return ORV_OK; }
orv_bool_t default_node_is_dirty(orv_fs_client_cache_orvnode_t *) { return ORV_FALSE; }
void default_update_dirty(orv_fs_client_cache_orvnode_t *, orv_int32_t) {}
orv_status_t default_invalidate(orv_fs_client_cache_orvnode_t *, orv_bool_t) { return ORV_OK; }
orv_uint64_t default_max_io(orv_fs_client_cache_orvnode_t *) { return 0; }
void default_balance(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
void default_advance(void *, orv_uint64_t) {}

constexpr orv_fs_client_llapi_io_page_ops_t default_ops = {
    default_lookup,        default_user_lookup,  default_release,      default_address,   default_is_dirty,
    default_page_noop,     default_dirty_offsets, default_page_noop,   default_page_noop, default_page_noop,
    default_page_noop,     default_page_noop,    default_page_noop,    default_page_noop, default_page_noop,
    default_page_noop,     default_page_noop,    default_sync,         default_node_is_dirty,
    default_update_dirty,  default_invalidate,   default_max_io,       default_balance,   default_advance,
};

template <typename T>
void pick(T &dst, T src, T dflt)
{
    dst = src != nullptr ? src : dflt;
}

} // namespace

orv_fs_client_llapi_io_page_ops_t orv_fs_client_llapi_io_page_ops = default_ops;

void orv_fs_client_llapi_io_pages_set_ops(const orv_fs_client_llapi_io_page_ops_t *ops)
{
    orv_fs_client_llapi_io_page_ops_t &o = orv_fs_client_llapi_io_page_ops;
    static const orv_fs_client_llapi_io_page_ops_t none{};
    const orv_fs_client_llapi_io_page_ops_t &n = ops != nullptr ? *ops : none;
    pick(o.lookup, n.lookup, default_ops.lookup);
    pick(o.user_lookup, n.user_lookup, default_ops.user_lookup);
    pick(o.release, n.release, default_ops.release);
    pick(o.address, n.address, default_ops.address);
    pick(o.is_dirty, n.is_dirty, default_ops.is_dirty);
    pick(o.set_no_cache, n.set_no_cache, default_ops.set_no_cache);
    pick(o.set_dirty_offsets, n.set_dirty_offsets, default_ops.set_dirty_offsets);
    pick(o.read_in_flight_from_unloaded, n.read_in_flight_from_unloaded, default_ops.read_in_flight_from_unloaded);
    pick(o.loaded_clean_from_read_in_flight, n.loaded_clean_from_read_in_flight,
         default_ops.loaded_clean_from_read_in_flight);
    pick(o.load_error_from_read_in_flight, n.load_error_from_read_in_flight,
         default_ops.load_error_from_read_in_flight);
    pick(o.loaded_dirty_from_unloaded, n.loaded_dirty_from_unloaded, default_ops.loaded_dirty_from_unloaded);
    pick(o.loaded_dirty_from_loaded_clean, n.loaded_dirty_from_loaded_clean,
         default_ops.loaded_dirty_from_loaded_clean);
    pick(o.loaded_dirty_from_loaded_dirty, n.loaded_dirty_from_loaded_dirty,
         default_ops.loaded_dirty_from_loaded_dirty);
    pick(o.write_in_flight_from_loaded_dirty, n.write_in_flight_from_loaded_dirty,
         default_ops.write_in_flight_from_loaded_dirty);
    pick(o.loaded_clean_from_write_in_flight, n.loaded_clean_from_write_in_flight,
         default_ops.loaded_clean_from_write_in_flight);
    pick(o.loaded_dirty_from_write_in_flight, n.loaded_dirty_from_write_in_flight,
         default_ops.loaded_dirty_from_write_in_flight);
    pick(o.load_error_from_write_in_flight, n.load_error_from_write_in_flight,
         default_ops.load_error_from_write_in_flight);
    pick(o.sync_cached_data, n.sync_cached_data, default_ops.sync_cached_data);
    pick(o.node_is_dirty, n.node_is_dirty, default_ops.node_is_dirty);
    pick(o.update_num_dirty_pages, n.update_num_dirty_pages, default_ops.update_num_dirty_pages);
    pick(o.invalidate_buffers, n.invalidate_buffers, default_ops.invalidate_buffers);
    pick(o.max_io_size, n.max_io_size, default_ops.max_io_size);
    pick(o.balance_dirty_pages, n.balance_dirty_pages, default_ops.balance_dirty_pages);
    pick(o.memio_advance, n.memio_advance, default_ops.memio_advance);
}
