/* The kernel stand-in's file system calls (see orv_sim_vfs.h): the
 * kernel's names and checks over the walk, the vfs_* operations and the
 * files' operations, with user memory through the user copies. These are
 * the one seam through which stand-in tasks (and the gateway of real
 * programs) reach a file system. */
#include <string.h>

#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Turns user pointers and descriptors into held kernel objects, runs the checks the calls owe
// their caller, and hands the work to the vfs_* and per-file operations. A path call copies the
// name, walks it to a referenced path, or to a parent plus last component when a name is made,
// removed or renamed, and puts the path at the end. A descriptor call holds a file reference from
// fget to fput, so a close elsewhere cannot free the file under it. Name changes run under the
// parent directory's i_mutex and attribute changes under the inode's own, while reads, writes,
// seeks and directory listings share f_pos through pos_lock. Results are zero or a count on
// success and a negative errno otherwise.
struct dentry *orv_sim_lookup_hash(struct nameidata *nd);
long orv_sim_fcntl_getlk(struct file *filp, struct flock *user);
long orv_sim_fcntl_setlk(struct file *filp, unsigned int cmd, struct flock *user);

namespace {

/* A user path walked (kfree'd here). */
long user_path(const char *user, unsigned flags, struct path *path)
{
    char *name = orv_sim_getname(user);
    if (IS_ERR(name))
        return PTR_ERR(name);
    // The walk needs the name only while it runs, so the copy is freed whatever the result. On 0
    // the caller owns the reference in *path and must path_put it; on an error there is nothing to
    // put.
    long err = kern_path(name, flags, path);
    kfree(name);
    return err;
}

/* fn(path) on a user path walked, the path put after. */
template <typename F> long with_path(const char *user, unsigned flags, F fn)
{
    struct path path;
    long err = user_path(user, flags, &path);
    if (err != 0)
        return err;
    // The reference from the walk covers fn only. An fn that wants the path to outlive the call
    // must take its own with path_get, as orv_sim_open_cwd does.
    err = fn(&path);
    path_put(&path);
    return err;
}

/* fn(file) on a descriptor's file, -EBADF without one. */
template <typename F> long with_file(unsigned int fd, F fn)
{
    struct file *file = fget(fd);
    if (file == nullptr)
        return -EBADF;
    // The reference taken by fget keeps the file alive while fn runs, even if another thread
    // closes the descriptor meanwhile. After fput the pointer must not be used, so fn returns a
    // plain number and keeps no pointer.
    long r = fn(file);
    fput(file);
    return r;
}

/* The file's position lock, taken for a regular file or a directory (as
 * the kernel's): true when taken, for pos_unlock. The gateway serves each
 * process on its own task, so processes sharing an open file (a fork, a
 * shell's redirection) call on it at once; without the lock two writes
 * read one position and the second overwrites the first. */
bool pos_lock(struct file *file)
{
    // A file may have no dentry, and then it has no inode to test and goes unlocked. Pipes,
    // sockets and devices are left unlocked too: a read there can block for long, and a lock held
    // across it would stop a writer on the same open file.
    struct inode *inode = file->f_path.dentry != nullptr ? (struct inode *)file->f_path.dentry->d_inode : nullptr;
    if (inode == nullptr || !(S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode)))
        return false;
    mutex_lock(&file->f_pos_lock);
    return true;
}
void pos_unlock(struct file *file, bool locked)
{
    // The caller passes back what pos_lock returned instead of testing the file again, so the
    // unlock always matches the lock.
    if (locked)
        mutex_unlock(&file->f_pos_lock);
}

/* A user path's parent walked; the name kept in *kname for nd.last. */
long user_path_parent(const char *user, struct nameidata *nd, char **kname)
{
    char *name = orv_sim_getname(user);
    if (IS_ERR(name))
        return PTR_ERR(name);
    // LOOKUP_PARENT stops one component early: for "a/b" nd->path is the directory a and nd->last
    // names b. That last name points into the copied string, so the copy has to live as long as nd
    // is used. On 0 the caller owes both a path_put of nd->path and a kfree of *kname; on an error
    // it owes neither.
    long err = path_lookup(name, LOOKUP_PARENT, nd);
    if (err != 0) {
        kfree(name);
        return err;
    }
    *kname = name;
    return 0;
}

// The last component is a pointer and a length into the whole path string, so the byte just after
// it tells how the path ended. For "a/b/" the name is b with length 1 and the next byte is '/',
// hence true; for "a/b" it is the terminator, hence false. It is meaningful only for a LAST_NORM
// component.
bool trailing_slash(const struct nameidata *nd) { return nd->last.name[nd->last.len] != '\0'; }

/* The new name's dentry for a creation, with the parent's i_mutex held
 * (released by the caller); an error pointer otherwise (unlocked). */
struct dentry *lookup_create(struct nameidata *nd, bool is_dir)
{
    struct dentry *dir = nd->path.dentry;
    // A path ending in "/", "." or ".." names something that already exists, so it is refused
    // before the lock is taken.
    if (nd->last_type != LAST_NORM)
        return (struct dentry *)ERR_PTR(-EEXIST);
    // The lock comes before the lookup so that the answer "no such name" still holds when the
    // caller creates it. Taken later, two creators could both find the name free.
    mutex_lock(&dir->d_inode->i_mutex);
    struct dentry *dentry = orv_sim_lookup_hash(nd);
    if (IS_ERR(dentry)) {
        mutex_unlock(&dir->d_inode->i_mutex);
        return dentry;
    }
    // A dentry with an inode is an existing name; one without an inode is a free name, which is
    // what a creation needs. This comes before the mount check, so an existing name gives -EEXIST
    // on a read-only mount as well.
    if (dentry->d_inode != nullptr) {
        dput(dentry);
        mutex_unlock(&dir->d_inode->i_mutex);
        return (struct dentry *)ERR_PTR(-EEXIST);
    }
    // "name/" can only mean a directory, so the slash is accepted for mkdir alone. The others get
    // -ENOENT, since the directory the slash asks for does not exist.
    if (!is_dir && trailing_slash(nd)) {
        dput(dentry);
        mutex_unlock(&dir->d_inode->i_mutex);
        return (struct dentry *)ERR_PTR(-ENOENT);
    }
    // Asked last, once the name is known to be free. On failure the dentry and the lock are given
    // back here, because the caller unlocks only when it receives a real dentry.
    long err = orv_sim_mnt_want_write(nd->path.mnt);
    if (err != 0) {
        dput(dentry);
        mutex_unlock(&dir->d_inode->i_mutex);
        return (struct dentry *)ERR_PTR(err);
    }
    return dentry;
}

/* Creates under the parent of pathname through make (under the parent's
 * i_mutex). */
template <typename F> long create_at(const char *pathname, bool is_dir, F make)
{
    struct nameidata nd;
    char *kname;
    long err = user_path_parent(pathname, &nd, &kname);
    if (err != 0)
        return err;
    struct dentry *dentry = lookup_create(&nd, is_dir);
    if (IS_ERR(dentry)) {
        err = PTR_ERR(dentry);
    } else {
        // On this branch lookup_create has left the parent's i_mutex held and a reference on the
        // dentry, and both are released here. The error branch has neither. The unlock goes
        // through nd.path, so path_put has to come after it, and kname is freed last because
        // nd.last points into it.
        err = make(nd.path.dentry->d_inode, dentry, &nd);
        dput(dentry);
        mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
    }
    path_put(&nd.path);
    kfree(kname);
    return err;
}

struct file *fget_or_null(unsigned int fd) { return fget(fd); }

