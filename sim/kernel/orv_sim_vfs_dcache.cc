/* The kernel stand-in's dentry cache (see orv_sim_vfs.h): dentries hashed
 * by parent and stored name hash under dcache_lock, each changed under its
 * d_lock (dcache_lock, then a parent's d_lock, then a child's); unused ones
 * on their block's list until a shrink, unless d_delete frees them. */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Resolves a parent and a name to a dentry, and keeps the tree, the inodes' alias lists and the
// reference counts behind that consistent. A dentry starts in d_alloc with one reference for the
// caller, receives its inode in d_instantiate and becomes findable through d_rehash. A child holds
// a reference on its parent, so dput and the pruners climb upwards with the reference that a freed
// child leaves behind. Shrinkers collect unused dentries on a private list and let go of
// dcache_lock while freeing. Unmounting dismantles a tree from its leaves, and orv_sim_vfs_check
// reports as text whatever disagrees.
spinlock_t dcache_lock;
// Raised in d_alloc once both allocations have succeeded and lowered in d_free, so a failed
// d_alloc leaves it unchanged.
std::atomic<int> orv_sim_vfs_live_dentries{0};

namespace {

constexpr unsigned HASH_BITS = 10;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;

// The chains are made on the first call, and the static local keeps that one array for later
// calls.
struct list_head *hash_table(void)
{
    static struct list_head *t = orv_sim_vfs_new_chains(HASH_SIZE);
    return t;
}

// Mixing in the parent's address spreads equal names in different directories over the chains.
// Insertion and lookup must pass the same parent and hash, or the dentry is not found. The mask
// works because HASH_SIZE is a power of two: a mixed value of 1029 gives 1029 & 1023 = chain 5.
struct list_head *d_hash_chain(struct dentry *parent, unsigned long hash)
{
    const unsigned long golden = 0x9e37fffffffc0001ul;
    hash += ((unsigned long)parent ^ golden) / 64;
    hash = hash ^ ((hash ^ golden) >> HASH_BITS);
    return hash_table() + (hash & (HASH_SIZE - 1));
}

void lru_add(struct dentry *d)
{
    // The list_empty test keeps a dentry from being linked twice. A dentry without a block has no
    // unused list to go on. Adding at the head leaves the longest unused ones at the tail, where
    // orv_sim_shrink_dcache_memory takes them.
    if (list_empty(&d->d_lru) && d->d_sb != nullptr)
        list_add(&d->d_lru, &d->d_sb->s_dentry_lru);
}

void lru_del(struct dentry *d)
{
    // d_lru also links a dentry into a shrinker's private list, so this takes it off whichever
    // list it is on. The init variant leaves the link pointing at itself, which the list_empty
    // tests rely on.
    if (!list_empty(&d->d_lru))
        list_del_init(&d->d_lru);
}

void d_free(struct dentry *d)
{
    // d_release runs before the kfree calls, so the hook can still read the name and the fields.
    if (d->d_op != nullptr && d->d_op->d_release != nullptr)
        d->d_op->d_release(d);
    kfree(d->d_name.name);
    kfree(d);
    orv_sim_vfs_live_dentries--;
}

/* Turns the dentry negative and releases dcache_lock and its d_lock (both
 * held); the inode goes through d_iput or iput. */
void dentry_iput(struct dentry *d)
{
    // The inode pointer is saved and unlinked from the alias list under the locks, so an alias
    // search can no longer reach this dentry through the inode. The reference is dropped after
    // both locks are released, because iput or the hook may do work that must not run under a
    // spinlock.
    struct inode *inode = d->d_inode;
    if (inode != nullptr) {
        d->d_inode = nullptr;
        list_del_init(&d->d_alias);
    }
    spin_unlock(&d->d_lock);
    spin_unlock(&dcache_lock);
    if (inode == nullptr)
        return;
    if (d->d_op != nullptr && d->d_op->d_iput != nullptr)
        d->d_op->d_iput(d, inode);
    else
        iput(inode);
}

/* Frees an unused, unhashed dentry (dcache_lock and d_lock held, both
 * released); its parent, whose reference the caller now holds, or null. */
struct dentry *d_kill(struct dentry *d)
{
    // The unlinking from the parent's d_subdirs has to come before dentry_iput, which releases the
    // dcache_lock that guards that list.
    list_del_init(&d->d_child);
    dentry_iput(d);
    // Read before d_free, since the dentry's memory is gone afterwards. A root is its own parent,
    // so null is returned in place of a pointer to the freed dentry.
    struct dentry *parent = IS_ROOT(d) ? nullptr : (struct dentry *)d->d_parent;
    d_free(d);
    return parent;
}

/* Prunes an unused dentry (dcache_lock held, released), then the
 * ancestors left unused by it. */
void prune_one(struct dentry *d)
{
    spin_lock(&d->d_lock);
    // Unhashing while dcache_lock is still held keeps d_lookup from finding the dentry once d_kill
    // lets the lock go.
    __d_drop(d);
    struct dentry *parent = d_kill(d);
    while (parent != nullptr) {
        spin_lock(&dcache_lock);
        // fetch_sub returns the count before the drop. A parent at 3 goes to 2 and the climb
        // stops; a parent at 1 goes to 0 and is freed too, even if it is hashed, where dput would
        // have kept it as unused.
        if (parent->d_count.fetch_sub(1) != 1) {
            spin_unlock(&dcache_lock);
            return;
        }
        spin_lock(&parent->d_lock);
        if (parent->d_op != nullptr && parent->d_op->d_delete != nullptr)
            parent->d_op->d_delete(parent);
        lru_del(parent);
        __d_drop(parent);
        parent = d_kill(parent);
    }
}

/* Prunes the unused dentries on a private list (linked by d_lru); one
 * taken again meanwhile left it (lru_del). dcache_lock held, and held
 * again on return. */
void prune_list(struct list_head *dispose)
{
    // The head is read afresh on each round because prune_one releases dcache_lock, and the list
    // may have changed by the time it is held again.
    while (!list_empty(dispose)) {
        struct dentry *d = list_entry(dispose->next, struct dentry, d_lru);
        list_del_init(&d->d_lru);
        // A dentry in use is just left off the list; the dput that drops its last reference
        // decides again whether to keep or free it.
        if (d->d_count.load() != 0)
            continue;
        prune_one(d);
        spin_lock(&dcache_lock);
    }
}

/* The unused dentries below parent onto the list (dcache_lock held). */
void select_unused(struct dentry *parent, struct list_head *dispose)
{
    struct dentry *child;
    list_for_each_entry(child, &parent->d_subdirs, d_child)
    {
        // Children hold references on their parent, so a count of 0 also means there is nothing
        // below to visit. A directory in use is descended into instead; if pruning its children
        // leaves it unused, prune_one frees it on the way up.
        if (child->d_count.load() == 0) {
            // The same d_lru link serves both lists, so the dentry must leave its block's list
            // first. The walk follows d_child and is not disturbed.
            lru_del(child);
            list_add_tail(&child->d_lru, dispose);
        } else {
            select_unused(child, dispose);
        }
    }
}

/* Swaps the names of two dentries (their storage is always external). */
void switch_names(struct dentry *a, struct dentry *b)
{
    // The buffers change owners without being copied, so each dentry still frees exactly one name
    // in d_free.
    std::swap(a->d_name.name, b->d_name.name);
    std::swap(a->d_name.len, b->d_name.len);
    std::swap(a->d_name.hash, b->d_name.hash);
}

/* d_move with dcache_lock held. */
void d_move_locked(struct dentry *dentry, struct dentry *target)
{
    if (dentry->d_inode == nullptr)
        printk("<3>VFS: moving negative dcache entry\n");
    // Ordering the two locks by address gives a pair the same order whichever of them is being
    // moved. The second lock is skipped when both pointers are the same, which would otherwise
    // deadlock.
    struct dentry *first = target < dentry ? target : dentry;
    struct dentry *second = target < dentry ? dentry : target;
    spin_lock(&first->d_lock);
    if (second != first)
        spin_lock(&second->d_lock);
    if (!d_unhashed(dentry))
        list_del_init(&dentry->d_hash);
    dentry->d_flags &= ~DCACHE_UNHASHED;
    // The chain is computed before switch_names, while target still carries the new name's hash.
    // After the swap that field would hold the old name's hash, and lookups of the new name would
    // search another chain.
    list_add(&dentry->d_hash, d_hash_chain(target->d_parent, target->d_name.hash));
    __d_drop(target);
    list_del_init(&dentry->d_child);
    list_del_init(&target->d_child);
    switch_names(dentry, target);
    // No count changes in either branch, because the parent links are handed over together with
    // their references. A root dentry held no parent reference and takes over target's, while
    // target becomes a root without one; otherwise the two exchange parents.
    if (IS_ROOT(dentry)) {
        dentry->d_parent = target->d_parent;
        target->d_parent = target;
    } else {
        struct dentry *parent = dentry->d_parent;
        dentry->d_parent = (struct dentry *)target->d_parent;
        target->d_parent = parent;
        list_add(&target->d_child, &target->d_parent->d_subdirs);
    }
    list_add(&dentry->d_child, &dentry->d_parent->d_subdirs);
    if (second != first)
        spin_unlock(&second->d_lock);
    spin_unlock(&first->d_lock);
}

/* An alias of the inode (dcache_lock held), with a reference: a connected
 * one unless want_discon, else the disconnected root alias. */
struct dentry *find_alias_locked(struct inode *inode, bool want_discon)
{
    struct dentry *alias, *discon = nullptr;
    list_for_each_entry(alias, &inode->i_dentry, d_alias)
    {
        // A directory's alias qualifies even when unhashed, while for other inodes an unhashed
        // alias is passed over. With one connected and one disconnected root alias, want_discon
        // false returns the connected one and true returns the disconnected one.
        if (S_ISDIR(inode->i_mode) || !d_unhashed(alias)) {
            if (IS_ROOT(alias) && (alias->d_flags & DCACHE_DISCONNECTED) != 0)
                discon = alias;
            else if (!want_discon)
                return dget_locked(alias);
        }
    }
    return discon != nullptr ? dget_locked(discon) : nullptr;
}

} // namespace

