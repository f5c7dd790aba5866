/*
 * The checks around opening a log: the size check (does an existing log
 * fit a record count, and how many records does it hold), the
 * classification of open failures, and the backup-disable report to the
 * realm manager when mirroring fails.
 */
#include <string.h>

#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "mgr/common/orv_mgr_log_check.h"
#include "mgr/common/orv_mgr_log_int.h"
#include "mgr/common/orv_mgr_mc.h"
#include "mgr/common/orv_mgr_mc_heartbeat.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"

namespace {

struct check_rec {
    orv_mgr_id_t mgr_id;
    char name[256];
    orv_mgr_log_open_result_t open;
    orv_mgr_log_check_size_result_t *result;
    orv_mgr_log_check_size_done_t done;
    void *arg1;
    void *arg2;
};

orv_status_t count_cb(orv_mgr_log_rec_t *, void *arg1, void *, orv_uint32_t *disp)
{
    static_cast<orv_mgr_log_check_size_result_t *>(arg1)->records++;
    *disp = ORV_MGR_LOG_DISP_KEEP;
    return ORV_OK;
}

/* Steps 2 to 5 once the open has finished. */
orv_status_t check_finish(check_rec *c)
{
    orv_status_t st = c->open.status;
    orv_mgr_log_hndl_t *h = c->open.log_hndl;
    if (st != ORV_OK && st != ORV_E_MGR_LOG_NEEDS_RECOVERY) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: check_size for ~M failed opening log %s: ~E\n", &c->mgr_id, c->name,
                st);
    } else {
        if (st == ORV_E_MGR_LOG_NEEDS_RECOVERY) {
            st = orv_mgr_log_recover(h, 0, c->result, nullptr, count_cb);
            if (st != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: check_size for ~M failed recover for log %s: ~E\n",
                        &c->mgr_id, c->name, st);
        }
        orv_status_t cst = orv_mgr_log_close(h);
        if (cst != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mgr: check_size for ~M failed closing log %s after counting ~u entries: ~E\n", &c->mgr_id,
                    c->name, c->result->records, cst);
            if (st == ORV_OK)
                st = cst;
        }
    }
    c->result->status = st;
    orv_freelist_put(orv_mgr_log_check_freelist, c);
    return st;
}

void check_open_done(orv_mgr_log_open_result_t *, void *arg1, void *)
{
    auto *c = static_cast<check_rec *>(arg1);
    orv_mgr_log_check_size_done_t done = c->done;
    orv_mgr_log_check_size_result_t *res = c->result;
    void *a1 = c->arg1, *a2 = c->arg2;
    check_finish(c);
    done(res, a1, a2);
}

/* The backup-disable report's engine. */
struct disable_req {
    orv_uint32_t state;
    orv_mgr_unit_t *unit;
    orv_bool_t counted;
    orv_status_t status;
};

void disable_run(disable_req *d);

void notify_done(orv_status_t status, void *arg)
{
    auto *d = static_cast<disable_req *>(arg);
    d->status = status;
    d->state = 5;
    disable_run(d);
}

void disable_fail(orv_mgr_unit_t *u, orv_status_t st)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: orv_mgr_log_disable_backup: Cannot disable backup for ~M. ~E\n",
            &u->mgr_id, st);
}

void disable_run(disable_req *d)
{
    for (;;) {
        switch (d->state) {
        case 1: {
            orv_mgr_unit_set_local_log_state(d->unit, 1);
            /* The record operation that lost the backup may run on the
             * unit's shutdown list, with no reference left to count on. */
            orv_status_t st = orv_mgr_rpc_start_on_mgr_unit_unheld(d->unit, ORV_FILE_LINE);
            if (st != ORV_OK) {
                disable_fail(d->unit, st);
                d->state = 6;
                break;
            }
            d->counted = ORV_TRUE;
            orv_timespec_t deadline;
            orv_gettime_mono(&deadline);
            orv_timespec_t period = {5, 0};
            orv_mgr_unit_t *mc = d->unit->mc_unit;
            if (mc != nullptr && orv_mgr_mc_of(mc)->f.hb != nullptr)
                period = orv_mgr_mc_of(mc)->f.hb->hb_period;
            orv_timespec_add(&deadline, &period);
            d->state = 5;
            st = orv_mgr_log_notify_proc(d->unit, &deadline, notify_done, d);
            if (st == ORV_E_IN_PROGRESS)
                return;
            d->status = st;
            break;
        }
        case 5:
            if (d->status != ORV_OK)
                disable_fail(d->unit, d->status);
            d->state = 6;
            break;
        case 6: {
            orv_mgr_unit_t *u = d->unit;
            orv_bool_t counted = d->counted, ok = d->status == ORV_OK;
            orv_free(d, sizeof(*d), ORV_MEM_POOL_ID__ORV_MAIN);
            if (counted)
                orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, ok, ORV_FILE_LINE);
            return;
        }
        default:
            orv_panic("orv_mgr_log_disable_backup: Invalid engine state\n");
        }
    }
}

/* The realm manager's control_notify_log_state_change through the unit's
 * binding. */
struct notify_call {
    orv_rm_control_notify_log_state_change_args_t args;
    orv_rm_control_notify_log_state_change_res_t res;
    orv_mgr_log_notify_done_t done;
    void *arg;
};

