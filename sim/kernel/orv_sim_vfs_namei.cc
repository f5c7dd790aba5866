/* The kernel stand-in's path walk and name operations (see orv_sim_vfs.h):
 * cached dentries revalidated (0 drops one and looks it up again), a
 * missing name looked up under the directory's i_mutex, mounts crossed,
 * links followed (8 nested, 40 in all), and vfs_* with the kernel's
 * checks and i_mutex rules. */
#include <string.h>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Resolves path names to a mount and dentry, and checks and runs the operations that create,
// remove, link and rename names. path_lookup starts at the root and link_path_walk takes one name
// at a time, through do_lookup, follow_dotdot or do_follow_link, which re-enters it with the
// link's text. nd->path owns a reference to its mount and dentry throughout. If walk_leaves is set
// and the walk would leave the mounted file systems, it ends with -ORV_SIM_ELEAVES and that buffer
// holds the name to continue with. The vfs_* operations leave the directories' i_mutex to the
// caller; lock_rename takes it for renames.
char *orv_sim_getname(const char *user, bool empty_ok)
{
    if (user == nullptr)
        return (char *)ERR_PTR(-EFAULT);
    auto *name = (char *)kmalloc(ORV_SIM_PATH_MAX, GFP_KERNEL);
    if (name == nullptr)
        return (char *)ERR_PTR(-ENOMEM);
    // Copied byte by byte so that nothing past the terminator is touched, as the next byte may lie
    // in an unreadable page. The terminator must fall within ORV_SIM_PATH_MAX bytes, or the name
    // is too long.
    for (int i = 0; i < ORV_SIM_PATH_MAX; i++) {
        if (copy_from_user(&name[i], user + i, 1) != 0) {
            kfree(name);
            return (char *)ERR_PTR(-EFAULT);
        }
        if (name[i] == '\0') {
            if (i == 0 && !empty_ok) {
                kfree(name);
                return (char *)ERR_PTR(-ENOENT);
            }
            return name;
        }
    }
    kfree(name);
    return (char *)ERR_PTR(-ENAMETOOLONG);
}

