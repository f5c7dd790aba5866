/*
 * The kernel-log mock-up's module, its groups and streams, the op frame,
 * flush and failstop (see orv_kern_log_mockup.h).
 */
#include "kern_log/orv_kern_log_mockup.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "debug/orv_debug_data.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_init.h"

// Runs log-stream operations as resumable steps. orv_kern_log_mockup_op_create pairs an op with a
// caller record and admits both while the module is live; orv_kern_log_mockup_op_run calls the
// step, which finishes at once or returns ORV_E_IN_PROGRESS and is resumed later by a dispatch.
// Groups sit in one tree, each with a tree of its streams, and both are reference-counted under
// orv_kern_log_mockup_lock. A flush writes lagging stream headers, then waits for the group's
// batches. Shutdown clears the live flag, waits for admitted ops and panics if a group remains.
const orv_kern_log_ops_t orv_kern_log_mockup_ops = {
    orv_kern_log_mockup_init,          orv_kern_log_mockup_shutdown,       orv_kern_log_mockup_open,
    orv_kern_log_mockup_close,         orv_kern_log_mockup_append_record,  orv_kern_log_mockup_delete_record,
    orv_kern_log_mockup_read_record,   orv_kern_log_mockup_recovery_word,  orv_kern_log_mockup_replace_record,
    orv_kern_log_mockup_stream_status,
};

// Guards the live flag, the in-flight count, group_tree, the reference counts and the flush waiter
// lists. Where it is held together with a caller's caller_wait_sync_lock, this one is taken first.
orv_mutex_t orv_kern_log_mockup_lock;
// Counts two for each admitted operation: one dropped when the op is completed, one when its
// caller record is freed. A waiting call therefore goes 2, then 1 in
// orv_kern_log_mockup_op_complete, then 0 in caller_free.
orv_uint32_t orv_kern_log_mockup_ops_in_flight;
// Nonzero from the end of a successful init until shutdown_ds starts. New ops are admitted only
// while it is set, and it is read and changed under the lock.
orv_uint32_t orv_kern_log_mockup_live;
// Optional. Both call sites here invoke it without the module lock, so a hook may itself call
// functions that take that lock.
void (*orv_kern_log_mockup_test_hook)(orv_uint32_t point, orv_uint64_t val);

namespace {

constexpr orv_mem_pool_id_t MOCKUP_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

orv_shutdown_list_t *mockup_sl;
// Waited on by shutdown_ds and signalled when the in-flight count reaches zero after the live flag
// was cleared.
orv_cond_t orv_kern_log_mockup_in_flight_cond;
orv_freelist_t *orv_kern_log_mockup_op_freelist;
orv_freelist_t *orv_kern_log_mockup_op_caller_freelist;
orv_aatree_t group_tree;
orv_trace_module_control_t trace_ctrl;
bool trace_ctrl_made;

/* ---- tracing ---- */

template <typename R> void insert(R *r, orv_uint32_t layout, orv_uint32_t event, orv_uint32_t line)
{
    // The module code fills the bits from 24 up and the layout number the bits below, so layout 3
    // is stored as the code shifted left by 24, plus 3. Each layout number must stay paired with
    // one record struct, since it tells which struct the bytes hold.
    r->head.hdr.event_code = (ORV_TRACE_CODE_KERN_LOG_MOCKUP << 24) | layout;
    r->head.event_code = event;
    r->head.line = line;
    _orv_trace_insert(orv_trace_module_id(&trace_ctrl), r, sizeof(*r), ORV_FILE_LINE);
}

bool tracing(orv_uint32_t event)
{
    // Trace calls can come before the control exists, for instance when an early init step fails,
    // so the flag is tested before trace_ctrl is used.
    if (!trace_ctrl_made)
        return false;
    // The two per-record events have a mask of their own, so they can be switched apart from the
    // rest.
    orv_uint64_t mask = event == ORV_KLM_EV_APPEND_RECORD_RECID || event == ORV_KLM_EV_READ_RECID
                            ? ORV_KERN_LOG_MOCKUP_TRACE_MASK_RECORD
                            : ORV_KERN_LOG_MOCKUP_TRACE_MASK;
    return orv_trace_module_is_on(&trace_ctrl, mask);
}

void destroy_trace_ctrl(void *)
{
    // Cleared before the control is destroyed, so that tracing() stops consulting it first.
    trace_ctrl_made = false;
    orv_trace_module_control_destroy(&trace_ctrl);
}

orv_status_t trace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown);
    if (rc != ORV_OK || (rc = orv_trace_module_control_create("mockup", &trace_ctrl)) != ORV_OK)
        return rc;
    // Set only after the create call succeeded; tracing() relies on this flag and not on the
    // contents of trace_ctrl.
    trace_ctrl_made = true;
    return orv_shutdown_proc(sl, nullptr, destroy_trace_ctrl, nullptr);
}

/* ---- trees ---- */

int stream_compare(const void *a, const void *b)
{
    const orv_kern_log_stream_id_t *x = (const orv_kern_log_stream_id_t *)a;
    const orv_kern_log_stream_id_t *y = (const orv_kern_log_stream_id_t *)b;
    // The tree compared here belongs to a single group, so the group id is asserted and takes no
    // part in the order. Streams sort by mgr_id and then stream_tag: (1, 5) comes before (2, 0),
    // which comes before (2, 3). The unused field is ignored.
    ORV_ASSERT(x->log_group == y->log_group);
    if (x->mgr_id != y->mgr_id)
        return x->mgr_id < y->mgr_id ? -1 : 1;
    if (x->stream_tag != y->stream_tag)
        return x->stream_tag < y->stream_tag ? -1 : 1;
    return 0;
}

/* ---- the frame ---- */

void caller_free(orv_kern_log_mockup_op_caller_t *caller)
{
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    // The record goes back to its freelist before the count drops, because a drop to zero lets
    // shutdown_ds go on, and by then no record may still be out.
    orv_freelist_put(orv_kern_log_mockup_op_caller_freelist, caller);
    orv_kern_log_mockup_in_flight_drop();
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
}

