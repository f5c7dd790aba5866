/* The stand-in's reference file system "orvsim_ref" (see orv_sim_vfs.h):
 * volumes of nodes kept apart from the caches, as a network file system's
 * server keeps them, so dentries and inodes come and go through lookups,
 * revalidation and the inode cache exactly as a client's do. Each volume
 * is one super block (mounts of one volume name share it); its nodes go
 * with the super block. */
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Serves files, directories and links whose lasting state is a tree of nodes in host memory, found
// by id. An inode carries just its node's id, so each operation takes the volume's lock, finds the
// node, changes it and copies the outcome back into the inode. Name operations write through at
// once. File data goes through the page cache: a write sets the volume's size first, and the bytes
// follow when the page is written back. Page locks come before the volume's lock, and inodes are
// fetched with that lock free. The counters and switches in this object let a test watch the paths
// and disturb them.
orv_sim_ref_knobs orv_sim_ref;

namespace {

constexpr unsigned long REF_MAGIC = 0x0F5EF00D;
// Ids start at 1, which leaves 0 free to mean "no such entry" in ref_lookup.
constexpr uint64_t ROOT_ID = 1;
/* A volume's size (statfs) and its largest file: a file's bytes are the
 * host's memory, so a size past this is EFBIG as on a disk file system. */
constexpr loff_t REF_MAX_BYTES = (loff_t)1 << 32;
constexpr unsigned REF_BLOCK = 4096;

/* Room for bytes to reach size, taken before a size changes: -ENOSPC
 * where the host's free memory cannot hold the new block, as a volume
 * out of space (this build has no exceptions: a failed allocation would
 * end the host). Grows by doubling up to the largest file where that
 * fits, so a file written a page at a time is not copied at each page. */
int ref_room(std::string &data, size_t size)
{
    // Shrinking and rewriting in place end here, since the string already owns enough memory. Both
    // callers hold the volume lock, as the string may move below.
    if (size <= data.capacity())
        return 0;
    struct sysinfo si;
    si_meminfo(&si);
    // freeram counts units of mem_unit bytes, so the product is widened to 64 bits before it is
    // compared with a byte count.
    const uint64_t free = (uint64_t)si.freeram * si.mem_unit;
    if (size > free)
        return -ENOSPC;
    // For example, size 5000 with capacity 4096 gives max(5000, min(8192, 4 GiB)) = 8192. If just
    // 6000 bytes are free, the exact 5000 is reserved instead. The old block stays allocated while
    // its bytes are copied, so the whole new block has to fit in free memory.
    const size_t doubled = std::max(size, std::min(data.capacity() * 2, (size_t)REF_MAX_BYTES));
    data.reserve(doubled <= free ? doubled : size);
    return 0;
}

// What the volume remembers of one file, directory, link or special file. It outlives the inode:
// dropping an inode from the cache leaves the node in place while it still has a link.
struct ref_node {
    umode_t mode = 0;
    // A directory counts 2 for itself plus one for each subdirectory; other nodes count their
    // names. Zero marks a node that ref_delete_inode may erase.
    unsigned uid = 0, gid = 0, nlink = 1;
    dev_t rdev = 0;
    // Goes into file handles next to the id, and ref_fh_to_dentry refuses a handle whose
    // generation differs.
    uint32_t generation = 0;
    // The directory that ".." and ref_get_parent lead to. ref_rename keeps it current; the root
    // names itself.
    uint64_t parent = ROOT_ID;
    struct timespec atime{}, mtime{}, ctime{};
    std::string data; /* a file's bytes, a link's target */
    // Names to node ids. The sorted order is what ref_readdir's positions count in.
    std::map<std::string, uint64_t> entries;
    std::map<std::string, std::string> xattrs;
};

struct ref_volume {
    std::string name;
    struct mutex lock; /* the nodes; taken after a VFS i_mutex */
    // Single nodes are erased in ref_delete_inode alone, as their inode goes away, so an operation
    // holding a live inode can index by its id. References into the map stay valid while other
    // nodes are added, which ref_make and ref_rename rely on.
    std::map<uint64_t, ref_node> nodes;
    // Only ever counts up, so an id is not handed out twice within a volume.
    uint64_t next_id = ROOT_ID + 1;
    uint32_t next_generation = 1;
};

ref_volume *vol_of(struct super_block *sb) { return (ref_volume *)sb->s_fs_info; }
// The id itself is stored in the pointer field, not an address: it must never be dereferenced or
// freed.
uint64_t id_of(struct inode *inode) { return (uint64_t)(uintptr_t)inode->i_private; }

// Holds the volume lock for a scope, so early returns release it too. The lock does not nest: code
// inside such a scope must not call ref_iget, nor drop a reference that could end in
// ref_delete_inode, because both take it again.
struct vol_guard {
    ref_volume *v;
    explicit vol_guard(ref_volume *vol) : v(vol) { mutex_lock(&v->lock); }
    ~vol_guard() { mutex_unlock(&v->lock); }
};

// Decides by chance whether a revalidation is made to fail. The rate is in parts per million:
// 250000 fails about one call in four, 1000000 or more fails all of them. With rate 0 the random
// state is not advanced.
bool fail_now(void)
{
    unsigned ppm = orv_sim_ref.revalidate_fail_ppm.load();
    if (ppm == 0)
        return false;
    uint64_t x = orv_sim_ref.rand_state.load(), next;
    do {
        // Shifts and exclusive-ors turn zero into zero forever, so a zero state is replaced by a
        // nonzero constant first.
        next = x == 0 ? 0x9e3779b97f4a7c15ull : x;
        next ^= next << 13;
        next ^= next >> 7;
        // Several threads may draw at once. When another thread has moved the state, the exchange
        // reloads x and the step is computed again, so no two calls consume the same step.
        next ^= next << 17;
    } while (!orv_sim_ref.rand_state.compare_exchange_weak(x, next));
    return next % 1000000 < ppm;
}

extern const struct inode_operations ref_dir_iops, ref_file_iops, ref_link_iops, ref_special_iops;
extern const struct file_operations ref_dir_fops, ref_file_fops;
extern const struct address_space_operations ref_aops;
extern const struct dentry_operations ref_dops;

/* Copies what a name change or a write moves of a node into its inode
 * (volume lock held): links, times and size. The mode and owners are
 * copied once, when the inode is made (setattr changes both itself). */
void fill_inode(struct inode *inode, const ref_node &n)
{
    inode->i_nlink = n.nlink;
    inode->i_atime = n.atime;
    inode->i_mtime = n.mtime;
    inode->i_ctime = n.ctime;
    inode->i_generation = n.generation;
    inode->i_size = S_ISDIR(n.mode) ? 4096 : (loff_t)n.data.size();
    // Blocks are 512-byte units rounded up: 1 byte gives 1 block, 513 bytes give 2, and a
    // directory's fixed 4096 gives 8.
    inode->i_blocks = (unsigned long long)(inode->i_size + 511) / 512;
}

// iget5_locked uses this pair to match a cached inode and to label a new one. They run under the
// inode cache's spinlock, so they must not sleep or take the volume lock.
int test_id(struct inode *inode, void *data) { return id_of(inode) == *(uint64_t *)data; }
int set_id(struct inode *inode, void *data)
{
    inode->i_private = (void *)(uintptr_t)*(uint64_t *)data;
    inode->i_ino = (unsigned long)*(uint64_t *)data;
    return 0;
}

/* The inode of a node, filled when new; null when the node is gone or out
 * of memory. */
struct inode *ref_iget(struct super_block *sb, uint64_t id)
{
    // The id serves as the hash value and, through its address, as the argument of both callbacks.
    // The inode comes back referenced, and locked as I_NEW if it was just made.
    struct inode *inode = iget5_locked(sb, (unsigned long)id, test_id, set_id, &id);
    if (inode == nullptr)
        return nullptr;
    spin_lock(&inode_lock);
    bool fresh = (inode->i_state & I_NEW) != 0;
    spin_unlock(&inode_lock);
    // A cached inode is returned as it stands; the operations that change a node refresh the inode
    // themselves.
    if (!fresh)
        return inode;
    ref_volume *v = vol_of(sb);
    mutex_lock(&v->lock);
    auto it = v->nodes.find(id);
    if (it == v->nodes.end()) {
        mutex_unlock(&v->lock);
        // The new inode is still locked and others may be waiting for it. This marks it bad, wakes
        // them and drops the reference.
        iget_failed(inode);
        return nullptr;
    }
    inode->i_mode = it->second.mode;
    inode->i_uid = it->second.uid;
    inode->i_gid = it->second.gid;
    fill_inode(inode, it->second);
    // Copied out because the iterator may not be used once the lock is released.
    umode_t mode = it->second.mode;
    dev_t rdev = it->second.rdev;
    mutex_unlock(&v->lock);
    if (S_ISDIR(mode)) {
        inode->i_op = &ref_dir_iops;
        inode->i_fop = &ref_dir_fops;
    } else if (S_ISREG(mode)) {
        inode->i_op = &ref_file_iops;
        inode->i_fop = &ref_file_fops;
        inode->i_data.a_ops = &ref_aops;
    } else if (S_ISLNK(mode)) {
        inode->i_op = &ref_link_iops;
    } else {
        inode->i_op = &ref_special_iops;
        init_special_inode(inode, mode, rdev);
    }
    // Wakes those waiting for this inode, so it has to come after the mode, the operations and the
    // mapping are all in place.
    unlock_new_inode(inode);
    return inode;
}

std::string name_of(struct dentry *d) { return std::string((const char *)d->d_name.name, d->d_name.len); }

/* ---- dentries ---------------------------------------------------------------------- */

int ref_revalidate(struct dentry *dentry, struct nameidata *)
{
    orv_sim_ref.revalidate_calls++;
    if (fail_now()) {
        orv_sim_ref.revalidate_failures++;
        return 0;
    }
    /* The name and parent as of now: a rename moves them under d_lock. */
    spin_lock(&dentry->d_lock);
    std::string name = name_of(dentry);
    // The reference keeps the parent alive after d_lock is released, even if a rename moves the
    // dentry elsewhere meanwhile.
    struct dentry *parent = dget(dentry->d_parent);
    struct inode *inode = dentry->d_inode;
    spin_unlock(&dentry->d_lock);
    int valid = 0;
    {
        ref_volume *v = vol_of(dentry->d_sb);
        vol_guard g(v);
        // A parent without an inode or without a node takes the end iterator, and the dentry then
        // counts as invalid.
        auto dir = parent->d_inode != nullptr ? v->nodes.find(id_of(parent->d_inode)) : v->nodes.end();
        if (dir != v->nodes.end()) {
            auto e = dir->second.entries.find(name);
            // A negative dentry is right for as long as the name is still absent; a name created
            // in the volume since then makes it invalid.
            if (inode == nullptr)
                valid = e == dir->second.entries.end();
            else
                valid = e != dir->second.entries.end() && e->second == id_of(inode);
        }
    }
    // Done after the volume lock is released: dropping a last reference can lead to
    // ref_delete_inode, which takes that lock.
    dput(parent);
    return valid;
}

std::atomic<int> delete_unused{0};

// A nonzero answer makes the dentry cache discard a dentry at its last release instead of keeping
// it for reuse.
int ref_d_delete(struct dentry *) { return delete_unused.load(); }

const struct dentry_operations ref_dops = {.d_revalidate = ref_revalidate, .d_delete = ref_d_delete};

/* ---- names ------------------------------------------------------------------------- */

struct dentry *ref_lookup(struct inode *dir, struct dentry *dentry, struct nameidata *)
{
    orv_sim_ref.lookup_calls++;
    if (dentry->d_name.len > NAME_MAX_LEN)
        return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
    ref_volume *v = vol_of(dir->i_sb);
    uint64_t id = 0;
    {
        vol_guard g(v);
        auto &entries = v->nodes[id_of(dir)].entries;
        auto e = entries.find(name_of(dentry));
        if (e != entries.end())
            id = e->second;
    }
    // Set before the negative case as well, so that cached absences are revalidated too.
    dentry->d_op = &ref_dops;
    if (id == 0) {
        d_add(dentry, nullptr);
        return nullptr;
    }
    struct inode *inode = ref_iget(dir->i_sb, id);
    if (inode == nullptr)
        return (struct dentry *)ERR_PTR(-ESTALE);
    // Takes over the inode reference. For a directory that already has a disconnected dentry, that
    // one is returned and used instead of the one passed in.
    return d_splice_alias(inode, dentry);
}

/* A new node named by dentry in dir (the caller holds dir's i_mutex). */
int ref_make(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t rdev, const char *target)
{
    if (dentry->d_name.len > NAME_MAX_LEN)
        return -ENAMETOOLONG;
    ref_volume *v = vol_of(dir->i_sb);
    uint64_t id;
    {
        vol_guard g(v);
        ref_node &parent = v->nodes[id_of(dir)];
        id = v->next_id++;
        ref_node n;
        n.mode = mode;
        n.uid = current_fsuid();
        // A directory with the set-group-ID bit passes its own group on to what is made in it.
        n.gid = (parent.mode & S_ISGID) ? parent.gid : current_fsgid();
        n.nlink = S_ISDIR(mode) ? 2 : 1;
        n.rdev = rdev;
        n.parent = id_of(dir);
        n.generation = v->next_generation++;
        n.atime = n.mtime = n.ctime = current_fs_time(dir->i_sb);
        if (target != nullptr)
            n.data = target;
        v->nodes[id] = n;
        parent.entries[name_of(dentry)] = id;
        parent.mtime = parent.ctime = n.ctime;
        // The new directory's ".." is one more link to the parent.
        if (S_ISDIR(mode))
            parent.nlink++;
        fill_inode(dir, parent);
    }
    // Outside the guarded scope, because ref_iget takes the volume lock itself.
    struct inode *inode = ref_iget(dir->i_sb, id);
    if (inode == nullptr)
        return -ENOMEM;
    d_instantiate(dentry, inode); /* its operations came with its lookup */
    return 0;
}

int ref_create(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *)
{
    return ref_make(dir, dentry, (umode_t)mode, 0, nullptr);
}

int ref_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
    // The type bit is added here because ref_make and ref_iget tell directories by the mode alone.
    return ref_make(dir, dentry, (umode_t)(mode | S_IFDIR), 0, nullptr);
}

