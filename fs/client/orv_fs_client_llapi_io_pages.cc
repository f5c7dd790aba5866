/*
 * The data engines' page procedures and their defaults: with no page cache
 * installed nothing is cached, so lookups fail with 5 and no file is ever
 * dirty.
 */
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_ops_table.h"

#include "common/orv_error.h"

namespace {

// Both outputs are set before the failure is returned, so a caller never reads a stale page
// pointer or loaded flag.
orv_status_t io_pages_default_lookup(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint32_t flags, void **page,
                                     orv_bool_t *loaded)
{
    *page = nullptr;
    *loaded = ORV_FALSE;
    // A lookup limited to existing pages gets a plain miss; any other gets an out-of-memory
    // status, as no page can be supplied.
    return (flags & ORV_FS_CLIENT_IO_PAGE_LOOKUP_EXISTING) ? ORV_E_NOT_FOUND : ORV_E_NOMEM;
}
orv_status_t default_user_lookup(void *, orv_uint64_t, orv_uint32_t, void **page)
{
    *page = nullptr;
    // The same status orv_fs_client_llapi_io_copy returns for a short copy.
    return 6714;
}
void default_release(void *, orv_uint32_t) {}
orv_uint8_t *io_pages_default_address(void *) { return nullptr; }
orv_bool_t default_is_dirty(void *) { return ORV_FALSE; }
void io_pages_default_page_noop(void *) {}
void default_dirty_offsets(void *, orv_uint64_t, orv_uint64_t) {}
// Succeeds because there are no cached pages to write out; invalidate below does so for the same
// reason.
orv_status_t default_sync(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t) { return ORV_OK; }
orv_bool_t default_node_is_dirty(orv_fs_client_cache_orvnode_t *) { return ORV_FALSE; }
void default_update_dirty(orv_fs_client_cache_orvnode_t *, orv_int32_t) {}
orv_status_t default_invalidate(orv_fs_client_cache_orvnode_t *, orv_bool_t) { return ORV_OK; }
orv_uint64_t default_max_io(orv_fs_client_cache_orvnode_t *) { return 0; }
void default_balance(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
void default_advance(void *, orv_uint64_t) {}

// Entries are matched to the members by position. Many slots share one no-op, so a misplaced entry
// of the same signature would still compile; keep this order in step with the struct.
constexpr orv_fs_client_llapi_io_page_ops_t io_pages_default_ops = {
    io_pages_default_lookup,
    default_user_lookup,
    default_release,
    io_pages_default_address,
    default_is_dirty,
    io_pages_default_page_noop,
    default_dirty_offsets,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    io_pages_default_page_noop,
    default_sync,
    default_node_is_dirty,
    default_update_dirty,
    default_invalidate,
    default_max_io,
    default_balance,
    default_advance,
};

} // namespace

// Starts as a copy of the defaults, so calls through the table work before anything is installed,
// and the constant defaults survive later changes.
orv_fs_client_llapi_io_page_ops_t orv_fs_client_llapi_io_page_ops = io_pages_default_ops;

// Changes the live table in place and takes no lock itself, so install before other threads call
// through it. The defaults go along with the new procedures, leaving orv_fs_client_ops_install to
// combine them.
void orv_fs_client_llapi_io_pages_set_ops(const orv_fs_client_llapi_io_page_ops_t *ops)
{
    orv_fs_client_ops_install(&orv_fs_client_llapi_io_page_ops, &io_pages_default_ops, ops);
}
