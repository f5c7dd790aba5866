/*
 * Manager-controller basics (see the header).
 */
#include "mgr/common/orv_mgr_mc_basic.h"

#include <string.h>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "net/orv_net_addr.h"
#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_mc_heartbeat.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/common/orv_rm_types.h"

const orv_timespec_t orv_mgr_mc_retry_interval = {10, 0};
orv_uint32_t orv_mgr_mc_obtain_timeout_secs = 20;

namespace {

char brick_serial[32];
char shelf_serial[32];
orv_uint32_t shelf_slot;
orv_bool_t no_autostarts;

/* ---- the realm-manager calls ------------------------------------------------------ */

template <typename R> orv_status_t call_status(orv_status_t st, const R *res)
{
    return st != ORV_OK ? st : res->status;
}

orv_status_t rm_obtain(orv_timespec_t *deadline, orv_rm_control_obtain_mgr_id_args_t *a,
                       orv_rm_control_obtain_mgr_id_res_t *r)
{
    return call_status(_orv_rm_control_obtain_mgr_id(ORV_FILE_LINE, 2, 0, 0, nullptr, nullptr, 0, deadline, a, nullptr,
                                                     nullptr, nullptr, r),
                       r);
}
orv_status_t rm_set_flags(orv_timespec_t *deadline, orv_rm_control_set_mgr_flags_args_t *a,
                          orv_rm_control_set_mgr_flags_res_t *r)
{
    return call_status(_orv_rm_control_set_mgr_flags(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, deadline, a, nullptr,
                                                     nullptr, nullptr, r),
                       r);
}
orv_status_t rm_system_stop(orv_uint32_t flags, orv_timespec_t *deadline, orv_rm_control_system_stop_args_t *a,
                            orv_rm_control_system_stop_res_t *r)
{
    return call_status(_orv_rm_control_system_stop(ORV_FILE_LINE, flags, 0, 0, nullptr, nullptr, 0, deadline, a,
                                                   nullptr, nullptr, nullptr, r),
                       r);
}
orv_status_t rm_system_available(orv_mgr_unit_t *mc, orv_timespec_t *deadline,
                                 orv_rm_control_system_available_args_t *a, orv_rm_control_system_available_res_t *r)
{
    return call_status(_orv_rm_control_system_available(ORV_FILE_LINE, 0, 0, 0, nullptr, mc->creds, 0, deadline, a,
                                                        nullptr, nullptr, nullptr, r),
                       r);
}
orv_status_t rm_grant_addr(orv_timespec_t *deadline, orv_rm_brick_grant_addr_args_t *a,
                           orv_rm_brick_grant_addr_res_t *r)
{
    return call_status(_orv_rm_brick_grant_addr(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, deadline, a, nullptr,
                                                nullptr, nullptr, r),
                       r);
}

orv_timespec_t deadline_in(const orv_timespec_t &span)
{
    orv_timespec_t t;
    orv_sys_gettime(&t);
    orv_timespec_add(&t, &span);
    return t;
}

/* Under the run lock: false when the front end no longer runs. */
bool running_locked() { return orv_mgr_fe_running_locked(); }

void wait_locked(const orv_timespec_t &span) { orv_mgr_fe_wait_locked(&span); }

} // namespace

orv_status_t orv_mgr_mc_unit_stop_sync(orv_mgr_unit_t *unit)
{
    orv_status_t status = ORV_OK;
    orv_status_t st = orv_mgr_unit_stop(unit, nullptr, 0, nullptr, &status);
    return st != ORV_OK ? st : status;
}

orv_mgr_mc_rm_calls_t orv_mgr_mc_rm_calls = {rm_obtain, rm_set_flags, rm_system_stop, rm_system_available,
                                             rm_grant_addr};

void orv_mgr_mc_args_set(const char *brick, const char *shelf, orv_uint32_t slot, orv_uint32_t obtain_timeout_secs,
                         orv_bool_t no_auto)
{
    memset(brick_serial, 0, sizeof(brick_serial));
    memset(shelf_serial, 0, sizeof(shelf_serial));
    if (brick != nullptr)
        strncpy(brick_serial, brick, sizeof(brick_serial) - 1);
    if (shelf != nullptr)
        strncpy(shelf_serial, shelf, sizeof(shelf_serial) - 1);
    shelf_slot = slot;
    orv_mgr_mc_obtain_timeout_secs = obtain_timeout_secs;
    no_autostarts = no_auto;
}

