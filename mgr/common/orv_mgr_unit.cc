/*
 * Manager units: state changes, references, lookups, the liveness rule
 * and the operations that count themselves on a unit (see the header).
 * The stopping rings are headed by records of the unit's own type, so
 * head and units link through the same fields.
 */
#include "mgr/common/orv_mgr_unit.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_hash.h"

// Tracks what may be done with a unit: its state, its references, its operations in flight and
// whether a stop has been asked for. A unit is found through its type's hash, its state and
// pending stop decide whether it may be used, and the reference is taken in the same lock hold as
// that decision, so nothing changes in between. Stopping units are also linked on a ring per type,
// which tells a stopping unit from an unknown one after the hash misses. The controller pointer,
// the heartbeat handler and the last command serial are process-wide and go under the controller
// type's lock. The dataset lock is taken inside a type lock.
orv_mutex_t orv_mgr_unit_dataset_lock;
orv_mgr_unit_t *orv_mgr_controller;
// Indexed by type. The links of a head start out null and are set by the first add, so a reader
// has to take a null stop_next as an empty ring.
static orv_mgr_unit_t orv_mgr_unit_stopping_rings[ORV_MGR_TYPE_COUNT];
/* Under the lock of type 11. */
static orv_mgr_heartbeat_failure_proc_t orv_mgr_unit_hb_failure_proc;
// Stored and read in the same lock hold as the procedure, so an old procedure is not paired with a
// new argument.
static void *orv_mgr_unit_hb_failure_arg;
// Word 0 is the high half and word 1 the low half. Both start at 0, so the first non-zero serial
// is accepted.
static orv_uint32_t orv_mgr_unit_last_cmd_serial[2];

// Units keep no flag of their own: they count as initialised exactly while the operations table is
// open.
orv_bool_t orv_mgr_unit_initted(void) { return orv_mgr_ops_is_open(); }

void orv_mgr_unit_set_state(orv_mgr_unit_t *mgr_unit, orv_mgr_unit_state_t state, int line)
{
    orv_mgr_unit_state_t old = mgr_unit->state;
    orv_mgr_trace_state_change(&orv_mgr_trace_module_control, (orv_uint32_t)line, 0x13,
                               ORV_MGR_TRACE_UNIT_STATE_CHANGE, mgr_unit->mgr_id, old, state, ORV_OK);
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
            "mgr: ~M mgr_unit->state changing mgr_unit ~p old=~u(%s) new=~u(%s) at line %d ~S\n", &mgr_unit->mgr_id,
            mgr_unit, old, orv_mgr_unit_state_to_string(old), state, orv_mgr_unit_state_to_string(state), line, 1);
    // Tested before the store, so a wrong step out of DESTROY is caught while the record still
    // holds the old state.
    if (old == ORV_MGR_UNIT_STATE_DESTROY)
        ORV_ASSERT(state == ((orv_mgr_unit_state_t)7UL));
    // The store wakes nobody; a caller whose change others wait for has to signal it.
    mgr_unit->state = state;
}

// Weaker than the check_live rule: STOP, DESTROY and CREATE_FAIL pass too, so a unit being torn
// down can still be referenced.
static bool orv_mgr_unit_state_is_live(orv_mgr_unit_state_t s)
{
    return s != ORV_MGR_UNIT_STATE_BOGUS && s != ORV_MGR_UNIT_STATE_PLACEHOLDER && s != ORV_MGR_UNIT_STATE_FREE;
}

// Adds to a reference that is already held. The first reference on an idle RUN unit, which may sit
// at 0, has to come from a lookup instead.
void _orv_mgr_unit_reference(orv_mgr_unit_t *mgr_unit, const char *, int)
{
    if (!orv_mgr_unit_initted())
        orv_panic("mgr: orv_mgr_unit module not initialized in _orv_mgr_unit_reference()");
    ORV_ASSERT(orv_mgr_unit_state_is_live(mgr_unit->state));
    ORV_ASSERT(mgr_unit->refcnt > 0);
    mgr_unit->refcnt++;
}