void cp_new_stat(const struct kstat *st, struct stat *out)
{
    // Clears padding and reserved fields too, since the whole structure is copied to user memory
    // and would otherwise carry stale stack bytes with it.
    memset(out, 0, sizeof(*out));
    out->st_dev = new_encode_dev(st->dev);
    out->st_ino = st->ino;
    out->st_mode = st->mode;
    out->st_nlink = st->nlink;
    out->st_uid = st->uid;
    out->st_gid = st->gid;
    out->st_rdev = new_encode_dev(st->rdev);
    out->st_size = st->size;
    out->st_atim = st->atime;
    out->st_mtim = st->mtime;
    out->st_ctim = st->ctime;
    out->st_blksize = (blksize_t)st->blksize;
    out->st_blocks = (blkcnt_t)st->blocks;
}

long stat_path(struct path *path, struct stat *statbuf)
{
    // The result is built in kernel memory and copied out in one step, so nothing reaches the user
    // buffer when vfs_getattr fails.
    struct kstat st;
    memset(&st, 0, sizeof(st));
    long err = vfs_getattr(path->mnt, path->dentry, &st);
    if (err == 0) {
        struct stat out;
        cp_new_stat(&st, &out);
        if (copy_to_user(statbuf, &out, sizeof(out)) != 0)
            err = -EFAULT;
    }
    return err;
}

long statfs_dentry(struct dentry *dentry, struct statfs *buf)
{
    struct kstatfs st;
    long err = vfs_statfs(dentry, &st);
    if (err != 0)
        return err;
    struct statfs out;
    // Zeroed for the same reason as in cp_new_stat: the copy below takes every byte of the
    // structure, named fields or not.
    memset(&out, 0, sizeof(out));
    out.f_type = st.f_type;
    out.f_bsize = st.f_bsize;
    out.f_blocks = st.f_blocks;
    out.f_bfree = st.f_bfree;
    out.f_bavail = st.f_bavail;
    out.f_files = st.f_files;
    out.f_ffree = st.f_ffree;
    memcpy(&out.f_fsid, &st.f_fsid, sizeof(out.f_fsid));
    out.f_namelen = st.f_namelen;
    out.f_frsize = st.f_frsize;
    return copy_to_user(buf, &out, sizeof(out)) != 0 ? -EFAULT : 0;
}

long rw_verify(struct file *file, loff_t pos, size_t count)
{
    /* The end past the largest offset: the sum in unsigned arithmetic, as
     * a signed one that overflows is undefined and was taken away. */
    if ((ssize_t)count < 0 || pos < 0 || (loff_t)((unsigned long long)pos + count) < 0)
        return -EINVAL;
    return 0;
}

/* The checks of a read or write: the file's mode, its operation, the user
 * range, the position. */
long rw_checks(struct file *file, fmode_t mode, bool has_op, const void *buf, size_t count, loff_t pos)
{
    // The order decides which error wins: a descriptor not open for this direction gives -EBADF
    // before a missing operation gives -EINVAL, and both come before the user range is looked at.
    if (!(file->f_mode & mode))
        return -EBADF;
    if (file->f_op == nullptr || !has_op)
        return -EINVAL;
    // The direction is reversed for the memory: reading a file writes the user's buffer, so it
    // needs VERIFY_WRITE, and writing a file only reads the buffer.
    if (!access_ok(mode == FMODE_READ ? VERIFY_WRITE : VERIFY_READ, buf, count))
        return -EFAULT;
    return rw_verify(file, pos, count);
}

/* A vectored call of the file's aio_read or aio_write at *pos, which
 * moves by what was done. */
long do_sync_rw(bool write, struct file *file, const struct iovec *vec, unsigned long n, loff_t *pos)
{
    struct kiocb kiocb;
    init_sync_kiocb(&kiocb, file);
    // The operation works on the kiocb's own position, which is copied back only when bytes were
    // moved. A zero or negative result leaves *pos as it was.
    kiocb.ki_pos = *pos;
    long ret = write ? file->f_op->aio_write(&kiocb, vec, n, kiocb.ki_pos)
                     : file->f_op->aio_read(&kiocb, vec, n, kiocb.ki_pos);
    if (ret > 0)
        *pos = kiocb.ki_pos;
    return ret;
}

long vfs_read(struct file *file, char *buf, size_t count, loff_t *pos)
{
    // The test of f_op comes first because a file may have no operations at all; rw_checks then
    // turns either lack into -EINVAL. After it passes, f_op and at least one of the two calls are
    // known to be there.
    const bool has = file->f_op != nullptr && (file->f_op->read != nullptr || file->f_op->aio_read != nullptr);
    long err = rw_checks(file, FMODE_READ, has, buf, count, *pos);
    if (err != 0)
        return err;
    // The plain call is preferred, and gets pos directly. A file with only the vectored call is
    // served by wrapping the buffer in a vector of one.
    if (file->f_op->read != nullptr)
        return file->f_op->read(file, buf, count, pos);
    struct iovec v = {buf, count};
    return do_sync_rw(false, file, &v, 1, pos);
}

long vfs_write(struct file *file, const char *buf, size_t count, loff_t *pos)
{
    const bool has = file->f_op != nullptr && (file->f_op->write != nullptr || file->f_op->aio_write != nullptr);
    long err = rw_checks(file, FMODE_WRITE, has, buf, count, *pos);
    if (err != 0)
        return err;
    if (file->f_op->write != nullptr)
        return file->f_op->write(file, buf, count, pos);
    // The const is dropped only because iovec has a single pointer type for both directions; on
    // the write path the buffer is just read from.
    struct iovec v = {const_cast<char *>(buf), count};
    return do_sync_rw(true, file, &v, 1, pos);
}

long do_readv_writev(bool write, unsigned long fd, const struct iovec *uvec, unsigned long vlen)
{
    // Bounds the allocation below, since vlen comes straight from the caller. The vector is then
    // copied once, so the lengths checked are the lengths used even if user memory changes
    // meanwhile.
    if (vlen > 1024)
        return -EINVAL;
    std::vector<struct iovec> vec(vlen);
    if (vlen != 0 && copy_from_user(vec.data(), uvec, vlen * sizeof(struct iovec)) != 0)
        return -EFAULT;
    struct file *file = fget((unsigned)fd);
    if (file == nullptr)
        return -EBADF;
    long total = 0;
    /* A file with vectored calls gets the whole vector in one. */
    if (file->f_op != nullptr && (write ? file->f_op->aio_write : file->f_op->aio_read) != nullptr) {
        // This branch bypasses vfs_read and vfs_write, so it makes their checks itself: lengths
        // and user ranges for each piece here, then the mode and the end offset below. Nothing is
        // transferred unless the whole vector passes.
        size_t bytes = 0;
        for (const struct iovec &v : vec) {
            if ((ssize_t)v.iov_len < 0 || !access_ok(write ? VERIFY_READ : VERIFY_WRITE, v.iov_base, v.iov_len)) {
                fput(file);
                return (ssize_t)v.iov_len < 0 ? -EINVAL : -EFAULT;
            }
            bytes += v.iov_len;
        }
        const bool locked = pos_lock(file);
        loff_t pos = file->f_pos;
        // Tested in the order mode, offset, transfer. The position was read after pos_lock, so the
        // offset that is checked is the one the transfer starts from.
        total = !(file->f_mode & (write ? FMODE_WRITE : FMODE_READ)) ? -EBADF
                : rw_verify(file, pos, bytes) != 0                  ? -EINVAL
                                                                    : do_sync_rw(write, file, vec.data(), vlen, &pos);
        if (total >= 0)
            file->f_pos = pos;
        pos_unlock(file, locked);
        fput(file);
        return total;
    }
    /* Held over the whole vector: its pieces are one call's. */
    const bool locked = pos_lock(file);
    for (const struct iovec &v : vec) {
        if ((ssize_t)v.iov_len < 0) {
            total = -EINVAL;
            break;
        }
        // Each piece starts where the one before it ended, because f_pos is stored after every
        // successful piece.
        loff_t pos = file->f_pos;
        long n = write ? vfs_write(file, (const char *)v.iov_base, v.iov_len, &pos)
                       : vfs_read(file, (char *)v.iov_base, v.iov_len, &pos);
        if (n >= 0)
            file->f_pos = pos;
        // An error is reported only if nothing was moved before it. With two pieces of 100 bytes,
        // a first that succeeds and a second that fails give 100, and a first that fails gives its
        // error.
        if (n < 0) {
            if (total == 0)
                total = n;
            break;
        }
        total += n;
        // A short piece ends the call, as going on would leave a hole in the data. If the first of
        // two 100-byte pieces reads 60, the second is not tried and the result is 60.
        if ((size_t)n < v.iov_len)
            break;
    }
    pos_unlock(file, locked);
    fput(file);
    return total;
}