unsigned int full_name_hash(const unsigned char *name, unsigned int len)
{
    unsigned long hash = init_name_hash();
    while (len-- != 0)
        hash = partial_name_hash(*name++, hash);
    return (unsigned int)end_name_hash(hash);
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
    // Both allocations are made before the parent or the counter is touched, so a failure has
    // nothing to undo but the first kfree.
    auto *d = (struct dentry *)kmalloc(sizeof(struct dentry), GFP_KERNEL);
    if (d == nullptr)
        return nullptr;
    // The extra byte holds a terminating zero, which lets the messages print the name as a string
    // although the qstr passed in need not be terminated.
    auto *dname = (unsigned char *)kmalloc(name->len + 1, GFP_KERNEL);
    if (dname == nullptr) {
        kfree(d);
        return nullptr;
    }
    memset((void *)d, 0, sizeof(*d));
    memcpy(dname, name->name, name->len);
    dname[name->len] = '\0';
    d->d_name.name = dname;
    d->d_name.len = name->len;
    d->d_name.hash = name->hash;
    // This one reference belongs to the caller, who gives it up with dput.
    d->d_count.store(1);
    d->d_flags = DCACHE_UNHASHED;
    spin_lock_init(&d->d_lock);
    INIT_LIST_HEAD(&d->d_hash);
    INIT_LIST_HEAD(&d->d_lru);
    INIT_LIST_HEAD(&d->d_child);
    INIT_LIST_HEAD(&d->d_subdirs);
    INIT_LIST_HEAD(&d->d_alias);
    orv_sim_vfs_live_dentries++;
    // A dentry without a parent becomes its own, which is what IS_ROOT tests. Its d_sb stays null
    // until the caller sets it.
    if (parent == nullptr) {
        d->d_parent = d;
        return d;
    }
    spin_lock(&dcache_lock);
    // This reference keeps the parent in memory as long as the child exists. d_kill later passes
    // it to its caller, which drops it.
    d->d_parent = dget(parent);
    d->d_sb = parent->d_sb;
    list_add(&d->d_child, &parent->d_subdirs);
    spin_unlock(&dcache_lock);
    return d;
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
    // The qstr merely borrows the string, as d_alloc copies it. The hash is the plain one, without
    // asking the parent's d_hash hook, and the result is neither hashed nor given an inode.
    struct qstr q;
    q.name = (const unsigned char *)name;
    q.len = (unsigned)strlen(name);
    q.hash = full_name_hash(q.name, q.len);
    return d_alloc(parent, &q);
}

