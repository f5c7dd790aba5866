/* Scrubbing claimed capabilities: end writes (exclusive-mode ones of one
 * file manager and mount batched by five), the end-write element each
 * carries, and the freeing afterwards. */
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"

// Ends the writes of capabilities already claimed for freeing, then frees them.
// orv_fs_client_cap_add_to_scrub collects them into a chain of groups, or on a leftovers list when
// no group can be had; orv_fs_client_cap_scrub_claimed then drops the lists lock, works through
// both and takes the lock again. A write capability with its map attached gets an end write, alone
// or in a batch with others; the rest are freed at once. The completion callback does the freeing
// where one is going to run, the calling code otherwise, and in both cases under the lists lock.
orv_freelist_t *orv_fs_client_cap_group_freelist;

static orv_fs_client_cap_t *cap_scrub_cap_of(void *p) { return static_cast<orv_fs_client_cap_t *>(p); }

// Answers null when the freelist has none to give. The group is cleared because users rely on a
// zero count (the next free slot) and a null next (the end of the chain).
orv_fs_client_cap_group_t *orv_fs_client_cap_group_get(void)
{
    auto *g = static_cast<orv_fs_client_cap_group_t *>(orv_freelist_get(orv_fs_client_cap_group_freelist));
    if (g != nullptr)
        *g = {};
    return g;
}

void orv_fs_client_cap_group_put(orv_fs_client_cap_group_t *g) { orv_freelist_put(orv_fs_client_cap_group_freelist, g); }

// The caller holds orv_fs_client_cap_lists_lock; the batch cleanup uses this form to free several
// capabilities under one hold of it.
void orv_fs_client_cap_scrub__cleanup_no_lock(orv_status_t status, orv_fs_client_cap_t *cap)
{
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__SCRUB_CAP, cap->orvnode, (orv_uint64_t)(uintptr_t)cap,
                            status);
    // A write capability that still had its map and comes here with an error goes away without a
    // successful end write, which gets a trace message of its own.
    if (status != ORV_OK && orv_fs_client_cap_is_write(cap) &&
        (orv_fs_client_cap_flags(cap) & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED))
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FREE_WCAP_NO_END_WRITE, cap->orvnode,
                                (orv_uint64_t)(uintptr_t)cap, status);
    orv_fs_client_cap_deallocate(cap, status);
}

// Has the shape of an end write's completion callback, with the capability as its user data, and
// is also called directly when there is nothing to wait for. It takes the lists lock itself, so it
// must not be called with that lock held.
void orv_fs_client_cap_scrub__cleanup(orv_status_t status, void *cap, void *)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_scrub__cleanup_no_lock(status, static_cast<orv_fs_client_cap_t *>(cap));
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

// ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC decides how the end write runs: with it the cleanup is passed as
// callback, without it the callback is null and the status comes back from the call.
void orv_fs_client_cap_scrub_single_cap(orv_fs_client_cap_t *cap)
{
    orv_status_t status = ORV_OK;
    const orv_uint32_t f = orv_fs_client_cap_flags(cap);
    if (orv_fs_client_cap_is_write(cap) && (f & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)) {
        const bool async = (f & ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC) != 0;
        status = orv_fs_client_cap_end_write(cap, async ? orv_fs_client_cap_scrub__cleanup : nullptr, cap, nullptr);
        // 55 means the callback finishes the job and frees the capability, perhaps already by now,
        // so cap must not be touched any more.
        if (status == 55)
            return;
    }
    orv_fs_client_cap_scrub__cleanup(status, cap, nullptr);
}

// Latches the lost length on the file. For example, ORV_FM_E_END_WRITE_STALE for an element with
// off_plus_len 8192 sets the sync error, the same status with 0 does not, and other failures leave
// the node as it is.
void orv_fs_client_cap_end_write_failed(orv_fs_client_cache_orvnode_t *node,
                                        const orv_fm_obj_end_write_element_args_t *e, orv_status_t status)
{
    if (status != ORV_FM_E_END_WRITE_STALE)
        return;
    if (e->new_attrs.off_plus_len == 0) /* nothing written through it: no length to lose */
        return;
    orv_log(ORV_LOG_WARNING, 0,
            "fs_client: ~I: the file manager forgot the write whose end reported length ~lu; the file's next "
            "sync reports an I/O error\n",
            &node->obj_id, (unsigned long)e->new_attrs.off_plus_len);
    orv_fs_client_cache_orvnode_set_sync_error(node, ORV_FS_CLIENT_E_IO);
}

