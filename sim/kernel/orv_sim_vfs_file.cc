/* The kernel stand-in's open files and descriptor tables (see
 * orv_sim_vfs.h): a table per task (shared with CLONE_FILES) holding files
 * of every kind; the open path of the kernel (walk, create, checks,
 * truncation, the inode's operations); flush and release at close; the
 * llseek, readdir and write-bound helpers. */
#include <string.h>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Carries a path to an open file and back. filp_open_at_depth looks the name up or creates it,
// may_open checks and truncates, and dentry_open builds the file with a count of 1 and runs the
// inode's open operation. A descriptor can be reserved first and filled later by fd_install, so an
// unfinished open holds its number without fget seeing a file there. Closing empties the slot,
// filp_close flushes and drops one reference, and the last fput runs release.
struct dentry *orv_sim_lookup_hash(struct nameidata *nd);

/* ---- descriptor tables --------------------------------------------------------------- */

namespace {

struct files_struct *new_files(void)
{
    auto *f = new files_struct();
    memset((void *)f, 0, sizeof(*f));
    f->count.store(1);
    spin_lock_init(&f->file_lock);
    return f;
}

void put_files(struct files_struct *files)
{
    // fetch_sub gives the count before the drop: of two sharers the first sees 2 and leaves, the
    // second sees 1 and closes the files. The loop takes no lock because it runs for the last
    // holder.
    if (files->count.fetch_sub(1) != 1)
        return;
    for (int fd = 0; fd < ORV_SIM_NR_OPEN; fd++) {
        struct file *f = files->fd[fd];
        files->fd[fd] = nullptr;
        if (f != nullptr)
            filp_close(f, files);
    }
    delete files;
}

} // namespace

struct files_struct *orv_sim_task_files(struct task_struct *task)
{
    if (task->files == nullptr)
        task->files = new_files();
    return task->files;
}

void orv_sim_unshare_files(void)
{
    struct task_struct *t = current;
    struct files_struct *old = t->files;
    // The task goes on with an empty table, not a copy of the old one. It is in place before
    // put_files, so flush and release already run with it.
    t->files = new_files();
    if (old != nullptr)
        put_files(old);
}

void orv_sim_exit_files(struct task_struct *task)
{
    struct files_struct *files = task->files;
    task->files = nullptr;
    if (files != nullptr)
        put_files(files);
}

// With share both tasks use one table, and a close in one shows in the other. Without it the child
// gets its own slots for the same files, each with one more reference: closes are separate, but
// f_pos and f_flags stay common.
void orv_sim_share_files(struct task_struct *parent, struct task_struct *child, bool share)
{
    struct files_struct *from = orv_sim_task_files(parent);
    if (share) {
        from->count.fetch_add(1);
        child->files = from;
        return;
    }
    struct files_struct *copy = new_files();
    spin_lock(&from->file_lock);
    for (int fd = 0; fd < ORV_SIM_NR_OPEN; fd++) {
        copy->fd[fd] = from->fd[fd];
        if (copy->fd[fd] != nullptr)
            copy->fd[fd]->f_count.fetch_add(1);
    }
    spin_unlock(&from->file_lock);
    child->files = copy;
}

// Returns the lowest number neither open nor reserved: with files at 0 and 1 and a reservation at
// 2 it gives 3. The caller must follow with fd_install or put_unused_fd, or the number stays
// taken.
int get_unused_fd_flags(int)
{
    struct files_struct *files = orv_sim_task_files(current);
    spin_lock(&files->file_lock);
    for (int fd = 0; fd < ORV_SIM_NR_OPEN; fd++) {
        if (files->fd[fd] == nullptr && !files->reserved[fd]) {
            files->reserved[fd] = 1;
            spin_unlock(&files->file_lock);
            return fd;
        }
    }
    spin_unlock(&files->file_lock);
    return -EMFILE;
}

int get_unused_fd(void) { return get_unused_fd_flags(0); }

void put_unused_fd(unsigned int fd)
{
    struct files_struct *files = orv_sim_task_files(current);
    spin_lock(&files->file_lock);
    files->reserved[fd] = 0;
    spin_unlock(&files->file_lock);
}