struct dentry *d_alloc_root(struct inode *root_inode)
{
    // A null inode is accepted so that the result of a failed inode creation can be passed
    // straight in. If d_alloc fails, the inode's reference stays with the caller.
    if (root_inode == nullptr)
        return nullptr;
    static const struct qstr name = {0, 1, (const unsigned char *)"/"};
    struct dentry *d = d_alloc(nullptr, &name);
    if (d != nullptr) {
        d->d_sb = root_inode->i_sb;
        d_instantiate(d, root_inode);
    }
    return d;
}

// Takes over the caller's reference on the inode without raising its count; dentry_iput gives it
// back later. A null inode makes the dentry negative, and it then joins no alias list.
void d_instantiate(struct dentry *dentry, struct inode *inode)
{
    spin_lock(&dcache_lock);
    spin_lock(&dentry->d_lock);
    if (inode != nullptr)
        list_add(&dentry->d_alias, &inode->i_dentry);
    dentry->d_inode = inode;
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
}

void d_rehash(struct dentry *dentry)
{
    spin_lock(&dcache_lock);
    spin_lock(&dentry->d_lock);
    // A dentry that is already hashed leaves its present chain first, so its single d_hash link is
    // not inserted twice. The flag and the link have to change together, since d_unhashed is what
    // __d_drop goes by.
    if (!d_unhashed(dentry))
        list_del_init(&dentry->d_hash);
    dentry->d_flags &= ~DCACHE_UNHASHED;
    list_add(&dentry->d_hash, d_hash_chain(dentry->d_parent, dentry->d_name.hash));
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
}

