/* The stand-in's page cache (see orv_sim_pagemap.h): pages, each
 * mapping's tree of them with its tags, the page states and their
 * waiters, truncation and invalidation, and reads and writes through the
 * cache. */
#include <string.h>

#include <map>
#include <set>

#include "sim/core/orv_sim_host.h"
#include "sim/kernel/orv_sim_vfs_internal.h"

// Keeps file data in memory as pages keyed by mapping and page index: a read looks a page up, has
// it filled if missing and copies out of it, while a write copies into it and marks it dirty. A
// mapping's tree, tags and page count change under its tree_lock; joining or leaving a mapping
// also needs the page lock, which can sleep and so is taken before the spinlock. The cache holds
// one reference on each page in a tree, and lookups hand out their own. Removal sets the page's
// mapping to null, which tells a task that slept for the page lock that the page has gone. A fill
// ends with the page unlocked, and its uptodate flag then tells success from failure.
orv_sim_mm_knobs orv_sim_mm;

/* The pages by index, and each tag's indexes apart, so a tagged lookup
 * or test does not walk the untagged pages (a file of 256 MiB has 65536,
 * and write-back tests its tags after every pass). */
struct orv_sim_page_tree {
    static constexpr int tags = PAGECACHE_TAG_WRITEBACK + 1; /* and PAGECACHE_TAG_DIRTY */
    // A page in here carries one reference for the cache; whoever erases the slot has to see that
    // reference dropped.
    std::map<unsigned long, struct page *> slots;
    // Each index here must also have a slot: find_get_pages_tag reports a bug on a tag without its
    // page, so removal clears the tags together with the slot.
    std::set<unsigned long> tagged[tags];
};

namespace {

/* Every page waiter sleeps here: waits are rare and short. */
wait_queue_head_t page_wq;

// Sleeps until the given flag bit is clear, without claiming it: another task may set it again
// before the caller runs. The caller needs a reference, as the page is read after each wake-up.
void wait_on_bit(struct page *page, int bit)
{
    DEFINE_WAIT(wait);
    for (;;) {
        // Queued before the bit is tested, so a wake-up that comes between the test and schedule()
        // is not lost. The queue is shared by the pages, so a wake-up may be meant for another one
        // and the bit is tested afresh.
        prepare_to_wait(&page_wq, &wait, TASK_UNINTERRUPTIBLE);
        if (!((page->flags.load() >> bit) & 1))
            break;
        schedule();
    }
    finish_wait(&page_wq, &wait);
}

// Creates the tree on first use. add_to_page_cache calls it with tree_lock held, so two tasks
// cannot both create one; the lookups take a null tree as an empty mapping instead.
orv_sim_page_tree *tree_of(struct address_space *mapping)
{
    if (mapping->page_tree == nullptr)
        mapping->page_tree = new orv_sim_page_tree();
    return mapping->page_tree;
}

void set_tag(struct page *page, int tag, bool on)
{
    struct address_space *mapping = page->mapping;
    if (mapping == nullptr)
        return;
    spin_lock(&mapping->tree_lock);
    // The mapping was read without the lock, so the page may have left it since. Tagging it now
    // would leave a tag without a slot, or mark another page that took the same index.
    if (page->mapping == mapping && mapping->page_tree != nullptr) {
        orv_sim_page_tree *tree = mapping->page_tree;
        auto it = tree->slots.find(page->index);
        if (it != tree->slots.end() && it->second == page) {
            if (on)
                tree->tagged[tag].insert(page->index);
            else
                tree->tagged[tag].erase(page->index);
        }
    }
    spin_unlock(&mapping->tree_lock);
}

/* Takes a locked page of the mapping out of it: unmapped users keep
 * their references, the cache's goes. */
void truncate_one(struct address_space *mapping, struct page *page, unsigned long partial)
{
    // The caller may have slept for the page lock while another task removed the page; then there
    // is nothing left to undo.
    if (page->mapping != mapping)
        return;
    // The file system drops its private data while the page still belongs to the mapping, since
    // removal sets page->mapping to null.
    if (PagePrivate(page) && mapping->a_ops != nullptr && mapping->a_ops->invalidatepage != nullptr)
        mapping->a_ops->invalidatepage(page, partial);
    // Clears the flag alone; the dirty tag goes with the slot in remove_from_page_cache.
    ClearPageDirty(page);
    ClearPageUptodate(page);
    remove_from_page_cache(page);
    put_page(page); /* the cache's reference */
}

} // namespace

