/*
 * The kernel stand-in's VFS: the records, operation tables and calls of
 * the kernel's virtual file system that the VFS glue (fs/client/linux/)
 * fills or calls, with the kernel's semantics, and the system calls that
 * stand-in tasks make against it.
 *
 * - File-system types are registered by name; a mount takes a reference
 *   on the type's module through each super block, so a type with live
 *   mounts can be neither unloaded nor unregistered.
 * - Super blocks come from sget (shared when the test says so), hold
 *   s_umount for writing until their mount is made, and die at the last
 *   deactivate (kill_sb, then put_super through generic_shutdown_super).
 * - Inodes are hashed by (super block, hash value); iget5_locked answers
 *   new ones with I_NEW set until unlock_new_inode; the last iput goes
 *   through drop_inode (called under inode_lock, which it releases),
 *   then delete_inode or clear_inode exactly once.
 * - Dentries live under dcache_lock and their own d_lock (dcache_lock,
 *   then a parent's d_lock, then a child's), hashed by parent and the
 *   stored name hash, with alias, child and unused lists; an unused
 *   dentry stays cached until a shrink unless d_delete says otherwise.
 * - The path walk revalidates cached dentries, crosses mounts, follows
 *   links (8 nested, 40 in all) and takes a directory's i_mutex around
 *   its lookup; vfs_* take the kernel's i_mutex rules.
 * - Every task has a descriptor table (tasks may share one) holding files
 *   of every kind, sockets among them.
 * - System calls are the kernel's names and answer -errno; their pointer
 *   arguments are user memory under the task's address limit.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>

/* ---- error pointers, lists ------------------------------------------------------ */

#define MAX_ERRNO 4095
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ERESTART_RESTARTBLOCK 516
/* A name walk of a task with walk_leaves set left the mounted file
 * systems (a link's absolute target, a ".." above a mount's root): the
 * name to go on with is in the task's walk_leaves. */
#define ORV_SIM_ELEAVES 600
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return (unsigned long)ptr >= (unsigned long)-MAX_ERRNO; }
static inline bool IS_ERR_OR_NULL(const void *ptr) { return ptr == nullptr || IS_ERR(ptr); }
#define ERR_CAST(ptr) ((void *)(ptr))

#ifndef offsetof
#define offsetof(t, m) __builtin_offsetof(t, m)
#endif
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

struct list_head {
    struct list_head *next, *prev;
};
static inline void INIT_LIST_HEAD(struct list_head *l) { l->next = l->prev = l; }
static inline void __list_add(struct list_head *n, struct list_head *prev, struct list_head *next)
{
    next->prev = n;
    n->next = next;
    n->prev = prev;
    prev->next = n;
}
static inline void list_add(struct list_head *n, struct list_head *head) { __list_add(n, head, head->next); }
static inline void list_add_tail(struct list_head *n, struct list_head *head) { __list_add(n, head->prev, head); }
static inline void list_del_init(struct list_head *e)
{
    e->next->prev = e->prev;
    e->prev->next = e->next;
    INIT_LIST_HEAD(e);
}
static inline void list_del(struct list_head *e) { list_del_init(e); }
static inline int list_empty(const struct list_head *h) { return h->next == h; }
static inline void list_move(struct list_head *e, struct list_head *head)
{
    list_del_init(e);
    list_add(e, head);
}
#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_safe(pos, n, head) for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_entry(pos, head, member)                                                          \
    for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head);             \
         pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, n, head, member)                                                  \
    for (pos = list_entry((head)->next, __typeof__(*pos), member),                                      \
        n = list_entry(pos->member.next, __typeof__(*pos), member);                                     \
         &pos->member != (head); pos = n, n = list_entry(n->member.next, __typeof__(*n), member))

/* ---- types ---------------------------------------------------------------------- */

typedef unsigned short umode_t;
typedef unsigned int fmode_t;
typedef uint32_t __u32;
typedef uint64_t u64;
typedef struct files_struct *fl_owner_t;

/* Kernel device numbers: 12 bits of major, 20 of minor. */
#define MINORBITS 20
#define MINORMASK ((1u << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev)&MINORMASK))
#define MKDEV(ma, mi) (((dev_t)(ma) << MINORBITS) | (mi))
static inline uint32_t new_encode_dev(dev_t dev)
{
    unsigned major = MAJOR(dev), minor = MINOR(dev);
    return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}
static inline dev_t new_decode_dev(uint32_t dev)
{
    unsigned major = (dev & 0xfff00) >> 8, minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
    return MKDEV(major, minor);
}

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_LINUX_IMMUTABLE 9
#define CAP_SYS_RAWIO 17
#define CAP_SYS_RESOURCE 24
#define CAP_MKNOD 27
#define CAP_MAC_OVERRIDE 32
int in_group_p(unsigned gid);

#define NAME_MAX_LEN 255
#ifndef FIGETBSZ
#define FIGETBSZ _IO(0x00, 2)
#endif
#ifndef XATTR_NAME_MAX
#define XATTR_NAME_MAX 255
#define XATTR_SIZE_MAX 65536
#define XATTR_LIST_MAX 65536
#endif
#define ORV_SIM_PATH_MAX 4096
#define MAX_NESTED_LINKS 8
#define ORV_SIM_MAX_TOTAL_LINKS 40
#define OFFSET_MAX ((loff_t)0x7fffffffffffffffll)
#define MAX_LFS_FILESIZE ((loff_t)0x7fffffffffffffffll)

struct qstr {
    unsigned int hash;
    unsigned int len;
    const unsigned char *name;
};
/* The kernel's name hash (init, partial, end). */
static inline unsigned long init_name_hash(void) { return 0; }
static inline unsigned long partial_name_hash(unsigned long c, unsigned long prevhash)
{
    return (prevhash + (c << 4) + (c >> 4)) * 11;
}
static inline unsigned long end_name_hash(unsigned long hash) { return (unsigned int)hash; }
unsigned int full_name_hash(const unsigned char *name, unsigned int len);