// The caller holds dcache_lock and the d_lock. A second call does nothing. An anonymous dentry
// leaves its block's s_anon list here, because that list uses the same d_hash link.
void __d_drop(struct dentry *dentry)
{
    if (!d_unhashed(dentry)) {
        dentry->d_flags |= DCACHE_UNHASHED;
        list_del_init(&dentry->d_hash);
    }
}

void d_drop(struct dentry *dentry)
{
    spin_lock(&dcache_lock);
    spin_lock(&dentry->d_lock);
    __d_drop(dentry);
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
}

void d_delete(struct dentry *dentry)
{
    spin_lock(&dcache_lock);
    spin_lock(&dentry->d_lock);
    // With a count of 1 the caller is the sole user, so the name can stay cached as a negative
    // entry. dentry_iput has released both locks by the time it returns.
    if (dentry->d_count.load() == 1) {
        dentry_iput(dentry); /* stays hashed, negative */
        return;
    }
    // Others still use the dentry, so it keeps its inode for them and merely stops being found by
    // name; the last dput then frees it.
    __d_drop(dentry);
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
}

int d_invalidate(struct dentry *dentry)
{
    spin_lock(&dcache_lock);
    if (d_unhashed(dentry)) {
        spin_unlock(&dcache_lock);
        return 0;
    }
    if (!list_empty(&dentry->d_subdirs)) {
        // shrink_dcache_parent takes dcache_lock itself, so it must be released around the call.
        spin_unlock(&dcache_lock);
        shrink_dcache_parent(dentry);
        spin_lock(&dcache_lock);
    }
    spin_lock(&dentry->d_lock);
    // A directory used by anyone besides the caller stays hashed. If one child survives the
    // shrink, its reference makes the count at least 2 and the result is -EBUSY. Other inodes are
    // unhashed even while in use.
    if (dentry->d_count.load() > 1 && dentry->d_inode != nullptr && S_ISDIR(dentry->d_inode->i_mode)) {
        spin_unlock(&dentry->d_lock);
        spin_unlock(&dcache_lock);
        return -EBUSY;
    }
    __d_drop(dentry);
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
    return 0;
}

// Needs dcache_lock, since going from 0 to 1 takes the dentry off its unused or private list,
// which is how a shrink in progress loses sight of it.
struct dentry *dget_locked(struct dentry *dentry)
{
    if (dentry->d_count.fetch_add(1) == 0)
        lru_del(dentry);
    return dentry;
}

void dput(struct dentry *dentry)
{
    while (dentry != nullptr) {
        spin_lock(&dcache_lock);
        // The value before the drop decides: 2 or more means others remain and nothing else
        // happens, while 1 means this was the last reference.
        int before = dentry->d_count.fetch_sub(1);
        if (before <= 0)
            orv_sim_vfs_bug("dput of dentry %p (%s) with count %d", (void *)dentry,
                            (const char *)dentry->d_name.name, before);
        if (before != 1) {
            spin_unlock(&dcache_lock);
            return;
        }
        spin_lock(&dentry->d_lock);
        // A nonzero answer from the d_delete hook asks for the dentry to be freed instead of kept.
        // An unhashed one is freed as well, since no lookup could find it again.
        bool unhash = dentry->d_op != nullptr && dentry->d_op->d_delete != nullptr && dentry->d_op->d_delete(dentry);
        if (!unhash && !d_unhashed(dentry)) {
            dentry->d_flags |= DCACHE_REFERENCED;
            lru_add(dentry);
            spin_unlock(&dentry->d_lock);
            spin_unlock(&dcache_lock);
            return;
        }
        __d_drop(dentry);
        lru_del(dentry);
        // d_kill has released both locks and returns the parent with the child's reference, which
        // the next round drops. Looping instead of recursing keeps stack use flat for deep trees;
        // a root yields null and ends it.
        dentry = d_kill(dentry);
    }
}

