/* The pNFS nodes, layouts and recalls of the mount (see
 * orv_fs_client_pnfs_node.h). Capabilities are released and memory freed
 * only after both locks are dropped. */
#include "fs/client/pnfs/orv_fs_client_pnfs_node.h"

#include <stddef.h>

#include <atomic>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_llapi_realm.h"

namespace {

// Hands out layouts per file, gathers conflicting ones into recalls, and passes those to receivers
// sleeping on the mount root's node. A layout starts on its file's list in pnfs_lo_add2file;
// pnfs_lo_recall moves it into a recall linked both to the file and to the root's queue;
// pnfs_lo_receive_recalls moves the recall to the delivered list. A return, a close or a release
// takes layouts away, and a recall goes with its last one. File and root nodes share one struct,
// told apart by a null root pointer. Code that unlinks under the locks collects into a free_chain,
// run after the unlock.
constexpr orv_mem_pool_id_t NODE_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

// Layouts and recalls draw on this one counter, so a number names one or the other, not both.
// Starting at 1 leaves 0 to mean no layout in pnfs_lo_return. Relaxed order is enough because the
// number only has to be unique; the objects themselves are published under the locks.
std::atomic<orv_uint64_t> next_handle{1};

orv_uint64_t node_range_end(orv_uint64_t offset, orv_uint64_t length)
{
    // The end is capped instead of wrapping: for offset ALL - 10 and length 20, 20 > 10 holds and
    // the answer is ALL. The room left is compared, since offset + length could itself overflow.
    return length == ORV_FS_CLIENT_PNFS_ALL || length > ORV_FS_CLIENT_PNFS_ALL - offset ? ORV_FS_CLIENT_PNFS_ALL
                                                                                        : offset + length;
}

void lock(orv_fs_client_pnfs_node_t *n) { orv_spinlock_lock(&n->layout_lock); }
void unlock(orv_fs_client_pnfs_node_t *n) { orv_spinlock_unlock(&n->layout_lock); }

/* The root's node of a file's (the node itself on the root). */
orv_fs_client_pnfs_node_t *root_of(orv_fs_client_pnfs_node_t *n) { return n->root != nullptr ? n->root : n; }

/* A file's lock, then its root's (one lock on the root itself). */
orv_fs_client_pnfs_node_t *lock_both(orv_fs_client_pnfs_node_t *n)
{
    orv_fs_client_pnfs_node_t *root = root_of(n);
    lock(n);
    // On the root's own node both are the same spinlock, and taking it twice would hang.
    if (root != n)
        lock(root);
    return root;
}
void unlock_both(orv_fs_client_pnfs_node_t *n)
{
    // The root pointer is written once, in node_new, so this finds the same pair that lock_both
    // took.
    if (root_of(n) != n)
        unlock(root_of(n));
    unlock(n);
}

/* Layouts freed once the locks are dropped, chained through open_next. */
struct free_chain {
    // The chain needs no memory of its own, so it takes any number of layouts. It overwrites
    // open_next, so a layout must have been through open_unlink before add.
    orv_fs_client_pnfs_layout_t *layouts = nullptr;
    // Not initialised: the first nrecalls slots are the valid ones.
    orv_fs_client_pnfs_recall_t *recalls[16];
    unsigned nrecalls = 0;
    void add(orv_fs_client_pnfs_layout_t *lo)
    {
        lo->open_next = layouts;
        layouts = lo;
    }
    /* Frees what it holds; called without locks. */
    void run()
    {
        while (layouts != nullptr) {
            orv_fs_client_pnfs_layout_t *lo = layouts;
            // Read before pnfs_lo_free gives the memory back.
            layouts = lo->open_next;
            pnfs_lo_free(lo);
        }
        for (unsigned i = 0; i < nrecalls; i++)
            orv_free(recalls[i], sizeof(orv_fs_client_pnfs_recall_t), NODE_POOL);
        nrecalls = 0;
    }
};

/* Takes lo off the open file's list (file lock held). */
void open_unlink(orv_fs_client_pnfs_layout_t *lo)
{
    // A null open_list means lo is on no open file's list, which makes a second call harmless.
    if (lo->open_list == nullptr)
        return;
    // Without a predecessor lo is the head, so the open file's own head pointer has to move on.
    if (lo->open_prev != nullptr)
        lo->open_prev->open_next = lo->open_next;
    else
        *lo->open_list = lo->open_next;
    if (lo->open_next != nullptr)
        lo->open_next->open_prev = lo->open_prev;
    lo->open_next = lo->open_prev = nullptr;
    lo->open_list = nullptr;
}

/* Takes a recall off the root's list and its file's (root lock held). */
void recall_unlink(orv_fs_client_pnfs_recall_t *r)
{
    // Either link may be gone already: pnfs_orvnode_release pops recalls off a list itself and
    // nulls the matching field, and removing them a second time would corrupt the list.
    if (r->root_holder != nullptr)
        orv_list_dl_remove(r->root_holder, r);
    r->root_holder = nullptr;
    if (r->file != nullptr)
        orv_list_dl_remove(&r->file->recalls, r);
    r->file = nullptr;
}

/* Frees r through chain when it holds no layout any more, or when the
 * chain is full right away (both locks held). */
void recall_drop_if_empty(orv_fs_client_pnfs_recall_t *r, free_chain *chain)
{
    if (r->layouts.count != 0)
        return;
    recall_unlink(r);
    // Sixteen recalls fit; a seventeenth emptied in the same pass is freed on the spot. Layouts
    // have no such way out, because freeing one also releases its capability, which has to wait
    // for the unlock.
    if (chain->nrecalls < sizeof(chain->recalls) / sizeof(chain->recalls[0]))
        chain->recalls[chain->nrecalls++] = r;
    else
        orv_free(r, sizeof(*r), NODE_POOL); /* nothing of it is read after this */
}

/* Takes lo off whatever list holds it and off its open file (both locks
 * held); a recall it empties goes too. */
void layout_unlink(orv_fs_client_pnfs_layout_t *lo, free_chain *chain)
{
    if (lo->list_holder != nullptr)
        orv_list_dl_remove(lo->list_holder, lo);
    lo->list_holder = nullptr;
    open_unlink(lo);
    // The removal above has already taken lo out of the recall's count, so the last layout to
    // leave finds 0 here and takes the recall with it.
    orv_fs_client_pnfs_recall_t *r = lo->recall;
    lo->recall = nullptr;
    if (r != nullptr)
        recall_drop_if_empty(r, chain);
}

/* The layout of this file with handle h, on its list or a recall's. */
orv_fs_client_pnfs_layout_t *find_layout(orv_fs_client_pnfs_node_t *file, orv_uint64_t h)
{
    void *it = nullptr;
    for (orv_list_dl_head(&file->layouts, &it); it != nullptr; orv_list_dl_next(&file->layouts, it, &it))
        if (static_cast<orv_fs_client_pnfs_layout_t *>(it)->handle == h)
            return static_cast<orv_fs_client_pnfs_layout_t *>(it);
    // A layout being recalled has left the file's own list, so without this second search the
    // server could not return the very layouts it was asked to give back. Walking the recalls is
    // why the caller holds the root's lock as well as the file's.
    void *r = nullptr;
    for (orv_list_dl_head(&file->recalls, &r); r != nullptr; orv_list_dl_next(&file->recalls, r, &r)) {
        orv_list_dl_holder_t *los = &static_cast<orv_fs_client_pnfs_recall_t *>(r)->layouts;
        for (orv_list_dl_head(los, &it); it != nullptr; orv_list_dl_next(los, it, &it))
            if (static_cast<orv_fs_client_pnfs_layout_t *>(it)->handle == h)
                return static_cast<orv_fs_client_pnfs_layout_t *>(it);
    }
    return nullptr;
}

// Called with the root's lock held, which guards the file's recall list. Null when the number
// names no recall linked to this node.
orv_fs_client_pnfs_recall_t *find_recall(orv_fs_client_pnfs_node_t *file, orv_uint64_t h)
{
    void *r = nullptr;
    for (orv_list_dl_head(&file->recalls, &r); r != nullptr; orv_list_dl_next(&file->recalls, r, &r))
        if (static_cast<orv_fs_client_pnfs_recall_t *>(r)->handle == h)
            return static_cast<orv_fs_client_pnfs_recall_t *>(r);
    return nullptr;
}

// Tests one layout, or the summary of a whole recall, against a request. A client_id of ALL
// switches the owner test off; any other value spares what that client owns itself. Modes are
// compared as bits: a READ layout (1) does not match an RW mask (1 & 2 = 0) but does match ANY (1
// & 3 = 1).
bool matches(orv_uint64_t owner, orv_uint32_t iomode, orv_uint64_t off, orv_uint64_t len, orv_uint64_t client_id,
             orv_uint32_t mask, orv_uint64_t offset, orv_uint64_t length)
{
    return (client_id == ORV_FS_CLIENT_PNFS_ALL || owner != client_id) && (iomode & mask) != 0 &&
           orv_fs_client_pnfs_ranges_overlap(off, len, offset, length);
}

// Builds a node with one reference, attached to no orvnode yet, or returns null when memory or the
// lock cannot be had. It stores the root pointer without counting it; orv_fs_client_pnfs_node_get
// adds that reference once the node is really installed.
orv_fs_client_pnfs_node_t *node_new(orv_fs_client_pnfs_node_t *root)
{
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(orv_malloc_zero(sizeof(orv_fs_client_pnfs_node_t), NODE_POOL));
    if (n == nullptr)
        return nullptr;
    if (_orv_spinlock_init(&n->layout_lock, "&pnfs_node->layout_lock", ORV_FILE_LINE) != ORV_OK) {
        orv_free(n, sizeof(*n), NODE_POOL);
        return nullptr;
    }
    init_waitqueue_head(&n->wq);
    n->root = root;
    n->refs = 1;
    orv_list_dl_create_static(offsetof(orv_fs_client_pnfs_layout_t, list_link), 0, &n->layouts);
    orv_list_dl_create_static(offsetof(orv_fs_client_pnfs_recall_t, root_link), 0, &n->recall_queue);
    /* A file's recalls are linked by their file link, the root's
     * delivered ones by their root link. */
    orv_list_dl_create_static(root != nullptr ? offsetof(orv_fs_client_pnfs_recall_t, file_link)
                                              : offsetof(orv_fs_client_pnfs_recall_t, root_link),
                              0, &n->recalls);
    return n;
}

void node_free(orv_fs_client_pnfs_node_t *n);

/* Drops one hold on a root's node; the last frees it. */
void root_put(orv_fs_client_pnfs_node_t *root)
{
    lock(root);
    // Decided under the lock, so a single caller sees the count reach 0. The free waits for the
    // unlock because node_free destroys the lock.
    const bool last = --root->refs == 0;
    unlock(root);
    if (last)
        node_free(root);
}

// Frees the node alone. Its layouts and recalls must have been unlinked before, and a file's hold
// on its root is dropped separately with root_put.
void node_free(orv_fs_client_pnfs_node_t *n)
{
    _orv_spinlock_destroy(&n->layout_lock, "&pnfs_node->layout_lock", ORV_FILE_LINE);
    orv_free(n, sizeof(*n), NODE_POOL);
}

/* The mount root's orvnode of a node (itself when it is the root). */
orv_fs_client_cache_orvnode_t *mount_root(orv_fs_client_cache_orvnode_t *orvnode)
{
    // Without a mountpoint, or before the mountpoint has a root, the orvnode counts as its own
    // root.
    orv_fs_client_cache_orvnode_t *root = orvnode->mountpoint != nullptr ? orvnode->mountpoint->root : nullptr;
    return root != nullptr ? root : orvnode;
}

} // namespace