/* ---- pages ---------------------------------------------------------------------------------- */

struct page *alloc_page(gfp_t gfp)
{
    // The check comes before the injected failure, so a sleeping allocation in the wrong context
    // is noticed whether or not the allocation succeeds.
    if (gfp & __GFP_WAIT)
        orv_sim_might_sleep("alloc_page");
    if (orv_sim_should_fail(orv_sim_mm.page_alloc_fail))
        return nullptr;
    void *bytes = orv_sim_host()->mem_alloc(PAGE_SIZE, PAGE_SIZE);
    if (bytes == nullptr)
        return nullptr;
    memset(bytes, 0, PAGE_SIZE);
    auto *page = new struct page();
    // This one reference is the caller's. Adding the page to a mapping takes a further one, so the
    // caller still has to drop its own.
    page->count = 1;
    page->flags = 1ul << PG_orv_sim_cache;
    page->virtual_ = bytes;
    orv_sim_mm.live_pages++;
    return page;
}

struct page *__page_cache_alloc(gfp_t gfp) { return alloc_page(gfp); }

void __free_page(struct page *page)
{
    // A page in a mapping still has a slot pointing at it, and a locked or written page has a task
    // that will touch it again, so freeing it in these states is reported as a bug.
    if (page->mapping != nullptr || PageLocked(page) || PageWriteback(page))
        orv_sim_vfs_bug("freeing page %lu still in use (flags %#lx)", page->index, page->flags.load());
    orv_sim_host()->mem_free(page->virtual_);
    delete page;
    orv_sim_mm.live_pages--;
}

// Wakes the waiters of all pages, as they share one queue; each tests its own bit again and goes
// back to sleep if it is still set.
void orv_sim_page_wake(void) { wake_up_all(&page_wq); }

void lock_page(struct page *page)
{
    orv_sim_might_sleep("lock_page");
    // A wake-up does not hand over the lock: several waiters may see the bit clear, one wins the
    // trylock and the others wait again.
    while (!trylock_page(page))
        wait_on_bit(page, PG_locked);
}

void wait_on_page_locked(struct page *page)
{
    if (PageLocked(page))
        wait_on_bit(page, PG_locked);
}

void wait_on_page_writeback(struct page *page)
{
    if (PageWriteback(page))
        wait_on_bit(page, PG_writeback);
}

void set_page_writeback(struct page *page)
{
    if (TestSetPageWriteback(page))
        orv_sim_vfs_bug("page %lu set under write-back twice", page->index);
    set_tag(page, PAGECACHE_TAG_WRITEBACK, true);
    // A page dirtied again after its dirty flag was cleared for this write keeps its dirty tag, so
    // a later tagged lookup still finds it.
    if (!PageDirty(page))
        set_tag(page, PAGECACHE_TAG_DIRTY, false);
}

void end_page_writeback(struct page *page)
{
    // The tag goes before the flag, so a task that waited for the flag to clear does not find the
    // tag of this write still set.
    set_tag(page, PAGECACHE_TAG_WRITEBACK, false);
    if (!TestClearPageWriteback(page))
        orv_sim_vfs_bug("end_page_writeback of page %lu not under write-back", page->index);
    wake_up_all(&page_wq);
}

void orv_sim_page_list_add(struct page *page, struct list_head *pages)
{
    // Adds at the head, while orv_sim_page_list_first takes from the tail, so pages come off in
    // the order they were added: 4, 5, 6 go in and 4 comes out first.
    list_add((struct list_head *)&page->lru, pages);
}

struct page *orv_sim_page_list_first(struct list_head *pages)
{
    return list_empty(pages) ? nullptr : container_of((page::orv_sim_page_link *)pages->prev, struct page, lru);
}

void orv_sim_page_list_del(struct page *page) { list_del_init((struct list_head *)&page->lru); }

/* ---- address spaces --------------------------------------------------------------------------- */

void mapping_set_error(struct address_space *mapping, int error)
{
    if (error == 0)
        return;
    // Errors other than -ENOSPC are folded into AS_EIO, so the exact code is not kept.
    unsigned long bit = error == -ENOSPC ? AS_ENOSPC : AS_EIO;
    mapping->flags.fetch_or(1ul << bit);
}

