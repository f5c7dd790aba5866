/* The capability cache: records and their accounting, the per-orvnode
 * lists, map attach and detach, lookup by range and actions, insert of
 * capabilities that arrive on file-manager replies, release and hints. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_stor_obj_id.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_dump.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sam/orv_sam_geometry.h"

// Keeps the capabilities of each orvnode on two lists, answers whether one of them covers a wanted
// range and set of actions, and frees them once the last reference goes. A capability comes in
// through insert, which allocates a record, puts it on the node's list and then moves the map into
// it. Lookup walks that list and can hand out a counted reference, which the holder gives back
// through release. Release decides whether the record stays cached, is freed at once or goes
// through the scrub hook first. Deprecation, timers, reclaim and layout work go through a
// replaceable table of hooks. Records come from a freelist and also sit on one list of all
// capabilities, where newly used ones move to the tail.
orv_mutex_t orv_fs_client_cap_lists_lock;
orv_cond_t orv_fs_client_cap_lists_cond;
orv_mutex_t orv_fs_client_cap_accounting_lock;
orv_cond_t orv_fs_client_cap_inflight_end_write_cond;
orv_list_dl_holder_t orv_fs_client_cap_all_list;
orv_uint32_t orv_fs_client_cap_outstanding_count;
orv_fs_client_cap_memory_t orv_fs_client_cap_memory = {ORV_FS_CLIENT_CAP_MEMORY_MAX_DEFAULT, 0, 0, 27200, 10, 0, 0};
orv_fs_client_cap_opstats_t orv_fs_client_cap_opstats;

static orv_freelist_t *orv_fs_client_cap_freelist;

// Serves both as the length that means "to the end" and as the largest offset a range may reach.
static constexpr orv_uint64_t kAllOnes = ~0ull;

/* ---- the neighbours' defaults ------------------------------------------------ */

static orv_bool_t default_deprecate(orv_fs_client_cap_t *cap, orv_uint32_t flags)
{
    orv_spinlock_lock(&cap->spinlock);
    cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE;
    if (flags & 0x10000)
        cap->flags |= ORV_FS_CLIENT_CAP_F_OVERLAP;
    if (flags & 0x8)
        cap->flags |= ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC;
    orv_spinlock_unlock(&cap->spinlock);
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate);
    return ORV_FALSE;
}
static void default_scrub(orv_fs_client_cap_t *cap)
{
    // Release calls the scrub hook after it has dropped the lists lock, so the lock must be taken
    // again here for deallocate, which changes the lists and the counters.
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_deallocate(cap, ORV_OK);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}
static void default_timer_add(orv_fs_client_cap_t *cap, orv_timespec_sec_t sec)
{
    cap->timer_elem.timeout_time_sec = sec;
    cap->flags |= ORV_FS_CLIENT_CAP_F_ON_TIMER;
}
static void default_timer_remove(orv_fs_client_cap_t *cap) { cap->flags &= ~ORV_FS_CLIENT_CAP_F_ON_TIMER; }
static orv_status_t default_reclaim(void) { return ORV_OK; }
/* The stripe width of the file's layout (0: none to tell). */
static orv_uint64_t layout_stripe_width(orv_fs_client_cache_orvnode_t *node)
{
    orv_uint64_t width = 0;
    // With a width of 0, lookup leaves the start of a write request where it is.
    return orv_sam_stripe_width(&node->attribs.layout_hdr, &width) == ORV_OK ? width : 0;
}
static orv_uint32_t map_capacity_flags(const orv_sm_map_cap_t *map) { return map->flags & 0x6; }
/* A capability's map brings the file's stored layout and component count
 * up (attribute lock held). */
static void map_layout_update(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_t *cap, orv_bool_t *changed)
{
    // The component count goes through a 16-bit local because the update takes a pointer to that
    // type, and is written back whether or not anything changed. The number of changes ends up in
    // c; changed may be null, as it is when insert attaches a map.
    orv_uint16_t count = (orv_uint16_t)node->attr.comp_count;
    orv_uint32_t c = 0;
    orv_sam_update_comp_info(&cap->map_and_caps.map, nullptr, &node->attribs.layout_hdr, &count, &c);
    node->attr.comp_count = count;
    if (changed != nullptr)
        *changed = c != 0 ? ORV_TRUE : ORV_FALSE;
}

static const orv_fs_client_cap_ops_t cap_cache_default_ops = {
    default_deprecate, default_scrub,       default_timer_add,  default_timer_remove,
    default_reclaim,   layout_stripe_width, map_capacity_flags, map_layout_update};
static orv_fs_client_cap_ops_t cap_cache_ops = cap_cache_default_ops;

void orv_fs_client_cap_set_ops(const orv_fs_client_cap_ops_t *o)
{
    // The table is copied, so the caller's struct need not outlive the call; null brings the
    // defaults back. The hooks are called without a null check, so a caller that replaces only
    // some entries should start from the default table. No lock is taken here.
    cap_cache_ops = o != nullptr ? *o : cap_cache_default_ops;
}
orv_fs_client_cap_ops_t orv_fs_client_cap_default_ops(void) { return cap_cache_default_ops; }
orv_fs_client_cap_ops_t orv_fs_client_cap_get_ops(void) { return cap_cache_ops; }

/* ---- the orvnode's lists (next = head, prev = tail) --------------------------- */

static orv_fs_client_cap_t *cap_of(void *p) { return static_cast<orv_fs_client_cap_t *>(p); }

// Both lists of a node use the same link in the record, so a capability can be on only one of them
// at a time and must be detached before it is put on the other. In an empty list the head and the
// tail both become cap.
static void node_list_insert(orv_list_dl_t *list, orv_fs_client_cap_t *cap, bool at_head)
{
    if (at_head) {
        cap->orvnode_link.prev = nullptr;
        cap->orvnode_link.next = list->next;
        if (list->next != nullptr)
            cap_of(list->next)->orvnode_link.prev = cap;
        else
            list->prev = cap;
        list->next = cap;
    } else {
        cap->orvnode_link.next = nullptr;
        cap->orvnode_link.prev = list->prev;
        if (list->prev != nullptr)
            cap_of(list->prev)->orvnode_link.next = cap;
        else
            list->next = cap;
        list->prev = cap;
    }
}