// Runs from the dispatch queued by signal_caller and delivers an asynchronous result under the
// thread context id saved at creation, putting the previous id back at the end.
void caller_completion(void *arg1, void *)
{
    orv_kern_log_mockup_op_caller_t *caller = (orv_kern_log_mockup_op_caller_t *)arg1;
    orv_thread_ctxid_t saved;
    orv_thread_ctxid_get(&saved);
    orv_thread_ctxid_set(caller->ctxid);
    orv_status_t status = caller->caller_op_status;
    ORV_ASSERT(status != ORV_E_IN_PROGRESS);
    orv_kern_log_mockup_trace_status(ORV_KLM_LINE, caller->end_event, status);
    // The callback and its arguments are copied out first, since the record may be reused by
    // another thread as soon as caller_free returns. The callback thus runs with no module lock
    // taken here and with this caller's in-flight count already dropped.
    orv_kern_log_done_fn_t cb = caller->callback;
    void *ud = caller->user_data, *arg = caller->argument;
    caller_free(caller);
    cb(status, ud, arg);
    orv_thread_ctxid_set(saved);
}

/* The caller's answer: its completion queued, or its wait ended. The
 * caller must not be touched afterwards. */
void signal_caller(orv_kern_log_mockup_op_caller_t *caller, orv_status_t status)
{
    if (caller->callback != nullptr) {
        caller->caller_op_status = status;
        caller->done = 1;
        // The dispatch entry is embedded in the caller record, so answering needs no allocation.
        orv_sock_alt_dispatch_noalloc(&caller->disp, caller_completion, caller, nullptr);
        return;
    }
    // Result and done flag change together under the wait lock, so a waiter that sees done also
    // sees the matching status. The waiter frees the record once it gets this lock, which is why
    // nothing follows the unlock.
    orv_mutex_lock(&caller->caller_wait_sync_lock);
    caller->caller_op_status = status;
    caller->done = 1;
    orv_cond_broadcast(&caller->caller_wait_sync_cond);
    orv_mutex_unlock(&caller->caller_wait_sync_lock);
}

// Continues an op that returned ORV_E_IN_PROGRESS earlier. The status of the event it waited for
// arrives packed in arg2, and the ORV_FALSE passed to the step marks a resumed run, as opposed to
// the ORV_TRUE of the first run.
void resume_proc(void *arg1, void *arg2)
{
    orv_kern_log_mockup_op_t *op = (orv_kern_log_mockup_op_t *)arg1;
    orv_status_t status = (orv_status_t)(uintptr_t)arg2;
    orv_thread_ctxid_t saved;
    orv_thread_ctxid_get(&saved);
    orv_thread_ctxid_set(op->ctxid);
    orv_status_t rc = op->step(op, status, ORV_FALSE);
    // On ORV_E_IN_PROGRESS the op may already be running or finished on another thread, so it is
    // not touched again here.
    if (rc != ORV_E_IN_PROGRESS) {
        op->complete_status = rc;
        orv_kern_log_mockup_op_complete(op);
    }
    orv_thread_ctxid_set(saved);
}

// Sets up the parts of a caller record that outlive a single use. If the condition variable fails,
// the mutex is destroyed again, so a failed item leaves nothing behind for caller_item_clean.
orv_status_t caller_item_init(void *item, void *)
{
    orv_kern_log_mockup_op_caller_t *c = (orv_kern_log_mockup_op_caller_t *)item;
    orv_status_t rc = _orv_mutex_init(&c->caller_wait_sync_lock, "&item->caller_wait_sync_lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    if ((rc = _orv_cond_init(&c->caller_wait_sync_cond, "&item->caller_wait_sync_cond", ORV_FILE_LINE)) != ORV_OK)
        orv_mutex_destroy(&c->caller_wait_sync_lock);
    return rc;
}

void caller_item_clean(void *item, void *)
{
    orv_kern_log_mockup_op_caller_t *c = (orv_kern_log_mockup_op_caller_t *)item;
    orv_cond_destroy(&c->caller_wait_sync_cond);
    orv_mutex_destroy(&c->caller_wait_sync_lock);
}

/* ---- the module ---- */

void shutdown_ds(void *)
{
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    // From here orv_kern_log_mockup_op_create refuses new ops, so the in-flight count can only
    // fall and the wait below has an end once the admitted ops finish.
    orv_kern_log_mockup_live = 0;
    if (orv_kern_log_mockup_test_hook != nullptr) {
        // The lock is released around the hook so that the hook, or ops it lets run, can take it.
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
        orv_kern_log_mockup_test_hook(ORV_KERN_LOG_MOCKUP_HOOK_NOT_LIVE, 0);
        orv_mutex_lock(&orv_kern_log_mockup_lock);
    }
    // Waits for ops and caller records alike, as each has its own count. The test is repeated
    // after every wakeup because a condition wait may return without the count being zero.
    while (orv_kern_log_mockup_ops_in_flight != 0)
        orv_cond_wait(&orv_kern_log_mockup_in_flight_cond, &orv_kern_log_mockup_lock);
    if (orv_aatree_is_empty(&group_tree)) {
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
        return;
    }
    // A group still in the tree at this point is kept by a stream or by an unreleased reference.
    // Groups and streams are logged first, with state and reference count, so the panic below can
    // be traced to its holder.
    for (auto *g = (orv_kern_log_mockup_log_group_t *)orv_aatree_first(&group_tree); g != nullptr;
         g = (orv_kern_log_mockup_log_group_t *)orv_aatree_next(&group_tree, g)) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "orv_kern_log_mockup_shutdown_ds: open group ~M\n", &g->mg_id);
        for (auto *s = (orv_kern_log_mockup_log_stream_t *)orv_aatree_first(&g->mg_streams); s != nullptr;
             s = (orv_kern_log_mockup_log_stream_t *)orv_aatree_next(&g->mg_streams, s))
            orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT,
                    "orv_kern_log_mockup_shutdown_ds:     open stream ~M ~M 0x%02x state=%u refcnt=%u\n",
                    &s->ms_stream_id.mgr_id, &s->ms_stream_id.log_group, (unsigned)s->ms_stream_id.stream_tag,
                    s->ms_state, s->ms_refcnt);
    }
    orv_panic("orv_kern_log_mockup_shutdown_ds: shutdown with one or more groups still open");
}