struct kstat {
    u64 ino;
    dev_t dev;
    umode_t mode;
    unsigned int nlink;
    unsigned uid, gid;
    dev_t rdev;
    loff_t size;
    struct timespec atime, mtime, ctime;
    unsigned long blksize;
    unsigned long long blocks;
};

struct kstatfs {
    long f_type;
    long f_bsize;
    u64 f_blocks, f_bfree, f_bavail, f_files, f_ffree;
    struct {
        int val[2];
    } f_fsid;
    long f_namelen;
    long f_frsize;
    long f_spare[5];
};

#define ATTR_MODE (1 << 0)
#define ATTR_UID (1 << 1)
#define ATTR_GID (1 << 2)
#define ATTR_SIZE (1 << 3)
#define ATTR_ATIME (1 << 4)
#define ATTR_MTIME (1 << 5)
#define ATTR_CTIME (1 << 6)
#define ATTR_ATIME_SET (1 << 7)
#define ATTR_MTIME_SET (1 << 8)
#define ATTR_FORCE (1 << 9)
#define ATTR_KILL_SUID (1 << 11)
#define ATTR_KILL_SGID (1 << 12)
#define ATTR_FILE (1 << 13)
#define ATTR_KILL_PRIV (1 << 14)
#define ATTR_OPEN (1 << 15)
struct iattr {
    unsigned int ia_valid;
    umode_t ia_mode;
    unsigned ia_uid, ia_gid;
    loff_t ia_size;
    struct timespec ia_atime, ia_mtime, ia_ctime;
    struct file *ia_file;
};

/* ---- modules ------------------------------------------------------------------- */

/* A module record: its use count pins it (try_module_get fails once it
 * is going away). THIS_MODULE is the module build's "orvfs". */
struct module {
    char name[56];
    std::atomic<int> refcnt;
    std::atomic<int> going;
};
extern struct module orv_sim_this_module;
#undef THIS_MODULE
#define THIS_MODULE (&orv_sim_this_module)
int try_module_get(struct module *module);
void module_put(struct module *module);
void __module_get(struct module *module);
int module_refcount(struct module *module);

/* ---- operation tables ------------------------------------------------------------ */

struct inode;
struct dentry;
struct super_block;
struct vfsmount;
struct nameidata;
struct file_lock;
struct seq_file;
struct tty_struct;
struct vm_area_struct;
/* What a write-back pass asks: WB_SYNC_ALL waits for pages under
 * write-back and writes every dirty one; nr_to_write counts down. */
struct writeback_control {
    int sync_mode;
    long nr_to_write;
    long pages_skipped;
    loff_t range_start;
    loff_t range_end; /* 0 with range_start 0: the whole file */
    unsigned long *older_than_this;
    unsigned nonblocking : 1;
    unsigned for_kupdate : 1;
    unsigned for_background : 1;
    unsigned for_reclaim : 1;
    unsigned range_cyclic : 1;
};
#define WB_SYNC_NONE 0
#define WB_SYNC_ALL 1

struct path {
    struct vfsmount *mnt;
    struct dentry *dentry;
};

typedef int (*filldir_t)(void *, const char *, int, loff_t, u64, unsigned);

/* The first four members keep the order the glue already initialises. */
struct file_operations {
    struct module *owner = nullptr;
    int (*open)(struct inode *, struct file *) = nullptr;
    int (*release)(struct inode *, struct file *) = nullptr;
    long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long) = nullptr;
    loff_t (*llseek)(struct file *, loff_t, int) = nullptr;
    ssize_t (*read)(struct file *, char *, size_t, loff_t *) = nullptr;
    ssize_t (*write)(struct file *, const char *, size_t, loff_t *) = nullptr;
    int (*readdir)(struct file *, void *, filldir_t) = nullptr;
    int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long) = nullptr;
    long (*compat_ioctl)(struct file *, unsigned int, unsigned long) = nullptr;
    int (*flush)(struct file *, fl_owner_t id) = nullptr;
    int (*fsync)(struct file *, struct dentry *, int datasync) = nullptr;
    int (*lock)(struct file *, int, struct file_lock *) = nullptr;
    int (*flock)(struct file *, int, struct file_lock *) = nullptr;
    int (*mmap)(struct file *, struct vm_area_struct *) = nullptr;
    /* Vectored reads and writes at the control block's position; read(2)
     * and write(2) use them when read or write is empty. */
    ssize_t (*aio_read)(struct kiocb *, const struct iovec *, unsigned long, loff_t) = nullptr;
    ssize_t (*aio_write)(struct kiocb *, const struct iovec *, unsigned long, loff_t) = nullptr;
};

/* The I/O control block of a synchronous vectored call. */
struct kiocb {
    struct file *ki_filp;
    loff_t ki_pos;
};
static inline void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
    kiocb->ki_filp = filp;
    kiocb->ki_pos = 0;
}

struct inode_operations {
    int (*create)(struct inode *, struct dentry *, int, struct nameidata *) = nullptr;
    struct dentry *(*lookup)(struct inode *, struct dentry *, struct nameidata *) = nullptr;
    int (*link)(struct dentry *, struct inode *, struct dentry *) = nullptr;
    int (*unlink)(struct inode *, struct dentry *) = nullptr;
    int (*symlink)(struct inode *, struct dentry *, const char *) = nullptr;
    int (*mkdir)(struct inode *, struct dentry *, int) = nullptr;
    int (*rmdir)(struct inode *, struct dentry *) = nullptr;
    int (*mknod)(struct inode *, struct dentry *, int, dev_t) = nullptr;
    int (*rename)(struct inode *, struct dentry *, struct inode *, struct dentry *) = nullptr;
    int (*readlink)(struct dentry *, char *, int) = nullptr;
    void *(*follow_link)(struct dentry *, struct nameidata *) = nullptr;
    void (*put_link)(struct dentry *, struct nameidata *, void *) = nullptr;
    void (*truncate)(struct inode *) = nullptr;
    int (*permission)(struct inode *, int) = nullptr;
    int (*setattr)(struct dentry *, struct iattr *) = nullptr;
    int (*getattr)(struct vfsmount *mnt, struct dentry *, struct kstat *) = nullptr;
    int (*setxattr)(struct dentry *, const char *, const void *, size_t, int) = nullptr;
    ssize_t (*getxattr)(struct dentry *, const char *, void *, size_t) = nullptr;
    ssize_t (*listxattr)(struct dentry *, char *, size_t) = nullptr;
    int (*removexattr)(struct dentry *, const char *) = nullptr;
};

