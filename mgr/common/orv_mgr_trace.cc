/*
 * The manager trace module (see the header). The insertion-failure counter
 * is atomic: writers on several threads each see a distinct old value, so
 * the once-per-100 report lines stay numbered 1, 101, 201...
 */
#include "mgr/common/orv_mgr_trace.h"

#include <string.h>

#include <atomic>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "rm/common/orv_rm_types_wire.h"

// Both controls are linked into the trace registry while they exist, so they need static storage
// and must be destroyed before they are created again.
orv_trace_module_control_t orv_mgr_trace_module_control;
orv_trace_module_control_t orv_mgr_trace_mc_heartbeat_control;
// Set by the real start and null again after the real stop or a failed start.
// orv_mgr_trace_mc_init adds to it, so the module has to be started first.
static orv_shutdown_list_t *orv_mgr_trace_sl;
static std::atomic<orv_uint32_t> orv_mgr_trace_failures;
/* The "mc_heartbeat" control exists (it lives until the real stop). */
static orv_bool_t orv_mgr_trace_mc_created;

// The fallible part of the real start. An early return undoes nothing itself: what has succeeded
// is on sl, and orv_mgr_trace_real_init runs that list on failure.
static orv_status_t orv_mgr_trace_steps(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown);
    if (st != ORV_OK)
        return st;
    if ((st = orv_trace_module_control_create("mgr", &orv_mgr_trace_module_control)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not initialize default trace module control: ~E\n", st);
        return st;
    }
    // When the removal cannot be put on the list, the control is already created and nothing else
    // would remove it, so it is destroyed by hand before the error goes back.
    if ((st = orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_mgr_trace_module_control)) !=
        ORV_OK)
        orv_trace_module_control_destroy_auto(&orv_mgr_trace_module_control);
    return st;
}

static orv_status_t orv_mgr_trace_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_mgr_trace_sl);
    if (st != ORV_OK)
        return st;
    // Counting restarts with each real start, so the first failure of a new module life is
    // reported as number 1.
    orv_mgr_trace_failures.store(0);
    // The previous life's list destroyed the heartbeat control but did not clear this flag. Left
    // true, it would make orv_mgr_trace_mc_init skip the creation and activate a control that is
    // gone.
    orv_mgr_trace_mc_created = ORV_FALSE;
    if ((st = orv_mgr_trace_steps(orv_mgr_trace_sl)) != ORV_OK) {
        // Undoes the steps that did succeed. The pointer is then cleared so that no one adds to or
        // runs a finished list.
        orv_shutdown_list_run(orv_mgr_trace_sl, 0);
        orv_mgr_trace_sl = nullptr;
    }
    return st;
}

/* Runs the module's list (control removals, the trace facility's use). */
static void orv_mgr_trace_list_run(void)
{
    orv_shutdown_list_run(orv_mgr_trace_sl, 0);
    orv_mgr_trace_sl = nullptr;
}

// The layer calls the real start and stop; the public functions below only hand it this object.
// Its initializer names two procedures defined further down, which works because the header
// declares them.
static orv_layer_t orv_mgr_trace_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_mgr_trace_init", "orv_mgr_trace_shutdown", orv_mgr_trace_real_init,
                               orv_mgr_trace_list_run, orv_mgr_trace_shutdown_auto,
                               orv_mgr_trace_module_lock__init_once_proc);

// Creates the lock inside the layer object that itself names this procedure as its once-only step.
void orv_mgr_trace_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_mgr_trace_layer); }
orv_status_t orv_mgr_trace_init(void) { return orv_layer_init(&orv_mgr_trace_layer); }
void orv_mgr_trace_shutdown(void) { orv_layer_shutdown(&orv_mgr_trace_layer); }
orv_bool_t orv_mgr_trace_initted(void) { return orv_layer_check_initted(&orv_mgr_trace_layer); }
orv_status_t orv_mgr_trace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_mgr_trace_layer, sl);
}
// Has the void * signature that shutdown lists call; the argument is ignored because the module's
// state is static.
void orv_mgr_trace_shutdown_auto(void *) { orv_mgr_trace_shutdown(); }

void orv_mgr_trace_mc_params(orv_uint64_t size, orv_trace_params_t *p)
{
    // Parameters not set below stay 0, which is how the buffer comes to have no files.
    memset(p, 0, sizeof(*p));
    // 524288 passes unchanged, while 4294967296 becomes 4294967295 instead of being cut to 0.
    p->size_in_bytes = orv_uint64_trim_to_uint32(size);
    p->wrap_when_full = ORV_TRUE;
    p->trace_id = ORV_MGR_TRACE_MC_HEARTBEAT_ID;
}