int orv_sim_mapping_take_error(struct address_space *mapping)
{
    // Fetches and clears both bits in one atomic step, so a recorded error is handed out once.
    // With both set, -EIO is returned and the -ENOSPC is used up with it.
    unsigned long was = mapping->flags.fetch_and(~((1ul << AS_ENOSPC) | (1ul << AS_EIO)));
    if (was & (1ul << AS_EIO))
        return -EIO;
    return (was & (1ul << AS_ENOSPC)) ? -ENOSPC : 0;
}

struct page *find_get_page(struct address_space *mapping, unsigned long index)
{
    struct page *page = nullptr;
    spin_lock(&mapping->tree_lock);
    if (mapping->page_tree != nullptr) {
        auto it = mapping->page_tree->slots.find(index);
        if (it != mapping->page_tree->slots.end()) {
            page = it->second;
            // Taken under tree_lock: while the slot exists the cache's reference keeps the page
            // alive, and removal needs the same lock.
            get_page(page);
        }
    }
    spin_unlock(&mapping->tree_lock);
    return page;
}

struct page *find_lock_page(struct address_space *mapping, unsigned long index)
{
    for (;;) {
        struct page *page = find_get_page(mapping, index);
        if (page == nullptr)
            return nullptr;
        lock_page(page);
        // lock_page may have slept, and the page may have been truncated or moved to another place
        // meanwhile. On a mismatch the lookup starts over, and ends with null if the index is now
        // empty.
        if (page->mapping == mapping && page->index == index)
            return page;
        unlock_page(page); /* truncated meanwhile */
        put_page(page);
    }
}

// On success the page is left locked, with an added reference for the cache. On -EEXIST it is
// unlocked again and no reference was taken, so the caller's own is unchanged either way.
int add_to_page_cache(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
    if (gfp & __GFP_WAIT)
        orv_sim_might_sleep("add_to_page_cache");
    // Locked before it goes into the tree, so a task that finds the page at once has to wait on
    // the lock until its contents are filled in.
    if (!trylock_page(page))
        orv_sim_vfs_bug("add_to_page_cache of a locked page");
    spin_lock(&mapping->tree_lock);
    orv_sim_page_tree *tree = tree_of(mapping);
    if (tree->slots.count(index) != 0) {
        spin_unlock(&mapping->tree_lock);
        unlock_page(page);
        return -EEXIST;
    }
    get_page(page); /* the cache's */
    page->mapping = mapping;
    page->index = index;
    tree->slots[index] = page;
    mapping->nrpages++;
    spin_unlock(&mapping->tree_lock);
    return 0;
}

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
    int err = add_to_page_cache(page, mapping, index, gfp);
    if (err == 0)
        page->flags.fetch_or(1ul << PG_lru);
    return err;
}

// The page must be locked and in a mapping. The cache's reference is left for the caller to drop,
// which is why callers follow this with put_page.
void remove_from_page_cache(struct page *page)
{
    struct address_space *mapping = page->mapping;
    if (!PageLocked(page))
        orv_sim_vfs_bug("remove_from_page_cache of an unlocked page");
    spin_lock(&mapping->tree_lock);
    orv_sim_page_tree *tree = mapping->page_tree;
    tree->slots.erase(page->index);
    for (std::set<unsigned long> &t : tree->tagged)
        t.erase(page->index);
    mapping->nrpages--;
    page->mapping = nullptr;
    spin_unlock(&mapping->tree_lock);
    page->flags.fetch_and(~(1ul << PG_lru));
}

struct page *find_or_create_page(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
    for (;;) {
        struct page *page = find_lock_page(mapping, index);
        if (page != nullptr)
            return page;
        page = __page_cache_alloc(gfp);
        if (page == nullptr)
            return nullptr;
        int err = add_to_page_cache_lru(page, mapping, index, gfp);
        // After -EEXIST this was the sole reference, so the unused page goes away. After success
        // the page is still locked, which keeps a truncation from removing it before get_page
        // below.
        put_page(page); /* the cache's reference stays; find returns the caller's */
        if (err == 0) {
            get_page(page);
            return page;
        }
        /* another task added one first: its page */
    }
}

struct page *grab_cache_page(struct address_space *mapping, unsigned long index)
{
    return find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
}