// The state is not looked at, so a hashed unit is returned even when it is stopping or its
// creation failed. On failure unit_out is left untouched.
orv_status_t orv_mgr_unit_lookup(orv_mgr_id_t mgr_id, orv_bool_t take_ref, orv_mgr_unit_t **unit_out)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    // The type is the top byte of the id: 0x2000000000000000 gives 32, which is above 31 and is
    // refused before the hash is searched.
    if (orv_mgr_id_to_type(mgr_id) > ORV_MGR_TYPE_MAX)
        return ORV_E_MGR_NOT_HERE;
    orv_mgr_unit_t *u = orv_mgr_unit_hash_find(mgr_id);
    if (u == nullptr)
        return ORV_E_MGR_NOT_HERE;
    if (take_ref)
        u->refcnt++; /* a RUN unit may sit at 0 references */
    *unit_out = u;
    return ORV_OK;
}

// The type indexes the ring array unchecked, so the caller must have refused types above 31
// already.
orv_bool_t orv_mgr_unit_stopping_ring_has(orv_mgr_id_t mgr_id)
{
    orv_mgr_unit_t *head = &orv_mgr_unit_stopping_rings[orv_mgr_id_to_type(mgr_id)];
    // A null link means the ring was never used; reaching the head again means the whole ring was
    // walked.
    for (orv_mgr_unit_t *u = head->stop_next; u && u != head; u = u->stop_next)
        if (u->mgr_id == mgr_id)
            return ORV_TRUE;
    return ORV_FALSE;
}

static orv_status_t orv_mgr_unit_get_common(orv_mgr_id_t mgr_id, bool stopping, orv_mgr_unit_t **unit_out)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_id);
    if (type > ORV_MGR_TYPE_MAX)
        return ORV_E_MGR_NOT_HERE;
    orv_mgr_type_lock_here(type);
    orv_status_t st = orv_mgr_unit_lookup(mgr_id, ORV_TRUE, unit_out);
    // The ring is searched in the same lock hold as the hash, so a unit cannot move from one to
    // the other between the two looks. No unit is handed out with this answer.
    if (st == ORV_E_MGR_NOT_HERE && stopping && orv_mgr_unit_stopping_ring_has(mgr_id))
        st = ORV_E_MGR_UNIT_STOPPING;
    orv_mgr_type_unlock_here(type);
    return st;
}

orv_status_t orv_mgr_unit_get(orv_mgr_id_t mgr_id, orv_mgr_unit_t **unit_out)
{
    return orv_mgr_unit_get_common(mgr_id, false, unit_out);
}

orv_status_t orv_mgr_unit_get_or_stopping(orv_mgr_id_t mgr_id, orv_mgr_unit_t **unit_out)
{
    return orv_mgr_unit_get_common(mgr_id, true, unit_out);
}

// Active means hashed and not a backup; the state plays no part, so a unit still in CREATE counts.
// No reference is taken, so the answer may be out of date once the lock is dropped.
orv_bool_t orv_mgr_unit_is_local_active(orv_mgr_id_t mgr_id)
{
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_id);
    if (type > ORV_MGR_TYPE_MAX || !orv_mgr_unit_initted())
        return ORV_FALSE;
    orv_mgr_type_lock_here(type);
    orv_mgr_unit_t *u = orv_mgr_unit_hash_find(mgr_id);
    orv_bool_t active = u != nullptr && !(u->flags & ORV_MGR_UNIT_F_BACKUP);
    orv_mgr_type_unlock_here(type);
    return active;
}

orv_status_t orv_mgr_unit_check_live_nolock(orv_mgr_unit_t *mgr_unit)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    if (mgr_unit == nullptr)
        return ORV_E_MGR_UNIT_NULL;
    switch (mgr_unit->state) {
    case ORV_MGR_UNIT_STATE_CREATE:
    case ORV_MGR_UNIT_STATE_RUN:
        // A stop asked for during the creation is parked in stop_op while the state still reads
        // CREATE, and for a while RUN, so the state alone would call such a unit live.
        return mgr_unit->stop_op ? ORV_E_MGR_UNIT_STOPPING : ORV_OK;
    case ORV_MGR_UNIT_STATE_STOP:
        return ORV_E_MGR_UNIT_STOPPING;
    default:
        return ORV_E_MGR_UNIT_ILLEGAL_STATE;
    }
}