// Starts the module first, since the steps after it need the module's own list. If a later step
// fails, the module's use stays on sl and ends when the caller runs that list.
orv_status_t orv_mgr_trace_mc_init(orv_shutdown_list_t *sl, const orv_rm_realm_mem_sizing_info_t *sizing)
{
    orv_status_t st = orv_mgr_trace_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    /* A second controller start in one module life keeps the control:
     * creating it again would zero a record the registry links. */
    if (orv_mgr_trace_mc_created)
        goto created;
    if ((st = orv_trace_module_control_create("mc_heartbeat", &orv_mgr_trace_mc_heartbeat_control)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not initialize mc_heartbeat trace module control: ~E\n", st);
        return st;
    }
    /* The module's own list: the control goes with the module, not the caller. */
    if ((st = orv_shutdown_proc(orv_mgr_trace_sl, nullptr, orv_trace_module_control_destroy_auto,
                                &orv_mgr_trace_mc_heartbeat_control)) != ORV_OK) {
        // Not on the list, so not removed at the stop: it is destroyed here, and the flag stays
        // false so that a later call creates it afresh.
        orv_trace_module_control_destroy_auto(&orv_mgr_trace_mc_heartbeat_control);
        return st;
    }
    // Set only once the control is both created and listed for removal. If the buffer setup below
    // fails, a later call keeps the control and tries just that part again.
    orv_mgr_trace_mc_created = ORV_TRUE;
created:
    // A size of 0 is a success without a buffer: the control exists, but this call does not
    // activate it.
    if (sizing->mc_heartbeat_trace_buffer_size == 0)
        return ORV_OK;
    // Declared below the label because C++ does not let a goto jump forward over an initialized
    // variable such as id into its scope.
    orv_trace_params_t p;
    orv_mgr_trace_mc_params(sizing->mc_heartbeat_trace_buffer_size, &p);
    // orv_trace_modify takes the id by address, so the constant needs a variable; it matches the
    // trace_id already in p.
    orv_uint32_t id = ORV_MGR_TRACE_MC_HEARTBEAT_ID;
    if ((st = orv_trace_modify(&p, &id)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not initialize mc_heartbeat trace buffer id ~u: ~E\n",
                ORV_MGR_TRACE_MC_HEARTBEAT_ID, st);
        return st;
    }
    orv_trace_set_t sets;
    memset(&sets, 0, sizeof(sets));
    // Selects bit 0 of the first word and leaves the other bits clear.
    sets.words[0] = 1;
    // Comes after the buffer is set up, so that the control is not pointed at buffer 4 before its
    // parameters are in place.
    orv_trace_module_maybe_activate(&orv_mgr_trace_mc_heartbeat_control, ORV_MGR_TRACE_MC_HEARTBEAT_ID, &sets);
    return ORV_OK;
}

// The writers below end here through put. It returns nothing, so a lost record does not disturb
// the traced code.
void orv_mgr_trace_insert(orv_trace_module_control_t *tmc, void *rec, orv_uint32_t size)
{
    orv_status_t st = orv_trace_insert(orv_trace_module_id(tmc), rec, size);
    if (st == ORV_OK)
        return;
    orv_uint32_t old = orv_mgr_trace_failures.fetch_add(1);
    // The place printed is this call in this function, not the writer's source line, so it does
    // not tell which event was lost.
    if (old % 100 == 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: trace insertion failure (# ~u): ~E at ~S / %s:%d\n", old + 1, st, 1,
                __FILE__, __LINE__);
}

orv_uint32_t orv_mgr_trace_insert_failures(void) { return orv_mgr_trace_failures.load(); }

namespace {
/* Fills the manager header of a record of kind and inserts it. */
template <typename R>
void put(orv_trace_module_control_t *tmc, R *r, orv_uint32_t kind, orv_uint32_t line, orv_uint32_t event)
{
    // The kind has to match the type R, because the size inserted is that of R while a reader goes
    // by the code. Kind 5, a state change, gives 0x04000005.
    r->h.hdr.event_code = ORV_MGR_TRACE_KIND_BASE + kind;
    r->h.event_code = event;
    r->h.line = line;
    orv_mgr_trace_insert(tmc, r, sizeof(*r));
}
} // namespace

void orv_mgr_trace_mgr(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                       orv_mgr_id_t mgr_id, orv_status_t status)
{
    // The test comes before the record is built, so a control that is off costs neither the
    // clearing nor the copies. The other writers do the same.
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    // The empty initializer also zeroes pad, so no leftover stack bytes get into the trace buffer.
    orv_mgr_tracerec_mgr_t r = {};
    r.mgr_id = mgr_id;
    r.status = status;
    put(tmc, &r, ORV_MGR_TRACEREC_MGR, line, event);
}

void orv_mgr_trace_unit_event(orv_uint32_t line, orv_uint32_t event, orv_mgr_id_t mgr_id, orv_status_t status)
{
    // 0x13 sets bits 0, 1 and 4 of the class mask.
    orv_mgr_trace_mgr(&orv_mgr_trace_module_control, line, 0x13, event, mgr_id, status);
}

void orv_mgr_trace_time1(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                         const orv_timespec_t *t1)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    orv_mgr_tracerec_time1_nostatus_t r = {};
    // The time is copied into the record, and the pointer is read only when the control is on; t1
    // need not outlive the call.
    r.time1 = *t1;
    put(tmc, &r, ORV_MGR_TRACEREC_TIME1_NOSTATUS, line, event);
}

void orv_mgr_trace_time2(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                         const orv_timespec_t *t1, const orv_timespec_t *t2)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    orv_mgr_tracerec_time2_nostatus_t r = {};
    r.time1 = *t1;
    r.time2 = *t2;
    put(tmc, &r, ORV_MGR_TRACEREC_TIME2_NOSTATUS, line, event);
}

