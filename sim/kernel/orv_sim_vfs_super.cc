/* The kernel stand-in's modules, file-system types, super blocks and mounts
 * (see orv_sim_vfs.h). A super block holds a reference on its type's
 * module; the namespace is one tree of mounts whose root is the reference
 * file system, made at the first use. */
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>
#include <string>

#include "sim/kernel/orv_sim_vfs_internal.h"

struct module orv_sim_this_module = {"orvfs", {0}, {0}};

struct list_head orv_sim_super_blocks = {&orv_sim_super_blocks, &orv_sim_super_blocks};
orv_sim_leaf_lock orv_sim_sb_lock;
std::atomic<int> orv_sim_vfs_live_supers{0};

/* ---- modules ------------------------------------------------------------------------ */

int try_module_get(struct module *module)
{
    if (module == nullptr)
        return 1;
    if (module->going.load() != 0)
        return 0;
    module->refcnt.fetch_add(1);
    return 1;
}

void __module_get(struct module *module)
{
    if (module != nullptr)
        module->refcnt.fetch_add(1);
}

void module_put(struct module *module)
{
    if (module != nullptr && module->refcnt.fetch_sub(1) <= 0)
        orv_sim_vfs_bug("module_put of %s below zero", module->name);
}

int module_refcount(struct module *module) { return module == nullptr ? 0 : module->refcnt.load(); }

/* ---- file-system types -------------------------------------------------------------- */

namespace {

orv_sim_leaf_lock fs_lock;
struct file_system_type *file_systems = nullptr;

struct file_system_type **find_filesystem(const char *name, size_t len)
{
    struct file_system_type **p;
    for (p = &file_systems; *p != nullptr; p = &(*p)->next) {
        if (strlen((*p)->name) == len && strncmp((*p)->name, name, len) == 0)
            break;
    }
    return p;
}

} // namespace

int register_filesystem(struct file_system_type *fs)
{
    if (fs->next != nullptr)
        return -EBUSY;
    orv_sim_leaf_guard g(fs_lock);
    if (fs->fs_supers.next == nullptr)
        INIT_LIST_HEAD(&fs->fs_supers);
    struct file_system_type **p = find_filesystem(fs->name, strlen(fs->name));
    if (*p != nullptr)
        return -EBUSY;
    *p = fs;
    return 0;
}

int unregister_filesystem(struct file_system_type *fs)
{
    orv_sim_leaf_guard g(fs_lock);
    struct file_system_type **p;
    for (p = &file_systems; *p != nullptr; p = &(*p)->next) {
        if (*p != fs)
            continue;
        {
            orv_sim_leaf_guard s(orv_sim_sb_lock);
            if (!list_empty(&fs->fs_supers))
                return -EBUSY;
        }
        *p = fs->next;
        fs->next = nullptr;
        return 0;
    }
    return -EINVAL;
}

struct file_system_type *get_fs_type(const char *name)
{
    orv_sim_leaf_guard g(fs_lock);
    struct file_system_type *fs = *find_filesystem(name, strlen(name));
    if (fs != nullptr && !try_module_get(fs->owner))
        fs = nullptr;
    return fs;
}

void put_filesystem(struct file_system_type *fs) { module_put(fs->owner); }

/* ---- super blocks ------------------------------------------------------------------- */

