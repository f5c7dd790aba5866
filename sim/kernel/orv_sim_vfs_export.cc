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

/* Connects a disconnected directory dentry: each ancestor up to a
 * connected one (or the root) is found by get_parent, named by get_name
 * and looked up in its parent, which splices the alias in. */
int reconnect_path(struct vfsmount *mnt, struct dentry *target)
{
    const struct export_operations *nop = mnt->mnt_sb->s_export_op;
    for (int rounds = 0; rounds < 1000; rounds++) {
        if (!(target->d_flags & DCACHE_DISCONNECTED))
            return 0;
        /* the topmost disconnected ancestor */
        struct dentry *pd = dget(target);
        spin_lock(&dcache_lock);
        while (!IS_ROOT(pd) && (pd->d_parent->d_flags & DCACHE_DISCONNECTED)) {
            struct dentry *parent = pd->d_parent;
            dget(parent);
            spin_unlock(&dcache_lock);
            dput(pd);
            pd = parent;
            spin_lock(&dcache_lock);
        }
        spin_unlock(&dcache_lock);
        if (!IS_ROOT(pd) || pd == mnt->mnt_sb->s_root) {
            /* connected above: the flag goes */
            spin_lock(&dcache_lock);
            spin_lock(&pd->d_lock);
            pd->d_flags &= ~DCACHE_DISCONNECTED;
            spin_unlock(&pd->d_lock);
            spin_unlock(&dcache_lock);
            dput(pd);
            continue;
        }
        struct dentry *ppd = nop->get_parent(pd);
        if (IS_ERR(ppd)) {
            dput(pd);
            return (int)PTR_ERR(ppd);
        }
        char name[NAME_MAX_LEN + 1];
        int err = nop->get_name(ppd, name, pd);
        if (err == 0) {
            mutex_lock(&ppd->d_inode->i_mutex);
            struct dentry *npd = lookup_one_len(name, ppd, (int)strlen(name));
            mutex_unlock(&ppd->d_inode->i_mutex);
            if (IS_ERR(npd))
                err = (int)PTR_ERR(npd);
            else {
                if (npd != pd)
                    err = -ESTALE; /* the name no longer leads there */
                dput(npd);
            }
        }
        dput(ppd);
        dput(pd);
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
