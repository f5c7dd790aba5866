/*
 * The debug RPC service's layer and handlers (see the header). The real
 * start takes the timeout module and the debug-data registry on the
 * layer's own shutdown list and installs the registry's privilege check.
 *
 * Texts from peers (orv_debug_rpc_string_a) are used as C strings only
 * when their last byte is their NUL; anything else answers 7.
 */
#include "debug/orv_debug_rpc_svr.h"

#include <atomic>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "debug/orv_debug_data.h"
#include "debug/orv_debug_hook.h"
#include "debug/orv_debug_ops_rpc.h"
#include "gen_cache/orv_gen_cache_id.h"
#include "gen_cache/orv_gen_cache_stats.h"
#include "rpc/sec/orv_sec_rpc.h"

/* Who asks for a dataset: the served request, whose verified identity the
 * privilege check reads. */
struct orv_debug_data_caller_s {
    // Borrowed, not owned. The dataset handlers build this struct on their stack around the
    // request they serve, so it is valid only until that request is answered.
    orv_rpc_request_t *request;
};

// Null until another part of the program sets it. While it is null, the layout-table handler
// answers ORV_E_SYSTEM_STATE with a zeroed table.
orv_status_t (*orv_debug_sm_get_layout_table_proc)(orv_uint32_t, orv_debug_sm_get_layout_table_rpc_res_v1_t *) =
    nullptr;

