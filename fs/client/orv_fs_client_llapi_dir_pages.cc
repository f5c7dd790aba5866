/*
 * The directory engines' page procedures and their defaults: with no page
 * cache installed nothing is cached, so edits answer "not cached" and
 * lookups fail with 5.
 */
#include "fs/client/orv_fs_client_llapi_dir_pages.h"

#include "common/orv_error.h"

namespace {

orv_status_t default_lookup(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_bool_t existing, void **page,
                            orv_bool_t *loaded)
{
    *page = nullptr;
    *loaded = ORV_FALSE;
    return existing ? ORV_E_NOT_FOUND : ORV_E_NOMEM;
}
orv_uint8_t *default_address(void *) { return nullptr; }
void default_page_noop(void *) {}
orv_bool_t default_drop_if_marked(orv_fs_client_cache_orvnode_t *) { return ORV_FALSE; }
orv_status_t default_drop_all(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }

constexpr orv_fs_client_llapi_dir_page_ops_t default_ops = {
    default_lookup,    default_address,   default_page_noop, default_drop_if_marked, default_drop_all,
    default_page_noop, default_page_noop, default_page_noop, default_page_noop,
};

template <typename T>
void pick(T &dst, T src, T dflt)
{
    dst = src != nullptr ? src : dflt;
}

} // namespace

orv_fs_client_llapi_dir_page_ops_t orv_fs_client_llapi_dir_page_ops = default_ops;

void orv_fs_client_llapi_dir_pages_set_ops(const orv_fs_client_llapi_dir_page_ops_t *ops)
{
    orv_fs_client_llapi_dir_page_ops_t &o = orv_fs_client_llapi_dir_page_ops;
    pick(o.lookup, ops->lookup, default_ops.lookup);
    pick(o.address, ops->address, default_ops.address);
    pick(o.release, ops->release, default_ops.release);
    pick(o.drop_if_marked, ops->drop_if_marked, default_ops.drop_if_marked);
    pick(o.drop_all, ops->drop_all, default_ops.drop_all);
    pick(o.set_read_in_flight, ops->set_read_in_flight, default_ops.set_read_in_flight);
    pick(o.set_loaded, ops->set_loaded, default_ops.set_loaded);
    pick(o.set_load_error, ops->set_load_error, default_ops.set_load_error);
    pick(o.set_no_cache, ops->set_no_cache, default_ops.set_no_cache);
}
