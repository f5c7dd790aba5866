/*
 * Operations in flight, the stop of a unit and its teardown (see
 * orv_mgr_unit_op.h). Every list is taken out of the unit (its field
 * cleared) under the type lock before it fires without that lock, so no
 * list fires twice; the decrement of ops_in_flight to 0 and the decision
 * to finish the stop happen under one holding of the lock, so exactly one
 * caller (the stop or the last operation to end) finishes it.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_hash.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"

namespace {

enum list_kind { PRE_STOP, STOP, POST_STOP, SHUTDOWN };

struct list_row {
    const char *name;
    orv_uint32_t ev_begin, ev_end;
    const orv_bool_t *verbose;
};
const list_row list_rows[] = {
    {"pre_stop_list", ORV_MGR_TRACE_UNIT_PRE_STOP_BEGIN, ORV_MGR_TRACE_UNIT_PRE_STOP_END, &orv_mgr_unit_stop_verbose},
    {"stop_list", ORV_MGR_TRACE_UNIT_STOP_BEGIN, ORV_MGR_TRACE_UNIT_STOP_END, &orv_mgr_unit_stop_verbose},
    {"post_stop_list", ORV_MGR_TRACE_UNIT_POST_STOP_BEGIN, ORV_MGR_TRACE_UNIT_POST_STOP_END,
     &orv_mgr_unit_stop_verbose},
    {"shutdown_list", ORV_MGR_TRACE_UNIT_SHUTDOWN_BEGIN, ORV_MGR_TRACE_UNIT_SHUTDOWN_END,
     &orv_mgr_unit_shutdown_verbose},
};

orv_mgr_type_t stop_type_of(const orv_mgr_unit_t *u) { return orv_mgr_id_to_type(u->mgr_id); }

orv_shutdown_list_t *take(orv_shutdown_list_t **slp)
{
    orv_shutdown_list_t *sl = *slp;
    *slp = nullptr;
    return sl;
}

bool list_empty(orv_shutdown_list_t *sl)
{
    orv_spinlock_lock(&sl->spinlock);
    bool empty = sl->ent_list == nullptr;
    orv_spinlock_unlock(&sl->spinlock);
    return empty;
}

/* Fires a list taken out of the unit (no lock held). An empty list is
 * traced and destroyed, without log lines. */
void fire(orv_mgr_unit_t *u, orv_mgr_id_t id, orv_shutdown_list_t *sl, list_kind kind, orv_int32_t in_flight,
          int line)
{
    if (sl == nullptr)
        return;
    if (list_empty(sl)) {
        orv_mgr_trace_unit_event((orv_uint32_t)line, ORV_MGR_TRACE_UNIT_SHUTDOWN_LIST_EMPTY, id, ORV_OK);
        orv_shutdown_list_destroy(sl, 0);
        return;
    }
    const list_row &r = list_rows[kind];
    orv_timespec_t t;
    orv_gettime_no_unique(&t);
    if (kind == SHUTDOWN)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr: fire shutdown_list (~p) for ~M (~p) at ~T (line %d)\n", sl, &id, u,
                &t, line);
    else
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr: fire %s (~p) for ~M (~p) at ~T (ops_in_flight ~u) (line %d)\n",
                r.name, sl, &id, u, &t, (orv_uint32_t)in_flight, line);
    orv_mgr_trace_unit_event((orv_uint32_t)line, r.ev_begin, id, ORV_OK);
    orv_mgr_unit_fire_list(id, sl, *r.verbose);
    orv_gettime_no_unique(&t);
    if (kind == SHUTDOWN)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: shutdown_list (~p) done firing for ~M (~p) at ~T\n", sl, &id, u,
                &t);
    else
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                "mgr: done firing %s (~p) for ~M (~p) at ~T (ops_in_flight ~u) (line %d)\n", r.name, sl, &id, u, &t,
                (orv_uint32_t)in_flight, line);
    orv_mgr_trace_unit_event((orv_uint32_t)line, r.ev_end, id, ORV_OK);
}

bool state_is_live(orv_mgr_unit_state_t s)
{
    return s != ORV_MGR_UNIT_STATE_BOGUS && s != ORV_MGR_UNIT_STATE_PLACEHOLDER && s != ORV_MGR_UNIT_STATE_FREE;
}