int ref_mknod(struct inode *dir, struct dentry *dentry, int mode, dev_t rdev)
{
    return ref_make(dir, dentry, (umode_t)mode, rdev, nullptr);
}

int ref_symlink(struct inode *dir, struct dentry *dentry, const char *target)
{
    // The target and its terminating zero must fit in one page: with 4096-byte pages, 4095
    // characters are the most accepted.
    if (strlen(target) >= PAGE_SIZE)
        return -ENAMETOOLONG;
    return ref_make(dir, dentry, S_IFLNK | 0777, 0, target);
}

int ref_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
    struct inode *inode = old_dentry->d_inode;
    ref_volume *v = vol_of(dir->i_sb);
    {
        vol_guard g(v);
        ref_node &n = v->nodes[id_of(inode)];
        ref_node &parent = v->nodes[id_of(dir)];
        n.nlink++;
        n.ctime = parent.mtime = parent.ctime = current_fs_time(dir->i_sb);
        parent.entries[name_of(dentry)] = id_of(inode);
        fill_inode(inode, n);
        fill_inode(dir, parent);
    }
    // d_instantiate keeps a reference of its own, and the one held through old_dentry is not ours
    // to give away.
    ihold(inode);
    d_instantiate(dentry, inode);
    return 0;
}

/* Takes a name out of a directory (volume lock held): the node loses a
 * link (a directory all of them), and its inode follows. */
