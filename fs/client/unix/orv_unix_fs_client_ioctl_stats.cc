/* The statistics and debugging-dump ioctls (see
 * orv_unix_fs_client_ioctl_stats.h). */
#include "fs/client/unix/orv_unix_fs_client_ioctl_stats.h"

#include <stddef.h>
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/unix/orv_fs_client_opstats_block.h"

namespace {

constexpr orv_status_t E_COPY = 16;
constexpr orv_status_t E_VERSION = 6775; /* "fs client: Program version wrong" */
constexpr orv_status_t E_NOT_DIR = 6720; /* "fs client: Not a directory" */
constexpr orv_uint32_t DIR_BLOCK = 4096;

orv_status_t opstat_collect(const orv_fs_client_ioctl_opstat_collect_args_t *a)
{
    if (a->size != ORV_FS_CLIENT_IOCTL_OPSTATS_SIZE)
        return E_VERSION;
    constexpr orv_uint32_t size = sizeof(orv_fs_client_opstats_block_t);
    void *k = nullptr;
    if (orv_sys_remap_wire_buf(reinterpret_cast<void *>(a->buf), size, ORV_SYS_WIRE_BUF_OUT, &k) != 0)
        return E_COPY;
    auto *b = static_cast<orv_fs_client_opstats_block_t *>(k);
    b->cycles_per_sec = orv_timer_cycles_per_sec_64;
    memcpy(&b->syscall, &orv_fs_client_opstats_syscall, sizeof(b->syscall));
    orv_fs_client_opstats_exported_collect(&b->exported); /* with the hot counters' thread slots */
    memcpy(&b->client, &orv_fs_client_opstats, sizeof(b->client));
    memcpy(&b->cap, &orv_fs_client_cap_opstats, sizeof(b->cap));
    memcpy(&b->cap_memory, &orv_fs_client_cap_memory, sizeof(b->cap_memory));
    memcpy(&b->read, &orv_fs_client_llapi_io_read_opstats, sizeof(b->read));
    memcpy(&b->write, &orv_fs_client_llapi_io_write_opstats, sizeof(b->write));
    memcpy(&b->perm_memory, &orv_fs_client_perm_memory, sizeof(b->perm_memory));
    return orv_sys_unmap_wire_buf(reinterpret_cast<void *>(a->buf), size, ORV_SYS_WIRE_BUF_OUT, k) == 0
               ? ORV_OK
               : E_COPY;
}

orv_status_t dir_buf_collect(orv_fs_client_cache_orvnode_t *node, orv_fs_client_ioctl_dir_buf_collect_args_t *a)
{
    if (a->buf == 0)
        return ORV_E_INVAL;
    /* A directory block alone: a file's cached data would reach a caller
     * whose descriptor may not read it. */
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        return E_NOT_DIR;
    if (a->buf_len < DIR_BLOCK) {
        a->status = ORV_E_BUF_TOO_SMALL;
        return ORV_OK;
    }
    const orv_uint64_t cached = node->attribs.cached_length;
    a->len = 0;
    if (a->offset >= cached) {
        a->status = ORV_OK; /* nothing cached there: nothing looked up */
        return ORV_OK;
    }
    /* At most a block, within the cached length and the offset's page. */
    orv_uint64_t len = cached - a->offset;
    if (len > DIR_BLOCK)
        len = DIR_BLOCK;
    const orv_uint64_t in_page = PAGE_SIZE - (a->offset % PAGE_SIZE);
    if (len > in_page)
        len = in_page;
    void *k = nullptr;
    if (orv_sys_remap_wire_buf(reinterpret_cast<void *>(a->buf), (orv_uint32_t)len, ORV_SYS_WIRE_BUF_OUT, &k) != 0)
        return E_COPY;
    struct page *page = nullptr;
    orv_bool_t loaded = ORV_FALSE;
    const orv_status_t rc = orv_kernel_fs_client_cache_data_lookup(node, a->offset, 1, &page, &loaded);
    if (rc != ORV_OK) {
        a->status = (orv_uint32_t)rc;
    } else if (!loaded) {
        a->status = ORV_E_NOT_FOUND;
        orv_kernel_fs_client_cache_data_shared_release(page, 0);
    } else {
        const char *data = static_cast<const char *>(orv_kernel_fs_client_cache_data_get_buffer_address(page));
        memcpy(k, data + (a->offset % PAGE_SIZE), len);
        orv_kernel_fs_client_cache_data_shared_release(page, 0);
        a->len = len;
        a->status = ORV_OK;
    }
    if (orv_sys_unmap_wire_buf(reinterpret_cast<void *>(a->buf), (orv_uint32_t)len, ORV_SYS_WIRE_BUF_OUT, k) != 0)
        return E_COPY;
    return ORV_OK;
}

const char *cb_type_name(orv_uint32_t t)
{
    static const char *const names[] = {"NONE", "EX", "RO", "RW", "CW", "NC"};
    return t < sizeof(names) / sizeof(names[0]) ? names[t] : "[unknown]";
}

/* The node a caller-given address names, found among this client's live
 * orvnodes (by the node or by its inode), with a reference; null when it
 * names none: such an address is never followed. */
orv_fs_client_cache_orvnode_t *live_node(orv_uint64_t orvnode, orv_uint64_t inode)
{
    orv_fs_client_cache_orvnode_t *found = nullptr;
    orv_fs_client_cache_orvnode_table_lock_take();
    void *it = nullptr;
    for (orv_list_dl_head(&orv_fs_client_cache_orvnode_list, &it); it != nullptr;
         orv_list_dl_next(&orv_fs_client_cache_orvnode_list, it, &it)) {
        auto *n = static_cast<orv_fs_client_cache_orvnode_t *>(it);
        const bool match = inode != 0 ? (orv_uint64_t)(uintptr_t)n->sys_specific.inode == inode
                                      : (orv_uint64_t)(uintptr_t)n == orvnode;
        if (match && orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(n)) {
            found = n;
            break;
        }
    }
    orv_fs_client_cache_orvnode_table_lock_drop();
    return found;
}

orv_status_t get_orvnode_debug(orv_fs_client_cache_orvnode_t *file, const orv_fs_client_ioctl_get_orvnode_debug_args_t *a)
{
    if (a->buf == 0)
        return ORV_E_INVAL;
    void *k = nullptr;
    if (orv_sys_remap_wire_buf(reinterpret_cast<void *>(a->buf), sizeof(orv_fs_client_ioctl_orvnode_debug_t),
                               ORV_SYS_WIRE_BUF_IN | ORV_SYS_WIRE_BUF_OUT, &k) != 0)
        return E_COPY;
    auto *d = static_cast<orv_fs_client_ioctl_orvnode_debug_t *>(k);
    orv_status_t rc = ORV_OK;
    if (d->size != sizeof(*d)) {
        rc = E_VERSION;
    } else {
        if (d->inode != 0)
            orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl_get_orvnode_debug: using inode 0x~p\n",
                    (void *)(uintptr_t)d->inode);
        orv_fs_client_cache_orvnode_t *n =
            d->inode != 0 || d->orvnode != 0 ? live_node(d->orvnode, d->inode) : nullptr;
        orv_fs_client_cache_orvnode_t *use = n != nullptr ? n : file;
        orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl_get_orvnode_debug: using orvnode 0x~p\n", (void *)use);
        orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl_get_orvnode_debug:obj_id: ~I type: ~d cb_id: ~lu cb_type: %s\n",
                &use->obj_id, (int)use->type, (unsigned long)use->callback.cb_id,
                cb_type_name((orv_uint32_t)use->callback.cb_type));
        d->orvnode = (orv_uint64_t)(uintptr_t)use;
        d->status = 0;
        if (n != nullptr)
            orv_sys_fs_client_orvnode_shared_release(n);
    }
    if (orv_sys_unmap_wire_buf(reinterpret_cast<void *>(a->buf), sizeof(*d), ORV_SYS_WIRE_BUF_IN | ORV_SYS_WIRE_BUF_OUT,
                               k) != 0)
        return E_COPY;
    return rc;
}