void stats_begin(orv_opstat_t *stats, orv_timer_cc64_t *timer)
{
    if (stats == nullptr && timer == nullptr)
        return;
    orv_mutex_lock(&orv_mgr_unit_dataset_lock);
    orv_opstat_begin_op(timer, stats);
    orv_mutex_unlock(&orv_mgr_unit_dataset_lock);
}

void stop_done_dispatched(void *arg1, void *)
{
    auto *op = static_cast<orv_mgr_unit_op_t *>(arg1);
    auto done = op->u.stop.done;
    orv_status_t *status = op->u.stop.status;
    void *user_data = op->u.stop.user_data;
    orv_uint64_t user_value = op->u.stop.user_value;
    orv_mgr_unit_op_put(op);
    done(status, user_data, user_value);
}

/* Frees the record of a unit whose last reference went (no lock held). */
void unit_free(orv_mgr_unit_t *u)
{
    orv_mgr_type_t type = stop_type_of(u);
    orv_mgr_type_lock_here(type);
    ORV_ASSERT(u->state != ORV_MGR_UNIT_STATE_FREE && u->state != ORV_MGR_UNIT_STATE_BOGUS);
    ORV_ASSERT(u->refcnt == 0 && u->ops_in_flight == 0);
    ORV_ASSERT(u->create_op == nullptr && u->stop_op == nullptr && u->mgr_specific_data == nullptr);
    ORV_ASSERT(u->shutdown_list == nullptr && u->pre_stop_list == nullptr && u->stop_list == nullptr &&
               u->post_stop_list == nullptr && u->finalize_list == nullptr);
    orv_mgr_unit_t *mc = u->mc_unit;
    if (mc != nullptr) {
        ORV_ASSERT(mc != u || type == ORV_MGR_TYPE_MCTRL);
        if (u->mc_next != nullptr) {
            u->mc_prev->mc_next = u->mc_next;
            u->mc_next->mc_prev = u->mc_prev;
        }
        u->mc_prev = u->mc_next = nullptr;
        u->mc_unit = nullptr;
        if (mc == u)
            mc = nullptr; /* the controller holds no reference on itself */
    }
    if (orv_mgr_controller == u)
        orv_mgr_controller = nullptr;
    if (u->flags & ORV_MGR_UNIT_F_HASHED)
        orv_mgr_unit_hash_remove(u);
    orv_mgr_unit_stopping_ring_remove(u);
    u->flags &= ~(ORV_MGR_UNIT_F_MC_STOP | ORV_MGR_UNIT_F_CREATE_FLAG1 | ORV_MGR_UNIT_F_BACKUP);
    ORV_ASSERT(u->flags == 0);
    orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_FREE, __LINE__);
    u->freed_id = u->mgr_id;
    u->mgr_id = 0;
    u->creator_value = 0;
    u->freed_generation = u->generation;
    u->generation = 0;
    orv_net_addr_array_copy_free(&u->net_addrs);
    orv_net_addr_array_copy_free(&u->backup_addrs);
    u->backup_mgr_id = 0;
    orv_freelist_put(orv_mgr_unit_freelist, u);
    orv_mgr_type_unlock_here(type);
    if (mc != nullptr)
        orv_mgr_unit_release(mc);
}

} // namespace

void orv_mgr_unit_fire_list(orv_mgr_id_t, orv_shutdown_list_t *sl, orv_bool_t verbose)
{
    orv_trace_flush_all();
    ORV_ASSERT(orv_mgr_unit_initted());
    orv_shutdown_list_run(sl, orv_mgr_unit_list_verbose(verbose));
    orv_trace_flush_all();
}

namespace {

orv_status_t start_on_unit(orv_mgr_unit_t *u, orv_opstat_t *stats, orv_timer_cc64_t *timer, bool held,
                           const char *file, int line)
{
    orv_mgr_type_t type = stop_type_of(u);
    orv_mgr_type_lock_here(type);
    if (held && u->refcnt <= 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mgr: orv_mgr_rpc_start_on_mgr_unit() invoked on ~M (~p) with refcnt %d from %s:%d ~S\n", &u->mgr_id,
                u, u->refcnt, file, line, 1);
        orv_panic("mgr: orv_mgr_rpc_start_on_mgr_unit() invoked without a reference held");
    }
    orv_status_t st = ORV_E_MGR_UNIT_ILLEGAL_STATE;
    if (u->state == ORV_MGR_UNIT_STATE_RUN && !(u->flags & ORV_MGR_UNIT_F_BACKUP)) {
        u->refcnt++;
        u->ops_in_flight++;
        stats_begin(stats, timer);
        st = ORV_OK;
    }
    orv_mgr_type_unlock_here(type);
    return st;
}

} // namespace

