/* Reading symbolic links (see orv_kernel_fs_client_symlink.h). */
#include "fs/client/linux/orv_kernel_fs_client_symlink.h"

#include "common/orv_mem.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_vfs_frame.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_symlink_read.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"

namespace {

constexpr orv_uint32_t TARGET_MAX = ORV_KERNEL_FS_CLIENT_SYMLINK_FOLLOW_BUF - 1;

int symlink_refuse(orv_status_t status, int err)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, err, &rollback);
    return -err;
}

/* The link's target into dest (kernel memory), at most len bytes: the
 * count, or -errno. The engine itself counts every read of a target. */
int read_target(struct dentry *dentry, orv_uint8_t *dest, orv_uint32_t len)
{
    struct inode *inode = dentry->d_inode;
    if (!S_ISLNK(inode->i_mode))
        return symlink_refuse(ORV_E_INVAL, EOPNOTSUPP);
    orv_fs_client_cache_orvnode_t *link = orv_kernel_fs_client_orvnode_of(inode);
    orv_kernel_fs_client_vfs_frame_t f;
    /* The engine takes the attribute fetch's extra state when it needs it. */
    int err = orv_kernel_fs_client_vfs_frame_begin(&f, nullptr, nullptr, ORV_FS_CLIENT_OP__SYMLINK__READ,
                                                   ORV_FS_CLIENT_OP__DEFERRED_USE);
    if (err != 0)
        return err;
    f.pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = link;
    orv_status_t rc = orv_sys_fs_client_orvnode_vfs_level_lock(link, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE);
    if (rc != ORV_OK)
        return orv_kernel_fs_client_vfs_frame_end(
            &f, ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(&f, rc, ERESTARTSYS, ORV_TRUE));
    if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) == 0) {
        f.pa->op_word0 = 0;
        f.pa->offset = 0;
        f.pa->length = 0;
        f.pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
        rc = orv_fs_client_coherent_get(f.pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr, nullptr, nullptr);
        if (rc == ORV_OK) {
            orv_fs_client_llapi_readlink_t *g = orv_fs_client_llapi_readlink_of(f.pa);
            g->dest = dest;
            g->dest_len = len;
            rc = orv_fs_client_llapi_symlink_read(f.pa, nullptr);
            if (rc == ORV_OK)
                err = (int)g->copied;
        }
        if (rc != ORV_OK)
            err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
    }
    orv_kernel_fs_client_vfs_frame_unwind(&f);
    orv_sys_fs_client_orvnode_vfs_level_unlock(link);
    return orv_kernel_fs_client_vfs_frame_end(&f, err);
}

} // namespace

int orv_kernel_fs_client_symlink_iops_readlink(struct dentry *dentry, char *buffer, int buflen)
{
    if (buflen <= 0)
        return -EINVAL;
    /* A kernel caller (the NFS server) hands kernel memory: the target
     * goes there directly. */
    if (segment_eq(get_fs(), KERNEL_DS))
        return read_target(dentry, reinterpret_cast<orv_uint8_t *>(buffer), (orv_uint32_t)buflen);
    /* User memory is reached only through the copy: the target is read
     * into kernel memory first (it is never longer than the follow's). */
    const orv_uint32_t len = (orv_uint32_t)buflen < TARGET_MAX ? (orv_uint32_t)buflen : TARGET_MAX;
    auto *bounce = static_cast<orv_uint8_t *>(orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN));
    if (bounce == nullptr)
        return symlink_refuse(ORV_E_NOMEM, ENOMEM);
    int n = read_target(dentry, bounce, len);
    if (n > 0 && copy_to_user(buffer, bounce, (unsigned long)n) != 0)
        n = -EFAULT;
    orv_free(bounce, len, ORV_MEM_POOL_ID__ORV_MAIN);
    return n;
}

void *orv_kernel_fs_client_symlink_iops_follow_link(struct dentry *dentry, struct nameidata *nd)
{
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__symlink_follow);
    if (!S_ISLNK(dentry->d_inode->i_mode))
        return ERR_PTR(symlink_refuse(ORV_E_INVAL, EOPNOTSUPP));
    auto *buf = static_cast<char *>(orv_malloc(ORV_KERNEL_FS_CLIENT_SYMLINK_FOLLOW_BUF, ORV_MEM_POOL_ID__ORV_MAIN));
    if (buf == nullptr)
        return ERR_PTR(symlink_refuse(ORV_E_NOMEM, ENOMEM));
    /* At most 4095 bytes of target, so that the terminator fits: a longer
     * target is refused by the read (ENAMETOOLONG), never cut. */
    const int n = read_target(dentry, reinterpret_cast<orv_uint8_t *>(buf), TARGET_MAX);
    if (n < 0) {
        orv_free(buf, ORV_KERNEL_FS_CLIENT_SYMLINK_FOLLOW_BUF, ORV_MEM_POOL_ID__ORV_MAIN);
        return ERR_PTR(n);
    }
    buf[n] = '\0';
    nd_set_link(nd, buf);
    return nullptr;
}

void orv_kernel_fs_client_symlink_iops_put_link(struct dentry *, struct nameidata *nd, void *)
{
    char *buf = nd_get_link(nd);
    if (buf != nullptr && !IS_ERR(buf))
        orv_free(buf, ORV_KERNEL_FS_CLIENT_SYMLINK_FOLLOW_BUF, ORV_MEM_POOL_ID__ORV_MAIN);
}
