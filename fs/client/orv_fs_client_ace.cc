/*
 * The ACL cache: entries and LRU holders from one freelist of 64-byte
 * items, charged at the freelist's real item size against the budget.
 */
#include "fs/client/orv_fs_client_ace.h"

#include <cstddef>
#include <cstring>

#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Keeps copies of objects' access control entries per orvnode and gives up whole lists when the
// byte budget runs short. An insert builds a complete list from the storage attribute, making room
// before each item, then publishes list, holder and flag on the node together and puts the holder
// at the chain's tail. A copy reads that list into a getattr record and renews the holder's place.
// Reclaim, dealloc and shutdown all undo an insert through the same eviction helper. The mutex
// guards the chain and the accounting, with the node's spinlock nested inside it, and
// initialisation must come first because it sets up mutex, chain and freelist.
orv_mutex_t orv_fs_client_acl_cache_lock;
orv_list_dl_holder_t orv_fs_client_acl_orvnode_lru_chain;
orv_fs_client_ace_memory_stat_t orv_fs_client_ace_memory;
orv_uint32_t orv_fs_client_ace_memory_limit;
orv_uint32_t orv_fs_client_ace_memory_limit_slab;
orv_uint32_t orv_fs_client_ace_memory_limit_extra;
static orv_freelist_t *orv_fs_client_ace_entry_freelist;
static orv_shutdown_list_t *orv_fs_client_ace_shutdown_list;

namespace {

/* One freelist item: an entry or a holder. */
union item {
    orv_fs_client_ace_cache_entry_t entry;
    orv_fs_client_ace_lru_holder_t holder;
};
// Insert asks reclaim for this many bytes per item and real_init divides the limits by it, so a
// larger item would make both calculations too small.
static_assert(sizeof(item) == ORV_FS_CLIENT_ACE_ITEM_BYTES);

constexpr orv_uint32_t HAS_ACL = ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY;

void trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ACL,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      a, b));
}

// Needs the cache mutex, as the counters are plain fields. Holders are counted in num_dynamic_aces
// too, so a node with 3 entries adds 4.
void *take_item(void)
{
    void *p = orv_freelist_get(orv_fs_client_ace_entry_freelist);
    if (p == nullptr)
        return nullptr;
    // The zeroing ends the list: insert sets next only on an entry's predecessor, so the last
    // entry relies on its next being null already.
    memset(p, 0, sizeof(item));
    orv_fs_client_ace_memory.num_dynamic_aces++;
    orv_fs_client_ace_memory.dynamic_cur += orv_freelist_item_size_real(orv_fs_client_ace_entry_freelist, p);
    return p;
}

/* The bytes given back. */
orv_uint64_t give_item(void *p)
{
    // The size has to be asked for before the put, while the item still belongs to the cache. It
    // comes from the same function that take_item charged with, so the counter returns to its old
    // value.
    const orv_uint64_t size = orv_freelist_item_size_real(orv_fs_client_ace_entry_freelist, p);
    orv_freelist_put(orv_fs_client_ace_entry_freelist, p);
    orv_fs_client_ace_memory.num_dynamic_aces--;
    orv_fs_client_ace_memory.dynamic_cur -= size;
    return size;
}

/* Lock held, holder on the LRU: takes the node's list and flag away,
 * frees holder and list; the entry bytes go to *freed. */
void evict(orv_fs_client_ace_lru_holder_t *holder, orv_uint64_t *freed)
{
    // The node is read first because the holder goes back to the freelist below.
    orv_fs_client_cache_orvnode_t *node = holder->node;
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags &= ~HAS_ACL;
    node->acl_lru_holder = nullptr;
    // The list is only detached under the spinlock. Once flag, holder and head are cleared
    // together, the entries can no longer be reached through the node and are freed after the
    // unlock.
    auto *list = static_cast<orv_fs_client_ace_cache_entry_t *>(node->acl_list);
    node->acl_list = nullptr;
    orv_spinlock_unlock(&node->spinlock);
    // The chain link lies inside the holder, so unlinking must come before the holder is given
    // back.
    orv_list_dl_remove(&orv_fs_client_acl_orvnode_lru_chain, holder);
    give_item(holder);
    orv_fs_client_ace_release_cache_list(list, freed);
}

} // namespace

