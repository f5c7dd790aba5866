/*
 * The registry of manager types (see the header). init_status moves
 * 8801 -> 8802 (first creation) -> 0 or a failure -> 8803 (the last
 * unit's list firing) -> 8801; every change is broadcast on init_cond, so
 * a creator or deregistration that found 8802 or 8803 waits for the end.
 */
#include "mgr/common/orv_mgr_ops.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_hash.h"

// Keeps one slot per manager type, indexed by the type number, so a slot's address stays valid for
// as long as the program runs. Callers register a table, take references with orv_mgr_ops_get, and
// count units in and out with orv_mgr_ops_count_and_activate and orv_mgr_ops_dec_mgr_cnt.
// Activation and teardown both drop orv_mgr_ops_mutex while foreign code runs, and the busy
// statuses hold the slot meanwhile. Deregistration first refuses new references, then sleeps on
// in_flight_cond until references and units are gone and on init_cond until no status change is
// under way.
orv_mgr_ops_t orv_mgr_ops[32];
static orv_bool_t orv_mgr_ops_open; /* under orv_mgr_ops_mutex */

static bool orv_mgr_ops_busy(const orv_mgr_ops_t *o)
{
    return o->init_status == ORV_E_MGR_TYPE_INITIALIZING || o->init_status == ORV_E_MGR_TYPE_DESTROYING;
}

static void orv_mgr_ops_close(void *)
{
    // The flag falls before the conditions are destroyed, so that later callers are turned away at
    // their first check.
    orv_mgr_ops_lock_here();
    orv_mgr_ops_open = ORV_FALSE;
    orv_mgr_ops_unlock();
    for (auto &o : orv_mgr_ops) {
        orv_cond_destroy(&o.init_cond);
        orv_cond_destroy(&o.in_flight_cond);
    }
}

orv_status_t orv_mgr_ops_module_init(orv_shutdown_list_t *sl)
{
    for (auto &o : orv_mgr_ops) {
        memset(&o, 0, sizeof(o));
        // The zeroed status would read as 0, which means active, so each slot has to be set to
        // inactive explicitly.
        o.init_status = ORV_E_MGR_TYPE_INACTIVE;
        orv_status_t st = orv_cond_init(&o.init_cond);
        if (st == ORV_OK && (st = orv_cond_init(&o.in_flight_cond)) != ORV_OK)
            orv_cond_destroy(&o.init_cond);
        if (st != ORV_OK) {
            // Undoes the slots before the failing one; that one has already dropped its own
            // init_cond. If the in_flight_cond of slot 3 fails, both conditions of slots 0 to 2 go
            // here.
            for (orv_mgr_ops_t *p = orv_mgr_ops; p != &o; p++) {
                orv_cond_destroy(&p->init_cond);
                orv_cond_destroy(&p->in_flight_cond);
            }
            return st;
        }
    }
    /* Run newest first: the check, then the closing. */
    orv_status_t st = orv_shutdown_proc(sl, nullptr, orv_mgr_ops_close, nullptr);
    if (st != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(sl, nullptr, orv_mgr_ops_check_inactive, nullptr)) != ORV_OK)
        return st;
    // The registry opens after both procs are on the list, so no type can register before its
    // teardown is arranged.
    orv_mgr_ops_lock_here();
    orv_mgr_ops_open = ORV_TRUE;
    orv_mgr_ops_unlock();
    return ORV_OK;
}

// Reads the flag without the mutex, so the answer describes a moment that may already have passed.
orv_bool_t orv_mgr_ops_is_open(void) { return __atomic_load_n(&orv_mgr_ops_open, __ATOMIC_RELAXED); }

orv_status_t orv_mgr_ops_register(orv_mgr_type_t type, const orv_mgr_type_ops_t *ops)
{
    if (!orv_mgr_ops_is_open())
        return ORV_E_NOT_INITTED;
    if (type < 1 || type > ORV_MGR_TYPE_MAX)
        return ORV_E_MGR_INVALID_TYPE;
    orv_mgr_ops_lock_here();
    orv_mgr_ops_t *o = &orv_mgr_ops[type];
    // A deregistering type keeps mgr_type until its last wait is over, so registering it again
    // during that time also counts as a duplicate.
    if (o->mgr_type != 0) {
        ORV_ASSERT(o->mgr_type == type);
        orv_mgr_ops_unlock();
        return ORV_E_MGR_OPS_DUPLICATE;
    }
    o->mgr_type = type;
    o->mgr_ops_refcnt = 0;
    o->mgr_cnt = 0;
    o->shutdown_list = nullptr;
    // The table is copied, so the caller's own need not outlive the call. init_status is left
    // alone: module init or the previous deregistration left it inactive.
    o->ops = *ops;
    o->registered = 1;
    orv_mgr_ops_unlock();
    return ORV_OK;
}