orv_status_t freelists_init(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    // Ops need no per-item setup because orv_kern_log_mockup_op_create zeroes them whole. The
    // caller freelist below does pass init and clean procedures, as its items carry a mutex and a
    // condition variable.
    if (orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_kern_log_mockup_op_t), 8, 8, MOCKUP_POOL, nullptr,
                            nullptr, nullptr, offsetof(orv_kern_log_mockup_op_t, fl_next),
                            &orv_kern_log_mockup_op_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    // Registered for cleanup straight after creation, so a failure in a later step still has this
    // freelist released when the list is run.
    if ((rc = orv_shutdown_freelist(sl, nullptr, &orv_kern_log_mockup_op_freelist)) != ORV_OK ||
        (rc = orv_debug_data_freelist_stats_register_name(orv_kern_log_mockup_op_freelist,
                                                          "orv_kern_log_mockup.orv_kern_log_mockup_op_freelist", sl)) !=
            ORV_OK)
        return rc;
    if (orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_kern_log_mockup_op_caller_t), 8, 8, MOCKUP_POOL,
                            caller_item_init, caller_item_clean, nullptr,
                            offsetof(orv_kern_log_mockup_op_caller_t, fl_next),
                            &orv_kern_log_mockup_op_caller_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_freelist(sl, nullptr, &orv_kern_log_mockup_op_caller_freelist)) != ORV_OK)
        return rc;
    return orv_debug_data_freelist_stats_register_name(orv_kern_log_mockup_op_caller_freelist,
                                                       "orv_kern_log_mockup.orv_kern_log_mockup_op_caller_freelist",
                                                       sl);
}

orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    // Steps run left to right and stop at the first failure; whatever was registered on sl by then
    // is undone when mockup_real_init runs the list.
    orv_status_t rc;
    if ((rc = trace_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&orv_kern_log_mockup_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_kern_log_mockup_in_flight_cond, sl)) != ORV_OK ||
        (rc = orv_extent_init_on_shutdown_list(64, sl)) != ORV_OK ||
        (rc = orv_fileio_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_kern_log_mockup_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_mgr_rpc_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_mgr_rpc_add_registration_proc(orv_kern_log_mockup_svr_registration, sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK || (rc = freelists_init(sl)) != ORV_OK)
        return rc;
    // The tree must be ready before shutdown_ds is registered, because shutdown_ds reads it. A
    // failure in an earlier step leaves shutdown_ds off the list, so it never sees an unprepared
    // tree.
    orv_aatree_init_real(&group_tree, offsetof(orv_kern_log_mockup_log_group_t, node),
                         offsetof(orv_kern_log_mockup_log_group_t, mg_id), orv_aatree_orv_uint64_t_compare);
    return orv_shutdown_proc(sl, nullptr, shutdown_ds, nullptr);
}

orv_status_t mockup_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &mockup_sl);
    if (rc != ORV_OK)
        return rc;
    orv_kern_log_mockup_ops_in_flight = 0;
    if ((rc = real_init_steps(mockup_sl)) != ORV_OK) {
        // Traced before the list is run, while the trace control, if it was made, still exists.
        orv_kern_log_mockup_trace_status(ORV_KLM_LINE, ORV_KLM_EV_ERR, rc);
        orv_shutdown_list_t *sl = mockup_sl;
        // The global is cleared before the list runs, so it never points at a list that is being
        // torn down.
        mockup_sl = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    // Going live is the last step: an op admitted earlier could use a freelist or tree that is not
    // there yet.
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_live = 1;
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    return ORV_OK;
}

void mockup_real_shutdown(void)
{
    orv_shutdown_list_t *sl = mockup_sl;
    mockup_sl = nullptr;
    orv_shutdown_list_run(sl, 0);
}

void mockup_shutdown_auto(void *) { orv_kern_log_mockup_shutdown(); }

orv_layer_t mockup_layer = ORV_LAYER_INITIALIZER("orv_kern_log_mockup_init", "orv_kern_log_mockup_shutdown",
                                                 mockup_real_init, mockup_real_shutdown, mockup_shutdown_auto);

} // namespace

/* ---- trace points ---- */

void orv_kern_log_mockup_trace_status(orv_uint32_t line, orv_uint32_t event, orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_status_t r;
    // Zeroing the whole record first also clears padding and fields not set below, so no stale
    // stack bytes are inserted. The other trace functions do the same.
    memset(&r, 0, sizeof(r));
    r.status = status;
    insert(&r, 1, event, line);
}

void orv_kern_log_mockup_trace_val(orv_uint32_t line, orv_uint32_t event, orv_uint64_t val1, orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_val_status_t r;
    memset(&r, 0, sizeof(r));
    r.val1 = val1;
    r.status = status;
    insert(&r, 2, event, line);
}

void orv_kern_log_mockup_trace_stream(orv_uint32_t line, orv_uint32_t event, const orv_kern_log_stream_id_t *id,
                                      orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_streamid_status_t r;
    memset(&r, 0, sizeof(r));
    r.stream_id = *id;
    r.status = status;
    insert(&r, 3, event, line);
}

void orv_kern_log_mockup_trace_stream_val(orv_uint32_t line, orv_uint32_t event, const orv_kern_log_stream_id_t *id,
                                          orv_uint64_t val1, orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_streamid_val_status_t r;
    memset(&r, 0, sizeof(r));
    r.stream_id = *id;
    r.val1 = val1;
    r.status = status;
    insert(&r, 4, event, line);
}