// Adds to *freed_bytes and does not reset it, which lets reclaim total several evictions; the
// caller sets the start value. A null list frees nothing.
void orv_fs_client_ace_release_cache_list(orv_fs_client_ace_cache_entry_t *first, orv_uint64_t *freed_bytes)
{
    while (first != nullptr) {
        // Next must be saved before the item is given back, since the freelist uses the same field
        // as its own link.
        orv_fs_client_ace_cache_entry_t *next = first->next;
        *freed_bytes += give_item(first);
        first = next;
    }
}

orv_status_t orv_fs_client_ace_memory_reclaim(orv_uint64_t needed)
{
    ORV_FS_CLIENT_OPSTAT_INC(op__acl_cache_memory_reclaim);
    orv_fs_client_ace_memory_stat_t &m = orv_fs_client_ace_memory;
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_RECLAIM__START, nullptr, m.dynamic_cur, needed);
    orv_status_t rc = ORV_OK;
    orv_uint64_t freed = 0;
    bool any = false;
    // With a limit of 256, 256 bytes in use and 64 needed, 320 exceeds the limit and the head is
    // evicted. If it had two entries and each item really takes 64 bytes, 192 bytes come back, use
    // drops to 64, and 128 now fits.
    while (m.dynamic_limit < m.dynamic_cur + needed) {
        void *head = nullptr;
        orv_list_dl_head(&orv_fs_client_acl_orvnode_lru_chain, &head);
        if (head == nullptr) {
            // Running out of lists is an error only if this call evicted none. After at least one
            // eviction the result is ORV_OK even if the budget is still exceeded.
            if (!any) {
                orv_log(ORV_LOG_WARNING, 0,
                        "fs_client: lru_chain is empty in ace_memory_reclaim, nothing reclaimed\n");
                rc = ORV_E_NOMEM;
            }
            break;
        }
        evict(static_cast<orv_fs_client_ace_lru_holder_t *>(head), &freed);
        any = true;
    }
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_RECLAIM__STOP, nullptr, m.dynamic_cur, m.dynamic_limit);
    // Counts entry bytes only: evict does not report the holder's size, though dynamic_cur drops
    // by it as well.
    ORV_FS_CLIENT_OPSTAT_ADD(op__acl_cache_memory_reclaim_amount, freed);
    return rc;
}

// The mutex alone is enough to walk the list, because a change to it needs the mutex as well as
// the spinlock.
void orv_fs_client_ace_copy_acl(orv_fs_client_cache_orvnode_t *node, orv_fs_client_ace_acl_record_t *record)
{
    orv_mutex_lock(&orv_fs_client_acl_cache_lock);
    orv_uint16_t n = 0;
    auto *e = static_cast<orv_fs_client_ace_cache_entry_t *>(node->acl_list);
    if (e == nullptr) {
        ORV_FS_CLIENT_OPSTAT_INC(op__acl_cache_hit_empty);
    } else {
        // A longer list is cut without notice: of 200 entries the first 128 are copied and
        // num_aces is 128.
        for (; e != nullptr && n < ORV_FS_CLIENT_ACE_COPY_MAX; e = e->next)
            record->aces[n++] = e->ace;
        void *tail = nullptr;
        orv_list_dl_tail(&orv_fs_client_acl_orvnode_lru_chain, &tail);
        // A node already at the tail is left alone, and op__acl_cache_hit is not raised for it.
        if (node->acl_lru_holder != nullptr && tail != node->acl_lru_holder) {
            orv_list_dl_remove(&orv_fs_client_acl_orvnode_lru_chain, node->acl_lru_holder);
            orv_list_dl_insert_at_tail(&orv_fs_client_acl_orvnode_lru_chain, node->acl_lru_holder);
            ORV_FS_CLIENT_OPSTAT_INC(op__acl_cache_hit);
        }
    }
    record->num_aces = n;
    orv_mutex_unlock(&orv_fs_client_acl_cache_lock);
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_HIT, node, (orv_uint64_t)(uintptr_t)node, n);
}