// The list must be the one cap is on: when cap is first or last, the list's own head or tail is
// rewritten.
static void node_list_remove(orv_list_dl_t *list, orv_fs_client_cap_t *cap)
{
    if (cap->orvnode_link.prev != nullptr)
        cap_of(cap->orvnode_link.prev)->orvnode_link.next = cap->orvnode_link.next;
    else
        list->next = cap->orvnode_link.next;
    if (cap->orvnode_link.next != nullptr)
        cap_of(cap->orvnode_link.next)->orvnode_link.prev = cap->orvnode_link.prev;
    else
        list->prev = cap->orvnode_link.prev;
    // Cleared links keep a detached record from pointing at its old neighbours.
    cap->orvnode_link.next = cap->orvnode_link.prev = nullptr;
}

/* ---- memory --------------------------------------------------------------------- */

void orv_fs_client_cap_memory_charge(orv_int64_t bytes)
{
    // Takes both charges and refunds, the latter as negative values. Each record is charged once
    // for its own size and once more for its map, and both are refunded when it goes.
    orv_fs_client_cap_memory.used += bytes;
    // A refund larger than the charges is logged and the total set back to 0, so later comparisons
    // with the maximum start from a sane value.
    if (orv_fs_client_cap_memory.used < 0) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: memory accounting problem %s:%d\n", __FILE__, __LINE__);
        orv_fs_client_cap_memory.used = 0;
    }
    if (orv_fs_client_cap_memory.used > orv_fs_client_cap_memory.highwater)
        orv_fs_client_cap_memory.highwater = orv_fs_client_cap_memory.used;
}

/* ---- records ---------------------------------------------------------------------- */

orv_status_t orv_fs_client_cap_allocate(orv_fs_client_cap_t **out, orv_uint32_t action_mask)
{
    // The caller holds the lists lock, since the all list and the counters change here. If the
    // freelist has nothing to give, *out is null and the result is 5.
    auto *cap = static_cast<orv_fs_client_cap_t *>(orv_freelist_get(orv_fs_client_cap_freelist));
    *out = cap;
    if (cap == nullptr)
        return 5;
    // The memset would wipe the initialised spinlock, so it is carried across in a local.
    orv_spinlock_t lock = cap->spinlock; /* made once by the freelist */
    memset(static_cast<void *>(cap), 0, sizeof(*cap));
    cap->spinlock = lock;
    // A new record starts write-locked with one reference that belongs to the caller. Insert
    // resets both, because it caches the record without a holder.
    cap->flags = ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    cap->refcnt = 1;
    // The write bits of this mask fix the record's kind for life: they choose the counter below,
    // the end of the list it joins and the way it is freed.
    cap->map_and_caps.action_mask = action_mask;
    orv_list_dl_insert_at_tail(&orv_fs_client_cap_all_list, cap);
    orv_fs_client_cap_outstanding_count++;
    orv_fs_client_cap_memory_charge(sizeof(*cap));
    if (orv_fs_client_cap_is_write(cap))
        orv_fs_client_cap_opstats.num_wcaps_in_cache++;
    else
        orv_fs_client_cap_opstats.num_rcaps_in_cache++;
    return ORV_OK;
}

void orv_fs_client_cap_deallocate(orv_fs_client_cap_t *cap, orv_status_t status)
{
    // The map goes first, while cap->orvnode is still set, because detaching it lowers the node's
    // write counts. Detaching leaves the action mask alone, so the kind test below still picks the
    // counter that allocate raised.
    orv_fs_client_cap_detach_map_caps(cap);
    orv_fs_client_cap_memory_charge(-(orv_int64_t)sizeof(*cap));
    if (orv_fs_client_cap_is_write(cap))
        orv_fs_client_cap_opstats.num_wcaps_in_cache--;
    else
        orv_fs_client_cap_opstats.num_rcaps_in_cache--;
    // The node is remembered in a local because the record loses its pointer and then goes back to
    // the freelist, after which cap must not be touched.
    orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    // The status matters only for a capability on the deprecated list, where a failure is latched
    // on the node for its waiters.
    orv_fs_client_cap_detach_orvnode(status, cap);
    cap->orvnode = nullptr;
    orv_list_dl_remove(&orv_fs_client_cap_all_list, cap);
    orv_fs_client_cap_outstanding_count--;
    orv_freelist_put(orv_fs_client_cap_freelist, cap);
    bool free_decided = false;
    if (node != nullptr) {
        orv_spinlock_lock(&node->spinlock); /* its flags change under it */
        free_decided = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_CAP_FREE_DECIDED) != 0;
        orv_spinlock_unlock(&node->spinlock);
    }
    // Once should_i_free_orvnode has marked the node and found capabilities left, the duty to free
    // it falls to the deallocate that empties both lists.
    if (free_decided && node->cap_list.next == nullptr && node->deprecated_cap_list.next == nullptr) {
        // The lists lock is dropped around the freeing of the node and then taken again. A caller
        // therefore can't rely on list pointers, or on the node, that it held before calling
        // deallocate.
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_fs_client_orvnode_freeing(node, 0);
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    }
}

void orv_fs_client_cap_attach_orvnode(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_t *cap,
                                      orv_uint32_t where)
{
    if (cap->orvnode != node) /* a move between the lists keeps it: others read it unlocked */
        cap->orvnode = node;
    // Write capabilities go in at the head and read ones at the tail, which keeps the order that
    // the walks in lookup and hint_usage rely on.
    bool head = orv_fs_client_cap_is_write(cap);
    orv_spinlock_lock(&cap->spinlock);
    // The bit records which list holds the capability; detach reads it to know where to unlink.
    cap->flags |= where == ORV_FS_CLIENT_CAP_ON_CAP_LIST ? ORV_FS_CLIENT_CAP_F_ON_CAP_LIST
                                                         : ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST;
    orv_spinlock_unlock(&cap->spinlock);
    if (where == ORV_FS_CLIENT_CAP_ON_CAP_LIST)
        node_list_insert(&node->cap_list, cap, head);
    else
        node_list_insert(&node->deprecated_cap_list, cap, head);
}

