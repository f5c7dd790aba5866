/* The kernel stand-in's export layer (see orv_sim_vfs.h): what the NFS
 * server asks of a file system's export operations, a handle from a
 * dentry and a dentry from a handle, with a disconnected directory
 * reconnected to its parents by get_parent and get_name. */
#include <string.h>

#include "sim/kernel/orv_sim_vfs_internal.h"

int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable)
{
    const struct export_operations *nop = dentry->d_sb->s_export_op;
    if (nop == nullptr)
        return -EINVAL;
    if (nop->encode_fh != nullptr)
        return nop->encode_fh(dentry, fid->raw, max_len, connectable);
    /* the default: inode number and generation */
    if (*max_len < 2) {
        *max_len = 2;
        return FILEID_INVALID;
    }
    fid->i32.ino = (uint32_t)dentry->d_inode->i_ino;
    fid->i32.gen = dentry->d_inode->i_generation;
    *max_len = 2;
    return FILEID_INO32_GEN;
}

namespace {

/* Clears the disconnected flag of a dentry and its ancestors. */
void mark_connected(struct dentry *d)
{
    spin_lock(&dcache_lock);
    for (;;) {
        spin_lock(&d->d_lock);
        d->d_flags &= ~DCACHE_DISCONNECTED;
        spin_unlock(&d->d_lock);
        if (IS_ROOT(d))
            break;
        d = d->d_parent;
    }
    spin_unlock(&dcache_lock);
}

/* Connects a disconnected directory dentry: while the top of its chain of
 * parents is not the block's root, that top is found in its parent
 * (get_parent), named there (get_name) and looked up, which splices it in
 * below its parent. */
int reconnect_path(struct vfsmount *mnt, struct dentry *target)
{
    const struct export_operations *nop = mnt->mnt_sb->s_export_op;
    for (int rounds = 0; rounds < 1000; rounds++) {
        spin_lock(&dcache_lock);
        struct dentry *top = target;
        while (!IS_ROOT(top))
            top = top->d_parent;
        dget(top);
        spin_unlock(&dcache_lock);
        if (top == mnt->mnt_sb->s_root) {
            dput(top);
            mark_connected(target);
            return 0;
        }
        struct dentry *parent = nop->get_parent(top);
        if (IS_ERR(parent)) {
            dput(top);
            return (int)PTR_ERR(parent);
        }
        char name[NAME_MAX_LEN + 1];
        int err = nop->get_name(parent, name, top);
        if (err == 0) {
            mutex_lock(&parent->d_inode->i_mutex);
            struct dentry *found = lookup_one_len(name, parent, (int)strlen(name));
            mutex_unlock(&parent->d_inode->i_mutex);
            if (IS_ERR(found)) {
                err = (int)PTR_ERR(found);
            } else {
                if (found != top)
                    err = -ESTALE; /* the name no longer leads there */
                dput(found);
            }
        }
        dput(parent);
        dput(top);
        if (err != 0)
            return err;
    }
    return -ESTALE;
}

} // namespace

struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len, int fileid_type,
                                  int (*acceptable)(void *, struct dentry *), void *context)
{
    const struct export_operations *nop = mnt->mnt_sb->s_export_op;
    if (nop == nullptr || nop->fh_to_dentry == nullptr)
        return (struct dentry *)ERR_PTR(-ESTALE);
    struct dentry *result = nop->fh_to_dentry(mnt->mnt_sb, fid, fh_len, fileid_type);
    if (result == nullptr)
        return (struct dentry *)ERR_PTR(-ESTALE);
    if (IS_ERR(result))
        return result;
    if (S_ISDIR(result->d_inode->i_mode) && (result->d_flags & DCACHE_DISCONNECTED) && nop->get_parent != nullptr &&
        nop->get_name != nullptr) {
        int err = reconnect_path(mnt, result);
        if (err != 0) {
            dput(result);
            return (struct dentry *)ERR_PTR(err);
        }
    }
    if (acceptable != nullptr && !acceptable(context, result)) {
        dput(result);
        return (struct dentry *)ERR_PTR(-EACCES);
    }
    return result;
}