// Does not wait for a page lock: null means that the page is locked by someone, that allocation
// failed, or that another task added the page first. A page returned is locked and referenced.
struct page *grab_cache_page_nowait(struct address_space *mapping, unsigned long index)
{
    struct page *page = find_get_page(mapping, index);
    if (page != nullptr) {
        if (trylock_page(page))
            return page;
        put_page(page);
        return nullptr;
    }
    page = __page_cache_alloc(mapping_gfp_mask(mapping) & ~__GFP_FS);
    if (page == nullptr)
        return nullptr;
    if (add_to_page_cache_lru(page, mapping, index, GFP_NOFS) != 0) {
        put_page(page);
        return nullptr;
    }
    return page; /* the caller's reference is the allocation's */
}

// Returns pages in rising index order, each with a reference for the caller. Holes are skipped, so
// the indexes need not be consecutive and callers go on from the last page's index, not from start
// + n.
unsigned find_get_pages(struct address_space *mapping, unsigned long start, unsigned nr_pages, struct page **pages)
{
    unsigned n = 0;
    spin_lock(&mapping->tree_lock);
    if (mapping->page_tree != nullptr) {
        auto &slots = mapping->page_tree->slots;
        for (auto it = slots.lower_bound(start); it != slots.end() && n < nr_pages; ++it) {
            get_page(it->second);
            pages[n++] = it->second;
        }
    }
    spin_unlock(&mapping->tree_lock);
    return n;
}

// Moves *index past the last page returned, ready for the next call, and leaves it alone when
// nothing is found. With tags at 3, 7 and 12, *index 4 and nr_pages 2, it returns pages 7 and 12
// and sets *index to 13.
unsigned find_get_pages_tag(struct address_space *mapping, unsigned long *index, int tag, unsigned nr_pages,
                            struct page **pages)
{
    unsigned n = 0;
    spin_lock(&mapping->tree_lock);
    if (mapping->page_tree != nullptr) {
        orv_sim_page_tree *tree = mapping->page_tree;
        const std::set<unsigned long> &tagged = tree->tagged[tag];
        for (auto it = tagged.lower_bound(*index); it != tagged.end() && n < nr_pages; ++it) {
            auto slot = tree->slots.find(*it);
            if (slot == tree->slots.end())
                orv_sim_vfs_bug("page %lu tagged %d but not in its mapping", *it, tag);
            struct page *page = slot->second;
            get_page(page);
            pages[n++] = page;
        }
    }
    spin_unlock(&mapping->tree_lock);
    if (n != 0)
        *index = pages[n - 1]->index + 1;
    return n;
}

int mapping_tagged(struct address_space *mapping, int tag)
{
    spin_lock(&mapping->tree_lock);
    const int found = mapping->page_tree != nullptr && !mapping->page_tree->tagged[tag].empty();
    spin_unlock(&mapping->tree_lock);
    return found;
}

unsigned pagevec_lookup(struct pagevec *pvec, struct address_space *mapping, unsigned long start, unsigned nr_pages)
{
    // Overwrites the vector, so references from an earlier lookup must be released first or they
    // are lost.
    pvec->nr = find_get_pages(mapping, start, nr_pages < PAGEVEC_SIZE ? nr_pages : PAGEVEC_SIZE, pvec->pages);
    return pvec->nr;
}

unsigned pagevec_lookup_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index, int tag,
                            unsigned nr_pages)
{
    pvec->nr = find_get_pages_tag(mapping, index, tag, nr_pages < PAGEVEC_SIZE ? nr_pages : PAGEVEC_SIZE,
                                  pvec->pages);
    return pvec->nr;
}

void pagevec_release(struct pagevec *pvec)
{
    for (unsigned i = 0; i < pvec->nr; i++)
        put_page(pvec->pages[i]);
    // With the count back at zero, the vector can be filled again, and a second release does
    // nothing.
    pvec->nr = 0;
}

int __set_page_dirty_nobuffers(struct page *page)
{
    // The atomic test-and-set lets one caller through for each change from clean to dirty; that
    // caller sets the tag, marks the inode and gets 1.
    if (TestSetPageDirty(page))
        return 0;
    struct address_space *mapping = page->mapping;
    if (mapping != nullptr) {
        set_tag(page, PAGECACHE_TAG_DIRTY, true);
        if (mapping->host != nullptr)
            __mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
    }
    return 1;
}

int set_page_dirty(struct page *page)
{
    struct address_space *mapping = page->mapping;
    if (mapping != nullptr && mapping->a_ops != nullptr && mapping->a_ops->set_page_dirty != nullptr)
        return mapping->a_ops->set_page_dirty(page);
    return __set_page_dirty_nobuffers(page);
}

