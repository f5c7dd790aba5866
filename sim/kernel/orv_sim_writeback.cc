/* The stand-in's backing devices and write-back (see orv_sim_pagemap.h):
 * writing an inode's dirty pages and the inode, the kupdate flusher's
 * pass and the reclaim pass. */
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

// Keeps a registry of named backing devices and moves dirty page-cache data out through the
// address-space and super-block operations. Page writing comes down to write_cache_pages unless a
// mapping has its own writepages, and sync_inode wraps it with the inode's state flags and the
// inode's own write. The flusher and reclaim passes first gather referenced inodes under
// inode_lock, then work on them with the lock dropped and end with iput. Write errors are also
// stored in the mapping, so that a later wait can report them.
struct backing_dev_info default_backing_dev_info = {
    .ra_pages = VM_MAX_READAHEAD * 1024 / PAGE_SIZE,
    .state = 0,
    .capabilities = 0,
    .name = "default",
    .registered = 0,
    .dev_name = {0},
};

namespace {

// Guards the list in bdis() and the name comparisons made over it; each user of the list takes it
// first.
orv_sim_leaf_lock bdi_lock;
std::vector<struct backing_dev_info *> &bdis(void)
{
    static auto *v = new std::vector<struct backing_dev_info *>; /* never destroyed */
    return *v;
}

// One-shot fault: the exchange hands the error to a single call and resets the knob. With -ENOMEM
// stored, the next call fails and the one after it sees 0.
int take_fail(std::atomic<int> &knob) { return knob.exchange(0); }

bool writeback_freeing(const struct inode *inode)
{
    return (inode->i_state & (I_NEW | I_FREEING | I_CLEAR | I_WILL_FREE)) != 0;
}

/* The inodes of every active block that pass the filter, with
 * references (the blocks pinned meanwhile, as the dentry shrink does). */
template <typename F> std::vector<struct inode *> pin_inodes(F keep)
{
    std::vector<struct super_block *> sbs = orv_sim_pin_supers();
    std::vector<struct inode *> out;
    for (struct super_block *sb : sbs) {
        if (!(sb->s_flags & MS_ACTIVE))
            continue;
        spin_lock(&inode_lock);
        struct inode *inode;
        list_for_each_entry(inode, &sb->s_inodes, i_sb_list)
        {
            // The state test comes first, so keep never sees an inode that is still being set up
            // or torn down, and none of those gains a reference.
            if (!writeback_freeing(inode) && keep(inode)) {
                __iget(inode);
                out.push_back(inode);
            }
        }
        spin_unlock(&inode_lock);
    }
    orv_sim_unpin_supers(sbs);
    return out;
}

int writepage_of_mapping(struct page *page, struct writeback_control *wbc, void *data)
{
    auto *mapping = (struct address_space *)data;
    return mapping->a_ops->writepage(page, wbc);
}

} // namespace

unsigned long orv_sim_drop_page_caches(void)
{
    /* Every mounted block's inodes, whether or not the block is marked
     * active (the write-back passes want that; a mount of the module's is
     * not marked). */
    std::vector<struct super_block *> sbs = orv_sim_pin_supers();
    std::vector<struct inode *> inodes;
    for (struct super_block *sb : sbs) {
        if (sb->s_root == nullptr)
            continue;
        spin_lock(&inode_lock);
        struct inode *inode;
        list_for_each_entry(inode, &sb->s_inodes, i_sb_list)
        {
            if (!writeback_freeing(inode) && inode->i_mapping != nullptr) {
                __iget(inode);
                inodes.push_back(inode);
            }
        }
        spin_unlock(&inode_lock);
    }
    orv_sim_unpin_supers(sbs);
    unsigned long dropped = 0;
    for (struct inode *inode : inodes) {
        // Done after inode_lock is dropped, since this works through page locks. Dirty, locked or
        // mapped pages stay cached, so the total can be less than the pages held.
        dropped += invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
        iput(inode);
    }
    return dropped;
}

/* ---- backing devices ------------------------------------------------------------------------ */

int bdi_init(struct backing_dev_info *bdi)
{
    int err = take_fail(orv_sim_mm.bdi_init_fail);
    if (err != 0)
        return err;
    bdi->state = 0;
    bdi->registered = 0;
    bdi->dev_name[0] = '\0';
    return 0;
}