namespace {

int exec_permission(struct inode *inode) { return inode_permission(inode, MAY_EXEC); }

/* Revalidates a cached dentry: the same, null when it was dropped (look
 * it up again), or an error pointer. */
struct dentry *do_revalidate(struct dentry *dentry, struct nameidata *nd)
{
    // The caller's reference is used up when null or an error comes back and kept when the dentry
    // does. Callers check that d_revalidate exists first.
    int status = dentry->d_op->d_revalidate(dentry, nd);
    if (status > 0)
        return dentry;
    if (status == 0) {
        if (d_invalidate(dentry) == 0) {
            dput(dentry);
            return nullptr;
        }
        return dentry; /* a busy directory stays in use */
    }
    dput(dentry);
    return (struct dentry *)ERR_PTR(status);
}

/* Asks the directory under its i_mutex (taken here). */
struct dentry *real_lookup(struct dentry *parent, struct qstr *name, struct nameidata *nd)
{
    struct inode *dir = parent->d_inode;
    mutex_lock(&dir->i_mutex);
    // The cache is asked again under the mutex, since another task may have looked the same name
    // up while this one waited for it.
    struct dentry *result = d_lookup(parent, name);
    if (result == nullptr) {
        result = (struct dentry *)ERR_PTR(-ENOENT);
        // A removed directory gets no new dentries, so the file system is not asked.
        if (!IS_DEADDIR(dir)) {
            struct dentry *dentry = d_alloc(parent, name);
            result = (struct dentry *)ERR_PTR(-ENOMEM);
            if (dentry != nullptr) {
                // Null from lookup means that the dentry passed in was used; anything else is a
                // different dentry or an error, and the fresh one is dropped.
                result = dir->i_op->lookup(dir, dentry, nd);
                if (result != nullptr)
                    dput(dentry);
                else
                    result = dentry;
            }
        }
        mutex_unlock(&dir->i_mutex);
        return result;
    }
    mutex_unlock(&dir->i_mutex);
    // Only a dentry found in the cache gets here, and it is revalidated with the mutex released.
    // If it is dropped, the name counts as missing; there is no second round.
    if (result->d_op != nullptr && result->d_op->d_revalidate != nullptr) {
        result = do_revalidate(result, nd);
        if (result == nullptr)
            result = (struct dentry *)ERR_PTR(-ENOENT);
    }
    return result;
}

/* One name in the walk's directory: the cache, revalidated, else the
 * file system; the result's mounts crossed. */
int do_lookup(struct nameidata *nd, struct qstr *name, struct path *path)
{
    struct dentry *parent = nd->path.dentry;
    struct dentry *dentry = d_lookup(parent, name);
    if (dentry != nullptr && dentry->d_op != nullptr && dentry->d_op->d_revalidate != nullptr) {
        dentry = do_revalidate(dentry, nd);
        if (IS_ERR(dentry))
            return (int)PTR_ERR(dentry);
    }
    if (dentry == nullptr) {
        dentry = real_lookup(parent, name, nd);
        if (IS_ERR(dentry))
            return (int)PTR_ERR(dentry);
    }
    // The dentry's reference moves into path beside a new one for the mount, so after a 0 the
    // caller must release path or move it on.
    path->mnt = mntget(nd->path.mnt);
    path->dentry = dentry;
    orv_sim_follow_mount(path);
    return 0;
}

/* ".." from the walk's place: up the mounts first. */
void follow_dotdot(struct nameidata *nd)
{
    for (;;) {
        // At the walk's root ".." stays where it is.
        if (nd->path.dentry == nd->root.dentry && nd->path.mnt == nd->root.mnt)
            return;
        if (nd->path.dentry != nd->path.mnt->mnt_root) {
            struct dentry *old = nd->path.dentry;
            // dcache_lock keeps a rename from changing d_parent between reading it and taking the
            // reference. The old dentry is put only afterwards, since it is what keeps its parent
            // alive.
            spin_lock(&dcache_lock);
            nd->path.dentry = dget(old->d_parent);
            spin_unlock(&dcache_lock);
            dput(old);
            break;
        }
        struct vfsmount *mnt = nd->path.mnt;
        if (mnt->mnt_parent == mnt)
            return;
        // The references to the parent mount and mount point are taken before the old path is put,
        // as the old mount leads to both. The loop then goes on from the mount point, which may
        // itself be the root of another mount.
        struct path up = {mntget(mnt->mnt_parent), dget(mnt->mnt_mountpoint)};
        path_put(&nd->path);
        nd->path = up;
    }
    // The directory reached may have something mounted on it, and the walk belongs on top of that.
    orv_sim_follow_mount(&nd->path);
}

void path_to_nameidata(struct path *path, struct nameidata *nd)
{
    dput(nd->path.dentry);
    // path's references move into nd. If both are on one mount, two references to it are held and
    // one is dropped; otherwise the old mount's goes.
    if (nd->path.mnt != path->mnt)
        mntput(nd->path.mnt);
    else
        mntput(path->mnt);
    nd->path = *path;
}

int link_path_walk(const char *name, struct nameidata *nd);

/* head then rest as the task's name to go on with where the walk left the
 * mounted file systems: -ORV_SIM_ELEAVES, or -ENAMETOOLONG. */
int leave_with(const char *head, size_t head_len, const char *rest)
{
    char *out = current->walk_leaves;
    // One of two meeting slashes is dropped: "/srv/" and "/x" give "/srv/x".
    if (head_len > 0 && head[head_len - 1] == '/' && rest[0] == '/')
        rest++;
    const size_t rest_len = strlen(rest);
    if (head_len + rest_len >= ORV_SIM_PATH_MAX)
        return -ENAMETOOLONG;
    // rest is moved into place before head is written, and with memmove, so the result is right
    // even if rest lies in the out buffer itself. The + 1 takes the terminator along.
    memmove(out + head_len, rest, rest_len + 1);
    memcpy(out, head, head_len);
    return -ORV_SIM_ELEAVES;
}

/* The rest of an enclosing walk's name after a link that left. */
int leave_also(const char *rest)
{
    // For the walk "l/x" where l links to "/srv", the buffer already holds "/srv", and adding "/x"
    // makes "/srv/x". With nested links each enclosing walk adds its own rest in turn.
    char *out = current->walk_leaves;
    const size_t have = strlen(out), rest_len = strlen(rest);
    if (have + rest_len >= ORV_SIM_PATH_MAX)
        return -ENAMETOOLONG;
    memcpy(out + have, rest, rest_len + 1);
    return -ORV_SIM_ELEAVES;
}

/* Whether a ".." at nd's place (a mount's root) would go up into the root
 * file system, which a task with walk_leaves set does not enter so: then
 * the name to go on with is the mount point's parent's, and rest (the
 * ".." taken, so that the name makes progress). */
int dotdot_leaves(struct nameidata *nd, const char *rest)
{
    struct vfsmount *mnt = nd->path.mnt;
    // 0 means that the walk goes on normally: no buffer is set, the place is not a mount's root,
    // or the mount above is not the root mount.
    if (current->walk_leaves == nullptr || nd->path.dentry != mnt->mnt_root || mnt->mnt_parent == mnt ||
        mnt->mnt_parent != orv_sim_root_mount())
        return 0;
    char *buf = (char *)kmalloc(ORV_SIM_PATH_MAX, GFP_KERNEL);
    if (buf == nullptr)
        return -ENOMEM;
    struct path top = {mnt, mnt->mnt_root};
    // d_path builds the name at the end of buf and returns a pointer into it, so buf is what must
    // be freed. A mount at "/a/b" with rest "/c" continues as "/a/c".
    char *at = d_path(&top, buf, ORV_SIM_PATH_MAX);
    int err = (int)PTR_ERR(at);
    if (!IS_ERR(at)) {
        size_t len = strlen(at);
        while (len > 1 && at[len - 1] != '/')
            len--;
        len -= len > 1; /* "/a/b" up to "/a", "/a" to "/" */
        err = leave_with(at, len, rest);
    }
    kfree(buf);
    return err;
}

/* Follows the link at path (a reference moves in) from nd's place. */
int do_follow_link(struct path *path, struct nameidata *nd)
{
    // depth drops again when a link is done and so limits nesting; total_links only grows during a
    // walk, which also ends long rows of links that are not nested.
    if (nd->depth >= MAX_NESTED_LINKS || nd->total_links >= ORV_SIM_MAX_TOTAL_LINKS) {
        path_put(path);
        return -ELOOP;
    }
    nd->total_links++;
    nd->depth++;
    struct dentry *dentry = path->dentry;
    // Cleared so that a link which sets no text can be told apart: its follow_link has then placed
    // nd itself, and there is nothing to walk.
    nd_set_link(nd, nullptr);
    void *cookie = dentry->d_inode->i_op->follow_link(dentry, nd);
    int error = 0;
    if (IS_ERR(cookie)) {
        error = (int)PTR_ERR(cookie);
    } else {
        const char *s = nd_get_link(nd);
        if (IS_ERR(s)) {
            error = (int)PTR_ERR(s);
        } else if (s != nullptr && (error = orv_sim_link_leaves(path, s, "")) != 0) {
            /* the name goes on outside the mounted file systems */
        } else if (s != nullptr) {
            if (*s == '/') {
                // An absolute link restarts at the walk's root. The old place is put, and path
                // takes a reference of its own beside the one root keeps.
                path_put(&nd->path);
                nd->path = nd->root;
                path_get(&nd->root);
            }
            unsigned saved = nd->flags;
            /* the link's text resolves fully: its last name is followed too */
            nd->flags = (nd->flags & ~(unsigned)LOOKUP_PARENT) | LOOKUP_FOLLOW;
            error = link_path_walk(s, nd);
            // The enclosing walk needs its own flags back, above all LOOKUP_PARENT.
            nd->flags = saved;
        }
        // put_link may free the text, so it waits until the walk over s is done; path is put later
        // still, because the dentry is used here.
        if (dentry->d_inode->i_op->put_link != nullptr)
            dentry->d_inode->i_op->put_link(dentry, nd, cookie);
    }
    nd->depth--;
    path_put(path);
    return error;
}

int link_path_walk(const char *name, struct nameidata *nd)
{
    // A name of slashes only, or an empty one, ends at the starting place with LAST_ROOT. On an
    // error nd->path still holds its references, which path_lookup releases.
    while (*name == '/')
        name++;
    if (*name == '\0') {
        nd->last_type = LAST_ROOT;
        return 0;
    }
    for (;;) {
        struct inode *inode = nd->path.dentry->d_inode;
        // Search permission is needed on every directory a name is looked up in, including the one
        // a LOOKUP_PARENT walk stops at.
        int err = exec_permission(inode);
        if (err != 0)
            return err;
        struct qstr self;
        self.name = (const unsigned char *)name;
        unsigned long hash = init_name_hash();
        const char *p = name;
        while (*p != '\0' && *p != '/')
            hash = partial_name_hash((unsigned char)*p++, hash);
        self.len = (unsigned)(p - name);
        self.hash = (unsigned)end_name_hash(hash);
        // Runs of slashes count as one. For "a/b//" the name b is both last and trailing, so it
        // has to be a directory although nothing follows it.
        bool trailing = *p == '/';
        while (*p == '/')
            p++;
        bool last = *p == '\0';
        int type = LAST_NORM;
        if (self.len == 1 && name[0] == '.')
            type = LAST_DOT;
        else if (self.len == 2 && name[0] == '.' && name[1] == '.')
            type = LAST_DOTDOT;
        if (last && (nd->flags & LOOKUP_PARENT)) {
            // last.name points into the caller's string and is not terminated at len, so that
            // string must outlive any use of nd->last.
            nd->last = self;
            nd->last_type = type;
            return 0;
        }
        if (type == LAST_DOT) {
            /* stays */
        } else if (type == LAST_DOTDOT) {
            // Asked before follow_dotdot, which would step into the root file system without a
            // check.
            err = dotdot_leaves(nd, name + self.len);
            if (err != 0)
                return err;
            follow_dotdot(nd);
        } else {
            if (nd->path.dentry->d_op != nullptr && nd->path.dentry->d_op->d_hash != nullptr) {
                // The file system may replace the hash computed above, for instance to ignore
                // case, so this must come before the cache is searched.
                err = nd->path.dentry->d_op->d_hash(nd->path.dentry, &self);
                if (err < 0)
                    return err;
            }
            struct path next;
            err = do_lookup(nd, &self, &next);
            if (err != 0)
                return err;
            struct inode *found = next.dentry->d_inode;
            if (found == nullptr) {
                if (!last) {
                    path_put(&next);
                    return -ENOENT;
                }
                path_to_nameidata(&next, nd); /* a negative answer: the caller decides */
                nd->last_type = LAST_NORM;
                return trailing && !(nd->flags & LOOKUP_CREATE) ? -ENOENT : 0;
            }
            /* O_DIRECTORY alone (LOOKUP_DIRECTORY) follows no last link:
             * a link there is no directory; a trailing slash follows. */
            bool follow = !last || trailing || (nd->flags & LOOKUP_FOLLOW);
            if (found->i_op->follow_link != nullptr && follow) {
                err = do_follow_link(&next, nd);
                // name + self.len starts at the slash after the link's name, so the rest is "/x"
                // or, for a last name, empty.
                if (err == -ORV_SIM_ELEAVES)
                    return leave_also(name + self.len);
                if (err != 0)
                    return err;
                // The link may have led to a missing name, and the checks below read through the
                // inode.
                if (nd->path.dentry->d_inode == nullptr)
                    return -ENOENT;
            } else {
                path_to_nameidata(&next, nd);
            }
        }
        inode = nd->path.dentry->d_inode;
        if (last) {
            nd->last_type = type;
            // Having a lookup operation is what marks a directory here.
            if ((trailing || (nd->flags & LOOKUP_DIRECTORY)) && inode->i_op->lookup == nullptr)
                return -ENOTDIR;
            return 0;
        }
        if (inode->i_op->lookup == nullptr)
            return -ENOTDIR;
        name = p;
    }
}

/* The child name of base under base's i_mutex (held). */
struct dentry *lookup_hash_qstr(struct qstr *name, struct dentry *base, struct nameidata *nd)
{
    // nd is null when the call comes through lookup_one_len, so the d_revalidate and lookup
    // operations reached from here have to cope with that.
    struct inode *inode = base->d_inode;
    int err = exec_permission(inode);
    if (err != 0)
        return (struct dentry *)ERR_PTR(err);
    if (base->d_op != nullptr && base->d_op->d_hash != nullptr) {
        // This can rewrite the hash in the caller's name, which for orv_sim_lookup_hash is
        // nd->last.
        err = base->d_op->d_hash(base, name);
        if (err < 0)
            return (struct dentry *)ERR_PTR(err);
    }
    struct dentry *dentry = d_lookup(base, name);
    if (dentry != nullptr && dentry->d_op != nullptr && dentry->d_op->d_revalidate != nullptr) {
        dentry = do_revalidate(dentry, nd);
        if (IS_ERR(dentry))
            return dentry;
    }
    if (dentry != nullptr)
        return dentry;
    if (IS_DEADDIR(inode))
        return (struct dentry *)ERR_PTR(-ENOENT);
    struct dentry *fresh = d_alloc(base, name);
    if (fresh == nullptr)
        return (struct dentry *)ERR_PTR(-ENOMEM);
    dentry = inode->i_op->lookup(inode, fresh, nd);
    if (dentry != nullptr) {
        dput(fresh);
        return dentry;
    }
    return fresh;
}

} // namespace