int clear_page_dirty_for_io(struct page *page)
{
    if (!PageLocked(page))
        orv_sim_vfs_bug("clear_page_dirty_for_io of an unlocked page");
    // Returns 1 to the caller that cleared the flag, which then has the page to write; a page
    // already clean gives 0.
    if (!TestClearPageDirty(page))
        return 0;
    /* the maps' next store dirties it again (page_mkwrite first) */
    if (page_mapped(page))
        page->wrprotects++;
    set_tag(page, PAGECACHE_TAG_DIRTY, false);
    return 1;
}

/* ---- truncation and invalidation ---------------------------------------------------------------- */

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
    // Rounds up to the first page to drop whole; a page cut by lstart is kept and zeroed from the
    // cut on. With 4096-byte pages, lstart 5000 gives start 2 and partial 904, so page 1 stays and
    // loses its bytes from 904.
    unsigned long start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
    unsigned partial = (unsigned)(lstart & (PAGE_SIZE - 1));
    // A negative lend means no upper limit; truncate_inode_pages passes -1 for this.
    unsigned long end = lend < 0 ? ~0ul : (unsigned long)(lend >> PAGE_SHIFT);
    if (mapping->nrpages == 0)
        return;
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    unsigned long next = start;
    while (next <= end && pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE) != 0) {
        for (unsigned i = 0; i < pvec.nr; i++) {
            struct page *page = pvec.pages[i];
            if (page->index > end) {
                // The lookup knows no upper bound, so a batch can run past end. This value is
                // above end and stops the outer loop, after the batch's references are released.
                next = ~0ul;
                break;
            }
            next = page->index + 1;
            lock_page(page);
            // The page must not leave the mapping during a write: end_page_writeback finds the tag
            // to clear through page->mapping.
            wait_on_page_writeback(page);
            truncate_one(mapping, page, 0);
            unlock_page(page);
        }
        pagevec_release(&pvec);
        // Dropping the page at the highest index wraps next to 0, which would start the walk again
        // from the beginning.
        if (next == 0)
            break;
    }
    if (partial != 0) {
        // A nonzero partial means that lstart is not on a page boundary, so start was rounded up
        // and start - 1 is the page that holds lstart.
        struct page *page = find_lock_page(mapping, start - 1);
        if (page != nullptr) {
            wait_on_page_writeback(page);
            // Clears the bytes past the cut, so they do not show up again if the file later grows
            // over them.
            memset((char *)page_address(page) + partial, 0, PAGE_SIZE - partial);
            if (PagePrivate(page) && mapping->a_ops != nullptr && mapping->a_ops->invalidatepage != nullptr)
                mapping->a_ops->invalidatepage(page, partial);
            unlock_page(page);
            put_page(page);
        }
    }
}

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
    truncate_inode_pages_range(mapping, lstart, (loff_t)-1);
}

// Drops what can go without waiting and returns how many pages went. Locked pages are passed over,
// unlike in invalidate_inode_pages2, which waits for them.
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end)
{
    unsigned long dropped = 0, next = start;
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    while (next <= end && pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE) != 0) {
        for (unsigned i = 0; i < pvec.nr; i++) {
            struct page *page = pvec.pages[i];
            // Advanced before the page is judged, so a page that is kept is not looked up again. A
            // page beyond end moves next beyond it too, which ends the walk.
            next = page->index + 1;
            if (page->index > end || !trylock_page(page))
                continue;
            /* dirty, under write-back or mapped: kept */
            if (!PageDirty(page) && !PageWriteback(page) && !page_mapped(page) && page->mapping == mapping) {
                // The file system is asked just for pages with private data, and a zero answer
                // from releasepage keeps the page.
                bool releasable = !PagePrivate(page) || mapping->a_ops == nullptr ||
                                  mapping->a_ops->releasepage == nullptr ||
                                  mapping->a_ops->releasepage(page, 0) != 0;
                if (releasable) {
                    remove_from_page_cache(page);
                    put_page(page);
                    dropped++;
                }
            }
            unlock_page(page);
        }
        pagevec_release(&pvec);
        if (next == 0)
            break;
    }
    return dropped;
}