void orv_fs_client_cap_detach_orvnode(orv_status_t status, orv_fs_client_cap_t *cap)
{
    // Takes the capability off whichever list its flags name but leaves cap->orvnode set, so it
    // can be attached to the other list. Leaving the cap list wakes nobody; leaving the deprecated
    // list latches the status and may wake waiters.
    orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    if (node == nullptr)
        return;
    /* The list bits change under both the lists lock and the spin lock. */
    const orv_uint32_t where = orv_fs_client_cap_flags(cap);
    if (where & ORV_FS_CLIENT_CAP_F_ON_CAP_LIST) {
        node_list_remove(&node->cap_list, cap);
        orv_spinlock_lock(&cap->spinlock);
        cap->flags &= ~ORV_FS_CLIENT_CAP_F_ON_CAP_LIST;
        orv_spinlock_unlock(&cap->spinlock);
        return;
    }
    if (!(where & ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST))
        return;
    node_list_remove(&node->deprecated_cap_list, cap);
    orv_spinlock_lock(&cap->spinlock);
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST;
    orv_spinlock_unlock(&cap->spinlock);
    orv_spinlock_lock(&node->spinlock);
    // An error outranks a retry: 6901 is latched only if no error is latched yet, and any other
    // failure sets the error and clears the retry. If three capabilities leave with 6901, another
    // failure and 6901 again, the error latch remains and the waiters get 6566.
    if (status == 6901) {
        if (!(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_END_WRITE_ERROR_LATCH))
            node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_END_WRITE_RETRY_LATCH;
    } else if (status != ORV_OK) {
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_END_WRITE_ERROR_LATCH;
        node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_END_WRITE_RETRY_LATCH;
    }
    // The latches gather results until the deprecated list is empty. The combined result is read
    // before they are cleared, so the waiters get it and the next round starts with none.
    const bool emptied = node->deprecated_cap_list.next == nullptr;
    /* The waiters see what the list's end writes latched. */
    const orv_status_t latched = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_END_WRITE_ERROR_LATCH)   ? 6566
                                 : (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_END_WRITE_RETRY_LATCH) ? 6901
                                                                                                     : ORV_OK;
    if (emptied)
        node->fs_flags &=
            ~(ORV_FS_CLIENT_ORVNODE_F_END_WRITE_ERROR_LATCH | ORV_FS_CLIENT_ORVNODE_F_END_WRITE_RETRY_LATCH);
    orv_spinlock_unlock(&node->spinlock);
    // The waiters are prepared and woken after the node's spinlock is released, and only by the
    // capability that left the list empty.
    if (emptied) {
        orv_fs_client_cap_prepare_dcop_waiters_for_wakeup(node, ORV_FALSE, latched,
                                                          ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DETACH_ORVNODE_DCOP_WAITER);
        orv_cond_broadcast(&orv_fs_client_cap_lists_cond);
    }
}

/* ---- maps ------------------------------------------------------------------------------ */

static bool range_fits(orv_uint64_t offset, orv_uint64_t length)
{
    // Subtracting from the maximum avoids the overflow that offset + length could have. With an
    // offset of 10 below the maximum, a length of 10 fits and 11 does not. The all-ones length
    // fits with any offset.
    return length == kAllOnes || length <= kAllOnes - offset;
}

orv_status_t orv_fs_client_cap_attach_map_caps(orv_fs_client_cap_t *cap, orv_sm_map_cap_t *map, orv_uint64_t write_id,
                                               orv_sec_ucreds_t *ucreds, orv_bool_t *layout_changed)
{
    // Moves a map into a record that has none; a map already attached would be overwritten without
    // being freed. The range is checked before anything changes, so on 6563 the caller still owns
    // the parts of its map. The lists lock must be held for the memory accounting.
    if (layout_changed != nullptr)
        *layout_changed = ORV_FALSE;
    if (!range_fits(map->offset, map->length)) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: map range passes the largest object offset\n");
        return ORV_FS_CLIENT_E_CAP_LOAD_FAILED;
    }
    // The sizes serve only the accounting, so failing to work one out counts as 0 and does not
    // stop the attach. The sum is stored in mem_size, and detach refunds that same number.
    size_t secs_size = 0, map_size = 0;
    if (orv_sm_sec_a_get_size_core(&map->secs, &secs_size) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: error calculating sm_sec_a' size\n");
        secs_size = 0;
    }
    if (orv_agg_full_map_t_get_size_core(&map->map, &map_size) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: error calculating map's size\n");
        map_size = 0;
    }
    orv_spinlock_lock(&cap->spinlock);
    /* The record keeps the kind it was made as (its lists and counters
     * depend on it), whatever storage actions the map names. */
    const orv_uint32_t kind = cap->map_and_caps.action_mask & ORV_FS_CLIENT_CAP_ACTIONS_WRITE;
    // This copies the struct but not the arrays it points to; for a moment both maps share them,
    // until the caller's pointers are cleared at the end.
    cap->map_and_caps = *map;
    cap->map_and_caps.action_mask = (map->action_mask & ~ORV_FS_CLIENT_CAP_ACTIONS_WRITE) | kind;
    cap->mem_size = (orv_uint32_t)(secs_size + map_size);
    cap->off_plus_len = 0;
    cap->bytes_written = 0;
    cap->flags |= ORV_FS_CLIENT_CAP_F_MAP_ATTACHED;
    cap->generation++;
    orv_spinlock_unlock(&cap->spinlock);
    orv_fs_client_cap_memory_charge(cap->mem_size);
    orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    // The write count is raised only if the record already has its node, and detach lowers it
    // under the same condition. So the node must be set before the map is attached and stay set
    // until it is detached.
    if (orv_fs_client_cap_is_write(cap)) {
        orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
        if (node != nullptr)
            node->u.file.write_caps++;
        orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
        cap->write_id = write_id;
        // The capability holds its own reference to the credentials, which detach_map_caps drops.
        // Null is allowed.
        if (ucreds != nullptr)
            orv_sec_ucreds_take(ucreds);
        cap->ucreds = ucreds;
    } else {
        cap->ucreds = nullptr;
        cap->write_id = 0;
        const orv_agg_comp_obj_a &comps = cap->map_and_caps.map.components;
        // The hint takes the device ids of the first two components that have bit 0 of comp_flags
        // set. With ids 7, 8, 9 and flags 1, 0, 1 it becomes {7, 9}. With one such component the
        // second slot is 0, and with none the old hint stays.
        if (node != nullptr && comps.size > 1) {
            orv_uint64_t hint[2] = {0, 0};
            orv_uint32_t n = 0;
            for (orv_uint32_t i = 0; i < comps.size && n < 2; i++)
                if (comps.data[i].comp_flags & 1)
                    hint[n++] = comps.data[i].dev_id;
            if (n > 0) {
                /* A fetch copies the hint under the node's lock. */
                orv_spinlock_lock(&node->spinlock);
                memcpy(node->map_hint, hint, sizeof(hint));
                orv_spinlock_unlock(&node->spinlock);
            }
        }
    }
    if (node != nullptr && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        // The layout hook needs the attribute lock. It is a mutex, so it is taken here, after the
        // spinlocks have been let go.
        orv_mutex_lock(&node->attribs.lock);
        cap_cache_ops.update_layout_info(node, cap, layout_changed);
        orv_mutex_unlock(&node->attribs.lock);
    }
    /* The out-of-line parts are the capability's now. */
    map->map.components.size = 0;
    map->map.components.data = nullptr;
    map->secs.size = 0;
    map->secs.data = nullptr;
    return ORV_OK;
}