orv_status_t get_cbinfo_by_objid(orv_fs_client_cache_orvnode_t *file, orv_fs_client_ioctl_cbinfo_by_objid_t *r)
{
    if (orv_stor_obj_id_is_zero(r->obj_id))
        return ORV_E_INVAL;
    static const orv_fs_client_cache_orvnode_type_t types[] = {
        ORV_FS_CLIENT_ORVNODE_TYPE_FILE, ORV_FS_CLIENT_ORVNODE_TYPE_DIR, ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK,
        ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE, ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE};
    orv_fs_client_cache_orvnode_t *n = nullptr;
    for (orv_fs_client_cache_orvnode_type_t t : types)
        if (orv_fs_client_cache_orvnode_lookup_if_available(&r->obj_id, t, 0, file->mountpoint, file->realm, -1, &n) ==
                ORV_OK &&
            n != nullptr)
            break;
    if (n == nullptr)
        return 6702;
    orv_log(ORV_LOG_WARNING, 0,
            "         obj_id : ~I\n         orvnode: ~p\n         |->  flags  : fs_flags = 0x~x, retry_flags = 0x~x\n"
            "         |->  cb     : cd_id = ~lu, cb_type = 0x~x\n         |->  attrs  : cl = ~lu, sl = ~lu\n",
            &n->obj_id, (void *)n, n->fs_flags, 0u, (unsigned long)n->callback.cb_id, (orv_uint32_t)n->callback.cb_type,
            (unsigned long)n->attribs.cached_length, (unsigned long)n->attribs.storage_length);
    orv_spinlock_lock(&n->spinlock);
    const orv_fs_client_orvnode_callback_t &cb = n->callback;
    r->cb_id = cb.cb_id;
    r->client_handle[0] = (orv_uint32_t)(cb.cb_client_handle >> 32);
    r->client_handle[1] = (orv_uint32_t)cb.cb_client_handle;
    r->attr_valid = n->attribs.valid_mask;
    r->cb_type = cb.cb_type;
    r->fm_generation = (orv_uint32_t)n->cb_fm_generation;
    r->brk_all_generation = cb.cb_break_all_count;
    r->expiration_time = cb.cb_exp_time;
    if (const orv_fs_client_callback_fm_table_entry_t *fm = n->fm) {
        r->mgr_id = fm->mgr_id;
        memcpy(&r->realm, &fm->realm_name, sizeof(r->realm));
    }
    orv_spinlock_unlock(&n->spinlock);
    orv_sys_fs_client_orvnode_shared_release(n);
    return ORV_OK;
}

} // namespace