void orv_kern_log_mockup_trace_stream_val2(orv_uint32_t line, orv_uint32_t event, const orv_kern_log_stream_id_t *id,
                                           orv_uint64_t val1, orv_uint64_t val2, orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_streamid_val2_status_t r;
    memset(&r, 0, sizeof(r));
    r.stream_id = *id;
    r.val1 = val1;
    r.val2 = val2;
    r.status = status;
    insert(&r, 5, event, line);
}

void orv_kern_log_mockup_trace_group(orv_uint32_t line, orv_uint32_t event, orv_uint64_t group_id,
                                     orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_groupid_status_t r;
    memset(&r, 0, sizeof(r));
    r.group_id = group_id;
    r.status = status;
    insert(&r, 6, event, line);
}

void orv_kern_log_mockup_trace_group_val(orv_uint32_t line, orv_uint32_t event, orv_uint64_t group_id,
                                         orv_uint64_t val1, orv_status_t status)
{
    if (!tracing(event))
        return;
    orv_kern_log_mockup_tracerec_groupid_val_status_t r;
    memset(&r, 0, sizeof(r));
    r.group_id = group_id;
    r.val1 = val1;
    r.status = status;
    insert(&r, 7, event, line);
}

/* ---- the module ---- */

orv_status_t orv_kern_log_mockup_init(void) { return orv_layer_init(&mockup_layer); }
void orv_kern_log_mockup_shutdown(void) { orv_layer_shutdown(&mockup_layer); }
orv_bool_t orv_kern_log_mockup_check_initted(void) { return orv_layer_check_initted(&mockup_layer); }

orv_status_t orv_kern_log_mockup_reinit(void)
{
    // Calls the layer's init only if the layer is already up; otherwise the answer is
    // ORV_KERN_LOG_E_NOT_OPEN and nothing is started.
    if (!orv_layer_is_initted(&mockup_layer))
        return ORV_KERN_LOG_E_NOT_OPEN;
    return orv_layer_init(&mockup_layer);
}

// The caller must hold orv_kern_log_mockup_lock. The wakeup is sent only when the module is no
// longer live, since shutdown_ds is the one waiter and it clears the flag before it waits.
void orv_kern_log_mockup_in_flight_drop(void)
{
    ORV_ASSERT(orv_kern_log_mockup_ops_in_flight > 0);
    if (--orv_kern_log_mockup_ops_in_flight == 0 && !orv_kern_log_mockup_live)
        orv_cond_broadcast(&orv_kern_log_mockup_in_flight_cond);
}

/* ---- groups and streams ---- */

orv_kern_log_mockup_log_group_t *orv_kern_log_mockup_group_find(orv_uint64_t group_id)
{
    // Takes no reference, so the result is good only while the module lock is held or another
    // reference keeps the group.
    return (orv_kern_log_mockup_log_group_t *)orv_aatree_get(&group_tree, &group_id);
}

// Returns the group with one more reference, creating it when absent. It takes no lock itself, so
// the module lock must be held across the call, or two threads could insert the same id. Each
// success needs one orv_kern_log_mockup_group_put.
orv_status_t orv_kern_log_mockup_group_get(orv_uint64_t group_id, orv_kern_log_mockup_log_group_t **out)
{
    orv_kern_log_mockup_log_group_t *g = orv_kern_log_mockup_group_find(group_id);
    if (g != nullptr) {
        g->mg_refcnt++;
        *out = g;
        return ORV_OK;
    }
    orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_GROUP_CREATE, group_id, 0);
    g = (orv_kern_log_mockup_log_group_t *)orv_malloc_zero(sizeof(*g), MOCKUP_POOL);
    if (g == nullptr) {
        orv_kern_log_mockup_trace_status(ORV_KLM_LINE, ORV_KLM_EV_ERR, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    g->mg_id = group_id;
    g->mg_refcnt = 1;
    orv_aatree_init_real(&g->mg_streams, offsetof(orv_kern_log_mockup_log_stream_t, node),
                         offsetof(orv_kern_log_mockup_log_stream_t, ms_stream_id), stream_compare);
    g->mg_ctxid = orv_thread_ctxid_new();
    orv_aatree_ins(&group_tree, g);
    *out = g;
    return ORV_OK;
}

// Empties the queue but leaves mg_batch_current alone. The head is advanced before the batch is
// freed, and the tail is cleared so that a later append does not link to a freed batch.
void orv_kern_log_mockup_free_batches(orv_kern_log_mockup_log_group_t *group)
{
    while (orv_kern_log_mockup_batch_t *b = group->mg_batch_queue_head) {
        group->mg_batch_queue_head = b->next;
        orv_kern_log_mockup_batch_free(b);
    }
    group->mg_batch_queue_tail = nullptr;
}

void orv_kern_log_mockup_group_put(orv_kern_log_mockup_log_group_t *group)
{
    ORV_ASSERT(group->mg_refcnt > 0);
    // A group goes away only with no references and no streams. Since each stream holds a
    // reference of its own, a get (1) plus a created stream (2) followed by a put (1) leaves the
    // group in place until the stream is destroyed (0).
    if (--group->mg_refcnt != 0 || !orv_aatree_is_empty(&group->mg_streams))
        return;
    orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_GROUP_DESTROY, group->mg_id, 0);
    // Unlinked first, so a lookup cannot find the group while its batches are being freed.
    orv_aatree_del(&group_tree, group);
    orv_kern_log_mockup_free_batches(group);
    orv_kern_log_mockup_batch_call_free(group->mg_batch_call);
    orv_free(group, sizeof(*group), MOCKUP_POOL);
}