namespace {

constexpr orv_mem_pool_id_t SVR_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t BASIC_TRACE = 1, EXTENDED_TRACE = 2;
// Bits of the peer's trace_start flags. The info handler builds its answer from the same bits, so
// a changed value changes both directions of the protocol. TF_CLEAR and TF_FILTER_ALL are requests
// only and are not reported back.
constexpr orv_uint32_t TF_CLEAR = 0x1, TF_WRAP = 0x2, TF_SPILL = 0x4, TF_APPEND = 0x8, TF_SPILL_NON_BUF = 0x10,
                       TF_SPILL_SYNC = 0x20, TF_FILTER_ALL = 0x40;
// COLLECT_PASSED holds the bits handed on to orv_trace_collect; COLLECT_CANCEL is acted on in the
// handler itself. A bit outside both masks makes the handler refuse the request.
constexpr orv_uint32_t COLLECT_PASSED = 0x1 | 0x2 | 0x8, COLLECT_CANCEL = 0x4;
// Byte sizes for the collect buffer: the size used when the peer asks for 0, the cap on what it
// may ask for, and the size below which the retry after a failed allocation gives up.
constexpr orv_uint32_t COLLECT_DEFAULT = 65536, COLLECT_MAX = 1048576, COLLECT_FLOOR = 4096;
constexpr orv_uint32_t MODULE_NAME_MAX = ORV_TRACE_MODULE_NAME_SIZE; /* with the NUL */
constexpr orv_uint32_t TEXT_RECORD_MAX = 65535;
constexpr orv_uint32_t TEXT_RECORD_EVENT = 0x20150000;
/* The latest second an extended trace may end at. */
constexpr orv_uint64_t EXPIRY_SEC_MAX = 0x7fffffffu;

orv_shutdown_list_t *debug_sl;

/* ---- extended-trace state ---- */

orv_mutex_t orv_debug_rpc_svr_mutex;  /* the saved basic trace, the generation; taken by the expiry */
// Lock order: this lock first, then orv_debug_rpc_svr_mutex. Holding it over a cancel and the
// arming or disabling that follows makes the pair one step, so two requests cannot interleave
// theirs.
orv_mutex_t orv_debug_extended_arm_lock; /* arming and cancelling the timer; never taken by the expiry */
// True only while the saved params and the saved filter are both usable. The expiry reads it to
// choose between the saved basic trace and the default trace.
bool orv_debug_seen_basic_yet;
orv_trace_params_t orv_debug_basic_trace_params;
orv_debug_trace_filter_a *orv_debug_basic_filter_params;
// Atomic because the query handler and orv_debug_extended_trace_running read it without a lock.
// While the layer serves requests, its writers hold orv_debug_rpc_svr_mutex, so it changes
// together with the timer state.
std::atomic<orv_bool_t> extended_trace_running{ORV_FALSE};
orv_timeout_t orv_debug_extended_trace_handle;
/* Bumped by every start, stop and shutdown that supersedes an armed
 * timer: an expiry that finds another generation does nothing. */
orv_uint64_t extended_generation;
// Set once both locks and the timer element exist. destroy_state tests it before it touches them,
// which lets it run after an init that failed earlier.
bool extended_elem_ready;

/* ---- peer texts ---- */

bool text_ok(const orv_debug_rpc_string_a *s)
{
    // Only the last byte is checked, so a text may hold earlier NULs and strlen can be shorter
    // than size - 1. With the four bytes 'a', 'b', NUL, NUL this passes while strlen gives 2. A
    // caller that needs an exact match must compare the lengths itself.
    return s->size != 0 && s->data != nullptr && s->data[s->size - 1] == '\0';
}

bool name_ok(const orv_debug_data_name_a *name)
{
    // The parameter is a pointer to the whole array, so sizeof covers the full field and the
    // search stays inside it. A NUL anywhere in the field is enough; the bytes after it are
    // ignored.
    return memchr(*name, '\0', sizeof(*name)) != nullptr;
}

/* A spill name a peer gave, as a path below the debug spill directory:
 * relative, no ".." component, at most 500 bytes with its NUL. */
orv_status_t spill_path(const orv_debug_rpc_string_a *name, char *out, size_t out_size)
{
    // The NUL check has to come first: the strchr and strlen calls below rely on it to stop inside
    // the peer's buffer.
    if (!text_ok(name) || name->size > ORV_DEBUG_SPILL_NAME_MAX)
        return ORV_E_INVAL;
    const char *text = (const char *)name->data;
    if (text[0] == '\0' || text[0] == '/')
        return ORV_E_INVAL;
    // Walks the path one component at a time and refuses a component that is exactly "..". For
    // "a/../b" the lengths are 1, then 2, and the second one is refused. "a..b" has length 4 and
    // passes, as does the empty component in "a//b".
    for (const char *p = text; *p != '\0';) {
        const char *end = strchr(p, '/');
        size_t len = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return ORV_E_INVAL;
        p += len;
        if (*p == '/')
            p++;
    }
    // A joined path that orv_sprintf cannot deliver is answered as ORV_E_INVAL, like a bad name.
    // Callers must not use out unless the result is ORV_OK.
    return orv_sprintf(out, out_size, "%s/%s", orv_trace_debug_spill_dir, text) == ORV_OK ? ORV_OK : ORV_E_INVAL;
}

/* Elements whose name fits the trace writer's field must end in its NUL;
 * longer ones are skipped (logged) when the filter is applied. */
bool filter_ok(const orv_debug_trace_filter_a *filter)
{
    for (orv_uint32_t i = 0; i < filter->size; i++) {
        // An element with an empty name fails here too, since text_ok wants at least the NUL. One
        // bad element refuses the whole filter, before the calling handler has changed the trace.
        const orv_debug_rpc_string_a *n = &filter->data[i].pdms_name;
        if (n->size <= MODULE_NAME_MAX && !text_ok(n))
            return false;
    }
    return true;
}

/* ---- replies ---- */

void reply(orv_rpc_request_t *request, orv_status_t status)
{
    // A failed send is only logged, as nothing is left to tell the peer. Once this returns, the
    // request's arguments and results may be gone, so handlers finish with them first or keep
    // copies.
    orv_status_t rc = orv_rpc_send_reply(request, status);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to send_reply ~F : ~E\n", rc);
}

/* The check of the handlers that need the layer: 2 answered when it is down. */
bool refused_uninitted(orv_rpc_request_t *request);

/* ---- the extended timer ---- */

void extended_timeout(orv_timeout_t *tm, void *arg1, void *arg2);

/* Under the arm lock: no expiry of an earlier arming runs afterwards. */
void cancel_extended_timer(void)
{
    // The caller must not hold this mutex. The bump comes before the cancel so that an expiry that
    // has already started but is still waiting for the mutex finds itself outdated: armed with
    // generation 5, it sees 6 and returns without touching the traces.
    orv_mutex_lock(&orv_debug_rpc_svr_mutex);
    extended_generation++;
    orv_mutex_unlock(&orv_debug_rpc_svr_mutex);
    /* Outside the mutex: a running expiry may be waiting for it. */
    orv_timeout_cancel(&orv_debug_extended_trace_handle);
}

/* Under the arm lock, the timer cancelled: arms it minutes from now. */
void arm_extended_timer(orv_uint32_t minutes)
{
    // The minutes are widened to 64 bits before the multiplication, because a large 32-bit count
    // would wrap: 4294967295 minutes are 257698037700 seconds. The sum is then cut to
    // EXPIRY_SEC_MAX. With now at 1000 s, 10 minutes give an absolute expiry at 1600 s.
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    orv_uint64_t sec = (orv_uint64_t)now.ts_sec + (orv_uint64_t)minutes * 60u;
    orv_timespec_t at = {(orv_timespec_sec_t)(sec < EXPIRY_SEC_MAX ? sec : EXPIRY_SEC_MAX), now.ts_nsec};
    orv_timespec_t no_repeat = {0, 0};
    // The generation, the running flag and the timer change under one hold of the mutex. An expiry
    // that fires at once waits here and then finds its own generation, so its clearing of the flag
    // cannot be overwritten by the store below.
    orv_mutex_lock(&orv_debug_rpc_svr_mutex);
    orv_uint64_t gen = ++extended_generation;
    extended_trace_running.store(ORV_TRUE);
    orv_timeout_add(extended_timeout, nullptr, (void *)(uintptr_t)gen, at, no_repeat, ORV_TIMEOUT_FLAG_ABSOLUTE,
                    &orv_debug_extended_trace_handle);
    orv_mutex_unlock(&orv_debug_rpc_svr_mutex);
}

// Runs from the timer with the generation it was armed with in arg2. It holds the mutex through
// the whole switch back to basic tracing, so a stop or a new start sees the switch either not
// begun or finished. It must not take the arm lock: a canceller holds that lock while it waits for
// this function.
void extended_timeout(orv_timeout_t *, void *, void *arg2)
{
    orv_mutex_lock(&orv_debug_rpc_svr_mutex);
    if ((orv_uint64_t)(uintptr_t)arg2 != extended_generation) {
        orv_mutex_unlock(&orv_debug_rpc_svr_mutex);
        return;
    }
    // Failures from here on are logged and the sequence goes on, so a problem with the extended
    // trace does not keep basic tracing from being restarted.
    if (_orv_trace_disable(EXTENDED_TRACE) != ORV_OK)
        orv_log(ORV_LOG_CRIT, 0, "debug: could not stop extended tracing at extended tracing timeout\n");
    if (orv_debug_seen_basic_yet) {
        // orv_trace_modify gets pointers to local copies, so whatever it writes there leaves the
        // saved parameters as they were for the next expiry.
        orv_trace_params_t params = orv_debug_basic_trace_params;
        orv_uint32_t id = params.trace_id;
        if (orv_trace_modify(&params, &id) != ORV_OK)
            orv_log(ORV_LOG_CRIT, 0, "debug: restarting basic tracing after timeout failed\n");
        if (orv_debug_filter_set(BASIC_TRACE, orv_debug_basic_filter_params) != ORV_OK)
            orv_log(ORV_LOG_CRIT, 0, "debug: (trace_restart) some or all modules could not be traced\n");
    } else {
        orv_status_t rc = _orv_trace_start_default_trace();
        if (rc != ORV_OK)
            orv_log(ORV_LOG_CRIT, 0, "debug: (trace_restart) Could not restart the default trace: ~E\n", rc);
    }
    orv_log(ORV_LOG_WARNING, 0, "debug: extended trace timeout expired.  Restarted basic trace.\n");
    extended_trace_running.store(ORV_FALSE);
    orv_mutex_unlock(&orv_debug_rpc_svr_mutex);
}

/* Keeps params and the filter as the basic trace (trace_start, timeout 0). */
void save_basic_trace(const orv_trace_params_t *params, const orv_debug_trace_filter_a *filter)
{
    // Saving a basic trace also ends an extended one: the timer is cancelled and the extended
    // trace disabled. The arm lock is held throughout, so no other request can arm the timer
    // between the cancel and the cleared running flag.
    orv_mutex_lock(&orv_debug_extended_arm_lock);
    cancel_extended_timer();
    orv_mutex_lock(&orv_debug_rpc_svr_mutex);
    (void)_orv_trace_disable(EXTENDED_TRACE);
    if (orv_debug_seen_basic_yet)
        orv_debug_trace_filter_a_free(orv_debug_basic_filter_params);
    memset(orv_debug_basic_filter_params, 0, sizeof(*orv_debug_basic_filter_params));
    orv_debug_basic_trace_params = *params;
    // The start handler's filename points to an array on its own stack, which is gone when the
    // saved params are used later, so no filename is kept.
    orv_debug_basic_trace_params.filename = nullptr;
    orv_debug_seen_basic_yet = true;
    orv_status_t rc = orv_debug_trace_filter_a_dup(filter, &orv_debug_basic_filter_params, nullptr);
    // Without its filter the saved trace would be incomplete, so the copy is given up as a whole.
    // With orv_debug_seen_basic_yet false again, the next expiry starts the default trace. The
    // peer's request still succeeds.
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 0, "debug: couldn't store old basic trace, reverting to default, ~E\n", rc);
        memset(orv_debug_basic_filter_params, 0, sizeof(*orv_debug_basic_filter_params));
        orv_debug_seen_basic_yet = false;
    }
    extended_trace_running.store(ORV_FALSE);
    orv_mutex_unlock(&orv_debug_rpc_svr_mutex);
    orv_mutex_unlock(&orv_debug_extended_arm_lock);
}

