/* The operation frame: its freelists, the in-flight list and its serials,
 * the deferred extra states, the in-flight dump and the layer. */
#include "fs/client/orv_fs_client_packed_args.h"

#include <cstring>

#include "common/orv_assert.h"
#include "fs/client/orv_fs_client_display.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_random.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_sys_thread.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_stats.h"

// Manages the frames that client operations carry, and lists those in flight for dumps. A get
// takes a frame from its freelist, resets it, stamps it with a serial and puts it at the head of
// the in-flight list; the put takes it off the list before giving it back. An operation that nests
// another borrows a second engine state and swaps it in for the time it is needed. The dump walks
// the list under the tracking lock, which also covers the serial counter and the shared trace
// record. The layer's init must have run before any of this is used.
orv_stor_obj_id_t orv_fs_client_packed_args__zero_id;
orv_spinlock_t orv_fs_client_packed_arg_tracking_lock;

static orv_freelist_t *packed_args_freelist;
static orv_freelist_t *packed_args_llapi_state_freelist;
static orv_list_dl_holder_t orv_fs_client_packed_arg_tracking_list;
orv_uint32_t orv_fs_client_packed_arg_tracking_serial;
// Filled and consumed within one hold of the lock, so a single static record serves all dumps and
// keeps 6760 bytes off the caller's stack.
static orv_fs_client_packed_args_trace_t trace_holder;         /* under the tracking lock */
static orv_shutdown_list_t *packed_args_shutdown_list;

enum : orv_uint32_t {
    // Four attempts mean at most three yields, as the first attempt is made at once.
    GET_ATTEMPTS = 4,
    STAGING_MAX = 65536,
    // The smallest staging buffer must still hold one whole record of 6760 bytes, because the dump
    // writes a record before it tests whether the next one fits.
    STAGING_MIN = 8192,
};

/* ---- the orvnode reader ---------------------------------------------------- */

static void no_orvnode_info(const orv_fs_client_cache_orvnode_t *, orv_fs_client_orvnode_dump_info_t *out)
{
    memset(out, 0, sizeof(*out));
}

// Called with the tracking spin lock held, so an installed reader must neither sleep nor take that
// lock. It must also set every field of its output, which the caller passes uninitialised.
static orv_fs_client_orvnode_dump_info_proc_t orvnode_info_proc = no_orvnode_info;

// The returned procedure is never null, since a null argument is stored as the default; a caller
// can hand it back later to restore what was there.
orv_fs_client_orvnode_dump_info_proc_t
orv_fs_client_packed_args_set_orvnode_dump_info_proc(orv_fs_client_orvnode_dump_info_proc_t proc)
{
    orv_fs_client_orvnode_dump_info_proc_t old = orvnode_info_proc;
    orvnode_info_proc = proc != nullptr ? proc : no_orvnode_info;
    return old;
}

/* ---- get and put ---------------------------------------------------------- */

/* An item of list, yielding between at most four attempts. */
static void *get_with_retries(orv_freelist_t *list)
{
    // The yield gives other threads a chance to put an item back. Callers must therefore hold no
    // spin lock here.
    for (orv_uint32_t attempt = 0; attempt < GET_ATTEMPTS; attempt++) {
        if (attempt > 0)
            orv_sys_thread_yield();
        void *item = orv_freelist_get(list);
        if (item != nullptr)
            return item;
    }
    return nullptr;
}

static void report_no_memory(void)
{
    orv_int32_t rollback = 0; /* expected under pressure: traced, not logged */
    orv_fs_client_exception(5, 0, &rollback);
}