// Hands the caller's reference to the table, which drops it at close. The reservation ends and the
// slot fills in one hold of the lock, so no search sees the number free in between.
void fd_install(unsigned int fd, struct file *file)
{
    struct files_struct *files = orv_sim_task_files(current);
    spin_lock(&files->file_lock);
    files->reserved[fd] = 0;
    files->fd[fd] = file;
    spin_unlock(&files->file_lock);
}

struct file *fget(unsigned int fd)
{
    if (fd >= ORV_SIM_NR_OPEN)
        return nullptr;
    struct files_struct *files = orv_sim_task_files(current);
    spin_lock(&files->file_lock);
    struct file *f = files->fd[fd];
    // Taken while the lock keeps the slot filled; after the unlock a close in another thread could
    // drop the last reference.
    if (f != nullptr)
        f->f_count.fetch_add(1);
    spin_unlock(&files->file_lock);
    return f;
}

long sys_close(unsigned int fd)
{
    if (fd >= ORV_SIM_NR_OPEN)
        return -EBADF;
    struct files_struct *files = orv_sim_task_files(current);
    spin_lock(&files->file_lock);
    struct file *f = files->fd[fd];
    // Emptied under the lock, so of two threads closing one number, one gets the file and the
    // other -EBADF.
    files->fd[fd] = nullptr;
    spin_unlock(&files->file_lock);
    if (f == nullptr)
        return -EBADF;
    long ret = filp_close(f, files);
    // The slot is already empty, so a restarted close would fail or hit a file opened under the
    // number since; the restart codes become -EINTR.
    if (ret == -ERESTARTSYS || ret == -ERESTARTNOINTR || ret == -ERESTARTNOHAND || ret == -ERESTART_RESTARTBLOCK)
        ret = -EINTR;
    return ret;
}

/* ---- files ---------------------------------------------------------------------------- */

struct file *get_empty_filp(void)
{
    auto *f = new file();
    memset((void *)f, 0, sizeof(*f));
    f->f_count.store(1);
    spin_lock_init(&f->f_lock);
    mutex_init(&f->f_pos_lock);
    f->f_cred = current_cred();
    return f;
}

// Keeps what the last release on this thread returned, since fput returns nothing. A file without
// a release operation leaves the older value in place.
thread_local int orv_sim_vfs_release_result = 0;

void fput(struct file *file)
{
    long before = file->f_count.fetch_sub(1);
    if (before <= 0)
        orv_sim_vfs_bug("fput of a file with count %ld", before);
    if (before != 1)
        return;
    struct dentry *dentry = file->f_path.dentry;
    struct inode *inode = dentry != nullptr ? (struct inode *)dentry->d_inode : nullptr;
    const struct file_operations *fop = file->f_op;
    if (inode != nullptr)
        locks_remove_flock(file);
    // Release runs while the path, inode and module are still held, as it may use them all. The
    // path goes last because it keeps the inode.
    if (fop != nullptr && fop->release != nullptr)
        orv_sim_vfs_release_result = fop->release(inode, file);
    if (inode != nullptr && (file->f_mode & FMODE_WRITE))
        inode->i_writecount.fetch_sub(1);
    if (fop != nullptr)
        module_put(fop->owner);
    if (dentry != nullptr)
        path_put(&file->f_path);
    delete file;
}

// Runs for each descriptor closed, even when other references remain: flush is called each time,
// release only from the last fput. The result is flush's alone. id is the owner whose POSIX locks
// go; sys_close and put_files pass the descriptor table.
int filp_close(struct file *filp, fl_owner_t id)
{
    if (file_count(filp) == 0) {
        printk("<3>VFS: Close: file count is 0\n");
        return 0;
    }
    int retval = 0;
    if (filp->f_op != nullptr && filp->f_op->flush != nullptr)
        retval = filp->f_op->flush(filp, id);
    if (filp->f_path.dentry != nullptr)
        locks_remove_posix(filp, id);
    fput(filp);
    return retval;
}