// Finds a stream and adds a reference, or, with create set, builds one in state
// ORV_KERN_LOG_MOCKUP_NEW with a count of 1. Without create a missing stream is
// ORV_KERN_LOG_E_NOT_OPEN. On failure neither the tree nor the group's count has changed.
orv_status_t orv_kern_log_mockup_stream_get(orv_kern_log_mockup_log_group_t *group,
                                            const orv_kern_log_stream_id_t *id, orv_bool_t create,
                                            orv_kern_log_mockup_log_stream_t **out)
{
    orv_kern_log_mockup_log_stream_t *s = (orv_kern_log_mockup_log_stream_t *)orv_aatree_get(&group->mg_streams, id);
    if (s != nullptr) {
        s->ms_refcnt++;
        *out = s;
        return ORV_OK;
    }
    orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_STREAM_CREATE, id,
                                     create ? ORV_OK : ORV_KERN_LOG_E_NOT_OPEN);
    if (!create)
        return ORV_KERN_LOG_E_NOT_OPEN;
    s = (orv_kern_log_mockup_log_stream_t *)orv_malloc_zero(sizeof(*s), MOCKUP_POOL);
    if (s == nullptr) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, id, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    // The step after the allocation that can fail comes before the tree insert, so undoing it
    // takes a single free.
    orv_status_t rc = orv_extent_list_init(&s->ms_recids, nullptr);
    if (rc != ORV_OK) {
        orv_free(s, sizeof(*s), MOCKUP_POOL);
        return rc;
    }
    s->ms_recids_initted = ORV_TRUE;
    s->ms_stream_id = *id;
    s->ms_stream_id.unused = 0;
    s->ms_state = ORV_KERN_LOG_MOCKUP_NEW;
    orv_aatree_init_real(&s->ms_records, offsetof(orv_kern_log_mockup_record_t, node),
                         offsetof(orv_kern_log_mockup_record_t, hdr.rech_recid), orv_aatree_orv_uint64_t_compare);
    s->ms_group = group;
    orv_aatree_ins(&group->mg_streams, s);
    // This is the stream's own reference on its group, separate from the one the caller may hold.
    // orv_kern_log_mockup_stream_destroy gives it back.
    group->mg_refcnt++;
    s->ms_refcnt = 1;
    *out = s;
    return ORV_OK;
}

void orv_kern_log_mockup_stream_destroy(orv_kern_log_mockup_log_stream_t *stream)
{
    ORV_ASSERT(stream->ms_refcnt == 0);
    orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_STREAM_DESTROY, &stream->ms_stream_id, 0);
    // Fetches the first record anew each time, because deleting a node would break a plain walk.
    // Records go before the stream, as freeing them needs the stream's ms_record_alloc_size.
    while (auto *r = (orv_kern_log_mockup_record_t *)orv_aatree_first(&stream->ms_records)) {
        orv_aatree_del(&stream->ms_records, r);
        orv_kern_log_mockup_record_free(stream, r);
    }
    // The group pointer is saved because the stream is freed before the put. The put must come
    // last: it may free the group, and with it the tree this stream is removed from.
    orv_kern_log_mockup_log_group_t *g = stream->ms_group;
    orv_aatree_del(&g->mg_streams, stream);
    if (stream->ms_recids_initted)
        orv_extent_list_destroy(&stream->ms_recids);
    orv_free(stream, sizeof(*stream), MOCKUP_POOL);
    orv_kern_log_mockup_group_put(g);
}

void orv_kern_log_mockup_stream_put(orv_kern_log_mockup_log_stream_t *stream)
{
    ORV_ASSERT(stream->ms_refcnt > 0);
    // An open stream stays in the tree with a count of zero, so it survives between operations. In
    // any other state the last put destroys it.
    if (--stream->ms_refcnt == 0 && stream->ms_state != ORV_KERN_LOG_MOCKUP_OPEN)
        orv_kern_log_mockup_stream_destroy(stream);
}

// Finds an existing stream and takes a reference on both it and its group; it creates nothing.
// Both outputs are null on failure, so orv_kern_log_mockup_op_complete knows there is nothing to
// release.
orv_status_t orv_kern_log_mockup_lookup(const orv_kern_log_stream_id_t *id, orv_kern_log_mockup_log_group_t **group,
                                        orv_kern_log_mockup_log_stream_t **stream)
{
    *group = nullptr;
    *stream = nullptr;
    orv_kern_log_mockup_log_group_t *g = orv_kern_log_mockup_group_find(id->log_group);
    orv_kern_log_mockup_log_stream_t *s =
        g != nullptr ? (orv_kern_log_mockup_log_stream_t *)orv_aatree_get(&g->mg_streams, id) : nullptr;
    if (s == nullptr) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, id, ORV_KERN_LOG_E_NOT_OPEN);
        return ORV_KERN_LOG_E_NOT_OPEN;
    }
    g->mg_refcnt++;
    s->ms_refcnt++;
    *group = g;
    *stream = s;
    return ORV_OK;
}

orv_status_t orv_kern_log_mockup_check_open(orv_kern_log_mockup_log_group_t *group,
                                            orv_kern_log_mockup_log_stream_t *stream)
{
    // The failstop status comes before the stream state: an open stream in a failed group reports
    // the group's status, not ORV_OK.
    if (group->mg_failstop_status != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_FAILSTOP, &stream->ms_stream_id,
                                         group->mg_failstop_status);
        return group->mg_failstop_status;
    }
    return stream->ms_state == ORV_KERN_LOG_MOCKUP_OPEN ? ORV_OK : ORV_KERN_LOG_E_NOT_OPEN;
}

orv_status_t orv_kern_log_mockup_op_lookup(orv_kern_log_mockup_op_t *op)
{
    orv_status_t rc = orv_kern_log_mockup_lookup(&op->stream_id, &op->log_group, &op->log_stream);
    if (rc != ORV_OK)
        return rc;
    // If this check fails the op keeps the references just taken; orv_kern_log_mockup_op_complete
    // releases them.
    return orv_kern_log_mockup_check_open(op->log_group, op->log_stream);
}

/* ---- records ---- */