orv_bool_t orv_mgr_mc_status_is_terminal(orv_uint32_t status)
{
    switch (status) {
    case ORV_E_MGR_FE_SHUTDOWN:
    case ORV_E_MGR_CLIENTMODE_MISMATCH:
    case ORV_E_MC_INVALID_CLIENTMODE:
    case ORV_E_RMM_VSMDB_NOT_FOUND:
    case ORV_E_RMM_CLOCK_UNSYNCED:
        return ORV_TRUE;
    default:
        return ORV_FALSE;
    }
}

void orv_mgr_mc_default_port_set(void)
{
    static const orv_uint16_t ports[] = {0,     10622, 10623, 10618, 10625, 10626, 0,
                                         10627, 10628, 10629, 3095,  10630, 0};
    orv_uint32_t type = orv_mgr_controller_type;
    if (type == 0 || type >= sizeof(ports) / sizeof(ports[0])) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: bogus manager controller type ~u at ~S / %s:%d\n", type, 1,
                ORV_FILE_LINE);
        orv_panic("mc: bogus manager controller type");
    }
    orv_mgr_rpc_set_host_port(ports[type]);
}

orv_status_t orv_mgr_mc_basic_init(orv_shutdown_list_t *sl) { return orv_mgr_mc_seen_init(sl); }

/* ---- the owned-unit ring ---------------------------------------------------------- */

void orv_mgr_mc_ring_init(orv_mgr_mc_t *rec)
{
    rec->unit_ring.mc_next = rec->unit_ring.mc_prev = &rec->unit_ring;
}

void orv_mgr_mc_ring_append(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    if (rec == nullptr || !rec->f.owning)
        return;
    orv_mgr_unit_t *head = &rec->unit_ring;
    unit->mc_next = head;
    unit->mc_prev = head->mc_prev;
    head->mc_prev->mc_next = unit;
    head->mc_prev = unit;
}

/* ---- unit start statuses ---------------------------------------------------------- */

namespace {

enum start_class { IGNORED, CLEARED, RECORDED };

start_class classify(orv_status_t s)
{
    struct range {
        orv_status_t lo, hi;
    };
    static const range ignored[] = {{6039, 6039}, {8600, 8799}};
    static const range cleared[] = {{0, 499},       {1500, 1699},   {1750, 2499},   {2600, 2799},
                                    {7500, 7749},   {8500, 8599},   {9100, 9299},   {10000, 10499},
                                    {10650, 10749}, {13013, 13013}, {13035, 13035}, {13038, 13038},
                                    {13100, 13499}, {14004, 14005}, {14013, 14013}, {14156, 14156},
                                    {15800, 15899}};
    for (const range &r : ignored)
        if (s >= r.lo && s <= r.hi)
            return IGNORED;
    for (const range &r : cleared)
        if (s >= r.lo && s <= r.hi)
            return CLEARED;
    return RECORDED;
}

void start_status_free(orv_mgr_mc_start_status_t *list)
{
    while (list != nullptr) {
        orv_mgr_mc_start_status_t *n = list->next;
        orv_free(list, sizeof(*list), ORV_MEM_POOL_ID__ORV_MAIN);
        list = n;
    }
}

} // namespace

void orv_mgr_mc_start_status_tracking_enable(orv_mgr_unit_t *mc)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    orv_mutex_lock(&rec->f.unit_start_status_gen_lock);
    rec->f.start_status_tracking = ORV_TRUE;
    orv_mutex_unlock(&rec->f.unit_start_status_gen_lock);
}

void orv_mgr_mc_start_status_tracking_disable(void *mc)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(static_cast<orv_mgr_unit_t *>(mc));
    orv_mutex_lock(&rec->f.unit_start_status_gen_lock);
    rec->f.start_status_tracking = ORV_FALSE;
    orv_mgr_mc_start_status_t *list = rec->f.start_status;
    rec->f.start_status = nullptr;
    orv_mutex_unlock(&rec->f.unit_start_status_gen_lock);
    start_status_free(list);
}

