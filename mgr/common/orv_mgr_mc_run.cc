/*
 * The manager controller's run operations: unit_start, unit_stop,
 * unit_query, query, system_stop and metalog_read (mgr/common/orv_mgr_mc_svr.h).
 *
 * unit_start runs in stages on the socket dispatch threads: the backup
 * stop (a backup twin of a type-2, 4 or 25 id that runs here is stopped
 * first), the attempt, and the creation's completion. An 8609 from an
 * implicit stop or from the creation is retried every 2 s for as long as
 * the current second is within 30 s of the request's arrival; the retry
 * timer only queues the next stage.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_hash.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rm/common/orv_rm_wire_support.h"

namespace {

constexpr orv_timespec_sec_t START_RETRY_SECS = 2;
constexpr orv_timespec_sec_t START_RETRY_LIMIT_SECS = 30;

orv_mgr_mc_req_unit_start_t *us(orv_mgr_mc_req_t *req) { return &req->u.unit_start; }
const char *be_bd(const orv_mgr_mc_req_unit_start_t *u) { return u->backup_addrs.size != 0 ? "BE" : "BD"; }

orv_timespec_t run_now()
{
    orv_timespec_t t;
    orv_timeout_gettime(&t);
    return t;
}

void backup_stop_stage(orv_mgr_mc_req_t *req);
void attempt_stage(orv_mgr_mc_req_t *req);
void create_done(orv_mgr_unit_result_t *result, void *user_data, orv_uint64_t);

void backup_stop_queued(void *arg1, void *) { backup_stop_stage(static_cast<orv_mgr_mc_req_t *>(arg1)); }
void attempt_queued(void *arg1, void *) { attempt_stage(static_cast<orv_mgr_mc_req_t *>(arg1)); }

void queue_stage(orv_mgr_mc_req_t *req, void (*stage)(void *, void *))
{
    orv_sock_alt_dispatch_noalloc(&us(req)->dispatch, stage, req, nullptr);
}

void retry_fired(orv_timeout_t *tm, void *arg1, void *)
{
    orv_timeout_cancel_noblock(tm);
    orv_timeout_elem_uninit(tm);
    queue_stage(static_cast<orv_mgr_mc_req_t *>(arg1), backup_stop_queued);
}

/* Whether an 8609 may still be retried: the current second within 30 s of
 * the request's start. */
orv_bool_t within_retry(const orv_mgr_mc_req_unit_start_t *u)
{
    return run_now().ts_sec <= u->start_time.ts_sec + START_RETRY_LIMIT_SECS;
}

void arm_retry(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_unit_start_t *u = us(req);
    orv_timeout_elem_init(&u->retry_timer);
    orv_timeout_add_fine_grain(retry_fired, req, nullptr, u->retry_delay, orv_timespec_t{0, 0}, 0, &u->retry_timer);
}

void unit_start_finish(orv_mgr_mc_req_t *req, orv_status_t status)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_START, "orv_mgr_mc_unit_start");
    orv_mgr_mc_svr_done(&req, status);
}

void implicit_stop_done(orv_status_t *status, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    orv_mgr_mc_req_unit_start_t *u = us(req);
    orv_mgr_unit_t *stopped = u->stopped;
    u->stopped = nullptr;
    const orv_status_t st = *status;
    if (st == ORV_E_MGR_UNIT_STOPPING) {
        u->retry_delay = {START_RETRY_SECS, 0};
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M delaying ~T before re-attempting imlicit unit_stop for ~M\n",
                &req->mgr_unit->mgr_id, &u->retry_delay, &stopped->mgr_id);
        if (within_retry(u)) {
            arm_retry(req);
            orv_mgr_unit_release(stopped);
            return;
        }
    }
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed implicit stop for backup ~M in start for ~M: ~E\n",
                &req->mgr_unit->mgr_id, &stopped->mgr_id, &u->mgr_id, st);
        orv_mgr_unit_release(stopped);
        unit_start_finish(req, st);
        return;
    }
    orv_mgr_unit_release(stopped);
    queue_stage(req, backup_stop_queued); /* the next backup of the id, if any */
}