void drop_name(ref_volume *v, struct inode *dir, struct dentry *dentry)
{
    struct inode *inode = dentry->d_inode;
    ref_node &parent = v->nodes[id_of(dir)];
    // The node stays in the map even at zero links, so a file still open can be read and written
    // until its inode is deleted.
    ref_node &n = v->nodes[id_of(inode)];
    parent.entries.erase(name_of(dentry));
    parent.mtime = parent.ctime = n.ctime = current_fs_time(dir->i_sb);
    if (S_ISDIR(n.mode)) {
        n.nlink = 0;
        // The removed directory's ".." no longer counts as a link to the parent.
        parent.nlink--;
    } else {
        n.nlink--;
    }
    fill_inode(dir, parent);
    fill_inode(inode, n);
}

int ref_unlink(struct inode *dir, struct dentry *dentry)
{
    ref_volume *v = vol_of(dir->i_sb);
    vol_guard g(v);
    drop_name(v, dir, dentry);
    return 0;
}

int ref_rmdir(struct inode *dir, struct dentry *dentry)
{
    ref_volume *v = vol_of(dir->i_sb);
    vol_guard g(v);
    // Checked under the same hold of the lock as the removal, so no name can be added in between.
    if (!v->nodes[id_of(dentry->d_inode)].entries.empty())
        return -ENOTEMPTY;
    drop_name(v, dir, dentry);
    return 0;
}