void orv_mgr_mc_unit_start_status_record(orv_mgr_unit_t *mc, orv_mgr_mc_start_status_t **entry)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    orv_mgr_mc_start_status_t *e = *entry;
    if (e->generation == 0)
        return;
    orv_mutex_lock(&rec->f.unit_start_status_gen_lock);
    if (!rec->f.start_status_tracking) {
        orv_mutex_unlock(&rec->f.unit_start_status_gen_lock);
        return;
    }
    switch (classify(e->status)) {
    case IGNORED:
        break;
    case CLEARED:
        for (orv_mgr_mc_start_status_t *s = rec->f.start_status; s != nullptr; s = s->next)
            if (s->mgr_id == e->mgr_id && s->generation <= e->generation) {
                s->generation = e->generation;
                s->status = ORV_OK;
            }
        break;
    case RECORDED: {
        orv_mgr_mc_start_status_t *s = rec->f.start_status;
        while (s != nullptr && s->mgr_id != e->mgr_id)
            s = s->next;
        if (s != nullptr) {
            if (s->generation <= e->generation) {
                s->generation = e->generation;
                s->status = e->status;
            }
        } else {
            e->next = rec->f.start_status;
            rec->f.start_status = e;
            *entry = nullptr;
        }
        break;
    }
    }
    orv_mutex_unlock(&rec->f.unit_start_status_gen_lock);
}

orv_status_t orv_mgr_mc_unit_start_status_seen_check(orv_mgr_unit_t *mc, orv_mgr_id_t mgr_id,
                                                     orv_mgr_generation_t generation,
                                                     orv_mgr_generation_t *found_generation)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    if (generation == 0)
        return ORV_OK;
    orv_status_t st = ORV_OK;
    orv_mutex_lock(&rec->f.unit_start_status_gen_lock);
    if (rec->f.start_status_tracking)
        for (orv_mgr_mc_start_status_t *s = rec->f.start_status; s != nullptr; s = s->next)
            if (s->mgr_id == mgr_id && s->generation >= generation) {
                orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                        "mc: ~M unit_start_status_seen_check queried ~M generation ~lu and found generation ~lu "
                        "status ~E\n",
                        &mc->mgr_id, &mgr_id, generation, s->generation, s->status);
                *found_generation = s->generation;
                st = s->status;
                break;
            }
    orv_mutex_unlock(&rec->f.unit_start_status_gen_lock);
    return st;
}

/* ---- state arrays ----------------------------------------------------------------- */

