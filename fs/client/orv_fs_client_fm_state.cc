/* File-manager call states: their freelist, the in-flight tracking list
 * and counts, the synchronous hand-off to the alternate-dispatch pool, the
 * "fmst" dump and the layer. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_display.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_tracking_dump.h"

// Hands out zeroed call states and keeps each on a tracking list from get to put, so that a dump
// can walk the calls still open. A hand-off passes a state to another thread through an alt item,
// and either returns at once or blocks until the completion closure reports a status. Init
// registers both freelists on a shutdown list; shutdown waits for the in-flight sum to reach 0
// before it runs that list.
static orv_freelist_t *orv_fs_client_fm_state_freelist;
static orv_freelist_t *orv_fs_client_fm_alt_freelist;
static orv_list_dl_holder_t orv_fs_client_fm_state_tracking_list;
static orv_fs_client_fm_state_trace_t orv_fs_client_fm_state_trace_holder; /* under the tracking lock */
static orv_shutdown_list_t *orv_fs_client_fm_shutdown_list;
// Set as the last step of init and cleared first in shutdown, where an assertion reads it. The
// public check asks the layer instead.
static orv_bool_t orv_fs_client_fm_initted;

/* ---- call states ------------------------------------------------------------ */

/* One freelist item: the dumped record, then the delayed re-entry element
 * (a platform record larger than the record's slot). */
struct state_item {
    orv_fs_client_fm_state_t state;
    orv_fs_client_timeout_t timeout;
};

orv_fs_client_timeout_t *orv_fs_client_fm_state_timeout(orv_fs_client_fm_state_t *st)
{
    // The cast holds only for states from the freelist here, whose items are whole state_item
    // records, and only while state stays the first member.
    return &reinterpret_cast<state_item *>(st)->timeout;
}

orv_fs_client_fm_state_t *orv_fs_client_fm_state_freelist_get(orv_uint32_t kind)
{
    auto *st = static_cast<orv_fs_client_fm_state_t *>(orv_freelist_get(orv_fs_client_fm_state_freelist));
    if (st == nullptr)
        return nullptr;
    // Clears the whole item, the timeout behind the state included, so nothing is left from an
    // earlier use. It must come before the insert, as it also wipes the links.
    memset(static_cast<void *>(st), 0, sizeof(state_item));
    st->kind = kind;
    st->pid = orv_fs_client_sys_current_pid();
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    // Serial and insert share one hold of the lock, so the list runs from the newest serial at the
    // head to the oldest.
    st->serial = orv_fs_client_packed_arg_tracking_serial++;
    orv_list_dl_insert_at_head(&orv_fs_client_fm_state_tracking_list, st);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    orv_gettime_no_unique(&st->created);
    return st;
}

void orv_fs_client_fm_state_freelist_put(orv_fs_client_fm_state_t *st)
{
    st->kind = ORV_FS_CLIENT_FM_KIND_NONE;
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    // The state must leave this list before it goes back: the freelist was created with the offset
    // of the same links field, so one state cannot be on both.
    orv_list_dl_remove(&orv_fs_client_fm_state_tracking_list, st);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    orv_freelist_put(orv_fs_client_fm_state_freelist, st);
}

void orv_fs_client_fm_state_release(orv_fs_client_fm_state_t *st)
{
    // Read the kind first, because the put overwrites it and another thread may then take the
    // item. The count drops last, so a shutdown that sees 0 finds this state already back on its
    // freelist.
    orv_uint32_t kind = st->kind;
    orv_fs_client_fm_state_freelist_put(st);
    orv_fs_client_fm_inflight_end(kind);
}

/* ---- the synchronous hand-off ------------------------------------------------ */

orv_fs_client_fm_alt_t *orv_fs_client_fm_alt_get(void)
{
    return static_cast<orv_fs_client_fm_alt_t *>(orv_freelist_get(orv_fs_client_fm_alt_freelist));
}

void orv_fs_client_fm_alt_put(orv_fs_client_fm_alt_t *alt) { orv_freelist_put(orv_fs_client_fm_alt_freelist, alt); }

orv_status_t orv_fs_client_fm_alt_wait(orv_fs_client_fm_alt_t *alt)
{
    orv_mutex_lock(&alt->mutex);
    // The done flag decides, not the wake-up: a closure that ran before this thread began to wait
    // is still noticed, and a spurious wake-up goes back to sleep.
    while (!alt->done)
        orv_cond_wait(&alt->cond, &alt->mutex);
    orv_status_t status = alt->status;
    orv_mutex_unlock(&alt->mutex);
    return status;
}

void orv_fs_client_fm_alt_closure(orv_status_t status, void *arg, void *)
{
    auto *alt = static_cast<orv_fs_client_fm_alt_t *>(arg);
    orv_mutex_lock(&alt->mutex);
    alt->status = status;
    alt->done = 1;
    // Signalled with the mutex held, so the waiter cannot return and recycle alt until this thread
    // unlocks.
    orv_cond_signal(&alt->cond);
    orv_mutex_unlock(&alt->mutex);
}

