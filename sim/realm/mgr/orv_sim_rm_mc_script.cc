/* The loopback realm managers' answers to a manager controller
 * (sim/realm/mgr/orv_sim_rm_mgmt.h): its id, flags, system stop,
 * availability, address grant and heartbeats, each call recorded with
 * the time it arrived. */
#include <cstring>

#include "common/orv_time.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"

namespace {

// Answers six manager-controller procedures from a test's script and records each call it answers.
// orv_sim_rm_mc_serve turns away what it does not handle, notes the call's arguments, takes the
// next status from the procedure's queue and has answer fill the reply. The script is shared state
// that a call changes: its status and id queues shrink and its call list grows, so the order of
// calls decides the replies.
constexpr orv_uint32_t SYSTEM_STOP = 38, SET_FLAGS = 41, HEARTBEAT = 266, GRANT_ADDR = 296, OBTAIN = 305,
                       AVAILABLE = 306;

orv_status_t next_status(orv_sim_rm_mc_script *s, orv_uint32_t fn)
{
    // Each procedure has its own queue, used up from the front: with {5, 0} the first call gets 5,
    // the second 0, and later ones ORV_OK.
    auto &q = s->statuses[fn];
    if (q.empty())
        return ORV_OK;
    orv_status_t st = q.front();
    q.pop_front();
    return st;
}

/* The controller a call names, where it names one. */
orv_uint64_t caller_of(orv_uint32_t fn, const void *args)
{
    switch (fn) {
    case SYSTEM_STOP:
        return static_cast<const orv_rm_control_system_stop_rpc_args_v1_t *>(args)->mgr_id;
    case SET_FLAGS:
        return static_cast<const orv_rm_control_set_mgr_flags_rpc_args_v1_t *>(args)->mgr_id;
    case HEARTBEAT:
        return static_cast<const orv_rm_control_heartbeat_rpc_args_v1_t *>(args)->mgr_id;
    case AVAILABLE:
        return static_cast<const orv_rm_control_system_available_rpc_args_v1_t *>(args)->mgr_id;
    default:
        // Obtaining an id and granting an address end here, so their records carry 0 as the
        // controller.
        return 0;
    }
}

/* The reply of fn with status st (alone when nonzero). */
void answer(const orv_sim_rm_mc_script *s, orv_uint32_t configdb_serial, orv_uint32_t fn, orv_status_t st, void *res)
{
    switch (fn) {
    case OBTAIN: {
        auto *r = static_cast<orv_rm_control_obtain_mgr_id_rpc_res_v1_t *>(res);
        // Clearing first means a refusal leaves the id, flags and realm state at zero beside its
        // status.
        memset(r, 0, sizeof(*r));
        r->status = st;
        if (st == ORV_OK) {
            r->mgr_id = s->mgr_id;
            r->mgr_flags = s->mgr_flags;
            r->realm_state.realm_clientmode_current = s->clientmode;
            r->realm_state.realm_mc_heartbeat_period = s->realm_period;
        }
        break;
    }
    case SET_FLAGS: {
        auto *r = static_cast<orv_rm_control_set_mgr_flags_rpc_res_v1_t *>(res);
        memset(r, 0, sizeof(*r));
        r->status = st;
        break;
    }
    case SYSTEM_STOP:
    case GRANT_ADDR:
        static_cast<orv_rm_mgr_status_rpc_res_t *>(res)->status = st;
        break;
    case AVAILABLE: {
        auto *r = static_cast<orv_rm_control_system_available_rpc_res_v1_t *>(res);
        memset(r, 0, sizeof(*r));
        r->status = st;
        if (st == ORV_OK) {
            r->heartbeat_period = s->period;
            r->heartbeat_grace = s->grace;
            r->realm_state.realm_clientmode_current = s->clientmode;
            // A scripted serial wins over the realm's: with the realm at 7, a script value of 0
            // sends {0, 7} and 9 sends {0, 9}.
            r->configdb_serial = {0, s->configdb_serial != 0 ? s->configdb_serial : configdb_serial};
            r->mc_db_serial = {0, s->mc_db_serial};
        }
        break;
    }
    case HEARTBEAT: {
        auto *r = static_cast<orv_rm_control_heartbeat_rpc_res_v1_t *>(res);
        memset(r, 0, sizeof(*r));
        r->status = st;
        if (st == ORV_OK) {
            r->heartbeat_period = s->period;
            r->heartbeat_grace = s->grace;
            // Chosen apart from the serial of the availability reply, so a test can have
            // heartbeats announce a newer configuration than the controller was first given.
            r->hb_serial = {0, s->hb_serial != 0 ? s->hb_serial : configdb_serial};
        }
        break;
    }
    }
}

} // namespace

bool orv_sim_rm_mc_serve(orv_sim_rm_mc_script *s, orv_uint32_t configdb_serial, orv_uint32_t fn, const void *args,
                         void *res)
{
    if (!s->on)
        return false;
    // Turned away before anything is recorded or taken from a queue, so the script and res stay
    // untouched when the result is false.
    switch (fn) {
    case SYSTEM_STOP:
    case SET_FLAGS:
    case HEARTBEAT:
    case GRANT_ADDR:
    case OBTAIN:
    case AVAILABLE:
        break;
    default:
        return false;
    }
    orv_sim_rm_mc_call call;
    call.fn = fn;
    orv_gettime_no_unique(&call.time);
    call.mgr_id = caller_of(fn, args);
    if (fn == HEARTBEAT) {
        const auto *a = static_cast<const orv_rm_control_heartbeat_rpc_args_v1_t *>(args);
        // The controller's own send time is kept beside the arrival time, so a test can compare
        // the two.
        call.sent = a->send_time;
        for (orv_rpc_arrdim_t i = 0; i < a->active_data.size; i++)
            call.active.push_back(a->active_data.data[i].mgr_id);
        for (orv_rpc_arrdim_t i = 0; i < a->backup_data.size; i++)
            call.backup.push_back(a->backup_data.data[i].mgr_id);
    } else if (fn == AVAILABLE) {
        const auto *a = static_cast<const orv_rm_control_system_available_rpc_args_v1_t *>(args);
        // Copied out of the request, so the record does not depend on the arguments' memory
        // afterwards.
        call.addrs.assign(a->mc_addrs.data, a->mc_addrs.data + a->mc_addrs.size);
    }
    // Recorded before the status is chosen, so refused calls show up in the list as well.
    s->calls.push_back(call);
    const orv_status_t st = next_status(s, fn);
    answer(s, configdb_serial, fn, st, res);
    // Replaces the id that answer filled in. A refused call uses up no id: with ids {21, 22} and a
    // first status that is nonzero, the second call gets 21, the third 22, and later ones the
    // script's mgr_id.
    if (fn == OBTAIN && st == ORV_OK && !s->next_ids.empty()) {
        static_cast<orv_rm_control_obtain_mgr_id_rpc_res_v1_t *>(res)->mgr_id = s->next_ids.front();
        s->next_ids.pop_front();
    }
    return true;
}