void backup_stop_stage(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_unit_start_t *u = us(req);
    const orv_mgr_type_t t = orv_mgr_id_to_type(u->mgr_id);
    if (t == 2 || t == 4 || t == 25) {
        for (orv_mgr_type_t twin : {(orv_mgr_type_t)2, (orv_mgr_type_t)4, (orv_mgr_type_t)25}) {
            const orv_mgr_id_t id = ((orv_mgr_id_t)twin << 56) | (u->mgr_id & 0x00FFFFFFFFFFFFFFull);
            orv_mgr_type_lock_here(twin);
            orv_mgr_unit_t *b = orv_mgr_unit_hash_find(id);
            if (b != nullptr && (b->flags & ORV_MGR_UNIT_F_BACKUP) != 0 && b->state == ORV_MGR_UNIT_STATE_RUN) {
                (void)orv_mgr_unit_lookup(id, ORV_TRUE, &b); /* a running backup may sit at 0 references */
                orv_mgr_type_unlock_here(twin);
                orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: implicit request to stop backup ~M inferred from unit_start for ~M\n",
                        &b->mgr_id, &u->mgr_id);
                u->stopped = b;
                orv_status_t rc = orv_mgr_unit_stop(b, req, 0, implicit_stop_done, &u->stop_status);
                if (rc != ORV_E_IN_PROGRESS) {
                    u->stop_status = rc;
                    implicit_stop_done(&u->stop_status, req, 0);
                }
                return;
            }
            orv_mgr_type_unlock_here(twin);
        }
    }
    queue_stage(req, attempt_queued);
}

void attempt_stage(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_unit_start_t *u = us(req);
    const orv_mgr_id_t *mc_id = &req->mgr_unit->mgr_id;
    if (u->status_rec == nullptr) {
        u->status_rec = static_cast<orv_mgr_mc_start_status_t *>(
            orv_malloc_zero(sizeof(orv_mgr_mc_start_status_t), ORV_MEM_POOL_ID__ORV_MAIN));
        if (u->status_rec == nullptr) {
            unit_start_finish(req, ORV_E_NOMEM);
            return;
        }
    }
    if (u->flags > 0xFFFF) {
        unit_start_finish(req, ORV_E_MGR_BAD_FLAGS);
        return;
    }
    if (orv_mgr_id_to_type(u->mgr_id) != 30 && u->check_generation != 0) {
        orv_mgr_generation_t seen = 0;
        orv_status_t remembered =
            orv_mgr_mc_unit_start_status_seen_check(req->mgr_unit, u->mgr_id, u->check_generation, &seen);
        if (remembered != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mc: ~M not attempting unit_start for ~M generation ~lu (flags 0x~lx) (%s), returning generation "
                    "~lu remembered status ~E\n",
                    mc_id, &u->mgr_id, (unsigned long)u->generation, (unsigned long)u->flags, be_bd(u),
                    (unsigned long)seen, remembered);
            unit_start_finish(req, remembered);
            return;
        }
    }
    orv_status_t st = orv_mgr_unit_check_live(req->mgr_unit);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: ~M not attempting unit_start for ~M generation ~lu (flags 0x~lx) (%s) because MC is not "
                "running: ~E\n",
                mc_id, &u->mgr_id, (unsigned long)u->generation, (unsigned long)u->flags, be_bd(u), st);
        unit_start_finish(req, st);
        return;
    }
    const orv_uint32_t sizing = u->log_sizing != nullptr ? u->log_sizing->realm_log_sizing : 0;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
            "mc: ~M attempting unit_start for ~M generation ~lu log sizing ~u(%s) (flags 0x~lx) (%s)\n", mc_id,
            &u->mgr_id, (unsigned long)u->generation, sizing, orv_rm_realm_log_sizing_to_string(sizing),
            (unsigned long)u->flags, be_bd(u));
    orv_sys_thread_yield();
    memset(&u->create_res, 0, sizeof(u->create_res));
    st = orv_mgr_unit_may_create_mgr(u->mgr_id, u->flags, u->log_sizing, u->mem_sizing, u->generation,
                                     u->creator_value, u->backup_mgr_id, &u->backup_addrs, req, 0, create_done,
                                     &u->create_res);
    if (st == ORV_E_IN_PROGRESS)
        return;
    if (st != ORV_OK)
        u->create_res.status = st;
    create_done(&u->create_res, req, 0);
}

