/* The kernel stand-in's inode cache (see orv_sim_vfs.h): inodes hashed by
 * (super block, hash value) under inode_lock, I_NEW until their filler
 * unlocks them, and the last reference through drop_inode to
 * delete_inode or clear_inode, once. */
#include <stdarg.h>
#include <string.h>

#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Keeps one cached inode per identity and frees it once. iget5_locked searches a chain, allocates
// outside inode_lock, searches again and hashes the new inode as I_NEW; the caller fills it and
// calls unlock_new_inode, which wakes the tasks in wait_on_new. The last iput enters drop_inode
// with inode_lock held, and the generic path marks I_FREEING, clears the inode and calls
// free_inode. A hashed inode being freed stays on its chain until free_inode, so a lookup waits
// for it and does not make a second one.
spinlock_t inode_lock;
std::atomic<int> orv_sim_vfs_live_inodes{0};

namespace {

constexpr unsigned INODE_HASH_SIZE = 1024;
wait_queue_head_t inode_wq; /* I_NEW ends and freed inodes leave their chain */
unsigned long last_ino = 0;

struct list_head *inode_hash_table(void)
{
    static struct list_head *t = orv_sim_vfs_new_chains(INODE_HASH_SIZE);
    return t;
}

struct list_head *chain_of(struct super_block *sb, unsigned long hashval)
{
    // The super block is mixed in because inode numbers repeat between file systems. Folding down
    // the higher bits lets them affect the index, which the remainder keeps within 0 to 1023.
    unsigned long h = (hashval * 0x9e37fffffffc0001ul) ^ ((unsigned long)sb / 64);
    return inode_hash_table() + ((h ^ (h >> 10)) % INODE_HASH_SIZE);
}

// Stand in for missing tables, so callers such as filp_open_at_depth can read a member of i_op
// without testing the pointer.
const struct inode_operations empty_iops = {};
const struct file_operations empty_fops = {};

// A file system's own alloc_inode must return an inode already set up by inode_init_once, because
// inode_init_always leaves the list heads and locks alone.
struct inode *alloc_inode(struct super_block *sb)
{
    struct inode *inode;
    if (sb->s_op != nullptr && sb->s_op->alloc_inode != nullptr) {
        inode = sb->s_op->alloc_inode(sb);
    } else {
        inode = (struct inode *)kmalloc(sizeof(struct inode), GFP_KERNEL);
        if (inode != nullptr)
            inode_init_once(inode);
    }
    if (inode == nullptr)
        return nullptr;
    inode_init_always(sb, inode);
    orv_sim_vfs_live_inodes++;
    return inode;
}

void destroy_inode(struct inode *inode)
{
    orv_sim_vfs_live_inodes--;
    if (inode->i_sb->s_op != nullptr && inode->i_sb->s_op->destroy_inode != nullptr)
        inode->i_sb->s_op->destroy_inode(inode);
    else
        kfree(inode);
}

bool freeing(const struct inode *inode) { return (inode->i_state & (I_FREEING | I_CLEAR | I_WILL_FREE)) != 0; }

/* Sleeps until the next change of the cache's states (inode_lock held,
 * released, and taken again). */
void wait_for_change(void)
{
    DEFINE_WAIT(wait);
    // Queued before inode_lock is dropped: states change under that lock before the wake-up, so a
    // change right after the unlock is not missed.
    prepare_to_wait(&inode_wq, &wait, TASK_UNINTERRUPTIBLE);
    spin_unlock(&inode_lock);
    schedule();
    finish_wait(&inode_wq, &wait);
    spin_lock(&inode_lock);
}

void wait_on_new(struct inode *inode)
{
    spin_lock(&inode_lock);
    while (inode->i_state & I_NEW)
        wait_for_change();
    spin_unlock(&inode_lock);
}

/* The hashed inode that test matches, with a reference (inode_lock held);
 * one being freed is waited for until it left the chain. */
struct inode *find_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
                          void *data)
{
    for (;;) {
        struct inode *inode, *found = nullptr;
        list_for_each_entry(inode, chain_of(sb, hashval), i_hash)
        {
            // Chains mix super blocks. Without test the hash value is the inode number itself.
            // test runs under inode_lock and so must not sleep.
            if (inode->i_sb != sb || (test != nullptr ? !test(inode, data) : inode->i_ino != hashval))
                continue;
            found = inode;
            break;
        }
        if (found == nullptr)
            return nullptr;
        if (!freeing(found)) {
            __iget(found);
            return found;
        }
        wait_for_change();
    }
}