namespace {

/* The storage grows to count (count + 8 when it had some); 5 when even
 * count elements cannot be had. */
orv_status_t state_array_require(orv_mgr_mc_t *rec, orv_mgr_state_t **storage, orv_uint32_t *alloc,
                                 orv_uint32_t count)
{
    if ((rec != nullptr && !rec->f.owning) || *alloc >= count)
        return ORV_OK;
    orv_uint32_t n = *alloc != 0 ? count + 8 : count;
    auto *s = static_cast<orv_mgr_state_t *>(orv_malloc(n * sizeof(orv_mgr_state_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (s == nullptr && n != count) {
        n = count;
        s = static_cast<orv_mgr_state_t *>(orv_malloc(n * sizeof(orv_mgr_state_t), ORV_MEM_POOL_ID__ORV_MAIN));
    }
    if (s == nullptr)
        return ORV_E_NOMEM;
    memset(s, 0, n * sizeof(*s));
    if (*storage != nullptr) {
        memcpy(s, *storage, *alloc * sizeof(*s));
        orv_free(*storage, *alloc * sizeof(orv_mgr_state_t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    *storage = s;
    *alloc = n;
    return ORV_OK;
}

void initial_capacities(orv_uint16_t type, orv_uint32_t *active, orv_uint32_t *backup)
{
    *backup = 0;
    switch (type) {
    case 1:
        *active = *backup = 16;
        break;
    case 6:
    case 12:
        *active = 0;
        break;
    case 7:
    case 9:
        *active = 4;
        break;
    default:
        *active = 1;
        break;
    }
}

void states_clear(orv_mgr_state_arr_a *arr);

void state_arrays_free(void *arg)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(static_cast<orv_mgr_unit_t *>(arg));
    states_clear(&rec->f.active);
    states_clear(&rec->f.backup);
    if (rec->f.active_states != nullptr)
        orv_free(rec->f.active_states, rec->f.active_states_alloc * sizeof(orv_mgr_state_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (rec->f.backup_states != nullptr)
        orv_free(rec->f.backup_states, rec->f.backup_states_alloc * sizeof(orv_mgr_state_t), ORV_MEM_POOL_ID__ORV_MAIN);
    rec->f.active_states = rec->f.backup_states = nullptr;
    rec->f.active_states_alloc = rec->f.backup_states_alloc = 0;
    rec->f.active = {};
    rec->f.backup = {};
}

/* ---- system stop at the end ------------------------------------------------------- */

bool system_stop_accepted(orv_status_t s)
{
    struct range {
        orv_status_t lo, hi;
    };
    static const range ok[] = {{0, 0},       {2011, 2011},   {2013, 2017},   {2019, 2021}, {2025, 2025},
                               {2028, 2028}, {2301, 2301},   {6000, 6000},   {6002, 6003}, {6005, 6005},
                               {6007, 6007}, {6017, 6017},   {9100, 9299},   {10000, 10002},
                               {10017, 10017}, {15825, 15825}};
    for (const range &r : ok)
        if (s >= r.lo && s <= r.hi)
            return true;
    return false;
}

void send_system_stop(void *arg)
{
    auto *mc = static_cast<orv_mgr_unit_t *>(arg);
    orv_mgr_mc_req_t *req = nullptr;
    orv_status_t st = orv_mgr_mc_request_get(&req);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot send system_stop to RMs:~E at ~S / %s:%d\n", st, 1,
                ORV_FILE_LINE);
        return;
    }
    orv_rm_control_system_stop_args_t a = {};
    orv_rm_control_system_stop_res_t r = {};
    a.mgr_id = mc->mgr_id;
    orv_timespec_t deadline = deadline_in(orv_timespec_t{0, 1000000});
    st = orv_mgr_mc_rm_calls.system_stop(orv_mgr_controller_type == 10 ? 2 : 0, &deadline, &a, &r);
    if (!system_stop_accepted(st))
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mc: ~M failed sending system_stop: ~E\n", &mc->mgr_id, st);
    orv_mgr_mc_request_put(req);
}

/* ---- the stop of owned units ------------------------------------------------------ */

bool skipped_in_first_pass(const orv_mgr_unit_t *u)
{
    return orv_mgr_id_to_type(u->mgr_id) == ORV_MGR_TYPE_RM || u->state == ORV_MGR_UNIT_STATE_STOP ||
           u->state == ORV_MGR_UNIT_STATE_DESTROY || u->state == ORV_MGR_UNIT_STATE_CREATE_FAIL;
}

} // namespace

void orv_mgr_mc_stop_owned_units(void *arg)
{
    auto *mc = static_cast<orv_mgr_unit_t *>(arg);
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    for (int pass = 1; pass <= 2; pass++) {
        for (;;) {
            orv_mgr_type_lock_all();
            orv_mgr_unit_t *ring = &rec->unit_ring, *u = ring->mc_next, *take = nullptr;
            for (; u != ring; u = u->mc_next)
                if (!(u->flags & ORV_MGR_UNIT_F_MC_STOP) && (pass == 2 || !skipped_in_first_pass(u)) &&
                    u->state != ORV_MGR_UNIT_STATE_STOP && u->state != ORV_MGR_UNIT_STATE_DESTROY &&
                    u->state != ORV_MGR_UNIT_STATE_CREATE_FAIL) {
                    take = u;
                    break;
                }
            if (take == nullptr) {
                orv_mgr_type_unlock_all();
                break;
            }
            take->refcnt++;
            take->flags |= ORV_MGR_UNIT_F_MC_STOP;
            orv_int32_t in_flight = take->ops_in_flight;
            orv_mgr_type_unlock_all();
            orv_timespec_t now;
            orv_sys_gettime(&now);
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: stop ~M at ~T (ops_in_flight ~u)\n", &take->mgr_id, &now,
                    in_flight);
            orv_status_t st = orv_mgr_mc_unit_stop_sync(take);
            if (st != ORV_OK && !(pass == 1 && st == 6017))
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M cannot stop ~M: ~E\n", &mc->mgr_id, &take->mgr_id, st);
            orv_mgr_unit_release(take);
        }
    }
}

/* ---- boot ----------------------------------------------------------------------- */

namespace {

/* Half the realm's period when that is at least 5 s, else 5 s. */
orv_timespec_t system_available_limit(const orv_mgr_mc_t *rec)
{
    orv_uint64_t ns = ((orv_uint64_t)rec->f.realm_hb_period.ts_sec * 1000000000u + rec->f.realm_hb_period.ts_nsec) / 2;
    if (ns < 5000000000ull)
        return orv_timespec_t{5, 0};
    return orv_timespec_t{(orv_timespec_sec_t)(ns / 1000000000u), (orv_timespec_nsec_t)(ns % 1000000000u)};
}

orv_status_t system_available_loop(orv_mgr_unit_t *mc, orv_mgr_mc_t *rec)
{
    const orv_timespec_t limit = system_available_limit(rec);
    orv_status_t last = ORV_OK;
    for (;;) {
        orv_rm_control_system_available_args_t a = {};
        orv_rm_control_system_available_res_t r = {};
        orv_timespec_t deadline = deadline_in(limit);
        a.mgr_id = mc->mgr_id;
        a.mc_type = rec->f.type;
        a.mc_boot_epoch = rec->f.start_time;
        a.sa_time = deadline;
        if (a.sa_time.ts_sec > 0)
            a.sa_time.ts_sec -= 1;
        orv_sys_gettime(&a.send_time);
        a.send_time2 = a.send_time;
        orv_gettime_mono(&a.send_uptime);
        a.mc_addrs = orv_mgr_mc_local_addrs();
        a.mc_mode = orv_mgr_mc_flags_get();
        orv_status_t st = orv_mgr_mc_rm_calls.system_available(mc, &deadline, &a, &r);
        if (st == ORV_OK) {
            orv_status_t rc = orv_shutdown_proc(mc->shutdown_list, nullptr, send_system_stop, mc);
            const orv_uint64_t serial = orv_mgr_mc_serial(r.configdb_serial.hi, r.configdb_serial.lo);
            if (rc == ORV_OK && serial == 0) {
                rc = ORV_E_MC_BAD_RM_DB_SERIAL;
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: bad configdb_serial ~lu from system_available: ~E\n", serial,
                        rc);
            }
            if (rc == ORV_OK) {
                orv_mgr_mc_last_update_serial_set(r.configdb_serial.hi, r.configdb_serial.lo);
                orv_mgr_unit_set_last_cmd_serial(r.mc_db_serial.hi, r.mc_db_serial.lo);
                rc = orv_mgr_mc_heartbeat_start(mc, &r.mem_sizing, &r.heartbeat_period, &r.heartbeat_grace);
                if (rc == ORV_OK)
                    rc = orv_shutdown_proc(mc->stop_list, nullptr, orv_mgr_mc_stop_owned_units, mc);
            }
            orv_rm_control_system_available_res_free(&r);
            return rc;
        }
        orv_rm_control_system_available_res_free(&r);
        orv_mutex_lock(&orv_mgr_fe_run_lock);
        if (!running_locked()) {
            orv_mutex_unlock(&orv_mgr_fe_run_lock);
            return ORV_E_MGR_FE_SHUTDOWN;
        }
        if (orv_mgr_mc_status_is_terminal(st)) {
            orv_mutex_unlock(&orv_mgr_fe_run_lock);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: RM rejects system_available with terminal error: ~E\n", st);
            return st;
        }
        if (st != last)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mc: RM rejects system_available (will retry), most recent status ~E\n",
                    st);
        last = st;
        wait_locked(orv_mgr_mc_retry_interval);
        bool still = running_locked();
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
        if (!still)
            return st;
    }
}

void start_status_lock_destroy(void *arg)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(static_cast<orv_mgr_unit_t *>(arg));
    start_status_free(rec->f.start_status);
    rec->f.start_status = nullptr;
}

} // namespace

orv_status_t orv_mgr_mc_start(orv_mgr_unit_t *mc)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    ORV_ASSERT(orv_mgr_controller_type != 0);
    rec->f.type = (orv_uint16_t)orv_mgr_controller_type;
    rec->f.active = {};
    rec->f.backup = {};
    orv_sys_gettime(&rec->f.start_time);
    orv_status_t st;
    if ((st = orv_shutdown_proc(mc->shutdown_list, nullptr, state_arrays_free, mc)) != ORV_OK ||
        (st = orv_mutex_init_on_shutdown_list(&rec->f.unit_start_status_gen_lock, mc->shutdown_list)) != ORV_OK ||
        (st = orv_shutdown_proc(mc->shutdown_list, nullptr, start_status_lock_destroy, mc)) != ORV_OK ||
        (st = orv_shutdown_proc(mc->stop_list, nullptr, orv_mgr_mc_start_status_tracking_disable, mc)) != ORV_OK)
        return st;
    orv_mgr_mc_start_status_tracking_enable(mc);
    orv_uint32_t na, nb;
    initial_capacities(rec->f.type, &na, &nb);
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    rec->f.owning = ORV_TRUE; /* the storage is sized for an owning controller */
    st = state_array_require(rec, &rec->f.active_states, &rec->f.active_states_alloc, na);
    if (st == ORV_OK)
        st = state_array_require(rec, &rec->f.backup_states, &rec->f.backup_states_alloc, nb);
    rec->f.owning = ORV_FALSE;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    if (st != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(mc->stop_list, nullptr, orv_mgr_mc_stop_owned_units, mc)) != ORV_OK)
        return st;
    rec->f.owning = ORV_TRUE;
    orv_mgr_unit_attach_all_to_controller(mc);
    if ((st = orv_mgr_mc_config_preload(mc)) != ORV_OK)
        return st;
    orv_mgr_mc_req_t *req = nullptr;
    if ((st = orv_mgr_mc_request_get(&req)) != ORV_OK)
        return st;
    st = system_available_loop(mc, rec);
    orv_mgr_mc_request_put(req);
    return st;
}

