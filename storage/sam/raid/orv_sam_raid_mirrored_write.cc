/*
 * The mirrored write: a write of a RAID 1 object (or of a two-component
 * RAID 5 object) sends one WRITE of the whole request to every component
 * under one stripe lock, without the engine's graphs. A component that
 * fails does not stop the others; its failure goes to the failure report
 * and the first error is the write's status.
 */
#include "storage/sam/raid/orv_sam_raid_mirrored_write.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "debug/orv_debug_data.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_attr.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_operation.h"
#include "storage/sam/raid/orv_sam_raid_pool.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Stays null until orv_sam_raid_mirrored_write_init has run; orv_sam_raid_mirrored_write tests for
// that and answers ORV_E_NOMEM.
orv_freelist_t *orv_sam_raid_mirrored_write_freelist = nullptr;
orv_freelist_params_t orv_sam_raid_mirrored_write_freelist_param = {128, 64, 0};

namespace {

// The command array is allocated in prepare and freed in the engine's last state, so both must
// name this pool and compute the same size from the item's count.
constexpr orv_mem_pool_id_t MIRROR_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint8_t LOCK_MODE = 33;
constexpr orv_uint32_t CALLS = ORV_SAM_TRACE_SET_CALLS;

typedef orv_sam_raid_mirrored_write_item_t item_t;

// Makes the parts of an item that outlive a single write. clear leaves both alone, so they need no
// set-up per request.
orv_status_t item_init(void *p, void *)
{
    auto *arg_p = static_cast<item_t *>(p);
    orv_status_t st = orv_mutex_init(&arg_p->lock);
    if (st != ORV_OK)
        return st;
    // The half-made item gives its mutex back, because a failed init must leave nothing behind.
    if ((st = orv_cond_init(&arg_p->cond)) != ORV_OK)
        orv_mutex_destroy(&arg_p->lock);
    return st;
}

void item_clean(void *p, void *)
{
    auto *arg_p = static_cast<item_t *>(p);
    orv_cond_destroy(&arg_p->cond);
    orv_mutex_destroy(&arg_p->lock);
}

// Resets what the previous write left in a recycled item. Null cmds with a zero count matter most:
// if prepare fails before it allocates, the engine's last state still looks at both and must find
// nothing to free.
void clear(item_t *it)
{
    it->done = 0;
    it->in_flight = 0;
    it->status = ORV_OK;
    it->lock_start = it->lock_count = 0;
    it->lock_id = it->lock_handle = 0;
    it->cmds = nullptr;
    it->count = 0;
    it->state = ORV_SAM_RAID_MW_PREPARE;
}

// Builds one command per component but sends nothing. It cleans up nothing on failure either:
// whatever was obtained hangs on the item or on packed, and the engine's DONE state releases it.
orv_status_t prepare(orv_sam_packed_args_t *packed, item_t *it)
{
    const orv_sam_map_ccaps_t *map = packed->map_ccaps;
    const orv_uint32_t c = map->full_map.components.size;
    auto *args = static_cast<orv_sam_write_args_t *>(packed->args);
    auto *res = static_cast<orv_sam_write_res_t *>(packed->res);
    /* Every component's command carries its capability. */
    if (map->ccaps.count < c)
        return ORV_E_SAM_INVALID_MAP;
    // Zeroed so that, when a later step fails, the slots not yet filled read as null and are
    // skipped in the release loop.
    it->cmds = static_cast<orv_sam_obsd_cmd_t **>(orv_malloc_zero(c * sizeof *it->cmds, MIRROR_POOL));
    if (it->cmds == nullptr)
        return ORV_E_NOMEM;
    // Set as soon as the array exists, since the free in DONE computes its size from it. With 2
    // components, DONE looks at both slots even if the second command was never obtained.
    it->count = c;
    orv_status_t st;
    const orv_sm_attr_set_t *set = nullptr;
    if (args->set_attributes != nullptr) {
        // The converted set lives in packed and every component's command points at it, so it must
        // stay intact until the last completion; DONE frees it.
        if ((st = orv_sam_attr_user_attrset_to_obsd_attrset(args->set_attributes, &packed->obsd_attr_set)) != ORV_OK)
            return st;
        set = &packed->obsd_attr_set;
    }
    const orv_sm_attr_spec_t *spec = nullptr;
    // Attributes are asked for when the caller gave both a request and a place for the answer. A
    // conversion that yields type 0 leaves spec null, and no command asks.
    if (res->attributes != nullptr && args->get_attributes != nullptr) {
        if ((st = orv_sam_attr_user_attr_spec_to_obsd_attr_spec(packed, args->get_attributes,
                                                                 &packed->obsd_attr_spec)) != ORV_OK)
            return st;
        if (packed->obsd_attr_spec.type != 0)
            spec = &packed->obsd_attr_spec;
    }
    const orv_stor_obj_id_t &vid = map->full_map.map_hdr.obj_id;
    for (orv_uint32_t i = 0; i < c; i++) {
        auto *cmd = static_cast<orv_sam_obsd_cmd_t *>(orv_freelist_get(orv_sam_obsd_freelist));
        if (cmd == nullptr)
            return ORV_E_NOMEM;
        // Stored before the remaining steps so that an error further down in this iteration still
        // returns the command to its freelist.
        it->cmds[i] = cmd;
        orv_obsd_command_t *wd = &cmd->wire_data;
        // Arguments and result are cleared because the code below assigns them in part: for
        // components after the first, the result's attributes pointer must stay null.
        memset((void *)&wd->cdb.args, 0, sizeof wd->cdb.args);
        memset((void *)&cmd->res, 0, sizeof cmd->res);
        wd->res = &cmd->res;
        wd->cdb.action_code = ORV_OBSD_WRITE;
        orv_obsd_write_t *a = &wd->cdb.args.write;
        a->starting_byte = packed->offset;
        a->length = packed->length;
        // The copies share the group and object ids of the virtual object and differ in the
        // device, which comes from the component at the same index as the capability.
        a->obj_id = {map->full_map.components.data[i].dev_id, vid.grp_id, vid.obj_id};
        // No striping takes place: each component gets the request's own offset, length and buffer
        // list, so the list must stay unchanged until all commands are back.
        a->data_buffer = packed->sg_list;
        a->set_attributes = set;
        // The components hold the same object, so one answer is enough. Component 0 alone carries
        // the attribute request, the output set and the result buffer, which keeps two completions
        // from writing to the same place.
        a->get_attributes = i == 0 ? spec : nullptr;
        if (i == 0)
            cmd->res.write.attributes = res->attributes;
        wd->cap_otw = map->ccaps.data[i].buffer;
        wd->cap_otw_length = map->ccaps.data[i].length;
        wd->key = map->ccaps.data[i].key;
        wd->res_buffer = i == 0 ? packed->res_buffer : nullptr;
        wd->res_buffer_size = i == 0 ? packed->res_buffer_length : 0;
        if ((st = orv_sam_access_flags_to_obsd_options(ORV_SAM_OP_WRITE, packed->flags, &a->options)) != ORV_OK)
            return st;
    }
    return ORV_OK;
}

} // namespace