struct super_operations {
    struct inode *(*alloc_inode)(struct super_block *sb) = nullptr;
    void (*destroy_inode)(struct inode *) = nullptr;
    void (*dirty_inode)(struct inode *) = nullptr;
    int (*write_inode)(struct inode *, int) = nullptr;
    /* Called under inode_lock, which it releases. */
    void (*drop_inode)(struct inode *) = nullptr;
    void (*delete_inode)(struct inode *) = nullptr;
    void (*put_super)(struct super_block *) = nullptr;
    int (*sync_fs)(struct super_block *sb, int wait) = nullptr;
    int (*statfs)(struct dentry *, struct kstatfs *) = nullptr;
    int (*remount_fs)(struct super_block *, int *, char *) = nullptr;
    void (*clear_inode)(struct inode *) = nullptr;
    void (*umount_begin)(struct super_block *) = nullptr;
    int (*show_options)(struct seq_file *, struct vfsmount *) = nullptr;
};

struct dentry_operations {
    int (*d_revalidate)(struct dentry *, struct nameidata *) = nullptr;
    int (*d_hash)(struct dentry *, struct qstr *) = nullptr;
    int (*d_compare)(struct dentry *, struct qstr *, struct qstr *) = nullptr;
    /* Called under dcache_lock and the dentry's d_lock: 1 frees it at
     * its last dput. */
    int (*d_delete)(struct dentry *) = nullptr;
    void (*d_release)(struct dentry *) = nullptr;
    void (*d_iput)(struct dentry *, struct inode *) = nullptr;
};

/* Handle words as the export layer passes them. */
struct fid {
    union {
        struct {
            uint32_t ino;
            uint32_t gen;
            uint32_t parent_ino;
            uint32_t parent_gen;
        } i32;
        uint32_t raw[32];
    };
};
#define FILEID_ROOT 0
#define FILEID_INO32_GEN 1
#define FILEID_INO32_GEN_PARENT 2
#define FILEID_INVALID 255
struct export_operations {
    int (*encode_fh)(struct dentry *de, __u32 *fh, int *max_len, int connectable) = nullptr;
    struct dentry *(*fh_to_dentry)(struct super_block *sb, struct fid *fid, int fh_len, int fh_type) = nullptr;
    struct dentry *(*fh_to_parent)(struct super_block *sb, struct fid *fid, int fh_len, int fh_type) = nullptr;
    int (*get_name)(struct dentry *parent, char *name, struct dentry *child) = nullptr;
    struct dentry *(*get_parent)(struct dentry *child) = nullptr;
};

/* ---- the caches' locks ----------------------------------------------------------- */

extern spinlock_t dcache_lock;
extern spinlock_t inode_lock;

/* ---- file-system types and super blocks ------------------------------------------- */

#define FS_REQUIRES_DEV 1
#define FS_BINARY_MOUNTDATA 2
#define FS_HAS_SUBTYPE 4
#define FS_RENAME_DOES_D_MOVE 32768

#define MS_RDONLY 1
#define MS_NOSUID 2
#define MS_NODEV 4
#define MS_NOEXEC 8
#define MS_SYNCHRONOUS 16
#define MS_REMOUNT 32
#define MS_SILENT 32768
#define MS_ACTIVE (1 << 30)
#define MS_NOUSER (1 << 31)
#define MS_MGC_VAL 0xC0ED0000
#define MS_MGC_MSK 0xffff0000
#define MNT_FORCE 0x00000001
#define MNT_DETACH 0x00000002

struct file_system_type {
    const char *name = nullptr;
    int fs_flags = 0;
    int (*get_sb)(struct file_system_type *, int, const char *, void *, struct vfsmount *) = nullptr;
    void (*kill_sb)(struct super_block *) = nullptr;
    struct module *owner = nullptr;
    struct file_system_type *next = nullptr;
    struct list_head fs_supers = {nullptr, nullptr}; /* made at registration */
};
/* 0, or -EBUSY when the name is taken. */
int register_filesystem(struct file_system_type *fs);
/* 0; -EINVAL when not registered; -EBUSY while it has super blocks (a
 * module whose file system is mounted cannot go away). */
int unregister_filesystem(struct file_system_type *fs);
/* The type of that name with a reference on its module, or null. */
struct file_system_type *get_fs_type(const char *name);
void put_filesystem(struct file_system_type *fs);

struct super_block {
    struct list_head s_list; /* all super blocks */
    dev_t s_dev;
    unsigned long s_blocksize;
    unsigned char s_blocksize_bits;
    loff_t s_maxbytes;
    struct file_system_type *s_type;
    const struct super_operations *s_op;
    const struct export_operations *s_export_op;
    unsigned long s_flags;
    unsigned long s_magic;
    struct dentry *s_root;
    struct rw_semaphore s_umount;
    struct mutex s_vfs_rename_mutex;
    int s_count; /* passive references, under the super blocks' lock */
    std::atomic<int> s_active;
    struct list_head s_inodes;     /* every inode, under inode_lock */
    struct list_head s_dentry_lru; /* unused dentries, under dcache_lock */
    int s_nr_dentry_unused;
    struct list_head s_anon; /* disconnected dentries, under dcache_lock */
    struct list_head s_instances;
    char s_id[32];
    void *s_fs_info;
    uint32_t s_time_gran;
    struct backing_dev_info *s_bdi;
};

/* A super block of the type: an existing one for which test answers 1
 * (an active reference taken, s_umount held for writing), or a new one
 * that set accepted (s_umount held for writing); or an error pointer. */
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
                         int (*set)(struct super_block *, void *), void *data);