struct dentry *d_lookup(struct dentry *parent, struct qstr *name)
{
    struct dentry *found = nullptr, *d;
    spin_lock(&dcache_lock);
    struct list_head *chain = d_hash_chain(parent, name->hash);
    list_for_each_entry(d, chain, d_hash)
    {
        // Hash and parent are compared first, so the d_lock and the name comparison are spent on
        // likely matches.
        if (d->d_name.hash != name->hash || d->d_parent != parent)
            continue;
        spin_lock(&d->d_lock);
        bool same;
        // The parent's d_compare replaces the byte comparison and returns 0 for equal names.
        // Negative dentries match too, so the caller must check d_inode.
        if (parent->d_op != nullptr && parent->d_op->d_compare != nullptr)
            same = parent->d_op->d_compare(parent, &d->d_name, name) == 0;
        else
            same = d->d_name.len == name->len && memcmp(d->d_name.name, name->name, name->len) == 0;
        if (same && !d_unhashed(d)) {
            dget_locked(d);
            found = d;
        }
        spin_unlock(&d->d_lock);
        if (same)
            break;
    }
    spin_unlock(&dcache_lock);
    return found;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
    // The hash is stored in the caller's qstr, where the directory's d_hash hook may replace it. A
    // refusal by the hook gives null, just as a miss does.
    name->hash = full_name_hash(name->name, name->len);
    if (dir->d_op != nullptr && dir->d_op->d_hash != nullptr && dir->d_op->d_hash(dir, name) < 0)
        return nullptr;
    return d_lookup(dir, name);
}

struct dentry *d_find_alias(struct inode *inode)
{
    if (list_empty(&inode->i_dentry))
        return nullptr;
    spin_lock(&dcache_lock);
    struct dentry *d = find_alias_locked(inode, false);
    spin_unlock(&dcache_lock);
    return d;
}

struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
    if (IS_ERR(inode))
        return (struct dentry *)ERR_CAST(inode);
    if (inode != nullptr && S_ISDIR(inode->i_mode)) {
        spin_lock(&dcache_lock);
        struct dentry *found = find_alias_locked(inode, true);
        spin_unlock(&dcache_lock);
        // The disconnected directory takes over dentry's place and name, so the caller must go on
        // with the returned dentry. It already holds its own reference on the inode, which makes
        // the caller's surplus. A null return means that dentry itself was used.
        if (found != nullptr) {
            d_rehash(dentry);
            d_move(found, dentry);
            iput(inode);
            return found;
        }
    }
    d_add(dentry, inode);
    return nullptr;
}

// Consumes the caller's inode reference on every path that has a real inode: it is either dropped
// by iput or kept in the new dentry.
struct dentry *d_obtain_alias(struct inode *inode)
{
    if (inode == nullptr)
        return (struct dentry *)ERR_PTR(-ESTALE);
    if (IS_ERR(inode))
        return (struct dentry *)ERR_CAST(inode);
    struct dentry *res = d_find_alias(inode);
    if (res != nullptr) {
        iput(inode);
        return res;
    }
    static const struct qstr anon = {0, 1, (const unsigned char *)"/"};
    struct dentry *tmp = d_alloc(nullptr, &anon);
    if (tmp == nullptr) {
        iput(inode);
        return (struct dentry *)ERR_PTR(-ENOMEM);
    }
    spin_lock(&dcache_lock);
    // The search is repeated because d_alloc ran without dcache_lock, and another caller may have
    // added an alias meanwhile. The spare dentry is unhashed and has no inode, so dput frees it at
    // once.
    res = find_alias_locked(inode, false);
    if (res != nullptr) {
        spin_unlock(&dcache_lock);
        dput(tmp);
        iput(inode);
        return res;
    }
    spin_lock(&tmp->d_lock);
    tmp->d_sb = inode->i_sb;
    tmp->d_inode = inode;
    tmp->d_flags |= DCACHE_DISCONNECTED;
    // The anonymous dentry goes on s_anon instead of a hash chain, yet counts as hashed. That
    // makes dput keep it on the unused list, and lets __d_drop unlink it.
    tmp->d_flags &= ~DCACHE_UNHASHED;
    list_add(&tmp->d_alias, &inode->i_dentry);
    list_add(&tmp->d_hash, &inode->i_sb->s_anon);
    spin_unlock(&tmp->d_lock);
    spin_unlock(&dcache_lock);
    return tmp;
}