void created_unit_stop_done(orv_status_t *status, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    orv_mgr_mc_req_unit_start_t *u = us(req);
    if (*status != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: failed creating ~M (~E) yet cannot stop it (~E)\n",
                &u->new_unit->mgr_id, u->create_status, *status);
        _orv_panic(ORV_FILE_LINE, "mc: cannot stop partially-created VSM");
    }
    unit_start_finish(req, u->create_status);
}

void create_done(orv_mgr_unit_result_t *result, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    orv_mgr_mc_req_unit_start_t *u = us(req);
    const orv_status_t st = result->status;
    if (st == ORV_E_MGR_UNIT_STOPPING && within_retry(u)) {
        u->retry_delay = {START_RETRY_SECS, 0};
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M delaying ~T before re-attempting unit_start for ~M\n",
                &req->mgr_unit->mgr_id, &u->retry_delay, &u->mgr_id);
        arm_retry(req);
        return;
    }
    /* The outcome is remembered for the id and generation; a success
     * clears what an older failure left (the status memory keeps or drops
     * the record by its status). */
    *u->status_rec = {u->mgr_id, u->generation, st, nullptr};
    orv_mgr_mc_unit_start_status_record(req->mgr_unit, &u->status_rec);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mc: ~M failed starting ~M generation ~lu: ~E\n",
                &req->mgr_unit->mgr_id, &u->mgr_id, (unsigned long)u->generation, st);
        unit_start_finish(req, st);
        return;
    }
    if (result->mgr_unit == nullptr)
        orv_assert_failed("new_mgr_unit != ((void *)0)", nullptr, ORV_FILE_LINE);
    u->new_unit = result->mgr_unit;
    result->mgr_unit = nullptr;
    const orv_mgr_type_t t = orv_mgr_id_to_type(u->new_unit->mgr_id);
    orv_mgr_type_lock_here(t);
    orv_status_t rc = orv_net_addr_array_copy(&u->new_unit->net_addrs, &u->new_addrs);
    if (rc != ORV_OK) {
        orv_mgr_type_unlock_here(t);
        u->create_status = rc;
        orv_status_t s = orv_mgr_unit_stop(u->new_unit, req, 0, created_unit_stop_done, &u->stop_status);
        if (s != ORV_E_IN_PROGRESS) {
            u->stop_status = s;
            created_unit_stop_done(&u->stop_status, req, 0);
        }
        return;
    }
    orv_mgr_state_t state;
    orv_mgr_unit_state_fill(u->new_unit, &state);
    rc = orv_mgr_state_t_dup_simple(&state, &u->state);
    if (rc != ORV_OK) {
        memset(&u->state, 0, sizeof(u->state));
        orv_mgr_type_unlock_here(t);
        unit_start_finish(req, rc);
        return;
    }
    u->have_state = ORV_TRUE;
    orv_mgr_type_unlock_here(t);
    auto *res = static_cast<orv_mc_unit_start_rpc_res_v1_t *>(u->res);
    res->addrs = u->new_addrs;
    res->state = u->state;
    unit_start_finish(req, ORV_OK);
}

/* The started unit's one line with every address (and the backup's);
 * the counts alone when the line cannot be built. */
void log_started(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_unit_start_t *u = us(req);
    const size_t size = (size_t)(u->backup_addrs.size + u->new_addrs.size) * 1024 + 1536;
    char *line = static_cast<char *>(orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN));
    bool fits = line != nullptr;
    size_t at = 0;
    auto put = [&](const char *fmt, auto... v) {
        if (fits && _orv_sprintf(ORV_FILE_LINE, line + at, size - at, fmt, v...) != ORV_OK)
            fits = false;
        if (fits)
            at += strlen(line + at);
    };
    put("mc: ~M completed unit_start for ~M (~p) at:", &req->mgr_unit->mgr_id, &u->mgr_id, (void *)u->new_unit);
    for (orv_rpc_arrdim_t i = 0; i < u->new_addrs.size; i++)
        put(" ~N", &u->new_addrs.data[i]);
    if (u->backup_mgr_id != 0 && u->backup_addrs.size != 0) {
        put(" backup ~M at:", &u->backup_mgr_id);
        for (orv_rpc_arrdim_t i = 0; i < u->backup_addrs.size; i++)
            put(" ~N", &u->backup_addrs.data[i]);
    }
    put("\n");
    if (fits)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "%s", line);
    else
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "mc: ~M completed unit_start for ~M (~p) with ~u addresses, backup ~M (~u addresses)\n",
                &req->mgr_unit->mgr_id, &u->mgr_id, (void *)u->new_unit, u->new_addrs.size, &u->backup_mgr_id,
                u->backup_addrs.size);
    if (line != nullptr)
        orv_free(line, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_mgr_mc_req_unit_stop_t *ust(orv_mgr_mc_req_t *req) { return &req->u.unit_stop; }

void unit_stop_done(orv_status_t *status, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_STOP, "orv_mgr_mc_unit_stop");
    if (*status == ORV_OK)
        orv_mgr_unit_release_p(&ust(req)->unit);
    orv_mgr_mc_svr_done(&req, *status);
}

} // namespace