// Resets the frame field by field instead of zeroing it whole, because its mutex and condition
// variable are set up by the freelist's item procedure and must survive from one use to the next.
// Fields not set here keep what the previous operation left, so a new field that needs a clean
// start has to be reset here too.
orv_fs_client_packed_args_t *_orv_fs_client_packed_args_get(orv_uint32_t op, orv_uint32_t extra_op)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(get_with_retries(packed_args_freelist));
    if (pa == nullptr) {
        report_no_memory();
        return nullptr;
    }
    // Must be null before the frame goes on the list: a dump follows this pointer, and the put
    // would give a stale one back to the freelist.
    pa->extra_state = nullptr;
    pa->op = op;
    pa->extra_op = extra_op;
    memset(&pa->llapi_state, 0, sizeof(pa->llapi_state));
    pa->llapi_state.packed_args = pa;
    pa->state = &pa->llapi_state;
    memset(pa->common.orvnodes, 0, sizeof(pa->common.orvnodes));
    memset(pa->coherent, 0, sizeof(pa->coherent));
    orv_fs_client_sys_eintr_fill(&pa->eintr);

    // Serial and insertion share one hold of the lock, so serials fall from head to tail. The dump
    // relies on that order to find its place again after it has released the lock.
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    pa->serial = orv_fs_client_packed_arg_tracking_serial++;
    orv_list_dl_insert_at_head(&orv_fs_client_packed_arg_tracking_list, pa);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    orv_gettime_no_unique(&pa->timestamp);
    pa->pid = orv_fs_client_sys_current_pid();

    // Codes 0 and 1 borrow nothing. With extra_op 131, for example, the state is attached before
    // the frame is returned; with 1 the operation calls the deferred get itself when it needs one.
    if (extra_op > ORV_FS_CLIENT_OP__DEFERRED_USE) {
        ORV_FS_CLIENT_OPSTAT_INC(packed_args__extra__packed_args_get);
        orv_status_t rc = orv_fs_client_packed_args_deferred_extra_get(extra_op, pa);
        if (rc != ORV_OK) {
            // Undoes the insertion by hand. No extra state was attached, so only the frame has to
            // go back.
            orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
            orv_list_dl_remove(&orv_fs_client_packed_arg_tracking_list, pa);
            orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
            orv_freelist_put(packed_args_freelist, pa);
            orv_int32_t rollback = 0;
            orv_fs_client_exception(rc, 0, &rollback);
            return nullptr;
        }
    }
    return pa;
}

// The frame leaves the in-flight list first. From then on no dump can reach it, which is why
// extra_state can be detached below without the lock. An operation that swapped its states must
// have swapped them back by now, or the frame's own inline state would go to the extra-state
// freelist.
void orv_fs_client_packed_args_put(orv_fs_client_packed_args_t *pa)
{
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    orv_list_dl_remove(&orv_fs_client_packed_arg_tracking_list, pa);
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    if (pa->extra_state != nullptr) {
        orv_freelist_put(packed_args_llapi_state_freelist, pa->extra_state);
        pa->extra_state = nullptr;
    }
    orv_freelist_put(packed_args_freelist, pa);
}

// Call only while no extra state is held: the pointer is overwritten, and a state already there
// would be lost. On failure the frame is left unchanged.
orv_status_t orv_fs_client_packed_args_deferred_extra_get(orv_uint32_t extra_op, orv_fs_client_packed_args_t *pa)
{
    auto *st = static_cast<orv_fs_client_llapi_state_t *>(get_with_retries(packed_args_llapi_state_freelist));
    if (st == nullptr) {
        report_no_memory();
        return 5;
    }
    /* Clean as the frame's own state is at its get: the freelist gives it
     * back as its last user left it, whose flags and output pointers (into
     * frames given back since) the next operation would take for its own. */
    memset(st, 0, sizeof(*st));
    st->packed_args = pa;
    // The state is cleared and its back pointer set before it is attached, so a dump sees either
    // no extra state or a fully reset one. Pointer and code change together for the same reason.
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    pa->extra_state = st;
    pa->extra_op = extra_op;
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    return ORV_OK;
}