// The id can be read before locking because it is the one field the lock does not guard. The
// caller must keep the unit from being freed, and the answer holds only for the moment of the
// check.
orv_status_t orv_mgr_unit_check_live(orv_mgr_unit_t *mgr_unit)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_unit->mgr_id);
    orv_mgr_type_lock_here(type);
    orv_status_t st = orv_mgr_unit_check_live_nolock(mgr_unit);
    orv_mgr_type_unlock_here(type);
    return st;
}

orv_status_t _orv_mgr_unit_reference_if_live(orv_mgr_unit_t *mgr_unit, const char *, int)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_unit->mgr_id);
    orv_mgr_type_lock_here(type);
    ORV_ASSERT(mgr_unit->refcnt > 0);
    orv_status_t st = orv_mgr_unit_check_live_nolock(mgr_unit);
    // Counted in the same hold as the check, so a stop cannot begin between the two. A refusal
    // leaves the count as it was.
    if (st == ORV_OK)
        mgr_unit->refcnt++;
    orv_mgr_type_unlock_here(type);
    return st;
}

orv_status_t orv_mgr_unit_rpc_bulk_revalidate(orv_mgr_unit_t *mgr_unit)
{
    orv_status_t st = orv_mgr_unit_check_live(mgr_unit);
    if (st != ORV_OK)
        orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_UNIT_RPC_BULK_REVALIDATE, mgr_unit->mgr_id, st);
    return st;
}

// Common body of both begin forms. Unlike check_live it does not look at stop_op, so a unit with a
// parked stop still admits operations while its state allows them.
static orv_status_t orv_mgr_unit_begin(orv_mgr_unit_t *mgr_unit, bool stopping, orv_opstat_t *stats,
                                       orv_timer_cc64_t *timer)
{
    ORV_ASSERT(orv_mgr_unit_initted());
    if (mgr_unit == nullptr)
        return ORV_E_MGR_UNIT_NULL;
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_unit->mgr_id);
    orv_mgr_type_lock_here(type);
    ORV_ASSERT(mgr_unit->refcnt > 0);
    bool allowed;
    // Under STOP an operation can only join others: with 2 in flight the count goes to 3, with 0
    // the call is refused, so a count that has drained is not raised again here. CREATE is refused
    // in this form.
    if (stopping)
        allowed = mgr_unit->state == ORV_MGR_UNIT_STATE_RUN ||
                  (mgr_unit->state == ORV_MGR_UNIT_STATE_STOP && mgr_unit->ops_in_flight > 0);
    else
        allowed = mgr_unit->state == ORV_MGR_UNIT_STATE_CREATE || mgr_unit->state == ORV_MGR_UNIT_STATE_RUN;
    allowed = allowed && !(mgr_unit->flags & ORV_MGR_UNIT_F_BACKUP);
    if (allowed) {
        // The reference keeps the record and the other count marks the work; the end of the
        // operation has to give back both.
        mgr_unit->refcnt++;
        mgr_unit->ops_in_flight++;
        if (stats || timer) {
            orv_mutex_lock(&orv_mgr_unit_dataset_lock);
            orv_opstat_begin_op(timer, stats);
            orv_mutex_unlock(&orv_mgr_unit_dataset_lock);
        }
    }
    orv_mgr_type_unlock_here(type);
    return allowed ? ORV_OK : ORV_E_MGR_UNIT_ILLEGAL_STATE;
}

orv_status_t orv_mgr_unit_begin_op(orv_mgr_unit_t *mgr_unit, orv_opstat_t *stats, orv_timer_cc64_t *timer)
{
    return orv_mgr_unit_begin(mgr_unit, false, stats, timer);
}