// Takes over the caller's references on dentry and mnt: the file keeps them on success and each
// failure path drops them, so the caller must not put them again.
struct file *dentry_open(struct dentry *dentry, struct vfsmount *mnt, int flags, const struct cred *cred)
{
    struct file *f = get_empty_filp();
    if (f == nullptr) {
        dput(dentry);
        mntput(mnt);
        return (struct file *)ERR_PTR(-ENFILE);
    }
    struct inode *inode = dentry->d_inode;
    f->f_cred = cred;
    f->f_flags = (unsigned)flags;
    /* As 2.6.32: every open of a path may seek, pread and pwrite. */
    f->f_mode = FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
    int acc = flags & O_ACCMODE;
    if (acc == O_RDONLY || acc == O_RDWR)
        f->f_mode |= FMODE_READ;
    if (acc == O_WRONLY || acc == O_RDWR)
        f->f_mode |= FMODE_WRITE;
    f->f_path.dentry = dentry;
    f->f_path.mnt = mnt;
    f->f_pos = 0;
    f->f_mapping = inode->i_mapping;
    const struct file_operations *fop = inode->i_fop;
    // Without its module the file opens with no operations, so f_op can be null and users test it
    // first, as fput and vfs_readdir do.
    if (fop != nullptr && !try_module_get(fop->owner))
        fop = nullptr;
    f->f_op = fop;
    if (f->f_mode & FMODE_WRITE)
        inode->i_writecount.fetch_add(1);
    if (f->f_op != nullptr && f->f_op->open != nullptr) {
        int error = f->f_op->open(inode, f);
        if (error != 0) {
            if (f->f_mode & FMODE_WRITE)
                inode->i_writecount.fetch_sub(1);
            if (f->f_op != nullptr)
                module_put(f->f_op->owner);
            path_put(&f->f_path);
            // Deleted directly, as fput would call release for an open that failed.
            delete f;
            return (struct file *)ERR_PTR(error);
        }
    }
    f->f_flags &= ~(unsigned)(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
    return f;
}

/* ---- open ---------------------------------------------------------------------------- */

namespace {

// Truncates last, once the checks here have passed. A file just created comes with acc_mode 0 and
// without O_TRUNC, so it skips the write checks and the truncation.
int may_open(struct path *path, int acc_mode, int flag)
{
    struct inode *inode = path->dentry->d_inode;
    if (inode == nullptr)
        return -ENOENT;
    if (S_ISLNK(inode->i_mode))
        return -ELOOP;
    if (S_ISDIR(inode->i_mode) && (acc_mode & MAY_WRITE))
        return -EISDIR;
    if (S_ISFIFO(inode->i_mode) || S_ISSOCK(inode->i_mode)) {
        flag &= ~O_TRUNC;
    } else if ((S_ISBLK(inode->i_mode) || S_ISCHR(inode->i_mode)) && (path->mnt->mnt_flags & MNT_NODEV)) {
        return -EACCES;
    }
    int error = inode_permission(inode, acc_mode);
    if (error != 0)
        return error;
    if ((acc_mode & MAY_WRITE) && (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))) {
        error = orv_sim_mnt_want_write(path->mnt);
        if (error != 0)
            return error;
    }
    // An append-only inode takes writers only with O_APPEND and no truncation: O_WRONLY gives
    // -EPERM, O_WRONLY | O_APPEND passes, and adding O_TRUNC gives -EPERM again.
    if (IS_APPEND(inode)) {
        if ((flag & O_ACCMODE) != O_RDONLY && !(flag & O_APPEND))
            return -EPERM;
        if (flag & O_TRUNC)
            return -EPERM;
    }
    if ((flag & O_TRUNC) && S_ISREG(inode->i_mode)) {
        struct iattr attr;
        memset(&attr, 0, sizeof(attr));
        attr.ia_size = 0;
        attr.ia_valid = ATTR_SIZE | ATTR_MTIME | ATTR_CTIME | ATTR_OPEN;
        mutex_lock(&inode->i_mutex);
        error = notify_change(path->dentry, &attr);
        mutex_unlock(&inode->i_mutex);
    }
    return error;
}

int acc_mode_of(int flags)
{
    int acc = flags & O_ACCMODE;
    int mode = 0;
    if (acc == O_RDONLY || acc == O_RDWR)
        mode |= MAY_READ;
    if (acc == O_WRONLY || acc == O_RDWR)
        mode |= MAY_WRITE;
    // Truncation changes the file, so it needs write permission even with read access: O_RDONLY |
    // O_TRUNC gives MAY_READ | MAY_WRITE.
    if (flags & O_TRUNC)
        mode |= MAY_WRITE;
    if (flags & O_APPEND)
        mode |= MAY_APPEND;
    return mode;
}

} // namespace