// Loops through the states until one has to wait or the write is over. The status argument matters
// on entry from a callback, where it is the outcome of what was awaited; in PREPARE it is
// overwritten. A return of ORV_E_IN_PROGRESS means another thread may already be running or have
// finished the item, so the caller must not rely on it without the item's mutex.
orv_status_t orv_sam_raid_mirrored_write_engine(orv_sam_packed_args_t *packed, item_t *it, orv_status_t status)
{
    orv_status_t st = status;
    for (;;) {
        switch (it->state) {
        case ORV_SAM_RAID_MW_PREPARE:
            st = prepare(packed, it);
            it->state = st == ORV_OK ? ORV_SAM_RAID_MW_LOCK : ORV_SAM_RAID_MW_DONE;
            break;
        case ORV_SAM_RAID_MW_LOCK:
            st = orv_sam_raid_get_stripe_lock_params(packed, packed->offset, packed->length, &it->lock_start,
                                                     &it->lock_count);
            if (st != ORV_OK) {
                it->state = ORV_SAM_RAID_MW_DONE;
                break;
            }
            // The state moves on before the acquire call because the grant callback can re-enter
            // the engine on another thread before the call returns, and it must find LOCKED there.
            it->state = ORV_SAM_RAID_MW_LOCKED;
            st = orv_sam_raid_stripe_lock_acquire(packed, it->lock_start, it->lock_count, LOCK_MODE,
                                                  orv_sam_raid_mirrored_write_stripe_lock_closure, packed, it,
                                                  &it->lock_id, &it->lock_handle);
            // From here the grant callback owns the item, so nothing may be touched on the way
            // out.
            if (st == ORV_E_IN_PROGRESS)
                return st;
            // The lock was granted at once, which is reported by its own code and not by ORV_OK.
            // It becomes ORV_OK and the loop goes on in LOCKED without a callback.
            if (st == ORV_E_SAM_LOCK_TAKEN)
                st = ORV_OK;
            else
                it->state = ORV_SAM_RAID_MW_DONE;
            break;
        case ORV_SAM_RAID_MW_LOCKED:
            /* The grant callback's status. */
            if (st == ORV_E_SAM_LOCK_TAKEN)
                st = ORV_OK;
            // A refused lock skips both ISSUE and UNLOCK, as there is nothing to send and nothing
            // to release.
            it->state = st == ORV_OK ? ORV_SAM_RAID_MW_ISSUE : ORV_SAM_RAID_MW_DONE;
            break;
        case ORV_SAM_RAID_MW_ISSUE: {
            // The extra one stands for this thread. With 2 components the count starts at 3, so
            // even if both commands complete during the loop it stops at 1 and no callback can
            // release the item while commands are still being sent.
            it->in_flight = it->count + 1;
            for (orv_uint32_t i = 0; i < it->count; i++) {
                orv_obsd_command_t *wd = &it->cmds[i]->wire_data;
                orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_LAUNCH, packed->seqnum, i,
                                 wd->cdb.args.write.obj_id.dev_id, packed->offset, packed->length);
                wd->realm = packed->realm;
                wd->obj_id.dev_id = wd->cdb.args.write.obj_id.dev_id;
                wd->flags = orv_sam_access_flags_to_cmd_flags(packed->flags);
                wd->allocated_by_sam = 1;
                wd->callback = orv_sam_raid_mirrored_write_obsd_closure;
                wd->callback_arg1 = packed;
                wd->callback_arg2 = it;
                wd->deadline = packed->deadline;
                const orv_status_t cst = orv_sam_obsd_command(wd);
                // The command ended without a callback to come, so its outcome is folded in here.
                // The value of last is ignored: this thread's own share keeps the count above
                // zero.
                if (cst != ORV_E_IN_PROGRESS) {
                    orv_bool_t last = ORV_FALSE;
                    orv_sam_raid_mirrored_write_process_obsd(packed, it, i, cst, &last);
                }
            }
            // Gives up this thread's share. The next state is chosen under the same mutex that
            // completions use for the count, so a callback that brings it to zero afterwards finds
            // WAIT already set.
            orv_mutex_lock(&it->lock);
            const bool last = --it->in_flight == 0;
            it->state = last ? ORV_SAM_RAID_MW_UNLOCK : ORV_SAM_RAID_MW_WAIT;
            orv_mutex_unlock(&it->lock);
            if (!last)
                return ORV_E_IN_PROGRESS;
            // Command failures are not carried in st; they are already in the item's status, which
            // DONE prefers.
            st = ORV_OK;
            break;
        }
        case ORV_SAM_RAID_MW_WAIT:
            // Reached through the last completion's re-entry, when no command is in flight any
            // more.
            it->state = ORV_SAM_RAID_MW_UNLOCK;
            break;
        case ORV_SAM_RAID_MW_UNLOCK: {
            const orv_status_t rst =
                orv_sam_raid_stripe_lock_release(packed, it->lock_start, it->lock_count, it->lock_id);
            // A failed release is logged and does not change the write's status, since the data
            // commands are already finished. A lock that had been released before counts as no
            // failure at all.
            if (rst != ORV_OK && rst != ORV_E_SAM_LOCK_RELEASED)
                orv_log(ORV_LOG_WARNING, 2,
                        "orv_sam: RAID: mirrored_write failed to release stripe lock for ~I.  Error:~E in %s:%d\n",
                        &packed->obj_id, rst, __FILE__, __LINE__);
            it->state = ORV_SAM_RAID_MW_DONE;
            break;
        }
        case ORV_SAM_RAID_MW_DONE: {
            // An error from a component wins. Otherwise st supplies the outcome, which is how a
            // failure in PREPARE or at the lock reaches the caller.
            if (it->status == ORV_OK)
                it->status = st;
            auto *res = static_cast<orv_sam_write_res_t *>(packed->res);
            res->bytes_written = packed->length;
            res->status = it->status;
            // Commands can go back now because every path to this state has either sent none or
            // seen the last one complete.
            for (orv_uint32_t i = 0; i < it->count; i++)
                if (it->cmds[i] != nullptr)
                    orv_freelist_put(orv_sam_obsd_freelist, it->cmds[i]);
            if (it->cmds != nullptr)
                orv_free(it->cmds, it->count * sizeof *it->cmds, MIRROR_POOL);
            it->cmds = nullptr;
            it->count = 0;
            orv_sm_attr_set_free(&packed->obsd_attr_set);
            // One past the last named state, so a further entry falls to the default branch and
            // frees nothing twice.
            it->state = ORV_SAM_RAID_MW_DONE + 1;
            return it->status;
        }
        default:
            return st;
        }
    }
}