int ref_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry)
{
    ref_volume *v = vol_of(old_dir->i_sb);
    vol_guard g(v);
    struct inode *inode = old_dentry->d_inode;
    ref_node &n = v->nodes[id_of(inode)];
    if (new_dentry->d_inode != nullptr) {
        ref_node &target = v->nodes[id_of(new_dentry->d_inode)];
        if (S_ISDIR(target.mode) && !target.entries.empty())
            return -ENOTEMPTY;
        // Replacing a name removes the old target first, with its link counts and times. Where a
        // directory replaces an empty one in another parent, new_dir loses a link here and gains
        // one below, ending unchanged.
        drop_name(v, new_dir, new_dentry);
    }
    ref_node &from = v->nodes[id_of(old_dir)];
    ref_node &to = v->nodes[id_of(new_dir)];
    // The dentries still carry their old names at this point; the caller moves them after a
    // successful return. The node keeps its id, so its inode and open files are unaffected.
    from.entries.erase(name_of(old_dentry));
    to.entries[name_of(new_dentry)] = id_of(inode);
    // Only a directory's ".." ties up a link of its parent, and within one parent nothing changes.
    if (S_ISDIR(n.mode) && old_dir != new_dir) {
        from.nlink--;
        to.nlink++;
    }
    n.parent = id_of(new_dir);
    from.mtime = from.ctime = to.mtime = to.ctime = n.ctime = current_fs_time(old_dir->i_sb);
    fill_inode(old_dir, from);
    fill_inode(new_dir, to);
    fill_inode(inode, n);
    return 0;
}

/* The attributes as the volume has them now. */
int ref_getattr(struct vfsmount *, struct dentry *dentry, struct kstat *stat)
{
    ref_volume *v = vol_of(dentry->d_sb);
    vol_guard g(v);
    generic_fillattr(dentry->d_inode, stat);
    return 0;
}

// Changes the inode first and then copies the result into the node. Memory for a larger size is
// obtained before either, so running out of room leaves both as they were.
int ref_setattr(struct dentry *dentry, struct iattr *attr)
{
    struct inode *inode = dentry->d_inode;
    int error = inode_change_ok(inode, attr);
    if (error != 0)
        return error;
    ref_volume *v = vol_of(inode->i_sb);
    if (attr->ia_valid & ATTR_SIZE) {
        vol_guard g(v);
        error = ref_room(v->nodes[id_of(inode)].data, (size_t)attr->ia_size);
        if (error != 0)
            return error;
    }
    // Called without the volume lock: a size change truncates the page cache, which takes page
    // locks, and those come before the volume lock.
    error = inode_setattr(inode, attr);
    if (error != 0)
        return error;
    vol_guard g(v);
    ref_node &n = v->nodes[id_of(inode)];
    // Growth is filled with zeros, so a file extended from 10 to 20 bytes reads ten zeros at its
    // end. With the planted switch set, the volume keeps its old length while the inode has the
    // new one.
    if ((attr->ia_valid & ATTR_SIZE) && !(orv_sim_ref.plant.load() & ORV_SIM_REF_PLANT_IGNORE_TRUNCATE))
        n.data.resize((size_t)attr->ia_size, '\0');
    n.mode = inode->i_mode;
    n.uid = inode->i_uid;
    n.gid = inode->i_gid;
    n.atime = inode->i_atime;
    n.mtime = inode->i_mtime;
    n.ctime = inode->i_ctime;
    return 0;
}

// Hands out a private copy of the target, so the node may change or vanish while the walk reads
// it. The returned pointer is the cookie that ref_put_link frees.
void *ref_follow_link(struct dentry *dentry, struct nameidata *nd)
{
    ref_volume *v = vol_of(dentry->d_sb);
    std::string target;
    {
        vol_guard g(v);
        target = v->nodes[id_of(dentry->d_inode)].data;
    }
    auto *link = (char *)kmalloc(target.size() + 1, GFP_KERNEL);
    if (link == nullptr)
        return ERR_PTR(-ENOMEM);
    memcpy(link, target.c_str(), target.size() + 1);
    nd_set_link(nd, link);
    return link;
}

void ref_put_link(struct dentry *, struct nameidata *, void *cookie) { kfree(cookie); }

/* The "system." names are the kernel's own attributes (POSIX ACLs): a
 * file system that keeps none answers EOPNOTSUPP, so programs fall back
 * to the mode bits instead of taking a stored blob for an ACL. */
bool system_xattr(const char *name) { return strncmp(name, "system.", 7) == 0; }

int ref_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
    if (system_xattr(name))
        return -EOPNOTSUPP;
    ref_volume *v = vol_of(dentry->d_sb);
    vol_guard g(v);
    // Absence and presence are tested under the same lock hold as the store, so two creators with
    // XATTR_CREATE cannot both succeed. With neither flag, the value is created or replaced.
    auto &x = v->nodes[id_of(dentry->d_inode)].xattrs;
    bool exists = x.count(name) != 0;
    if ((flags & XATTR_CREATE) && exists)
        return -EEXIST;
    if ((flags & XATTR_REPLACE) && !exists)
        return -ENODATA;
    // Built with an explicit length, so values containing zero bytes are kept whole.
    x[name] = std::string((const char *)value, size);
    return 0;
}