namespace {
struct file *filp_open_at_depth(const char *pathname, int flags, int mode, int links);

/* A create through a link names the link's target instead (made when it
 * is missing, as the kernel's open does for a dangling link): its path,
 * the link's text from the link's directory. */
struct file *create_through_link(const char *pathname, struct path *link, int flags, int mode, int links)
{
    // Ends a cycle of links, such as a to b and b to a, since each one followed adds 1 to links.
    if (links >= MAX_NESTED_LINKS)
        return (struct file *)ERR_PTR(-ELOOP);
    char *text = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
    char *next = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
    struct file *f = (struct file *)ERR_PTR(-ENOMEM);
    if (text != nullptr && next != nullptr) {
        const int error = orv_sim_link_text(link, text, PATH_MAX);
        const char *slash = strrchr(pathname, '/');
        // Length of the part of pathname to keep. For "/a/b/link" with text "c" the last slash is
        // at 4, so dir is 5 and next becomes "/a/b/c". Absolute text, or a pathname without a
        // slash, gives 0 and the text stands alone.
        const size_t dir = text[0] == '/' || slash == nullptr ? 0 : (size_t)(slash - pathname) + 1;
        int leaves = error != 0 ? 0 : orv_sim_link_leaves(link, text, "");
        if (error != 0 || leaves != 0)
            f = (struct file *)ERR_PTR(error != 0 ? error : leaves);
        else if (dir + strlen(text) >= PATH_MAX)
            f = (struct file *)ERR_PTR(-ENAMETOOLONG);
        else {
            memcpy(next, pathname, dir);
            strcpy(next + dir, text);
            f = filp_open_at_depth(next, flags, mode, links + 1);
        }
    }
    kfree(text);
    kfree(next);
    return f;
}

// Without O_CREAT the walk resolves the whole path. With it the walk stops at the parent, and the
// last name is looked up here: a missing one is created, and a link goes to create_through_link,
// which calls back one level deeper. On success nd.path's references pass to dentry_open; each
// error exit after the walk must put them itself.
struct file *filp_open_at_depth(const char *pathname, int flags, int mode, int links)
{
    struct nameidata nd;
    int acc_mode = acc_mode_of(flags);
    int error;
    if (!(flags & O_CREAT)) {
        unsigned lookup = (flags & O_NOFOLLOW) ? 0 : LOOKUP_FOLLOW;
        if (flags & O_DIRECTORY)
            lookup |= LOOKUP_DIRECTORY;
        error = path_lookup(pathname, lookup | LOOKUP_OPEN, &nd);
        if (error != 0)
            return (struct file *)ERR_PTR(error);
        goto opened;
    }
    error = path_lookup(pathname, LOOKUP_PARENT | LOOKUP_OPEN | LOOKUP_CREATE | ((flags & O_EXCL) ? LOOKUP_EXCL : 0),
                        &nd);
    if (error != 0)
        return (struct file *)ERR_PTR(error);
    // The last part must be a plain name that ends the string: "d/.." is not LAST_NORM, and in
    // "d/x/" a slash follows the name, so both give -EISDIR.
    if (nd.last_type != LAST_NORM || nd.last.name[nd.last.len] != '\0') {
        path_put(&nd.path);
        return (struct file *)ERR_PTR(-EISDIR);
    }
    {
        struct dentry *dir = nd.path.dentry;
        nd.intent.open.flags = flags;
        nd.intent.open.create_mode = mode;
        // Held over lookup and create, so two tasks creating one name cannot both find it missing.
        mutex_lock(&dir->d_inode->i_mutex);
        struct dentry *dentry = orv_sim_lookup_hash(&nd);
        if (IS_ERR(dentry)) {
            mutex_unlock(&dir->d_inode->i_mutex);
            path_put(&nd.path);
            return (struct file *)dentry;
        }
        if (dentry->d_inode == nullptr) {
            // Asked only when something has to be made, so O_CREAT on an existing file still
            // allows reading on a read-only mount.
            error = orv_sim_mnt_want_write(nd.path.mnt);
            if (error == 0)
                error = vfs_create(dir->d_inode, dentry, mode & ~current->fs->umask, &nd);
            mutex_unlock(&dir->d_inode->i_mutex);
            if (error != 0) {
                dput(dentry);
                path_put(&nd.path);
                return (struct file *)ERR_PTR(error);
            }
            // Only the dentry changes: the new file's reference replaces the parent's, and the
            // mount reference is kept.
            dput(nd.path.dentry);
            nd.path.dentry = dentry;
            acc_mode = 0; /* a file just made opens as asked */
            flags &= ~O_TRUNC;
            goto checked;
        }
        mutex_unlock(&dir->d_inode->i_mutex);
        // Tested before links are looked at, so a link under this name, dangling or not, gives
        // -EEXIST.
        if (flags & O_EXCL) {
            dput(dentry);
            path_put(&nd.path);
            return (struct file *)ERR_PTR(-EEXIST);
        }
        // found has its own mount reference, because crossing a mount may change both halves of
        // the path while nd.path still has to be put as it was.
        struct path found = {mntget(nd.path.mnt), dentry};
        orv_sim_follow_mount(&found);
        if (found.dentry->d_inode->i_op->follow_link != nullptr) {
            if (flags & O_NOFOLLOW) {
                path_put(&found);
                path_put(&nd.path);
                return (struct file *)ERR_PTR(-ELOOP);
            }
            struct file *f = create_through_link(pathname, &found, flags, mode, links);
            path_put(&found);
            path_put(&nd.path);
            return f;
        }
        path_put(&nd.path);
        nd.path = found;
        // O_CREAT on an existing directory is refused even for reading.
        if (S_ISDIR(found.dentry->d_inode->i_mode)) {
            path_put(&nd.path);
            return (struct file *)ERR_PTR(-EISDIR);
        }
    }
opened:
    if ((flags & O_NOFOLLOW) && S_ISLNK(nd.path.dentry->d_inode->i_mode)) {
        path_put(&nd.path);
        return (struct file *)ERR_PTR(-ELOOP);
    }
checked:
    error = may_open(&nd.path, acc_mode, flags);
    if (error != 0) {
        path_put(&nd.path);
        return (struct file *)ERR_PTR(error);
    }
    return dentry_open(nd.path.dentry, nd.path.mnt, flags, current_cred());
}
} // namespace