// Called by the lock grant and by the last command completion. It runs the engine on and, once the
// write is over, ends it in one of two ways, depending on whether the request has a callback.
void orv_sam_raid_mirrored_write_engine__reenter_engine(orv_sam_packed_args_t *packed, item_t *it,
                                                         orv_status_t status)
{
    const orv_status_t st = orv_sam_raid_mirrored_write_engine(packed, it, status);
    if (st == ORV_E_IN_PROGRESS)
        return;
    if (packed->callback != nullptr) {
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_END, packed->seqnum, (orv_uint64_t)st,
                         (orv_uint64_t)(uintptr_t)it);
        // The item goes back before the closure runs, because the closure may finish the request.
        // The status was copied to st beforehand, so nothing is read from the item afterwards.
        orv_freelist_put(orv_sam_raid_mirrored_write_freelist, it);
        (void)orv_sam_raid_agg_closure(packed, st); /* which reports the failures */
        return;
    }
    // The caller sleeps in orv_sam_raid_mirrored_write and returns the item as soon as it sees
    // done. Setting the flag and signalling under the mutex keeps it from doing so before the
    // signal has been sent.
    orv_mutex_lock(&it->lock);
    it->done = 1;
    orv_cond_signal(&it->cond);
    orv_mutex_unlock(&it->lock);
}