// Finishes a batch: works out a status for each capability, gives back batch and state, then frees
// the capabilities. It runs as the engine's callback or is called directly after a synchronous
// run, so in either case it is the last user of the state.
void orv_fs_client_cap_scrub__batch_cleanup(orv_status_t status, void *state, void *)
{
    auto *st = static_cast<orv_fs_client_cap_state_t *>(state);
    orv_fs_client_cap_batch_t *b = st->batch;
    const orv_fm_obj_end_write_res_t &res = st->call.ew.res;
    // Local copies, since the batch that holds the pointers and elements is given back before the
    // capabilities are freed.
    orv_fs_client_cap_t *caps[ORV_FS_CLIENT_CAP_BATCH_MAX];
    orv_status_t statuses[ORV_FS_CLIENT_CAP_BATCH_MAX];
    const orv_uint32_t n = b->count;
    // The status is picked from the general to the particular: the call's, then the reply's, then
    // the element's. If three elements answer 0, 14030 and 0, only the second capability gets
    // 14030; an element past the end of elem_results keeps the call's or reply's status.
    for (orv_uint32_t i = 0; i < n; i++) {
        orv_status_t s = status;
        if (s == ORV_OK)
            s = res.status;
        /* A reply that answered each element: the element's own answer,
         * not the call's (one element's failure, which the others of the
         * batch, other files' maybe, did not have). */
        if (res.status == ORV_OK && i < res.elem_results.size)
            s = res.elem_results.data[i].status;
        caps[i] = b->caps[i];
        statuses[i] = s;
        // Done in this loop because it needs both the element's arguments and the capability's
        // orvnode, and neither may be used once the batch is put and the capability freed.
        orv_fs_client_cap_end_write_failed(caps[i]->orvnode, &b->elems[i], s);
    }
    /* The state and buffer go before the capabilities: freeing the last
     * one may be what the layer's stop waits for. */
    orv_fs_client_cap_batch_put(b);
    st->batch = nullptr;
    orv_fs_client_cap_state_put(st);
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    for (orv_uint32_t i = 0; i < n; i++)
        orv_fs_client_cap_scrub__cleanup_no_lock(statuses[i], caps[i]);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

/* Whether cap may share a batch end write (attribute mutex, capability
 * and orvnode spin locks taken here). */
static bool batchable(orv_fs_client_cap_t *cap)
{
    orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    orv_mutex_lock(&node->attribs.lock);
    orv_spinlock_lock(&cap->spinlock);
    orv_spinlock_lock(&node->spinlock);
    // A batch takes exclusive-mode capabilities whose node has no dirty data and none of the three
    // lowest pending flags: pending flags of 0x10 pass, 0x2 do not. The locks are dropped before
    // returning, so the answer describes that moment and may be outdated when it is used.
    bool ok = (cap->flags & ORV_FS_CLIENT_CAP_F_EX_MODE) && !orv_fs_client_cap_fetch_ops.is_dirty(node) &&
              !(node->u.file.pending_flags & 7);
    orv_spinlock_unlock(&node->spinlock);
    orv_spinlock_unlock(&cap->spinlock);
    orv_mutex_unlock(&node->attribs.lock);
    return ok;
}

// Goes over the group once, freeing what needs no end write, sending single end writes and
// gathering the batchable ones; the batches are sent after the loop, when no more elements can
// join them. Each capability of the group is consumed, so the caller keeps only the group itself.
void orv_fs_client_cap_scrub_caps(orv_fs_client_cap_group_t *group)
{
    // refused is set when memory for a batch runs out: from then on end writes run synchronously
    // and no capability joins a batch. timed_out is set when a deprecated write capability's end
    // write answers 2025.
    bool refused = false, timed_out = false;
    orv_fs_client_cap_state_t *batches = nullptr;
    for (orv_uint32_t i = 0; i < group->count; i++) {
        orv_fs_client_cap_t *c = group->caps[i];
        if (!orv_fs_client_cap_is_write(c) || !(orv_fs_client_cap_flags(c) & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)) {
            orv_fs_client_cap_scrub__cleanup(ORV_OK, c, nullptr);
            continue;
        }
        // After such a 2025 the group's remaining write capabilities are not each put through
        // another end write; they are freed with that status. Batches gathered earlier are still
        // sent.
        if (timed_out) {
            orv_fs_client_cap_scrub__cleanup(2025, c, nullptr);
            continue;
        }
        orv_fs_client_cache_orvnode_t *node = c->orvnode;
        // A group of one gains nothing from a batch and goes straight to the single end write.
        if (group->count > 1 && !refused && batchable(c)) {
            orv_spinlock_lock(&node->spinlock);
            orv_fs_client_callback_fm_table_entry_t *fm = node->fm;
            orv_spinlock_unlock(&node->spinlock);
            orv_fs_client_cap_state_t *st = batches;
            // Elements may share a call only if they go to the same file manager and belong to the
            // same mount. A full batch is passed over and a new one started, so seven matching
            // capabilities make a batch of five and one of two.
            for (; st != nullptr; st = st->batch->next)
                if (st->batch->fm == fm && st->batch->mountpoint == node->mountpoint &&
                    st->batch->count < ORV_FS_CLIENT_CAP_BATCH_MAX)
                    break;
            if (st == nullptr) {
                st = orv_fs_client_cap_state_get();
                orv_fs_client_cap_batch_t *b = st != nullptr ? orv_fs_client_cap_batch_get() : nullptr;
                // Null stands for either allocation failing. A state got without a batch is given
                // back, and this capability falls through to the single end write below.
                if (b == nullptr) {
                    if (st != nullptr)
                        orv_fs_client_cap_state_put(st);
                    st = nullptr;
                    refused = true;
                } else {
                    orv_fs_client_cap_end_write_state_init(st, c, orv_fs_client_cap_scrub__batch_cleanup, nullptr,
                                                           nullptr);
                    // The batch cleanup expects the state, not a capability, as its user data.
                    st->user_data = st;
                    st->batch = b;
                    b->fm = fm;
                    b->mountpoint = node->mountpoint;
                    b->next = batches;
                    batches = st;
                    st->call.ew.args.end_write_type = 2;
                    // A node without a file manager entry is batched under a null fm and sends 0
                    // as the target.
                    st->call.ew.args.target_mgr = fm != nullptr ? fm->mgr_id : 0;
                }
            }
            if (st != nullptr) {
                orv_fs_client_cap_batch_t *b = st->batch;
                b->caps[b->count] = c;
                // Filling the element already counts the end write on the node and marks the
                // capability, so from here on the batch has to be sent.
                orv_fs_client_cap_setup_end_write_element_args(node, c, &b->elems[b->count]);
                b->count++;
                continue;
            }
        }
        // After a memory shortage the null callback makes the call wait for its answer, so that no
        // further work is left pending.
        orv_status_t rc =
            orv_fs_client_cap_end_write(c, refused ? nullptr : orv_fs_client_cap_scrub__cleanup, c, nullptr);
        if (rc == 55)
            continue;
        // The flags are read before the cleanup below, which frees c.
        if (rc == 2025 && (orv_fs_client_cap_flags(c) & ORV_FS_CLIENT_CAP_F_WCAP_DEPRECATED))
            timed_out = true;
        orv_fs_client_cap_scrub__cleanup(rc, c, nullptr);
    }
    while (batches != nullptr) {
        orv_fs_client_cap_state_t *st = batches;
        // Read before the engine runs: the cleanup gives the batch back, and its next link with
        // it.
        batches = st->batch->next;
        st->flags |= ORV_FS_CLIENT_CAP_FETCH_BATCH;
        st->engine_state = 3;
        st->call.ew.args.elems.size = st->batch->count;
        st->call.ew.args.elems.data = st->batch->elems;
        // The state's single capability and orvnode fields are filled from the first element; the
        // cleanup takes the capabilities from the batch.
        st->cap = st->batch->caps[0];
        st->orvnode = st->cap->orvnode;
        // This also turns batches gathered before the shortage synchronous.
        if (refused)
            st->callback = nullptr;
        // Has to be remembered here, since with a callback set the state may be gone when the
        // engine returns. For the same reason rc is used only in the synchronous case.
        const bool sync = st->callback == nullptr;
        orv_status_t rc = orv_fs_client_cap_fetch_engine(ORV_OK, st);
        if (sync)
            orv_fs_client_cap_scrub__batch_cleanup(rc, st, nullptr); /* gives the state back */
    }
    if (refused)
        orv_log(ORV_LOG_ERR, 2, "fs_client_scrub_caps: out of memory\n");
}

// Appends to the last group and chains a new one when there is none or it is full. groups is the
// head and last the tail of one chain, so the caller starts with both null and passes the same
// pair each time.
void orv_fs_client_cap_add_to_scrub(orv_fs_client_cap_t *cap, orv_fs_client_cap_group_t **groups,
                                    orv_fs_client_cap_group_t **last, orv_fs_client_cap_t **leftovers,
                                    const char *oom_msg, const char *file, int line)
{
    if (*last == nullptr || (*last)->count == ORV_FS_CLIENT_CAP_GROUP_SIZE) {
        orv_fs_client_cap_group_t *g = orv_fs_client_cap_group_get();
        if (g == nullptr) {
            orv_log(ORV_LOG_WARNING, 0, oom_msg, file, line);
            // Chaining through the capability's own timer link needs no memory. The capability
            // must not be on a list through that link any more. last stays as it was, so the next
            // capability tries for a group again.
            cap->timer_elem.list_elem.next = *leftovers;
            *leftovers = cap;
            return;
        }
        if (*last != nullptr)
            (*last)->next = g;
        else
            *groups = g;
        *last = g;
    }
    (*last)->caps[(*last)->count++] = cap;
}

// Called with the lists lock held and returns with it held, but drops it in between: the cleanups
// take it themselves and end writes may wait. Whatever the caller read from the lists before has
// to be read again.
void orv_fs_client_cap_scrub_claimed(orv_fs_client_cap_group_t *groups, orv_fs_client_cap_t *leftovers)
{
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    while (groups != nullptr) {
        orv_fs_client_cap_group_t *next = groups->next;
        orv_fs_client_cap_scrub_caps(groups);
        orv_fs_client_cap_group_put(groups);
        groups = next;
    }
    /* No group could be had: each still gets its end write, one at a time,
     * so that the length and times the client owns are not lost. */
    while (leftovers != nullptr) {
        orv_fs_client_cap_t *c = leftovers;
        // The link is read and cleared first, because the scrub frees the capability.
        leftovers = cap_scrub_cap_of(c->timer_elem.list_elem.next);
        c->timer_elem.list_elem.next = nullptr;
        orv_spinlock_lock(&c->spinlock);
        // Without this flag orv_fs_client_cap_scrub_single_cap passes no callback, which is what
        // makes the leftovers go one at a time.
        c->flags &= ~ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC;
        orv_spinlock_unlock(&c->spinlock);
        orv_fs_client_cap_scrub_single_cap(c);
    }
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
}

// Builds the element and also records the end write on node and capability, so it must run once
// per end write. It takes the accounting lock, the attribute mutex and both spin locks in turn;
// the caller holds none of them.
void orv_fs_client_cap_setup_end_write_element_args(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_t *cap,
                                                    orv_fm_obj_end_write_element_args_t *e)
{
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw);
    *e = {};
    e->obj_id = node->obj_id;
    /* A fetch may store the hint meanwhile, under the node's lock. */
    orv_spinlock_lock(&node->spinlock);
    memcpy(&e->map_hint, node->map_hint, sizeof(e->map_hint));
    orv_spinlock_unlock(&node->spinlock);
    e->write_id = cap->write_id;
    e->cap_handle = cap->map_and_caps.handle;
    e->callback_id = 0;

    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    // True when this is the one write capability of the file whose end write has not been set up:
    // with 3 write capabilities and 2 end writes, 3 - 2 is 1. Test and increment share one hold of
    // the lock, or two threads could both, or neither, find themselves last.
    const bool last = node->u.file.write_caps - node->u.file.end_writes == 1;
    node->u.file.end_writes++;
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);

    orv_spinlock_lock(&cap->spinlock);
    cap->flags |= ORV_FS_CLIENT_CAP_F_END_WRITE_ISSUED;
    const bool ex = (cap->flags & ORV_FS_CLIENT_CAP_F_EX_MODE) && !(cap->flags & ORV_FS_CLIENT_CAP_F_NO_EX_ATTRS);
    // An overlap is reported by the last end write; an earlier one drops the mark, so that the
    // copy of the flags taken next no longer shows it.
    if (!last)
        cap->flags &= ~ORV_FS_CLIENT_CAP_F_OVERLAP;
    const orv_uint32_t cf = cap->flags;
    orv_spinlock_unlock(&cap->spinlock);

    bool dirty = false;
    orv_uint32_t pending = 0;
    // Held until cached_length is read, so that the capacity, times and length sent or compared
    // belong together.
    orv_mutex_lock(&node->attribs.lock);
    if (ex) {
        orv_spinlock_lock(&node->spinlock);
        dirty = orv_fs_client_cap_fetch_ops.is_dirty(node);
        pending = node->u.file.pending_flags & 0x77;
        orv_spinlock_unlock(&node->spinlock);
    }
    e->flags = 0;
    e->new_attrs.flags = ORV_FS_CLIENT_CAP_NEW_ATTRS_TIMES;
    e->new_attrs.rsrc_capacity_used = node->attribs.capacity_used;
    e->new_attrs.time_data_mod = node->attribs.mtime;
    e->new_attrs.time_attr_mod = node->attribs.ctime;
    /* A write still going through the capability raises its end under
     * the capability's spin lock. */
    orv_spinlock_lock(&cap->spinlock);
    const orv_uint64_t cap_end = cap->off_plus_len;
    orv_spinlock_unlock(&cap->spinlock);
    e->new_attrs.off_plus_len = cap_end;
    const orv_uint64_t cached_length = node->attribs.cached_length;
    orv_mutex_unlock(&node->attribs.lock);
    if (ex) {
        /* An exact length is the end of what went through the capability:
         * one never used for writing knows none (its 0 would cut the
         * file), so it reports as a shared one does. */
        if (!(cf & ORV_FS_CLIENT_CAP_F_SAM_ERROR))
            e->new_attrs.flags = pending != 0                  ? ORV_FS_CLIENT_CAP_NEW_ATTRS_EX_PENDING
                                 : (cf & ORV_FS_CLIENT_CAP_F_USED) ? ORV_FS_CLIENT_CAP_NEW_ATTRS_EX
                                                                   : ORV_FS_CLIENT_CAP_NEW_ATTRS_TIMES;
        // Dirty data counts as an incomplete flush only for the last end write; for an earlier one
        // another end write is still to come that can report it.
        if ((cf & (ORV_FS_CLIENT_CAP_F_SAM_ERROR | ORV_FS_CLIENT_CAP_F_OVERLAP)) || (dirty && last))
            e->flags |= ORV_FS_CLIENT_CAP_ENDW_FLUSH_INCOMPLETE;
    }
    // The mark moves from the capability to the element: it is cleared under the spin lock here
    // and sent in the flags.
    if (cf & ORV_FS_CLIENT_CAP_F_PARITY_DIRTY) {
        orv_spinlock_lock(&cap->spinlock);
        cap->flags &= ~ORV_FS_CLIENT_CAP_F_PARITY_DIRTY;
        orv_spinlock_unlock(&cap->spinlock);
        e->flags |= ORV_FS_CLIENT_CAP_ENDW_PARITY_DIRTY;
    }
    if (ex) {
        if (cf & ORV_FS_CLIENT_CAP_F_REASONS) {
            if (cf & ORV_FS_CLIENT_CAP_F_OVERLAP)
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw_ex_mode_overlap_cap);
            else if (cf & ORV_FS_CLIENT_CAP_F_SAM_ERROR)
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw_ex_mode_sam_error);
            else
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw_ex_mode_callback_break);
        } else {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw_ex_mode_normal);
            if (pending != 0 && last)
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw_ex_mode_normal__attribs_commit_failure);
        }
        // The mismatch is only logged. With an end of 12288 and a cached length of 8192 the
        // element still carries 12288.
        if (cap_end > cached_length)
            orv_log(ORV_LOG_WARNING, 0,
                    "fs_client: ~I cap: ~P off_plus_len > orvnode->attribs.cached_length (~ld > ~ld)\n",
                    &node->obj_id, cap, (long)cap_end, (long)cached_length);
    } else {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__endw_non_ex_mode);
        if (!(cf & ORV_FS_CLIENT_CAP_F_USED))
            e->flags = ORV_FS_CLIENT_CAP_ENDW_NOT_USED;
    }
    if (e->flags & ORV_FS_CLIENT_CAP_ENDW_FLUSH_INCOMPLETE)
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__END_WRITE_FLUSH_INCOMPLETE, node,
                                (orv_uint64_t)(uintptr_t)cap, e->flags);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_SETUP_ENDW1, node, e->write_id, e->flags);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_SETUP_ENDW2, node, e->new_attrs.flags,
                            e->new_attrs.off_plus_len);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_SETUP_ENDW3, node,
                            e->new_attrs.rsrc_capacity_used, cached_length);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_SETUP_ENDW4, node,
                            (orv_uint64_t)(uintptr_t)cap, cf);
}