// Tries to empty the whole mapping, waiting for page locks and write-back. A page that is mapped,
// or still dirty after launder_page, stays and makes the result -EBUSY, but the walk goes on to
// the remaining pages.
int invalidate_inode_pages2(struct address_space *mapping)
{
    int ret = 0;
    unsigned long next = 0;
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    while (pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE) != 0) {
        for (unsigned i = 0; i < pvec.nr; i++) {
            struct page *page = pvec.pages[i];
            next = page->index + 1;
            lock_page(page);
            wait_on_page_writeback(page);
            if (page->mapping == mapping) {
                if (PageDirty(page) && mapping->a_ops != nullptr && mapping->a_ops->launder_page != nullptr)
                    mapping->a_ops->launder_page(page);
                if (PageDirty(page) || page_mapped(page))
                    ret = -EBUSY;
                else
                    truncate_one(mapping, page, 0);
            }
            unlock_page(page);
        }
        pagevec_release(&pvec);
    }
    return ret;
}

void orv_sim_mapping_destroy(struct address_space *mapping)
{
    // The pages go first, while the tree still exists to find them and remove_from_page_cache can
    // erase their slots.
    truncate_inode_pages(mapping, 0);
    delete mapping->page_tree;
    mapping->page_tree = nullptr;
}

/* ---- reading ------------------------------------------------------------------------------------ */

int read_cache_pages(struct address_space *mapping, struct list_head *pages,
                     int (*filler)(void *, struct page *), void *data)
{
    int ret = 0;
    struct page *page;
    while ((page = orv_sim_page_list_first(pages)) != nullptr) {
        orv_sim_page_list_del(page);
        // page->index must have been set by whoever built the list. A failure means that the index
        // is already cached, so this copy is dropped and the walk goes on.
        if (add_to_page_cache_lru(page, mapping, page->index, mapping_gfp_mask(mapping)) != 0) {
            put_page(page);
            continue;
        }
        put_page(page); /* the cache holds it */
        // The filler takes over the locked page and unlocks it when the read ends. After its first
        // error the remaining pages still enter the cache, but are not read.
        if (ret == 0)
            ret = filler(data, page);
        else
            unlock_page(page); /* stays not uptodate: a read will retry it */
    }
    return ret;
}

namespace {

/* A read started on a locked page (err its start's answer): the page once
 * uptodate, or an error pointer with the reference dropped. */
struct page *finish_read(struct page *page, int err)
{
    if (err == 0) {
        // The unlock marks the end of the read, which may come after its start has returned 0. The
        // uptodate flag is what tells a good read from a failed one.
        wait_on_page_locked(page);
        if (!PageUptodate(page))
            err = -EIO;
    }
    if (err != 0) {
        put_page(page);
        return (struct page *)ERR_PTR(err);
    }
    return page;
}

} // namespace

struct page *read_cache_page(struct address_space *mapping, unsigned long index,
                             int (*filler)(void *, struct page *), void *data)
{
    struct page *page = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
    if (page == nullptr)
        return (struct page *)ERR_PTR(-ENOMEM);
    if (PageUptodate(page)) {
        unlock_page(page);
        return page;
    }
    // The page is passed on locked; the caller gets it back unlocked with its reference, or an
    // error pointer and no reference.
    return finish_read(page, filler(data, page));
}

namespace {

unsigned long readahead_pages(struct address_space *mapping)
{
    struct backing_dev_info *bdi = mapping->backing_dev_info;
    if (bdi == nullptr)
        bdi = &default_backing_dev_info;
    return bdi->ra_pages;
}

/* Reads the missing pages from index on, up to the readahead window and
 * the file's end (at least the one asked for). */
void readahead(struct file *filp, struct address_space *mapping, unsigned long index)
{
    const struct address_space_operations *a = mapping->a_ops;
    loff_t isize = i_size_read(mapping->host);
    if (isize == 0 || a == nullptr || (a->readpages == nullptr && a->readpage == nullptr))
        return;
    // The index of the page with the file's last byte: a size of 8192 gives 1 and 8193 gives 2. An
    // empty file has returned already, so isize - 1 is not negative.
    unsigned long last = (unsigned long)((isize - 1) >> PAGE_SHIFT);
    unsigned long nr = readahead_pages(mapping);
    if (nr == 0)
        nr = 1;
    struct list_head pages;
    INIT_LIST_HEAD(&pages);
    unsigned n = 0;
    for (unsigned long i = index; i <= last && i < index + nr; i++) {
        struct page *page = find_get_page(mapping, i);
        if (page != nullptr) {
            put_page(page);
            continue;
        }
        page = __page_cache_alloc(mapping_gfp_mask(mapping));
        // Out of memory ends the window early; the pages gathered so far are still read.
        if (page == nullptr)
            break;
        // The page is in no mapping yet, so its index carries the place it is meant for to the add
        // further on.
        page->index = i;
        orv_sim_page_list_add(page, &pages);
        n++;
    }
    if (n == 0)
        return;
    if (a->readpages != nullptr) {
        a->readpages(filp, mapping, &pages, n);
    } else {
        struct page *page;
        while ((page = orv_sim_page_list_first(&pages)) != nullptr) {
            orv_sim_page_list_del(page);
            if (add_to_page_cache_lru(page, mapping, page->index, mapping_gfp_mask(mapping)) == 0)
                a->readpage(filp, page);
            put_page(page);
        }
    }
    struct page *page;
    // Pages that readpages left on the list still hold the allocation's reference, dropped here.
    while ((page = orv_sim_page_list_first(&pages)) != nullptr) {
        orv_sim_page_list_del(page);
        put_page(page);
    }
}

} // namespace