void notify_reply(void *res, void *d1, void *)
{
    auto *n = static_cast<notify_call *>(d1);
    orv_status_t st = static_cast<orv_rm_control_notify_log_state_change_res_t *>(res)->status;
    orv_mgr_log_notify_done_t done = n->done;
    void *arg = n->arg;
    orv_rm_control_notify_log_state_change_res_free(&n->res);
    orv_free(n, sizeof(*n), ORV_MEM_POOL_ID__ORV_MAIN);
    done(st, arg);
}

orv_status_t notify_default(orv_mgr_unit_t *u, const orv_timespec_t *deadline, orv_mgr_log_notify_done_t done,
                            void *arg)
{
    auto *n = static_cast<notify_call *>(orv_malloc_zero(sizeof(notify_call), ORV_MEM_POOL_ID__ORV_MAIN));
    if (n == nullptr)
        return ORV_E_NOMEM;
    n->args.unit_generation = u->generation;
    n->args.mgr_id = u->mgr_id;
    n->args.log_peer = u->creator_value;
    n->args.log_state = 1;
    n->done = done;
    n->arg = arg;
    orv_timespec_t dl = *deadline;
    orv_status_t st = _orv_rm_control_notify_log_state_change(ORV_FILE_LINE, 2, 0, 0, nullptr, u->creds, 0, &dl,
                                                              &n->args, n, nullptr, notify_reply, &n->res);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    if (st == ORV_OK)
        st = n->res.status;
    orv_rm_control_notify_log_state_change_res_free(&n->res);
    orv_free(n, sizeof(*n), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

} // namespace

orv_status_t (*orv_mgr_log_notify_proc)(orv_mgr_unit_t *unit, const orv_timespec_t *deadline,
                                        orv_mgr_log_notify_done_t done, void *arg) = notify_default;

size_t orv_mgr_log_check_rec_size(void) { return sizeof(check_rec); }

orv_status_t orv_mgr_log_check_size(orv_mgr_id_t mgr_id, const char *name, orv_uint32_t payload_size,
                                    orv_uint64_t record_count, void *arg1, void *arg2,
                                    orv_mgr_log_check_size_done_t done, orv_mgr_log_check_size_result_t *result)
{
    if (name == nullptr || result == nullptr)
        return ORV_E_INVAL;
    result->status = ORV_E_MGR_EVAL_IN_PROGRESS;
    result->records = 0;
    if (strlen(name) >= sizeof(check_rec::name))
        return result->status = ORV_E_INVAL;
    auto *c = static_cast<check_rec *>(orv_freelist_get(orv_mgr_log_check_freelist));
    if (c == nullptr)
        return result->status = ORV_E_NOMEM;
    memset(c, 0, sizeof(*c));
    c->mgr_id = mgr_id;
    strcpy(c->name, name);
    c->result = result;
    c->done = done;
    c->arg1 = arg1;
    c->arg2 = arg2;
    orv_status_t st = orv_mgr_log_open(ORV_MGR_LOG_OPEN_F_NOWAIT, nullptr, mgr_id, name, payload_size, record_count,
                                       c, nullptr, done != nullptr ? check_open_done : nullptr, &c->open);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return check_finish(c);
}

orv_uint8_t orv_mgr_log_status_flag(orv_status_t st)
{
    switch (st) {
    case ORV_OK:
    case ORV_KERN_LOG_E_BAD_GROUP_SEQNO:
    case ORV_KERN_LOG_E_NOT_BACKUP:
    case ORV_KERN_LOG_E_NO_BACKUP:
    case ORV_KERN_LOG_E_SEQNO_MISMATCH:
    case 13031:
    case ORV_KERN_LOG_E_PROTOCOL:
        return 0;
    case ORV_E_NOMEM:
    case ORV_KERN_LOG_E_OPEN_CONFLICT:
    case ORV_KERN_LOG_E_ALREADY_OPEN:
    case 13038:
        return 1;
    default:
        return 2;
    }
}

orv_status_t orv_mgr_log_open_error_handle(orv_mgr_id_t mgr_id, const char *name, orv_bool_t,
                                           const orv_mgr_log_open_result_t *result)
{
    orv_status_t s = result->status;
    if (s == ORV_OK || s == ORV_E_MGR_LOG_NEEDS_RECOVERY)
        return s;
    orv_status_t answer = s;
    switch (s) {
    case ORV_E_NOT_FOUND:
    case ORV_E_MGR_LOG_DAMAGED:
    case 6056:
    case 6057:
    case ORV_KERN_LOG_E_DAMAGED:
    case 13002:
    case ORV_KERN_LOG_E_SIZE_MISMATCH:
    case ORV_KERN_LOG_E_TOO_BIG:
        break;
    default:
        if ((result->status_flag & 2) != 0)
            answer = ORV_E_MGR_LOG_DAMAGED;
    }
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: ~M could not open %s (perm_local %s, status_requires_fsrc %s): ~E\n",
            &mgr_id, name, (result->status_flag & 2) != 0 ? "yes" : "no", "no", s);
    if (answer != s)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: ~M handling error opening %s as: ~E\n", &mgr_id, name, answer);
    return answer;
}

void orv_mgr_log_disable_backup(orv_mgr_unit_t *unit)
{
    auto *d = static_cast<disable_req *>(orv_malloc_zero(sizeof(disable_req), ORV_MEM_POOL_ID__ORV_MAIN));
    if (d == nullptr) {
        disable_fail(unit, ORV_E_NOMEM);
        return;
    }
    d->state = 1;
    d->unit = unit;
    disable_run(d);
}