long do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp)
{
    if (length < 0)
        return -EINVAL;
    struct iattr attr;
    memset(&attr, 0, sizeof(attr));
    attr.ia_size = length;
    // time_attrs lets the caller ask for time changes along with the size: sys_truncate passes 0,
    // sys_ftruncate passes the modification and change times.
    attr.ia_valid = ATTR_SIZE | time_attrs;
    if (filp != nullptr) {
        // ATTR_FILE tells the file system that ia_file is valid, so it can act on the open file; a
        // truncate by path has none to give.
        attr.ia_file = filp;
        attr.ia_valid |= ATTR_FILE;
    }
    // notify_change expects the inode's i_mutex to be held, which also keeps the size from
    // changing under another truncate. The mount is not asked here: sys_truncate asks before
    // calling, and sys_ftruncate comes with a file open for writing.
    mutex_lock(&dentry->d_inode->i_mutex);
    long err = notify_change(dentry, &attr);
    mutex_unlock(&dentry->d_inode->i_mutex);
    return err;
}

long setattr_path(struct path *path, struct iattr *attr)
{
    // The mount is asked before the lock is taken, so a refusal has nothing to undo. The caller
    // keeps its reference on the path throughout.
    long err = orv_sim_mnt_want_write(path->mnt);
    if (err != 0)
        return err;
    struct inode *inode = path->dentry->d_inode;
    mutex_lock(&inode->i_mutex);
    err = notify_change(path->dentry, attr);
    mutex_unlock(&inode->i_mutex);
    return err;
}

long chown_path(struct path *path, uid_t user, gid_t group)
{
    struct iattr attr;
    memset(&attr, 0, sizeof(attr));
    attr.ia_valid = ATTR_CTIME;
    // An id of -1 means "leave as it is". For user 1000 and group -1 only ATTR_UID is added, and
    // ia_gid is never looked at because ATTR_GID is absent.
    if (user != (uid_t)-1) {
        attr.ia_valid |= ATTR_UID;
        attr.ia_uid = user;
    }
    if (group != (gid_t)-1) {
        attr.ia_valid |= ATTR_GID;
        attr.ia_gid = group;
    }
    // A new owner must not inherit the set-id powers of a program, so those bits and file
    // capabilities are marked for removal. Directories are left out, as their set-gid bit governs
    // the group of new entries instead.
    if (!S_ISDIR(path->dentry->d_inode->i_mode))
        attr.ia_valid |= ATTR_KILL_SUID | ATTR_KILL_SGID | ATTR_KILL_PRIV;
    return setattr_path(path, &attr);
}

/* The xattr name of user memory: -ERANGE when empty or too long. */
long xattr_name(const char *user, char *out)
{
    char *name = orv_sim_getname(user, true);
    if (IS_ERR(name))
        return PTR_ERR(name);
    size_t len = strlen(name);
    // The caller's buffer must hold XATTR_NAME_MAX + 1 bytes: the longest accepted name plus the
    // terminator, which len + 1 copies as well.
    long err = len == 0 || len > XATTR_NAME_MAX ? -ERANGE : 0;
    if (err == 0)
        memcpy(out, name, len + 1);
    kfree(name);
    return err;
}

int xattr_permission(struct inode *inode, const char *name, int mask)
{
    // Immutable and append-only files refuse attribute changes whatever the namespace or the
    // caller's rights, so this comes ahead of the prefix tests.
    if (mask & MAY_WRITE) {
        if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
            return -EPERM;
    }
    /* Reading a security or system name is the file system's (and a
     * security module's) to allow, not the file's mode: `ls -l` asks them
     * of files it cannot read. Their writes keep the mode check. */
    if (!(mask & MAY_WRITE) && (strncmp(name, "security.", 9) == 0 || strncmp(name, "system.", 7) == 0))
        return 0;
    // The trusted names depend on the capability alone, for reads as well as writes; the file's
    // mode is not consulted.
    if (strncmp(name, "trusted.", 8) == 0)
        return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
    // User attributes exist only on regular files and directories, because the mode bits of
    // devices, FIFOs and links do not speak about storing data. In a sticky directory, such as a
    // shared one open to all for writing, only the owner may change them. Past these tests the
    // ordinary mode check decides.
    if (strncmp(name, "user.", 5) == 0) {
        if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
            return -EPERM;
        if (S_ISDIR(inode->i_mode) && (inode->i_mode & S_ISVTX) && (mask & MAY_WRITE) && !is_owner_or_cap(inode))
            return -EPERM;
    }
    return inode_permission(inode, mask);
}

} // namespace

long sys_open(const char *filename, int flags, int mode)
{
    char *name = orv_sim_getname(filename);
    if (IS_ERR(name))
        return PTR_ERR(name);
    // The descriptor is reserved before the file is opened, so a full table fails before O_CREAT
    // or O_TRUNC has changed anything. If the open fails the number is given back.
    long fd = get_unused_fd_flags(flags);
    if (fd >= 0) {
        struct file *f = orv_sim_do_filp_open(name, flags, mode);
        if (IS_ERR(f)) {
            put_unused_fd((unsigned)fd);
            fd = PTR_ERR(f);
        } else {
            // Installed only once the file is complete, since from here other threads of the task
            // can use the number. The table then owns the reference, so no fput follows.
            fd_install((unsigned)fd, f);
        }
    }
    kfree(name);
    return fd;
}

long sys_creat(const char *pathname, int mode) { return sys_open(pathname, O_CREAT | O_WRONLY | O_TRUNC, mode); }

namespace {
/* A read or write at the file's position, which moves by what was done. */
long rw_at_position(unsigned int fd, bool write, char *buf, size_t count)
{
    return with_file(fd, [&](struct file *file) {
        // The position is read, used and stored back under one lock. If two writers of 10 bytes
        // both start from 0, the second waits, reads 10 and ends at 20.
        const bool locked = pos_lock(file);
        loff_t pos = file->f_pos;
        long ret = write ? vfs_write(file, buf, count, &pos) : vfs_read(file, buf, count, &pos);
        // An error leaves f_pos where it was, even if the operation moved the local copy.
        if (ret >= 0)
            file->f_pos = pos;
        pos_unlock(file, locked);
        return ret;
    });
}
} // namespace

long sys_read(unsigned int fd, char *buf, size_t count) { return rw_at_position(fd, false, buf, count); }