namespace {

std::set<unsigned> &anon_minors(void)
{
    static auto *v = new std::set<unsigned>; /* made on first use, never destroyed */
    return *v;
}

struct super_block *alloc_super(struct file_system_type *type)
{
    auto *s = (struct super_block *)kmalloc(sizeof(struct super_block), GFP_KERNEL);
    if (s == nullptr)
        return nullptr;
    memset((void *)s, 0, sizeof(*s));
    INIT_LIST_HEAD(&s->s_list);
    INIT_LIST_HEAD(&s->s_inodes);
    INIT_LIST_HEAD(&s->s_dentry_lru);
    INIT_LIST_HEAD(&s->s_anon);
    INIT_LIST_HEAD(&s->s_instances);
    init_rwsem(&s->s_umount);
    down_write(&s->s_umount);
    mutex_init(&s->s_vfs_rename_mutex);
    s->s_count = 1;
    s->s_active.store(1);
    s->s_maxbytes = MAX_LFS_FILESIZE;
    s->s_time_gran = 1000000000;
    s->s_blocksize = 4096;
    s->s_blocksize_bits = 12;
    s->s_type = type;
    orv_sim_vfs_live_supers++;
    return s;
}

void destroy_super(struct super_block *s)
{
    orv_sim_vfs_live_supers--;
    kfree(s);
}

/* Drops a passive reference (sb_lock held); the last frees the block. */
bool put_super_locked(struct super_block *s) { return --s->s_count == 0; }

void put_super_ref(struct super_block *s)
{
    bool last;
    {
        orv_sim_leaf_guard g(orv_sim_sb_lock);
        last = put_super_locked(s);
    }
    if (last)
        destroy_super(s);
}

/* An active reference on a block found by sget (sb_lock held and released);
 * false when it died meanwhile. */
bool grab_super(struct super_block *s)
{
    s->s_count++;
    orv_sim_sb_lock.unlock();
    down_write(&s->s_umount);
    bool alive;
    {
        orv_sim_leaf_guard g(orv_sim_sb_lock);
        alive = s->s_root != nullptr && s->s_active.load() > 0;
        if (alive)
            s->s_active.fetch_add(1);
    }
    if (!alive)
        up_write(&s->s_umount);
    put_super_ref(s);
    return alive;
}

void kill_super(struct super_block *s)
{
    struct file_system_type *fs = s->s_type;
    fs->kill_sb(s);
    put_filesystem(fs);
    put_super_ref(s);
}

} // namespace

struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
                         int (*set)(struct super_block *, void *), void *data)
{
    struct super_block *s = nullptr;
    for (;;) {
        orv_sim_sb_lock.lock();
        bool retry = false;
        if (test != nullptr) {
            struct super_block *old;
            list_for_each_entry(old, &type->fs_supers, s_instances)
            {
                if (!test(old, data))
                    continue;
                if (!grab_super(old)) { /* released sb_lock */
                    retry = true;
                    break;
                }
                if (s != nullptr) {
                    up_write(&s->s_umount);
                    destroy_super(s);
                }
                return old;
            }
        }
        if (retry)
            continue;
        if (s == nullptr) {
            orv_sim_sb_lock.unlock();
            s = alloc_super(type);
            if (s == nullptr)
                return (struct super_block *)ERR_PTR(-ENOMEM);
            continue;
        }
        int err = set(s, data);
        if (err != 0) {
            orv_sim_sb_lock.unlock();
            up_write(&s->s_umount);
            destroy_super(s);
            return (struct super_block *)ERR_PTR(err);
        }
        snprintf(s->s_id, sizeof(s->s_id), "%s", type->name);
        list_add_tail(&s->s_list, &orv_sim_super_blocks);
        list_add(&s->s_instances, &type->fs_supers);
        orv_sim_sb_lock.unlock();
        __module_get(type->owner);
        return s;
    }
}

int set_anon_super(struct super_block *s, void *)
{
    auto &used = anon_minors(); /* under sb_lock (sget's caller) */
    unsigned minor = 1;
    while (used.count(minor) != 0)
        minor++;
    if (minor > MINORMASK)
        return -EMFILE;
    used.insert(minor);
    s->s_dev = MKDEV(0, minor);
    return 0;
}

void kill_anon_super(struct super_block *sb)
{
    dev_t dev = sb->s_dev;
    generic_shutdown_super(sb);
    orv_sim_leaf_guard g(orv_sim_sb_lock);
    anon_minors().erase(MINOR(dev));
}

void kill_litter_super(struct super_block *sb)
{
    /* the pinned dentries of a litter file system go with the tree */
    kill_anon_super(sb);
}

void generic_shutdown_super(struct super_block *sb)
{
    const struct super_operations *sop = sb->s_op;
    if (sb->s_root != nullptr) {
        sync_filesystem(sb);
        orv_sim_shrink_dcache_for_umount(sb);
        sb->s_flags &= ~(unsigned long)MS_ACTIVE;
        invalidate_inodes(sb);
        if (sop != nullptr && sop->put_super != nullptr)
            sop->put_super(sb);
        spin_lock(&inode_lock);
        bool busy = !list_empty(&sb->s_inodes);
        spin_unlock(&inode_lock);
        if (busy)
            printk("<3>VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice day...\n",
                   sb->s_id);
    }
    {
        orv_sim_leaf_guard g(orv_sim_sb_lock);
        list_del_init(&sb->s_list);
        list_del_init(&sb->s_instances);
    }
    up_write(&sb->s_umount);
}