orv_status_t orv_mgr_rpc_start_on_mgr_unit(orv_mgr_unit_t *u, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                                           const char *file, int line)
{
    return start_on_unit(u, stats, timer, true, file, line);
}

orv_status_t orv_mgr_rpc_start_on_mgr_unit_unheld(orv_mgr_unit_t *u, const char *file, int line)
{
    return start_on_unit(u, nullptr, nullptr, false, file, line);
}

void orv_mgr_unit_pend_starts_answer(orv_mgr_unit_t *u, orv_bool_t fail_all)
{
    orv_mgr_type_t type = stop_type_of(u);
    while (orv_mgr_unit_op_t *op = u->pend_start) {
        u->pend_start = op->u.start.next;
        if (u->pend_start == nullptr) {
            ORV_ASSERT(u->pend_start_tail == op);
            u->pend_start_tail = nullptr;
        }
        orv_status_t st;
        if (fail_all || (u->flags & ORV_MGR_UNIT_F_BACKUP))
            st = ORV_E_MGR_NOT_HERE;
        else if (u->state == ORV_MGR_UNIT_STATE_RUN) {
            u->ops_in_flight++;
            stats_begin(op->u.start.stats, op->u.start.timer);
            st = ORV_OK;
        } else
            st = ORV_E_MGR_UNIT_ILLEGAL_STATE;
        orv_mgr_unit_result_t *res = op->u.start.result;
        res->status = st;
        res->mgr_unit = st == ORV_OK ? u : nullptr;
        op->u.start.done_flag = 1;
        orv_mgr_type_unlock_here(type);
        if (st != ORV_OK)
            orv_mgr_unit_release(u); /* the start's reference */
        op->u.start.done(res, op->u.start.user_data, op->u.start.user_value);
        orv_mgr_unit_op_put(op);
        orv_mgr_type_lock_here(type);
    }
}

void orv_mgr_unit_stop_finish(orv_mgr_unit_t *u)
{
    orv_mgr_type_t type = stop_type_of(u);
    orv_mgr_id_t id = u->mgr_id;
    orv_mgr_type_lock_here(type);
    ORV_ASSERT(u->ops_in_flight == 0);
    ORV_ASSERT(u->state != ORV_MGR_UNIT_STATE_CREATE && u->state != ORV_MGR_UNIT_STATE_RUN);
    orv_mgr_unit_pend_starts_answer(u, ORV_TRUE);
    orv_shutdown_list_t *pre = take(&u->pre_stop_list);
    orv_shutdown_list_t *stop = take(&u->stop_list);
    orv_shutdown_list_t *post = take(&u->post_stop_list);
    orv_mgr_type_unlock_here(type);
    fire(u, id, pre, PRE_STOP, 0, __LINE__);
    fire(u, id, stop, STOP, 0, __LINE__);
    fire(u, id, post, POST_STOP, 0, __LINE__);

    orv_mgr_type_lock_here(type);
    if (u->state == ORV_MGR_UNIT_STATE_STOP)
        orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_DESTROY, __LINE__);
    orv_mgr_unit_op_t *op = u->stop_op;
    u->stop_op = nullptr;
    if (op == nullptr) {
        orv_mgr_type_unlock_here(type);
        return;
    }
    *op->u.stop.status = ORV_OK;
    if (op->u.stop.done != nullptr) {
        orv_mgr_type_unlock_here(type);
        orv_sock_alt_dispatch_noalloc(&op->u.stop.dispatch, stop_done_dispatched, op, nullptr);
        return;
    }
    op->u.stop.done_flag = 1;
    orv_mgr_type_cond_signal(type, &op->cond);
    orv_mgr_type_unlock_here(type);
}