orv_status_t orv_mgr_unit_begin_op_stopping(orv_mgr_unit_t *mgr_unit, orv_opstat_t *stats, orv_timer_cc64_t *timer)
{
    return orv_mgr_unit_begin(mgr_unit, true, stats, timer);
}

orv_mgr_datastate_t orv_mgr_unit_get_datastate(orv_mgr_unit_t *mgr_unit)
{
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_unit->mgr_id);
    orv_mgr_type_lock_here(type);
    orv_mgr_datastate_t d = mgr_unit->datastate;
    orv_mgr_type_unlock_here(type);
    return d;
}

void orv_mgr_unit_set_datastate(orv_mgr_unit_t *mgr_unit, orv_mgr_datastate_t datastate)
{
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_unit->mgr_id);
    orv_mgr_type_lock_here(type);
    mgr_unit->datastate = datastate;
    orv_mgr_type_unlock_here(type);
}

void orv_mgr_unit_get_start_time(orv_mgr_unit_t *mgr_unit, orv_timespec_t *time_out)
{
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_unit->mgr_id);
    orv_mgr_type_lock_here(type);
    *time_out = mgr_unit->start_time;
    orv_mgr_type_unlock_here(type);
}

void orv_mgr_unit_set_local_log_state(orv_mgr_unit_t *mgr_unit, orv_mgr_log_state_t state)
{
    // Either form of backup will do, an address list or a manager id. No lock is taken here, so
    // the caller holds the type lock.
    if (state != ORV_MGR_LOG_STATE_BACKUP_DISABLED)
        ORV_ASSERT((((mgr_unit)->backup_addrs.size > 0) || ((mgr_unit)->backup_mgr_id != ((orv_mgr_id_t)0UL))));
    mgr_unit->local_log_state = state;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: ~M local log state is now ~u (%s) ~S\n", &mgr_unit->mgr_id, state,
            orv_mgr_log_state_to_string(state), 1);
}

void orv_mgr_unit_state_fill(const orv_mgr_unit_t *mgr_unit, orv_mgr_state_t *state)
{
    // Cleared first because the controller fields are filled only for a unit that has an owner;
    // otherwise they stay 0.
    memset(state, 0, sizeof(*state));
    state->mgr_id = mgr_unit->mgr_id;
    state->net_addrs = mgr_unit->net_addrs;
    state->backup_mgr_id = mgr_unit->backup_mgr_id;
    state->backup_addrs = mgr_unit->backup_addrs;
    state->unit_state = mgr_unit->state;
    state->start_time = mgr_unit->start_time;
    if (mgr_unit->mc_unit) {
        state->mc_id = mgr_unit->mc_unit->mgr_id;
        state->mc_start_time = mgr_unit->mc_unit->start_time;
    }
    state->generation = mgr_unit->generation;
    state->internal_flags = mgr_unit->flags;
    // Derived from the addresses alone. A unit created with a backup id but no backup addresses
    // reports disabled here while its local_log_state starts as enabled.
    state->rm_log_state =
        mgr_unit->backup_addrs.size > 0 ? ORV_MGR_LOG_STATE_BACKUP_ENABLED : ORV_MGR_LOG_STATE_BACKUP_DISABLED;
    state->local_log_state = mgr_unit->local_log_state;
    state->datastate = mgr_unit->datastate;
}

void orv_mgr_unit_stopping_ring_add(orv_mgr_unit_t *mgr_unit)
{
    ORV_ASSERT(!(mgr_unit->flags & ORV_MGR_UNIT_F_STOPPING));
    orv_mgr_unit_t *head = &orv_mgr_unit_stopping_rings[orv_mgr_id_to_type(mgr_unit->mgr_id)];
    if (head->stop_next == nullptr) /* an empty ring links to its head */
        head->stop_next = head->stop_prev = head;
    // Joins at the tail. With A on the ring, adding B sets B's links to A and the head, then A's
    // next and the head's prev to B. The head's old stop_prev is needed until the last store, so
    // that store comes last.
    mgr_unit->stop_prev = head->stop_prev;
    mgr_unit->stop_next = head;
    head->stop_prev->stop_next = mgr_unit;
    head->stop_prev = mgr_unit;
    mgr_unit->flags |= ORV_MGR_UNIT_F_STOPPING;
}