// Detaches under the lock and frees after it: once the lock is released no dump can still be
// copying the state. The states must be in their unswapped places, since whatever extra_state
// points to goes to the freelist.
void orv_fs_client_packed_args_deferred_extra_put(orv_fs_client_packed_args_t *pa)
{
    if (pa->extra_state == nullptr)
        return;
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    orv_fs_client_llapi_state_t *st = pa->extra_state;
    pa->extra_op = ORV_FS_CLIENT_OP__DEFERRED_USE;
    pa->extra_state = nullptr;
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    orv_freelist_put(packed_args_llapi_state_freelist, st);
}

// Calling it twice restores the first arrangement. Between the two calls extra_state points to the
// state that was current before, normally the frame's inline one, so neither put may run then.
void orv_fs_client_packed_args_swap_states(orv_fs_client_packed_args_t *pa)
{
    ORV_ASSERT(pa->extra_state != nullptr);
    orv_fs_client_llapi_state_t *st = pa->state;
    pa->state = pa->extra_state;
    pa->extra_state = st;
}

/* ---- the dump ---------------------------------------------------------------- */

void orv_fs_client_packed_args_trace_fill(const orv_fs_client_packed_args_t *pa,
                                          orv_fs_client_packed_args_trace_t *rec)
{
    // Clears the padding words as well, so no bytes of an earlier record reach user space, and
    // leaves zeros for whatever is skipped below, such as the coherent state of empty slots.
    memset(rec, 0, sizeof(*rec));
    rec->magic = ORV_FS_CLIENT_PACKED_ARGS_TRACE_MAGIC;
    rec->size = ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;
    rec->has_extra_state = pa->extra_state != nullptr ? 1 : 0;
    for (orv_uint32_t i = 0; i < ORV_FS_CLIENT_ORVNODES; i++) {
        const orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[i];
        rec->orvnodes[i] = (orv_uint64_t)(uintptr_t)node;
        if (node == nullptr) {
            rec->obj_ids[i] = orv_fs_client_packed_args__zero_id;
            // Sets an empty slot 0 apart from an orvnode whose sync error is 0.
            if (i == 0)
                rec->sync_error = 0xFFFFFFFFu;
            continue;
        }
        orv_fs_client_orvnode_dump_info_t info;
        orvnode_info_proc(node, &info);
        rec->obj_ids[i] = info.obj_id;
        rec->coherent[i] = pa->coherent[i];
        rec->fs_flags[i] = info.fs_flags;
        if (i == 0)
            rec->sync_error = info.sync_error;
    }
    rec->ucreds = (orv_uint64_t)(uintptr_t)pa->ucreds;
    rec->packed_args = (orv_uint64_t)(uintptr_t)pa;
    rec->extra_state = (orv_uint64_t)(uintptr_t)pa->extra_state;
    rec->offset = pa->offset;
    rec->length = pa->length;
    rec->coherent_index = pa->coherent_req.index;
    rec->coherent_flags = pa->coherent_req.flags;
    rec->coherent_type = pa->coherent_req.type;
    rec->coherent_sm_state = pa->coherent_req.sm_state;
    // For other operations the field stays 0.
    if (pa->op == ORV_FS_CLIENT_OP__READ || pa->op == ORV_FS_CLIENT_OP__WRITE)
        rec->retry_count = pa->retry_count;
    rec->serial = pa->serial;
    rec->pid = pa->pid;
    rec->timestamp = pa->timestamp;
    // Copies the current state, which during a nested operation is the borrowed one; the image
    // after it then holds the outer operation's state.
    memcpy(rec->state, pa->state, sizeof(rec->state));
    if (pa->extra_state != nullptr)
        memcpy(rec->extra_state_image, pa->extra_state, sizeof(rec->extra_state_image));
    // The record has 16 bits for each code; the highest defined code is 172.
    rec->op = (orv_uint16_t)pa->op;
    rec->extra_op = (orv_uint16_t)pa->extra_op;
}