orv_status_t orv_mgr_ops_get(orv_mgr_type_t type, orv_mgr_ops_t **ops_out)
{
    if (!orv_mgr_ops_is_open())
        return ORV_E_NOT_INITTED;
    *ops_out = nullptr;
    if (type < 1 || type > ORV_MGR_TYPE_MAX)
        return ORV_E_MGR_INVALID_TYPE;
    orv_mgr_ops_lock_here();
    orv_mgr_ops_t *o = &orv_mgr_ops[type];
    orv_status_t st = ORV_E_MGR_TYPE_NOT_SUPPORTED;
    // mgr_type alone is not enough, since it stays set while a deregistration waits. Refusing
    // there lets mgr_ops_refcnt drain to 0.
    if (o->mgr_type != 0 && o->registered) {
        o->mgr_ops_refcnt++;
        *ops_out = o;
        st = ORV_OK;
    }
    orv_mgr_ops_unlock();
    return st;
}

void orv_mgr_ops_release(orv_mgr_ops_t *mgr_ops)
{
    if (!orv_mgr_ops_is_open()) {
        orv_trace_flush_all();
        orv_panic("mgr: orv_mgr_unit module not initialized in orv_mgr_ops_release()");
    }
    orv_mgr_ops_lock_here();
    ORV_ASSERT(mgr_ops->mgr_ops_refcnt > 0);
    // Deregistration clears registered before it waits for references, so while the type is
    // registered there is no such waiter to wake.
    if (--mgr_ops->mgr_ops_refcnt == 0 && !mgr_ops->registered)
        orv_mgr_ops_cond_broadcast(&mgr_ops->in_flight_cond);
    orv_mgr_ops_unlock();
}

void _orv_mgr_ops_deregister(orv_mgr_type_t type, const char *file, int line)
{
    if (!orv_mgr_ops_is_open()) {
        orv_trace_flush_all();
        orv_panic("mgr: orv_mgr_unit module not initialized in _orv_mgr_ops_deregister()");
    }
    if (type == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: attempt to deregister ORV_MGR_NONE at ~S / %s:%d\n", 1, file,
                line);
        return;
    }
    if (type > ORV_MGR_TYPE_MAX) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: attempt to deregister invalid mgr type ~hu at ~S / %s:%d\n", type,
                1, file, line);
        return;
    }
    orv_mgr_unit_hash_warn_running(type);
    orv_mgr_ops_lock_here();
    orv_mgr_ops_t *o = &orv_mgr_ops[type];
    if (o->mgr_type == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: attempt to deregister unregistered mgr type ~hu at ~S / %s:%d\n",
                type, 1, file, line);
        orv_mgr_ops_unlock();
        return;
    }
    // Comes before the waits: from here orv_mgr_ops_get fails and a creator that already holds a
    // reference is refused, so both counts can fall to 0.
    o->registered = 0;
    if (o->mgr_cnt != 0) {
        orv_timespec_t now;
        orv_gettime_no_unique(&now);
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "mgr: waiting for ~u managers to exit before unloading support for mgr type ~hu at ~T\n", o->mgr_cnt,
                type, &now);
    }
    // The wait gives up the mutex, so both counts are tested again after each wakeup.
    while (o->mgr_ops_refcnt != 0 || o->mgr_cnt != 0)
        orv_mgr_ops_cond_wait(ORV_FILE_LINE, &o->in_flight_cond);
    ORV_ASSERT(o->shutdown_list == nullptr);
    // mgr_cnt reaches 0 before the type's shutdown list has run, so a second wait is needed to
    // outlast the destroying state.
    while (orv_mgr_ops_busy(o))
        orv_mgr_ops_cond_wait(ORV_FILE_LINE, &o->init_cond);
    ORV_ASSERT(o->init_status == ORV_E_MGR_TYPE_INACTIVE);
    // Frees the slot for a new registration, as the last step, once nothing can still be using the
    // table.
    o->mgr_type = 0;
    memset(&o->ops, 0, sizeof(o->ops));
    orv_mgr_ops_unlock();
}