orv_status_t orv_fs_client_fm_hand_off(orv_fs_client_fm_state_t *st, void (*alt_disp)(void *state, void *alt))
{
    orv_fs_client_fm_alt_t *alt = orv_fs_client_fm_alt_get();
    if (alt == nullptr) {
        // With no alt item the state is used up here, its in-flight count included, so the caller
        // must not touch or release it after this 5.
        orv_fs_client_fm_state_release(st);
        return 5;
    }
    /* The completion of the three handed-off kinds. */
    orv_fs_client_fm_done_proc_t *done = &st->u.end_write.done;
    // These pointers pick the completion fields of the union member that matches the kind, so the
    // code below is the same for all three kinds.
    void **arg1 = &st->u.end_write.arg1, **arg2 = &st->u.end_write.arg2;
    if (st->kind == ORV_FS_CLIENT_FM_KIND_GET_R_CAP)
        done = &st->u.get_r_cap.done, arg1 = &st->u.get_r_cap.arg1, arg2 = &st->u.get_r_cap.arg2;
    else if (st->kind == ORV_FS_CLIENT_FM_KIND_START_WRITE)
        done = &st->u.start_write.done, arg1 = &st->u.start_write.arg1, arg2 = &st->u.start_write.arg2;
    else
        ORV_ASSERT(st->kind == ORV_FS_CLIENT_FM_KIND_END_WRITE);
    alt->done = 0;
    // A caller with its own completion does not wait. The flag leaves alt to the dispatch side,
    // and 55 says only that the work was queued; the flag must be set before the dispatch, which
    // may start at once.
    if (*done != nullptr) {
        alt->free_after_dispatch = 1;
        orv_sock_alt_dispatch_noalloc(&alt->disp, alt_disp, st, alt);
        return 55;
    }
    // Without a completion the call becomes synchronous: the closure is installed with alt as its
    // argument before the dispatch, and this thread puts alt back itself after the wait. The state
    // is not touched again once dispatched.
    alt->free_after_dispatch = 0;
    *done = orv_fs_client_fm_alt_closure;
    *arg1 = alt;
    *arg2 = nullptr;
    orv_sock_alt_dispatch_noalloc(&alt->disp, alt_disp, st, alt);
    orv_status_t status = orv_fs_client_fm_alt_wait(alt);
    orv_fs_client_fm_alt_put(alt);
    return status;
}