// On success the caller owns the references in nd->path and must put them; with LOOKUP_PARENT that
// is the directory and nd->last the name in it. On failure nd->path is cleared and nothing is left
// to release. Every walk starts at the root, with or without a leading slash.
int path_lookup(const char *name, unsigned int flags, struct nameidata *nd)
{
    memset(nd, 0, sizeof(*nd));
    nd->flags = flags;
    nd->last_type = LAST_ROOT;
    orv_sim_vfs_root(&nd->root);
    nd->path = nd->root;
    path_get(&nd->path);
    int err = link_path_walk(name, nd);
    // The walk may end at a dentry without an inode; only a caller that gave LOOKUP_CREATE or
    // LOOKUP_PARENT gets to see that as success.
    if (err == 0 && !(flags & LOOKUP_PARENT) && nd->path.dentry->d_inode == nullptr &&
        !(flags & LOOKUP_CREATE))
        err = -ENOENT;
    if (err != 0) {
        path_put(&nd->path);
        nd->path.mnt = nullptr;
        nd->path.dentry = nullptr;
    }
    path_put(&nd->root);
    nd->root.mnt = nullptr;
    nd->root.dentry = nullptr;
    return err;
}

// *path is written only on success, and its references then belong to the caller.
int kern_path(const char *name, unsigned int flags, struct path *path)
{
    struct nameidata nd;
    int err = path_lookup(name, flags, &nd);
    if (err == 0)
        *path = nd.path;
    return err;
}