// Used both by the command callback and by the issuing loop for commands that end at once. The
// reporting and attribute work is done outside the item's mutex; the shared counters and the first
// error are updated under it.
void orv_sam_raid_mirrored_write_process_obsd(orv_sam_packed_args_t *packed, item_t *it, orv_uint32_t i,
                                              orv_status_t local, orv_bool_t *last)
{
    orv_sam_obsd_cmd_t *cmd = it->cmds[i];
    const orv_obsd_write_res_t &r = cmd->res.write;
    auto *res = static_cast<orv_sam_write_res_t *>(packed->res);
    // A local failure takes precedence, because the component's own status was zeroed in prepare
    // and would read as success if no reply arrived.
    orv_status_t st = local != ORV_OK ? local : (orv_status_t)r.status;
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_OSD_RETURN, packed->seqnum, i,
                     (orv_uint64_t)local, r.status, r.value);
    if (st != ORV_OK) {
        const orv_status_t hst = orv_sam_handle_obsd_error(packed, local, r.status, (orv_uint16_t)i, ORV_SAM_OP_WRITE,
                                                           packed->offset, packed->length);
        // A successful report leaves st at the component's error, so the write still fails; a
        // failed report replaces it with the report's error.
        if (hst != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orv_sam: RAID: mirrored_write cannot process obsd error on object: ~I, error: ~E in %s:%d\n",
                    &packed->obj_id, hst, __FILE__, __LINE__);
            res->status = hst;
            st = hst;
        }
    } else if (r.attributes != nullptr && i == 0) {
        auto *args = static_cast<orv_sam_write_args_t *>(packed->args);
        const orv_status_t ast =
            orv_sam_attr_process_user_attr_set(packed, nullptr, nullptr, args->get_attributes, res->attributes);
        if (ast != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orv_sam: RAID: mirrored_write Failed to get attributes for object: ~I, error: ~E in %s:%d\n",
                    &packed->obj_id, ast, __FILE__, __LINE__);
            st = ast;
        }
    }
    // Completions of different components can run at once. The mutex makes the first error stick,
    // keeps the sums whole and lets exactly one caller see the count reach zero.
    orv_mutex_lock(&it->lock);
    if (st != ORV_OK && it->status == ORV_OK)
        it->status = st;
    *last = --it->in_flight == 0 ? ORV_TRUE : ORV_FALSE;
    res->capacity_used_change += r.value;
    // Per-component changes are optional, and a component beyond the caller's array is left out of
    // it while still counting in the total above.
    if (packed->deltas != nullptr && packed->deltas->data != nullptr && i < packed->deltas->count)
        packed->deltas->data[i] += r.value;
    orv_mutex_unlock(&it->lock);
}