void orv_mgr_ops_deregister_proc(void *arg)
{
    _orv_mgr_ops_deregister((orv_mgr_type_t)(uintptr_t)arg, __FILE__, __LINE__);
}

void orv_mgr_ops_check_inactive(void *)
{
    bool bad = false;
    orv_mgr_ops_lock_here();
    // Each offending type is logged before the single panic, so one shutdown names them all.
    for (orv_uint32_t t = 0; t < 32; t++) {
        orv_mgr_ops_t *o = &orv_mgr_ops[t];
        while (orv_mgr_ops_busy(o))
            orv_mgr_ops_cond_wait(ORV_FILE_LINE, &o->init_cond);
        if (o->init_status != ORV_E_MGR_TYPE_INACTIVE) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: manager type ~u has init_status ~E at shutdown\n", t,
                    o->init_status);
            bad = true;
        }
    }
    if (bad)
        orv_panic("mgr: one or more manager types are not inactive");
    orv_mgr_ops_unlock();
}

orv_status_t orv_mgr_ops_wait_all_inactive(orv_uint32_t seconds)
{
    // Ten milliseconds per round, hence 100 rounds a second: with 5 seconds the wait gives up at
    // round 500. With 0 it checks once and returns.
    const orv_timespec_t tick = {0, 10000000};
    for (orv_uint32_t waits = 0;; waits++) {
        orv_uint32_t live = 0, type = 0;
        orv_mgr_ops_lock_here();
        if (orv_mgr_ops_open)
            for (orv_uint32_t t = 0; t < 32; t++) {
                const orv_mgr_ops_t *o = &orv_mgr_ops[t];
                if (o->mgr_cnt != 0 || orv_mgr_ops_busy(o)) {
                    // A type being initialised or torn down may have no counted unit, so it counts
                    // as 1. Three units of one type plus another type in teardown give 4.
                    live += o->mgr_cnt != 0 ? o->mgr_cnt : 1;
                    type = t;
                }
            }
        orv_mgr_ops_unlock();
        if (live == 0)
            return ORV_OK;
        if (waits == 0)
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: waiting for ~u managers (type ~u) to be freed\n", live, type);
        if (waits >= seconds * 100u) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: ~u managers (type ~u) still not freed after ~u s\n", live, type,
                    seconds);
            return ORV_E_TIMED_OUT;
        }
        orv_common_wait_delay_proc(&tick);
    }
}

/* How many units of a type may live at once: 0 for a type the controller
 * does not support, ~0 for any number. */
static orv_uint32_t orv_mgr_ops_units_allowed(orv_mgr_type_t type)
{
    switch (type) {
    case 1:
    case 3:
    case 5:
    case 10:
    case 11:
    case 13:
    case 14:
    case 16:
    case 17:
    case 22:
    case 26:
    case 31:
        return 1;
    case 2:
    case 4:
    case 25:
    case 30:
        return ~0u;
    case 8:
        return 2;
    default:
        return 0;
    }
}