// Takes a single name of len bytes, which needs no terminator. An empty name, a slash or a zero
// byte within len gives -EACCES. The caller holds base's i_mutex.
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
    if (len <= 0)
        return (struct dentry *)ERR_PTR(-EACCES);
    struct qstr q;
    q.name = (const unsigned char *)name;
    q.len = (unsigned)len;
    unsigned long hash = init_name_hash();
    for (int i = 0; i < len; i++) {
        if (name[i] == '/' || name[i] == '\0')
            return (struct dentry *)ERR_PTR(-EACCES);
        hash = partial_name_hash((unsigned char)name[i], hash);
    }
    q.hash = (unsigned)end_name_hash(hash);
    return lookup_hash_qstr(&q, base, nullptr);
}

// The second step after path_lookup with LOOKUP_PARENT: finds or makes the dentry for nd->last,
// with the directory's i_mutex held.
struct dentry *orv_sim_lookup_hash(struct nameidata *nd)
{
    return lookup_hash_qstr(&nd->last, nd->path.dentry, nd);
}

/* ---- the operations' checks ------------------------------------------------------------ */

namespace {

int may_create(struct inode *dir, struct dentry *child)
{
    // Tested before permissions, so an existing name gives -EEXIST even in a directory the caller
    // may not write.
    if (child->d_inode != nullptr)
        return -EEXIST;
    if (IS_DEADDIR(dir))
        return -ENOENT;
    return inode_permission(dir, MAY_WRITE | MAY_EXEC);
}

// Returns nonzero for a refusal, not an error code; may_delete turns it into -EPERM. In a sticky
// directory only the owner of the file or of the directory, or a holder of CAP_FOWNER, may remove
// a name.
int check_sticky(struct inode *dir, struct inode *inode)
{
    unsigned fsuid = current_fsuid();
    if (!(dir->i_mode & S_ISVTX))
        return 0;
    if (inode->i_uid == fsuid || dir->i_uid == fsuid)
        return 0;
    return !capable(CAP_FOWNER);
}

int may_delete(struct inode *dir, struct dentry *victim, bool isdir)
{
    if (victim->d_inode == nullptr)
        return -ENOENT;
    int error = inode_permission(dir, MAY_WRITE | MAY_EXEC);
    if (error != 0)
        return error;
    if (IS_APPEND(dir))
        return -EPERM;
    if (check_sticky(dir, victim->d_inode) || IS_APPEND(victim->d_inode) || IS_IMMUTABLE(victim->d_inode))
        return -EPERM;
    // rmdir asks for a directory and unlink for anything else; vfs_rename passes the source's
    // kind, so a directory can replace only a directory.
    if (isdir) {
        if (!S_ISDIR(victim->d_inode->i_mode))
            return -ENOTDIR;
        if (IS_ROOT(victim))
            return -EBUSY;
    } else if (S_ISDIR(victim->d_inode->i_mode)) {
        return -EISDIR;
    }
    if (IS_DEADDIR(dir))
        return -ENOENT;
    if (victim->d_flags & DCACHE_NFSFS_RENAMED)
        return -EBUSY;
    return 0;
}

/* Before a directory goes: its unused children freed and, when nobody
 * else holds it, unhashed; a reference for the caller. */
void dentry_unhash(struct dentry *dentry)
{
    dget(dentry);
    shrink_dcache_parent(dentry);
    spin_lock(&dcache_lock);
    spin_lock(&dentry->d_lock);
    // Two references are the caller's and the one taken above. Unhashed, the directory can no
    // longer be found by new lookups while it is removed.
    if (dentry->d_count.load() == 2)
        __d_drop(dentry);
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
}

} // namespace