/* ---- privilege ---- */

orv_bool_t caller_privileged(const orv_debug_data_caller_t *caller)
{
    // Refuses on a null caller, a null request or a request that fails verification. The
    // verification must come before the identity is read, since until then the identity is only
    // what the peer claims. Uid 0 passes, and so does an identity of the manager type whatever its
    // id.
    orv_rpc_request_t *request = caller != nullptr ? caller->request : nullptr;
    if (request == nullptr || orv_sec_svr_request_verified(request) != ORV_OK)
        return ORV_FALSE;
    const orv_identity_t *id = &request->identity;
    return (id->type == ORV_IDENTITY_TYPE_UID && id->u.uid == 0) || id->type == ORV_IDENTITY_TYPE_MGR_ID;
}

/* ---- the layer ---- */

void destroy_state(void *)
{
    // Can run more than once: each part is skipped when its flag or pointer is already cleared. A
    // failed init depends on that, since it calls this directly and the shutdown list may run it
    // as well. The mutexes must still exist while extended_elem_ready is true.
    if (extended_elem_ready) {
        orv_mutex_lock(&orv_debug_extended_arm_lock);
        cancel_extended_timer();
        orv_mutex_unlock(&orv_debug_extended_arm_lock);
        orv_timeout_elem_uninit(&orv_debug_extended_trace_handle);
        extended_elem_ready = false;
    }
    if (orv_debug_basic_filter_params != nullptr) {
        if (orv_debug_seen_basic_yet)
            orv_debug_trace_filter_a_free(orv_debug_basic_filter_params);
        orv_free(orv_debug_basic_filter_params, sizeof(*orv_debug_basic_filter_params), SVR_POOL);
        orv_debug_basic_filter_params = nullptr;
    }
    orv_debug_seen_basic_yet = false;
    extended_trace_running.store(ORV_FALSE);
}

// Takes the check out of the dataset registry again, so that the registry does not keep a pointer
// to a procedure of a layer that is down.
void clear_privilege_check(void *) { orv_debug_data_privileged_proc_set(nullptr); }

orv_status_t svr_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &debug_sl);
    if (rc != ORV_OK)
        return rc;
    orv_debug_seen_basic_yet = false;
    extended_trace_running.store(ORV_FALSE);
    // The order matters, because the list undoes its entries last in, first out. The timeout
    // module, the dataset registry and the mutexes go on first and so outlive destroy_state, which
    // still locks the mutexes and cancels the timer. The privilege check goes on last and is
    // removed first.
    if ((rc = orv_timeout_init_on_shutdown_list(debug_sl)) == ORV_OK &&
        (rc = orv_debug_data_init_on_shutdown_list(debug_sl)) == ORV_OK &&
        (rc = orv_mutex_init_on_shutdown_list(&orv_debug_rpc_svr_mutex, debug_sl)) == ORV_OK &&
        (rc = orv_mutex_init_on_shutdown_list(&orv_debug_extended_arm_lock, debug_sl)) == ORV_OK) {
        orv_debug_basic_filter_params =
            (orv_debug_trace_filter_a *)orv_malloc_zero(sizeof(orv_debug_trace_filter_a), SVR_POOL);
        if (orv_debug_basic_filter_params == nullptr)
            rc = ORV_E_NOMEM;
        else {
            orv_timeout_elem_init(&orv_debug_extended_trace_handle);
            extended_elem_ready = true;
            // The check is installed only after its removal is on the list. If either registration
            // fails, rc is set and the cleanup below undoes the rest.
            if ((rc = orv_shutdown_proc(debug_sl, nullptr, destroy_state, nullptr)) == ORV_OK &&
                (rc = orv_shutdown_proc(debug_sl, nullptr, clear_privilege_check, nullptr)) == ORV_OK)
                orv_debug_data_privileged_proc_set(caller_privileged);
        }
    }
    // destroy_state is called here because the failure may have come before it was put on the
    // list. debug_sl is cleared before the list runs, so a later shutdown does not run the same
    // list again.
    if (rc != ORV_OK) {
        destroy_state(nullptr);
        orv_shutdown_list_t *sl = debug_sl;
        debug_sl = nullptr;
        orv_shutdown_list_run(sl, 0);
    }
    return rc;
}