orv_status_t orv_kernel_fs_client_ioctl_get_cbinfo_by_objid_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? get_cbinfo_by_objid(call->orvnode, static_cast<orv_fs_client_ioctl_cbinfo_by_objid_t *>(call->record))
               : ORV_E_INVAL;
}

orv_status_t orv_kernel_fs_client_ioctl_get_orvnode_debug_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? get_orvnode_debug(call->orvnode,
                                   static_cast<const orv_fs_client_ioctl_get_orvnode_debug_args_t *>(call->record))
               : ORV_E_INVAL;
}

orv_status_t orv_kernel_fs_client_ioctl_opstat_collect_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? opstat_collect(static_cast<const orv_fs_client_ioctl_opstat_collect_args_t *>(call->record))
               : ORV_E_INVAL;
}

orv_status_t orv_kernel_fs_client_ioctl_dir_buf_collect_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? dir_buf_collect(call->orvnode, static_cast<orv_fs_client_ioctl_dir_buf_collect_args_t *>(call->record))
               : ORV_E_INVAL;
}

orv_status_t orv_kernel_fs_client_ioctl_print_memory_stats_handler(const orv_unix_fs_client_ioctl_call_t *)
{
    orv_log(ORV_LOG_WARNING, 0, "orvfs ioctl_print_memory_stats: dumping memory stats\n");
    orv_mem_print_stats();
    return ORV_OK;
}