orv_status_t orv_mgr_mc_unit_start_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_unit_start_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_unit_start_t *u = us(req);
    req->rm_db_serial[0] = a->configdb_serial.hi;
    req->rm_db_serial[1] = a->configdb_serial.lo;
    u->mgr_id = a->mgr_id;
    u->generation = a->generation;
    u->creator_value = a->value64;
    u->check_generation = a->check_generation;
    u->backup_mgr_id = a->backup_mgr_id;
    u->flags = a->flags;
    u->log_sizing = &a->log_sizing;
    u->mem_sizing = &a->mem_sizing;
    u->create_status = ORV_E_MC_INTERNAL;
    return orv_net_addr_array_copy(&a->backup_addrs, &u->backup_addrs);
}

orv_status_t orv_mgr_mc_unit_start(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_START, "orv_mgr_mc_unit_start");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK) {
        orv_mgr_mc_svr_done(&req, st);
        return st;
    }
    orv_mgr_mc_req_unit_start_t *u = us(req);
    const orv_uint32_t sizing = u->log_sizing->realm_log_sizing;
    if (u->backup_addrs.size != 0)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "mc: ~M received unit_start for ~M generation ~lu (check_generation ~lu) (log_sizing ~u(%s)) (BE, "
                "addrs.size=~u, first addr is ~N)\n",
                &req->mgr_unit->mgr_id, &u->mgr_id, (unsigned long)u->generation, (unsigned long)u->check_generation,
                sizing, orv_rm_realm_log_sizing_to_string(sizing), u->backup_addrs.size, &u->backup_addrs.data[0]);
    else
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "mc: ~M received unit_start for ~M generation ~lu (check_generation ~lu) (log_sizing ~u(%s)) (BD)\n",
                &req->mgr_unit->mgr_id, &u->mgr_id, (unsigned long)u->generation, (unsigned long)u->check_generation,
                sizing, orv_rm_realm_log_sizing_to_string(sizing));
    u->start_time = run_now();
    backup_stop_stage(req);
    return ORV_E_IN_PROGRESS;
}

void orv_mgr_mc_unit_start_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_START, "orv_mgr_mc_unit_start_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_unit_start_t *u = us(req);
    if (u->have_state)
        orv_mgr_state_t_free(&u->state);
    u->have_state = ORV_FALSE;
    if (req->final_status != ORV_OK) {
        if (req->mgr_unit != nullptr)
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M completed unit_start for ~M generation ~lu, status ~E\n",
                    &req->mgr_unit->mgr_id, &u->mgr_id, (unsigned long)u->generation, req->final_status);
    } else if (req->mgr_unit != nullptr && u->new_unit != nullptr) {
        log_started(req);
    }
    if (u->new_unit != nullptr)
        orv_mgr_unit_release_p(&u->new_unit);
    if (u->status_rec != nullptr) {
        orv_free(u->status_rec, sizeof(*u->status_rec), ORV_MEM_POOL_ID__ORV_MAIN);
        u->status_rec = nullptr;
    }
    orv_net_addr_array_copy_free(&u->new_addrs);
    orv_net_addr_array_copy_free(&u->backup_addrs);
}