// Also fits a device that was never registered, as bdi_unregister then finds no entry and just
// clears the flag.
void bdi_destroy(struct backing_dev_info *bdi) { bdi_unregister(bdi); }

// The list keeps the caller's pointer, so the device must outlive its registration. A name already
// listed gives -EBUSY and leaves bdi unchanged.
int bdi_register(struct backing_dev_info *bdi, struct device *, const char *fmt, ...)
{
    int err = take_fail(orv_sim_mm.bdi_register_fail);
    if (err != 0)
        return err;
    char name[sizeof(bdi->dev_name)];
    va_list ap;
    va_start(ap, fmt);
    // Formatted into a local buffer before the lock is taken. Longer names are cut to the field's
    // size, so two that differ only past the cut count as the same.
    vsnprintf(name, sizeof(name), fmt, ap);
    va_end(ap);
    orv_sim_leaf_guard g(bdi_lock);
    for (struct backing_dev_info *b : bdis())
        if (strcmp(b->dev_name, name) == 0)
            return -EBUSY;
    memcpy(bdi->dev_name, name, sizeof(name));
    bdi->registered = 1;
    bdis().push_back(bdi);
    return 0;
}

void bdi_unregister(struct backing_dev_info *bdi)
{
    orv_sim_leaf_guard g(bdi_lock);
    auto &v = bdis();
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == bdi) {
            v.erase(v.begin() + (long)i);
            break;
        }
    }
    bdi->registered = 0;
}

bool orv_sim_bdi_registered(const char *name)
{
    orv_sim_leaf_guard g(bdi_lock);
    for (struct backing_dev_info *b : bdis())
        if (strcmp(b->dev_name, name) == 0)
            return true;
    return false;
}

/* ---- write-back of pages ----------------------------------------------------------------------- */

int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
                      void *data)
{
    unsigned long index = 0, end = ~0ul;
    // Both ends zero means the whole mapping, which is what the kupdate pass relies on. Otherwise
    // range_end is the last byte included: with 4096-byte pages, 8192 to 12287 gives index 2 and
    // end 2. A negative end means no limit.
    if (wbc->range_start != 0 || wbc->range_end != 0) {
        index = (unsigned long)(wbc->range_start >> PAGE_SHIFT);
        end = wbc->range_end < 0 ? ~0ul : (unsigned long)(wbc->range_end >> PAGE_SHIFT);
    }
    int ret = 0;
    bool done = false;
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    while (!done && index <= end && pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_DIRTY, PAGEVEC_SIZE)) {
        for (unsigned i = 0; i < pvec.nr && !done; i++) {
            struct page *page = pvec.pages[i];
            if (page->index > end) {
                done = true;
                break;
            }
            // The lookup took only a reference, so the mapping, write-back and dirty tests below
            // count only once the page is locked.
            lock_page(page);
            if (page->mapping != mapping) { /* truncated meanwhile */
                unlock_page(page);
                continue;
            }
            if (PageWriteback(page)) {
                if (wbc->sync_mode == WB_SYNC_NONE) {
                    wbc->pages_skipped++;
                    unlock_page(page);
                    continue;
                }
                wait_on_page_writeback(page);
            }
            // False means the page is no longer dirty, for instance because another writer got to
            // it while this one waited.
            if (!clear_page_dirty_for_io(page)) {
                unlock_page(page);
                continue;
            }
            int err = writepage(page, wbc, data); /* unlocks the page */
            if (err != 0) {
                mapping_set_error(mapping, err);
                if (ret == 0)
                    ret = err;
                // A WB_SYNC_NONE pass gives up at the first error. WB_SYNC_ALL goes on to the
                // remaining pages and returns the first error at the end.
                if (wbc->sync_mode == WB_SYNC_NONE)
                    done = true;
            }
            // The budget ends WB_SYNC_NONE passes only: with nr_to_write 1024, the 1024th page
            // written brings it to 0 and stops the loop. A WB_SYNC_ALL pass runs past zero.
            if (--wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE)
                done = true;
        }
        // Reached on early stops too, so the references taken by the lookup are dropped in every
        // case.
        pagevec_release(&pvec);
    }
    return ret;
}