// Returns an uptodate page, unlocked and with a reference for the caller, or an error pointer.
// Failures in readahead are not reported there; they show here as a page missing or not uptodate,
// which is then read singly.
struct page *orv_sim_read_page(struct file *filp, struct address_space *mapping, unsigned long index)
{
    for (;;) {
        struct page *page = find_get_page(mapping, index);
        if (page == nullptr) {
            readahead(filp, mapping, index);
            page = find_get_page(mapping, index);
        }
        // Readahead brings no page if, for one, the index lies past the file's end or its
        // allocation failed. An empty page is put in instead, and unlocked so that it takes the
        // same path as a page found.
        if (page == nullptr) {
            if (mapping->a_ops == nullptr || mapping->a_ops->readpage == nullptr)
                return (struct page *)ERR_PTR(-EINVAL);
            page = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
            if (page == nullptr)
                return (struct page *)ERR_PTR(-ENOMEM);
            unlock_page(page);
        }
        if (PageUptodate(page))
            return page;
        // Waits for a read already under way on this page, so the check below can use its result
        // instead of reading again.
        lock_page(page);
        if (page->mapping == nullptr) { /* truncated meanwhile */
            unlock_page(page);
            put_page(page);
            continue;
        }
        if (PageUptodate(page)) {
            unlock_page(page);
            return page;
        }
        // An error left by an earlier read is cleared before the new attempt.
        ClearPageError(page);
        return finish_read(page, mapping->a_ops->readpage(filp, page));
    }
}

ssize_t generic_file_read(struct file *filp, char *buf, size_t count, loff_t *ppos)
{
    struct address_space *mapping = filp->f_mapping;
    struct inode *inode = mapping->host;
    loff_t pos = *ppos;
    if (pos < 0)
        return -EINVAL;
    if (!access_ok(VERIFY_WRITE, buf, count))
        return -EFAULT;
    size_t done = 0;
    ssize_t err = 0;
    while (done < count) {
        if (pos >= i_size_read(inode))
            break;
        unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
        size_t offset = (size_t)(pos & (PAGE_SIZE - 1));
        struct page *page = orv_sim_read_page(filp, mapping, index);
        if (IS_ERR(page)) {
            err = PTR_ERR(page);
            break;
        }
        loff_t isize = i_size_read(inode); /* again: a truncation may have come */
        // The least of the page's rest, the file's rest and the request's rest. For a size of
        // 10000 and pos 9000 the offset is 808 and the page has 3288 bytes left, but 1000 are
        // copied.
        size_t nr = PAGE_SIZE - offset;
        if ((loff_t)nr > isize - pos)
            nr = isize > pos ? (size_t)(isize - pos) : 0;
        if (nr > count - done)
            nr = count - done;
        /* The kernel copies unlocked (a racing write tears the bytes);
         * under the page lock here, so the race checker sees no race. */
        size_t left = 0;
        if (nr != 0) {
            lock_page(page);
            left = copy_to_user(buf + done, (char *)page_address(page) + offset, nr);
            unlock_page(page);
        }
        SetPageReferenced(page);
        put_page(page);
        done += nr - left;
        pos += (loff_t)(nr - left);
        if (left != 0) {
            err = -EFAULT;
            break;
        }
        // The file shrank to pos or below while the page was fetched; without this the loop would
        // go round with no progress.
        if (nr == 0)
            break;
    }
    *ppos = pos;
    // Bytes already copied outweigh a later error: the caller gets the short count, and *ppos has
    // moved by the same amount.
    if (done == 0 && err != 0)
        return err;
    return (ssize_t)done;
}