void orv_fs_client_cap_detach_map_caps(orv_fs_client_cap_t *cap)
{
    // The bit is tested and cleared in one hold of the spinlock, so a second call finds it clear
    // and returns, and the memory is refunded and freed once.
    orv_spinlock_lock(&cap->spinlock);
    const bool attached = (cap->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED) != 0;
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_MAP_ATTACHED;
    orv_spinlock_unlock(&cap->spinlock);
    if (!attached)
        return;
    orv_fs_client_cap_memory_charge(-(orv_int64_t)cap->mem_size);
    cap->mem_size = 0;
    orv_sm_sec_a_free(&cap->map_and_caps.secs);
    orv_agg_full_map_t_free(&cap->map_and_caps.map);
    // The action mask, offset and length are left as they were; deallocate still needs the mask to
    // tell a write capability from a read one.
    memset(&cap->map_and_caps.map, 0, sizeof(cap->map_and_caps.map));
    cap->map_and_caps.secs = {};
    cap->map_and_caps.handle = 0;
    cap->map_and_caps.flags = 0;
    cap->off_plus_len = 0;
    cap->bytes_written = 0;
    // The rest undoes what attach did for write capabilities only: the credentials and the node's
    // counts.
    if (!orv_fs_client_cap_is_write(cap))
        return;
    orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    orv_sec_ucreds_t *ucreds = cap->ucreds;
    if (node != nullptr) {
        orv_spinlock_lock(&node->spinlock);
        cap->ucreds = nullptr;
        if (cap->flags & ORV_FS_CLIENT_CAP_F_ORVNODE_WRITER)
            node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP;
        orv_spinlock_unlock(&node->spinlock);
    } else {
        cap->ucreds = nullptr;
    }
    // The reference is dropped through the local pointer, after the record's own pointer is
    // cleared and the spinlock released.
    if (ucreds != nullptr)
        orv_sec_ucreds_drop(&ucreds);
    if (node == nullptr)
        return;
    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    node->u.file.write_caps--;
    orv_fs_client_cap_state_t *resume = nullptr;
    // The issued bit says that this capability is counted in the node's end_writes. It is cleared
    // as it is read, so the count goes down at most once for it.
    orv_spinlock_lock(&cap->spinlock);
    const bool issued = (cap->flags & ORV_FS_CLIENT_CAP_F_END_WRITE_ISSUED) != 0;
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_END_WRITE_ISSUED;
    orv_spinlock_unlock(&cap->spinlock);
    if (issued) {
        // The last end write in flight wakes the threads on the condition and also takes one
        // parked waiter off the node.
        if (--node->u.file.end_writes == 0) {
            orv_cond_broadcast(&orv_fs_client_cap_inflight_end_write_cond);
            resume = orv_fs_client_cap_take_inflight_end_write_waiter(node);
        }
    }
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
    // The parked waiter is resumed only after the accounting lock is released, so its continuation
    // does not run under that lock.
    if (resume != nullptr)
        orv_fs_client_cap_resume_inflight_end_write_waiter(resume);
}

/* ---- lookup ------------------------------------------------------------------------------ */

orv_status_t orv_fs_client_cap_lookup(orv_fs_client_cache_orvnode_t *node, const orv_fs_client_cap_request_t *req,
                                      orv_uint32_t flags, orv_uint64_t *out_offset, orv_uint64_t *out_length,
                                      orv_fs_client_cap_t **out_cap)
{
    // Looks for a cached capability that covers the request. The lists lock must be held. With
    // out_cap the match comes back with a reference that the caller must release; without it
    // nothing is pinned. The answer is 0 for a hit, 6562 for a match whose map is not attached
    // yet, 6560 for a miss, 6561 for an overlap found by a probe, or 6569 when the count is full.
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lookup);
    if (out_cap != nullptr)
        *out_cap = nullptr;
    orv_uint64_t O = req->offset, L = req->length;
    const orv_uint32_t W = req->action_mask & ORV_FS_CLIENT_CAP_ACTIONS_WRITE;
    const bool forwards = W != 0;
    /* A write inside the first stripe needs a capability from offset 0. */
    if (W != 0 && O != 0) {
        // The end stays put while the start moves to 0. With a stripe width of 64, a write at 16
        // of length 8 becomes offset 0, length 24. A length "to the end" stays as it is.
        orv_uint64_t S = cap_cache_ops.stripe_width(node);
        if (S != 0 && O < S) {
            L = (L == kAllOnes) ? kAllOnes : O + L;
            O = 0;
        }
    }
    orv_fs_client_cap_t *match = nullptr;
    bool loading = false;
    orv_status_t answer = ORV_FS_CLIENT_E_CAP_MISS;
    orv_uint64_t probe_offset = 0, probe_length = 0;
    bool probe_stop = false;
    bool too_many_refs = false, first_ref = false;