void d_move(struct dentry *dentry, struct dentry *target)
{
    spin_lock(&dcache_lock);
    d_move_locked(dentry, target);
    spin_unlock(&dcache_lock);
}

// Passes repeat until one finds nothing, since dentries can become unused while prune_list has the
// lock released. The caller needs a reference on parent, or pruning its last child could free it
// as well.
void shrink_dcache_parent(struct dentry *parent)
{
    for (;;) {
        struct list_head dispose;
        INIT_LIST_HEAD(&dispose);
        spin_lock(&dcache_lock);
        select_unused(parent, &dispose);
        // Noted before prune_list empties the list.
        bool none = list_empty(&dispose);
        prune_list(&dispose);
        spin_unlock(&dcache_lock);
        if (none)
            return;
    }
}

void shrink_dcache_sb(struct super_block *sb)
{
    struct list_head dispose;
    INIT_LIST_HEAD(&dispose);
    spin_lock(&dcache_lock);
    while (!list_empty(&sb->s_dentry_lru)) {
        struct dentry *d = list_entry(sb->s_dentry_lru.next, struct dentry, d_lru);
        list_move(&d->d_lru, &dispose);
    }
    prune_list(&dispose);
    spin_unlock(&dcache_lock);
}

// The budget is shared by the blocks in turn: with a count of 10 and 7 unused dentries in the
// first block, 3 are left for the next. Ancestors that prune_one frees along the way are not
// counted.
void orv_sim_shrink_dcache_memory(int count)
{
    std::vector<struct super_block *> sbs = orv_sim_pin_supers();
    for (struct super_block *sb : sbs) {
        struct list_head dispose;
        INIT_LIST_HEAD(&dispose);
        spin_lock(&dcache_lock);
        /* The oldest unused dentries are at the list's tail. */
        while (count > 0 && !list_empty(&sb->s_dentry_lru)) {
            struct dentry *d = list_entry(sb->s_dentry_lru.prev, struct dentry, d_lru);
            list_move(&d->d_lru, &dispose);
            count--;
        }
        prune_list(&dispose);
        spin_unlock(&dcache_lock);
    }
    orv_sim_unpin_supers(sbs);
}

void d_prune_aliases(struct inode *inode)
{
    for (;;) {
        struct dentry *d, *victim = nullptr;
        spin_lock(&dcache_lock);
        list_for_each_entry(d, &inode->i_dentry, d_alias)
        {
            spin_lock(&d->d_lock);
            if (d->d_count.load() == 0) {
                // Taking a reference moves the victim off the unused list, and unhashing it makes
                // the dput below free it instead of keeping it. That dput needs dcache_lock and
                // changes the alias list, so the walk ends here and starts over. The caller must
                // hold its own inode reference, since the last alias gives up another.
                dget_locked(d);
                __d_drop(d);
                victim = d;
            }
            spin_unlock(&d->d_lock);
            if (victim != nullptr)
                break;
        }
        spin_unlock(&dcache_lock);
        if (victim == nullptr)
            return;
        dput(victim);
    }
}

namespace {
bool any_mounted(struct dentry *d)
{
    if (d_mountpoint(d))
        return true;
    struct dentry *child;
    list_for_each_entry(child, &d->d_subdirs, d_child)
    {
        if (any_mounted(child))
            return true;
    }
    return false;
}
} // namespace

int have_submounts(struct dentry *parent)
{
    spin_lock(&dcache_lock);
    bool yes = any_mounted(parent);
    spin_unlock(&dcache_lock);
    return yes ? 1 : 0;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
    struct path root;
    orv_sim_vfs_root(&root);
    std::string out;
    struct dentry *d = path->dentry;
    struct vfsmount *mnt = path->mnt;
    spin_lock(&dcache_lock);
    for (;;) {
        if (d == root.dentry && mnt == root.mnt)
            break;
        // At the top of a mount the walk continues from the mount point in the parent mount,
        // adding no name. For a/b in a file system mounted on /mnt the string grows from /b to
        // /a/b to /mnt/a/b. A mount that is its own parent ends the walk.
        if (d == mnt->mnt_root || IS_ROOT(d)) {
            if (mnt->mnt_parent == mnt)
                break;
            d = mnt->mnt_mountpoint;
            mnt = mnt->mnt_parent;
            continue;
        }
        out.insert(0, (const char *)d->d_name.name, d->d_name.len);
        out.insert(out.begin(), '/');
        d = d->d_parent;
    }
    spin_unlock(&dcache_lock);
    path_put(&root);
    if (out.empty())
        out.assign(1, '/');
    // The terminating zero counts too: /mnt/a/b has 8 characters and needs a buflen of 9.
    if ((int)out.size() + 1 > buflen)
        return (char *)ERR_PTR(-ENAMETOOLONG);
    // The path is placed at the end of the buffer, so callers must use the returned pointer and
    // not buf.
    char *start = buf + buflen - out.size() - 1;
    memcpy(start, out.c_str(), out.size() + 1);
    return start;
}