struct file *orv_sim_do_filp_open(const char *pathname, int flags, int mode)
{
    return filp_open_at_depth(pathname, flags, mode, 0);
}

/* ---- helpers of the file operations ---------------------------------------------------- */

loff_t generic_file_llseek_unlocked(struct file *file, loff_t offset, int origin)
{
    struct inode *inode =
        file->f_mapping != nullptr ? file->f_mapping->host : (struct inode *)file->f_path.dentry->d_inode;
    /* A sum past the largest offset is refused like a negative one (the
     * kernel's wraps; a signed overflow here is undefined). */
    switch (origin) {
    // With size 100, offset -10 gives 90, while -101 gives -1 and is refused by the range check
    // below.
    case SEEK_END:
        if (__builtin_add_overflow(offset, i_size_read(inode), &offset))
            return -EINVAL;
        break;
    case SEEK_CUR:
        if (offset == 0)
            return file->f_pos;
        if (__builtin_add_overflow(offset, file->f_pos, &offset))
            return -EINVAL;
        break;
    case SEEK_SET:
        break;
    default:
        return -EINVAL;
    }
    if (offset < 0 || offset > inode->i_sb->s_maxbytes)
        return -EINVAL;
    if (offset != file->f_pos) {
        file->f_pos = offset;
        file->f_version = 0;
    }
    return offset;
}