orv_kern_log_mockup_record_t *orv_kern_log_mockup_record_alloc(orv_kern_log_mockup_log_stream_t *stream)
{
    // The size is per stream and is zero when the stream is created, so it must be set before the
    // first record is allocated.
    return (orv_kern_log_mockup_record_t *)orv_malloc_zero(stream->ms_record_alloc_size, MOCKUP_POOL);
}

void orv_kern_log_mockup_record_free(orv_kern_log_mockup_log_stream_t *stream, orv_kern_log_mockup_record_t *rec)
{
    // The free passes the size again, so ms_record_alloc_size must not change while the stream has
    // records.
    orv_free(rec, stream->ms_record_alloc_size, MOCKUP_POOL);
}

orv_kern_log_mockup_record_t *orv_kern_log_mockup_record_find(orv_kern_log_mockup_log_stream_t *stream,
                                                              orv_kern_log_record_id_t id)
{
    return (orv_kern_log_mockup_record_t *)orv_aatree_get(&stream->ms_records, &id);
}

// Copies the vector entries but not the data they point to, so the buffers must stay valid while
// the copy is in use. iov_out needs room for nvec entries, and a count above
// ORV_KERN_LOCK_MOCKUP_IOV_MAX panics before anything is written.
void orv_kern_log_mockup_iov_clone(orv_uint32_t nvec, const orv_kern_log_iov_t *iov, orv_uint32_t *nvec_out,
                                   orv_kern_log_iov_t *iov_out)
{
    if (nvec > ORV_KERN_LOCK_MOCKUP_IOV_MAX)
        orv_panic("orv_kern_log_mockup:iov_clone: increase ORV_KERN_LOCK_MOCKUP_IOV_MAX");
    for (orv_uint32_t i = 0; i < nvec; i++)
        iov_out[i] = {iov[i].data, (orv_uint32_t)iov[i].len};
    *nvec_out = nvec;
}

/* ---- failstop and flush ---- */

namespace {

/* Queued batches that no sender will send: the module is no longer live
 * and no sender runs for the group (one that runs wakes the waiters when
 * it stops). A flush of them fails: the updates never reach the backup. */
bool batches_stranded(const orv_kern_log_mockup_log_group_t *group)
{
    return !orv_kern_log_mockup_live && !group->mg_batch_running && group->mg_batch_queue_head != nullptr;
}

} // namespace

void orv_kern_log_mockup_failstop(orv_uint32_t line, orv_kern_log_mockup_log_group_t *group, orv_status_t status)
{
    // The first failure wins: if status A is set and B comes later, the group goes on reporting A,
    // though the queue is emptied and waiters are woken each time.
    if (group->mg_failstop_status == ORV_OK) {
        group->mg_failstop_status = status;
        orv_kern_log_mockup_trace_group(line, ORV_KLM_EV_FAILSTOP_SET, group->mg_id, status);
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_kern_log_mockup: failstop ~M ~E (line %u) ~S\n", &group->mg_id,
                status, line, 0u);
    }
    orv_kern_log_mockup_free_batches(group);
    // Comes after the status is set, because the waiters are resumed with mg_failstop_status.
    orv_kern_log_mockup_flush_done(group);
}

orv_status_t orv_kern_log_mockup_group_flush_local(orv_kern_log_mockup_log_group_t *group)
{
    if (group->mg_failstop_status != ORV_OK) {
        orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_FAILSTOP, group->mg_id, group->mg_failstop_status);
        return group->mg_failstop_status;
    }
    orv_status_t first = ORV_OK;
    for (auto *s = (orv_kern_log_mockup_log_stream_t *)orv_aatree_first(&group->mg_streams); s != nullptr;
         s = (orv_kern_log_mockup_log_stream_t *)orv_aatree_next(&group->mg_streams, s)) {
        ORV_ASSERT(s->ms_stream_header.sh_seqno <= s->ms_seqno);
        // Skips streams with no file and those whose header is up to date. With sh_seqno 7 and
        // ms_seqno 9 the header is set to 9 and written; a further flush then finds 9 and 9 and
        // writes nothing.
        if (s->ms_file == nullptr || s->ms_stream_header.sh_seqno >= s->ms_seqno)
            continue;
        s->ms_stream_header.sh_seqno = s->ms_seqno;
        orv_status_t rc = orv_kern_log_mockup_write_header(group, s, nullptr);
        // Keeps the first error but goes on, so one failing stream does not stop the headers of
        // the others from being written.
        if (rc != ORV_OK && first == ORV_OK)
            first = rc;
    }
    return first;
}

orv_status_t orv_kern_log_mockup_flush_local(orv_kern_log_mockup_op_t *op)
{
    return orv_kern_log_mockup_group_flush_local(op->log_group);
}

// A step helper: writes the local headers, then decides whether batches are still pending. ORV_OK
// means nothing is outstanding, while ORV_E_IN_PROGRESS means the op is queued on the group and
// orv_kern_log_mockup_flush_done will resume it.
orv_status_t orv_kern_log_mockup_flush(orv_kern_log_mockup_op_t *op)
{
    orv_kern_log_mockup_lock_op(op);
    orv_kern_log_mockup_log_group_t *g = op->log_group;
    orv_status_t rc = orv_kern_log_mockup_flush_local(op);
    if (rc == ORV_OK) {
        // Tested before queuing, because with no sender running nothing might come along to wake
        // the op.
        if (batches_stranded(g)) {
            rc = ORV_KERN_LOG_E_NO_BACKUP;
            orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_ERR, g->mg_id, rc);
        } else if (g->mg_batch_current != nullptr || g->mg_batch_queue_head != nullptr) {
            orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_FLUSH_BEGIN, g->mg_id, 0);
            // Appended at the tail, so waiters are resumed in the order they arrived. It happens
            // under the same lock hold as the pending test, so the last batch cannot finish
            // between the two.
            op->waiter_next = nullptr;
            if (g->mg_flush_waiters_tail != nullptr)
                g->mg_flush_waiters_tail->waiter_next = op;
            else
                g->mg_flush_waiters_head = op;
            g->mg_flush_waiters_tail = op;
            rc = ORV_E_IN_PROGRESS;
        } else {
            orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_FLUSH_CLEAN, g->mg_id, 0);
        }
    }
    orv_kern_log_mockup_unlock_op(op);
    return rc;
}