int generic_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
    // Without a writepage nothing is written and 0 is returned; the pages stay dirty.
    if (mapping->a_ops == nullptr || mapping->a_ops->writepage == nullptr)
        return 0;
    return write_cache_pages(mapping, wbc, writepage_of_mapping, mapping);
}

// The third argument is ignored and pages go out through the mapping's writepage. A file system
// can use this as its writepages without looping, as generic_writepages never calls back into
// do_writepages.
int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, void *)
{
    return generic_writepages(mapping, wbc);
}

int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
    if (wbc->nr_to_write <= 0)
        return 0;
    if (mapping->a_ops != nullptr && mapping->a_ops->writepages != nullptr)
        return mapping->a_ops->writepages(mapping, wbc);
    return generic_writepages(mapping, wbc);
}

int filemap_fdatawrite(struct address_space *mapping)
{
    struct writeback_control wbc = {};
    wbc.sync_mode = WB_SYNC_ALL;
    wbc.nr_to_write = 0x7fffffffffffffffl;
    wbc.range_end = (loff_t)-1;
    return do_writepages(mapping, &wbc);
}

// Waits for pages already under write-back and starts no writes. The result comes from the
// mapping's stored error, so a failure recorded earlier by write_cache_pages can surface here.
int filemap_fdatawait(struct address_space *mapping)
{
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    unsigned long index = 0;
    while (pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_WRITEBACK, PAGEVEC_SIZE)) {
        for (unsigned i = 0; i < pvec.nr; i++) {
            wait_on_page_writeback(pvec.pages[i]);
            if (PageError(pvec.pages[i]))
                mapping_set_error(mapping, -EIO);
        }
        pagevec_release(&pvec);
    }
    return orv_sim_mapping_take_error(mapping);
}

int filemap_write_and_wait(struct address_space *mapping)
{
    // An empty mapping can still hold an error from pages that have since left the cache.
    if (mapping->nrpages == 0)
        return orv_sim_mapping_take_error(mapping);
    int err = filemap_fdatawrite(mapping);
    // Waits even when starting the writes failed, because other pages may already be on their way.
    // The write's error takes precedence over the wait's.
    int err2 = filemap_fdatawait(mapping);
    return err != 0 ? err : err2;
}

// Only counts the calls; writers are neither slowed nor made to write anything back.
void balance_dirty_pages_ratelimited(struct address_space *) { orv_sim_mm.balance_calls++; }

/* ---- write-back of inodes ---------------------------------------------------------------------- */