void svr_real_shutdown(void)
{
    orv_shutdown_list_t *sl = debug_sl;
    debug_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_layer_t debug_rpc_svr_layer =
    ORV_LAYER_INITIALIZER("orv_debug_rpc_svr_init", "orv_debug_rpc_svr_shutdown", svr_real_init, svr_real_shutdown,
                          orv_debug_rpc_svr_shutdown_auto);

// True means the request has been answered already: the caller must return at once, without a
// second reply and without touching the arguments. False leaves the request unanswered.
bool refused_uninitted(orv_rpc_request_t *request)
{
    if (orv_layer_is_initted(&debug_rpc_svr_layer))
        return false;
    if (orv_rpc_send_reply(request, ORV_E_NOT_INITTED) != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to send_reply that we're not initted\n");
    return true;
}

} // namespace

orv_status_t orv_debug_rpc_svr_init(void) { return orv_layer_init(&debug_rpc_svr_layer); }
void orv_debug_rpc_svr_shutdown(void) { orv_layer_shutdown(&debug_rpc_svr_layer); }
void orv_debug_rpc_svr_shutdown_auto(void *) { orv_debug_rpc_svr_shutdown(); }
orv_status_t orv_debug_rpc_svr_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&debug_rpc_svr_layer, sl);
}
orv_bool_t orv_debug_rpc_svr_check_initted(void) { return orv_layer_check_initted(&debug_rpc_svr_layer); }
orv_bool_t orv_debug_rpc_svr_is_initted(void) { return orv_layer_is_initted(&debug_rpc_svr_layer); }
orv_bool_t orv_debug_extended_trace_running(void) { return extended_trace_running.load(); }

// Applies the modules one at a time, so one that fails does not keep the others from being set.
// The first error from the trace code is returned after all have been tried. A null or empty
// filter gives ORV_OK and changes nothing, and a name that is too long is logged but not counted
// as an error.
orv_status_t orv_debug_filter_set(orv_uint32_t id, const orv_debug_trace_filter_a *filter)
{
    auto *ent = (orv_trace_module_sets_t *)orv_malloc_zero(sizeof(orv_trace_module_sets_t), SVR_POOL);
    if (ent == nullptr)
        return ORV_E_NOMEM;
    orv_status_t first = ORV_OK;
    for (orv_uint32_t i = 0; filter != nullptr && i < filter->size; i++) {
        const orv_debug_module_sets_t *m = &filter->data[i];
        // The entry is reused for each module, so the old name is wiped first; otherwise a short
        // name would keep the tail of a longer one. The copy below takes at most MODULE_NAME_MAX -
        // 1 bytes, which leaves the last byte as the NUL. A name of exactly MODULE_NAME_MAX bytes
        // loses only its own NUL.
        memset(ent->ptms_name, 0, sizeof(ent->ptms_name));
        size_t n = m->pdms_name.size < MODULE_NAME_MAX - 1 ? m->pdms_name.size : MODULE_NAME_MAX - 1;
        if (n != 0)
            memcpy(ent->ptms_name, m->pdms_name.data, n);
        // Tested after the copy so that the log line can show the beginning of the refused name.
        if (m->pdms_name.size > MODULE_NAME_MAX) {
            orv_log(ORV_LOG_CRIT, 0,
                    "debug: (orv_debug_filter_set) can't trace name starting with \"~s\" too long (%u > %u)\n",
                    ent->ptms_name, m->pdms_name.size, MODULE_NAME_MAX);
            continue;
        }
        ent->ptms_sets = m->pdms_sets;
        orv_trace_module_filter_t one = {1, 1, ent};
        orv_status_t rc = _orv_trace_set_filter(id, &one);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_CRIT, 0, "debug: (orv_debug_filter_set) can't trace \"~s\": ~E\n", ent->ptms_name, rc);
            if (first == ORV_OK)
                first = rc;
        }
    }
    orv_free(ent, sizeof(*ent), SVR_POOL);
    return first;
}

/* ---- handlers: tracing ---- */