long sys_write(unsigned int fd, const char *buf, size_t count)
{
    return rw_at_position(fd, true, (char *)buf, count);
}

long sys_readv(unsigned long fd, const struct iovec *vec, unsigned long vlen)
{
    return do_readv_writev(false, fd, vec, vlen);
}

long sys_writev(unsigned long fd, const struct iovec *vec, unsigned long vlen)
{
    return do_readv_writev(true, fd, vec, vlen);
}

long sys_pread64(unsigned int fd, char *buf, size_t count, loff_t pos)
{
    if (pos < 0)
        return -EINVAL;
    // Works on the caller's pos, a local copy, so f_pos is neither read nor moved and pos_lock is
    // not needed. A file without positioned reads, such as a pipe, gives -ESPIPE.
    return with_file(fd, [&](struct file *file) {
        return (long)((file->f_mode & FMODE_PREAD) ? vfs_read(file, buf, count, &pos) : -ESPIPE);
    });
}

long sys_pwrite64(unsigned int fd, const char *buf, size_t count, loff_t pos)
{
    if (pos < 0)
        return -EINVAL;
    return with_file(fd, [&](struct file *file) {
        return (long)((file->f_mode & FMODE_PWRITE) ? vfs_write(file, buf, count, &pos) : -ESPIPE);
    });
}

long orv_sim_pwrite_at_offset(unsigned int fd, const char *buf, size_t count, loff_t pos)
{
    if (pos < 0)
        return -EINVAL;
    return with_file(fd, [&](struct file *file) -> long {
        if (!(file->f_mode & FMODE_PWRITE))
            return -ESPIPE;
        // Without O_APPEND a plain positioned write already lands at pos. With it, the file system
        // would move the write to the end of the file, so the branch below writes through a second
        // open file that lacks the flag.
        if (!(file->f_flags & O_APPEND) || file->f_path.dentry == nullptr)
            return vfs_write(file, buf, count, &pos);
        /* Clearing the flag for the write would send another process's
         * appends meanwhile to its offsets. Only a reference goes at the
         * end (fput, not a close: a close would drop the task's POSIX
         * locks of the file). */
        struct file *own = dentry_open(dget(file->f_path.dentry), mntget(file->f_path.mnt),
                                       (int)(file->f_flags & ~(unsigned)O_APPEND), file->f_cred);
        if (IS_ERR(own))
            return PTR_ERR(own);
        long ret = vfs_write(own, buf, count, &pos);
        fput(own);
        return ret;
    });
}

long sys_lseek(unsigned int fd, off_t offset, unsigned int origin)
{
    struct file *file = fget_or_null(fd);
    if (file == nullptr)
        return -EBADF;
    long ret = -EINVAL;
    // An origin beyond SEEK_END stays -EINVAL without calling the file.
    if (origin <= SEEK_END) {
        loff_t (*fn)(struct file *, loff_t, int) = (file->f_mode & FMODE_LSEEK) ? default_llseek : no_llseek;
        if (file->f_op != nullptr && file->f_op->llseek != nullptr)
            fn = file->f_op->llseek;
        // A seek changes the same f_pos as reads and writes; without the lock a read in progress
        // could store its own end position over the seek's.
        const bool locked = pos_lock(file);
        ret = fn(file, offset, (int)origin);
        pos_unlock(file, locked);
    }
    fput(file);
    return ret;
}

long sys_newstat(const char *filename, struct stat *statbuf)
{
    return with_path(filename, LOOKUP_FOLLOW, [&](struct path *path) {
        return (long)(stat_path(path, statbuf));
    });
}

long sys_newlstat(const char *filename, struct stat *statbuf)
{
    // No LOOKUP_FOLLOW, so a link at the end of the path is reported itself. Links in the middle
    // are still followed.
    return with_path(filename, 0, [&](struct path *path) {
        return (long)(stat_path(path, statbuf));
    });
}

long sys_newfstat(unsigned int fd, struct stat *statbuf)
{
    return with_file(fd, [&](struct file *file) {
        return (long)(file->f_path.dentry != nullptr ? stat_path(&file->f_path, statbuf) : -EINVAL);
    });
}