ssize_t ref_getxattr(struct dentry *dentry, const char *name, void *buf, size_t size)
{
    if (system_xattr(name))
        return -EOPNOTSUPP;
    ref_volume *v = vol_of(dentry->d_sb);
    vol_guard g(v);
    auto &x = v->nodes[id_of(dentry->d_inode)].xattrs;
    auto it = x.find(name);
    if (it == x.end())
        return -ENODATA;
    // Size 0 asks for the length needed and leaves buf untouched; a buffer that is too small gets
    // -ERANGE and no partial value.
    if (size == 0)
        return (ssize_t)it->second.size();
    if (size < it->second.size())
        return -ERANGE;
    memcpy(buf, it->second.data(), it->second.size());
    return (ssize_t)it->second.size();
}

ssize_t ref_listxattr(struct dentry *dentry, char *buf, size_t size)
{
    ref_volume *v = vol_of(dentry->d_sb);
    vol_guard g(v);
    std::string all;
    // Names follow one another, each with its terminating zero: "user.a" and "user.b" make 14
    // bytes.
    for (auto &kv : v->nodes[id_of(dentry->d_inode)].xattrs)
        all += kv.first + '\0';
    if (size == 0)
        return (ssize_t)all.size();
    if (size < all.size())
        return -ERANGE;
    memcpy(buf, all.data(), all.size());
    return (ssize_t)all.size();
}

int ref_removexattr(struct dentry *dentry, const char *name)
{
    if (system_xattr(name))
        return -EOPNOTSUPP;
    ref_volume *v = vol_of(dentry->d_sb);
    vol_guard g(v);
    return v->nodes[id_of(dentry->d_inode)].xattrs.erase(name) != 0 ? 0 : -ENODATA;
}

const struct inode_operations ref_dir_iops = {
    .create = ref_create,
    .lookup = ref_lookup,
    .link = ref_link,
    .unlink = ref_unlink,
    .symlink = ref_symlink,
    .mkdir = ref_mkdir,
    .rmdir = ref_rmdir,
    .mknod = ref_mknod,
    .rename = ref_rename,
    .setattr = ref_setattr,
    .getattr = ref_getattr,
    .setxattr = ref_setxattr,
    .getxattr = ref_getxattr,
    .listxattr = ref_listxattr,
    .removexattr = ref_removexattr,
};
const struct inode_operations ref_file_iops = {
    .setattr = ref_setattr,
    .getattr = ref_getattr,
    .setxattr = ref_setxattr,
    .getxattr = ref_getxattr,
    .listxattr = ref_listxattr,
    .removexattr = ref_removexattr,
};
const struct inode_operations ref_link_iops = {
    .readlink = generic_readlink,
    .follow_link = ref_follow_link,
    .put_link = ref_put_link,
    .setattr = ref_setattr,
    .getattr = ref_getattr,
};
const struct inode_operations ref_special_iops = {.setattr = ref_setattr, .getattr = ref_getattr};

/* ---- files --------------------------------------------------------------------------- */

/* The file's bytes are the volume's; the page cache holds the client's
 * view of them. Page lock, then the volume's lock. */

orv_sim_leaf_lock held_lock;
// Pages whose write-back is being held open, guarded by held_lock. Each one in the list has a
// reference of its own.
std::vector<struct page *> &held_pages(void)
{
    static auto *v = new std::vector<struct page *>; /* never destroyed */
    return *v;
}

/* Copies the volume's bytes of the page's range into it (zeros past the
 * end) and marks it uptodate. */
void fill_page(struct inode *inode, struct page *page)
{
    char *kaddr = (char *)page_address(page);
    size_t off = (size_t)page->index * PAGE_SIZE, len = 0;
    {
        ref_volume *v = vol_of(inode->i_sb);
        vol_guard g(v);
        auto it = v->nodes.find(id_of(inode));
        if (it != v->nodes.end() && off < it->second.data.size()) {
            len = std::min((size_t)PAGE_SIZE, it->second.data.size() - off);
            memcpy(kaddr, it->second.data.data() + off, len);
        }
    }
    memset(kaddr + len, 0, PAGE_SIZE - len);
    SetPageUptodate(page);
}

int ref_filler(void *data, struct page *page)
{
    fill_page((struct inode *)data, page);
    // The read paths hand the page over locked and expect it to be unlocked once its contents are
    // ready.
    unlock_page(page);
    return 0;
}

int ref_readpage(struct file *, struct page *page)
{
    orv_sim_ref.readpage_calls++;
    return ref_filler(page->mapping->host, page);
}

int ref_readpages(struct file *, struct address_space *mapping, struct list_head *pages, unsigned nr_pages)
{
    orv_sim_ref.readpages_calls++;
    orv_sim_ref.readpages_pages += nr_pages;
    return read_cache_pages(mapping, pages, ref_filler, mapping->host);
}