/* An anonymous device (major 0, the lowest free minor) for the block. */
int set_anon_super(struct super_block *s, void *data);
void kill_anon_super(struct super_block *sb);
void kill_litter_super(struct super_block *sb);
int get_sb_nodev(struct file_system_type *fs_type, int flags, void *data,
                 int (*fill_super)(struct super_block *, void *, int), struct vfsmount *mnt);
void simple_set_mnt(struct vfsmount *mnt, struct super_block *sb);
/* Drops an active reference; the last one kills the super block. */
void deactivate_super(struct super_block *sb);
void deactivate_locked_super(struct super_block *sb);
/* Drops the dentries, syncs and drops the inodes, calls put_super and
 * unlists the block (kill_sb's helpers call it). */
void generic_shutdown_super(struct super_block *sb);
/* Frees every unused inode of the block; 1 when some were still busy. */
int invalidate_inodes(struct super_block *sb);
int sync_filesystem(struct super_block *sb);

/* ---- inodes --------------------------------------------------------------------- */

#define I_DIRTY_SYNC 1
#define I_DIRTY_DATASYNC 2
#define I_DIRTY_PAGES 4
#define I_NEW 8
#define I_WILL_FREE 16
#define I_FREEING 32
#define I_CLEAR 64
#define I_SYNC 128
#define I_DIRTY (I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES)

#define S_SYNC 1
#define S_NOATIME 2
#define S_APPEND 4
#define S_IMMUTABLE 8
#define S_DEAD 16
#define S_NOQUOTA 32
#define S_DIRSYNC 64
#define S_NOCMTIME 128

#define MAY_EXEC 1
#define MAY_WRITE 2
#define MAY_READ 4
#define MAY_APPEND 8
#define MAY_ACCESS 16
#define MAY_OPEN 32

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

/* The kernel's inode i_mutex nesting classes (one lock here). */
enum { I_MUTEX_NORMAL, I_MUTEX_PARENT, I_MUTEX_CHILD, I_MUTEX_XATTR, I_MUTEX_QUOTA };
static inline void mutex_lock_nested(struct mutex *lock, unsigned int) { mutex_lock(lock); }

struct address_space_operations;
struct backing_dev_info;
struct orv_sim_page_tree;
/* A file's pages (see orv_sim_pagemap.h); all zero is an empty one. */
struct address_space {
    struct inode *host;
    spinlock_t tree_lock;
    struct orv_sim_page_tree *page_tree; /* index to page and tags, under tree_lock */
    /* Changed under tree_lock; read without it, as the kernel does. */
    std::atomic<unsigned long> nrpages;
    const struct address_space_operations *a_ops;
    std::atomic<unsigned long> flags; /* the GFP mask (__GFP_BITS_MASK) and AS_EIO, AS_ENOSPC */
    struct backing_dev_info *backing_dev_info;
    void *private_data;
    std::atomic<int> i_mmap_count; /* shared user maps of the file */
};

struct inode {
    struct list_head i_hash;    /* the hash chain, under inode_lock */
    struct list_head i_sb_list; /* the super block's inodes */
    struct list_head i_dentry;  /* aliases, under dcache_lock */
    unsigned long i_ino;
    std::atomic<int> i_count;
    /* Atomic here: the link count and size are read by the cache's last
     * reference and by stat while a file system changes them. */
    std::atomic<unsigned int> i_nlink;
    unsigned i_uid, i_gid;
    dev_t i_rdev;
    u64 i_version;
    std::atomic<loff_t> i_size;
    struct timespec i_atime, i_mtime, i_ctime;
    unsigned int i_blkbits;
    unsigned long long i_blocks;
    umode_t i_mode;
    spinlock_t i_lock;
    struct mutex i_mutex;
    struct rw_semaphore i_alloc_sem;
    const struct inode_operations *i_op;
    const struct file_operations *i_fop;
    struct super_block *i_sb;
    struct file_lock *i_flock; /* POSIX locks, under the lock table's lock */
    struct address_space *i_mapping;
    struct address_space i_data;
    unsigned long i_state; /* under inode_lock */
    unsigned long dirtied_when;
    unsigned int i_flags;
    std::atomic<int> i_writecount;
    uint32_t i_generation;
    unsigned long i_hashval; /* what the inode is hashed by */
    void *i_private;
};
#define IS_RDONLY(inode) (((inode)->i_sb->s_flags & MS_RDONLY) != 0)
#define IS_APPEND(inode) (((inode)->i_flags & S_APPEND) != 0)
#define IS_IMMUTABLE(inode) (((inode)->i_flags & S_IMMUTABLE) != 0)
#define IS_DEADDIR(inode) (((inode)->i_flags & S_DEAD) != 0)
static inline unsigned imajor(const struct inode *inode) { return MAJOR(inode->i_rdev); }
static inline unsigned iminor(const struct inode *inode) { return MINOR(inode->i_rdev); }
static inline loff_t i_size_read(const struct inode *inode) { return inode->i_size.load(); }
static inline void i_size_write(struct inode *inode, loff_t size) { inode->i_size.store(size); }

/* Sets every field as a fresh inode of sb has them (alloc_inode's
 * callers and the glue's slab constructors). */
void inode_init_once(struct inode *inode);
int inode_init_always(struct super_block *sb, struct inode *inode);
/* An unhashed inode of sb with one reference (s_op->alloc_inode's or the
 * stand-in's own), listed on the block; null when out of memory. */
struct inode *new_inode(struct super_block *sb);
/* The inode of sb hashed by hashval for which test answers 1, waited for
 * while I_NEW, with a reference; else a new one that set accepted, hashed
 * and returned with I_NEW set (unlock_new_inode ends it); null when out of
 * memory. */
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
                           int (*set)(struct inode *, void *), void *data);
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
                       void *data);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
