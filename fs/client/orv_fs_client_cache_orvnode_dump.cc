/* The orvnode state dump: 256-byte records of type 70232, one node at a
 * time or for every node under the table lock. */
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"

namespace {
void put8(orv_uint8_t *r, size_t off, orv_uint8_t v) { r[off] = v; }
void put16(orv_uint8_t *r, size_t off, orv_uint16_t v)
{
    for (int i = 0; i < 2; i++)
        r[off + i] = (orv_uint8_t)(v >> (8 * i));
}
void put32(orv_uint8_t *r, size_t off, orv_uint32_t v)
{
    for (int i = 0; i < 4; i++)
        r[off + i] = (orv_uint8_t)(v >> (8 * i));
}
void put64(orv_uint8_t *r, size_t off, orv_uint64_t v)
{
    for (int i = 0; i < 8; i++)
        r[off + i] = (orv_uint8_t)(v >> (8 * i));
}

/* Copies one record to the user; 0, or the fault converted. */
orv_status_t copy_record(const orv_uint8_t *record, orv_uint64_t user)
{
    int err = orv_sys_copyout(record, (void *)(uintptr_t)user, (orv_int32_t)ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    return err == 0 ? ORV_OK : orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
}
} // namespace

void orv_fs_client_cache_orvnode_dump_fill(orv_fs_client_cache_orvnode_t *node, orv_uint8_t *r)
{
    memset(r, 0, ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    put32(r, 0, ORV_FS_CLIENT_ORVNODE_DUMP_RECORD_TYPE);
    put64(r, 8, node->obj_id.dev_id);
    put64(r, 16, node->obj_id.obj_id);
    put32(r, 24, node->obj_id.grp_id);
    put64(r, 32, (orv_uint64_t)(uintptr_t)node);
    put64(r, 40, (orv_uint64_t)(uintptr_t)node->sys_specific.inode);
    const orv_uint32_t ino = (orv_uint32_t)node->obj_id.obj_id ^ (orv_uint32_t)node->obj_id.grp_id;
    put64(r, 48, ino != 0 ? ino : 2);
    if (node->realm != nullptr)
        memcpy(r + 56, node->realm->name, ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE);

    orv_mutex_lock(&node->attribs.lock);
    orv_spinlock_lock(&node->spinlock);
    put64(r, 112, node->callback.cb_id);
    put32(r, 120, node->callback.cb_type);
    put64(r, 128, node->callback.cb_client_handle);
    put32(r, 136, node->callback.cb_exp_time.ts_sec);
    put32(r, 140, node->callback.cb_exp_time.ts_nsec);
    put64(r, 144, node->fm != nullptr ? *reinterpret_cast<const orv_uint64_t *>(node->fm) : 0);
    put64(r, 152, node->cb_fm_generation);
    put64(r, 160, node->callback.cb_reply_seq);
    put64(r, 168, node->attribs.attr_reply_seq);
    put8(r, 176, node->type);
    put32(r, 180, node->fs_flags);
    put32(r, 188, node->attribs.valid_mask);
    put64(r, 192, node->attribs.cached_length);
    put64(r, 200, node->attribs.storage_length);
    put64(r, 208, node->attribs.capacity_used);
    put8(r, 216, node->load_state);
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        put32(r, 220, node->u.file.sync_error);
        put16(r, 224, node->u.file.readaheads);
        put16(r, 226, node->u.file.end_writes);
        put16(r, 228, node->u.file.start_writes);
        put16(r, 230, node->u.file.write_caps);
        put32(r, 236, node->u.file.pending_flags);
    }
    orv_spinlock_unlock(&node->spinlock);
    orv_mutex_unlock(&node->attribs.lock);
}

orv_status_t orv_fs_client_cache_orvnode_dump_one(orv_fs_client_cache_orvnode_t *node, orv_uint64_t user_ptr,
                                                  orv_uint32_t len, orv_uint32_t *bytes_done)
{
    if (len < ORV_FS_CLIENT_DUMP_RECORD_SIZE)
        return ORV_E_BUF_TOO_SMALL;
    auto *scratch = static_cast<orv_uint8_t *>(orv_malloc(ORV_FS_CLIENT_DUMP_RECORD_SIZE, ORV_MEM_POOL_ID__ORV_MAIN));
    if (scratch == nullptr)
        return ORV_E_NOMEM;
    orv_fs_client_cache_orvnode_dump_fill(node, scratch);
    orv_status_t rc = copy_record(scratch, user_ptr);
    if (rc == ORV_OK)
        *bytes_done += ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    orv_free(scratch, ORV_FS_CLIENT_DUMP_RECORD_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}

orv_status_t orv_fs_client_cache_orvnode_dump_put_record(orv_fs_client_dump_ctx_t *ctx, const orv_uint8_t *record)
{
    /* A record needs more than its own size left, as the tools expect. */
    if (ctx->left <= ORV_FS_CLIENT_DUMP_RECORD_SIZE) {
        ctx->status = ORV_E_BUF_TOO_SMALL;
        return ORV_E_VHASH_STOP;
    }
    orv_status_t rc = copy_record(record, ctx->user_buf);
    if (rc != ORV_OK) {
        ctx->status = rc;
        return ORV_E_VHASH_STOP;
    }
    ctx->user_buf += ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    ctx->left -= ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    return ORV_OK;
}

orv_status_t orv_fs_client_cache_orvnode_dump_proc(orv_fs_client_cache_orvnode_t *node, orv_fs_client_dump_ctx_t *ctx)
{
    orv_fs_client_cache_orvnode_dump_fill(node, ctx->scratch);
    return orv_fs_client_cache_orvnode_dump_put_record(ctx, ctx->scratch);
}

orv_status_t orv_fs_client_cache_orvnode_dump_info(orv_uint64_t user_buf, orv_uint32_t len, orv_uint32_t *bytes_done,
                                                   orv_fs_client_cache_orvnode_dump_proc_t node_proc)
{
    orv_fs_client_dump_ctx_t ctx = {user_buf, len, ORV_OK, 8, nullptr};
    size_t scratch_size = 8 * ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    ctx.scratch = static_cast<orv_uint8_t *>(orv_malloc(scratch_size, ORV_MEM_POOL_ID__ORV_MAIN));
    if (ctx.scratch == nullptr) {
        scratch_size = ORV_FS_CLIENT_DUMP_RECORD_SIZE;
        ctx.scratch_records = 1;
        ctx.scratch = static_cast<orv_uint8_t *>(orv_malloc(scratch_size, ORV_MEM_POOL_ID__ORV_MAIN));
        if (ctx.scratch == nullptr)
            return ORV_E_NOMEM;
    }
    orv_fs_client_cache_orvnode_table_lock_take();
    void *cur = nullptr;
    orv_list_dl_head(&orv_fs_client_cache_orvnode_list, &cur);
    while (cur != nullptr) {
        auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(cur);
        if (node_proc(node, &ctx) != ORV_OK)
            break;
        orv_list_dl_next(&orv_fs_client_cache_orvnode_list, node, &cur);
    }
    orv_fs_client_cache_orvnode_table_lock_drop();
    orv_free(ctx.scratch, scratch_size, ORV_MEM_POOL_ID__ORV_MAIN);
    *bytes_done += len - ctx.left;
    return ctx.status;
}
