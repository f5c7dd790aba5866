/* The kernel stand-in's inode attributes and access checks (see
 * orv_sim_vfs.h): special inodes, fillattr, the change checks and their
 * application, permissions by owner, group and capability, and the
 * character devices' open. */
#include <string.h>

#include "sim/kernel/orv_sim_vfs_internal.h"

namespace {

/* A character device opens the operations registered for its major. */
int chrdev_open(struct inode *inode, struct file *filp)
{
    const struct file_operations *fops = orv_sim_chrdev_fops(imajor(inode));
    if (fops == nullptr)
        return -ENXIO;
    if (fops->owner != nullptr && !try_module_get(fops->owner))
        return -ENXIO;
    const struct file_operations *old = filp->f_op;
    filp->f_op = fops;
    if (old != nullptr && old->owner != nullptr)
        module_put(old->owner);
    return fops->open != nullptr ? fops->open(inode, filp) : 0;
}

int no_device_open(struct inode *, struct file *) { return -ENXIO; }

const struct file_operations def_chr_fops = {.open = chrdev_open};
const struct file_operations no_device_fops = {.open = no_device_open};

} // namespace

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
    inode->i_mode = mode;
    if (S_ISCHR(mode)) {
        inode->i_fop = &def_chr_fops;
        inode->i_rdev = rdev;
    } else if (S_ISBLK(mode)) {
        inode->i_fop = &no_device_fops; /* no block devices here */
        inode->i_rdev = rdev;
    } else if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
        inode->i_fop = &no_device_fops; /* no pipes or local sockets here */
    } else {
        printk("<7>init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode, inode->i_sb->s_id,
               inode->i_ino);
    }
}

void generic_fillattr(struct inode *inode, struct kstat *stat)
{
    stat->dev = inode->i_sb->s_dev;
    stat->ino = inode->i_ino;
    stat->mode = inode->i_mode;
    stat->nlink = inode->i_nlink;
    stat->uid = inode->i_uid;
    stat->gid = inode->i_gid;
    stat->rdev = inode->i_rdev;
    stat->atime = inode->i_atime;
    stat->mtime = inode->i_mtime;
    stat->ctime = inode->i_ctime;
    stat->size = i_size_read(inode);
    stat->blocks = inode->i_blocks;
    stat->blksize = 1ul << inode->i_blkbits;
}

int in_group_p(unsigned gid)
{
    const struct cred *c = current_cred();
    if (c->fsgid == gid)
        return 1;
    for (int i = 0; i < c->group_info.ngroups; i++) {
        if (GROUP_AT(&c->group_info, i) == gid)
            return 1;
    }
    return 0;
}

int is_owner_or_cap(const struct inode *inode) { return current_fsuid() == inode->i_uid || capable(CAP_FOWNER); }

struct timespec current_fs_time(struct super_block *sb)
{
    struct timespec now = current_kernel_time();
    uint32_t gran = sb != nullptr && sb->s_time_gran != 0 ? sb->s_time_gran : 1;
    now.tv_nsec -= now.tv_nsec % gran;
    return now;
}

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
    if (inode->i_size < offset) {
        unsigned long limit = current->signal->rlim[RLIMIT_FSIZE].rlim_cur;
        if (limit != RLIM_INFINITY && (unsigned long)offset > limit) {
            send_sig(SIGXFSZ, current, 0);
            return -EFBIG;
        }
        if (offset > inode->i_sb->s_maxbytes)
            return -EFBIG;
    }
    return 0;
}

int inode_change_ok(const struct inode *inode, struct iattr *attr)
{
    unsigned int valid = attr->ia_valid;
    if (valid & ATTR_SIZE) {
        int error = inode_newsize_ok(inode, attr->ia_size);
        if (error != 0)
            return error;
    }
    if (valid & ATTR_FORCE)
        return 0;
    if ((valid & ATTR_UID) && (current_fsuid() != inode->i_uid || attr->ia_uid != inode->i_uid) &&
        !capable(CAP_CHOWN))
        return -EPERM;
    if ((valid & ATTR_GID) &&
        (current_fsuid() != inode->i_uid || (!in_group_p(attr->ia_gid) && attr->ia_gid != inode->i_gid)) &&
        !capable(CAP_CHOWN))
        return -EPERM;
    if (valid & ATTR_MODE) {
        if (!is_owner_or_cap(inode))
            return -EPERM;
        unsigned gid = (valid & ATTR_GID) ? attr->ia_gid : inode->i_gid;
        if (!in_group_p(gid) && !capable(CAP_FSETID))
            attr->ia_mode &= ~S_ISGID;
    }
    if ((valid & (ATTR_MTIME_SET | ATTR_ATIME_SET)) && !is_owner_or_cap(inode))
        return -EPERM;
    return 0;
}

int vmtruncate(struct inode *inode, loff_t offset)
{
    int error = inode_newsize_ok(inode, offset);
    if (error != 0)
        return error;
    i_size_write(inode, offset);
    /* mapped pages past the end go first: a store there faults (SIGBUS) */
    unmap_mapping_range(inode->i_mapping, offset + PAGE_SIZE - 1, 0, 1);
    truncate_inode_pages(inode->i_mapping, offset);
    if (inode->i_op != nullptr && inode->i_op->truncate != nullptr)
        inode->i_op->truncate(inode);
    return 0;
}