/* ---- unmounting --------------------------------------------------------------------- */

namespace {

/* Detaches one leaf of the tree under top (dcache_lock held): its name,
 * lists and inode; the dentry when done, else null when top was it. */
struct dentry *detach_leaf(struct dentry *top, struct inode **inode, bool *busy)
{
    struct dentry *d = top;
    while (!list_empty(&d->d_subdirs))
        d = list_entry(d->d_subdirs.next, struct dentry, d_child);
    spin_lock(&d->d_lock);
    __d_drop(d);
    lru_del(d);
    *busy = d->d_count.load() != 0;
    list_del_init(&d->d_child);
    // Giving back the child's reference here lets the parent reach 0 by the time it is a leaf
    // itself, unless someone else holds it.
    if (!IS_ROOT(d))
        d->d_parent->d_count.fetch_sub(1);
    *inode = d->d_inode;
    if (*inode != nullptr) {
        d->d_inode = nullptr;
        list_del_init(&d->d_alias);
    }
    spin_unlock(&d->d_lock);
    return d;
}

void umount_tree(struct super_block *sb, struct dentry *top)
{
    for (;;) {
        struct inode *inode = nullptr;
        bool busy = false;
        spin_lock(&dcache_lock);
        struct dentry *d = detach_leaf(top, &inode, &busy);
        spin_unlock(&dcache_lock);
        if (busy) {
            printk("<3>BUG: Dentry %p{n=%s} still in use (%d) [unmount of %s %s]\n", (void *)d,
                   (const char *)d->d_name.name, d->d_count.load(), sb->s_type->name, sb->s_id);
        }
        if (inode != nullptr) {
            if (d->d_op != nullptr && d->d_op->d_iput != nullptr)
                d->d_op->d_iput(d, inode);
            else
                iput(inode);
        }
        // A busy dentry is left in memory because its holder still has a pointer to it, though its
        // inode has already been released.
        if (!busy)
            d_free(d);
        // top becomes a leaf after everything below it is detached, so it comes last.
        if (d == top)
            return;
    }
}

} // namespace

void orv_sim_shrink_dcache_for_umount(struct super_block *sb)
{
    struct dentry *root = sb->s_root;
    sb->s_root = nullptr;
    if (root != nullptr) {
        // Drops the reference the block held through s_root, so that umount_tree finds the root
        // busy just when someone else still uses it.
        root->d_count.fetch_sub(1);
        umount_tree(sb, root);
    }
    for (;;) {
        spin_lock(&dcache_lock);
        if (list_empty(&sb->s_anon)) {
            spin_unlock(&dcache_lock);
            return;
        }
        // detach_leaf unhashes this dentry when it reaches the top, which takes it off s_anon and
        // lets the loop advance. The lock is released first because umount_tree takes it.
        struct dentry *anon = list_entry(sb->s_anon.next, struct dentry, d_hash);
        spin_unlock(&dcache_lock);
        umount_tree(sb, anon);
    }
}

int orv_sim_live_dentries(void) { return orv_sim_vfs_live_dentries.load(); }

int orv_sim_hashed_dentries(void)
{
    int n = 0;
    spin_lock(&dcache_lock);
    for (unsigned i = 0; i < HASH_SIZE; i++) {
        struct list_head *p;
        list_for_each(p, &hash_table()[i]) n++;
    }
    spin_unlock(&dcache_lock);
    return n;
}

/* ---- the check --------------------------------------------------------------------- */