void deactivate_super(struct super_block *s)
{
    if (s->s_active.fetch_sub(1) != 1)
        return;
    down_write(&s->s_umount);
    kill_super(s);
}

void deactivate_locked_super(struct super_block *s)
{
    if (s->s_active.fetch_sub(1) != 1) {
        up_write(&s->s_umount);
        return;
    }
    kill_super(s);
}

void simple_set_mnt(struct vfsmount *mnt, struct super_block *sb)
{
    mnt->mnt_sb = sb;
    mnt->mnt_root = dget(sb->s_root);
}

int get_sb_nodev(struct file_system_type *fs_type, int flags, void *data,
                 int (*fill_super)(struct super_block *, void *, int), struct vfsmount *mnt)
{
    struct super_block *s = sget(fs_type, nullptr, set_anon_super, nullptr);
    if (IS_ERR(s))
        return (int)PTR_ERR(s);
    s->s_flags = (unsigned long)flags;
    int error = fill_super(s, data, (flags & MS_SILENT) ? 1 : 0);
    if (error != 0) {
        deactivate_locked_super(s);
        return error;
    }
    s->s_flags |= MS_ACTIVE;
    simple_set_mnt(mnt, s);
    return 0;
}

int orv_sim_live_supers(void) { return orv_sim_vfs_live_supers.load(); }

std::vector<struct super_block *> orv_sim_pin_supers(void)
{
    std::vector<struct super_block *> sbs;
    orv_sim_leaf_guard g(orv_sim_sb_lock);
    struct super_block *sb;
    list_for_each_entry(sb, &orv_sim_super_blocks, s_list)
    {
        sb->s_count++;
        sbs.push_back(sb);
    }
    return sbs;
}

void orv_sim_unpin_supers(const std::vector<struct super_block *> &sbs)
{
    orv_sim_leaf_guard g(orv_sim_sb_lock);
    for (struct super_block *sb : sbs)
        sb->s_count--;
}

/* ---- mounts ------------------------------------------------------------------------ */

namespace {

orv_sim_leaf_lock mount_lock; /* the tree of mounts */
struct list_head mounts = {&mounts, &mounts};

struct vfsmount *alloc_vfsmnt(const char *name)
{
    auto *mnt = (struct vfsmount *)kmalloc(sizeof(struct vfsmount), GFP_KERNEL);
    if (mnt == nullptr)
        return nullptr;
    memset((void *)mnt, 0, sizeof(*mnt));
    mnt->mnt_count.store(1);
    INIT_LIST_HEAD(&mnt->mnt_list);
    if (name != nullptr) {
        size_t len = strlen(name);
        mnt->mnt_devname = (char *)kmalloc(len + 1, GFP_KERNEL);
        if (mnt->mnt_devname == nullptr) {
            kfree(mnt);
            return nullptr;
        }
        memcpy(mnt->mnt_devname, name, len + 1);
    }
    return mnt;
}

void free_vfsmnt(struct vfsmount *mnt)
{
    kfree(mnt->mnt_devname);
    kfree(mnt);
}

struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
    struct vfsmount *mnt = alloc_vfsmnt(name);
    if (mnt == nullptr)
        return (struct vfsmount *)ERR_PTR(-ENOMEM);
    int error = type->get_sb(type, flags, name, data, mnt);
    if (error != 0) {
        free_vfsmnt(mnt);
        return (struct vfsmount *)ERR_PTR(error);
    }
    if (mnt->mnt_sb == nullptr)
        orv_sim_vfs_bug("get_sb of %s answered 0 without a super block", type->name);
    mnt->mnt_mountpoint = mnt->mnt_root;
    mnt->mnt_parent = mnt;
    up_write(&mnt->mnt_sb->s_umount);
    return mnt;
}

std::atomic<struct vfsmount *> root_mnt{nullptr};
orv_sim_leaf_lock root_lock;
long do_new_mount(struct path *path, const char *type, int flags, const char *name, void *data);

} // namespace

struct vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data)
{
    struct file_system_type *type = get_fs_type(fstype);
    if (type == nullptr)
        return (struct vfsmount *)ERR_PTR(-ENODEV);
    struct vfsmount *mnt = vfs_kern_mount(type, flags, name, data);
    put_filesystem(type);
    return mnt;
}

struct vfsmount *mntget(struct vfsmount *mnt)
{
    if (mnt != nullptr)
        mnt->mnt_count.fetch_add(1);
    return mnt;
}