/* ---- creation --------------------------------------------------------------------- */

namespace {

/* Under the run lock after a call: 6015 when the front end stopped, 0
 * when the call succeeded, else a wait and 55 (try again). */
orv_status_t retry_step(orv_status_t st, const orv_timespec_t &wait)
{
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    if (!running_locked()) {
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
        return ORV_E_MGR_FE_SHUTDOWN;
    }
    if (st == ORV_OK) {
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
        return ORV_OK;
    }
    wait_locked(wait);
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
    return ORV_E_IN_PROGRESS;
}

orv_status_t obtain_id(orv_mgr_controller_type_t type, orv_rm_control_obtain_mgr_id_res_t *res)
{
    orv_timespec_t delay = {1, 0};
    orv_status_t last = ORV_OK;
    for (orv_uint32_t count = 1;; count++) {
        orv_rm_control_obtain_mgr_id_args_t a = {};
        memset(res, 0, sizeof(*res));
        memcpy(a.blade_serial, brick_serial, sizeof(a.blade_serial) < sizeof(brick_serial) ? sizeof(a.blade_serial)
                                                                                          : sizeof(brick_serial));
        a.request_kind = 4;
        a.mc_type = type;
        orv_timespec_t deadline = deadline_in(orv_timespec_t{orv_mgr_mc_obtain_timeout_secs, 0});
        orv_status_t st = orv_mgr_mc_rm_calls.obtain_mgr_id(&deadline, &a, res);
        if (st != ORV_OK) {
            if (st != last)
                orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                        "mc: cannot obtain mgr_id from RM (count=%u, will retry), most recent status ~E\n", count,
                        st);
            last = st;
            delay.ts_sec = delay.ts_sec + 1 > orv_mgr_mc_retry_interval.ts_sec ? orv_mgr_mc_retry_interval.ts_sec
                                                                               : delay.ts_sec + 1;
        }
        orv_status_t rc = retry_step(st, delay);
        if (rc != ORV_E_IN_PROGRESS)
            return rc;
    }
}