// O and L keep what earlier merges added, so a restarted walk compares against the grown range.
restart:
    // Writes start at the head, where the write capabilities are; other requests start at the
    // tail, so they meet the newest read capability first.
    for (orv_fs_client_cap_t *c = cap_of(forwards ? node->cap_list.next : node->cap_list.prev); c != nullptr;) {
        // The neighbour is read before the deprecate hook can move c to another list and change
        // its links.
        orv_fs_client_cap_t *next = cap_of(forwards ? c->orvnode_link.next : c->orvnode_link.prev);
        orv_spinlock_lock(&c->spinlock);
        const orv_uint32_t cf = c->flags;
        const orv_uint64_t co = c->map_and_caps.offset, cl = c->map_and_caps.length;
        const bool cwrite = orv_fs_client_cap_is_write(c);
        bool is_match = false, overlap = false;
        bool c_loading = false;
        // A retired or freeing capability may still be on the list but takes no new holders.
        if (cf & (ORV_FS_CLIENT_CAP_F_RETIRE | ORV_FS_CLIENT_CAP_F_FREEING))
            goto next_cap;
        // A record without a map counts only for callers that ask for loading ones; a match with
        // it is reported as 6562 in place of 0.
        if (!(cf & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)) {
            if (!(flags & ORV_FS_CLIENT_CAP_LOOKUP_LOADING))
                goto next_cap;
            c_loading = true;
        }
        // With the write hint any live write capability will do, whatever its range or actions.
        if ((flags & ORV_FS_CLIENT_CAP_LOOKUP_WRITE_HINT) && cwrite) {
            is_match = true;
            goto decided;
        }
        if (req->action_mask == 0) {
            is_match = true;
            goto decided;
        }
        // All the wanted actions must be granted; a capability with only some of them is passed
        // over.
        if ((c->map_and_caps.action_mask & req->action_mask) != req->action_mask)
            goto next_cap;
        {
            // The range as grown so far is compared, not the one in the request, so a capability
            // that covered the original range may no longer cover the merged one.
            const orv_uint64_t o = O, l = L;
            /* A wanted range past the end of the address space matches
             * nothing (the offered ones were refused when cached). */
            if (!range_fits(o, l) || !range_fits(co, cl))
                goto next_cap;
            // The range is ignored when no wanted action depends on it, or when the capability
            // spans the whole object.
            if (!(req->action_mask & ORV_FS_CLIENT_CAP_ACTIONS_RANGED) || (cl == kAllOnes && co == 0)) {
                is_match = true;
                goto decided;
            }
            // A capability that runs to the end covers any request starting at or after its
            // offset, even one to the end. A bounded one must contain the request at both ends, so
            // it can't satisfy a request to the end.
            if (cl == kAllOnes) {
                if (co <= o) {
                    is_match = true;
                    goto decided;
                }
            } else if (l != kAllOnes && o >= co && o + l <= co + cl) {
                is_match = true;
                goto decided;
            }
            /* Partial cover. */
            if (!cwrite || (flags & ORV_FS_CLIENT_CAP_LOOKUP_NO_MERGE) || cl == kAllOnes)
                goto next_cap;
            // The request grows to take in each write capability it partly overlaps. Wanting 100
            // to 150, a capability for 80 to 120 makes it offset 80, length 70; one for 120 to 200
            // makes it offset 100, length 100; one for 110 to 130 lies inside and changes nothing.
            const orv_uint64_t e = (l == kAllOnes) ? kAllOnes : o + l, ce = co + cl;
            if (co <= o && o < ce) {
                overlap = true;
                L = (L == kAllOnes) ? kAllOnes : O + L - co;
                O = co;
            } else if (o < co && co < e && e <= ce) {
                overlap = true;
                L = ce - O;
            } else if (o <= co && ce <= e) {
                overlap = true;
            }
        }
    decided:
        if (is_match) {
            match = c;
            loading = c_loading;
            /* The caller's reference, in the same hold of the spinlock. */
            if (out_cap != nullptr) {
                // At the largest count another reference would wrap to 0 and let the record be
                // freed under its holders, so the lookup fails with 6569 and leaves *out_cap null.
                too_many_refs = c->refcnt == 0xFFFFFFFFu;
                if (!too_many_refs)
                    first_ref = c->refcnt++ == 0;
            }
            orv_spinlock_unlock(&c->spinlock);
            break;
        }
        if (overlap) {
            // The spinlock must be released first, because the deprecate hook takes it itself.
            orv_spinlock_unlock(&c->spinlock);
            answer = ORV_FS_CLIENT_E_CAP_OVERLAP;
            // A probe changes nothing in the cache: it stops at the first overlapping capability
            // and reports that one's range.
            if (flags & ORV_FS_CLIENT_CAP_LOOKUP_PROBE) {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lookup_miss_overlap_cw);
                probe_offset = co;
                probe_length = cl;
                probe_stop = true;
                break;
            }
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lookup_miss_overlap);
            answer = ORV_FS_CLIENT_E_CAP_MISS;
            // The overlapping capability is retired so that one with the merged range can replace
            // it. A true result means the lists lock was dropped, so c and next may be gone and
            // the walk starts over.
            if (cap_cache_ops.deprecate(c, 0x10008))
                goto restart;
            c = next;
            continue;
        }
    next_cap:
        orv_spinlock_unlock(&c->spinlock);
        c = next;
    }

    if (probe_stop) {
        if (out_offset != nullptr)
            *out_offset = probe_offset;
        if (out_length != nullptr)
            *out_length = probe_length;
        return ORV_FS_CLIENT_E_CAP_OVERLAP;
    }
    // On a miss the caller gets the widened and merged range, which is the one to ask for so that
    // the new capability takes the place of the retired ones.
    if (out_offset != nullptr)
        *out_offset = O;
    if (out_length != nullptr)
        *out_length = L;
    if (match == nullptr) {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lookup_miss);
        return answer;
    }
    if (out_cap != nullptr) {
        if (too_many_refs)
            return ORV_FS_CLIENT_E_CAP_TOO_MANY_REFS;
        // Only going from unused to used moves the capability to the tail of the all list; further
        // references leave it where it is.
        if (first_ref) {
            orv_list_dl_remove(&orv_fs_client_cap_all_list, match);
            orv_list_dl_insert_at_tail(&orv_fs_client_cap_all_list, match);
        }
        *out_cap = match;
    }
    // A probe that hits reports the whole range of the capability, not the part that was asked
    // for.
    if (flags & ORV_FS_CLIENT_CAP_LOOKUP_PROBE) {
        if (out_offset != nullptr)
            *out_offset = match->map_and_caps.offset;
        if (out_length != nullptr)
            *out_length = match->map_and_caps.length;
    }
    return loading ? ORV_FS_CLIENT_E_CAP_LOADING : ORV_OK;
}