int vfs_create(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *nd)
{
    int error = may_create(dir, dentry);
    if (error != 0)
        return error;
    if (dir->i_op->create == nullptr)
        return -EACCES;
    // Type bits in mode are discarded, so this can create only a regular file.
    mode &= S_IALLUGO;
    mode |= S_IFREG;
    return dir->i_op->create(dir, dentry, mode, nd);
}

int vfs_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
    int error = may_create(dir, dentry);
    if (error != 0)
        return error;
    if (dir->i_op->mkdir == nullptr)
        return -EPERM;
    return dir->i_op->mkdir(dir, dentry, mode & (S_IRWXUGO | S_ISVTX));
}

int vfs_mknod(struct inode *dir, struct dentry *dentry, int mode, dev_t dev)
{
    int error = may_create(dir, dentry);
    if (error != 0)
        return error;
    // Only device nodes need the capability; FIFOs and sockets pass.
    if ((S_ISCHR(mode) || S_ISBLK(mode)) && !capable(CAP_MKNOD))
        return -EPERM;
    if (dir->i_op->mknod == nullptr)
        return -EPERM;
    return dir->i_op->mknod(dir, dentry, mode, dev);
}

int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname)
{
    int error = may_create(dir, dentry);
    if (error != 0)
        return error;
    if (dir->i_op->symlink == nullptr)
        return -EPERM;
    return dir->i_op->symlink(dir, dentry, oldname);
}