orv_status_t orv_mgr_ops_count_and_activate(orv_mgr_ops_t *o, orv_mgr_id_t mgr_id, orv_bool_t backup,
                                            const orv_rm_realm_log_sizing_info_t *log_sizing,
                                            const orv_rm_realm_mem_sizing_info_t *mem_sizing)
{
    orv_mgr_type_t type = o->mgr_type;
    // Counted before any check, so that deregistration waits for this unit too and the slot
    // survives the unlocked stretch below. Refusals leave the count raised for the caller to give
    // back.
    o->mgr_cnt++;
    if (!o->registered) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: support for manager type ~hu is deregistering; not creating ~M\n",
                type, &mgr_id);
        return ORV_E_MGR_INVALID_TYPE;
    }
    // A backup neither meets the unit limit nor activates the type, though it is counted and so
    // adds to mgr_cnt for later creators.
    if (backup)
        return ORV_OK;
    orv_uint32_t allowed = orv_mgr_ops_units_allowed(type);
    if (allowed == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "mgr: unknown or unsupported manager type ~hu in orv_mgr_unit_may_create_mgr() / ~S\n", type, 1);
        return ORV_E_MGR_TYPE_NOT_BY_MC;
    }
    // The new unit is already included: with a limit of 1 the second unit makes the count 2 and is
    // refused. Nothing exceeds ~0u.
    if (o->mgr_cnt > allowed)
        return ORV_E_MGR_ALREADY_RUNNING;
    // Another creator may be activating the type, or the previous last unit may still be running
    // its list; the status is settled after this.
    while (orv_mgr_ops_busy(o))
        orv_mgr_ops_cond_wait(ORV_FILE_LINE, &o->init_cond);
    if (o->init_status != ORV_E_MGR_TYPE_INACTIVE)
        return o->init_status; /* active (0), or the failed activation's status */

    // Claims the activation while the mutex is held, so others arriving during mgr_op_init wait
    // instead of starting a second one.
    o->init_status = ORV_E_MGR_TYPE_INITIALIZING;
    auto init = o->ops.mgr_op_init;
    orv_mgr_ops_unlock();
    orv_shutdown_list_t *sl = nullptr;
    orv_status_t st = orv_shutdown_list_create(0, &sl);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: failed creating shutdown_list for manager type ~hu: ~E\n", type,
                st);
        sl = nullptr;
    } else {
        st = init ? init(type, log_sizing, mem_sizing, sl) : ORV_E_MGR_OP_NOT_SUPPORTED;
        if (st != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: failed activating support for manager type ~hu: ~E\n", type,
                    st);
    }
    orv_mgr_ops_lock_here();
    // The list is kept even when initialisation failed, so whatever it already holds is undone
    // when the last counted unit is given back.
    o->shutdown_list = sl;
    // An initialiser returning the inactive status would make the next creator activate again over
    // this list.
    ORV_ASSERT(st != ORV_E_MGR_TYPE_INACTIVE);
    o->init_status = st;
    orv_mgr_ops_cond_broadcast(&o->init_cond);
    return st;
}

void orv_mgr_ops_dec_mgr_cnt(orv_mgr_type_t type)
{
    orv_mgr_ops_lock_here();
    ORV_ASSERT(type < 32);
    orv_mgr_ops_t *o = &orv_mgr_ops[type];
    ORV_ASSERT(o->mgr_type != 0);
    ORV_ASSERT(o->mgr_cnt > 0);
    if (--o->mgr_cnt != 0) {
        orv_mgr_ops_unlock();
        return;
    }
    // Detached under the mutex, so a later activation starts with its own list and the assertion
    // in deregistration holds.
    orv_shutdown_list_t *sl = o->shutdown_list;
    o->shutdown_list = nullptr;
    if (sl && sl->ent_list) {
        ORV_ASSERT(o->init_status != ORV_E_MGR_TYPE_DESTROYING && o->init_status != ORV_E_MGR_TYPE_INACTIVE);
        // Published before the mutex is dropped, so a creator that counts a new unit meanwhile
        // waits for the list to finish.
        o->init_status = ORV_E_MGR_TYPE_DESTROYING;
        orv_mgr_ops_unlock();
        orv_timespec_t t;
        orv_gettime_no_unique(&t);
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: fire mgr_ops shutdown_list (~p) for ~u at ~T (line %d) ~S\n", sl,
                (orv_uint32_t)type, &t, __LINE__, 1);
        orv_shutdown_list_run(sl, orv_mgr_type_shutdown_verbose ? 0x7fff : 0);
        orv_gettime_no_unique(&t);
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: mgr_ops shutdown_list (~p) done firing for ~u at ~T (line %d) ~S\n",
                sl, (orv_uint32_t)type, &t, __LINE__, 1);
        orv_mgr_ops_lock_here();
        ORV_ASSERT(o->init_status == ORV_E_MGR_TYPE_DESTROYING);
    } else if (sl) {
        // The type sits in the top byte of the manager id: type 11 gives 0x0b00000000000000.
        orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_UNIT_SHUTDOWN_LIST_EMPTY, (orv_mgr_id_t)type << 56, ORV_OK);
        orv_shutdown_list_destroy(sl, 0);
    }
    // Also clears a failed activation's status, so the next creator may try again.
    o->init_status = ORV_E_MGR_TYPE_INACTIVE;
    // Deregistration can be asleep on either condition, for the count or for the status, so both
    // are signalled.
    orv_mgr_ops_cond_broadcast(&o->in_flight_cond);
    orv_mgr_ops_cond_broadcast(&o->init_cond);
    orv_mgr_ops_unlock();
}