orv_status_t orv_fs_client_cap_is_cache_hit(orv_fs_client_cache_orvnode_t *node,
                                            const orv_fs_client_cap_request_t *req)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // With no reference taken, the answer can be out of date once the lock is dropped. Without the
    // probe flag, a write request that misses still retires the write capabilities it partly
    // overlaps.
    orv_status_t rc = orv_fs_client_cap_lookup(node, req, 0, nullptr, nullptr, nullptr);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return rc;
}

orv_status_t orv_fs_client_cap_cw_probe(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_request_t *req)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    const orv_uint32_t flags = ORV_FS_CLIENT_CAP_LOOKUP_LOADING | ORV_FS_CLIENT_CAP_LOOKUP_PROBE;
    // The request is both input and output. This works because lookup copies the offset and length
    // before it writes the results. Afterwards req holds the range of the match or of the
    // overlapping capability, or on a miss the wanted range, possibly widened to the stripe start.
    orv_status_t rc = orv_fs_client_cap_lookup(node, req, flags, &req->offset, &req->length, nullptr);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // A capability still waiting for its map is good enough for the probe.
    return rc == ORV_FS_CLIENT_E_CAP_LOADING ? ORV_OK : rc;
}

orv_bool_t orv_fs_client_cap_list_has_cap(const orv_list_dl_t *list, orv_uint32_t kind)
{
    // Kind 2 asks for a write capability and searches from the head, kind 1 for a read one and
    // searches from the tail. With the list order kept, the first record looked at settles it. Any
    // other kind gives false.
    if (kind == 2) {
        for (orv_fs_client_cap_t *c = cap_of(list->next); c != nullptr; c = cap_of(c->orvnode_link.next))
            if (orv_fs_client_cap_is_write(c))
                return ORV_TRUE;
    } else if (kind == 1) {
        for (orv_fs_client_cap_t *c = cap_of(list->prev); c != nullptr; c = cap_of(c->orvnode_link.prev))
            if (!orv_fs_client_cap_is_write(c))
                return ORV_TRUE;
    }
    return ORV_FALSE;
}

/* ---- insert -------------------------------------------------------------------------------- */