int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry)
{
    struct inode *inode = old_dentry->d_inode;
    if (inode == nullptr)
        return -ENOENT;
    int error = may_create(dir, new_dentry);
    if (error != 0)
        return error;
    // A hard link cannot name an inode of another file system.
    if (dir->i_sb != inode->i_sb)
        return -EXDEV;
    if (IS_APPEND(inode) || IS_IMMUTABLE(inode))
        return -EPERM;
    if (dir->i_op->link == nullptr)
        return -EPERM;
    if (S_ISDIR(inode->i_mode))
        return -EPERM;
    // vfs_unlink holds the same mutex around its operation, so adding and removing names of one
    // inode do not run at once.
    mutex_lock(&inode->i_mutex);
    error = dir->i_op->link(old_dentry, dir, new_dentry);
    mutex_unlock(&inode->i_mutex);
    return error;
}

int vfs_unlink(struct inode *dir, struct dentry *dentry)
{
    int error = may_delete(dir, dentry, false);
    if (error != 0)
        return error;
    if (dir->i_op->unlink == nullptr)
        return -EPERM;
    mutex_lock(&dentry->d_inode->i_mutex);
    if (d_mountpoint(dentry))
        error = -EBUSY;
    else
        error = dir->i_op->unlink(dir, dentry);
    // Released before d_delete, which may detach the inode from the dentry.
    mutex_unlock(&dentry->d_inode->i_mutex);
    // With DCACHE_NFSFS_RENAMED set, the file system renamed the file instead of removing it, and
    // the dentry still stands for it.
    if (error == 0 && !(dentry->d_flags & DCACHE_NFSFS_RENAMED))
        d_delete(dentry);
    return error;
}