void mntput(struct vfsmount *mnt)
{
    if (mnt == nullptr)
        return;
    int before = mnt->mnt_count.fetch_sub(1);
    if (before <= 0)
        orv_sim_vfs_bug("mntput of a mount with count %d", before);
    if (before != 1)
        return;
    struct super_block *sb = mnt->mnt_sb;
    dput(mnt->mnt_root);
    free_vfsmnt(mnt);
    deactivate_super(sb);
}

void path_get(struct path *path)
{
    mntget(path->mnt);
    dget(path->dentry);
}

void path_put(struct path *path)
{
    dput(path->dentry);
    mntput(path->mnt);
}

struct vfsmount *lookup_mnt(struct path *path)
{
    orv_sim_leaf_guard g(mount_lock);
    struct vfsmount *m, *found = nullptr;
    list_for_each_entry(m, &mounts, mnt_list)
    {
        /* the last mount made on a place covers the earlier ones */
        if (m->mnt_parent == path->mnt && m->mnt_mountpoint == path->dentry)
            found = m;
    }
    return mntget(found);
}

void orv_sim_follow_mount(struct path *path)
{
    while (d_mountpoint(path->dentry)) {
        struct vfsmount *mounted = lookup_mnt(path);
        if (mounted == nullptr)
            break;
        dput(path->dentry);
        mntput(path->mnt);
        path->mnt = mounted;
        path->dentry = dget(mounted->mnt_root);
    }
}

int follow_down(struct path *path)
{
    struct vfsmount *mounted = lookup_mnt(path);
    if (mounted == nullptr)
        return 0;
    dput(path->dentry);
    mntput(path->mnt);
    path->mnt = mounted;
    path->dentry = dget(mounted->mnt_root);
    return 1;
}

struct vfsmount *orv_sim_root_mount(void)
{
    struct vfsmount *m = root_mnt.load();
    if (m != nullptr)
        return m;
    /* The first use makes the root: the reference file system, with
     * "/dev" for device nodes. */
    static struct orv_sim_ref_mount_data root_data = {"rootfs", 0};
    register_filesystem(&orv_sim_ref_fs_type);
    struct vfsmount *made = do_kern_mount(orv_sim_ref_fs_type.name, 0, "rootfs", &root_data);
    if (IS_ERR(made))
        orv_sim_vfs_bug("cannot make the root file system: %ld", PTR_ERR(made));
    {
        orv_sim_leaf_guard g(root_lock);
        if (root_mnt.load() == nullptr) {
            root_mnt.store(made);
            made = nullptr;
        }
    }
    if (made != nullptr)
        mntput(made);
    m = root_mnt.load();
    struct inode *dir = m->mnt_root->d_inode;
    mutex_lock(&dir->i_mutex);
    struct dentry *dev = lookup_one_len("dev", m->mnt_root, 3);
    if (!IS_ERR(dev)) {
        if (dev->d_inode == nullptr)
            vfs_mkdir(dir, dev, 0755);
        dput(dev);
    }
    /* and "/proc" with the proc file system on it */
    struct dentry *proc = lookup_one_len("proc", m->mnt_root, 4);
    bool mount_proc = false;
    if (!IS_ERR(proc)) {
        mount_proc = proc->d_inode == nullptr && vfs_mkdir(dir, proc, 0555) == 0;
        dput(proc);
    }
    mutex_unlock(&dir->i_mutex);
    if (mount_proc) {
        orv_sim_proc_make_builtins();
        register_filesystem(&orv_sim_proc_fs_type);
        struct path where;
        if (kern_path("/proc", 0, &where) == 0) {
            do_new_mount(&where, orv_sim_proc_fs_type.name, 0, "proc", nullptr);
            path_put(&where);
        }
    }
    return m;
}