orv_status_t _orv_fs_client_cap_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                       orv_sm_map_cap_t *map, orv_timespec_sec_t expiry_sec, orv_uint64_t write_id)
{
    // Caches a capability from a file-manager reply, with no references, so the first lookup takes
    // it from 0 to 1. On success the record takes over the map's arrays, except for a CW callback,
    // where nothing is cached and the map is left untouched. The caller must not hold the lists
    // lock.
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_insert);
    orv_spinlock_lock(&node->spinlock);
    // The callback type is read once, and this one value decides both whether to cache and which
    // flags to set below.
    orv_fm_cb_type_t cb_type = node->callback.cb_type;
    orv_spinlock_unlock(&node->spinlock);
    if (cb_type == ORV_FM_CB_TYPE_CW)
        return ORV_OK;
    // Each component needs its own security entry, so the two arrays must be equal in size and not
    // empty. The range is checked here, before a record is allocated for it.
    if (map->map.components.size == 0 || map->secs.size == 0 || map->map.components.size != map->secs.size ||
        !range_fits(map->offset, map->length)) {
        orv_log(ORV_LOG_WARNING, 2, "%llx.%llx.%llx: bad arrival cap from FM. \n",
                (unsigned long long)node->obj_id.dev_id, (unsigned long long)node->obj_id.obj_id,
                (unsigned long long)node->obj_id.grp_id);
        return ORV_FS_CLIENT_E_CAP_LOAD_FAILED;
    }
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        orv_mutex_lock(&node->attribs.lock);
        // A map with fewer components than the file is known to have is out of date: with a count
        // of 3, a map of 2 is refused with 6567 and one of 3 or more is taken. A count of 0 means
        // none is known yet, and the test is skipped.
        bool stale = node->attr.comp_count != 0 && map->map.components.size < node->attr.comp_count;
        orv_mutex_unlock(&node->attribs.lock);
        if (stale) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_insert__stale_cap);
            return ORV_FS_CLIENT_E_CAP_STALE_MAP;
        }
    }
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // The maximum is a soft limit. Reclaim runs once without the lists lock, and usage is not
    // checked again afterwards, so only a failing reclaim stops the insert.
    if (orv_fs_client_cap_memory.used > orv_fs_client_cap_memory.max) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_status_t rc = cap_cache_ops.reclaim();
        if (rc != ORV_OK)
            return rc;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    }
    orv_fs_client_cap_t *cap = nullptr;
    if (orv_fs_client_cap_allocate(&cap, map->action_mask) != ORV_OK) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return 5;
    }
    // Drops the write lock and the reference that allocate gave, as the record goes into the cache
    // with no holder.
    cap->flags = 0;
    cap->refcnt = 0;
    // The node must be attached before the map, because attach_map_caps finds the write count, the
    // hint and the layout through cap->orvnode.
    orv_fs_client_cap_attach_orvnode(node, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
    orv_fs_client_cap_attach_map_caps(cap, map, write_id, ucreds, nullptr);
    cap_cache_ops.timer_add(cap, expiry_sec);
    _orv_fs_client_cap_sanity_check_light(cap, ORV_FILE_LINE);
    orv_spinlock_lock(&cap->spinlock);
    if (cb_type == ORV_FM_CB_TYPE_EX)
        cap->flags |= ORV_FS_CLIENT_CAP_F_EX_MODE;
    // A capability marked this way serves its current users and is freed when the last one
    // releases it. That applies if bit 0 of the map's flags is set, if the node has no callback,
    // or for a write capability under an RW callback.
    if ((cap->map_and_caps.flags & 1) || cb_type == ORV_FM_CB_TYPE_NONE ||
        (cb_type == ORV_FM_CB_TYPE_RW && orv_fs_client_cap_is_write(cap)))
        cap->flags |= ORV_FS_CLIENT_CAP_F_NO_CACHE;
    orv_spinlock_unlock(&cap->spinlock);
    // The node learns that it has a write capability, and the capability is marked so that
    // detaching its map clears the node's bit again. The two spinlocks are taken one after the
    // other, not nested.
    if (orv_fs_client_cap_is_write(cap)) {
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP;
        orv_spinlock_unlock(&node->spinlock);
        orv_spinlock_lock(&cap->spinlock);
        cap->flags |= ORV_FS_CLIENT_CAP_F_ORVNODE_WRITER;
        orv_spinlock_unlock(&cap->spinlock);
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return ORV_OK;
}

/* ---- release and hints ------------------------------------------------------------------------ */

void orv_fs_client_cap_release(orv_fs_client_cap_t *cap, orv_uint32_t hints)
{
    // Gives back one reference and applies the hints. The caller must not hold the lists lock and
    // must not use cap afterwards, since this may have been the last reference.
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_spinlock_lock(&cap->spinlock);
    ORV_ASSERT(cap->refcnt > 0);
    cap->refcnt--;
    const bool write = orv_fs_client_cap_is_write(cap);
    // Each retire hint acts only on its own kind. With other holders left, the capability stays
    // alive but lookups pass it over.
    if ((write && (hints & ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP)) ||
        (!write && (hints & ORV_FS_CLIENT_CAP_RELEASE_RETIRE_RCAP)))
        cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE;
    if (hints & ORV_FS_CLIENT_CAP_RELEASE_NO_EX_ATTRS)
        cap->flags |= ORV_FS_CLIENT_CAP_F_NO_EX_ATTRS;
    if (hints & ORV_FS_CLIENT_CAP_RELEASE_NO_CACHE)
        cap->flags |= ORV_FS_CLIENT_CAP_F_NO_CACHE;
    if (hints & ORV_FS_CLIENT_CAP_RELEASE_SAM_ERROR)
        cap->flags |= ORV_FS_CLIENT_CAP_F_SAM_ERROR;
    bool scrub = false, free_now = false;
    if (cap->refcnt == 0) {
        // At the last reference, a record that has no map is of no use to later lookups and is
        // retired. The "last" hint for write capabilities takes effect only here, so it does
        // nothing while others still hold one.
        if (!(cap->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED) ||
            (write && (hints & ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP_LAST)))
            cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE;
        // A capability that is neither retired nor marked no-cache stays on the list with a count
        // of 0, ready for the next lookup. Setting the freeing bit under the spinlock claims the
        // record, so no other path frees it too.
        if ((cap->flags & (ORV_FS_CLIENT_CAP_F_RETIRE | ORV_FS_CLIENT_CAP_F_NO_CACHE)) &&
            !(cap->flags & ORV_FS_CLIENT_CAP_F_FREEING)) {
            if (hints & ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC)
                cap->flags |= ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC;
            cap->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
            // A write capability with a map goes through the scrub hook; a read one, or one
            // without a map, can be freed right here. A read capability released with hint 0x1 at
            // a count of 1 is retired, claimed and deallocated in this one call.
            if (write && (cap->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED))
                scrub = true;
            else
                free_now = true;
        }
    }
    orv_spinlock_unlock(&cap->spinlock);
    // The timer is removed while the record is still valid, before either way of freeing it.
    if (scrub || free_now)
        cap_cache_ops.timer_remove(cap);
    if (free_now)
        orv_fs_client_cap_deallocate(cap, ORV_OK);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // The scrub hook runs without the lists lock. Until it frees the record, the freeing bit keeps
    // lookups away from it.
    if (scrub)
        cap_cache_ops.scrub(cap);
}

void orv_fs_client_cap_used(orv_fs_client_cap_t *cap)
{
    orv_spinlock_lock(&cap->spinlock);
    cap->flags |= ORV_FS_CLIENT_CAP_F_USED;
    orv_spinlock_unlock(&cap->spinlock);
}

void orv_fs_client_cap_mark_as_having_parity_dirty(orv_fs_client_cap_t *cap)
{
    orv_spinlock_lock(&cap->spinlock);
    cap->flags |= ORV_FS_CLIENT_CAP_F_PARITY_DIRTY;
    orv_spinlock_unlock(&cap->spinlock);
}

// The lists lock must be held, because the all list is shared by the capabilities of all nodes.
static void to_all_tail(orv_fs_client_cap_t *cap)
{
    orv_list_dl_remove(&orv_fs_client_cap_all_list, cap);
    orv_list_dl_insert_at_tail(&orv_fs_client_cap_all_list, cap);
}

/* Whether the cap is retired; its flags change under its spinlock (lists
 * lock held, as the lock order asks). */
static bool retired(orv_fs_client_cap_t *cap)
{
    orv_spinlock_lock(&cap->spinlock);
    const bool r = (cap->flags & ORV_FS_CLIENT_CAP_F_RETIRE) != 0;
    orv_spinlock_unlock(&cap->spinlock);
    return r;
}

void _orv_fs_client_cap_hint_usage(orv_fs_client_cache_orvnode_t *node, orv_uint32_t kind)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    if (node->cap_list.next != nullptr) {
        if (kind == 1) {
            // The tail is the newest read capability if there is one, since reads follow writes; a
            // write at the tail means the node has no read capability. Only this one is moved.
            orv_fs_client_cap_t *c = cap_of(node->cap_list.prev);
            if (!orv_fs_client_cap_is_write(c) && !retired(c))
                to_all_tail(c);
        } else if (kind == 2) {
            // Every live write capability is moved. Moving changes only the link of the all list,
            // so the walk along the node's list is not disturbed.
            for (orv_fs_client_cap_t *c = cap_of(node->cap_list.next); c != nullptr;
                 c = cap_of(c->orvnode_link.next))
                if (orv_fs_client_cap_is_write(c) && !retired(c))
                    to_all_tail(c);
        }
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

orv_bool_t orv_fs_client_cap_should_i_free_orvnode(orv_fs_client_cache_orvnode_t *node)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_spinlock_lock(&node->spinlock);
    // The mark and the emptiness test happen in one hold of the lists lock, so exactly one side
    // frees the node: the caller if this returns true, otherwise the deallocate that later empties
    // the lists.
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_CAP_FREE_DECIDED;
    bool empty = node->cap_list.next == nullptr && node->deprecated_cap_list.next == nullptr;
    orv_spinlock_unlock(&node->spinlock);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return empty;
}

/* ---- the light check ------------------------------------------------------------------------------ */

void _orv_fs_client_cap_sanity_check_light(orv_fs_client_cap_t *cap, const char *file, int line)
{
    const orv_sm_map_cap_t &m = cap->map_and_caps;
    // The code in bad names the failed check in the log, and index and len keep 9999999 when no
    // single security entry is at fault. The checks stop at the first failure, and the null test
    // comes first because a later one reads the node's object id.
    orv_uint32_t bad = 0, index = 9999999, len = 9999999;
    const orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    if (node == nullptr)
        bad = 4115;
    else if (m.map.components.size != m.secs.size)
        bad = 4119;
    else if (m.expiration_time.ts_sec == 0)
        bad = 4122;
    else if (!orv_stor_obj_id_same(m.map.map_hdr.obj_id, node->obj_id))
        bad = 4127;
    else if (m.map.map_hdr.avail_state == 0)
        bad = 4130;
    else {
        for (orv_uint32_t i = 0; i < m.secs.size; i++) {
            const orv_sm_sec_t &s = m.secs.data[i];
            // Only entries of type 2 have their capability size checked, which must lie between 1
            // and 262143; a size of 0 or 262144 is reported along with its index.
            if (s.type == 2 && (s.u.obsd.cap.size < 1 || s.u.obsd.cap.size > 262143)) {
                bad = 4138;
                index = i;
                len = s.u.obsd.cap.size;
                break;
            }
        }
    }
    if (bad == 0)
        return;
    orv_log(ORV_LOG_WARNING, 0,
            "fs client: caller %s %d sees bad cap at line %u \ncap->handle 0x%llx \ncap->comps.size %u, "
            "cap->map_and_caps.secs.size %u \ncap->expiration_time %u \ncat->avail_state %u, ccap->index %u, "
            "ccap->cap_otw.size %u\n",
            file, line, bad, (unsigned long long)m.handle, m.map.components.size, m.secs.size,
            (unsigned)m.expiration_time.ts_sec, (unsigned)m.map.map_hdr.avail_state, index, len);
}

/* ---- start and stop --------------------------------------------------------------------------------- */

static orv_status_t orv_fs_client_cap_freelist_initproc(void *item, void *)
{
    auto *cap = static_cast<orv_fs_client_cap_t *>(item);
    cap->orvnode = nullptr;
    // The spinlock is initialised once per freelist item and not on each allocation, which is why
    // allocate keeps it when it clears the record.
    orv_status_t rc = _orv_spinlock_init(&cap->spinlock, "&cap->spinlock", ORV_FILE_LINE);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "fs_client_cap: failed to init cap's critical section (~E)\n", rc);
    return rc;
}