void free_inode(struct inode *inode)
{
    spin_lock(&inode_lock);
    // Leaves the chain before the wake-up, so a lookup waiting in find_locked no longer meets the
    // inode and can go on.
    list_del_init(&inode->i_hash);
    spin_unlock(&inode_lock);
    wake_up_all(&inode_wq);
    orv_sim_mapping_destroy(&inode->i_data);
    // Compared for equality: clear_inode stores I_CLEAR alone, so another value shows that it did
    // not run or that a bit was set since.
    if (inode->i_state != I_CLEAR)
        orv_sim_vfs_bug("inode %lu freed in state %#lx (delete_inode must call clear_inode)", inode->i_ino,
                        inode->i_state);
    destroy_inode(inode);
}

} // namespace

[[noreturn]] void orv_sim_vfs_bug(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "sim kernel: BUG: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    abort();
}

void inode_init_once(struct inode *inode)
{
    memset((void *)inode, 0, sizeof(*inode));
    INIT_LIST_HEAD(&inode->i_hash);
    INIT_LIST_HEAD(&inode->i_sb_list);
    INIT_LIST_HEAD(&inode->i_dentry);
    spin_lock_init(&inode->i_lock);
    mutex_init(&inode->i_mutex);
    init_rwsem(&inode->i_alloc_sem);
}

// Resets what must be fresh at each use of the memory, while inode_init_once does what can last
// across uses. The count of 1 belongs to the caller.
int inode_init_always(struct super_block *sb, struct inode *inode)
{
    inode->i_sb = sb;
    inode->i_blkbits = sb->s_blocksize_bits;
    inode->i_flags = 0;
    inode->i_count.store(1);
    inode->i_op = &empty_iops;
    inode->i_fop = &empty_fops;
    inode->i_nlink = 1;
    inode->i_uid = inode->i_gid = 0;
    inode->i_writecount.store(0);
    inode->i_size = 0;
    inode->i_blocks = 0;
    inode->i_generation = 0;
    inode->i_rdev = 0;
    inode->i_state = 0;
    inode->i_flock = nullptr;
    inode->i_private = nullptr;
    inode->dirtied_when = 0;
    memset((void *)&inode->i_data, 0, sizeof(inode->i_data));
    inode->i_data.host = inode;
    mapping_set_gfp_mask(&inode->i_data, GFP_HIGHUSER);
    inode->i_data.backing_dev_info = &default_backing_dev_info;
    inode->i_mapping = &inode->i_data;
    return 0;
}

// The inode is on the super block's list but not hashed, so lookups miss it until
// __insert_inode_hash; left unhashed, generic_drop_inode frees it at the last iput.
struct inode *new_inode(struct super_block *sb)
{
    struct inode *inode = alloc_inode(sb);
    if (inode == nullptr)
        return nullptr;
    spin_lock(&inode_lock);
    list_add(&inode->i_sb_list, &sb->s_inodes);
    inode->i_ino = ++last_ino;
    spin_unlock(&inode_lock);
    return inode;
}

// The caller must test I_NEW on the result: when set, it fills the inode and ends with
// unlock_new_inode or iget_failed; when clear, the inode is already filled. Null means no memory
// or a failed set.
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
                           int (*set)(struct inode *, void *), void *data)
{
    spin_lock(&inode_lock);
    struct inode *inode = find_locked(sb, hashval, test, data);
    spin_unlock(&inode_lock);
    if (inode != nullptr) {
        wait_on_new(inode);
        return inode;
    }
    struct inode *fresh = alloc_inode(sb);
    if (fresh == nullptr)
        return nullptr;
    spin_lock(&inode_lock);
    inode = find_locked(sb, hashval, test, data); /* someone may have made it meanwhile */
    if (inode == nullptr) {
        // set has to store the identity that test compares before the inode is hashed, as another
        // lookup can run test on it once the lock is dropped. It runs under inode_lock, so it must
        // not sleep.
        if (set != nullptr && set(fresh, data) != 0) {
            spin_unlock(&inode_lock);
            destroy_inode(fresh);
            return nullptr;
        }
        if (set == nullptr)
            fresh->i_ino = hashval;
        fresh->i_hashval = hashval;
        list_add(&fresh->i_hash, chain_of(sb, hashval));
        list_add(&fresh->i_sb_list, &sb->s_inodes);
        fresh->i_state = I_NEW;
        spin_unlock(&inode_lock);
        return fresh;
    }
    spin_unlock(&inode_lock);
    // Another task made the inode first; the spare was never hashed or listed, so it goes without
    // clear_inode.
    destroy_inode(fresh);
    wait_on_new(inode);
    return inode;
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
    return iget5_locked(sb, ino, nullptr, nullptr, nullptr);
}

struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
                       void *data)
{
    spin_lock(&inode_lock);
    struct inode *inode = find_locked(sb, hashval, test, data);
    spin_unlock(&inode_lock);
    if (inode != nullptr)
        wait_on_new(inode);
    return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino) { return ilookup5(sb, ino, nullptr, nullptr); }

void unlock_new_inode(struct inode *inode)
{
    spin_lock(&inode_lock);
    inode->i_state &= ~(unsigned long)I_NEW;
    spin_unlock(&inode_lock);
    wake_up_all(&inode_wq);
}

void iget_failed(struct inode *inode)
{
    // Unhashed first, so new lookups do not find the failed inode. Tasks already waiting are then
    // let go, and their references keep it until their own iput.
    remove_inode_hash(inode);
    inode->i_op = &empty_iops;
    inode->i_fop = &empty_fops;
    unlock_new_inode(inode);
    iput(inode);
}

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
    spin_lock(&inode_lock);
    inode->i_hashval = hashval;
    list_del_init(&inode->i_hash);
    list_add(&inode->i_hash, chain_of(inode->i_sb, hashval));
    spin_unlock(&inode_lock);
}

void remove_inode_hash(struct inode *inode)
{
    spin_lock(&inode_lock);
    list_del_init(&inode->i_hash);
    spin_unlock(&inode_lock);
}

struct inode *igrab(struct inode *inode)
{
    spin_lock(&inode_lock);
    // An inode being freed cannot be revived, so the caller gets null.
    if (freeing(inode))
        inode = nullptr;
    else
        __iget(inode);
    spin_unlock(&inode_lock);
    return inode;
}

void iput(struct inode *inode)
{
    if (inode == nullptr)
        return;
    spin_lock(&inode_lock); /* i_state changes under it */
    if (inode->i_state == I_CLEAR)
        orv_sim_vfs_bug("iput of cleared inode %lu", inode->i_ino);
    int before = inode->i_count.fetch_sub(1);
    if (before <= 0)
        orv_sim_vfs_bug("iput of inode %lu with count %d", inode->i_ino, before);
    if (before != 1) {
        spin_unlock(&inode_lock);
        return;
    }
    const struct super_operations *op = inode->i_sb->s_op;
    // Entered with inode_lock held, which drop_inode must release, as both generic versions do.
    if (op != nullptr && op->drop_inode != nullptr)
        op->drop_inode(inode);
    else
        generic_drop_inode(inode);
}

// I_FREEING is set before the lock goes, so igrab refuses the inode and lookups wait. A file
// system's delete_inode must itself see that clear_inode runs, or free_inode stops the run.
void generic_delete_inode(struct inode *inode)
{
    const struct super_operations *op = inode->i_sb->s_op;
    list_del_init(&inode->i_sb_list);
    inode->i_state |= I_FREEING;
    spin_unlock(&inode_lock);
    if (op != nullptr && op->delete_inode != nullptr) {
        op->delete_inode(inode);
    } else {
        truncate_inode_pages(&inode->i_data, 0);
        clear_inode(inode);
    }
    free_inode(inode);
}