void orv_sim_show_mounts(struct seq_file *seq)
{
    std::vector<struct vfsmount *> all;
    {
        orv_sim_leaf_guard g(mount_lock);
        struct vfsmount *m;
        list_for_each_entry(m, &mounts, mnt_list)
            all.push_back(mntget(m));
    }
    struct vfsmount *root = orv_sim_root_mount();
    char buf[ORV_SIM_PATH_MAX];
    for (struct vfsmount *m : {mntget(root)}) /* the root first, as the kernel lists it */
        all.insert(all.begin(), m);
    for (struct vfsmount *m : all) {
        const char *where = "/";
        if (m != root && m->mnt_parent != nullptr) {
            struct path p = {m->mnt_parent, m->mnt_mountpoint};
            char *s = d_path(&p, buf, sizeof(buf));
            where = IS_ERR(s) ? "?" : s;
        }
        struct super_block *sb = m->mnt_sb;
        bool ro = (m->mnt_flags & MNT_READONLY) || (sb->s_flags & MS_RDONLY);
        seq_printf(seq, "%s %s %s %s", m->mnt_devname != nullptr ? m->mnt_devname : "none", where,
                   sb->s_type->name, ro ? "ro" : "rw");
        if (sb->s_op != nullptr && sb->s_op->show_options != nullptr)
            sb->s_op->show_options(seq, m);
        seq_puts(seq, " 0 0\n");
        mntput(m);
    }
}

void orv_sim_vfs_root(struct path *root)
{
    struct vfsmount *m = orv_sim_root_mount();
    root->mnt = mntget(m);
    root->dentry = dget(m->mnt_root);
}

int orv_sim_mnt_want_write(struct vfsmount *mnt)
{
    if ((mnt->mnt_flags & MNT_READONLY) || (mnt->mnt_sb->s_flags & MS_RDONLY))
        return -EROFS;
    return 0;
}

/* ---- mount and umount -------------------------------------------------------------- */

namespace {

/* A string of user memory (at most a page) into a kernel copy. */
long copy_mount_string(const char *user, char **out)
{
    *out = nullptr;
    if (user == nullptr)
        return 0;
    char *s = orv_sim_getname(user, true);
    if (IS_ERR(s))
        return PTR_ERR(s);
    *out = s;
    return 0;
}

/* A page of user memory from data, whatever its alignment, as the kernel
 * copies it: up to the first unmapped byte (or the task's limit), the rest
 * zero; EFAULT when not even the first byte is mapped. A record that starts
 * just before the end of a page reads on into the next one. */
long copy_mount_options(const void *data, void **out)
{
    *out = nullptr;
    if (data == nullptr)
        return 0;
    const uintptr_t at = (uintptr_t)data;
    if (at >= TASK_SIZE_MAX)
        return -EFAULT;
    auto *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
    if (page == nullptr)
        return -ENOMEM;
    const unsigned long size = std::min<uintptr_t>(PAGE_SIZE, TASK_SIZE_MAX - at);
    /* copy_from_user stops at the first unmapped byte and zeroes the rest */
    if (copy_from_user(page, data, size) == size) {
        kfree(page);
        return -EFAULT;
    }
    if (size < PAGE_SIZE)
        memset(page + size, 0, PAGE_SIZE - size);
    *out = page;
    return 0;
}

long do_new_mount(struct path *path, const char *type, int flags, const char *name, void *data)
{
    if (type == nullptr || *type == '\0')
        return -EINVAL;
    if (!capable(CAP_SYS_ADMIN))
        return -EPERM;
    struct vfsmount *mnt = do_kern_mount(type, flags, name, data);
    if (IS_ERR(mnt))
        return PTR_ERR(mnt);
    while (follow_down(path)) {
    }
    long err = 0;
    struct inode *where = path->dentry->d_inode;
    if (path->mnt->mnt_sb == mnt->mnt_sb && path->mnt->mnt_root == path->dentry)
        err = -EBUSY;
    else if (S_ISLNK(mnt->mnt_root->d_inode->i_mode))
        err = -EINVAL;
    else if (S_ISDIR(where->i_mode) != S_ISDIR(mnt->mnt_root->d_inode->i_mode))
        err = -ENOTDIR;
    else if (IS_DEADDIR(where) || (!IS_ROOT(path->dentry) && d_unhashed(path->dentry)))
        err = -ENOENT;
    if (err != 0) {
        mntput(mnt);
        return err;
    }
    if (flags & MS_RDONLY)
        mnt->mnt_flags |= MNT_READONLY;
    mutex_lock(&where->i_mutex);
    mnt->mnt_parent = mntget(path->mnt);
    mnt->mnt_mountpoint = dget(path->dentry);
    spin_lock(&dcache_lock);
    path->dentry->d_mounted++;
    spin_unlock(&dcache_lock);
    {
        orv_sim_leaf_guard g(mount_lock);
        list_add_tail(&mnt->mnt_list, &mounts);
    }
    mutex_unlock(&where->i_mutex);
    return 0;
}

long do_remount(struct path *path, int flags, void *data)
{
    if (!capable(CAP_SYS_ADMIN))
        return -EPERM;
    if (path->dentry != path->mnt->mnt_root)
        return -EINVAL;
    struct super_block *sb = path->mnt->mnt_sb;
    down_write(&sb->s_umount);
    long err = 0;
    if (sb->s_op != nullptr && sb->s_op->remount_fs != nullptr)
        err = sb->s_op->remount_fs(sb, &flags, (char *)data);
    if (err == 0)
        sb->s_flags = (sb->s_flags & ~(unsigned long)MS_RDONLY) | ((unsigned long)flags & MS_RDONLY);
    up_write(&sb->s_umount);
    return err;
}

} // namespace