void orv_debug_trace_start_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_trace_start_rpc_args_v1_t *a)
{
    if (refused_uninitted(request))
        return;
    // Works in steps: check the whole request, change the trace, clear it if asked, set the
    // filter, and then, for the two well-known ids, update the basic and extended bookkeeping.
    // Nothing is changed before the checks have passed. The path array must stay in scope until
    // orv_trace_modify returns, since params points to it.
    orv_trace_params_t params;
    memset(&params, 0, sizeof(params));
    char path[ORV_TRACE_NAME_MAX];
    bool has_spill = a->spill_file.size != 0;
    orv_status_t rc = ORV_OK;
    if (a->trace_id == 0 || !filter_ok(&a->filter))
        rc = ORV_E_INVAL;
    else if ((a->flags & TF_SPILL) != 0) {
        // Spilling and wrapping exclude each other, and a spill needs a file name. When one of
        // these tests fails, path may never have been written; params then still points to it, but
        // the error return below comes before any use.
        if ((a->flags & TF_WRAP) != 0 || !has_spill || spill_path(&a->spill_file, path, sizeof(path)) != ORV_OK)
            rc = ORV_E_INVAL;
        params.spill_when_full = ORV_TRUE;
        params.filename = path;
        params.append_to_file = (a->flags & TF_APPEND) != 0;
        params.spill_non_buf = (a->flags & TF_SPILL_NON_BUF) != 0;
        params.spill_write_sync = (a->flags & TF_SPILL_SYNC) != 0;
    } else {
        // Appending and a file name make sense only with a spill, so either one without TF_SPILL
        // is refused rather than ignored.
        if ((a->flags & TF_APPEND) != 0 || has_spill)
            rc = ORV_E_INVAL;
        params.wrap_when_full = (a->flags & TF_WRAP) != 0;
    }
    if (rc != ORV_OK) {
        reply(request, rc);
        return;
    }
    params.size_in_bytes = a->size;
    params.trace_id = a->trace_id;
    orv_uint32_t id = a->trace_id;
    if ((rc = orv_trace_modify(&params, &id)) != ORV_OK) {
        reply(request, rc);
        return;
    }
    if ((a->flags & TF_CLEAR) != 0 && (rc = orv_trace_clear(a->trace_id)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "debug: (trace_start) CLEAR failed for trace ~d\n", (int)a->trace_id);
        reply(request, rc);
        return;
    }
    if ((a->flags & TF_FILTER_ALL) != 0) {
        orv_log(ORV_LOG_WARNING, 0, "debug: --filter-all option disabled : bug 10618\n");
        reply(request, ORV_E_NOT_IMPLEMENTED);
        return;
    }
    // A filter that could be set only in part does not fail the start: the trace is already
    // running with its new parameters, so the peer gets ORV_OK and the details go to the log.
    if (orv_debug_filter_set(a->trace_id, &a->filter) != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: (trace_start) some or all modules could not be traced\n");
    // A timeout makes this an extended run: basic tracing is turned off and the timer brings it
    // back. Without a timeout the request becomes the new basic trace, unless it names a spill
    // file. Starting id 2 with 10 minutes arms the timer; id 1 with 0 minutes and no file is
    // saved. Other ids leave this state alone.
    if (a->trace_id == BASIC_TRACE || a->trace_id == EXTENDED_TRACE) {
        if (a->timeout_minutes != 0) {
            (void)_orv_trace_disable(BASIC_TRACE);
            orv_mutex_lock(&orv_debug_extended_arm_lock);
            cancel_extended_timer();
            arm_extended_timer(a->timeout_minutes);
            orv_mutex_unlock(&orv_debug_extended_arm_lock);
        } else if (has_spill) {
            orv_log(ORV_LOG_WARNING, 0, "debug: (trace_start) spill file selected.  Not saving basic trace\n");
        } else {
            save_basic_trace(&params, &a->filter);
        }
    }
    reply(request, ORV_OK);
}

void orv_debug_trace_stop_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *trace_id)
{
    if (refused_uninitted(request))
        return;
    orv_status_t rc;
    // The cancel comes before the disable, so an expiry cannot restart basic tracing in the middle
    // of a stop. Unlike the expiry, this path does not itself bring the basic trace back.
    if (*trace_id == EXTENDED_TRACE) {
        /* The flag says the timer is armed: it goes with the timer. */
        orv_mutex_lock(&orv_debug_extended_arm_lock);
        cancel_extended_timer();
        orv_mutex_lock(&orv_debug_rpc_svr_mutex);
        rc = _orv_trace_disable(EXTENDED_TRACE);
        extended_trace_running.store(ORV_FALSE);
        orv_mutex_unlock(&orv_debug_rpc_svr_mutex);
        orv_mutex_unlock(&orv_debug_extended_arm_lock);
    } else {
        rc = _orv_trace_disable(*trace_id);
    }
    // Runs after both locks are released and whether or not the disable worked. The reply carries
    // the status of the disable.
    orv_trace_execute_callback(ORV_TRACE_STOP, *trace_id);
    reply(request, rc);
}

void orv_debug_trace_spill_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *trace_id)
{
    if (!refused_uninitted(request))
        reply(request, orv_trace_flush(*trace_id));
}

void orv_debug_trace_cancel_collect_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *trace_id)
{
    if (!refused_uninitted(request))
        reply(request, orv_trace_cancel_collect(*trace_id));
}

void orv_debug_trace_query_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *out_res)
{
    if (refused_uninitted(request))
        return;
    *out_res = extended_trace_running.load() ? 1 : 0;
    reply(request, ORV_OK);
}

void orv_debug_trace_destroy_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *trace_id)
{
    if (!refused_uninitted(request))
        reply(request, orv_trace_destroy(*trace_id));
}

void orv_debug_trace_insert_string_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_rpc_string_a *text,
                                              orv_uint32_t *trace_id)
{
    if (refused_uninitted(request))
        return;
    /* The text's size is the record's 16-bit event field. */
    if (!text_ok(text) || text->size > TEXT_RECORD_MAX) {
        reply(request, ORV_E_INVAL);
        return;
    }
    orv_trace_rec_header_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    // The size was limited to 65535 above, so the OR fills only the low 16 bits. "abcd" with its
    // NUL has size 5 and gives 0x20150005.
    hdr.event_code = TEXT_RECORD_EVENT | text->size;
    // Two linked pieces, the header first and the text second, go in as one record, so the text is
    // not joined to the header in a buffer here.
    orv_trace_sg_entry_t body = {text->data, text->size, nullptr};
    orv_trace_sg_entry_t head = {&hdr, sizeof(hdr), &body};
    orv_status_t rc = orv_trace_sg_insert(*trace_id, &head);
    // Logged before the reply, because the text belongs to the request's arguments.
    orv_log(ORV_LOG_DEBUG, 0, "debug: %s\n", (const char *)text->data);
    reply(request, rc);
}

void orv_debug_trace_set_final_spillfile_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_rpc_string_a *name)
{
    // An empty name is the way to switch the final spill off, so it counts as valid and is handled
    // before the text checks.
    if (name->size == 0) {
        orv_trace_spill_on_shutdown[0] = '\0';
        reply(request, ORV_OK);
        return;
    }
    char path[ORV_TRACE_NAME_MAX];
    orv_status_t rc = ORV_E_INVAL;
    // Stricter than text_ok: the first NUL must also be the last byte. The four bytes 'a', NUL,
    // 'b', NUL have strlen 1, and 1 + 1 is not 4, so they are refused. The path is built in a
    // local array, so a refused name leaves the earlier setting in place.
    if (text_ok(name) && strlen((const char *)name->data) + 1 == name->size &&
        spill_path(name, path, sizeof(path)) == ORV_OK) {
        memcpy(orv_trace_spill_on_shutdown, path, strlen(path) + 1);
        rc = ORV_OK;
    }
    reply(request, rc);
}