// Copies a dirty page into the volume. It never makes the file longer: bytes past the volume's
// size are dropped, which is why ref_write_end extends the size beforehand.
int ref_writepage(struct page *page, struct writeback_control *wbc)
{
    struct inode *inode = page->mapping->host;
    orv_sim_ref.writepage_calls++;
    // Counts only write-outs from reclaim by a task that is itself marked as allocating memory for
    // it.
    if (wbc->for_reclaim && (current->flags.load() & PF_MEMALLOC))
        orv_sim_ref.writepage_reclaim_calls++;
    if (wbc->for_kupdate)
        orv_sim_ref.writepage_kupdate_calls++;
    // Marked before the page is unlocked, so that whoever locks it next can see the write is still
    // in progress.
    set_page_writeback(page);
    {
        ref_volume *v = vol_of(inode->i_sb);
        vol_guard g(v);
        auto it = v->nodes.find(id_of(inode));
        size_t off = (size_t)page->index * PAGE_SIZE;
        if (it != v->nodes.end() && off < it->second.data.size()) {
            size_t len = std::min((size_t)PAGE_SIZE, it->second.data.size() - off);
            memcpy(&it->second.data[off], page_address(page), len);
        }
    }
    unlock_page(page);
    if (orv_sim_ref.hold_writeback.load()) {
        // The list's own reference keeps the page alive until orv_sim_ref_end_held_writeback
        // finishes it. Until then, waiters for its write-back stay blocked.
        get_page(page);
        orv_sim_leaf_guard g(held_lock);
        held_pages().push_back(page);
    } else {
        end_page_writeback(page);
    }
    return 0;
}

int ref_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf)
{
    orv_sim_ref.page_mkwrite_calls++;
    struct page *page = vmf->page;
    lock_page(page);
    // The page may have been truncated away while its lock was awaited. The fault is then retried
    // from the start; otherwise the page is returned still locked.
    if (page->mapping != vma->vm_file->f_mapping) {
        unlock_page(page);
        return VM_FAULT_NOPAGE;
    }
    return VM_FAULT_LOCKED;
}

const struct vm_operations_struct ref_vm_ops = {
    .fault = filemap_fault,
    .page_mkwrite = ref_page_mkwrite,
};

int ref_mmap(struct file *file, struct vm_area_struct *vma)
{
    // The generic call installs its own operations, so ours replace them afterwards, and only on
    // success.
    int err = generic_file_mmap(file, vma);
    if (err == 0)
        vma->vm_ops = &ref_vm_ops;
    return err;
}

int ref_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned,
                    struct page **pagep, void **)
{
    // Memory is reserved before the page is taken, so a full host fails the write with nothing to
    // undo. The resize in ref_write_end then fits in the reserved capacity.
    if (pos + len > i_size_read(mapping->host)) { /* within the size, the bytes are there */
        ref_volume *v = vol_of(mapping->host->i_sb);
        vol_guard g(v);
        auto it = v->nodes.find(id_of(mapping->host));
        int err = it == v->nodes.end() ? 0 : ref_room(it->second.data, (size_t)pos + len);
        if (err != 0)
            return err;
    }
    // Returns the page locked and referenced; both are given up at the end of ref_write_end.
    struct page *page = grab_cache_page(mapping, (unsigned long)(pos >> PAGE_SHIFT));
    if (page == nullptr)
        return -ENOMEM;
    /* a partial write keeps the rest of the page as the volume has it */
    if (!PageUptodate(page) && len != PAGE_SIZE)
        fill_page(mapping->host, page);
    *pagep = page;
    return 0;
}

int ref_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
                  struct page *page, void *fsdata)
{
    struct inode *inode = mapping->host;
    if ((orv_sim_ref.plant.load() & ORV_SIM_REF_PLANT_LOSE_LAST_BYTE) && copied != 0 &&
        ((pos + copied) & (PAGE_SIZE - 1)) != 0) {
        /* planted: the last byte keeps what the volume had there */
        char *kaddr = (char *)page_address(page);
        // For pos 4096 and copied 10, the last byte is at 9 within the page and at 4105 in the
        // file. Writes that end on a page boundary are not altered.
        size_t at = (size_t)((pos + copied - 1) & (PAGE_SIZE - 1));
        ref_volume *v = vol_of(inode->i_sb);
        vol_guard g(v);
        auto it = v->nodes.find(id_of(inode));
        size_t abs = (size_t)(pos + copied - 1);
        kaddr[at] = it != v->nodes.end() && abs < it->second.data.size() ? it->second.data[abs] : '\0';
    }
    {
        /* the size and times go to the volume now, the bytes at write-back */
        ref_volume *v = vol_of(inode->i_sb);
        // Scoped so the lock is free again before simple_write_end runs.
        vol_guard g(v);
        auto it = v->nodes.find(id_of(inode));
        if (it != v->nodes.end() && copied != 0) {
            ref_node &n = it->second;
            // Filled with zeros until the page is written back. A write inside the file leaves the
            // length alone, and one that copied nothing changes neither size nor times.
            if (n.data.size() < (size_t)pos + copied)
                n.data.resize((size_t)pos + copied, '\0');
            n.mtime = n.ctime = current_fs_time(inode->i_sb);
            fill_inode(inode, n);
        }
    }
    return simple_write_end(file, mapping, pos, len, copied, page, fsdata);
}

// The volume is plain memory, so there is no further store to flush.
int ref_fsync(struct file *, struct dentry *, int) { return 0; }

/* Positions: 0 ".", 1 "..", then 2 + the entry's place in name order. */
int ref_readdir(struct file *file, void *dirent, filldir_t filldir)
{
    struct inode *inode = file->f_path.dentry->d_inode;
    ref_volume *v = vol_of(inode->i_sb);
    if (file->f_pos == 0) {
        if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) != 0)
            return 0;
        file->f_pos = 1;
    }
    if (file->f_pos == 1) {
        uint64_t parent;
        {
            vol_guard g(v);
            parent = v->nodes[id_of(inode)].parent;
        }
        if (filldir(dirent, "..", 2, 1, parent, DT_DIR) != 0)
            return 0;
        file->f_pos = 2;
    }
    for (;;) {
        // The entry is copied out and the lock released before filldir, which may fault on user
        // memory; a fault on a mapping of this volume would need the same lock.
        std::string name;
        uint64_t id;
        unsigned type;
        {
            vol_guard g(v);
            auto &entries = v->nodes[id_of(inode)].entries;
            loff_t index = file->f_pos - 2;
            if (index >= (loff_t)entries.size())
                return 0;
            auto it = entries.begin();
            std::advance(it, index);
            name = it->first;
            id = it->second;
            // The file type bits shifted down by 12 are the DT_ values: a directory's 0x4000
            // becomes 4, a regular file's 0x8000 becomes 8.
            type = (unsigned)(v->nodes[id].mode & S_IFMT) >> 12;
        }
        if (filldir(dirent, name.c_str(), (int)name.size(), file->f_pos, id, type) != 0)
            return 0;
        file->f_pos++;
    }
}