orv_status_t orv_mgr_mc_unit_stop(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_STOP, "orv_mgr_mc_unit_stop");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    orv_mgr_mc_req_unit_stop_t *u = ust(req);
    if (st == ORV_OK) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M received unit_stop for ~M\n", &req->mgr_unit->mgr_id,
                &u->mgr_id);
        st = orv_mgr_unit_get_or_stopping(u->mgr_id, &u->unit);
    }
    if (st == ORV_OK && (u->unit->flags & ORV_MGR_UNIT_F_BACKUP) != 0) {
        orv_mgr_unit_release_p(&u->unit);
        st = ORV_E_MGR_VSM_IS_BACKUP; /* backups are stopped by backup_disable */
    }
    if (st == ORV_OK && u->unit == req->mgr_unit) {
        /* Its stop would wait for this very request to end. */
        orv_mgr_unit_release_p(&u->unit);
        st = ORV_E_MC_WRONG_TYPE;
    }
    if (st != ORV_OK) {
        orv_mgr_mc_svr_done(&req, st);
        return st;
    }
    st = orv_mgr_unit_stop(u->unit, req, 0, unit_stop_done, &u->stop_status);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    u->stop_status = st;
    unit_stop_done(&u->stop_status, req, 0);
    return st;
}

void orv_mgr_mc_unit_stop_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_STOP, "orv_mgr_mc_unit_stop_rpc_v1_svr_done_cleanup");
    if (req->final_status == ORV_E_MGR_EVAL_IN_PROGRESS)
        orv_assert_failed("req->final_status != (((orv_status_t)6300) + 1)", nullptr, ORV_FILE_LINE);
    if (ust(req)->unit != nullptr)
        orv_mgr_unit_release_p(&ust(req)->unit);
    if (req->mgr_unit != nullptr)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M completed unit_stop for ~M, status ~E\n", &req->mgr_unit->mgr_id,
                &ust(req)->mgr_id, req->final_status);
}

orv_status_t orv_mgr_mc_unit_query(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_QUERY, "orv_mgr_mc_unit_query");
    orv_mgr_mc_req_unit_query_t *u = &req->u.unit_query;
    const orv_mgr_type_t t = orv_mgr_id_to_type(req->mgr_unit->mgr_id);
    orv_mgr_type_lock_here(t);
    orv_mgr_state_t state;
    orv_mgr_unit_state_fill(req->mgr_unit, &state);
    orv_status_t st = orv_mgr_state_t_dup_simple(&state, &u->state);
    orv_mgr_type_unlock_here(t);
    if (st != ORV_OK) {
        memset(&u->state, 0, sizeof(u->state));
    } else {
        u->have_state = ORV_TRUE;
        static_cast<orv_mc_unit_query_rpc_res_v1_t *>(u->res)->state = u->state;
    }
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

void orv_mgr_mc_unit_query_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_UNIT_QUERY, "orv_mgr_mc_unit_query_rpc_v1_svr_done_cleanup");
    if (req->u.unit_query.have_state)
        orv_mgr_state_t_free(&req->u.unit_query.state);
    req->u.unit_query.have_state = ORV_FALSE;
}

orv_status_t orv_mgr_mc_query(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_QUERY, "orv_mgr_mc_query");
    orv_mgr_mc_req_query_t *u = &req->u.query;
    orv_mgr_type_lock_all();
    orv_mgr_unit_t *mc = req->mgr_unit->mc_unit;
    orv_status_t st = mc == nullptr ? ORV_E_MGR_NOT_HERE : orv_mgr_mc_recompute_owned(mc);
    if (st == ORV_OK) {
        orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
        if ((st = orv_mgr_state_arr_a_dup_simple(&rec->f.active, &u->active)) != ORV_OK) {
            memset(&u->active, 0, sizeof(u->active));
        } else if ((st = orv_mgr_state_arr_a_dup_simple(&rec->f.backup, &u->backup)) != ORV_OK) {
            memset(&u->backup, 0, sizeof(u->backup));
        } else {
            auto *res = static_cast<orv_mc_query_rpc_res_v1_t *>(u->res);
            res->mc_start_time = rec->f.start_time;
            res->active = u->active;
            res->backup = u->backup;
        }
    }
    orv_mgr_type_unlock_all();
    if (st == ORV_OK) {
        /* The serial keeps its own lock (one of the type locks). */
        auto *res = static_cast<orv_mc_query_rpc_res_v1_t *>(u->res);
        orv_mgr_unit_get_last_cmd_serial(&res->configdb_serial.hi, &res->configdb_serial.lo);
    }
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