namespace {

// The record layout user space reads. d_name starts at offset 19 and runs on past its declared
// single byte, so records have varying sizes and d_reclen leads from one to the next.
struct dirent64_user {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// State carried across the filldir64 calls of one listing: the next free place, the last record
// written (null until there is one), the bytes left and the error to report when no record was
// written.
struct getdents_buf {
    char *current_dir;
    char *previous;
    int count;
    int error;
};

int filldir64(void *p, const char *name, int namlen, loff_t offset, u64 ino, unsigned d_type)
{
    auto *buf = (getdents_buf *)p;
    // Header, name and terminator rounded up to 8, which keeps the next record's 64-bit fields
    // aligned. A 4-letter name needs 19 + 4 + 1 = 24 and takes 24; a 5-letter name needs 25 and
    // takes 32.
    int reclen = (int)((offsetof(dirent64_user, d_name) + (size_t)namlen + 1 + 7) & ~(size_t)7);
    buf->error = -EINVAL; /* only used when the first entry does not fit */
    // A nonzero return makes the directory walk stop, leaving this entry for the next call.
    if (reclen > buf->count)
        return -EINVAL;
    // The offset passed with an entry is its own position, which is where a reader resumes after
    // the record before it. So each d_off is filled in one call late, and the last one is left to
    // sys_getdents64.
    if (buf->previous != nullptr) {
        int64_t off = offset;
        if (copy_to_user(buf->previous + offsetof(dirent64_user, d_off), &off, sizeof(off)) != 0)
            goto efault;
    }
    {
        // The record is built zeroed, so the terminator and the padding are in place without
        // further writes. The enclosing braces matter: the goto above may not jump into the scope
        // of an initialised vector.
        std::vector<char> rec((size_t)reclen, 0);
        auto *d = (dirent64_user *)rec.data();
        d->d_ino = ino;
        d->d_off = 0;
        d->d_reclen = (unsigned short)reclen;
        d->d_type = (unsigned char)d_type;
        memcpy(d->d_name, name, (size_t)namlen);
        if (copy_to_user(buf->current_dir, rec.data(), (unsigned long)reclen) != 0)
            goto efault;
    }
    // The state advances only after the copy succeeded, so previous never points at a half-written
    // record.
    buf->previous = buf->current_dir;
    buf->current_dir += reclen;
    buf->count -= reclen;
    return 0;
efault:
    buf->error = -EFAULT;
    return -EFAULT;
}

} // namespace

long sys_getdents64(unsigned int fd, void *dirent, unsigned int count)
{
    if (!access_ok(VERIFY_WRITE, dirent, count))
        return -EFAULT;
    struct file *file = fget_or_null(fd);
    if (file == nullptr)
        return -EBADF;
    getdents_buf buf = {(char *)dirent, nullptr, (int)count, 0};
    const bool locked = pos_lock(file);
    long error = file->f_path.dentry != nullptr ? vfs_readdir(file, filldir64, &buf) : -ENOTDIR;
    // Three cases meet here. An exhausted directory never calls filldir64, so the error is 0, the
    // end mark. A first entry too big leaves -EINVAL. Once a record was written, previous is set
    // and the block below replaces the error with the byte count.
    if (error >= 0)
        error = buf.error;
    if (buf.previous != nullptr) {
        // f_pos now stands at the first entry not delivered, which is the resume offset of the
        // last record. It is read before pos_unlock so that another reader cannot move it first.
        int64_t off = file->f_pos;
        if (copy_to_user(buf.previous + offsetof(dirent64_user, d_off), &off, sizeof(off)) != 0)
            error = -EFAULT;
        else
            error = (long)count - buf.count;
    }
    pos_unlock(file, locked);
    fput(file);
    return error;
}

long sys_mkdir(const char *pathname, int mode)
{
    return create_at(pathname, true, [&](struct inode *dir, struct dentry *dentry, struct nameidata *) {
        // The mask takes bits away: mode 0777 with a umask of 022 becomes 0755.
        return (long)vfs_mkdir(dir, dentry, mode & ~current->fs->umask);
    });
}

long sys_mknod(const char *filename, int mode, unsigned dev)
{
    // Directories are made by mkdir only, and this is settled before any walk.
    if (S_ISDIR(mode))
        return -EPERM;
    return create_at(filename, false, [&](struct inode *dir, struct dentry *dentry, struct nameidata *nd) {
        int m = mode;
        if (!S_ISLNK(m))
            m &= ~current->fs->umask;
        // The type bits choose the operation, and no type bits at all means a regular file. The
        // device number is decoded for character and block devices alone; FIFOs and sockets get 0
        // whatever was passed.
        switch (mode & S_IFMT) {
        case 0:
        case S_IFREG:
            return (long)vfs_create(dir, dentry, m, nd);
        case S_IFCHR:
        case S_IFBLK:
            return (long)vfs_mknod(dir, dentry, m, new_decode_dev(dev));
        case S_IFIFO:
        case S_IFSOCK:
            return (long)vfs_mknod(dir, dentry, m, 0);
        default:
            return (long)-EINVAL;
        }
    });
}

long sys_symlink(const char *oldname, const char *newname)
{
    // The target is copied as text and never walked, so a link may point at a name that does not
    // exist. It is read before the parent is locked, and freed once the link is made or refused.
    char *from = orv_sim_getname(oldname);
    if (IS_ERR(from))
        return PTR_ERR(from);
    long err = create_at(newname, false, [&](struct inode *dir, struct dentry *dentry, struct nameidata *) {
        return (long)vfs_symlink(dir, dentry, from);
    });
    kfree(from);
    return err;
}

long sys_link(const char *oldname, const char *newname)
{
    struct path old_path;
    // With no LOOKUP_FOLLOW, a link named as the old path gets the second name itself, not the
    // file it points to.
    long err = user_path(oldname, 0, &old_path);
    if (err != 0)
        return err;
    err = create_at(newname, false, [&](struct inode *dir, struct dentry *dentry, struct nameidata *nd) {
        // A hard link is an entry for an inode of the same file system, so both sides must lie on
        // one mount. The test runs after lookup_create, so an existing new name gives -EEXIST
        // first.
        if (nd->path.mnt != old_path.mnt)
            return (long)-EXDEV;
        return (long)vfs_link(old_path.dentry, dir, dentry);
    });
    path_put(&old_path);
    return err;
}

long sys_rmdir(const char *pathname)
{
    struct nameidata nd;
    char *kname;
    long err = user_path_parent(pathname, &nd, &kname);
    if (err != 0)
        return err;
    // A last component that is not a plain name cannot be removed, and each kind has its own
    // errno: ".." is a directory that contains the one walked, "." names the directory through
    // itself, and the root is in use.
    switch (nd.last_type) {
    case LAST_DOTDOT:
        err = -ENOTEMPTY;
        break;
    case LAST_DOT:
        err = -EINVAL;
        break;
    case LAST_ROOT:
        err = -EBUSY;
        break;
    default: {
        struct inode *dir = nd.path.dentry->d_inode;
        // Lookup and removal share one hold of the parent's i_mutex, so the name removed is the
        // one found. A missing name is not tested here; the dentry goes to vfs_rmdir as it is.
        mutex_lock(&dir->i_mutex);
        struct dentry *dentry = orv_sim_lookup_hash(&nd);
        if (IS_ERR(dentry)) {
            err = PTR_ERR(dentry);
        } else {
            err = orv_sim_mnt_want_write(nd.path.mnt);
            if (err == 0)
                err = vfs_rmdir(dir, dentry);
            dput(dentry);
        }
        mutex_unlock(&dir->i_mutex);
    }
    }
    path_put(&nd.path);
    kfree(kname);
    return err;
}

long sys_unlink(const char *pathname)
{
    struct nameidata nd;
    char *kname;
    long err = user_path_parent(pathname, &nd, &kname);
    if (err != 0)
        return err;
    struct inode *held = nullptr;
    if (nd.last_type != LAST_NORM) {
        err = -EISDIR;
    } else {
        struct inode *dir = nd.path.dentry->d_inode;
        mutex_lock(&dir->i_mutex);
        struct dentry *dentry = orv_sim_lookup_hash(&nd);
        if (IS_ERR(dentry)) {
            err = PTR_ERR(dentry);
        } else {
            if (trailing_slash(&nd)) {
                // A trailing slash claims a directory, which unlink never removes, so this always
                // fails: a missing name gives -ENOENT, a directory -EISDIR and anything else
                // -ENOTDIR.
                err = dentry->d_inode == nullptr ? -ENOENT : S_ISDIR(dentry->d_inode->i_mode) ? -EISDIR : -ENOTDIR;
            } else {
                // The extra reference keeps the inode past vfs_unlink and dput. Dropping the last
                // one can free all of a large file's blocks, and doing that under i_mutex would
                // hold up every other user of the directory.
                held = dentry->d_inode;
                if (held != nullptr)
                    __iget(held); /* the last iput after the directory's lock */
                err = orv_sim_mnt_want_write(nd.path.mnt);
                if (err == 0)
                    err = vfs_unlink(dir, dentry);
            }
            dput(dentry);
        }
        mutex_unlock(&dir->i_mutex);
    }
    // held is still null when the removal was not reached, so this relies on iput accepting null.
    iput(held);
    path_put(&nd.path);
    kfree(kname);
    return err;
}

long sys_rename(const char *oldname, const char *newname)
{
    struct nameidata oldnd, newnd;
    char *from, *to;
    long err = user_path_parent(oldname, &oldnd, &from);
    if (err != 0)
        return err;
    err = user_path_parent(newname, &newnd, &to);
    if (err != 0) {
        // The first walk succeeded, so its path and name must be given back when the second fails.
        path_put(&oldnd.path);
        kfree(from);
        return err;
    }
    if (oldnd.path.mnt != newnd.path.mnt) {
        err = -EXDEV;
    } else if (oldnd.last_type != LAST_NORM || newnd.last_type != LAST_NORM) {
        err = -EBUSY;
    } else {
        struct dentry *old_dir = oldnd.path.dentry, *new_dir = newnd.path.dentry;
        // Locks both parents in an order that cannot deadlock against another rename. If one
        // parent lies below the other, trap is the entry of the upper one that leads down to the
        // lower; otherwise it is null.
        struct dentry *trap = lock_rename(new_dir, old_dir);
        struct dentry *old_dentry = orv_sim_lookup_hash(&oldnd);
        if (IS_ERR(old_dentry)) {
            err = PTR_ERR(old_dentry);
        } else {
            struct dentry *new_dentry = nullptr;
            // A trailing slash on either name is allowed only if the source is a directory. The
            // trap test catches a directory moved into itself: for "a" to "a/b/c" the trap is a,
            // which is also the source, so the result is -EINVAL.
            if (old_dentry->d_inode == nullptr)
                err = -ENOENT;
            else if (!S_ISDIR(old_dentry->d_inode->i_mode) && (trailing_slash(&oldnd) || trailing_slash(&newnd)))
                err = -ENOTDIR;
            else if (old_dentry == trap)
                err = -EINVAL;
            if (err == 0) {
                new_dentry = orv_sim_lookup_hash(&newnd);
                if (IS_ERR(new_dentry)) {
                    err = PTR_ERR(new_dentry);
                    // Cleared so that the release below does not dput an error pointer.
                    new_dentry = nullptr;
                } else if (new_dentry == trap) {
                    // The opposite case: for "a/b/c" to "a" the target is the trap, a directory
                    // that holds the source and so cannot be empty.
                    err = -ENOTEMPTY;
                }
            }
            if (err == 0)
                err = orv_sim_mnt_want_write(oldnd.path.mnt);
            if (err == 0)
                err = vfs_rename(old_dir->d_inode, old_dentry, new_dir->d_inode, new_dentry);
            // The dentries are put while both directories are still locked, and the parents' paths
            // only after unlock_rename, which needs them.
            if (new_dentry != nullptr)
                dput(new_dentry);
            dput(old_dentry);
        }
        unlock_rename(new_dir, old_dir);
    }
    path_put(&newnd.path);
    path_put(&oldnd.path);
    kfree(to);
    kfree(from);
    return err;
}

long sys_readlink(const char *pathname, char *buf, int bufsiz)
{
    if (bufsiz <= 0)
        return -EINVAL;
    struct path path;
    long err = user_path(pathname, 0, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    err = -EINVAL;
    // Only links supply readlink, so any other inode keeps -EINVAL. The operation writes to the
    // user buffer itself.
    if (inode->i_op != nullptr && inode->i_op->readlink != nullptr)
        err = inode->i_op->readlink(path.dentry, buf, bufsiz);
    path_put(&path);
    return err;
}

long sys_truncate(const char *pathname, long length)
{
    if (length < 0)
        return -EINVAL;
    struct path path;
    long err = user_path(pathname, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    // Each check runs only if those before it passed, so the first failure is the one reported:
    // the type, then the mount, the write permission and the inode's flags. There is no descriptor
    // here whose mode could stand for the permission.
    if (S_ISDIR(inode->i_mode))
        err = -EISDIR;
    else if (!S_ISREG(inode->i_mode))
        err = -EINVAL;
    if (err == 0)
        err = orv_sim_mnt_want_write(path.mnt);
    if (err == 0)
        err = inode_permission(inode, MAY_WRITE);
    if (err == 0 && (IS_APPEND(inode) || IS_IMMUTABLE(inode)))
        err = -EPERM;
    if (err == 0)
        err = do_truncate(path.dentry, length, 0, nullptr);
    path_put(&path);
    return err;
}

long sys_ftruncate(unsigned int fd, unsigned long length)
{
    if ((long)length < 0)
        return -EINVAL;
    struct file *file = fget_or_null(fd);
    if (file == nullptr)
        return -EBADF;
    long err = -EINVAL;
    struct dentry *dentry = file->f_path.dentry;
    // The descriptor's write mode takes the place of sys_truncate's permission check: the right
    // was settled at open and stays valid even if the file's mode has changed since.
    if (dentry != nullptr && S_ISREG(dentry->d_inode->i_mode) && (file->f_mode & FMODE_WRITE)) {
        err = (file->f_flags & O_LARGEFILE) || length <= 0x7fffffffffffffffull ? 0 : -EINVAL;
        if (err == 0 && IS_APPEND(dentry->d_inode))
            err = -EPERM;
        if (err == 0)
            err = do_truncate(dentry, (loff_t)length, ATTR_MTIME | ATTR_CTIME, file);
    }
    fput(file);
    return err;
}

long sys_chmod(const char *filename, mode_t mode)
{
    struct path path;
    long err = user_path(filename, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct iattr attr;
    memset(&attr, 0, sizeof(attr));
    // Only the permission bits come from the caller; the type bits stay the inode's. Mode 0644 on
    // a file of 0100755 gives 0100644, and type bits in the argument are dropped.
    attr.ia_mode = (umode_t)((mode & S_IALLUGO) | (path.dentry->d_inode->i_mode & ~S_IALLUGO));
    attr.ia_valid = ATTR_MODE | ATTR_CTIME;
    err = setattr_path(&path, &attr);
    path_put(&path);
    return err;
}

long sys_chown(const char *filename, uid_t user, gid_t group)
{
    return with_path(filename, LOOKUP_FOLLOW, [&](struct path *path) {
        return (long)(chown_path(path, user, group));
    });
}

long sys_lchown(const char *filename, uid_t user, gid_t group)
{
    return with_path(filename, 0, [&](struct path *path) {
        return (long)(chown_path(path, user, group));
    });
}

long sys_utimes(const char *filename, struct timeval *utimes)
{
    struct timeval tv[2];
    // The times are copied and checked before the walk, so a bad value fails without touching the
    // path. A null pointer means "now", and tv is then never read.
    if (utimes != nullptr) {
        if (copy_from_user(tv, utimes, sizeof(tv)) != 0)
            return -EFAULT;
        for (auto &t : tv) {
            if (t.tv_usec < 0 || t.tv_usec >= 1000000)
                return -EINVAL;
        }
    }
    struct path path;
    long err = user_path(filename, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    struct iattr attr;
    memset(&attr, 0, sizeof(attr));
    // The bare bits ask for the current time; the _SET bits added below say that the given values
    // are to be used instead.
    attr.ia_valid = ATTR_CTIME | ATTR_MTIME | ATTR_ATIME;
    if (utimes != nullptr) {
        // Microseconds to nanoseconds: the largest accepted value, 999999, becomes 999999000 and
        // stays under a second.
        attr.ia_atime = {tv[0].tv_sec, tv[0].tv_usec * 1000};
        attr.ia_mtime = {tv[1].tv_sec, tv[1].tv_usec * 1000};
        attr.ia_valid |= ATTR_ATIME_SET | ATTR_MTIME_SET;
    } else if (!is_owner_or_cap(inode)) {
        /* the time now: the owner, or anyone who may write */
        err = IS_IMMUTABLE(inode) ? -EACCES : inode_permission(inode, MAY_WRITE);
    }
    if (err == 0)
        err = setattr_path(&path, &attr);
    path_put(&path);
    return err;
}

long sys_fchmod(unsigned int fd, mode_t mode)
{
    return with_file(fd, [&](struct file *file) {
        if (file->f_path.dentry == nullptr)
            return (long)-EINVAL;
        struct iattr attr;
        memset(&attr, 0, sizeof(attr));
        attr.ia_mode = (umode_t)((mode & S_IALLUGO) | (file->f_path.dentry->d_inode->i_mode & ~S_IALLUGO));
        attr.ia_valid = ATTR_MODE | ATTR_CTIME;
        return setattr_path(&file->f_path, &attr);
    });
}

long sys_fchown(unsigned int fd, uid_t user, gid_t group)
{
    return with_file(fd, [&](struct file *file) {
        return file->f_path.dentry == nullptr ? (long)-EINVAL : chown_path(&file->f_path, user, group);
    });
}

long sys_access(const char *filename, int mode)
{
    // The accepted bits are the three lowest, which have the same values as the MAY_ bits and so
    // pass straight to inode_permission.
    if (mode & ~(S_IRWXO))
        return -EINVAL;
    return with_path(filename, LOOKUP_FOLLOW, [&](struct path *path) {
        struct inode *inode = path->dentry->d_inode;
        // Mode 0 asks only whether the file exists, and the walk has already answered that.
        long err = mode == 0 ? 0 : inode_permission(inode, mode);
        /* Writing a file (not a device or a FIFO) of a read-only mount. */
        if (err == 0 && (mode & MAY_WRITE) && (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode) ||
                                               S_ISLNK(inode->i_mode)))
            err = orv_sim_mnt_want_write(path->mnt);
        return err;
    });
}

namespace {
/* Sets a path's times as utimensat does (null times: both now). */
long utimes_path(struct path *path, const struct timespec *times)
{
    struct inode *inode = path->dentry->d_inode;
    struct iattr attr;
    memset(&attr, 0, sizeof(attr));
    attr.ia_valid = ATTR_CTIME;
    // Index 0 is the access time and 1 the modification time. For {a given time, UTIME_NOW} the
    // bits become ATTR_CTIME, ATTR_ATIME, ATTR_ATIME_SET and ATTR_MTIME, and only_now turns false.
    // For null times neither _SET bit is added and only_now stays true.
    bool only_now = true;
    for (int i = 0; i < 2; i++) {
        long nsec = times == nullptr ? UTIME_NOW : times[i].tv_nsec;
        if (nsec == UTIME_OMIT)
            continue;
        attr.ia_valid |= i == 0 ? ATTR_ATIME : ATTR_MTIME;
        if (nsec == UTIME_NOW)
            continue;
        only_now = false;
        attr.ia_valid |= i == 0 ? ATTR_ATIME_SET : ATTR_MTIME_SET;
        (i == 0 ? attr.ia_atime : attr.ia_mtime) = times[i];
    }
    long err = 0;
    if (!is_owner_or_cap(inode)) {
        /* The time now: the owner, or anyone who may write; else only the owner. */
        if (!only_now)
            err = -EPERM;
        else
            err = IS_IMMUTABLE(inode) ? -EACCES : inode_permission(inode, MAY_WRITE);
    }
    return err != 0 ? err : setattr_path(path, &attr);
}
} // namespace

long sys_utimensat(int dfd, const char *filename, struct timespec *utimes, int flags)
{
    struct timespec ts[2];
    if (utimes != nullptr) {
        if (copy_from_user(ts, utimes, sizeof(ts)) != 0)
            return -EFAULT;
        for (auto &t : ts) {
            if (t.tv_nsec != UTIME_NOW && t.tv_nsec != UTIME_OMIT && (t.tv_nsec < 0 || t.tv_nsec >= 1000000000))
                return -EINVAL;
        }
        // With both times omitted there is nothing to change, so the call succeeds before the
        // flags or the path are looked at.
        if (ts[0].tv_nsec == UTIME_OMIT && ts[1].tv_nsec == UTIME_OMIT)
            return 0;
    }
    if (flags & ~AT_SYMLINK_NOFOLLOW)
        return -EINVAL;
    const struct timespec *times = utimes != nullptr ? ts : nullptr;
    // A null name with a descriptor means the open file itself, which is how futimens arrives.
    // With AT_FDCWD there is no file to fall back on, so the null is a bad pointer.
    if (filename == nullptr) {
        if (dfd == AT_FDCWD)
            return -EFAULT;
        return with_file((unsigned)dfd, [&](struct file *file) {
            return file->f_path.dentry == nullptr ? (long)-EINVAL : utimes_path(&file->f_path, times);
        });
    }
    if (dfd != AT_FDCWD)
        return -EINVAL; /* only a task's root-relative paths are walked */
    return with_path(filename, (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LOOKUP_FOLLOW,
                     [&](struct path *path) { return utimes_path(path, times); });
}

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
    struct file *filp = fget_or_null(fd);
    if (filp == nullptr)
        return -EBADF;
    long error = -ENOTTY;
    const struct file_operations *fop = filp->f_op;
    // reg ends up non-null only for a regular file; other types have their FIONREAD and FIGETBSZ
    // answered by their own operations below.
    struct inode *reg = filp->f_path.dentry != nullptr ? (struct inode *)filp->f_path.dentry->d_inode : nullptr;
    if (reg != nullptr && !S_ISREG(reg->i_mode))
        reg = nullptr;
    /* What the VFS answers itself for every regular file. */
    if (reg != nullptr && (cmd == FIONREAD || cmd == FIGETBSZ)) {
        // The bytes left to read: a file of 100 bytes at position 30 gives 70.
        int value = cmd == FIONREAD ? (int)(i_size_read(reg) - filp->f_pos) : (int)reg->i_sb->s_blocksize;
        error = copy_to_user((void *)arg, &value, sizeof value) != 0 ? -EFAULT : 0;
    } else if (cmd == FIONBIO) {
        int on;
        // The copy is made before the spinlock, since touching user memory may sleep and that is
        // not allowed while holding one.
        error = copy_from_user(&on, (const void *)arg, sizeof on) != 0 ? -EFAULT : 0;
        if (error == 0) {
            // f_flags is changed by read, modify and write, here and in F_SETFL; without f_lock
            // one change could undo the other.
            spin_lock(&filp->f_lock);
            filp->f_flags = on ? (filp->f_flags | O_NONBLOCK) : (filp->f_flags & ~(unsigned)O_NONBLOCK);
            spin_unlock(&filp->f_lock);
        }
    } else if (fop != nullptr && fop->unlocked_ioctl != nullptr) {
        error = fop->unlocked_ioctl(filp, cmd, arg);
        // -ENOIOCTLCMD is meant for use inside the kernel and must not reach the caller. The older
        // ioctl call is used only if there is no unlocked one, and with neither the answer stays
        // -ENOTTY.
        if (error == -ENOIOCTLCMD)
            error = -EINVAL;
    } else if (fop != nullptr && fop->ioctl != nullptr) {
        struct inode *inode = filp->f_path.dentry != nullptr ? (struct inode *)filp->f_path.dentry->d_inode : nullptr;
        error = fop->ioctl(inode, filp, cmd, arg);
    }
    fput(filp);
    return error;
}

namespace {
long do_fsync(unsigned int fd, int datasync)
{
    return with_file(fd, [&](struct file *file) {
        return file->f_path.dentry != nullptr ? (long)vfs_fsync(file, file->f_path.dentry, datasync) : -EINVAL;
    });
}
} // namespace

long sys_fsync(unsigned int fd) { return do_fsync(fd, 0); }

long sys_fdatasync(unsigned int fd) { return do_fsync(fd, 1); }

long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
    struct file *filp = fget_or_null(fd);
    if (filp == nullptr)
        return -EBADF;
    long err = -EINVAL;
    switch (cmd) {
    case F_GETFL:
        err = (long)filp->f_flags;
        break;
    case F_SETFL: {
        const unsigned settable = O_APPEND | O_NONBLOCK | O_NDELAY | O_DIRECT | O_NOATIME;
        struct inode *inode = filp->f_path.dentry != nullptr ? (struct inode *)filp->f_path.dentry->d_inode : nullptr;
        // An append-only inode has to stay append-only through files already open, so the flag
        // cannot be cleared there.
        if (inode != nullptr && IS_APPEND(inode) && (filp->f_flags & O_APPEND) && !(arg & O_APPEND)) {
            err = -EPERM;
            break;
        }
        spin_lock(&filp->f_lock);
        // Only the settable bits are replaced; the rest keep the values from open. For a file
        // opened O_RDWR, an argument of O_APPEND | O_CREAT gives O_RDWR | O_APPEND, and the
        // surplus bit is ignored without an error.
        filp->f_flags = (filp->f_flags & ~settable) | ((unsigned)arg & settable);
        spin_unlock(&filp->f_lock);
        err = 0;
        break;
    }
    case F_GETLK:
        err = filp->f_path.dentry != nullptr ? orv_sim_fcntl_getlk(filp, (struct flock *)arg) : -EINVAL;
        break;
    case F_SETLK:
    // Both commands share one path; cmd is passed on to tell the setter whether to wait for a
    // conflicting lock.
    case F_SETLKW:
        err = filp->f_path.dentry != nullptr ? orv_sim_fcntl_setlk(filp, cmd, (struct flock *)arg) : -EINVAL;
        break;
    default:
        break;
    }
    fput(filp);
    return err;
}

long sys_flock(unsigned int fd, unsigned int cmd)
{
    return with_file(fd, [&](struct file *file) { return orv_sim_flock(file, cmd); });
}

long sys_umask(int mask)
{
    const int old = current->fs->umask;
    // Only permission bits are kept, so the mask can never strip type bits from the modes it is
    // applied to.
    current->fs->umask = mask & 0777;
    return old;
}

long orv_sim_open_cwd(const char *pathname)
{
    return with_path(pathname, LOOKUP_FOLLOW | LOOKUP_DIRECTORY, [&](struct path *path) -> long {
        // Search permission is what entering a directory takes; read permission is not asked for
        // here.
        int err = inode_permission(path->dentry->d_inode, MAY_EXEC);
        if (err != 0)
            return err;
        long fd = get_unused_fd();
        if (fd < 0)
            return fd;
        path_get(path); /* the file's own, which dentry_open takes */
        struct file *f = dentry_open(path->dentry, path->mnt, O_RDONLY | O_DIRECTORY, current_cred());
        if (IS_ERR(f)) {
            put_unused_fd((unsigned)fd);
            return PTR_ERR(f);
        }
        fd_install((unsigned)fd, f);
        return fd;
    });
}

long orv_sim_fd_name(unsigned int fd, char *buf, unsigned long size)
{
    return with_file(fd, [&](struct file *file) -> long {
        struct dentry *d = file->f_path.dentry;
        // A name that has been removed has no path to report. Roots are let through although
        // unhashed, because they have no parent to be hashed under.
        if ((!IS_ROOT(d) && d_unhashed(d)) || (d->d_inode != nullptr && IS_DEADDIR(d->d_inode)))
            return -ENOENT;
        char *page = (char *)kmalloc(ORV_SIM_PATH_MAX, GFP_KERNEL);
        if (page == nullptr)
            return -ENOMEM;
        // d_path builds the name at the end of the buffer and returns a pointer into it. So page
        // is what gets freed, and only after the copy.
        char *name = d_path(&file->f_path, page, ORV_SIM_PATH_MAX);
        long rc = PTR_ERR(name);
        if (!IS_ERR(name)) {
            const size_t len = strlen(name) + 1;
            // The length counts the terminator: "/tmp" gives 5, and a size of 4 gives -ERANGE
            // instead of a cut name.
            rc = len > size ? -ERANGE : copy_to_user(buf, name, len) != 0 ? -EFAULT : (long)len;
        }
        kfree(page);
        return rc;
    });
}

long sys_statfs(const char *pathname, struct statfs *buf)
{
    return with_path(pathname, LOOKUP_FOLLOW, [&](struct path *path) {
        return (long)(statfs_dentry(path->dentry, buf));
    });
}

long sys_fstatfs(unsigned int fd, struct statfs *buf)
{
    return with_file(fd, [&](struct file *file) {
        return (long)(file->f_path.dentry != nullptr ? statfs_dentry(file->f_path.dentry, buf) : -EINVAL);
    });
}

long sys_setxattr(const char *pathname, const char *name, const void *value, size_t size, int flags)
{
    if (flags & ~(XATTR_CREATE | XATTR_REPLACE))
        return -EINVAL;
    char kname[XATTR_NAME_MAX + 1];
    long err = xattr_name(name, kname);
    if (err != 0)
        return err;
    // The limit is checked before the allocation, since size comes from the caller. The value is
    // copied before the walk, so no path has to be put when the copy fails and no user memory is
    // read under i_mutex.
    if (size > XATTR_SIZE_MAX)
        return -E2BIG;
    std::vector<char> kvalue(size);
    if (size != 0 && copy_from_user(kvalue.data(), value, size) != 0)
        return -EFAULT;
    struct path path;
    err = user_path(pathname, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    err = orv_sim_mnt_want_write(path.mnt);
    if (err == 0)
        err = xattr_permission(inode, kname, MAY_WRITE);
    if (err == 0) {
        // Changes to an inode's attributes are made one at a time, which keeps the XATTR_CREATE
        // and XATTR_REPLACE tests valid until the value is stored.
        mutex_lock(&inode->i_mutex);
        err = inode->i_op->setxattr != nullptr
                  ? inode->i_op->setxattr(path.dentry, kname, kvalue.data(), size, flags)
                  : -EOPNOTSUPP;
        mutex_unlock(&inode->i_mutex);
    }
    path_put(&path);
    return err;
}

long sys_getxattr(const char *pathname, const char *name, void *value, size_t size)
{
    char kname[XATTR_NAME_MAX + 1];
    long err = xattr_name(name, kname);
    if (err != 0)
        return err;
    // A larger buffer is no error here, unlike in sys_setxattr: no value is longer than the limit,
    // so the excess is merely not allocated.
    if (size > XATTR_SIZE_MAX)
        size = XATTR_SIZE_MAX;
    struct path path;
    err = user_path(pathname, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    err = xattr_permission(inode, kname, MAY_READ);
    if (err == 0) {
        std::vector<char> kvalue(size);
        // Size 0 asks how long the value is: the file system gets a null buffer, and its positive
        // answer is returned without a copy. For a 12-byte value, size 0 gives 12, and a size of
        // 64 gives 12 with the bytes copied.
        err = inode->i_op->getxattr != nullptr
                  ? inode->i_op->getxattr(path.dentry, kname, size != 0 ? kvalue.data() : nullptr, size)
                  : -EOPNOTSUPP;
        if (err > 0 && size != 0 && copy_to_user(value, kvalue.data(), (unsigned long)err) != 0)
            err = -EFAULT;
    }
    path_put(&path);
    return err;
}

long sys_listxattr(const char *pathname, char *list, size_t size)
{
    if (size > XATTR_LIST_MAX)
        size = XATTR_LIST_MAX;
    struct path path;
    long err = user_path(pathname, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    std::vector<char> klist(size);
    // Follows sys_getxattr's rule for size 0. The list is a run of names, each with its
    // terminator, so the result counts bytes and not names.
    err = inode->i_op->listxattr != nullptr
              ? inode->i_op->listxattr(path.dentry, size != 0 ? klist.data() : nullptr, size)
              : -EOPNOTSUPP;
    if (err > 0 && size != 0 && copy_to_user(list, klist.data(), (unsigned long)err) != 0)
        err = -EFAULT;
    path_put(&path);
    return err;
}

long sys_removexattr(const char *pathname, const char *name)
{
    char kname[XATTR_NAME_MAX + 1];
    long err = xattr_name(name, kname);
    if (err != 0)
        return err;
    struct path path;
    err = user_path(pathname, LOOKUP_FOLLOW, &path);
    if (err != 0)
        return err;
    struct inode *inode = path.dentry->d_inode;
    // Same order as sys_setxattr: the mount, then the permission for the name, and only then the
    // inode's lock.
    err = orv_sim_mnt_want_write(path.mnt);
    if (err == 0)
        err = xattr_permission(inode, kname, MAY_WRITE);
    if (err == 0) {
        mutex_lock(&inode->i_mutex);
        err = inode->i_op->removexattr != nullptr ? inode->i_op->removexattr(path.dentry, kname) : -EOPNOTSUPP;
        mutex_unlock(&inode->i_mutex);
    }
    path_put(&path);
    return err;
}