int sync_inode(struct inode *inode, struct writeback_control *wbc)
{
    struct address_space *mapping = inode->i_mapping;
    spin_lock(&inode_lock);
    unsigned long dirty = inode->i_state & I_DIRTY;
    // The dirty bits are cleared before the writing, not after, so a change made meanwhile sets
    // them again and is kept for a later pass. I_SYNC keeps the kupdate pass from picking the
    // inode up in the meantime.
    inode->i_state &= ~(unsigned long)I_DIRTY;
    inode->i_state |= I_SYNC;
    spin_unlock(&inode_lock);
    int ret = do_writepages(mapping, wbc);
    if (wbc->sync_mode == WB_SYNC_ALL) {
        int err = filemap_fdatawait(mapping);
        if (ret == 0)
            ret = err;
    }
    const struct super_operations *op = inode->i_sb->s_op;
    // Tests the bits saved at the start: an inode that had only dirty pages skips write_inode. It
    // comes after the data, and after the wait as well in a WB_SYNC_ALL pass.
    if ((dirty & (I_DIRTY_SYNC | I_DIRTY_DATASYNC)) && op != nullptr && op->write_inode != nullptr) {
        int err = op->write_inode(inode, wbc->sync_mode == WB_SYNC_ALL);
        if (ret == 0)
            ret = err;
    }
    spin_lock(&inode_lock);
    inode->i_state &= ~(unsigned long)I_SYNC;
    spin_unlock(&inode_lock);
    /* pages dirtied again, or left by a pass that stopped early */
    if (mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
        __mark_inode_dirty(inode, I_DIRTY_PAGES);
    return ret;
}

int write_inode_now(struct inode *inode, int sync)
{
    struct writeback_control wbc = {};
    wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
    wbc.nr_to_write = 0x7fffffffffffffffl;
    wbc.range_end = (loff_t)-1;
    return sync_inode(inode, &wbc);
}

// Returns how many inodes were due, whether or not their writes succeeded; errors stay in the
// mappings.
int orv_sim_writeback_kupdate(void)
{
    unsigned expire = orv_sim_mm.dirty_expire_centisecs.load();
    if (expire == 0)
        expire = 3000;
    // Centiseconds to jiffies: the default 3000 gives 30 * HZ, or 30 seconds. The unsigned
    // subtraction in the filter stays right when jiffies wraps.
    unsigned long now = jiffies, age = (unsigned long)expire * HZ / 100;
    std::vector<struct inode *> due = pin_inodes([&](struct inode *inode) {
        return (inode->i_state & I_DIRTY) && !(inode->i_state & I_SYNC) && now - inode->dirtied_when >= age;
    });
    for (struct inode *inode : due) {
        struct writeback_control wbc = {};
        wbc.sync_mode = WB_SYNC_NONE;
        wbc.nr_to_write = 1024;
        wbc.for_kupdate = 1;
        wbc.range_cyclic = 1;
        wbc.older_than_this = &now;
        sync_inode(inode, &wbc);
        iput(inode);
    }
    return (int)due.size();
}

// Returns the pages freed, not those written: with nr 10, three clean unused pages and seven dirty
// ones, the result is 3, and the seven can go in a later pass.
unsigned long orv_sim_shrink_page_cache(unsigned long nr)
{
    struct task_struct *task = current;
    // Marks the task as reclaiming, so that allocations made while writing pages do not start
    // reclaim again. The old flags are kept so that a caller that had already set the bit still
    // has it afterwards.
    unsigned old = task->flags.fetch_or(PF_MEMALLOC);
    unsigned long freed = 0;
    std::vector<struct inode *> inodes = pin_inodes([](struct inode *inode) {
        return inode->i_mapping->nrpages != 0;
    });
    // Goes over every inode even once nr is reached, since each still needs its iput.
    for (struct inode *inode : inodes) {
        struct address_space *mapping = inode->i_mapping;
        struct pagevec pvec;
        pagevec_init(&pvec, 0);
        unsigned long next = 0;
        while (freed < nr && pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE) != 0) {
            for (unsigned i = 0; i < pvec.nr && freed < nr; i++) {
                struct page *page = pvec.pages[i];
                // Moved on before any skip, so a page that cannot be freed is not looked up again
                // and the loop ends.
                next = page->index + 1;
                // trylock_page comes last, so a page skipped here is never left locked, and
                // reclaim does not sleep on a lock its own caller may hold.
                if (page_mapped(page) || PageWriteback(page) || !trylock_page(page))
                    continue;
                if (page->mapping != mapping) {
                    unlock_page(page);
                    continue;
                }
                if (PageDirty(page)) {
                    /* written now, freed by a later pass once clean */
                    if (mapping->a_ops == nullptr || mapping->a_ops->writepage == nullptr ||
                        !clear_page_dirty_for_io(page)) {
                        unlock_page(page);
                        continue;
                    }
                    struct writeback_control wbc = {};
                    wbc.sync_mode = WB_SYNC_NONE;
                    wbc.nr_to_write = 1;
                    wbc.for_reclaim = 1;
                    int err = mapping->a_ops->writepage(page, &wbc);
                    if (err != 0)
                        mapping_set_error(mapping, err);
                    // No unlock here, as writepage has already unlocked the page.
                    continue;
                }
                /* the cache's reference and ours: nobody else uses it */
                if (page_count(page) == 2 && !PagePrivate(page)) {
                    remove_from_page_cache(page);
                    // Drops the cache's reference, taking the count from 2 to 1. The lookup's own
                    // keeps the page valid for the unlock below and goes with pagevec_release.
                    put_page(page);
                    freed++;
                }
                unlock_page(page);
            }
            pagevec_release(&pvec);
        }
        iput(inode);
    }
    if (!(old & PF_MEMALLOC))
        task->flags.fetch_and(~PF_MEMALLOC);
    return freed;
}