void orv_mgr_mc_query_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_QUERY, "orv_mgr_mc_query_rpc_v1_svr_done_cleanup");
    orv_mgr_state_arr_a_free(&req->u.query.active);
    orv_mgr_state_arr_a_free(&req->u.query.backup);
    memset(&req->u.query.active, 0, sizeof(req->u.query.active));
    memset(&req->u.query.backup, 0, sizeof(req->u.query.backup));
}

orv_status_t orv_mgr_mc_system_stop(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_SYSTEM_STOP, "orv_mgr_mc_system_stop");
    orv_timespec_t t;
    orv_gettime_mono(&t);
    orv_status_t st = ORV_OK;
    if (req->requestor.type == ORV_IDENTITY_TYPE_MGR_ID) {
        if (orv_mgr_id_to_type(req->requestor.u.mgr_id) != 1)
            st = ORV_E_MC_PERMISSION_DENIED;
        else
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: remote system_stop received from ~M at ~T / %s:%d\n",
                    &req->requestor.u.mgr_id, &t, ORV_FILE_LINE);
    } else {
        st = orv_id_requestor_has_special_roles(0, ORV_ID_ROLE_ADMIN, req->rpc_req, &req->u.system_stop.roles);
        if (st == ORV_OK && (req->u.system_stop.roles.roles & ORV_ID_ROLE_ADMIN) == 0)
            st = ORV_E_MC_PERMISSION_DENIED;
        if (st == ORV_OK)
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: system stop at ~T / %s:%d\n", &t, ORV_FILE_LINE);
    }
    if (st == ORV_OK)
        orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_SYSTEM_STOP,
                                 *static_cast<const orv_mgr_id_t *>(req->args), ORV_OK);
    /* The request ends before the front end's stop, so that the process's
     * teardown does not race its reply and the end of its operation. */
    orv_mgr_mc_svr_done(&req, st);
    if (st == ORV_OK)
        orv_mgr_fe_stop();
    return st;
}

void orv_mgr_mc_system_stop_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_SYSTEM_STOP, "orv_mgr_mc_system_stop_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_metalog_read(orv_mgr_mc_req_t *req)
{
    ORV_ASSERT(req->req_type == ORV_MGR_MC_REQ_METALOG_READ);
    ORV_ASSERT(req->req_version == 1);
    auto *a = static_cast<orv_mc_metalog_read_rpc_args_v1_t *>(req->args);
    orv_mgr_mc_req_metalog_read_t *u = &req->u.metalog_read;
    orv_mgr_unit_t *unit = nullptr;
    orv_status_t st = orv_mgr_rpc_start_sync(ORV_FILE_LINE, 0, a->mgr_id, 0, nullptr, nullptr, &unit);
    if (st == ORV_OK) {
        ORV_ASSERT(unit->mgr_id == a->mgr_id);
        orv_mgr_ops_t *ops = nullptr;
        st = orv_mgr_ops_get(orv_mgr_id_to_type(a->mgr_id), &ops);
        if (st == ORV_OK) {
            if (ops->ops.mgr_op_metalog_read != nullptr) {
                st = ops->ops.mgr_op_metalog_read(unit, a, req);
            } else {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "mc: orv_mgr_mc_metalog_read: no metalog_read function defined for mgr_id ~M\n", &a->mgr_id);
                st = ORV_E_MC_INTERNAL;
            }
            orv_mgr_ops_release(ops);
        }
        if (st == ORV_E_IN_PROGRESS)
            return st; /* the type finishes the request itself */
        auto *res = static_cast<orv_mc_metalog_read_rpc_res_v1_t *>(u->res);
        res->records = u->records;
        res->read_res = u->value;
        orv_mgr_rpc_stop(&unit, nullptr, nullptr, nullptr, st == ORV_OK, ORV_FILE_LINE);
    }
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

void orv_mgr_mc_metalog_read_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_METALOG_READ, "orv_mgr_mc_metalog_read_rpc_v1_svr_done_cleanup");
    orv_metalog_record_batch_a *r = &req->u.metalog_read.records;
    if (r->data != nullptr)
        orv_metalog_record_batch_a_free(r);
    memset(r, 0, sizeof(*r));
}