void orv_mgr_unit_stop_begin(orv_mgr_unit_t *u, orv_mgr_unit_op_t *op)
{
    orv_mgr_type_t type = stop_type_of(u);
    orv_mgr_id_t id = u->mgr_id;
    orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_STOP, __LINE__);
    if (u->flags & ORV_MGR_UNIT_F_HASHED) {
        orv_mgr_unit_hash_remove(u);
        orv_mgr_unit_stopping_ring_add(u);
    }
    ORV_ASSERT(u->flags & ORV_MGR_UNIT_F_STOPPING);
    ORV_ASSERT(u->stop_op == nullptr);
    u->ops_in_flight++;
    u->refcnt++;
    u->stop_op = op;
    orv_shutdown_list_t *pre = take(&u->pre_stop_list);
    orv_int32_t in_flight = u->ops_in_flight;
    orv_mgr_type_unlock_here(type);
    fire(u, id, pre, PRE_STOP, in_flight, __LINE__);

    orv_mgr_type_lock_here(type);
    ORV_ASSERT(u->ops_in_flight > 0);
    if (--u->ops_in_flight == 0) {
        orv_shutdown_list_t *stop = take(&u->stop_list);
        orv_mgr_type_unlock_here(type);
        fire(u, id, stop, STOP, 0, __LINE__);
        orv_mgr_unit_stop_finish(u);
    } else
        orv_mgr_type_unlock_here(type);
    /* The last use of the unit and its type: a done procedure queued above
     * may already have dropped the caller's reference, making this one the
     * last, after which the type may be deregistered and its table freed. */
    orv_mgr_unit_release(u); /* the stop's own reference */
}

void orv_mgr_rpc_stop_norelease(orv_mgr_unit_t *u, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                                const orv_mgr_rpc_prov_stats_t *prov, orv_bool_t success)
{
    if (!orv_mgr_unit_initted())
        orv_panic("mgr: orv_mgr_unit module not initialized in orv_mgr_rpc_stop_norelease()");
    orv_mgr_type_t type = stop_type_of(u);
    orv_mgr_id_t id = u->mgr_id;
    orv_mgr_type_lock_here(type);
    if (stats != nullptr) {
        orv_mutex_lock(&orv_mgr_unit_dataset_lock);
        orv_opstat_end_op(timer, stats, success);
        if (prov != nullptr) {
            *prov->ops_ended += 1;
            *prov->op_counts += 1;
            if (timer != nullptr && orv_timer_cycles_per_sec_64 != 0)
                *prov->elapsed_ns += (orv_uint64_t)((unsigned __int128)(timer->end.cc - timer->start.cc) *
                                                    1000000000u / orv_timer_cycles_per_sec_64);
        }
        orv_mutex_unlock(&orv_mgr_unit_dataset_lock);
    }
    ORV_ASSERT(u->ops_in_flight > 0);
    if (--u->ops_in_flight == 0 && u->state != ORV_MGR_UNIT_STATE_CREATE && u->state != ORV_MGR_UNIT_STATE_RUN) {
        orv_shutdown_list_t *pre = take(&u->pre_stop_list);
        orv_shutdown_list_t *stop = take(&u->stop_list);
        orv_mgr_type_unlock_here(type);
        fire(u, id, pre, PRE_STOP, 0, __LINE__);
        fire(u, id, stop, STOP, 0, __LINE__);
        orv_mgr_unit_stop_finish(u);
        return;
    }
    orv_mgr_type_unlock_here(type);
}

void orv_mgr_rpc_stop(orv_mgr_unit_t **unitp, orv_opstat_t *stats, orv_timer_cc64_t *timer,
                      const orv_mgr_rpc_prov_stats_t *prov, orv_bool_t success, const char *file, int line)
{
    orv_mgr_unit_t *u = *unitp;
    *unitp = nullptr;
    orv_mgr_rpc_stop_norelease(u, stats, timer, prov, success);
    _orv_mgr_unit_release(u, file, line);
}