// Any old list is dropped before the mutex is taken, because the dealloc takes that mutex itself.
// A failure therefore leaves the node without its former list. Until publication the new entries
// are charged to the budget but are not on the chain, so the reclaims in between can evict other
// nodes' lists but not the one being built.
orv_status_t orv_fs_client_ace_insert(orv_fs_client_cache_orvnode_t *node, orv_sm_attr_obj_fs_ace_v1_t *acl_attr)
{
    if (node->acl_list != nullptr)
        _orv_fs_client_ace_dealloc(node, __LINE__);
    ORV_FS_CLIENT_OPSTAT_INC(op__acl_cache_insert);
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_INSERT__START, node, (orv_uint64_t)(uintptr_t)node, 0);
    orv_mutex_lock(&orv_fs_client_acl_cache_lock);
    orv_status_t rc = ORV_OK;
    orv_fs_client_ace_cache_entry_t *first = nullptr, *last = nullptr;
    orv_fs_client_ace_lru_holder_t *holder = nullptr;
    const orv_uint32_t count = acl_attr != nullptr ? acl_attr->n_used : 0;
    // The attribute's entries are numbered from 1, so the loop runs up to and including n_used.
    for (orv_uint32_t i = 1; i <= count; i++) {
        if ((rc = orv_fs_client_ace_memory_reclaim(ORV_FS_CLIENT_ACE_ITEM_BYTES)) != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "fs_client: Fail to allocate memory for ACE in freelist: ~I\n", &node->obj_id);
            goto fail;
        }
        auto *e = static_cast<orv_fs_client_ace_cache_entry_t *>(take_item());
        if (e == nullptr) {
            rc = ORV_E_NOMEM;
            goto fail;
        }
        /* In the list at once, so a failure below gives it back too. */
        if (last != nullptr)
            last->next = e;
        else
            first = e;
        last = e;
        orv_fs_ace_attr_t *attr = nullptr;
        if ((rc = orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(acl_attr, (orv_uint16_t)i, ORV_SM_ATTR_GET_MUST_EXIST,
                                                              &attr)) != ORV_OK)
            goto fail;
        e->ace = attr->ace;
    }
    // The holder needs room of its own, even for an empty list. With a budget of 0 and an empty
    // chain, this makes an insert with a null attribute fail as well.
    if ((rc = orv_fs_client_ace_memory_reclaim(ORV_FS_CLIENT_ACE_ITEM_BYTES)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "fs_client: Fail to allocate memory for orvnode LRU in ACL freelist: ~I\n",
                &node->obj_id);
        goto fail;
    }
    holder = static_cast<orv_fs_client_ace_lru_holder_t *>(take_item());
    if (holder == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "fs_client: Fail allocating LRU for orvnode in ACL freelist: ~I\n", &node->obj_id);
        rc = ORV_E_NOMEM;
        goto fail;
    }
    holder->node = node;
    // List, holder and flag change in one spinlock section, so code holding that lock sees either
    // all of them or none. The chain insert follows outside it, but still under the mutex, so no
    // eviction can meet a holder that is not yet linked.
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags |= HAS_ACL;
    node->acl_lru_holder = holder;
    node->acl_list = first;
    orv_spinlock_unlock(&node->spinlock);
    orv_list_dl_insert_at_tail(&orv_fs_client_acl_orvnode_lru_chain, holder);
    /* Trims the cache back to the budget; its outcome does not matter. */
    (void)orv_fs_client_ace_memory_reclaim(0);
    orv_mutex_unlock(&orv_fs_client_acl_cache_lock);
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_INSERT__STOP, node, 0, 0);
    return ORV_OK;