/* ---- writing ------------------------------------------------------------------------------------ */

int simple_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned,
                       struct page **pagep, void **)
{
    unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
    unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
    struct page *page = grab_cache_page(mapping, index);
    if (page == nullptr)
        return -ENOMEM;
    *pagep = page;
    // The page has no valid contents yet, so what the write will not cover is zeroed: with from
    // 100 and len 50, bytes 0 to 99 and 150 to 4095. A full-page write needs none of this, and an
    // uptodate page keeps its bytes.
    if (!PageUptodate(page) && len != PAGE_SIZE) {
        char *kaddr = (char *)page_address(page);
        memset(kaddr, 0, from);
        memset(kaddr + from + len, 0, PAGE_SIZE - from - len);
    }
    return 0;
}

int simple_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
                     struct page *page, void *)
{
    struct inode *inode = mapping->host;
    if (!PageUptodate(page)) {
        // The whole page is about to be marked uptodate, so the part of the range that was not
        // copied must be zeroed. A page uptodate before keeps its old bytes there.
        if (copied < len) {
            unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
            memset((char *)page_address(page) + from + copied, 0, len - copied);
        }
        SetPageUptodate(page);
    }
    // The size grows by what was copied, not by what was asked for. The test and the write of the
    // size belong together, and generic_file_write holds i_mutex around them.
    if (pos + copied > i_size_read(inode))
        i_size_write(inode, pos + copied);
    if (copied != 0)
        set_page_dirty(page);
    unlock_page(page);
    put_page(page);
    return (int)copied;
}

ssize_t generic_file_write(struct file *filp, const char *buf, size_t count, loff_t *ppos)
{
    struct address_space *mapping = filp->f_mapping;
    struct inode *inode = mapping->host;
    const struct address_space_operations *a = mapping->a_ops;
    if (a == nullptr || a->write_begin == nullptr || a->write_end == nullptr)
        return -EINVAL;
    // Held over the whole loop, so writers that come through here do not interleave on one inode.
    // The position is read and checked after it is taken, for the size may change until then.
    mutex_lock(&inode->i_mutex);
    loff_t pos = *ppos;
    int err = generic_write_checks(filp, &pos, &count, 0);
    size_t done = 0;
    ssize_t ret = 0;
    if (err != 0)
        ret = err;
    while (err == 0 && done < count) {
        unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
        unsigned bytes = (unsigned)(PAGE_SIZE - offset);
        // Each round stays within one page: pos 5000 and count 6000 give 3192 bytes up to the
        // page's end, then 2808 at the start of the next page.
        if (bytes > count - done)
            bytes = (unsigned)(count - done);
        struct page *page = nullptr;
        void *fsdata = nullptr;
        int status = a->write_begin(filp, mapping, pos, bytes, 0, &page, &fsdata);
        if (status != 0) {
            ret = status;
            break;
        }
        /* Through a copy: copy_from_user zeroes what it could not copy,
         * and the kernel's atomic copy into the page leaves those bytes
         * as the file has them. */
        char chunk[PAGE_SIZE];
        unsigned long left = copy_from_user(chunk, buf + done, bytes);
        unsigned copied = bytes - (unsigned)left;
        if (copied != 0)
            memcpy((char *)page_address(page) + offset, chunk, copied);
        // Called even when nothing was copied, since write_begin left the page for write_end to
        // unlock and release.
        status = a->write_end(filp, mapping, pos, bytes, copied, page, fsdata);
        if (status < 0) {
            ret = status;
            break;
        }
        // Advances by what write_end accepted, so a partial copy still counts the bytes that got
        // in before the loop stops with -EFAULT.
        done += (size_t)status;
        pos += status;
        balance_dirty_pages_ratelimited(mapping);
        if (left != 0) {
            ret = -EFAULT;
            break;
        }
    }
    *ppos = pos;
    mutex_unlock(&inode->i_mutex);
    // Synchronous writes are flushed after i_mutex is released. An error there replaces the byte
    // count, although *ppos has already moved.
    if (done != 0 && ((filp->f_flags & O_SYNC) || (inode->i_flags & S_SYNC))) {
        int serr = filemap_write_and_wait(mapping);
        if (serr != 0)
            return serr;
    }
    return done != 0 ? (ssize_t)done : ret;
}