static orv_status_t alt_init(void *item, void *)
{
    auto *alt = static_cast<orv_fs_client_fm_alt_t *>(item);
    orv_status_t rc = _orv_mutex_init(&alt->mutex, "&alt->mutex", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    rc = _orv_cond_init(&alt->cond, "&alt->cond", ORV_FILE_LINE);
    // A failed item must leave nothing behind, so the mutex made above is undone. The done and
    // free flags are not set here; each hand-off sets them.
    if (rc != ORV_OK)
        _orv_mutex_destroy(&alt->mutex, "&alt->mutex", ORV_FILE_LINE);
    return rc;
}

static void alt_clean(void *item, void *)
{
    auto *alt = static_cast<orv_fs_client_fm_alt_t *>(item);
    _orv_cond_destroy(&alt->cond, "&alt->cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&alt->mutex, "&alt->mutex", ORV_FILE_LINE);
}

/* ---- the dump ---------------------------------------------------------------- */

void orv_fs_client_fm_state_trace_fill(const orv_fs_client_fm_state_t *st, orv_fs_client_fm_state_trace_t *rec)
{
    // Zeroing first leaves obj_id at 0 for states that have no node or are of another kind.
    memset(rec, 0, sizeof(*rec));
    rec->magic = ORV_FS_CLIENT_FM_STATE_TRACE_MAGIC;
    rec->size = ORV_FS_CLIENT_FM_STATE_TRACE_SIZE;
    rec->address = (orv_uint64_t)(uintptr_t)st;
    // The state is copied byte for byte, so a change in its size stops the build until the slot in
    // the record matches.
    static_assert(sizeof(rec->state) == sizeof(*st), "the whole record");
    memcpy(rec->state, static_cast<const void *>(st), sizeof(rec->state));
    // Only kinds in this range are read as having a node, so the order of the kind constants
    // matters. The id is copied out because the node pointer means nothing to a reader of the
    // dump.
    if (st->kind >= ORV_FS_CLIENT_FM_KIND_END_WRITE && st->kind <= ORV_FS_CLIENT_FM_KIND_START_WRITE &&
        st->node != nullptr)
        rec->obj_id = st->node->obj_id;
}

/* Tracking lock held: the holder is free to build the record in. */
static void print_state(const orv_fs_client_fm_state_t *st, orv_uint32_t flags)
{
    orv_fs_client_fm_state_trace_fill(st, &orv_fs_client_fm_state_trace_holder);
    orv_fs_client_display_fm_state(&orv_fs_client_fm_state_trace_holder, 0,
                                   (flags & ORV_FS_CLIENT_DUMP_PROC) ? "\n" : "", ORV_FALSE);
}

orv_status_t orv_fs_client_fm_state_dump_inflight_list(orv_uint64_t user, orv_uint32_t length, orv_uint32_t flags,
                                                       orv_int32_t *written)
{
    // The shared dump gets the list, the one holder record and two ways to emit a state: one fills
    // a record, the other fills and displays it.
    const orv_fs_client_tracking_dump_spec<orv_fs_client_fm_state_t, orv_fs_client_fm_state_trace_t> spec = {
        &orv_fs_client_fm_state_tracking_list, &orv_fs_client_fm_state_trace_holder,
        ORV_FS_CLIENT_FM_STATE_TRACE_MAGIC, ORV_FS_CLIENT_FM_STAGING_MAX, 512, orv_fs_client_fm_state_trace_fill,
        print_state};
    return orv_fs_client_tracking_dump(spec, user, length, flags, written);
}

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_fm_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_fs_client_fm_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // Items are sized for state_item, not for the bare state, to leave room for the timeout.
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(state_item), 32, 16,
                             ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr,
                             offsetof(orv_fs_client_fm_state_t, links), &orv_fs_client_fm_state_freelist);
    if (rc != ORV_OK) {
        rc = 5;
        goto fail;
    }
    rc = orv_shutdown_freelist(orv_fs_client_fm_shutdown_list, nullptr, &orv_fs_client_fm_state_freelist);
    if (rc != ORV_OK) {
        // The freelist did not get onto the shutdown list, so the run at fail would miss it and it
        // is destroyed by hand. The alt freelist below follows the same rule.
        orv_freelist_destroy(orv_fs_client_fm_state_freelist);
        goto fail;
    }
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_fm_alt_t), 64, 32,
                             ORV_MEM_POOL_ID__ORV_MAIN, alt_init, alt_clean, nullptr,
                             offsetof(orv_fs_client_fm_alt_t, link), &orv_fs_client_fm_alt_freelist);
    if (rc != ORV_OK) {
        rc = 5;
        goto fail;
    }
    rc = orv_shutdown_freelist(orv_fs_client_fm_shutdown_list, nullptr, &orv_fs_client_fm_alt_freelist);
    if (rc != ORV_OK) {
        orv_freelist_destroy(orv_fs_client_fm_alt_freelist);
        goto fail;
    }
    orv_list_dl_create_static(offsetof(orv_fs_client_fm_state_t, links), 0, &orv_fs_client_fm_state_tracking_list);
    rc = orv_debug_data_init_on_shutdown_list(orv_fs_client_fm_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_fm", ORV_FILE_LINE, orv_fs_client_fm_state_freelist,
                                                      "orv_fs_client_fm_state_freelist",
                                                      orv_fs_client_fm_shutdown_list);
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_fm", ORV_FILE_LINE, orv_fs_client_fm_alt_freelist,
                                                      "orv_fs_client_fm_alt_freelist", orv_fs_client_fm_shutdown_list);
    orv_fs_client_fm_initted = ORV_TRUE;
    return ORV_OK;

fail:
    // Undoes just what was registered so far: if creating the alt freelist fails, only the state
    // freelist is torn down.
    orv_shutdown_list_run(orv_fs_client_fm_shutdown_list, 0);
    orv_fs_client_fm_shutdown_list = nullptr;
    return rc;
}

void orv_fs_client_fm_real_shutdown(void)
{
    ORV_ASSERT(orv_fs_client_fm_initted);
    orv_fs_client_fm_initted = ORV_FALSE;
    // This wait must come before the list runs, since the run destroys the freelists to which open
    // calls still return their states.
    orv_fs_client_fm_inflight_wait_idle();
    orv_log(ORV_LOG_ERR, 2, "fs_client_fm: All RPCs returned \n");
    orv_shutdown_list_run(orv_fs_client_fm_shutdown_list, 0);
    orv_fs_client_fm_shutdown_list = nullptr;
}

// The wrappers below reach the real init and shutdown through this layer object instead of calling
// them directly.
static orv_layer_t orv_fs_client_fm_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_fm_init", "orv_fs_client_fm_shutdown", orv_fs_client_fm_real_init,
                               orv_fs_client_fm_real_shutdown, orv_fs_client_fm_shutdown_auto,
                               orv_fs_client_fm_module_lock__init_once_proc);

void orv_fs_client_fm_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_fm_layer); }
orv_status_t orv_fs_client_fm_init(void) { return orv_layer_init(&orv_fs_client_fm_layer); }
void orv_fs_client_fm_shutdown(void) { orv_layer_shutdown(&orv_fs_client_fm_layer); }
void orv_fs_client_fm_shutdown_auto(void *) { orv_fs_client_fm_shutdown(); }
orv_bool_t orv_fs_client_fm_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_fm_layer); }
orv_status_t orv_fs_client_fm_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_fm_layer, sl);
}