/* Copies len staged bytes to the user buffer; 0 or the fault as a status. */
static orv_status_t packed_copy_out(const void *staging, orv_uint64_t *user_address, orv_uint32_t len,
                                    orv_uint32_t *bytes_out)
{
    // Happens when the buffer has no room for a record, or when no older frame was left after a
    // mid-list copy.
    if (len == 0)
        return ORV_OK;
    // Copying to user memory can fault and sleep, so the tracking lock must not be held. The
    // address and the byte count advance only on success, which makes the next batch follow
    // directly after this one.
    int err = orv_sys_copyout(staging, (void *)(uintptr_t)*user_address, (orv_int32_t)len);
    if (err != 0) {
        orv_status_t rc = orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(rc, 0, &rollback);
        return rc;
    }
    *user_address += len;
    *bytes_out += len;
    return ORV_OK;
}

// Adds to *bytes_out without clearing it first, so the caller sets its starting value. After a
// failed copy it still counts the batches that got through. Each path reaches the out label with
// the tracking lock released.
orv_status_t orv_fs_client_packed_arg_dump_inflight_list(orv_uint64_t user_address, orv_uint32_t buffer_length,
                                                         orv_uint32_t flags, orv_uint32_t *bytes_out)
{
    const bool copy = (flags & ORV_FS_CLIENT_DUMP_COPYOUT) != 0;
    /* Frame and engine addresses are kernel addresses: only the
     * administrator gets them copied out. */
    if (copy && !orv_fs_client_sys_caller_is_admin())
        return 6701;

    orv_uint32_t staging_size = STAGING_MAX;
    orv_uint8_t *staging = nullptr;
    // Tries 65536, 32768, 16384 and 8192 bytes in turn, which hold 9, 4, 2 and 1 records. A
    // smaller buffer only means more rounds of copying. Allocation comes before the spin lock is
    // taken, as it may sleep.
    for (; staging_size >= STAGING_MIN; staging_size /= 2) {
        staging = static_cast<orv_uint8_t *>(orv_malloc(staging_size, ORV_MEM_POOL_ID__ORV_MAIN));
        if (staging != nullptr)
            break;
    }
    if (staging == nullptr) {
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(5, 0, &rollback);
        return 5;
    }
    orv_status_t rc = ORV_OK;
    if (copy && user_address == 0) {
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(0, 0, &rollback);
        goto out;
    }
    if (flags & ORV_FS_CLIENT_DUMP_CONSOLE) {
        // If the lock is taken, the dump ends with status 0 and prints nothing.
        if (!orv_spinlock_trylock(&orv_fs_client_packed_arg_tracking_lock))
            goto out;
    } else {
        orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    }
    {
        orv_uint32_t count = orv_list_dl_count_elements(&orv_fs_client_packed_arg_tracking_list);
        if (count == 0) {
            orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
            /* A header-only record says "nothing in flight"; only into a
             * buffer that holds it, and not counted in bytes_out. */
            if (copy && !(flags & (ORV_FS_CLIENT_DUMP_CONSOLE | ORV_FS_CLIENT_DUMP_PROC)) &&
                buffer_length >= ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE) {
                // All other fields are zero. A reader can tell this from a real frame by
                // packed_args, which is never 0 in a record built from one.
                memset(staging, 0, ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE);
                auto *hdr = reinterpret_cast<orv_fs_client_packed_args_trace_t *>(staging);
                hdr->magic = ORV_FS_CLIENT_PACKED_ARGS_TRACE_MAGIC;
                hdr->size = ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;
                orv_uint32_t ignored = 0;
                rc = packed_copy_out(staging, &user_address, ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE, &ignored);
            }
            goto out;
        }
        if (copy) {
            // Only whole records are copied: a buffer of 20000 bytes takes 2 records, 13520 bytes,
            // even with more frames in flight. Below 6760 bytes the limit is 0 and the dump
            // returns 0 with nothing copied.
            orv_uint32_t fit = buffer_length / ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;
            if (fit < count)
                count = fit;
        }
        const char *lead_in = (flags & ORV_FS_CLIENT_DUMP_PROC) ? "\n" : "";
        orv_uint32_t used = 0;
        void *item = nullptr;
        orv_list_dl_head(&orv_fs_client_packed_arg_tracking_list, &item);
        while (item != nullptr && count > 0) {
            auto *pa = static_cast<orv_fs_client_packed_args_t *>(item);
            orv_fs_client_packed_args_trace_fill(pa, &trace_holder);
            count--;
            if (copy) {
                memcpy(staging + used, &trace_holder, sizeof(trace_holder));
                used += ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;
            } else {
                orv_fs_client_display_packed_arg(&trace_holder, 0, lead_in, ORV_FALSE);
                *bytes_out += ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;
            }
            orv_list_dl_next(&orv_fs_client_packed_arg_tracking_list, item, &item);
            // Leaves before the test for a full buffer, so the last batch is copied once, after
            // the loop. With 9 frames and the largest buffer, all 60840 bytes go out there.
            if (item == nullptr || count == 0)
                break;
            if (copy && used + ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE >= staging_size) {
                /* The staging buffer is full: copy it out without the lock,
                 * then go on from the first frame older than the last one
                 * copied, so nothing is repeated or skipped out of order. */
                orv_uint32_t last = pa->serial;
                orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
                rc = packed_copy_out(staging, &user_address, used, bytes_out);
                used = 0;
                if (rc != ORV_OK)
                    goto out;
                orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
                // Frames started meanwhile sit nearer the head with higher serials and are passed
                // over. If the last serial was 57 and frame 56 has ended, the walk goes on at 55.
                item = orv_fs_client_tracking_first_below<orv_fs_client_packed_args_t>(
                    &orv_fs_client_packed_arg_tracking_list, last);
            }
        }
        orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
        if (copy)
            rc = packed_copy_out(staging, &user_address, used, bytes_out);
    }
out:
    orv_free(staging, staging_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_packed_arg_freelist_init(void *item, void *)
{
    // Sets up what stays with the item across gets and puts. If the condition variable fails, the
    // mutex is destroyed again, so a failed item holds nothing.
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(item);
    orv_status_t rc = _orv_mutex_init(&pa->lock, "&local_args->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    rc = _orv_cond_init(&pa->cond, "&local_args->cond", ORV_FILE_LINE);
    if (rc != ORV_OK)
        _orv_mutex_destroy(&pa->lock, "&local_args->lock", ORV_FILE_LINE);
    return rc;
}

void orv_fs_client_packed_arg_freelist_clean(void *item, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(item);
    _orv_cond_destroy(&pa->cond, "&local_args->cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&pa->lock, "&local_args->lock", ORV_FILE_LINE);
}

// Each resource is put on the shutdown list right after it is created, so that one run of the list
// undoes any partial start. The spin lock is not on that list and is destroyed by hand, both here
// and at shutdown.
orv_status_t orv_fs_client_packed_arg_real_init(void)
{
    memset(&orv_fs_client_packed_args__zero_id, 0, sizeof(orv_fs_client_packed_args__zero_id));
    orv_status_t rc = orv_shutdown_list_create(0, &packed_args_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // The link offset given here is also the one the tracking list uses, so a frame can be on only
    // one of the two lists at a time. That is why each path removes it from the in-flight list
    // before putting it back.
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_packed_args_t), 64, 64,
                             ORV_MEM_POOL_ID__ORV_MAIN, orv_fs_client_packed_arg_freelist_init,
                             orv_fs_client_packed_arg_freelist_clean, nullptr,
                             offsetof(orv_fs_client_packed_args_t, link), &packed_args_freelist);
    if (rc != ORV_OK) {
        rc = 5;
        goto fail;
    }
    rc = orv_shutdown_freelist(packed_args_shutdown_list, nullptr, &packed_args_freelist);
    if (rc != ORV_OK) {
        // Not yet on the shutdown list, so running the list at fail would not reach it. The
        // extra-state freelist below is handled the same way.
        orv_freelist_destroy(packed_args_freelist);
        goto fail;
    }
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_llapi_state_t), 16, 16,
                             ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0,
                             &packed_args_llapi_state_freelist);
    if (rc != ORV_OK) {
        rc = 5;
        goto fail;
    }
    rc = orv_shutdown_freelist(packed_args_shutdown_list, nullptr, &packed_args_llapi_state_freelist);
    if (rc != ORV_OK) {
        orv_freelist_destroy(packed_args_llapi_state_freelist);
        goto fail;
    }
    rc = _orv_spinlock_init(&orv_fs_client_packed_arg_tracking_lock, "&orv_fs_client_packed_arg_tracking_lock",
                            ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    orv_list_dl_create_static(offsetof(orv_fs_client_packed_args_t, link), 0,
                              &orv_fs_client_packed_arg_tracking_list);
    orv_fs_client_packed_arg_tracking_serial = 0;
    rc = orv_debug_data_init_on_shutdown_list(packed_args_shutdown_list);
    /* The retry backoff of every operation draws from the random source. */
    if (rc == ORV_OK)
        rc = orv_random_init_on_shutdown_list(packed_args_shutdown_list);
    // Covers both calls above, the second of which is made only if the first succeeded.
    if (rc != ORV_OK) {
        orv_spinlock_destroy(&orv_fs_client_packed_arg_tracking_lock);
        goto fail;
    }
    // The registrations come after the last step that can fail the start, and no status of theirs
    // is checked: the layer starts with or without them.
    _orv_debug_data_freelist_stats_register_name_warn("fs_client", ORV_FILE_LINE, packed_args_freelist,
                                                      "packed_args_freelist", packed_args_shutdown_list);
    _orv_debug_data_freelist_stats_register_name_warn("fs_client", ORV_FILE_LINE, packed_args_llapi_state_freelist,
                                                      "packed_args_llapi_state_freelist",
                                                      packed_args_shutdown_list);
    return ORV_OK;

fail:
    orv_shutdown_list_run(packed_args_shutdown_list, 0);
    packed_args_shutdown_list = nullptr;
    return rc;
}

// Frames and extra states must all have been given back, since their freelists go with the list.
// The lock is destroyed last, as it is not on the list.
void orv_fs_client_packed_arg_real_shutdown(void)
{
    orv_shutdown_list_run(packed_args_shutdown_list, 0);
    packed_args_shutdown_list = nullptr;
    orv_spinlock_destroy(&orv_fs_client_packed_arg_tracking_lock);
}

// Ties the real init and shutdown to the layer object, through which the wrappers below go.
// Callers use those wrappers and not the real procedures.
static orv_layer_t orv_fs_client_packed_arg_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_packed_arg_init", "orv_fs_client_packed_arg_shutdown", orv_fs_client_packed_arg_real_init,
    orv_fs_client_packed_arg_real_shutdown, orv_fs_client_packed_arg_shutdown_auto,
    orv_fs_client_packed_arg_module_lock__init_once_proc);

void orv_fs_client_packed_arg_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_packed_arg_layer);
}
orv_status_t orv_fs_client_packed_arg_init(void) { return orv_layer_init(&orv_fs_client_packed_arg_layer); }
void orv_fs_client_packed_arg_shutdown(void) { orv_layer_shutdown(&orv_fs_client_packed_arg_layer); }
// Ignores its argument; it only gives the shutdown the signature that the layer's initializer
// takes.
void orv_fs_client_packed_arg_shutdown_auto(void *) { orv_fs_client_packed_arg_shutdown(); }
orv_bool_t orv_fs_client_packed_arg_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_packed_arg_layer);
}
orv_status_t orv_fs_client_packed_arg_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_packed_arg_layer, sl);
}