const struct file_operations ref_dir_fops = {
    .llseek = generic_file_llseek,
    .read = generic_read_dir,
    .readdir = ref_readdir,
    .fsync = ref_fsync,
};
const struct file_operations ref_file_fops = {
    .llseek = generic_file_llseek,
    .read = generic_file_read,
    .write = generic_file_write,
    .fsync = ref_fsync,
    .mmap = ref_mmap,
};
const struct address_space_operations ref_aops = {
    .writepage = ref_writepage,
    .readpage = ref_readpage,
    .readpages = ref_readpages,
    .write_begin = ref_write_begin,
    .write_end = ref_write_end,
};

/* ---- the super block ------------------------------------------------------------------ */

void ref_delete_inode(struct inode *inode)
{
    orv_sim_ref.delete_inode_calls++;
    ref_volume *v = vol_of(inode->i_sb);
    {
        vol_guard g(v);
        auto it = v->nodes.find(id_of(inode));
        // An inode merely leaving the cache keeps its node for the next lookup; only a node
        // without links is erased, and its bytes with it.
        if (it != v->nodes.end() && it->second.nlink == 0)
            v->nodes.erase(it);
    }
    // Outside the volume lock, since this takes page locks and may wait for write-back. The pages
    // have to be gone before clear_inode.
    truncate_inode_pages(&inode->i_data, 0);
    clear_inode(inode);
}

void ref_clear_inode(struct inode *) { orv_sim_ref.clear_inode_calls++; }

void ref_put_super(struct super_block *sb)
{
    orv_sim_ref.put_super_calls++;
    ref_volume *v = vol_of(sb);
    // Cleared so that ref_kill_sb, which runs around this call, does not free the volume a second
    // time.
    sb->s_fs_info = nullptr;
    delete v;
}

void ref_umount_begin(struct super_block *) { orv_sim_ref.umount_begin_calls++; }

int ref_statfs(struct dentry *dentry, struct kstatfs *buf)
{
    ref_volume *v = vol_of(dentry->d_sb);
    vol_guard g(v);
    buf->f_type = (long)REF_MAGIC;
    buf->f_bsize = REF_BLOCK;
    // 4 GiB in blocks of 4096 bytes is 1048576 blocks.
    buf->f_blocks = (uint64_t)REF_MAX_BYTES / REF_BLOCK;
    uint64_t used = 0;
    // Each node's bytes are rounded up to whole blocks: 5000 bytes use 2, an empty file or a
    // directory none. Nodes without a name still count while they exist.
    for (auto &kv : v->nodes)
        used += (kv.second.data.size() + REF_BLOCK - 1) / REF_BLOCK;
    /* files at the largest size each can hold more than the volume's size */
    buf->f_bfree = buf->f_bavail = used < buf->f_blocks ? buf->f_blocks - used : 0;
    buf->f_files = 1u << 20;
    buf->f_ffree = buf->f_files - v->nodes.size();
    buf->f_namelen = NAME_MAX_LEN;
    return 0;
}

const struct super_operations ref_sops = {
    .delete_inode = ref_delete_inode,
    .put_super = ref_put_super,
    .statfs = ref_statfs,
    .clear_inode = ref_clear_inode,
    .umount_begin = ref_umount_begin,
};

/* ---- export operations ------------------------------------------------------------------ */

int ref_encode_fh(struct dentry *de, __u32 *fh, int *max_len, int)
{
    // Lengths are in 32-bit words. When the buffer is too small, the length needed is reported
    // back with the invalid type.
    if (*max_len < 3) {
        *max_len = 3;
        return FILEID_INVALID;
    }
    uint64_t id = id_of(de->d_inode);
    // The 64-bit id is split low half first, and ref_fh_to_dentry joins it in the same order: id 5
    // becomes the words 5 and 0.
    fh[0] = (uint32_t)id;
    fh[1] = (uint32_t)(id >> 32);
    fh[2] = de->d_inode->i_generation;
    *max_len = 3;
    return FILEID_INO32_GEN;
}

struct dentry *ref_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int fh_type)
{
    if (fh_len < 3 || fh_type != FILEID_INO32_GEN)
        return nullptr;
    // The high word is widened before the shift, which would otherwise exceed its 32 bits.
    uint64_t id = fid->raw[0] | ((uint64_t)fid->raw[1] << 32);
    {
        ref_volume *v = vol_of(sb);
        vol_guard g(v);
        auto it = v->nodes.find(id);
        /* an object whose last name went is stale to the server, though
         * an open file may still hold it here */
        if (it == v->nodes.end() || it->second.generation != fid->raw[2] || it->second.nlink == 0)
            return (struct dentry *)ERR_PTR(-ESTALE);
    }
    // The lock is free by now, so the node may have gone since the check. ref_iget then gives
    // null, which d_obtain_alias turns into a stale-handle error.
    return d_obtain_alias(ref_iget(sb, id));
}