static void orv_fs_client_cap_freelist_cleanproc(void *item, void *)
{
    orv_spinlock_destroy(&static_cast<orv_fs_client_cap_t *>(item)->spinlock);
}

orv_status_t orv_fs_client_cap_cache_init(void)
{
    // The freelist comes first because it is the only step here whose failure is checked, so
    // nothing needs undoing when 5 is returned. While a record is free, its write_id field holds
    // the link to the next one.
    orv_status_t rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_cap_t),
                                          ORV_FS_CLIENT_CAP_FREELIST_MAX, ORV_FS_CLIENT_CAP_FREELIST_START,
                                          ORV_MEM_POOL_ID__ORV_MAIN, orv_fs_client_cap_freelist_initproc,
                                          orv_fs_client_cap_freelist_cleanproc, nullptr,
                                          offsetof(orv_fs_client_cap_t, write_id), &orv_fs_client_cap_freelist);
    if (rc != ORV_OK)
        return 5;
    orv_mutex_init(&orv_fs_client_cap_lists_lock);
    orv_cond_init(&orv_fs_client_cap_lists_cond);
    orv_mutex_init(&orv_fs_client_cap_accounting_lock);
    orv_cond_init(&orv_fs_client_cap_inflight_end_write_cond);
    // The list is threaded through all_link, separate from the node's link, so a capability can be
    // on both lists at once.
    orv_list_dl_create_static(offsetof(orv_fs_client_cap_t, all_link), 0, &orv_fs_client_cap_all_list);
    orv_fs_client_cap_outstanding_count = 0;
    orv_fs_client_cap_memory.max = ORV_FS_CLIENT_CAP_MEMORY_MAX_DEFAULT;
    orv_fs_client_cap_memory.used = 0;
    orv_fs_client_cap_memory.highwater = 0;
    orv_fs_client_cap_memory.evict_proportion = 27200;
    orv_fs_client_cap_memory.rcap_wcap_evict_proportion = 10;
    memset(&orv_fs_client_cap_opstats, 0, sizeof(orv_fs_client_cap_opstats));
    // The statistics are registered last, once the counters they expose have been cleared.
    orv_fs_client_cap_stats_register_peers(ORV_TRUE);
    return ORV_OK;
}

void orv_fs_client_cap_cache_shutdown(void)
{
    // The statistics are unregistered before anything they depend on is torn down. Nothing here
    // walks the lists or releases maps and credentials, so the capabilities must be deallocated
    // before this runs, while the locks still exist.
    orv_fs_client_cap_stats_register_peers(ORV_FALSE);
    orv_cond_destroy(&orv_fs_client_cap_inflight_end_write_cond);
    orv_mutex_destroy(&orv_fs_client_cap_accounting_lock);
    orv_cond_destroy(&orv_fs_client_cap_lists_cond);
    orv_mutex_destroy(&orv_fs_client_cap_lists_lock);
    orv_freelist_destroy(orv_fs_client_cap_freelist);
    orv_fs_client_cap_freelist = nullptr;
}