int vfs_rmdir(struct inode *dir, struct dentry *dentry)
{
    int error = may_delete(dir, dentry, true);
    if (error != 0)
        return error;
    if (dir->i_op->rmdir == nullptr)
        return -EPERM;
    struct inode *inode = dentry->d_inode;
    mutex_lock(&inode->i_mutex);
    dentry_unhash(dentry);
    if (d_mountpoint(dentry)) {
        error = -EBUSY;
    } else {
        error = dir->i_op->rmdir(dir, dentry);
        // Set while the directory's own i_mutex is held, so a lookup or create that was waiting
        // for that mutex finds IS_DEADDIR and gives -ENOENT.
        if (error == 0)
            inode->i_flags |= S_DEAD;
    }
    mutex_unlock(&inode->i_mutex);
    if (error == 0)
        d_delete(dentry);
    // Gives back the reference dentry_unhash took, on success and failure alike.
    dput(dentry);
    return error;
}

int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry)
{
    // Two names of one inode: the rename succeeds and both names stay.
    if (old_dentry->d_inode == new_dentry->d_inode)
        return 0;
    bool is_dir = S_ISDIR(old_dentry->d_inode->i_mode);
    int error = may_delete(old_dir, old_dentry, is_dir);
    if (error != 0)
        return error;
    // A free target name needs only the right to create; an existing one is replaced and must pass
    // the checks for removal.
    if (new_dentry->d_inode == nullptr)
        error = may_create(new_dir, new_dentry);
    else
        error = may_delete(new_dir, new_dentry, is_dir);
    if (error != 0)
        return error;
    if (old_dir->i_op->rename == nullptr)
        return -EPERM;
    if (is_dir && new_dir != old_dir) {
        error = inode_permission(old_dentry->d_inode, MAY_WRITE); /* its ".." changes */
        if (error != 0)
            return error;
    }
    struct inode *target = new_dentry->d_inode;
    if (target != nullptr)
        mutex_lock(&target->i_mutex);
    if (d_mountpoint(old_dentry) || d_mountpoint(new_dentry)) {
        error = -EBUSY;
    } else {
        // Only a directory that is to be replaced is unhashed, which also takes a reference to
        // new_dentry.
        if (is_dir && target != nullptr)
            dentry_unhash(new_dentry);
        error = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry);
        if (is_dir && target != nullptr) {
            if (error == 0)
                target->i_flags |= S_DEAD;
        }
    }
    if (target != nullptr) {
        mutex_unlock(&target->i_mutex);
        // The same conditions as for dentry_unhash above, so its reference is dropped only if it
        // was taken. The dentry is hashed again whether or not the rename worked.
        if (is_dir && !d_mountpoint(old_dentry) && !d_mountpoint(new_dentry)) {
            if (d_unhashed(new_dentry))
                d_rehash(new_dentry);
            dput(new_dentry);
        }
    }
    // File systems with FS_RENAME_DOES_D_MOVE have moved the dentry themselves, and a second move
    // must not follow.
    if (error == 0 && !(old_dir->i_sb->s_type->fs_flags & FS_RENAME_DOES_D_MOVE))
        d_move(old_dentry, new_dentry);
    return error;
}

int vfs_readlink(struct dentry *, char *buffer, int buflen, const char *link)
{
    if (IS_ERR(link))
        return (int)PTR_ERR(link);
    int len = (int)strlen(link);
    // A longer text is cut without an error and no terminator is written: "/usr/lib" into 4 bytes
    // stores "/usr" and returns 4.
    if (len > buflen)
        len = buflen;
    if (copy_to_user(buffer, link, (unsigned long)len) != 0)
        return -EFAULT;
    return len;
}