void orv_mgr_trace_time3(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                         const orv_timespec_t *t1, const orv_timespec_t *t2, const orv_timespec_t *t3)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    orv_mgr_tracerec_time3_nostatus_t r = {};
    r.time1 = *t1;
    r.time2 = *t2;
    r.time3 = *t3;
    put(tmc, &r, ORV_MGR_TRACEREC_TIME3_NOSTATUS, line, event);
}

void orv_mgr_trace_state_change(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask,
                                orv_uint32_t event, orv_mgr_id_t mgr_id, orv_mgr_unit_state_t old_state,
                                orv_mgr_unit_state_t new_state, orv_status_t status)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    orv_mgr_tracerec_mgr_state_change_t r = {};
    r.mgr_id = mgr_id;
    // Both states go into one record, so a transition can be read without looking for an earlier
    // record.
    r.old_state = old_state;
    r.new_state = new_state;
    r.status = status;
    put(tmc, &r, ORV_MGR_TRACEREC_MGR_STATE_CHANGE, line, event);
}

void orv_mgr_trace_heartbeat_timeout(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask,
                                     orv_uint32_t event, orv_mgr_id_t mgr_id, const orv_timespec_t *last_start,
                                     const orv_timespec_t *last_complete, const orv_timespec_t *cur_time)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    orv_mgr_tracerec_mgr_heartbeat_timeout_t r = {};
    r.mgr_id = mgr_id;
    r.last_hb_start = *last_start;
    r.last_hb_complete = *last_complete;
    r.cur_time = *cur_time;
    put(tmc, &r, ORV_MGR_TRACEREC_MGR_HEARTBEAT_TIMEOUT, line, event);
}

void orv_mgr_trace_val1(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                        orv_uint64_t val1, orv_status_t status)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    // Success is the shorter record, 40 bytes instead of 48; the kind tells a reader that the
    // status was 0.
    if (status == ORV_OK) {
        orv_mgr_tracerec_val1_nostatus_t r = {};
        r.val1 = val1;
        put(tmc, &r, ORV_MGR_TRACEREC_VAL1_NOSTATUS, line, event);
        return;
    }
    orv_mgr_tracerec_val1_t r = {};
    r.val1 = val1;
    r.status = status;
    put(tmc, &r, ORV_MGR_TRACEREC_VAL1, line, event);
}

void orv_mgr_trace_simple(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                          orv_status_t status)
{
    if (!orv_trace_module_is_on(tmc, mask))
        return;
    if (status == ORV_OK) {
        // put writes through a member named h, which the bare header type lacks, so this local
        // struct wraps it. It adds no bytes: the record is the 32-byte header alone.
        struct {
            orv_mgr_tracerec_hdr_t h;
        } r = {};
        put(tmc, &r, ORV_MGR_TRACEREC_HDR, line, event);
        return;
    }
    orv_mgr_tracerec_simple_t r = {};
    r.status = status;
    put(tmc, &r, ORV_MGR_TRACEREC_SIMPLE, line, event);
}