void generic_forget_inode(struct inode *inode)
{
    struct super_block *sb = inode->i_sb;
    if (!list_empty(&inode->i_hash)) {
        if (sb->s_flags & MS_ACTIVE) {
            spin_unlock(&inode_lock); /* stays cached, unused */
            return;
        }
        // The write may sleep, so the lock is dropped, and I_WILL_FREE makes lookups wait
        // meanwhile. It gives way to I_FREEING within one hold of the lock, so no lookup sees the
        // inode as usable in between.
        inode->i_state |= I_WILL_FREE;
        spin_unlock(&inode_lock);
        write_inode_now(inode, 1);
        spin_lock(&inode_lock);
        inode->i_state &= ~(unsigned long)I_WILL_FREE;
    }
    list_del_init(&inode->i_sb_list);
    inode->i_state |= I_FREEING;
    spin_unlock(&inode_lock);
    truncate_inode_pages(&inode->i_data, 0);
    clear_inode(inode);
    free_inode(inode);
}

void generic_drop_inode(struct inode *inode)
{
    if (inode->i_nlink == 0)
        generic_delete_inode(inode);
    else
        generic_forget_inode(inode);
}

void clear_inode(struct inode *inode)
{
    if (!(inode->i_state & I_FREEING))
        orv_sim_vfs_bug("clear_inode of inode %lu not being freed", inode->i_ino);
    if (inode->i_state & I_CLEAR)
        orv_sim_vfs_bug("clear_inode of inode %lu twice", inode->i_ino);
    const struct super_operations *op = inode->i_sb->s_op;
    if (op != nullptr && op->clear_inode != nullptr)
        op->clear_inode(inode);
    // Assigned, not added: I_FREEING and the dirty bits go, and freeing still counts the inode as
    // dying by I_CLEAR.
    inode->i_state = I_CLEAR;
}

void __mark_inode_dirty(struct inode *inode, int flags)
{
    const struct super_operations *op = inode->i_sb->s_op;
    if ((flags & (I_DIRTY_SYNC | I_DIRTY_DATASYNC)) && op != nullptr && op->dirty_inode != nullptr)
        op->dirty_inode(inode);
    spin_lock(&inode_lock);
    if ((inode->i_state & (unsigned long)flags) != (unsigned long)flags) {
        // Records when a clean inode became dirty; further marks before it is written keep the
        // older time.
        if (!(inode->i_state & I_DIRTY))
            inode->dirtied_when = jiffies;
        inode->i_state |= (unsigned long)flags;
    }
    spin_unlock(&inode_lock);
}

int sync_filesystem(struct super_block *sb)
{
    std::vector<struct inode *> dirty;
    spin_lock(&inode_lock);
    struct inode *inode;
    list_for_each_entry(inode, &sb->s_inodes, i_sb_list)
    {
        if ((inode->i_state & I_DIRTY) && !(inode->i_state & I_NEW) && !freeing(inode)) {
            // The reference keeps the inode alive once the lock is dropped, which has to happen
            // before the writes and before iput, as iput takes the lock itself.
            __iget(inode);
            dirty.push_back(inode);
        }
    }
    spin_unlock(&inode_lock);
    int ret = 0;
    for (struct inode *i : dirty) {
        int r = write_inode_now(i, 1);
        if (ret == 0)
            ret = r;
        iput(i);
    }
    if (sb->s_op != nullptr && sb->s_op->sync_fs != nullptr) {
        int r = sb->s_op->sync_fs(sb, 1);
        if (ret == 0)
            ret = r;
    }
    return ret;
}

int invalidate_inodes(struct super_block *sb)
{
    struct list_head dispose;
    INIT_LIST_HEAD(&dispose);
    int busy = 0;
    spin_lock(&inode_lock);
    struct inode *inode, *next;
    list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list)
    {
        if (inode->i_state & I_NEW)
            continue;
        // An inode in use stays, and the result is 1. Unused ones move to a private list through
        // the same i_sb_list link and are marked I_FREEING, so they can be torn down after the
        // lock is dropped.
        if (inode->i_count.load() != 0) {
            busy = 1;
            continue;
        }
        list_move(&inode->i_sb_list, &dispose);
        inode->i_state |= I_FREEING;
    }
    spin_unlock(&inode_lock);
    while (!list_empty(&dispose)) {
        inode = list_entry(dispose.next, struct inode, i_sb_list);
        list_del_init(&inode->i_sb_list);
        truncate_inode_pages(&inode->i_data, 0);
        clear_inode(inode);
        free_inode(inode);
    }
    return busy;
}

int orv_sim_live_inodes(void) { return orv_sim_vfs_live_inodes.load(); }
