/*
 * The manager-controller request pool (see the header). The pool is a
 * non-growing freelist of four records, so a fifth request is refused
 * rather than allocated: the controller's work is bounded by design.
 */
#include "mgr/common/orv_mgr_mc_req.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"

orv_mc_op_stats_t orv_mgr_mc_op_stats;

namespace {

orv_mutex_t req_lock;
orv_cond_t orv_mgr_mc_request_cond;
orv_freelist_t *orv_mgr_mc_request_freelist;
orv_uint32_t orv_mgr_mc_reqs_in_flight;
orv_bool_t closing;

void op_stats_marshall(void *in, void *out)
{
    orv_mc_op_stats_t_marshall(static_cast<const orv_mc_op_stats_t *>(in), static_cast<orv_otw_t *>(out));
}

/* Resets every operation's counters; operations in flight stay started. */
void op_stats_reset(void *data, size_t)
{
    auto *ops = reinterpret_cast<orv_opstat_t *>(data);
    for (size_t i = 0; i < ORV_MGR_MC_OP_STATS_SIZE / sizeof(orv_opstat_t); i++)
        orv_opstat_reset(&ops[i]);
}

void request_shutdown(void *)
{
    orv_mutex_lock(&req_lock);
    closing = ORV_TRUE;
    while (orv_mgr_mc_reqs_in_flight != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: waiting for ~u inflight mc requests to complete.\n",
                orv_mgr_mc_reqs_in_flight);
        orv_cond_wait(&orv_mgr_mc_request_cond, &req_lock);
    }
    orv_mutex_unlock(&req_lock);
}

} // namespace

orv_status_t orv_mgr_mc_request_init(orv_shutdown_list_t *sl)
{
    static_assert(sizeof(orv_opstat_t) * 20 == ORV_MGR_MC_OP_STATS_SIZE);
    memset(&orv_mgr_mc_op_stats, 0, sizeof(orv_mgr_mc_op_stats));
    orv_debug_data_marshalling_proc_t get, set;
    get.void_proc = op_stats_marshall;
    set.void_proc = nullptr;
    _orv_debug_data_fixed_register_warn("mgr", ORV_FILE_LINE, "orv_mgr_mc_op_stats", &orv_mgr_mc_op_stats,
                                        ORV_MGR_MC_OP_STATS_SIZE, ORV_MGR_MC_OP_STATS_SIZE, &orv_mgr_unit_dataset_lock,
                                        ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE, get, set, op_stats_reset, sl);
    orv_status_t st;
    if ((st = orv_mutex_init_on_shutdown_list(&req_lock, sl)) != ORV_OK ||
        (st = orv_cond_init_on_shutdown_list(&orv_mgr_mc_request_cond, sl)) != ORV_OK)
        return st;
    orv_mgr_mc_reqs_in_flight = 0;
    if (orv_freelist_create(ORV_FREELIST_FLAG_NO_GROW, ORV_MGR_MC_REQ_ITEM_SIZE, 4, 4, ORV_MEM_POOL_ID__ORV_MAIN,
                            nullptr, nullptr, nullptr, 0, &orv_mgr_mc_request_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((st = orv_shutdown_freelist(sl, nullptr, &orv_mgr_mc_request_freelist)) != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn("mc", ORV_FILE_LINE, orv_mgr_mc_request_freelist,
                                                      "orv_mgr_mc_request_freelist", sl);
    closing = ORV_FALSE;
    return orv_shutdown_proc(sl, nullptr, request_shutdown, nullptr);
}

orv_status_t orv_mgr_mc_request_get(orv_mgr_mc_req_t **req_out)
{
    orv_mutex_lock(&req_lock);
    if (closing) {
        orv_mutex_unlock(&req_lock);
        return ORV_E_MC_NOT_LOCAL;
    }
    orv_mgr_mc_reqs_in_flight++;
    auto *req = static_cast<orv_mgr_mc_req_t *>(orv_freelist_get(orv_mgr_mc_request_freelist));
    if (req == nullptr) {
        orv_mgr_mc_reqs_in_flight--;
        orv_mutex_unlock(&req_lock);
        return ORV_E_NOMEM;
    }
    orv_mutex_unlock(&req_lock);
    memset(req, 0, sizeof(*req));
    req->final_status = ORV_E_MGR_EVAL_IN_PROGRESS;
    req->req_version = ORV_MGR_MC_REQ_VERSION;
    *req_out = req;
    return ORV_OK;
}

void orv_mgr_mc_request_put(orv_mgr_mc_req_t *req)
{
    if (req == nullptr)
        return;
    orv_mutex_lock(&req_lock);
    orv_freelist_put(orv_mgr_mc_request_freelist, req);
    ORV_ASSERT(orv_mgr_mc_reqs_in_flight > 0);
    if (--orv_mgr_mc_reqs_in_flight == 0)
        orv_cond_broadcast(&orv_mgr_mc_request_cond);
    orv_mutex_unlock(&req_lock);
}

orv_status_t orv_mgr_mc_request_admit(orv_mgr_mc_req_t *req)
{
    orv_mutex_lock(&req_lock);
    orv_status_t st = ORV_E_MC_NOT_LOCAL;
    if (!closing) {
        req->started = 1;
        st = ORV_OK;
    }
    orv_mutex_unlock(&req_lock);
    return st;
}

void orv_mgr_mc_request_release(orv_mgr_mc_req_t **reqp)
{
    orv_mgr_mc_req_t *req = *reqp;
    *reqp = nullptr;
    if (req == nullptr)
        return;
    orv_mgr_unit_t *unit = req->mgr_unit;
    req->mgr_unit = nullptr;
    orv_mgr_mc_request_put(req);
    if (unit != nullptr)
        orv_mgr_unit_release(unit);
}

orv_uint32_t orv_mgr_mc_requests_in_flight(void)
{
    orv_mutex_lock(&req_lock);
    orv_uint32_t n = orv_mgr_mc_reqs_in_flight;
    orv_mutex_unlock(&req_lock);
    return n;
}

orv_status_t orv_mgr_mc_fixup_status(orv_status_t status)
{
    if (status == ORV_E_MGR_NOT_HERE)
        return ORV_E_MC_NOT_LOCAL;
    if (status >= 8800 && status <= 8999)
        return ORV_E_MC_INTERNAL;
    if (status == ORV_E_IN_PROGRESS) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: bad error status ~E in orv_mgr_mc_fixup_status()\n", status);
        orv_panic("mc: bad error status in orv_mgr_mc_fixup_status()");
    }
    return status;
}