void orv_debug_trace_list_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_trace_id_a *out_res)
{
    if (refused_uninitted(request))
        return;
    orv_uint32_t count = 0, *ids = nullptr;
    orv_status_t rc = orv_trace_list_ids(&count, &ids);
    if (rc == ORV_OK) {
        out_res->size = count;
        out_res->data = ids;
    }
    reply(request, rc);
    // Freed only after the reply, which sends the ids from this same array. The same order holds
    // in the other handlers that hand a buffer to out_res.
    if (ids != nullptr)
        orv_free(ids, (size_t)count * sizeof(orv_uint32_t), ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_debug_trace_info_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *trace_id,
                                     orv_debug_trace_flags_t *flags, orv_uint32_t *size,
                                     orv_debug_trace_filter_a *filter)
{
    if (refused_uninitted(request))
        return;
    *flags = 0;
    *size = 0;
    memset(filter, 0, sizeof(*filter));
    orv_trace_params_t params;
    memset(&params, 0, sizeof(params));
    orv_trace_module_filter_t modules = {0, 0, nullptr};
    orv_debug_module_sets_t *elems = nullptr;
    orv_status_t rc = orv_trace_get_params(*trace_id, &params);
    if (rc == ORV_OK) {
        *size = params.size_in_bytes;
        *flags = (params.spill_when_full ? TF_SPILL : 0) | (params.wrap_when_full ? TF_WRAP : 0) |
                 (params.append_to_file ? TF_APPEND : 0) | (params.spill_non_buf ? TF_SPILL_NON_BUF : 0) |
                 (params.spill_write_sync ? TF_SPILL_SYNC : 0);
        rc = _orv_trace_get_filter(*trace_id, &modules);
    }
    orv_uint32_t n = modules.ptmf_n_used;
    // The elements borrow the name pointers from the module table instead of copying the strings.
    // Both the elements and the table must therefore live until the reply is sent, and are
    // released after it.
    if (rc == ORV_OK && n != 0) {
        elems = (orv_debug_module_sets_t *)orv_malloc_zero((size_t)n * sizeof(*elems), SVR_POOL);
        if (elems == nullptr)
            rc = ORV_E_NOMEM;
        for (orv_uint32_t i = 0; elems != nullptr && i < n; i++) {
            const orv_trace_module_sets_t *m = &modules.ptmf_modules[i];
            elems[i].pdms_name.data = (orv_uint8_t *)m->ptms_name;
            // The size counts the NUL, as text_ok expects from peers: "net" gives 3 + 1 = 4. The
            // search stops at MODULE_NAME_MAX - 1, so the size is never above MODULE_NAME_MAX.
            elems[i].pdms_name.size = (orv_uint32_t)strnlen(m->ptms_name, MODULE_NAME_MAX - 1) + 1;
            elems[i].pdms_sets = m->ptms_sets;
        }
        if (elems != nullptr) {
            filter->size = n;
            filter->data = elems;
        }
    }
    reply(request, rc);
    if (elems != nullptr)
        orv_free(elems, (size_t)n * sizeof(*elems), SVR_POOL);
    orv_trace_filter_free(&modules);
}

void orv_debug_trace_modify_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *trace_id, orv_uint32_t *size,
                                       orv_debug_trace_filter_a *filter)
{
    if (refused_uninitted(request))
        return;
    if (!filter_ok(filter)) {
        reply(request, ORV_E_INVAL);
        return;
    }
    orv_status_t rc = ORV_OK;
    // Zero and an empty filter both mean "leave as it is", so a peer can change one without the
    // other. The resize goes first and its failure skips the filter. Unlike trace_start, a filter
    // error is answered to the peer.
    if (*size != 0)
        rc = orv_trace_resize(*trace_id, *size, nullptr, 0, ORV_FALSE, nullptr, nullptr, nullptr);
    if (rc == ORV_OK && filter->size != 0)
        rc = orv_debug_filter_set(*trace_id, filter);
    reply(request, rc);
}