long sys_mount(char *dev_name, char *dir_name, char *type, unsigned long flags, void *data)
{
    char *kdev = nullptr, *ktype = nullptr, *kdir = nullptr;
    void *kdata = nullptr;
    long ret = copy_mount_string(type, &ktype);
    if (ret == 0) {
        kdir = orv_sim_getname(dir_name);
        if (IS_ERR(kdir)) {
            ret = PTR_ERR(kdir);
            kdir = nullptr;
        }
    }
    if (ret == 0)
        ret = copy_mount_string(dev_name, &kdev);
    if (ret == 0)
        ret = copy_mount_options(data, &kdata);
    if (ret == 0) {
        if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
            flags &= ~(unsigned long)MS_MGC_MSK;
        if (kdata != nullptr && ktype != nullptr && !(flags & MS_REMOUNT)) {
            /* a string type's options end within the page */
            struct file_system_type *t = get_fs_type(ktype);
            if (t != nullptr) {
                if (!(t->fs_flags & FS_BINARY_MOUNTDATA))
                    ((char *)kdata)[PAGE_SIZE - 1] = '\0';
                put_filesystem(t);
            }
        }
        struct path path;
        ret = kern_path(kdir, LOOKUP_FOLLOW, &path);
        if (ret == 0) {
            if (flags & MS_REMOUNT)
                ret = do_remount(&path, (int)flags, kdata);
            else
                ret = do_new_mount(&path, ktype, (int)flags, kdev, kdata);
            path_put(&path);
        }
    }
    kfree(kdev);
    kfree(ktype);
    kfree(kdir);
    kfree(kdata);
    return ret;
}

long sys_umount(char *name, int flags)
{
    char *kname = orv_sim_getname(name);
    if (IS_ERR(kname))
        return PTR_ERR(kname);
    struct path path;
    long ret = kern_path(kname, LOOKUP_FOLLOW, &path);
    kfree(kname);
    if (ret != 0)
        return ret;
    struct vfsmount *mnt = path.mnt;
    if (path.dentry != mnt->mnt_root || mnt == orv_sim_root_mount()) {
        path_put(&path);
        return -EINVAL;
    }
    if (!capable(CAP_SYS_ADMIN)) {
        path_put(&path);
        return -EPERM;
    }
    struct super_block *sb = mnt->mnt_sb;
    if ((flags & MNT_FORCE) && sb->s_op != nullptr && sb->s_op->umount_begin != nullptr)
        sb->s_op->umount_begin(sb);
    struct vfsmount *parent;
    struct dentry *mountpoint;
    {
        orv_sim_leaf_guard g(mount_lock);
        bool children = false;
        struct vfsmount *m;
        list_for_each_entry(m, &mounts, mnt_list)
        {
            if (m->mnt_parent == mnt)
                children = true;
        }
        /* The tree's reference and this call's: any other is a user. */
        if (!(flags & MNT_DETACH) && (children || mnt->mnt_count.load() > 2)) {
            ret = -EBUSY;
        } else {
            list_del_init(&mnt->mnt_list);
            parent = mnt->mnt_parent;
            mountpoint = mnt->mnt_mountpoint;
            mnt->mnt_parent = mnt;
            mnt->mnt_mountpoint = mnt->mnt_root;
        }
    }
    if (ret != 0) {
        path_put(&path);
        return ret;
    }
    spin_lock(&dcache_lock);
    mountpoint->d_mounted--;
    spin_unlock(&dcache_lock);
    dput(mountpoint);
    mntput(parent);
    path_put(&path);
    mntput(mnt); /* the tree's reference: the last one ends the block */
    return 0;
}