int generic_readlink(struct dentry *dentry, char *buffer, int buflen)
{
    struct nameidata nd;
    memset(&nd, 0, sizeof(nd));
    // The zeroed nd only carries the link's text from follow_link to the copy below; no walk takes
    // place.
    void *cookie = dentry->d_inode->i_op->follow_link(dentry, &nd);
    if (IS_ERR(cookie))
        return (int)PTR_ERR(cookie);
    int res = vfs_readlink(dentry, buffer, buflen, nd_get_link(&nd));
    if (dentry->d_inode->i_op->put_link != nullptr)
        dentry->d_inode->i_op->put_link(dentry, &nd, cookie);
    return res;
}

namespace {
/* Whether a is an ancestor of b (dcache_lock held). */
bool is_ancestor(struct dentry *a, struct dentry *b)
{
    // A dentry is not its own ancestor, as the first comparison is already with the parent.
    while (!IS_ROOT(b)) {
        b = b->d_parent;
        if (b == a)
            return true;
    }
    return false;
}
/* The child of ancestor a on the way to b, or null (dcache_lock held). */
struct dentry *child_towards(struct dentry *a, struct dentry *b)
{
    while (!IS_ROOT(b)) {
        if (b->d_parent == a)
            return b;
        b = b->d_parent;
    }
    return nullptr;
}
} // namespace

// Returns the trap: with p1 at /a and p2 at /a/b/c it is b, the child of the upper directory that
// leads to the lower one. Renaming it, or onto it, would tie a directory into its own subtree or
// replace an ancestor, so the caller must refuse that. Null means that neither directory lies
// above the other. No reference is taken for it.
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
{
    if (p1 == p2) {
        mutex_lock(&p1->d_inode->i_mutex);
        return nullptr;
    }
    // Taken before the directories so that only one rename between two directories of a file
    // system runs at a time; otherwise the ancestry could change after it is read, and two renames
    // could lock an unrelated pair in opposite orders.
    mutex_lock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
    spin_lock(&dcache_lock);
    bool p1_above = is_ancestor(p1, p2);
    bool p2_above = !p1_above && is_ancestor(p2, p1);
    struct dentry *trap = p1_above ? child_towards(p1, p2) : p2_above ? child_towards(p2, p1) : nullptr;
    spin_unlock(&dcache_lock);
    // The ancestor is locked first, the order in which other paths take a parent before its child;
    // otherwise two tasks could each hold what the other needs.
    if (p2_above) {
        mutex_lock(&p2->d_inode->i_mutex);
        mutex_lock(&p1->d_inode->i_mutex);
        return trap;
    }
    mutex_lock(&p1->d_inode->i_mutex);
    mutex_lock(&p2->d_inode->i_mutex);
    return trap;
}

// Takes the same two dentries as lock_rename: if they are equal, one mutex was taken and no rename
// mutex.
void unlock_rename(struct dentry *p1, struct dentry *p2)
{
    mutex_unlock(&p1->d_inode->i_mutex);
    if (p1 != p2) {
        mutex_unlock(&p2->d_inode->i_mutex);
        mutex_unlock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
    }
}

// Copies the link's text to buf, which is written only on success; the text must be shorter than
// size to leave room for the terminator.
int orv_sim_link_text(struct path *link, char *buf, size_t size)
{
    struct dentry *dentry = link->dentry;
    if (dentry->d_inode->i_op->follow_link == nullptr)
        return -EINVAL;
    struct nameidata nd = {};
    nd.path = *link;
    nd_set_link(&nd, nullptr);
    void *cookie = dentry->d_inode->i_op->follow_link(dentry, &nd);
    if (IS_ERR(cookie))
        return (int)PTR_ERR(cookie);
    const char *s = nd_get_link(&nd);
    int error = 0;
    if (IS_ERR(s))
        error = (int)PTR_ERR(s);
    else if (s == nullptr)
        error = -EINVAL;
    else if (strlen(s) >= size)
        error = -ENAMETOOLONG;
    else
        strcpy(buf, s);
    // Called after the copy, as put_link may free the text.
    if (dentry->d_inode->i_op->put_link != nullptr)
        dentry->d_inode->i_op->put_link(dentry, &nd, cookie);
    return error;
}

int orv_sim_link_leaves(const struct path *link, const char *text, const char *rest)
{
    // Only an absolute text leaves, and only from a link outside the root mount while the task has
    // walk_leaves set; a relative one is walked from where the link stands.
    if (current->walk_leaves == nullptr || text[0] != '/' || link->mnt == orv_sim_root_mount())
        return 0;
    return leave_with(text, strlen(text), rest);
}