void orv_debug_trace_reset_rpc_v1_svr(orv_rpc_request_t *request)
{
    if (refused_uninitted(request))
        return;
    orv_status_t rc = orv_trace_reset();
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to trace_reset: ~E at ~F\n", rc);
    orv_status_t sent = orv_rpc_send_reply(request, rc);
    if (sent != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to send_reply: ~E at ~F\n", sent);
}

void orv_debug_trace_collect_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_trace_collect_rpc_args_v1_t *a,
                                        orv_debug_trace_collect_rpc_res_v1_t *res)
{
    // Errors of the collect itself travel in res->status while the RPC is answered with ORV_OK, so
    // a peer has to look at both. This check comes before the layer check, so bad flags get the
    // same answer when the layer is down.
    if ((a->flags & ~(COLLECT_PASSED | COLLECT_CANCEL)) != 0) {
        res->status = ORV_E_INVAL;
        if (orv_rpc_send_reply(request, ORV_OK) != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "debug: unable to send_reply that flags to collect are invalid\n");
        return;
    }
    if (refused_uninitted(request))
        return;
    void *buf = nullptr;
    orv_uint32_t buf_size = 0;
    if ((a->flags & COLLECT_CANCEL) != 0) {
        res->status = orv_trace_cancel_collect(a->trace_id);
    } else {
        orv_trace_execute_callback(ORV_TRACE_COLLECT, a->trace_id);
        if (a->size == 0)
            a->size = COLLECT_DEFAULT;
        buf_size = a->size > COLLECT_MAX ? COLLECT_MAX : a->size;
        // Halves the size after each failed allocation and gives up below COLLECT_FLOOR. From
        // 1048576 it tries 524288 and so on down to 4096, then stops at 2048. A request for 1000
        // bytes gets one try, since 500 is already below the floor. buf_size ends as the real
        // size, which the free below needs.
        while ((buf = orv_malloc(buf_size, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
            buf_size /= 2;
            if (buf_size < COLLECT_FLOOR)
                break;
        }
        if (buf == nullptr) {
            orv_log(ORV_LOG_CRIT, 0,
                    "debug: (orv_debug_trace_collect_svr) Could not allocate memory to collect trace buffer ~u\n",
                    a->trace_id);
            res->status = ORV_E_NOMEM;
        } else {
            orv_uint32_t returned = 0;
            res->status = orv_trace_collect(a->trace_id, buf, buf_size, a->flags & COLLECT_PASSED, &returned,
                                            &res->seqno);
            // The reply sends this many bytes from buf, so a larger count would read past the
            // allocation.
            ORV_ASSERT(returned <= buf_size);
            res->buf.data = (orv_uint8_t *)buf;
            res->buf.size = returned;
        }
    }
    reply(request, ORV_OK);
    if (buf != nullptr)
        orv_free(buf, buf_size, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* ---- handlers: datasets ---- */

void orv_debug_data_read_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *flags, orv_debug_data_name_a *name,
                                    orv_debug_data_a *out_res)
{
    if ((*flags & ~0x3u) != 0 || !name_ok(name)) {
        reply(request, ORV_E_INVAL);
        return;
    }
    // The caller record carries the request so that the registry's privilege check can read who is
    // asking.
    orv_debug_data_caller_t caller = {request};
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    orv_status_t rc = orv_debug_data_caller_read(&caller, *flags, (const char *)*name, &data, &size);
    if (rc == ORV_OK) {
        out_res->size = (orv_uint32_t)size;
        out_res->data = (orv_uint8_t *)data;
    }
    reply(request, rc);
    if (data != nullptr)
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_debug_data_write_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_data_name_a *name, orv_debug_data_a *data)
{
    if (!name_ok(name)) {
        reply(request, ORV_E_INVAL);
        return;
    }
    orv_debug_data_caller_t caller = {request};
    // The write is an argument of reply, so it has finished before the answer goes out, while the
    // name and the data still belong to the request.
    reply(request, orv_debug_data_caller_write(&caller, (const char *)*name, data->data, data->size));
}

void orv_debug_data_list_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_data_a *out_res)
{
    char *text = nullptr;
    size_t size = 0;
    orv_status_t rc = orv_debug_data_list(&text, &size);
    if (rc == ORV_OK) {
        out_res->size = (orv_uint32_t)size;
        out_res->data = (orv_uint8_t *)text;
    }
    reply(request, rc);
    if (text != nullptr)
        orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* ---- handlers: the generic caches ---- */

void orv_debug_cache_deprecate_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *flags,
                                          orv_debug_data_name_a *cache_id)
{
    if ((*flags & ~0x1u) != 0 || !name_ok(cache_id)) {
        reply(request, ORV_E_INVAL);
        return;
    }
    orv_uint32_t id = 1; /* every cache */
    orv_status_t rc = ORV_OK;
    // With flag bit 0x1 the name is not parsed, though it must still contain a NUL. Without the
    // flag it is read as a decimal id, so "12" gives 12 and text that does not convert returns the
    // conversion's error.
    if ((*flags & 0x1) == 0) {
        const char *text = (const char *)*cache_id;
        rc = orv_strtouint32(text, nullptr, 10, strlen(text), &id);
    }
    if (rc == ORV_OK)
        rc = orv_debug_gen_cache_deprecate_proc != nullptr ? orv_debug_gen_cache_deprecate_proc(id)
                                                           : ORV_E_NOT_INITTED;
    reply(request, rc);
}

void orv_debug_cache_get_bucket_lengths_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_data_name_a *name,
                                                   orv_debug_data_a *out_res)
{
    if (!name_ok(name)) {
        reply(request, ORV_E_INVAL);
        return;
    }
    orv_gen_cache_bucket_lengths_t lengths = {0, nullptr};
    // With no procedure set, the answer stays ORV_E_NOT_FOUND, the same as for an unknown status
    // of the lookup by name; the log says nothing about the difference.
    orv_status_t rc = ORV_E_NOT_FOUND;
    if (orv_debug_gen_cache_get_bucket_lengths_proc != nullptr)
        rc = orv_debug_gen_cache_get_bucket_lengths_proc((const char *)*name, &lengths);
    if (rc == ORV_OK) {
        out_res->size = (orv_uint32_t)lengths.nbytes;
        out_res->data = (orv_uint8_t *)lengths.lengths;
    }
    reply(request, rc);
    if (lengths.lengths != nullptr)
        orv_free(lengths.lengths, lengths.nbytes, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_debug_dump_cache_contents_by_name_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_rpc_string_a *name,
                                                      orv_status_t *out_res)
{
    orv_status_t rc;
    // Checked before the name, so a node without the dump procedure answers ORV_E_NOT_ENABLED even
    // for a malformed name.
    if (orv_debug_gen_cache_dump_contents_by_id_proc == nullptr) {
        orv_log(ORV_LOG_ERR, 0,
                "orv_debug_dump_cache_contents_by_name: orv_debug_gen_cache_dump_contents_by_id_proc is not set\n");
        rc = ORV_E_NOT_ENABLED;
    } else if (!text_ok(name)) {
        rc = ORV_E_INVAL;
    } else {
        orv_gen_cache_id_t id = 0;
        rc = orv_gen_cache_id_string_to_type((const char *)name->data, &id);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_debug_dump_cache_contents_by_name: unknown cache \"%s\": ~E\n",
                    (const char *)name->data, rc);
        else
            rc = orv_debug_gen_cache_dump_contents_by_id_proc(id);
    }
    *out_res = rc;
    reply(request, rc);
}

void orv_debug_gco_cache_get_capacity_used_rpc_v1_svr(orv_rpc_request_t *request, orv_stor_obj_id_t *obj_id,
                                                      orv_uint64_t *)
{
    /* The arguments go with the reply: the log line keeps its own copy. */
    unsigned long id = (unsigned long)obj_id->obj_id;
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_SUPPORTED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "debug: unable to send reply for capacity_used for 0x~lx: ~E\n", id, rc);
}

void orv_debug_sm_get_layout_table_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *arg,
                                              orv_debug_sm_get_layout_table_rpc_res_v1_t *out_res)
{
    // Zeroed first so that the free at the end gets an empty table, not leftover bytes, when no
    // procedure is set.
    memset(out_res, 0, sizeof(*out_res));
    orv_status_t rc;
    if (orv_debug_sm_get_layout_table_proc == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "debug: orv_debug_sm_get_layout_table_proc is not set\n");
        rc = ORV_E_SYSTEM_STATE;
    } else if ((rc = orv_debug_sm_get_layout_table_proc(*arg, out_res)) != ORV_OK) {
        orv_log(ORV_LOG_INFO, 0, "debug: orv_debug_sm_get_layout_table_proc failed: ~E\n", rc);
    }
    /* The result lives in the request's record, which the reply frees. */
    orv_debug_sm_get_layout_table_rpc_res_v1_t table = *out_res;
    reply(request, rc);
    orv_debug_sm_layout_table_t_free(&table);
}