void orv_sam_raid_mirrored_write_obsd_closure(orv_obsd_command_t *wd, void *p, void *itp, orv_status_t local)
{
    auto *packed = static_cast<orv_sam_packed_args_t *>(p);
    auto *it = static_cast<item_t *>(itp);
    orv_uint32_t i = 0;
    // The callback receives the item and not the index, so the component is found by the address
    // of its command. The index selects the capability and delta slot in what follows.
    while (i < it->count && &it->cmds[i]->wire_data != wd)
        i++;
    ORV_ASSERT(i < it->count);
    orv_bool_t last = ORV_FALSE;
    orv_sam_raid_mirrored_write_process_obsd(packed, it, i, local, &last);
    // Without last set, the item may already be finished by another thread, so it is not touched
    // again.
    if (last)
        orv_sam_raid_mirrored_write_engine__reenter_engine(packed, it, ORV_OK);
}

void orv_sam_raid_mirrored_write_stripe_lock_closure(void *p, void *itp, orv_sm_range_lock_id_t lock_id,
                                                     orv_sm_range_lock_id_t handle, orv_status_t status)
{
    auto *it = static_cast<item_t *>(itp);
    // The lock id must be in the item before the engine resumes, since UNLOCK releases by it.
    it->lock_id = lock_id;
    it->lock_handle = handle;
    orv_sam_raid_mirrored_write_engine__reenter_engine(static_cast<orv_sam_packed_args_t *>(p), it, status);
}

// The item list is registered on the caller's shutdown list, so there is no matching shutdown
// function here.
orv_status_t orv_sam_raid_mirrored_write_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    const orv_freelist_params_t &fp = orv_sam_raid_mirrored_write_freelist_param;
    return orv_sam_raid_make_freelist(sl, fp.flags, sizeof(item_t), fp.max_items, fp.initial_items,
                                      "&orv_sam_raid_mirrored_write_freelist", item_init, item_clean,
                                      &orv_sam_raid_mirrored_write_freelist);
}

// Starts the engine and, for a request without a callback, sleeps until it is done. An
// asynchronous request that ends without waiting returns its status directly, and its callback is
// not called from here.
orv_status_t orv_sam_raid_mirrored_write(orv_sam_packed_args_t *packed)
{
    if (orv_sam_raid_mirrored_write_freelist == nullptr)
        return ORV_E_NOMEM;
    auto *it = static_cast<item_t *>(orv_freelist_get(orv_sam_raid_mirrored_write_freelist));
    if (it == nullptr)
        return ORV_E_NOMEM;
    clear(it);
    /* Once the engine is under way an asynchronous request may finish on
     * another thread and its record go back to be used again. */
    const bool async = packed->callback != nullptr;
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_START, packed->seqnum, packed->offset,
                     packed->length, async ? 1 : 0, (orv_uint64_t)(uintptr_t)it);
    orv_status_t st = orv_sam_raid_mirrored_write_engine(packed, it, ORV_OK);
    if (st == ORV_E_IN_PROGRESS) {
        if (async)
            return st;
        orv_mutex_lock(&it->lock);
        // The loop guards against wakeups without cause, and the flag covers a completion that
        // signalled before this thread began to wait.
        while (!it->done)
            orv_cond_wait(&it->cond, &it->lock);
        orv_mutex_unlock(&it->lock);
        // The engine's own return value went to the completing thread, so the result is taken from
        // the item, before the item goes back to the list.
        st = it->status;
    }
    orv_freelist_put(orv_sam_raid_mirrored_write_freelist, it);
    /* An error report the check starts owns the request from then on: it
     * may finish, and the record go back, on another thread. */
    const auto seqnum = packed->seqnum;
    st = orv_sam_check_operation_status(packed, st);
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_END, seqnum, (orv_uint64_t)st,
                     (orv_uint64_t)(uintptr_t)it);
    return st;
}
