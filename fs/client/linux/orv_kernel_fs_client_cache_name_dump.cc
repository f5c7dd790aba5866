/* The name-cache dump of the tracing file ioctl: for one orvnode, a
 * 256-byte record per alias of its inode and, after each alias, per child.
 * Records are staged and copied out with dcache_lock dropped; the walk
 * then resumes after the last alias and child emitted. */
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dump_record.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"

namespace {

constexpr orv_uint32_t RECORD = ORV_FS_CLIENT_DUMP_RECORD_SIZE;

void fill(orv_fs_client_cache_orvnode_t *node, struct dentry *d, orv_uint32_t kind, orv_uint8_t *r)
{
    memset(r, 0, RECORD);
    orv_kernel_fs_client_dump_put32(r, 0, ORV_KERNEL_FS_CLIENT_NAME_DUMP_TYPE);
    orv_kernel_fs_client_dump_put64(r, 8, node->obj_id.dev_id);
    orv_kernel_fs_client_dump_put64(r, 16, node->obj_id.obj_id);
    orv_kernel_fs_client_dump_put32(r, 24, node->obj_id.grp_id);
    orv_kernel_fs_client_dump_put64(r, 32, (orv_uint64_t)(uintptr_t)d);
    spin_lock(&d->d_lock);
    memcpy(r + 40, d->d_name.name, d->d_name.len < 31 ? d->d_name.len : 31);
    orv_kernel_fs_client_dump_put32(r, 72, kind);
    orv_kernel_fs_client_dump_put32(r, 76, d_unhashed(d) ? 0 : 1);
    orv_kernel_fs_client_dump_put32(r, 80, (orv_uint32_t)d->d_count.load());
    orv_kernel_fs_client_dump_put32(r, 84, d->d_flags.load());
    orv_kernel_fs_client_dump_put64(r, 88, (orv_uint64_t)(uintptr_t)(struct inode *)d->d_inode);
    orv_kernel_fs_client_dump_put64(r, 96, (orv_uint64_t)(uintptr_t)(struct dentry *)d->d_parent);
    spin_unlock(&d->d_lock);
}

/* One orvnode's walk: where it resumes, what is staged. */
struct walk {
    orv_fs_client_cache_orvnode_t *node;
    orv_fs_client_dump_ctx_t *ctx;
    orv_uint32_t staged = 0;
    struct dentry *last_alias = nullptr, *last_child = nullptr;
};

enum step { GO_ON, FLUSH, FULL, GONE };

/* Stages one record: FLUSH when the stage is full afterwards, FULL when the
 * user buffer has no room for it. */
step stage(walk &w, struct dentry *d, orv_uint32_t kind)
{
    if ((orv_uint64_t)(w.staged + 1) * RECORD > w.ctx->left)
        return FULL;
    fill(w.node, d, kind, w.ctx->scratch + (size_t)w.staged * RECORD);
    w.staged++;
    return w.staged == w.ctx->scratch_records ? FLUSH : GO_ON;
}

/* One pass under dcache_lock from the remembered place on. */
step pass(walk &w, struct inode *inode)
{
    bool seek_alias = w.last_alias != nullptr;
    struct dentry *alias;
    list_for_each_entry(alias, &inode->i_dentry, d_alias)
    {
        bool seek_child = false;
        if (seek_alias) {
            if (alias != w.last_alias)
                continue;
            seek_alias = false;
            seek_child = w.last_child != nullptr;
        } else {
            w.last_child = nullptr;
            step s = stage(w, alias, 1);
            w.last_alias = alias;
            if (s != GO_ON)
                return s;
        }
        struct dentry *child;
        list_for_each_entry(child, &alias->d_subdirs, d_child)
        {
            if (seek_child) {
                seek_child = child != w.last_child;
                continue;
            }
            step s = stage(w, child, 0);
            w.last_child = child;
            if (s != GO_ON)
                return s;
        }
        if (seek_child)
            return GONE;
    }
    return seek_alias ? GONE : GO_ON;
}

/* Copies the staged records out: false (status set) when the copy fails. */
bool flush(walk &w)
{
    if (w.staged == 0)
        return true;
    orv_status_t rc = orv_kernel_fs_client_dump_copyout(w.ctx->scratch, w.ctx->user_buf, w.staged * RECORD);
    if (rc != ORV_OK) {
        w.ctx->status = rc;
        return false;
    }
    w.ctx->user_buf += (orv_uint64_t)w.staged * RECORD;
    w.ctx->left -= w.staged * RECORD;
    w.staged = 0;
    return true;
}

} // namespace

orv_status_t orv_fs_client_cache_name_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                         orv_fs_client_dump_ctx_t *ctx)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode == nullptr || list_empty(&inode->i_dentry))
        return ORV_OK;
    walk w;
    w.node = node;
    w.ctx = ctx;
    for (;;) {
        spin_lock(&dcache_lock);
        step s = pass(w, inode);
        spin_unlock(&dcache_lock);
        if (!flush(w))
            return ORV_E_VHASH_STOP;
        if (s == FULL) {
            ctx->status = ORV_E_BUF_TOO_SMALL;
            return ORV_E_VHASH_STOP;
        }
        if (s != FLUSH)
            return ORV_OK;
    }
}