// The holder is still null on every path to here, so only the entries have to be given back, and
// the node's fields have not been touched.
fail: {
    orv_uint64_t ignored = 0;
    orv_fs_client_ace_release_cache_list(first, &ignored);
    orv_mutex_unlock(&orv_fs_client_acl_cache_lock);
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_INSERT__STOP, node, (orv_uint64_t)rc, 0);
    return rc;
}
}

void _orv_fs_client_ace_dealloc(orv_fs_client_cache_orvnode_t *node, int line)
{
    // Just a shortcut without the lock; the decision that counts is made below under the mutex.
    if (node->acl_list == nullptr)
        return;
    ORV_FS_CLIENT_OPSTAT_INC(op__acl_cache_dealloc);
    trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_DEALLOC__START, node, (orv_uint64_t)(uintptr_t)node, (orv_uint64_t)line);
    orv_mutex_lock(&orv_fs_client_acl_cache_lock);
    orv_spinlock_lock(&node->spinlock);
    // Tested again because a reclaim may have evicted the list before the mutex was obtained. The
    // answer stays valid after the spinlock is released, as the mutex is still held, and evict
    // takes the spinlock itself.
    const bool cached = (node->fs_flags & HAS_ACL) != 0 && node->acl_list != nullptr;
    orv_spinlock_unlock(&node->spinlock);
    if (cached) {
        orv_uint64_t freed = 0;
        evict(static_cast<orv_fs_client_ace_lru_holder_t *>(node->acl_lru_holder), &freed);
    }
    orv_mutex_unlock(&orv_fs_client_acl_cache_lock);
    if (cached)
        trace(ORV_FS_CLIENT_TRACE_MSG_ACL_CACHE_DEALLOC__STOP, node, 0, 0);
}