void unlock_new_inode(struct inode *inode);
/* Makes an I_NEW inode go away (a failed fill): unhashed and put. */
void iget_failed(struct inode *inode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }
void remove_inode_hash(struct inode *inode);
/* A reference, unless the inode is being freed (then null). */
struct inode *igrab(struct inode *inode);
static inline void __iget(struct inode *inode) { inode->i_count.fetch_add(1); }
static inline void ihold(struct inode *inode) { __iget(inode); }
void iput(struct inode *inode);
/* drop_inode's kernel forms (called under inode_lock, which they
 * release): delete the inode, keep it cached while hashed and the block
 * active, or choose by the link count. */
void generic_delete_inode(struct inode *inode);
void generic_forget_inode(struct inode *inode);
void generic_drop_inode(struct inode *inode);
/* Ends an inode being freed: clear_inode's hook once, then I_CLEAR. */
void clear_inode(struct inode *inode);
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
void __mark_inode_dirty(struct inode *inode, int flags);
static inline void mark_inode_dirty(struct inode *inode) { __mark_inode_dirty(inode, I_DIRTY); }
static inline void mark_inode_dirty_sync(struct inode *inode) { __mark_inode_dirty(inode, I_DIRTY_SYNC); }
/* Writes a dirty inode through write_inode; 0 or its error. */
int write_inode_now(struct inode *inode, int sync);
int sync_inode(struct inode *inode, struct writeback_control *wbc);
static inline void clear_nlink(struct inode *inode) { inode->i_nlink.store(0); }
static inline void inc_nlink(struct inode *inode) { inode->i_nlink.fetch_add(1); }
static inline void drop_nlink(struct inode *inode) { inode->i_nlink.fetch_sub(1); }
/* Sets the mode and, for device nodes, FIFOs and sockets, the kernel's
 * file operations of that kind (a character device opens the operations
 * register_chrdev was given for its major). */
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void generic_fillattr(struct inode *inode, struct kstat *stat);
/* Whether the caller may make the change (the kernel's rules); 0 or
 * -EPERM, or -EFBIG for a size beyond the limit (SIGXFSZ sent). */
int inode_change_ok(const struct inode *inode, struct iattr *attr);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
/* Applies the change to the inode (a size through vmtruncate). */
int inode_setattr(struct inode *inode, struct iattr *attr);
int vmtruncate(struct inode *inode, loff_t offset);
int inode_permission(struct inode *inode, int mask);
int generic_permission(struct inode *inode, int mask, int (*check_acl)(struct inode *, int));
int is_owner_or_cap(const struct inode *inode);
struct timespec current_fs_time(struct super_block *sb);

/* ---- dentries ------------------------------------------------------------------- */

#define DCACHE_AUTOFS_PENDING 0x0001
#define DCACHE_NFSFS_RENAMED 0x0002
#define DCACHE_DISCONNECTED 0x0004
#define DCACHE_REFERENCED 0x0008
#define DCACHE_UNHASHED 0x0010

/* A pointer its writers change under a lock and the kernel's readers read
 * without one (the kernel's d_inode and d_parent): relaxed loads and
 * stores, so such readers are no data race. */
template <typename T> struct orv_sim_racy_ptr {
    std::atomic<T *> p;
    orv_sim_racy_ptr &operator=(T *v)
    {
        p.store(v, std::memory_order_release);
        return *this;
    }
    orv_sim_racy_ptr &operator=(const orv_sim_racy_ptr &o) { return *this = (T *)o; }
    operator T *() const { return p.load(std::memory_order_acquire); }
    T *operator->() const { return p.load(std::memory_order_acquire); }
};

struct dentry {
    std::atomic<int> d_count;
    std::atomic<unsigned int> d_flags; /* changed under d_lock */
    spinlock_t d_lock;
    orv_sim_racy_ptr<struct inode> d_inode; /* null: negative */
    struct list_head d_hash; /* the hash chain, under dcache_lock */
    orv_sim_racy_ptr<struct dentry> d_parent; /* itself for a root */
    struct qstr d_name;
    struct list_head d_lru;     /* the super block's unused list */
    struct list_head d_child;   /* in the parent's d_subdirs */
    struct list_head d_subdirs; /* children */
    struct list_head d_alias;   /* in the inode's i_dentry */
    unsigned long d_time;
    const struct dentry_operations *d_op;
    struct super_block *d_sb;
    void *d_fsdata;
    std::atomic<int> d_mounted; /* mounts on it; read by walks without a lock */
};
#define IS_ROOT(d) ((d) == (d)->d_parent)
static inline int d_unhashed(struct dentry *d) { return (d->d_flags & DCACHE_UNHASHED) != 0; }
static inline int d_mountpoint(struct dentry *d) { return d->d_mounted.load(); }
/* A root dentry's name: "/". */

/* A new unhashed dentry (one reference) named name under parent (a
 * reference on parent), or null when out of memory. */
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
/* The root dentry of an inode (its reference moves in), or null. */
struct dentry *d_alloc_root(struct inode *inode);
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_rehash(struct dentry *dentry);
static inline void d_add(struct dentry *dentry, struct inode *inode)
{
    d_instantiate(dentry, inode);
    d_rehash(dentry);
}
/* Unhashes (dcache_lock and d_lock held for the __ form). */
void __d_drop(struct dentry *dentry);
void d_drop(struct dentry *dentry);
/* After an unlink: the only user's dentry turns negative, else unhashed. */
void d_delete(struct dentry *dentry);
/* Unhashes after shrinking the children; -EBUSY for a busy directory. */
int d_invalidate(struct dentry *dentry);
static inline struct dentry *dget(struct dentry *dentry)
{
    if (dentry != nullptr)
        dentry->d_count.fetch_add(1);
    return dentry;
}
/* dget with dcache_lock held: also takes an unused dentry off its list. */
struct dentry *dget_locked(struct dentry *dentry);
void dput(struct dentry *dentry);
/* The hashed child of parent named name (stored hash, then d_compare or
 * the bytes), with a reference; or null. */