void orv_kern_log_mockup_flush_done(orv_kern_log_mockup_log_group_t *group)
{
    if (group->mg_flush_waiters_head == nullptr)
        return;
    orv_status_t status = group->mg_failstop_status;
    // Without a failstop the waiters get ORV_OK, unless queued batches remain that no sender will
    // take, in which case the flush has failed.
    if (status == ORV_OK && batches_stranded(group))
        status = ORV_KERN_LOG_E_NO_BACKUP;
    orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_FLUSH_DONE, group->mg_id, status);
    while (orv_kern_log_mockup_op_t *op = group->mg_flush_waiters_head) {
        // The link is read and cleared before the resume, since a resumed op may run and be freed
        // on another thread.
        group->mg_flush_waiters_head = op->waiter_next;
        op->waiter_next = nullptr;
        orv_kern_log_mockup_op_resume(op, status);
    }
    group->mg_flush_waiters_tail = nullptr;
}

/* ---- the op frame ---- */

void orv_kern_log_mockup_lock_op(orv_kern_log_mockup_op_t *op)
{
    // The flag belongs to the op, so nested helpers can ask for the lock without taking it twice.
    // Only the thread currently running the op may rely on it.
    if (!op->global_mutex_held) {
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        op->global_mutex_held = 1;
    }
}

void orv_kern_log_mockup_unlock_op(orv_kern_log_mockup_op_t *op)
{
    if (op->global_mutex_held) {
        // Cleared before the unlock: once the lock is free, another thread may resume or complete
        // this op, and the op must not be written after that.
        op->global_mutex_held = 0;
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
    }
}

void orv_kern_log_mockup_op_resume(orv_kern_log_mockup_op_t *op, orv_status_t status)
{
    // The step runs later from the dispatch, not inside this call, so it can be called with the
    // module lock held. The op has one embedded dispatch entry, so it must not be resumed again
    // while a resume is pending.
    orv_sock_alt_dispatch_noalloc(&op->disp, resume_proc, op, (void *)(uintptr_t)status);
}

// Builds the op and caller pair and admits it. On failure nothing is counted, both items are back
// on their freelists and the output stays null. On success the caller must go on to
// orv_kern_log_mockup_op_run or otherwise complete the op, or shutdown waits for it.
orv_status_t orv_kern_log_mockup_op_create(orv_uint32_t line, orv_kern_log_done_fn_t done, void *done_arg,
                                           void *done_ctx, orv_uint32_t begin_event, orv_uint32_t end_event,
                                           orv_kern_log_mockup_step_t step, const orv_kern_log_stream_id_t *id,
                                           orv_kern_log_mockup_op_t **out)
{
    *out = nullptr;
    if (!orv_layer_is_initted(&mockup_layer))
        return ORV_KERN_LOG_E_NOT_INITTED;
    auto *op = (orv_kern_log_mockup_op_t *)orv_freelist_get(orv_kern_log_mockup_op_freelist);
    if (op == nullptr)
        return ORV_E_NOMEM;
    auto *caller = (orv_kern_log_mockup_op_caller_t *)orv_freelist_get(orv_kern_log_mockup_op_caller_freelist);
    if (caller == nullptr) {
        orv_freelist_put(orv_kern_log_mockup_op_freelist, op);
        return ORV_E_NOMEM;
    }
    memset(op, 0, sizeof(*op));
    orv_thread_ctxid_get(&op->ctxid);
    op->begin_event = begin_event;
    op->end_event = end_event;
    op->step = step;
    op->complete_status = ORV_E_RESULT_NOT_SET;
    if (id != nullptr) {
        op->stream_id = *id;
        op->stream_id.unused = 0;
    }
    // The fields are set one by one, unlike the memset of the op, because the record holds the
    // mutex and condition variable made by caller_item_init.
    caller->callback = done;
    caller->user_data = done_arg;
    caller->argument = done_ctx;
    caller->done = 0;
    caller->caller_op_status = ORV_E_RESULT_NOT_SET;
    caller->op = op;
    caller->end_event = end_event;
    caller->ctxid = op->ctxid;
    op->caller = caller;
    if (id != nullptr)
        orv_kern_log_mockup_trace_stream_val(line, begin_event, id, (orv_uint64_t)(uintptr_t)op, 0);
    else
        orv_kern_log_mockup_trace_val(line, begin_event, (orv_uint64_t)(uintptr_t)op, 0);
    // The live test and the count go together under one lock hold. Otherwise shutdown_ds could see
    // zero in flight and move on just before this op was counted.
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    if (orv_kern_log_mockup_live) {
        orv_kern_log_mockup_ops_in_flight += 2;
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
        if (orv_kern_log_mockup_test_hook != nullptr)
            orv_kern_log_mockup_test_hook(ORV_KERN_LOG_MOCKUP_HOOK_ADMITTED, begin_event);
        *out = op;
        return ORV_OK;
    }
    // Both items are put back before the unlock, so this late arrival does not hold freelist items
    // after letting the lock go.
    orv_freelist_put(orv_kern_log_mockup_op_caller_freelist, caller);
    orv_freelist_put(orv_kern_log_mockup_op_freelist, op);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    return ORV_KERN_LOG_E_NOT_INITTED;
}