// The flag marks membership, so removing a unit that is not on the ring does nothing.
void orv_mgr_unit_stopping_ring_remove(orv_mgr_unit_t *mgr_unit)
{
    if (!(mgr_unit->flags & ORV_MGR_UNIT_F_STOPPING))
        return;
    // The head is an ordinary neighbour, so first and last units need no special case; removing
    // the last unit leaves the head linked to itself.
    mgr_unit->stop_prev->stop_next = mgr_unit->stop_next;
    mgr_unit->stop_next->stop_prev = mgr_unit->stop_prev;
    mgr_unit->stop_prev = mgr_unit->stop_next = nullptr;
    mgr_unit->flags &= ~ORV_MGR_UNIT_F_STOPPING;
}

orv_status_t orv_mgr_controller_get(const char *file, int line, orv_bool_t count_in_flight, orv_mgr_unit_t **unit_out)
{
    orv_mgr_type_lock(file, line, ORV_MGR_TYPE_MCTRL);
    orv_mgr_unit_t *mc = orv_mgr_controller;
    orv_status_t st;
    // A missing controller is answered ahead of a closed module, and unit_out is written only on
    // success.
    if (mc == nullptr)
        st = ORV_E_MGR_NO_CONTROLLER;
    else if (!orv_mgr_unit_initted())
        st = ORV_E_NOT_INITTED;
    else if ((st = orv_mgr_unit_check_live_nolock(mc)) == ORV_OK) {
        // Taken in the same hold as the liveness check. A caller that asks for the in-flight count
        // has to give it back along with the reference.
        mc->refcnt++;
        if (count_in_flight)
            mc->ops_in_flight++;
        *unit_out = mc;
    }
    orv_mgr_type_unlock(file, line, ORV_MGR_TYPE_MCTRL);
    return st;
}

// Replaces the earlier pair, so the last caller wins.
orv_status_t orv_mgr_unit_set_heartbeat_failure_handler(orv_mgr_heartbeat_failure_proc_t proc, void *arg)
{
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    orv_mgr_unit_hb_failure_proc = proc;
    orv_mgr_unit_hb_failure_arg = arg;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    return ORV_OK;
}

// Hands out copies, so the caller can run the procedure after the lock is gone.
void orv_mgr_unit_heartbeat_failure_handler_get(orv_mgr_heartbeat_failure_proc_t *proc, void **arg)
{
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    *proc = orv_mgr_unit_hb_failure_proc;
    *arg = orv_mgr_unit_hb_failure_arg;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
}

void orv_mgr_unit_set_last_cmd_serial(orv_uint32_t high, orv_uint32_t low)
{
    orv_uint64_t serial = (orv_uint64_t)high << 32 | low;
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    // With 1 and 5 stored, the value is 0x100000005: an incoming 0 and 9 is lower and ignored, 2
    // and 0 is higher and stored. An equal serial is ignored and not traced.
    orv_uint64_t have = (orv_uint64_t)orv_mgr_unit_last_cmd_serial[0] << 32 | orv_mgr_unit_last_cmd_serial[1];
    if (serial > have) {
        orv_mgr_unit_last_cmd_serial[0] = high;
        orv_mgr_unit_last_cmd_serial[1] = low;
        orv_mgr_trace_val1(&orv_mgr_trace_module_control, __LINE__, 0x13, ORV_MGR_TRACE_SET_LAST_CMD_SERIAL, serial,
                           ORV_OK);
    }
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
}

// Both halves are read in one hold, so they belong to the same serial.
void orv_mgr_unit_get_last_cmd_serial(orv_uint32_t *high, orv_uint32_t *low)
{
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    *high = orv_mgr_unit_last_cmd_serial[0];
    *low = orv_mgr_unit_last_cmd_serial[1];
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
}