struct dentry *d_lookup(struct dentry *parent, struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
/* A hashed alias of the inode with a reference (a connected one first), or
 * null. */
struct dentry *d_find_alias(struct inode *inode);
/* Binds the looked-up inode to the dentry: a directory that already has
 * a disconnected alias moves that alias here and returns it (the inode's
 * reference is dropped); else the dentry is instantiated and hashed and
 * null returned. Error pointers pass through. */
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
/* A dentry of the inode for the export layer: an alias, or a new
 * disconnected one; the inode's reference moves in. */
struct dentry *d_obtain_alias(struct inode *inode);
/* Moves dentry to target's parent and name (children come along); the
 * target is unhashed. */
void d_move(struct dentry *dentry, struct dentry *target);
/* Frees the unused dentries below parent (parent stays). */
void shrink_dcache_parent(struct dentry *parent);
/* Frees every unused dentry of the block. */
void shrink_dcache_sb(struct super_block *sb);
/* Frees up to count unused dentries of every block, oldest first. */
void orv_sim_shrink_dcache_memory(int count);
void d_prune_aliases(struct inode *inode);
int have_submounts(struct dentry *parent);
/* The path of the dentry below the namespace root into buf; a pointer
 * into buf, or an error pointer. */
char *d_path(const struct path *path, char *buf, int buflen);

/* ---- mounts and the path walk ----------------------------------------------------- */

#define MNT_NOSUID 0x01
#define MNT_NODEV 0x02
#define MNT_NOEXEC 0x04
#define MNT_READONLY 0x40

struct vfsmount {
    struct list_head mnt_list; /* the namespace's mounts */
    struct vfsmount *mnt_parent;
    struct dentry *mnt_mountpoint;
    struct dentry *mnt_root;
    struct super_block *mnt_sb;
    std::atomic<int> mnt_count;
    int mnt_flags;
    char *mnt_devname;
};
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
void path_get(struct path *path);
void path_put(struct path *path);
/* The mount on (path's mount, dentry) with a reference, or null. */
struct vfsmount *lookup_mnt(struct path *path);
struct vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data);

#define LOOKUP_FOLLOW 1
#define LOOKUP_DIRECTORY 2
#define LOOKUP_CONTINUE 4
#define LOOKUP_PARENT 16
#define LOOKUP_REVAL 64
#define LOOKUP_OPEN 0x0100
#define LOOKUP_CREATE 0x0200
#define LOOKUP_EXCL 0x0400
#define LOOKUP_RENAME_TARGET 0x0800
enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT, LAST_BIND };

struct open_intent {
    int flags;
    int create_mode;
    struct file *file;
};
struct nameidata {
    struct path path;
    struct qstr last;
    struct path root;
    unsigned int flags;
    int last_type;
    unsigned depth;
    unsigned total_links;
    char *saved_names[MAX_NESTED_LINKS + 1];
    union {
        struct open_intent open;
    } intent;
};
static inline void nd_set_link(struct nameidata *nd, char *path) { nd->saved_names[nd->depth] = path; }
static inline char *nd_get_link(struct nameidata *nd) { return nd->saved_names[nd->depth]; }

/* Walks a kernel path from the namespace root; nd->path holds the result
 * (or, with LOOKUP_PARENT, the parent with the last name in nd->last).
 * 0 or -errno; a negative result is -ENOENT. */
int path_lookup(const char *name, unsigned int flags, struct nameidata *nd);
int kern_path(const char *name, unsigned int flags, struct path *path);
/* The child of base named name; base's i_mutex held. Revalidated, looked
 * up when missing; a negative dentry is an answer. */
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
/* Follows the mounts stacked on path to the top. */
int follow_down(struct path *path);
/* The namespace root (a reference). */
void orv_sim_vfs_root(struct path *root);

/* The kernel's checks, then the directory's operation (each caller holds
 * the directory's i_mutex; vfs_link and vfs_unlink take the victim's,
 * vfs_rename the target's). */
int vfs_create(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *nd);
int vfs_mkdir(struct inode *dir, struct dentry *dentry, int mode);
int vfs_mknod(struct inode *dir, struct dentry *dentry, int mode, dev_t dev);
int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int vfs_unlink(struct inode *dir, struct dentry *dentry);
int vfs_rmdir(struct inode *dir, struct dentry *dentry);
int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry);
int vfs_readlink(struct dentry *dentry, char *buffer, int buflen, const char *link);
int generic_readlink(struct dentry *dentry, char *buffer, int buflen);
int vfs_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
int vfs_statfs(struct dentry *dentry, struct kstatfs *buf);
int notify_change(struct dentry *dentry, struct iattr *attr);
/* Locks two directories for a rename (the rename mutex, then ancestor
 * first); the common ancestor among them, or null. */
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);

/* ---- files ---------------------------------------------------------------------- */

#define FMODE_READ 0x1u
#define FMODE_WRITE 0x2u
#define FMODE_LSEEK 0x4u
#define FMODE_PREAD 0x8u
#define FMODE_PWRITE 0x10u

struct file {
    const struct file_operations *f_op;
    void *private_data;
    std::atomic<long> f_count;
    struct path f_path;
    fmode_t f_mode;
    unsigned int f_flags;
    loff_t f_pos;
    /* Held by the calls that move f_pos of a regular file or a directory
     * (read, write, their vectors, lseek, getdents), so that tasks
     * sharing the file move it one call at a time; taken before the
     * inode's i_mutex. Positioned calls leave it. */
    struct mutex f_pos_lock;
    u64 f_version;
    spinlock_t f_lock;
    struct address_space *f_mapping;
    const struct cred *f_cred;
};
#define f_dentry f_path.dentry
#define f_vfsmnt f_path.mnt
static inline long file_count(struct file *f) { return f->f_count.load(); }
static inline struct dentry *file_dentry(struct file *f) { return f->f_path.dentry; }

/* A new file with one reference and no path (sockets, the stand-in's
 * special files), or null. */
struct file *get_empty_filp(void);
/* The file of a path opened with the open flags: the inode's operations
 * and their open; a reference of the path moves in. */
struct file *dentry_open(struct dentry *dentry, struct vfsmount *mnt, int flags, const struct cred *cred);
/* flush, the owner's POSIX locks released, then fput. */
int filp_close(struct file *filp, fl_owner_t id);
/* The file behind a descriptor of the current task's table, with a
 * reference; or null. */