// Ends the first run of an op for the thread that started it. A final status completes the op and
// is returned directly; for ORV_E_IN_PROGRESS with a waiting caller it blocks until the answer
// comes, then frees the caller record.
orv_status_t orv_kern_log_mockup_op_finish(orv_kern_log_mockup_op_t *op, orv_kern_log_mockup_op_caller_t *caller,
                                           orv_status_t status)
{
    if (status == ORV_E_IN_PROGRESS && caller->callback != nullptr)
        return ORV_E_IN_PROGRESS; /* op and caller may be gone already */
    if (status != ORV_E_IN_PROGRESS) {
        orv_mutex_lock(&caller->caller_wait_sync_lock);
        // An answer already given through orv_kern_log_mockup_op_answer stands: if a waiting
        // caller was answered ORV_OK and the step then returns an error, ORV_OK is what this
        // function returns.
        if (!caller->done) {
            caller->caller_op_status = status;
            caller->done = 1;
        }
        orv_mutex_unlock(&caller->caller_wait_sync_lock);
        op->complete_status = status;
        if (op->caller != nullptr) {
            // Detached so that orv_kern_log_mockup_op_complete does not signal this caller. An
            // asynchronous call that finishes in its first step thus gets its status as the return
            // value and its callback is not run.
            op->caller = nullptr;
            caller->op = nullptr;
        }
        orv_kern_log_mockup_op_complete(op);
    }
    /* A waiting caller: answered by now or later, from any thread. */
    orv_mutex_lock(&caller->caller_wait_sync_lock);
    // From here only the caller record is used, as the op may have been freed. After a direct
    // finish done is already set and the loop does not wait.
    while (!caller->done)
        orv_cond_wait(&caller->caller_wait_sync_cond, &caller->caller_wait_sync_lock);
    status = caller->caller_op_status;
    orv_mutex_unlock(&caller->caller_wait_sync_lock);
    ORV_ASSERT(status != ORV_E_IN_PROGRESS);
    orv_kern_log_mockup_trace_status(ORV_KLM_LINE, caller->end_event, status);
    // The wait lock has been released by now; caller_free takes the module lock, which must not be
    // acquired while the wait lock is held.
    caller_free(caller);
    return status;
}

orv_status_t orv_kern_log_mockup_op_run(orv_kern_log_mockup_op_t *op)
{
    orv_kern_log_mockup_op_caller_t *caller = op->caller;
    /* Read before the step: an asynchronous caller may be answered and
     * given back on another thread before the step returns. */
    const bool async = caller->callback != nullptr;
    op->state = 1;
    // ORV_TRUE marks the first run, on the thread of the original call.
    orv_status_t status = op->step(op, ORV_OK, ORV_TRUE);
    if (status == ORV_E_IN_PROGRESS && async)
        return ORV_E_IN_PROGRESS; /* op and caller may be gone already */
    return orv_kern_log_mockup_op_finish(op, caller, status);
}

// Answers the caller early while the op goes on working. The link is cut on both sides, so the
// later completion sends no second answer, and a repeated call does nothing.
void orv_kern_log_mockup_op_answer(orv_kern_log_mockup_op_t *op, orv_status_t status)
{
    orv_kern_log_mockup_op_caller_t *caller = op->caller;
    if (caller == nullptr)
        return;
    op->caller = nullptr;
    caller->op = nullptr;
    signal_caller(caller, status);
}

// ORV_TRUE means the module is live and the lock is held, so the caller must unlock it. On
// ORV_FALSE the lock is not held.
orv_bool_t orv_kern_log_mockup_lock_live(void)
{
    if (!orv_layer_is_initted(&mockup_layer))
        return ORV_FALSE;
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    if (orv_kern_log_mockup_live)
        return ORV_TRUE;
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    return ORV_FALSE;
}

// Last act of an op: answers a caller that is still attached, drops the stream and group
// references and returns the op to its freelist. It may be entered with or without the module lock
// held through the op, and leaves with it released.
void orv_kern_log_mockup_op_complete(orv_kern_log_mockup_op_t *op)
{
    orv_status_t status = op->complete_status;
    ORV_ASSERT(status != ORV_E_IN_PROGRESS);
    if (orv_kern_log_mockup_op_caller_t *caller = op->caller) {
        op->caller = nullptr;
        caller->op = nullptr;
        signal_caller(caller, status);
    }
    orv_kern_log_mockup_lock_op(op);
    // The stream is put first. That may destroy it and drop the stream's reference on the group,
    // while the op's own reference keeps the group alive for the next put.
    if (op->log_stream != nullptr)
        orv_kern_log_mockup_stream_put(op->log_stream);
    if (op->log_group != nullptr)
        orv_kern_log_mockup_group_put(op->log_group);
    // The flag is cleared by hand and the mutex unlocked directly, since the op may not be touched
    // after it is on the freelist. The count drops last, so shutdown_ds cannot proceed with the op
    // still out.
    op->global_mutex_held = 0;
    orv_freelist_put(orv_kern_log_mockup_op_freelist, op);
    orv_kern_log_mockup_in_flight_drop();
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
}

/* ---- for tests ---- */

orv_uint32_t orv_kern_log_mockup_group_count(void)
{
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_uint32_t n = orv_aatree_nelem(&group_tree);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    return n;
}

orv_status_t orv_kern_log_mockup_debug_stream(const orv_kern_log_stream_id_t *id, orv_uint64_t *ms_seqno,
                                              orv_uint64_t *sh_seqno, orv_uint64_t *mg_seqno,
                                              orv_uint32_t *nrecords)
{
    // The lock is held for the whole lookup and copy, so no references are needed and the four
    // values belong to the same moment. If the stream is missing, the outputs are left unwritten.
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_log_group_t *g = orv_kern_log_mockup_group_find(id->log_group);
    auto *s = g != nullptr ? (orv_kern_log_mockup_log_stream_t *)orv_aatree_get(&g->mg_streams, id) : nullptr;
    orv_status_t rc = s != nullptr ? ORV_OK : ORV_KERN_LOG_E_NOT_OPEN;
    if (s != nullptr) {
        *ms_seqno = s->ms_seqno;
        *sh_seqno = s->ms_stream_header.sh_seqno;
        *mg_seqno = g->mg_seqno;
        *nrecords = orv_aatree_nelem(&s->ms_records);
    }
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    return rc;
}