orv_status_t set_flags(orv_mgr_id_t id, orv_uint32_t wanted, orv_uint32_t mask)
{
    for (;;) {
        orv_rm_control_set_mgr_flags_args_t a = {};
        orv_rm_control_set_mgr_flags_res_t r = {};
        a.mgr_id = id;
        a.mgr_flags = wanted;
        a.mgr_flags_mask = mask;
        orv_timespec_t deadline = deadline_in(orv_mgr_mc_retry_interval);
        orv_status_t st = orv_mgr_mc_rm_calls.set_mgr_flags(&deadline, &a, &r);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not set flags=0x~x on ~M: ~E, will retry\n", wanted, &id,
                    st);
        orv_status_t rc = retry_step(st, orv_mgr_mc_retry_interval);
        if (rc != ORV_E_IN_PROGRESS)
            return rc;
    }
}

orv_status_t stop_old_mc(orv_mgr_id_t id)
{
    for (;;) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M sending system_stop for system_stop_old_mc\n", &id);
        orv_rm_control_system_stop_args_t a = {};
        orv_rm_control_system_stop_res_t r = {};
        a.mgr_id = id;
        orv_timespec_t deadline = deadline_in(orv_mgr_mc_retry_interval);
        orv_status_t st = orv_mgr_mc_rm_calls.system_stop(0, &deadline, &a, &r);
        if (st == ORV_E_RMM_MGR_UNAVAILABLE)
            st = ORV_OK;
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not send system_stop for ~M: ~E, will retry\n", &id, st);
        orv_status_t rc = retry_step(st, orv_mgr_mc_retry_interval);
        if (rc != ORV_E_IN_PROGRESS)
            return rc;
    }
}