struct file *fget(unsigned int fd);
/* The last reference runs release and drops the path. */
void fput(struct file *file);
/* What the last release run by this thread answered (the kernel drops
 * it; tests read it). */
extern thread_local int orv_sim_vfs_release_result;
/* The lowest free descriptor of the current task's table, or -EMFILE. */
int get_unused_fd(void);
int get_unused_fd_flags(int flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);

/* The descriptors a task may hold: 2.6.32's default RLIMIT_NOFILE. */
#define ORV_SIM_NR_OPEN 1024
/* A descriptor table; tasks started with CLONE_FILES share their parent's,
 * others get a copy; a task's own is made at its first use. */
struct files_struct {
    std::atomic<int> count;
    spinlock_t file_lock;
    struct file *fd[ORV_SIM_NR_OPEN];
    unsigned char reserved[ORV_SIM_NR_OPEN]; /* taken by get_unused_fd, not installed */
};
struct files_struct *orv_sim_task_files(struct task_struct *task);
/* The calling task leaves its table for a new empty one of its own. */
void orv_sim_unshare_files(void);
/* Ends a task's use of its table (the last user closes every file). */
void orv_sim_exit_files(struct task_struct *task);
/* A new task's table: the parent's shared, or a copy of it. */
void orv_sim_share_files(struct task_struct *parent, struct task_struct *child, bool share);

loff_t generic_file_llseek(struct file *file, loff_t offset, int origin);
loff_t generic_file_llseek_unlocked(struct file *file, loff_t offset, int origin);
loff_t default_llseek(struct file *file, loff_t offset, int origin);
loff_t no_llseek(struct file *file, loff_t offset, int origin);
ssize_t generic_read_dir(struct file *filp, char *buf, size_t siz, loff_t *ppos);
/* The write's bounds under RLIMIT_FSIZE (SIGXFSZ and -EFBIG at or beyond
 * it, the count cut to it) and the block's largest size; O_APPEND moves
 * the position to the end. */
int generic_write_checks(struct file *file, loff_t *pos, size_t *count, int isblk);
int vfs_readdir(struct file *file, filldir_t filler, void *buf);
int vfs_fsync(struct file *file, struct dentry *dentry, int datasync);

/* ---- POSIX locks ------------------------------------------------------------------ */

#define FL_POSIX 1
#define FL_FLOCK 2
#define FL_ACCESS 8 /* only test for conflicts: nothing is recorded */
#define FL_SLEEP 128
#define FILE_LOCK_DEFERRED 1
struct file_lock {
    struct file_lock *fl_next; /* the inode's list */
    fl_owner_t fl_owner;
    unsigned int fl_flags;
    unsigned char fl_type;
    unsigned int fl_pid;
    loff_t fl_start;
    loff_t fl_end;
    struct file *fl_file;
};
void locks_init_lock(struct file_lock *fl);
/* The first lock conflicting with fl, copied into fl; else fl_type is
 * F_UNLCK. */
void posix_test_lock(struct file *filp, struct file_lock *fl);
/* Applies fl (merging and splitting the owner's locks); -EAGAIN on a
 * conflict (copied into conflock when given). */
int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock);
/* posix_lock_file, waiting while another owner's lock conflicts when
 * fl_flags has FL_SLEEP (else -EAGAIN); -EINTR on a signal, -EDEADLK when
 * the owners would wait on each other. */
int posix_lock_file_wait(struct file *filp, struct file_lock *fl);
/* The next lock request that would be recorded fails with error (a
 * negative errno; 0 clears it). */
void orv_sim_posix_lock_fail(int error);
int vfs_test_lock(struct file *filp, struct file_lock *fl);
int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl, struct file_lock *conf);
void locks_remove_posix(struct file *filp, fl_owner_t owner);
/* flock's lock of filp's file (FL_FLOCK, whole-file, the open file its
 * owner): a change gives up the file's held lock first; waits while
 * another open file's lock conflicts when fl_flags has FL_SLEEP, else
 * -EWOULDBLOCK; -EINTR on a signal. */
int flock_lock_file_wait(struct file *filp, struct file_lock *fl);
/* The open file's flock lock goes with its last reference. */
void locks_remove_flock(struct file *filp);
/* flock(2) on an open file: LOCK_SH, LOCK_EX or LOCK_UN, with LOCK_NB;
 * through the file's own flock operation when it has one. */
long orv_sim_flock(struct file *filp, unsigned int cmd);

/* ---- character devices ----------------------------------------------------------- */

/* The operations register_chrdev was given for the major, or null. */
const struct file_operations *orv_sim_chrdev_fops(unsigned int major);

/* ---- system calls ------------------------------------------------------------------ */

/* As the kernel's, on the current task: 0, a count or a descriptor, or
 * -errno. Names and buffers are user memory (kernel memory under
 * KERNEL_DS). Mount data is binary for a type with FS_BINARY_MOUNTDATA
 * (up to a page of it), else a string. */
long sys_mount(char *dev_name, char *dir_name, char *type, unsigned long flags, void *data);
long sys_umount(char *name, int flags);
long sys_open(const char *filename, int flags, int mode);
long sys_creat(const char *pathname, int mode);
long sys_read(unsigned int fd, char *buf, size_t count);
long sys_write(unsigned int fd, const char *buf, size_t count);
long sys_readv(unsigned long fd, const struct iovec *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const struct iovec *vec, unsigned long vlen);
long sys_pread64(unsigned int fd, char *buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned int fd, const char *buf, size_t count, loff_t pos);
/* pwrite at pos even when the file was opened with O_APPEND: through a
 * file of its own on the same path, so that the open file's flags, which
 * every descriptor on it shares, stay as they are. */