int inode_setattr(struct inode *inode, struct iattr *attr)
{
    unsigned int valid = attr->ia_valid;
    if ((valid & ATTR_SIZE) && attr->ia_size != i_size_read(inode)) {
        int error = vmtruncate(inode, attr->ia_size);
        if (error != 0)
            return error;
    }
    if (valid & ATTR_UID)
        inode->i_uid = attr->ia_uid;
    if (valid & ATTR_GID)
        inode->i_gid = attr->ia_gid;
    if (valid & ATTR_ATIME)
        inode->i_atime = attr->ia_atime;
    if (valid & ATTR_MTIME)
        inode->i_mtime = attr->ia_mtime;
    if (valid & ATTR_CTIME)
        inode->i_ctime = attr->ia_ctime;
    if (valid & ATTR_MODE) {
        umode_t mode = attr->ia_mode;
        if (!in_group_p(inode->i_gid) && !capable(CAP_FSETID))
            mode &= ~S_ISGID;
        inode->i_mode = mode;
    }
    mark_inode_dirty(inode);
    return 0;
}

int generic_permission(struct inode *inode, int mask, int (*check_acl)(struct inode *, int))
{
    umode_t mode = inode->i_mode;
    if (current_fsuid() == inode->i_uid) {
        mode >>= 6;
    } else {
        if (check_acl != nullptr && (mode & S_IRWXG)) {
            int error = check_acl(inode, mask);
            if (error == -EACCES)
                goto check_capabilities;
            if (error != -EAGAIN)
                return error;
        }
        if (in_group_p(inode->i_gid))
            mode >>= 3;
    }
    if (((mask & ~mode) & (MAY_READ | MAY_WRITE | MAY_EXEC)) == 0)
        return 0;
check_capabilities:
    if (!(mask & MAY_EXEC) || (inode->i_mode & S_IXUGO) || S_ISDIR(inode->i_mode)) {
        if (capable(CAP_DAC_OVERRIDE))
            return 0;
    }
    if (mask == MAY_READ || (S_ISDIR(inode->i_mode) && !(mask & MAY_WRITE))) {
        if (capable(CAP_DAC_READ_SEARCH))
            return 0;
    }
    return -EACCES;
}

int inode_permission(struct inode *inode, int mask)
{
    if (mask & MAY_WRITE) {
        umode_t mode = inode->i_mode;
        if (IS_RDONLY(inode) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
            return -EROFS;
        if (IS_IMMUTABLE(inode))
            return -EACCES;
    }
    if (inode->i_op != nullptr && inode->i_op->permission != nullptr)
        return inode->i_op->permission(inode, mask);
    return generic_permission(inode, mask, nullptr);
}

int notify_change(struct dentry *dentry, struct iattr *attr)
{
    struct inode *inode = dentry->d_inode;
    struct timespec now = current_fs_time(inode->i_sb);
    unsigned int valid = attr->ia_valid;
    if ((valid & (ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_ATIME_SET | ATTR_MTIME_SET)) &&
        (IS_IMMUTABLE(inode) || IS_APPEND(inode)))
        return -EPERM;
    attr->ia_ctime = now;
    if (!(valid & ATTR_ATIME_SET))
        attr->ia_atime = now;
    if (!(valid & ATTR_MTIME_SET))
        attr->ia_mtime = now;
    if (valid & ATTR_KILL_SUID) {
        attr->ia_valid &= ~ATTR_KILL_SUID;
        if (inode->i_mode & S_ISUID) {
            if (!(attr->ia_valid & ATTR_MODE)) {
                attr->ia_valid |= ATTR_MODE;
                attr->ia_mode = inode->i_mode;
            }
            attr->ia_mode &= ~S_ISUID;
        }
    }
    if (valid & ATTR_KILL_SGID) {
        attr->ia_valid &= ~ATTR_KILL_SGID;
        if ((inode->i_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
            if (!(attr->ia_valid & ATTR_MODE)) {
                attr->ia_valid |= ATTR_MODE;
                attr->ia_mode = inode->i_mode;
            }
            attr->ia_mode &= ~S_ISGID;
        }
    }
    attr->ia_valid &= ~ATTR_KILL_PRIV;
    if (!attr->ia_valid)
        return 0;
    if (inode->i_op != nullptr && inode->i_op->setattr != nullptr)
        return inode->i_op->setattr(dentry, attr);
    int error = inode_change_ok(inode, attr);
    if (error == 0)
        error = inode_setattr(inode, attr);
    return error;
}

int vfs_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
    struct inode *inode = dentry->d_inode;
    if (inode->i_op != nullptr && inode->i_op->getattr != nullptr)
        return inode->i_op->getattr(mnt, dentry, stat);
    generic_fillattr(inode, stat);
    return 0;
}

int vfs_statfs(struct dentry *dentry, struct kstatfs *buf)
{
    if (dentry->d_sb->s_op == nullptr || dentry->d_sb->s_op->statfs == nullptr)
        return -ENOSYS;
    memset(buf, 0, sizeof(*buf));
    int error = dentry->d_sb->s_op->statfs(dentry, buf);
    if (error == 0 && buf->f_frsize == 0)
        buf->f_frsize = buf->f_bsize;
    return error;
}