/* ---- handlers: hooks ---- */

void orv_debug_hook_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_hook_rpc_args_v1_t *a,
                               orv_debug_hook_rpc_res_v1_t *res)
{
    if (!orv_layer_is_initted(&debug_rpc_svr_layer)) {
        orv_log(ORV_LOG_ERR, 0, "debug_hook: module not initialized\n");
        reply(request, ORV_E_NOT_IMPLEMENTED);
        return;
    }
    /* The name as a C string for the log lines, whatever the peer sent. */
    const orv_debug_rpc_hook_ident_a *id = &a->hook_name;
    // Used for the log lines only; the lookup makes its own, stricter check. The four bytes 'a',
    // 'b', NUL, NUL are logged as "ab", but the lookup refuses them because 2 + 1 is not 4.
    const char *name = id->size != 0 && id->data[id->size - 1] == '\0' ? (const char *)id->data : "(not a text)";
    orv_debug_hook_t *hook = nullptr;
    orv_status_t rc = orv_debug_hook_lookup(&a->hook_name, &hook);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "debug_hook: failed to find hook for \"%s\": ~E\n", name, rc);
        reply(request, rc);
        return;
    }
    void *out = nullptr;
    orv_uint32_t out_len = 0;
    // Runs without the registry lock; the reference taken by the lookup keeps the entry alive if
    // it is unregistered meanwhile. The hook's own status goes into res->status, while the RPC
    // itself is answered with ORV_OK.
    res->status = hook->proc(a->in_buf.data, a->in_buf.size, &out, &out_len);
    orv_debug_hook_release(hook);
    if (res->status == ORV_OK) {
        res->out_buf.data = (orv_uint8_t *)out;
        res->out_buf.size = out_len;
    }
    /* The name lives in the arguments, which the reply frees. */
    char name_copy[128];
    // Longer names are cut to 127 characters, and the next line sets the final NUL whatever the
    // copy did.
    orv_generic_strncpy(name_copy, name, sizeof(name_copy) - 1);
    name_copy[sizeof(name_copy) - 1] = '\0';
    if (orv_rpc_send_reply(request, ORV_OK) != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug_hook: unable to send_reply for hook %s\n", name_copy);
    // Depends on the length and not on the status, so output from a hook that reported an error is
    // released too, although it was not sent. A hook that sets a length must supply a main-pool
    // buffer of that size.
    if (out_len > 0) {
        ORV_ASSERT(out != nullptr);
        orv_free(out, out_len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

/* ---- handlers: the fixed answers ---- */

void orv_debug_log_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *, orv_uint32_t *)
{
    if (!refused_uninitted(request))
        reply(request, ORV_E_NOT_IMPLEMENTED);
}

void orv_debug_data_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_rpc_list_of_strings_a *,
                               orv_debug_rpc_list_of_strings_a *)
{
    reply(request, ORV_E_NOT_IMPLEMENTED);
}

void orv_debug_snapshot_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_rpc_string_a *)
{
    if (!refused_uninitted(request))
        reply(request, ORV_E_NOT_IMPLEMENTED);
}

void orv_debug_snapshot_start_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *, orv_uint32_t *)
{
    reply(request, ORV_E_NOT_IMPLEMENTED);
}

void orv_debug_snapshot_stop_rpc_v1_svr(orv_rpc_request_t *request, orv_debug_rpc_string_a *)
{
    if (!refused_uninitted(request))
        reply(request, ORV_E_NOT_IMPLEMENTED);
}

void orv_debug_context_switch_start_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *)
{
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_SUPPORTED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug_context_switch_count_start: unable to send_reply: ~E\n", rc);
}

void orv_debug_context_switch_stop_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *)
{
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_SUPPORTED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug_context_switch_count_start: unable to send_reply: ~E\n", rc);
}

void orv_debug_context_switch_count_get_rpc_v1_svr(orv_rpc_request_t *request, orv_uint64_t *)
{
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_SUPPORTED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug_context_switch_count_get: unable to send_reply: ~E at ~F\n", rc);
}

void orv_debug_mem_outage_control_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *, orv_uint32_t *,
                                             orv_uint32_t *, orv_debug_rpc_list_of_strings_a *)
{
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_SUPPORTED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to send reply at ~F: ~E\n", rc);
}

void orv_debug_obsd_attribute_stats_rpc_v1_svr(orv_rpc_request_t *request)
{
    reply(request, ORV_OK);
}

void orv_debug_misc_control_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *flags, orv_uint32_t *,
                                       orv_uint32_t *prof_flags)
{
    constexpr orv_uint32_t PROF_START = 0x1, PROF_STOP = 0x2, PROF_KNOWN = 0xf;
    // Done before the profiling flags are checked, so the histogram is printed even when the
    // request is then refused. The other bits of flags are ignored.
    if ((*flags & 0x4) != 0)
        orv_mem_site_histo_print();
    orv_status_t rc = ORV_OK;
    // Unknown bits are refused first, then start and stop together: 0x10 fails the first test, and
    // 0x3 passes it but fails the second.
    if ((*prof_flags & ~PROF_KNOWN) != 0) {
        orv_log(ORV_LOG_WARNING, 0, "orv_debug: prof_control: invalid flags 0x~x\n", *prof_flags & ~PROF_KNOWN);
        rc = ORV_E_INVAL;
    } else if ((*prof_flags & (PROF_START | PROF_STOP)) == (PROF_START | PROF_STOP)) {
        orv_log(ORV_LOG_WARNING, 0, "orv_debug: prof_control: invalid flags combination DO_START and DO_STOP\n");
        rc = ORV_E_INVAL;
    }
    reply(request, rc);
}