struct dentry *ref_get_parent(struct dentry *child)
{
    uint64_t parent;
    {
        ref_volume *v = vol_of(child->d_sb);
        vol_guard g(v);
        parent = v->nodes[id_of(child->d_inode)].parent;
    }
    return d_obtain_alias(ref_iget(child->d_sb, parent));
}

int ref_get_name(struct dentry *parent, char *name, struct dentry *child)
{
    ref_volume *v = vol_of(parent->d_sb);
    vol_guard g(v);
    // Searches by id, as a node does not record its names. With several links in this directory,
    // the first in name order is returned.
    for (auto &kv : v->nodes[id_of(parent->d_inode)].entries) {
        if (kv.second == id_of(child->d_inode)) {
            snprintf(name, NAME_MAX_LEN + 1, "%s", kv.first.c_str());
            return 0;
        }
    }
    return -ENOENT;
}

const struct export_operations ref_export_ops = {
    .encode_fh = ref_encode_fh,
    .fh_to_dentry = ref_fh_to_dentry,
    .get_name = ref_get_name,
    .get_parent = ref_get_parent,
};

/* ---- mounting ---------------------------------------------------------------------------- */

int ref_test_super(struct super_block *sb, void *data)
{
    // A super block being shut down may still be listed after ref_put_super cleared its volume, so
    // null is tested before the name.
    return vol_of(sb) != nullptr && vol_of(sb)->name == (const char *)data;
}

int ref_set_super(struct super_block *sb, void *data)
{
    // Comes first so that a failure leaves no volume to free.
    int err = set_anon_super(sb, nullptr);
    if (err != 0)
        return err;
    auto *v = new ref_volume();
    v->name = (const char *)data;
    mutex_init(&v->lock);
    sb->s_fs_info = v;
    return 0;
}

// Runs once per super block, for its first mount. On failure the caller deactivates the super
// block, and ref_kill_sb then frees the volume.
int ref_fill_super(struct super_block *sb)
{
    sb->s_magic = REF_MAGIC;
    sb->s_op = &ref_sops;
    sb->s_export_op = &ref_export_ops;
    sb->s_time_gran = 1;
    sb->s_maxbytes = REF_MAX_BYTES;
    ref_volume *v = vol_of(sb);
    {
        vol_guard g(v);
        ref_node root;
        root.mode = S_IFDIR | 0755;
        root.nlink = 2;
        // The root is its own parent, so ".." there stays at the root.
        root.parent = ROOT_ID;
        root.atime = root.mtime = root.ctime = current_fs_time(sb);
        v->nodes[ROOT_ID] = root;
    }
    struct inode *inode = ref_iget(sb, ROOT_ID);
    if (inode == nullptr)
        return -ENOMEM;
    sb->s_root = d_alloc_root(inode);
    if (sb->s_root == nullptr) {
        // Without a root dentry nothing has taken over the inode's reference, so it is dropped
        // here.
        iput(inode);
        return -ENOMEM;
    }
    return 0;
}

int ref_get_sb(struct file_system_type *type, int flags, const char *dev_name, void *data, struct vfsmount *mnt)
{
    // One byte longer than the mount data's field and zeroed, so a name that fills the whole field
    // is still terminated.
    char volume[sizeof(((orv_sim_ref_mount_data *)nullptr)->volume) + 1] = {0};
    if (data != nullptr)
        memcpy(volume, ((orv_sim_ref_mount_data *)data)->volume, sizeof(volume) - 1);
    else if (dev_name != nullptr)
        snprintf(volume, sizeof(volume), "%s", dev_name);
    if (volume[0] == '\0')
        return -EINVAL;
    // Finds the super block of that volume name or makes a new one, and returns it locked either
    // way.
    struct super_block *sb = sget(type, ref_test_super, ref_set_super, volume);
    if (IS_ERR(sb))
        return (int)PTR_ERR(sb);
    // No root yet means the super block is new; a later mount of the same volume skips the setup
    // and shares the existing tree.
    if (sb->s_root == nullptr) {
        sb->s_flags = (unsigned long)flags;
        int err = ref_fill_super(sb);
        if (err != 0) {
            deactivate_locked_super(sb);
            return err;
        }
        sb->s_flags |= MS_ACTIVE;
    }
    simple_set_mnt(mnt, sb);
    return 0;
}

void ref_kill_sb(struct super_block *sb)
{
    // Shuts the super block down, deleting its inodes through ref_delete_inode, so the volume has
    // to exist until this returns or ref_put_super frees it.
    kill_anon_super(sb);
    /* a block that never had a root had no put_super */
    if (sb->s_fs_info != nullptr) {
        delete vol_of(sb);
        sb->s_fs_info = nullptr;
    }
}

} // namespace

struct file_system_type orv_sim_ref_fs_type = {
    .name = "orvsim_ref",
    .fs_flags = FS_BINARY_MOUNTDATA,
    .get_sb = ref_get_sb,
    .kill_sb = ref_kill_sb,
};

// Affects every mounted volume, since the flag is shared by all dentries of this file system.
void orv_sim_ref_delete_unused(bool on) { delete_unused = on ? 1 : 0; }

// Completes the write-backs that ref_writepage held open and returns how many there were. Turning
// hold_writeback off does not release pages already in the list; this call does.
int orv_sim_ref_end_held_writeback(void)
{
    std::vector<struct page *> pages;
    {
        orv_sim_leaf_guard g(held_lock);
        // The list is emptied in one step under the leaf lock, and the pages are finished without
        // it. A page held from now on waits for the next call.
        pages.swap(held_pages());
    }
    for (struct page *page : pages) {
        // Wakes the waiters first; our reference keeps the page valid until that is done.
        end_page_writeback(page);
        put_page(page);
    }
    return (int)pages.size();
}