void grant_addr(orv_mgr_unit_t *mc, orv_uint8_t boot_state)
{
    const orv_net_addr_t *primary = nullptr;
    for (orv_rpc_arrdim_t i = 0; i < mc->net_addrs.size && primary == nullptr; i++)
        if (orv_net_addr_valid(&mc->net_addrs.data[i]))
            primary = &mc->net_addrs.data[i];
    if (primary == nullptr) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: cannot find primary_addr for grant_addr, proceeding anyway\n");
        return;
    }
    orv_rm_brick_grant_addr_args_t a = {};
    a.primary_addr = *primary;
    orv_status_t st = orv_net_addr_set_port_host_order(&a.primary_addr, 0);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot zero port numbers for grant_addr primary_addr: ~E\n", st);
        return;
    }
    memcpy(a.dataserial, brick_serial, sizeof(a.dataserial));
    memcpy(a.hwserial, orv_mgr_unit_hwserial, sizeof(a.hwserial));
    a.brick_type = orv_mgr_unit_brick_type;
    memcpy(a.brick_version, orv_mgr_unit_sw_version, sizeof(a.brick_version));
    memcpy(a.shelf_id, shelf_serial, sizeof(a.shelf_id));
    a.brick_shelf_slot_no = shelf_slot;
    orv_sys_gettime(&a.lease_granted_time);
    a.boot_state = boot_state;
    a.grant_addr_flags = 1;
    orv_status_t last = 79;
    for (;;) {
        orv_rm_brick_grant_addr_res_t r = {};
        orv_timespec_t deadline = deadline_in(orv_timespec_t{5, 0});
        st = orv_mgr_mc_rm_calls.brick_grant_addr(&deadline, &a, &r);
        if (st == ORV_OK) {
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                    "mc: completed automatic brick_grant_addr brick %s type ~u(%s) addr ~N boot_state 0x~x\n",
                    brick_serial, a.brick_type, "", &a.primary_addr, boot_state);
            return;
        }
        if (st == ORV_E_RMM_NOT_IN_REPSET) {
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                    "mc: skipping automatic brick_grant_addr brick %s type ~u(%s) addr ~N boot_state 0x~x: ~E\n",
                    brick_serial, a.brick_type, "", &a.primary_addr, boot_state, st);
            return;
        }
        if (st != last)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "mc: automatic brick_grant_addr brick %s addr ~N not yet complete, last status ~E\n", brick_serial,
                    &a.primary_addr, st);
        last = st;
        if (retry_step(st, orv_timespec_t{1, 0}) != ORV_E_IN_PROGRESS)
            return;
    }
}

} // namespace

orv_status_t orv_mgr_mc_create(orv_mgr_controller_type_t type, orv_bool_t system_stop_old_mc,
                               orv_uint32_t flag_values, orv_uint32_t flag_mask)
{
    if (!orv_mgr_unit_is_initted)
        return ORV_E_NOT_INITTED;
    orv_uint8_t boot_state = 0;
    orv_status_t st;
    if (type == ORV_MGR_CONTROLLER_TYPE_RM && (st = orv_devinfolib_get_boot_state(&boot_state)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot get boot_state from devinfolib: ~E\n", st);
        return st;
    }
    orv_mgr_mc_req_t *req = nullptr;
    if ((st = orv_mgr_mc_request_get(&req)) != ORV_OK)
        return st;
    orv_rm_control_obtain_mgr_id_res_t res;
    if ((st = obtain_id(type, &res)) != ORV_OK)
        goto done;
    if ((type == 1 || type == 6 || type == 10 || type == 12) && !orv_rm_clientmode_t_is_valid(orv_mgr_realm_clientmode)) {
        st = ORV_E_MC_INVALID_CLIENTMODE;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: must specify a valid clientmode for controller type ~u: ~E\n", type,
                st);
        goto done;
    }
    if (orv_mgr_realm_clientmode != 0 && orv_mgr_realm_clientmode != res.realm_state.realm_clientmode_current) {
        st = ORV_E_MGR_CLIENTMODE_MISMATCH;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: specified clientmode ~u does not match realm clientmode ~u: ~E\n",
                orv_mgr_realm_clientmode, res.realm_state.realm_clientmode_current, st);
        goto done;
    }
    {
        const orv_mgr_id_t id = res.mgr_id;
        orv_mgr_controller_type = type;
        orv_mgr_mc_default_port_set();
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: RM assigned controller ID ~M\n", &id);
        const orv_uint32_t wanted = (no_autostarts ? 1u : 0u) | (flag_values & flag_mask);
        if (wanted != (orv_uint32_t)res.mgr_flags && (st = set_flags(id, wanted, flag_mask | 1u)) != ORV_OK) {
            orv_mgr_controller_type = 0;
            goto done;
        }
        if (system_stop_old_mc && (st = stop_old_mc(id)) != ORV_OK) {
            orv_mgr_controller_type = 0;
            goto done;
        }
        orv_mgr_unit_result_t ures = {};
        st = orv_mgr_unit_may_create_mgr(id, 0, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, &ures);
        if (st == ORV_OK)
            st = ures.status;
        if (st != ORV_OK) {
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: creating MC ~M failed: ~E\n", &id, st);
            orv_mgr_controller_type = 0;
            if (ures.mgr_unit != nullptr)
                orv_mgr_unit_release(ures.mgr_unit);
            goto done;
        }
        if (orv_mgr_mc_t *rec = orv_mgr_mc_of(ures.mgr_unit))
            rec->f.realm_hb_period = res.realm_state.realm_mc_heartbeat_period;
        if (type == ORV_MGR_CONTROLLER_TYPE_RM)
            grant_addr(ures.mgr_unit, boot_state);
        orv_mgr_unit_release(ures.mgr_unit);
    }