// A caller already holding the inode's i_mutex must use the unlocked form, as the mutex does not
// nest.
loff_t generic_file_llseek(struct file *file, loff_t offset, int origin)
{
    struct inode *inode = file->f_path.dentry->d_inode;
    mutex_lock(&inode->i_mutex);
    loff_t rval = generic_file_llseek_unlocked(file, offset, origin);
    mutex_unlock(&inode->i_mutex);
    return rval;
}

loff_t default_llseek(struct file *file, loff_t offset, int origin)
{
    struct inode *inode = file->f_path.dentry->d_inode;
    loff_t retval = -EINVAL;
    mutex_lock(&inode->i_mutex);
    bool overflow = false;
    switch (origin) {
    case SEEK_END:
        overflow = __builtin_add_overflow(offset, i_size_read(inode), &offset);
        break;
    case SEEK_CUR:
        overflow = __builtin_add_overflow(offset, file->f_pos, &offset);
        break;
    }
    // On overflow offset holds the wrapped sum, which may look valid, so the flag has to be tested
    // too.
    if (!overflow && offset >= 0 && origin <= SEEK_END) {
        if (offset != file->f_pos) {
            file->f_pos = offset;
            file->f_version = 0;
        }
        retval = offset;
    }
    mutex_unlock(&inode->i_mutex);
    return retval;
}

loff_t no_llseek(struct file *, loff_t, int) { return -ESPIPE; }

ssize_t generic_read_dir(struct file *, char *, size_t, loff_t *) { return -EISDIR; }

// Adjusts *pos and *count in place, so the caller must write with the values that come back.
// O_APPEND moves *pos first, and the limits are measured from there. The caller has to keep the
// size steady until the write, or an append lands at an old end.
int generic_write_checks(struct file *file, loff_t *pos, size_t *count, int isblk)
{
    struct inode *inode = file->f_mapping->host;
    unsigned long limit = current->signal->rlim[RLIMIT_FSIZE].rlim_cur;
    if (*pos < 0)
        return -EINVAL;
    if (!isblk) {
        if (file->f_flags & O_APPEND)
            *pos = i_size_read(inode);
        if (limit != RLIM_INFINITY) {
            // With a limit of 1000, a write of 300 at 900 is cut to 100; one at 1000 sends SIGXFSZ
            // and gets -EFBIG, even with a count of 0.
            if ((unsigned long long)*pos >= limit) {
                send_sig(SIGXFSZ, current, 0);
                return -EFBIG;
            }
            if (*count > limit - (unsigned long)*pos)
                *count = limit - (unsigned long)*pos;
        }
    }
    loff_t maxbytes = inode->i_sb->s_maxbytes;
    if (*pos >= maxbytes) {
        // An empty write exactly at the largest offset still passes.
        if (*count || *pos > maxbytes)
            return -EFBIG;
    } else if (*count > (size_t)(maxbytes - *pos)) {
        *count = (size_t)(maxbytes - *pos);
    }
    return 0;
}

int vfs_readdir(struct file *file, filldir_t filler, void *buf)
{
    struct inode *inode = file->f_path.dentry->d_inode;
    if (file->f_op == nullptr || file->f_op->readdir == nullptr)
        return -ENOTDIR;
    mutex_lock(&inode->i_mutex);
    int res = -ENOENT;
    // Tested under i_mutex, so a directory removed while this call waited gives -ENOENT and no
    // listing.
    if (!IS_DEADDIR(inode))
        res = file->f_op->readdir(file, buf, filler);
    mutex_unlock(&inode->i_mutex);
    return res;
}

int vfs_fsync(struct file *file, struct dentry *dentry, int datasync)
{
    if (file == nullptr || file->f_op == nullptr || file->f_op->fsync == nullptr)
        return -EINVAL;
    struct address_space *mapping = file->f_mapping;
    struct inode *inode = mapping->host;
    /* the data first, then the file system's part, then the wait */
    int err = filemap_fdatawrite(mapping);
    mutex_lock(&inode->i_mutex);
    int err2 = file->f_op->fsync(file, dentry, datasync);
    mutex_unlock(&inode->i_mutex);
    int err3 = filemap_fdatawait(mapping);
    // The three steps run whatever failed before, and the earliest error wins: 0, -EIO and -ENOSPC
    // give -EIO.
    return err != 0 ? err : err2 != 0 ? err2 : err3;
}