namespace {

void check_tree(struct dentry *d, const std::vector<struct dentry *> &hashed, std::string &why)
{
    char line[256];
    int count = d->d_count.load();
    bool on_lru = !list_empty(&d->d_lru);
    bool on_chain = std::find(hashed.begin(), hashed.end(), d) != hashed.end();
    int children = 0;
    struct dentry *child;
    list_for_each_entry(child, &d->d_subdirs, d_child)
    {
        children++;
        if (child->d_parent != d) {
            snprintf(line, sizeof line, "%s: child %s names another parent\n", (const char *)d->d_name.name,
                     (const char *)child->d_name.name);
            why += line;
        }
        check_tree(child, hashed, why);
    }
    const char *name = (const char *)d->d_name.name;
    // Each child accounts for one reference, so 3 children under a count of 2 means that a
    // reference was lost.
    if (count < children)
        snprintf(line, sizeof line, "%s: count %d below its %d children\n", name, count, children), why += line;
    if (count < 0)
        snprintf(line, sizeof line, "%s: count %d\n", name, count), why += line;
    if (on_lru && count != 0)
        snprintf(line, sizeof line, "%s: unused list with count %d\n", name, count), why += line;
    if (count == 0 && !on_lru)
        snprintf(line, sizeof line, "%s: unused and not on the unused list\n", name), why += line;
    // A disconnected dentry is expected on s_anon and not on a hash chain, so it counts as
    // unhashed in this comparison.
    bool hashed_flag = !d_unhashed(d) && !(d->d_flags & DCACHE_DISCONNECTED);
    if (hashed_flag != on_chain)
        snprintf(line, sizeof line, "%s: hashed %d, on a chain %d\n", name, hashed_flag, on_chain), why += line;
    if (count == 0 && d_unhashed(d))
        snprintf(line, sizeof line, "%s: unused and unhashed (should be freed)\n", name), why += line;
    if (d->d_inode != nullptr) {
        bool listed = false;
        struct dentry *a;
        list_for_each_entry(a, &d->d_inode->i_dentry, d_alias)
        {
            if (a == d)
                listed = true;
        }
        if (!listed)
            snprintf(line, sizeof line, "%s: not among its inode's aliases\n", name), why += line;
        if (d->d_inode->i_count.load() <= 0)
            snprintf(line, sizeof line, "%s: inode %lu with count %d\n", name, d->d_inode->i_ino,
                     d->d_inode->i_count.load()),
                why += line;
    } else if (!list_empty(&d->d_alias)) {
        snprintf(line, sizeof line, "%s: negative on an alias list\n", name), why += line;
    }
}

} // namespace

// An empty string means that nothing was found; a null argument checks the listed blocks without a
// filter. The blocks are gathered under their own lock, which is released before dcache_lock is
// taken.
std::string orv_sim_vfs_check(struct super_block *only)
{
    std::string why;
    std::vector<struct super_block *> sbs;
    {
        orv_sim_leaf_guard g(orv_sim_sb_lock);
        struct super_block *sb;
        list_for_each_entry(sb, &orv_sim_super_blocks, s_list)
        {
            if (only == nullptr || sb == only)
                sbs.push_back(sb);
        }
    }
    spin_lock(&dcache_lock);
    // Gathered once, so that check_tree can tell whether a dentry is really linked on a chain,
    // independently of its flag.
    std::vector<struct dentry *> hashed;
    for (unsigned i = 0; i < HASH_SIZE; i++) {
        struct dentry *d;
        list_for_each_entry(d, &hash_table()[i], d_hash)
        {
            hashed.push_back(d);
            if (d_unhashed(d))
                why += std::string((const char *)d->d_name.name) + ": on a chain and marked unhashed\n";
        }
    }
    for (struct super_block *sb : sbs) {
        if (sb->s_root != nullptr)
            check_tree(sb->s_root, hashed, why);
        struct dentry *anon;
        list_for_each_entry(anon, &sb->s_anon, d_hash) check_tree(anon, hashed, why);
        /* aliases of each inode point back at it */
        spin_lock(&inode_lock);
        struct inode *inode;
        list_for_each_entry(inode, &sb->s_inodes, i_sb_list)
        {
            struct dentry *a;
            int aliases = 0;
            list_for_each_entry(a, &inode->i_dentry, d_alias)
            {
                aliases++;
                if (a->d_inode != inode)
                    why += "an alias of inode " + std::to_string(inode->i_ino) + " names another inode\n";
            }
            // An alias holds one inode reference, so two aliases need a count of at least 2. A
            // higher count is fine, as others may hold the inode too.
            if (aliases > inode->i_count.load())
                why += "inode " + std::to_string(inode->i_ino) + " has " + std::to_string(aliases) +
                       " aliases and count " + std::to_string(inode->i_count.load()) + "\n";
        }
        spin_unlock(&inode_lock);
    }
    spin_unlock(&dcache_lock);
    return why;
}