done:
    orv_mgr_mc_request_put(req);
    return st;
}

void orv_mgr_mc_destroy(void)
{
    if (!orv_mgr_unit_is_initted)
        orv_panic("mc: cannot destroy manager controller when mgr_unit is not initialized");
    orv_mgr_unit_t *mc = nullptr;
    orv_status_t st = orv_mgr_controller_get(ORV_FILE_LINE, ORV_FALSE, &mc);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: orv_mgr_mc_destroy could not get controller: ~E at ~S / %s:%d\n", st,
                1, ORV_FILE_LINE);
        return;
    }
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr: stop MC ~M\n", &mc->mgr_id);
    if ((st = orv_mgr_mc_unit_stop_sync(mc)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot stop manager controller ~p (~M): ~E\n", mc, &mc->mgr_id, st);
        orv_panic("mc: cannot stop manager controller");
    }
    orv_mgr_unit_release(mc);
}

void orv_mgr_mc_destroy_auto(void *) { orv_mgr_mc_destroy(); }

/* ---- the owned units' states -------------------------------------------------------- */

namespace {

void states_clear(orv_mgr_state_arr_a *arr)
{
    for (orv_rpc_arrdim_t i = 0; i < arr->size; i++) {
        orv_mgr_state_t_free(&arr->data[i]);
        memset(&arr->data[i], 0, sizeof(arr->data[i]));
    }
    arr->size = 0;
}

} // namespace

orv_status_t orv_mgr_mc_recompute_owned(orv_mgr_unit_t *mc)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    states_clear(&rec->f.active);
    states_clear(&rec->f.backup);
    if (!rec->f.owning)
        return ORV_OK;
    orv_uint32_t nactive = 0, nbackup = 0;
    orv_mgr_unit_t *ring = &rec->unit_ring;
    for (orv_mgr_unit_t *u = ring->mc_next; u != ring; u = u->mc_next)
        (u->flags & ORV_MGR_UNIT_F_BACKUP) ? nbackup++ : nactive++;
    orv_status_t st = state_array_require(rec, &rec->f.active_states, &rec->f.active_states_alloc, nactive);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: orv_mgr_mc_recompute_owned() has nactive=~u failed state_array_require(active): ~E\n", nactive,
                st);
        return st;
    }
    if ((st = state_array_require(rec, &rec->f.backup_states, &rec->f.backup_states_alloc, nbackup)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: orv_mgr_mc_recompute_owned() has nbackup=~u failed state_array_require(backup): ~E\n", nbackup,
                st);
        return st;
    }
    rec->f.active.data = nactive != 0 ? rec->f.active_states : nullptr;
    rec->f.backup.data = nbackup != 0 ? rec->f.backup_states : nullptr;
    for (orv_mgr_unit_t *u = ring->mc_next; u != ring; u = u->mc_next) {
        orv_mgr_state_arr_a *arr = (u->flags & ORV_MGR_UNIT_F_BACKUP) ? &rec->f.backup : &rec->f.active;
        orv_mgr_state_t state;
        orv_mgr_unit_state_fill(u, &state);
        orv_mgr_state_t *dst = &arr->data[arr->size];
        if ((st = orv_mgr_state_t_dup_simple(&state, dst)) != ORV_OK) {
            memset(dst, 0, sizeof(*dst));
            states_clear(&rec->f.active);
            states_clear(&rec->f.backup);
            return st;
        }
        arr->size++;
    }
    return ORV_OK;
}