// Both ranges are half open, so neighbours do not overlap: for [0, 4096) and [4096, 8192) the
// first test is 4096 < 4096, which is false.
orv_bool_t orv_fs_client_pnfs_ranges_overlap(orv_uint64_t a, orv_uint64_t n, orv_uint64_t b, orv_uint64_t m)
{
    return b < node_range_end(a, n) && a < node_range_end(b, m) ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_fs_client_pnfs_node_get(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_node_t **out)
{
    *out = nullptr;
    orv_fs_client_cache_orvnode_t *root = mount_root(orvnode);
    orv_fs_client_pnfs_node_t *root_node = nullptr;
    // A file's node points at the root's, so the root's is made first. The recursion ends where
    // mount_root gives back the orvnode it was passed.
    if (root != orvnode) {
        orv_status_t rc = orv_fs_client_pnfs_node_get(root, &root_node);
        if (rc != ORV_OK)
            return rc;
    }
    orv_spinlock_lock(&orvnode->spinlock);
    auto *have = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    orv_spinlock_unlock(&orvnode->spinlock);
    if (have != nullptr) {
        *out = have;
        return ORV_OK;
    }
    // Built with the spinlock dropped, so another caller may install a node meanwhile. The pointer
    // is therefore tested again under the lock below, and all callers end up with the same node.
    orv_fs_client_pnfs_node_t *n = node_new(root_node);
    if (n == nullptr)
        return ORV_E_NOMEM;
    /* The orvnode cache frees what is made here when the node goes. */
    orv_fs_client_cache_orvnode_pnfs_release = pnfs_orvnode_release;
    orv_spinlock_lock(&orvnode->spinlock);
    if (orvnode->pnfs_node == nullptr)
        orvnode->pnfs_node = n;
    else
        have = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    orv_spinlock_unlock(&orvnode->spinlock);
    if (have != nullptr)
        node_free(n); /* another caller made it first */
    else if (root_node != nullptr) {
        // Counted just for the node that was installed; one that lost the race was freed without
        // ever holding the root. pnfs_orvnode_release gives this reference back.
        lock(root_node);
        root_node->refs++;
        unlock(root_node);
    }
    *out = have != nullptr ? have : n;
    return ORV_OK;
}

orv_status_t pnfs_orvnode_init(orv_fs_client_cache_orvnode_t *orvnode)
{
    /* Under the lock: a concurrent get may be installing the node. */
    orv_spinlock_lock(&orvnode->spinlock);
    void *have = orvnode->pnfs_node;
    orv_spinlock_unlock(&orvnode->spinlock);
    if (have != nullptr) {
        orv_log(ORV_LOG_WARNING, 0, "pnfs_orvnode_init: Called with orvnode->pnfs_node(%p) != NULL\n~S\n", have,
                0u);
        return ORV_OK;
    }
    orv_fs_client_pnfs_node_t *n = nullptr;
    return orv_fs_client_pnfs_node_get(orvnode, &n);
}

void pnfs_orvnode_release(orv_fs_client_cache_orvnode_t *orvnode)
{
    orv_spinlock_lock(&orvnode->spinlock);
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    // Cleared in the same locked section that reads it, so two releases cannot both tear the node
    // down; the later one finds null and returns.
    orvnode->pnfs_node = nullptr;
    orv_spinlock_unlock(&orvnode->spinlock);
    if (n == nullptr)
        return;
    free_chain chain;
    orv_fs_client_pnfs_node_t *root = lock_both(n);
    void *it = nullptr;
    while (orv_list_dl_remove_at_head(&n->layouts, &it) == ORV_OK) {
        auto *lo = static_cast<orv_fs_client_pnfs_layout_t *>(it);
        lo->list_holder = nullptr;
        // Must come before chain.add, which reuses open_next.
        open_unlink(lo);
        chain.add(lo);
    }
    /* The file's recalls leave the root's lists with their layouts, so
     * that nothing there points into this file any more. */
    while (orv_list_dl_remove_at_head(&n->recalls, &it) == ORV_OK) {
        auto *r = static_cast<orv_fs_client_pnfs_recall_t *>(it);
        if (root != n) {
            // r has just been popped off this file's list, and a null file stops recall_unlink
            // from removing it there again. Its root_holder stays set, so it still comes off the
            // root's queue or delivered list.
            r->file = nullptr;
            void *l = nullptr;
            while (orv_list_dl_remove_at_head(&r->layouts, &l) == ORV_OK) {
                auto *lo = static_cast<orv_fs_client_pnfs_layout_t *>(l);
                lo->list_holder = nullptr;
                lo->recall = nullptr;
                open_unlink(lo);
                chain.add(lo);
            }
            recall_drop_if_empty(r, &chain);
        } else {
            // The recall is not freed here, as it belongs to a file. That file's own release later
            // sees the null root_holder and leaves the root's lists alone.
            r->root_holder = nullptr; /* the root's delivered list */
        }
    }
    if (root == n) {
        /* The mount goes: its files went before it. What is still queued
         * is forgotten by its files too. */
        while (orv_list_dl_remove_at_head(&n->recall_queue, &it) == ORV_OK)
            static_cast<orv_fs_client_pnfs_recall_t *>(it)->root_holder = nullptr;
    } else {
        unlock(root);
    }
    unlock(n);
    chain.run();
    if (root == n) {
        root_put(n);
    } else {
        node_free(n);
        // Last, because the root's node may go with this reference when its own orvnode has been
        // released already.
        root_put(root);
    }
}

void pnfs_file_close(void **open_list, orv_fs_client_cache_orvnode_t *orvnode)
{
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    if (open_list == nullptr || n == nullptr)
        return;
    free_chain chain;
    (void)lock_both(n);
    while (*open_list != nullptr) {
        auto *lo = static_cast<orv_fs_client_pnfs_layout_t *>(*open_list);
        // Advances *open_list through open_unlink, which is what ends the loop, and clears
        // open_next before chain.add writes it.
        layout_unlink(lo, &chain);
        chain.add(lo);
    }
    unlock_both(n);
    chain.run();
}

orv_fs_client_pnfs_layout_t *pnfs_lo_new(void)
{
    // Zeroed fields read as on no list, in no recall and without a capability, so a layout that
    // was never added can go straight to pnfs_lo_free.
    return static_cast<orv_fs_client_pnfs_layout_t *>(orv_malloc_zero(sizeof(orv_fs_client_pnfs_layout_t), NODE_POOL));
}

void pnfs_lo_free(orv_fs_client_pnfs_layout_t *lo)
{
    if (lo->cap != nullptr)
        orv_fs_client_cap_release(lo->cap, 8);
    orv_free(lo, sizeof(*lo), NODE_POOL);
}

void pnfs_lo_add2file(orv_fs_client_pnfs_layout_t *lo, void **open_list, orv_fs_client_cache_orvnode_t *orvnode,
                      orv_uint64_t cookie)
{
    // The orvnode's node must exist by now; this call does not create it.
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    lo->handle = next_handle.fetch_add(1, std::memory_order_relaxed);
    lock(n);
    orv_list_dl_insert_at_tail(&n->layouts, lo);
    lo->list_holder = &n->layouts;
    if (open_list != nullptr) {
        lo->open_list = open_list;
        lo->open_prev = nullptr;
        lo->open_next = static_cast<orv_fs_client_pnfs_layout_t *>(*open_list);
        if (lo->open_next != nullptr)
            lo->open_next->open_prev = lo;
        *open_list = lo;
    }
    // The newest cookie replaces the old one, and pnfs_lo_recall stamps it on every recall it
    // queues afterwards, whichever layouts that recall holds.
    n->recall_cookie = cookie;
    unlock(n);
}

void pnfs_lo_return(orv_uint64_t layout, orv_fs_client_cache_orvnode_t *orvnode, orv_bool_t recall_valid,
                    orv_uint64_t recall)
{
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    if (n == nullptr)
        return;
    free_chain chain;
    (void)lock_both(n);
    orv_fs_client_pnfs_layout_t *lo = layout != 0 ? find_layout(n, layout) : nullptr;
    if (lo != nullptr) {
        layout_unlink(lo, &chain);
        chain.add(lo);
    }
    if (recall_valid) {
        // If the layout returned above was this recall's last, the recall is already unlinked and
        // is not found here, so it is not freed twice. One that still holds layouts stays.
        orv_fs_client_pnfs_recall_t *r = find_recall(n, recall);
        if (r != nullptr)
            recall_drop_if_empty(r, &chain);
    }
    unlock_both(n);
    chain.run();
}

int pnfs_lo_recall(orv_fs_client_cache_orvnode_t *orvnode, orv_uint64_t client_id, orv_uint32_t mode_mask,
                   orv_uint64_t offset, orv_uint64_t length)
{
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(orvnode->pnfs_node);
    // The root's own node has no root pointer and takes no recalls.
    if (n == nullptr || n->root == nullptr)
        return -2;
    auto *r =
        static_cast<orv_fs_client_pnfs_recall_t *>(orv_malloc_zero(sizeof(orv_fs_client_pnfs_recall_t), NODE_POOL));
    if (r == nullptr)
        return -12;
    orv_list_dl_create_static(offsetof(orv_fs_client_pnfs_layout_t, list_link), 0, &r->layouts);
    // Starts at the highest value, as end starts at 0, so that the layouts moved below set both
    // bounds.
    r->offset = ORV_FS_CLIENT_PNFS_ALL;
    orv_fs_client_pnfs_node_t *root = n->root;
    orv_uint64_t end = 0;
    lock(n);
    void *it = nullptr, *next = nullptr;
    for (orv_list_dl_head(&n->layouts, &it); it != nullptr; it = next) {
        // Fetched first, because moving lo to the recall rewrites the link this walk follows.
        orv_list_dl_next(&n->layouts, it, &next);
        auto *lo = static_cast<orv_fs_client_pnfs_layout_t *>(it);
        if (!matches(lo->client_id, lo->iomode, lo->offset, lo->length, client_id, mode_mask, offset, length))
            continue;
        orv_list_dl_remove(&n->layouts, lo);
        // One owner is kept as it is, mixed owners become ALL: layouts of clients 5 and 5 give 5,
        // those of 5 and 7 give ALL.
        r->client_id = r->layouts.count == 0 || r->client_id == lo->client_id ? lo->client_id : ORV_FS_CLIENT_PNFS_ALL;
        orv_list_dl_insert_at_tail(&r->layouts, lo);
        lo->list_holder = &r->layouts;
        lo->recall = r;
        r->iomode |= lo->iomode;
        if (lo->offset < r->offset)
            r->offset = lo->offset;
        const orv_uint64_t e = node_range_end(lo->offset, lo->length);
        if (e > end)
            end = e;
    }
    if (r->layouts.count != 0) {
        // The recall covers the span of its layouts, gaps included: [0, 4096) and [8192, 12288)
        // give offset 0 and length 12288. One layout reaching the end of the file makes the whole
        // recall do so.
        r->length = end == ORV_FS_CLIENT_PNFS_ALL ? ORV_FS_CLIENT_PNFS_ALL : end - r->offset;
        r->cookie = n->recall_cookie;
        r->handle = next_handle.fetch_add(1, std::memory_order_relaxed);
        r->file = n;
        // Until now r was private to this call, so its layouts could be counted without the root's
        // lock. Once it is queued a receiver can read it, so every field has to be filled in
        // before this point.
        lock(root);
        orv_list_dl_insert_at_tail(&root->recall_queue, r);
        r->root_holder = &root->recall_queue;
        orv_list_dl_insert_at_tail(&n->recalls, r);
        unlock(root);
        unlock(n);
        wake_up_interruptible(&root->wq);
        return 0;
    }
    int rc = -2;
    // Nothing on the file's own list matched, but a recall in progress may hold what was asked
    // for. That case gets -11 to set it apart from there being nothing to recall.
    lock(root);
    void *p = nullptr;
    for (orv_list_dl_head(&n->recalls, &p); p != nullptr; orv_list_dl_next(&n->recalls, p, &p)) {
        auto *q = static_cast<orv_fs_client_pnfs_recall_t *>(p);
        if (q->layouts.count != 0 &&
            matches(q->client_id, q->iomode, q->offset, q->length, client_id, mode_mask, offset, length)) {
            rc = -11;
            break;
        }
    }
    unlock(root);
    unlock(n);
    orv_free(r, sizeof(*r), NODE_POOL);
    return rc;
}

int pnfs_lo_receive_recalls(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_recall_entry_t *entries,
                            orv_uint32_t max, orv_bool_t wait)
{
    orv_fs_client_pnfs_node_t *root = nullptr;
    // Creates the root's node if need be, so a receiver can wait before any file of the mount has
    // pNFS state.
    if (orv_fs_client_pnfs_node_get(mount_root(orvnode), &root) != ORV_OK)
        return -12;
    for (;;) {
        DEFINE_WAIT(w);
        // Joins the wait queue before looking at the recall queue. A recall queued between that
        // look and schedule() then still wakes this thread; in the other order the wake-up would
        // be lost.
        if (wait)
            prepare_to_wait(&root->wq, &w, TASK_INTERRUPTIBLE);
        free_chain chain;
        orv_uint32_t got = 0;
        lock(root);
        void *it = nullptr;
        while (got < max && orv_list_dl_remove_at_head(&root->recall_queue, &it) == ORV_OK) {
            auto *r = static_cast<orv_fs_client_pnfs_recall_t *>(it);
            orv_list_dl_insert_at_tail(&root->recalls, r);
            r->root_holder = &root->recalls;
            entries[got++] = {r->iomode, r->offset, r->length, r->cookie, r->handle, r->client_id, 0};
        }
        const bool cancelled = root->cancel != 0;
        root->cancel = 0;
        if (got == 0 && wait) {
            /* Delivered recalls whose layouts all came back go now. */
            void *next = nullptr;
            for (orv_list_dl_head(&root->recalls, &it); it != nullptr; it = next) {
                orv_list_dl_next(&root->recalls, it, &next);
                recall_drop_if_empty(static_cast<orv_fs_client_pnfs_recall_t *>(it), &chain);
            }
        }
        unlock(root);
        chain.run();
        if (got != 0 || !wait || cancelled || signal_pending(current)) {
            // Recalls already taken win over a cancel or a signal: they have moved to the
            // delivered list, so their count has to reach the caller.
            const int rc = got != 0 ? (int)got : !wait || cancelled ? 0 : -512;
            if (wait)
                finish_wait(&root->wq, &w);
            return rc;
        }
        // Reached with wait set and the lock dropped. After waking, the loop looks again from the
        // start, since another receiver may have taken the recall.
        schedule();
        finish_wait(&root->wq, &w);
    }
}

int pnfs_lo_cancel_recalls(orv_fs_client_cache_orvnode_t *orvnode, orv_bool_t recall_first)
{
    // Any failure to queue, whether nothing matched, a recall is in progress or memory ran out,
    // falls through to the cancel below.
    if (recall_first && pnfs_lo_recall(orvnode, ORV_FS_CLIENT_PNFS_ALL, ORV_FS_CLIENT_PNFS_IOMODE_ANY, 0,
                                       ORV_FS_CLIENT_PNFS_ALL) == 0)
        return 1;
    orv_fs_client_pnfs_node_t *root = nullptr;
    if (orv_fs_client_pnfs_node_get(mount_root(orvnode), &root) != ORV_OK)
        return 0;
    lock(root);
    // Set before the wake-up, so that a woken receiver finds it. With nobody waiting it stays set
    // until the next receive.
    root->cancel = 1;
    unlock(root);
    wake_up_interruptible(&root->wq);
    return 0;
}