orv_status_t orv_mgr_unit_stop(orv_mgr_unit_t *u, void *user_data, orv_uint64_t user_value,
                               orv_mgr_unit_stop_done_proc_t done, orv_status_t *status)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_type_t type = stop_type_of(u);
    *status = ORV_E_MGR_EVAL_IN_PROGRESS;
    orv_mgr_unit_op_t *op = orv_mgr_unit_op_get();
    if (op == nullptr)
        return ORV_E_NOMEM;
    op->u.stop.mgr_unit = u;
    op->u.stop.user_data = user_data;
    op->u.stop.user_value = user_value;
    op->u.stop.done = done;
    op->u.stop.status = status;

    orv_mgr_type_lock_here(type);
    ORV_ASSERT(u->refcnt > 0);
    orv_status_t st = ORV_E_IN_PROGRESS;
    if (u->state == ORV_MGR_UNIT_STATE_STOP || u->stop_op != nullptr)
        st = ORV_E_MGR_UNIT_STOPPING;
    else if (u->state == ORV_MGR_UNIT_STATE_CREATE)
        u->stop_op = op; /* begins when the creation ends */
    else if (u->state != ORV_MGR_UNIT_STATE_RUN)
        st = ORV_E_MGR_UNIT_ILLEGAL_STATE;
    if (st != ORV_E_IN_PROGRESS) {
        orv_mgr_type_unlock_here(type);
        orv_mgr_unit_op_put(op);
        *status = st;
        return st;
    }
    if (u->state == ORV_MGR_UNIT_STATE_RUN) {
        orv_mgr_unit_stop_begin(u, op);
        if (done != nullptr)
            return ORV_E_IN_PROGRESS; /* the caller's reference may be gone with the done procedure */
        orv_mgr_type_lock_here(type); /* without one, the caller's reference keeps the unit */
    } else if (done != nullptr) {
        orv_mgr_type_unlock_here(type);
        return ORV_E_IN_PROGRESS;
    }
    while (!op->u.stop.done_flag)
        orv_mgr_type_cond_wait(ORV_FILE_LINE, type, &op->cond);
    orv_mgr_type_unlock_here(type);
    orv_mgr_unit_op_put(op);
    return *status;
}

void _orv_mgr_unit_release(orv_mgr_unit_t *u, const char *, int)
{
    if (!orv_mgr_unit_initted())
        orv_panic("mgr: orv_mgr_unit module not initialized in _orv_mgr_unit_release()");
    orv_mgr_type_t type = stop_type_of(u);
    orv_mgr_id_t id = u->mgr_id;
    orv_mgr_type_lock_here(type);
    ORV_ASSERT(state_is_live(u->state));
    ORV_ASSERT(u->refcnt > 0);
    if (--u->refcnt != 0) {
        orv_mgr_type_unlock_here(type);
        return;
    }
    ORV_ASSERT(u->ops_in_flight == 0);
    if (u->state == ORV_MGR_UNIT_STATE_RUN) {
        orv_mgr_type_unlock_here(type);
        return;
    }
    ORV_ASSERT(u->state == ORV_MGR_UNIT_STATE_DESTROY || u->state == ORV_MGR_UNIT_STATE_CREATE_FAIL);
    orv_shutdown_list_t *shutdown = take(&u->shutdown_list);
    orv_shutdown_list_t *finalize = take(&u->finalize_list);
    if (u->flags & ORV_MGR_UNIT_F_HASHED) {
        orv_mgr_unit_hash_remove(u);
        orv_mgr_unit_stopping_ring_add(u);
    }
    orv_mgr_type_unlock_here(type);
    fire(u, id, shutdown, SHUTDOWN, 0, __LINE__);
    unit_free(u);
    if (finalize != nullptr) {
        if (list_empty(finalize)) {
            orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_UNIT_SHUTDOWN_LIST_EMPTY, id, ORV_OK);
            orv_shutdown_list_destroy(finalize, 0);
        } else
            orv_mgr_unit_fire_list(id, finalize, orv_mgr_unit_finalize_verbose);
    }
    orv_mgr_ops_dec_mgr_cnt(type);
}

void _orv_mgr_unit_release_p(orv_mgr_unit_t **unitp, const char *file, int line)
{
    ORV_ASSERT(unitp != nullptr && *unitp != nullptr);
    orv_mgr_unit_t *u = *unitp;
    *unitp = nullptr;
    _orv_mgr_unit_release(u, file, line);
}

void orv_mgr_unit_release_proc(void *unit)
{
    ORV_ASSERT(unit != nullptr);
    _orv_mgr_unit_release(static_cast<orv_mgr_unit_t *>(unit), __FILE__, __LINE__);
}