long orv_sim_pwrite_at_offset(unsigned int fd, const char *buf, size_t count, loff_t pos);
long sys_lseek(unsigned int fd, off_t offset, unsigned int origin);
long sys_newstat(const char *filename, struct stat *statbuf);
long sys_newlstat(const char *filename, struct stat *statbuf);
long sys_newfstat(unsigned int fd, struct stat *statbuf);
/* linux_dirent64 records: d_ino, d_off, d_reclen, d_type, the name. */
long sys_getdents64(unsigned int fd, void *dirent, unsigned int count);
long sys_mkdir(const char *pathname, int mode);
long sys_rmdir(const char *pathname);
long sys_unlink(const char *pathname);
long sys_rename(const char *oldname, const char *newname);
long sys_link(const char *oldname, const char *newname);
long sys_symlink(const char *oldname, const char *newname);
long sys_readlink(const char *path, char *buf, int bufsiz);
long sys_mknod(const char *filename, int mode, unsigned dev);
long sys_truncate(const char *path, long length);
long sys_ftruncate(unsigned int fd, unsigned long length);
long sys_chmod(const char *filename, mode_t mode);
long sys_chown(const char *filename, uid_t user, gid_t group);
long sys_lchown(const char *filename, uid_t user, gid_t group);
long sys_utimes(const char *filename, struct timeval *utimes);
long sys_fchmod(unsigned int fd, mode_t mode);
long sys_fchown(unsigned int fd, uid_t user, gid_t group);
/* The real ids' rights (the same as the effective ones here). */
long sys_access(const char *filename, int mode);
/* dfd is AT_FDCWD, or a descriptor with a null filename (futimens);
 * UTIME_NOW and UTIME_OMIT as the kernel's. */
long sys_utimensat(int dfd, const char *filename, struct timespec *utimes, int flags);
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_fsync(unsigned int fd);
long sys_fdatasync(unsigned int fd);
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_flock(unsigned int fd, unsigned int cmd);
long sys_umask(int mask);
/* For the kernel host's tasks, whose working directory a descriptor
 * holds: a descriptor of the directory pathname names, entered as chdir
 * enters one (links followed, search permission asked, not read). */
long orv_sim_open_cwd(const char *pathname);
/* The name fd's file has now, with its terminator, into buf (size
 * bytes): its length with the terminator; -ENOENT once it was removed,
 * -ERANGE when buf is shorter, as getcwd answers. */
long orv_sim_fd_name(unsigned int fd, char *buf, unsigned long size);
long sys_statfs(const char *pathname, struct statfs *buf);
long sys_fstatfs(unsigned int fd, struct statfs *buf);
long sys_setxattr(const char *pathname, const char *name, const void *value, size_t size, int flags);
long sys_getxattr(const char *pathname, const char *name, void *value, size_t size);
long sys_listxattr(const char *pathname, char *list, size_t size);
long sys_removexattr(const char *pathname, const char *name);
long sys_close(unsigned int fd);

/* ---- the export layer --------------------------------------------------------------- */

/* As the NFS server: the handle of a dentry (its words in fid, their
 * number in *max_len) and its type, through encode_fh or the default
 * (inode number and generation). */
int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable);
/* The dentry of a handle through fh_to_dentry, a disconnected directory
 * reconnected through get_parent and get_name; acceptable (when given)
 * must answer 1 for it. An error pointer otherwise. */
struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len, int fileid_type,
                                  int (*acceptable)(void *, struct dentry *), void *context);

/* ---- the reference file system ------------------------------------------------------ */

/* "orvsim_ref": an in-memory file system of the stand-in with the
 * kernel's semantics (it is also the namespace root). Mount data is
 * binary: struct orv_sim_ref_mount_data; mounts of one volume name share
 * a super block. */
struct orv_sim_ref_mount_data {
    char volume[32];
    uint32_t flags; /* unused */
};
extern struct file_system_type orv_sim_ref_fs_type;
struct orv_sim_ref_knobs {
    /* Per million: how often d_revalidate answers 0. */
    std::atomic<unsigned> revalidate_fail_ppm;
    /* The random stream revalidate draws from (seeded by tests). */
    std::atomic<uint64_t> rand_state;
    std::atomic<unsigned> delete_inode_calls, clear_inode_calls, put_super_calls, umount_begin_calls;
    std::atomic<unsigned> revalidate_calls, revalidate_failures, lookup_calls;
    /* The page cache's calls; writepage_reclaim counts those under
     * PF_MEMALLOC with for_reclaim. */
    std::atomic<unsigned> readpage_calls, readpages_calls, readpages_pages;
    std::atomic<unsigned> writepage_calls, writepage_reclaim_calls, writepage_kupdate_calls, page_mkwrite_calls;
    /* Set: writepage leaves its pages under write-back until
     * orv_sim_ref_end_held_writeback. */
    std::atomic<int> hold_writeback;
    /* Defects planted for the tests that must find them (ORV_SIM_REF_PLANT_*). */
    std::atomic<unsigned> plant;
};
/* A write that ends inside a page loses its last byte (the page keeps
 * what it held there). */
#define ORV_SIM_REF_PLANT_LOSE_LAST_BYTE 1u
/* A change of size reaches the inode but not the volume's bytes. */
#define ORV_SIM_REF_PLANT_IGNORE_TRUNCATE 2u
extern orv_sim_ref_knobs orv_sim_ref;
/* Ends the write-back of the pages writepage held; their count. */
int orv_sim_ref_end_held_writeback(void);
/* Whether d_delete answers 1 (an unused dentry is freed at once). */
void orv_sim_ref_delete_unused(bool on);

/* ---- checks for tests ---------------------------------------------------------------- */

/* Checks the caches of sb (or every block, for null): counts against the
 * lists (an unused dentry on its block's list and only there, a hashed
 * one on a chain and only then), aliases against their inodes, children
 * against their parents, hashed inodes against their chains. "" when they
 * agree, else what does not. */
std::string orv_sim_vfs_check(struct super_block *sb);
/* Dentries and inodes allocated and not freed. */
int orv_sim_live_dentries(void);
int orv_sim_live_inodes(void);
int orv_sim_live_supers(void);
/* Hashed dentries d_lookup's chains hold. */
int orv_sim_hashed_dentries(void);

#include "sim/kernel/orv_sim_pagemap.h"
#include "sim/kernel/orv_sim_proc.h"