void orv_fs_client_ace_memory_stat_t_p_printk(const char *prefix, const orv_fs_client_ace_memory_stat_t *rec)
{
    orv_fs_client_ace_memory_stat_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

// Resets the highwater mark only. The other fields are live: reclaim compares dynamic_cur with
// dynamic_limit, and give_item subtracts from the counts.
void orv_fs_client_ace_memory_t_zero(void *, size_t)
{
    orv_fs_client_ace_memory.highwater = orv_fs_client_ace_memory.dynamic_cur;
}

/* ---- the layer ------------------------------------------------------------ */

static void memory_marshall(void *in, void *out)
{
    orv_fs_client_ace_memory_stat_t_marshall(static_cast<const orv_fs_client_ace_memory_stat_t *>(in),
                                             static_cast<orv_otw_t *>(out));
}

/* Every cached list back before the freelist goes. */
static void free_all_lists(void *)
{
    orv_mutex_lock(&orv_fs_client_acl_cache_lock);
    for (;;) {
        void *head = nullptr;
        orv_list_dl_head(&orv_fs_client_acl_orvnode_lru_chain, &head);
        if (head == nullptr)
            break;
        orv_uint64_t freed = 0;
        evict(static_cast<orv_fs_client_ace_lru_holder_t *>(head), &freed);
    }
    orv_mutex_unlock(&orv_fs_client_acl_cache_lock);
}

orv_status_t orv_fs_client_ace_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_fs_client_ace_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // Limit and extra are each capped by the slab size separately. With a memory limit of 6400, a
    // slab of 3200 and an extra of 640, limit becomes 3200 and the freelist is created with the
    // counts 60 and 50.
    const orv_uint32_t slab = orv_fs_client_ace_memory_limit_slab;
    const orv_uint32_t limit = orv_fs_client_ace_memory_limit < slab ? orv_fs_client_ace_memory_limit : slab;
    const orv_uint32_t extra = orv_fs_client_ace_memory_limit_extra < slab ? orv_fs_client_ace_memory_limit_extra : slab;
    orv_mutex_init(&orv_fs_client_acl_cache_lock);
    rc = orv_shutdown_mutex(orv_fs_client_ace_shutdown_list, nullptr, &orv_fs_client_acl_cache_lock);
    if (rc != ORV_OK)
        goto fail;
    orv_list_dl_create_static(offsetof(orv_fs_client_ace_lru_holder_t, link), 0, &orv_fs_client_acl_orvnode_lru_chain);
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(item),
                             limit / ORV_FS_CLIENT_ACE_ITEM_BYTES + extra / ORV_FS_CLIENT_ACE_ITEM_BYTES,
                             limit / ORV_FS_CLIENT_ACE_ITEM_BYTES, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr,
                             offsetof(orv_fs_client_ace_cache_entry_t, next), &orv_fs_client_ace_entry_freelist);
    if (rc != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    rc = orv_shutdown_freelist(orv_fs_client_ace_shutdown_list, nullptr, &orv_fs_client_ace_entry_freelist);
    if (rc != ORV_OK) {
        // The freelist did not get onto the shutdown list, so running that list would not free it
        // and it is destroyed by hand here.
        orv_freelist_destroy(orv_fs_client_ace_entry_freelist);
        orv_fs_client_ace_entry_freelist = nullptr;
        goto fail;
    }
    // The callback locks the mutex and puts items into the freelist, so it must run while both
    // still exist; its place after their registrations matters.
    rc = orv_shutdown_proc(orv_fs_client_ace_shutdown_list, nullptr, free_all_lists, nullptr);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_debug_data_init_on_shutdown_list(orv_fs_client_ace_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    {
        orv_debug_data_marshalling_proc_t m, none;
        none.void_proc = nullptr;
        m.void_proc = memory_marshall;
        orv_status_t drc = _orv_debug_data_fixed_register(
            "orv_fs_client_ace_memory", &orv_fs_client_ace_memory, sizeof(orv_fs_client_ace_memory),
            sizeof(orv_fs_client_ace_memory_stat_t_otw_t), &orv_fs_client_acl_cache_lock, ORV_DEBUG_DATA_LOCK_MUTEX,
            ORV_FALSE, m, none, orv_fs_client_ace_memory_t_zero, orv_fs_client_ace_shutdown_list);
        // A separate status is used so that a missing debug dataset is logged but does not fail
        // the start.
        if (drc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "fs_client: cannot register debug dataset orv_fs_client_ace_memory: ~E\n", drc);
    }
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_acl", ORV_FILE_LINE, orv_fs_client_ace_entry_freelist,
                                                      "orv_fs_client_ace_entry_freelist",
                                                      orv_fs_client_ace_shutdown_list);
    orv_fs_client_ace_memory = {};
    // The budget takes the limit without the slab cap, so it can be larger than the figure the
    // freelist was sized from.
    orv_fs_client_ace_memory.dynamic_limit = orv_fs_client_ace_memory_limit;
    return ORV_OK;
fail:
    // Undoes just the steps registered so far, so a new step needs its own entry on this list or
    // its own cleanup before the jump.
    orv_shutdown_list_run(orv_fs_client_ace_shutdown_list, 0);
    orv_fs_client_ace_shutdown_list = nullptr;
    return rc;
}

void orv_fs_client_ace_real_shutdown(void)
{
    orv_shutdown_list_run(orv_fs_client_ace_shutdown_list, 0);
    orv_fs_client_ace_shutdown_list = nullptr;
    orv_fs_client_ace_memory = {};
}

// The real_init and real_shutdown functions are handed to the layer here; the wrappers below go
// through the layer and do not call them directly.
static orv_layer_t orv_fs_client_ace_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_ace_init", "orv_fs_client_ace_shutdown", orv_fs_client_ace_real_init,
    orv_fs_client_ace_real_shutdown, orv_fs_client_ace_shutdown_auto, orv_fs_client_ace_module_lock__init_once_proc);

void orv_fs_client_ace_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_ace_layer); }
orv_status_t orv_fs_client_ace_init(void) { return orv_layer_init(&orv_fs_client_ace_layer); }
void orv_fs_client_ace_shutdown(void) { orv_layer_shutdown(&orv_fs_client_ace_layer); }
void orv_fs_client_ace_shutdown_auto(void *) { orv_fs_client_ace_shutdown(); }
orv_bool_t orv_fs_client_ace_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_ace_layer); }
orv_status_t orv_fs_client_ace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_ace_layer, sl);
}
