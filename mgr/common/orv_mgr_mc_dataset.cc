/*
 * The manager controller's dataset operations (see the header). Create
 * and delete first stop a unit running under the id, whatever that stop
 * answers, then hand over to the manager type.
 */
#include "mgr/common/orv_mgr_mc_dataset.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "mem_sizing/orv_mem_sizing.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/common/orv_rm_types.h"
#include "rm/common/orv_rm_wire_support.h"

static_assert(sizeof(orv_mgr_mc_req_dataset_enumerate_t) <= sizeof(orv_mgr_mc_req_t::u));
static_assert(sizeof(orv_mgr_mc_req_dataset_offline_rcv_t) <= sizeof(orv_mgr_mc_req_t::u));

orv_mgr_mc_req_dataset_create_t *orv_mgr_mc_req_dataset_create(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_create_t *>(&req->u);
}
orv_mgr_mc_req_dataset_delete_t *orv_mgr_mc_req_dataset_delete(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_delete_t *>(&req->u);
}
orv_mgr_mc_req_dataset_enumerate_t *orv_mgr_mc_req_dataset_enumerate(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_enumerate_t *>(&req->u);
}
orv_mgr_mc_req_dataset_offline_rcv_t *orv_mgr_mc_req_dataset_offline_rcv(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_offline_rcv_t *>(&req->u);
}

orv_mgr_mc_req_dataset_check_resize_t *orv_mgr_mc_req_dataset_check_resize(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_check_resize_t *>(&req->u);
}
static_assert(sizeof(orv_mgr_mc_req_dataset_check_resize_t) <= sizeof(orv_mgr_mc_req_t::u));

namespace {

constexpr orv_uint32_t CHECK_START = 100;
constexpr orv_uint32_t CHECK_RUNNING = 101;
constexpr orv_uint32_t ID_GROWTH = 8;
constexpr orv_uint64_t RCV_END_MAX = (orv_uint64_t)1 << 32;

/* Finishes the request with st and answers st (the implementations'
 * result). */
orv_status_t finish(orv_mgr_mc_req_t *req, orv_status_t st)
{
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

/* The memory sizing of the arguments computed as for a unit's creation,
 * then one use of the manager-log module taken with it. */
orv_status_t log_use_take(const orv_rm_realm_mem_sizing_info_t *in, orv_mem_sizing_effective_t *out)
{
    memset(out, 0, sizeof(*out));
    const orv_rm_clientmode_t mode =
        orv_rm_clientmode_t_is_valid(orv_mgr_realm_clientmode) ? orv_mgr_realm_clientmode : in->realm_clientmode_current;
    const orv_uint64_t footprint = orv_mgr_controller_type == 1 ? (orv_uint64_t)orv_mem_footprint_limit_get() : 0;
    orv_mem_sizing_compute(in, orv_mem_physmem_get(), orv_mem_pagesize_get(), footprint, mode, out);
    return orv_mgr_log_init(out);
}

/* ---- create and delete: the stop of a running unit, then the type ---- */

/* The parts create and delete share: the id, the unit being stopped and
 * the stop's answer, and the texts of the operation. */
struct unit_part {
    orv_mgr_id_t mgr_id;
    orv_mgr_unit_t **unit;
    orv_status_t *stop_status;
};
unit_part part_of(orv_mgr_mc_req_t *req)
{
    if (req->req_type == ORV_MGR_MC_REQ_DATASET_CREATE) {
        orv_mgr_mc_req_dataset_create_t *u = orv_mgr_mc_req_dataset_create(req);
        return {u->mgr_id, &u->unit, &u->stop_status};
    }
    orv_mgr_mc_req_dataset_delete_t *u = orv_mgr_mc_req_dataset_delete(req);
    return {u->mgr_id, &u->unit, &u->stop_status};
}
const char *op_text(const orv_mgr_mc_req_t *req)
{
    return req->req_type == ORV_MGR_MC_REQ_DATASET_CREATE ? "dataset_create" : "dataset_delete";
}

void by_type(orv_mgr_mc_req_t *req);

void stopped(orv_status_t *status, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    unit_part p = part_of(req);
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: %s auto-stop for ~M complete: ~E\n", op_text(req), &p.mgr_id, *status);
    orv_mgr_unit_release_p(p.unit);
    by_type(req);
}

/* Create's and delete's first steps: the requester, then a unit running
 * under the id stopped. */
orv_status_t stop_then_type(orv_mgr_mc_req_t *req)
{
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return finish(req, st);
    unit_part p = part_of(req);
    if (orv_mgr_unit_get(p.mgr_id, p.unit) != ORV_OK) {
        *p.unit = nullptr;
        by_type(req);
        return ORV_E_IN_PROGRESS;
    }
    const orv_mgr_type_t type = orv_mgr_id_to_type(p.mgr_id);
    orv_mgr_type_lock_here(type);
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: received %s for outstanding mgr_unit ~M state ~u; will auto-stop\n",
            op_text(req), &p.mgr_id, (orv_uint32_t)(*p.unit)->state);
    orv_mgr_type_unlock_here(type);
    st = orv_mgr_unit_stop(*p.unit, req, 0, stopped, p.stop_status);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    *p.stop_status = st;
    stopped(p.stop_status, req, 0);
    return ORV_E_IN_PROGRESS;
}

orv_status_t delete_by_type(orv_mgr_mc_req_t *req, orv_mgr_ops_t *ops)
{
    orv_mgr_mc_req_dataset_delete_t *u = orv_mgr_mc_req_dataset_delete(req);
    if (ops->ops.mgr_op_dataset_delete == nullptr)
        return ORV_OK; /* the directory is the type's, not touched */
    orv_status_t st = ops->ops.mgr_op_dataset_delete(req);
    if ((u->flags & ORV_MGR_MC_DATASET_DELETE_FS_ONLY) != 0) {
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: %s, fs_only mgr_op_dataset_delete failed for ~M: ~E\n",
                    "orv_mgr_mc_dataset_delete", &u->mgr_id, st);
        return st;
    }
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "mc: (warning) %s, fs_only mgr_op_dataset_delete failed for ~M (will attempt clear_dir): ~E\n",
                "orv_mgr_mc_dataset_delete", &u->mgr_id, st);
    st = orv_mgr_ft_clear_dir(u->mgr_id);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: %s, orv_mgr_ft_clear_dir for ~M failed: ~E\n",
                "orv_mgr_mc_dataset_delete", &u->mgr_id, st);
    return st;
}

void by_type(orv_mgr_mc_req_t *req)
{
    unit_part p = part_of(req);
    orv_mgr_ops_t *ops = nullptr;
    orv_status_t st = orv_mgr_ops_get(orv_mgr_id_to_type(p.mgr_id), &ops);
    if (st != ORV_OK) {
        (void)finish(req, st);
        return;
    }
    if (req->req_type == ORV_MGR_MC_REQ_DATASET_CREATE) {
        orv_mgr_mc_req_dataset_create_t *u = orv_mgr_mc_req_dataset_create(req);
        st = ops->ops.mgr_op_dataset_create == nullptr
                 ? ORV_OK
                 : ops->ops.mgr_op_dataset_create(&u->mgr_id, &u->value, u->data);
    } else {
        st = delete_by_type(req, ops);
    }
    orv_mgr_ops_release(ops);
    (void)finish(req, st);
}

/* ---- enumerate ---- */

orv_status_t id_add(orv_mgr_mc_req_dataset_enumerate_t *u, orv_mgr_id_t id)
{
    for (orv_uint32_t i = 0; i < u->count; i++)
        if (u->ids[i] == id)
            return ORV_OK;
    if (u->count == u->capacity) {
        const orv_uint32_t capacity = u->capacity + ID_GROWTH;
        auto *ids = static_cast<orv_mgr_id_t *>(
            orv_malloc(capacity * sizeof(orv_mgr_id_t), ORV_MEM_POOL_ID__ORV_MAIN));
        if (ids == nullptr)
            return ORV_E_NOMEM;
        if (u->ids != nullptr) {
            memcpy(ids, u->ids, u->count * sizeof(orv_mgr_id_t));
            orv_free(u->ids, u->capacity * sizeof(orv_mgr_id_t), ORV_MEM_POOL_ID__ORV_MAIN);
        }
        u->ids = ids;
        u->capacity = capacity;
    }
    u->ids[u->count++] = id;
    return ORV_OK;
}

/* A directory named after a manager id (no '.' in it) is a dataset. */
orv_status_t entry_scan(orv_mgr_mc_req_dataset_enumerate_t *u)
{
    const char *name = u->entry.name;
    orv_mgr_id_t id = 0;
    if (name == nullptr || strchr(name, '.') != nullptr || orv_mgr_id_string_parse(name, -1, &id, nullptr) != ORV_OK)
        return ORV_OK;
    return id_add(u, id);
}

/* ---- check resize: one log size check at a time ---- */

orv_status_t check_step(orv_mgr_mc_req_t *req, orv_status_t st, bool issue);

void check_done(orv_mgr_log_check_size_result_t *result, void *arg1, void *)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg1);
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    u->check = *result;
    const orv_status_t st = check_step(req, result->status, false);
    if (st != ORV_E_IN_PROGRESS)
        (void)finish(req, st);
}

/* The check from the log at log_index on: 55 while a size check runs,
 * else the answer. */
orv_status_t check_step(orv_mgr_mc_req_t *req, orv_status_t st, bool issue)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE, "orv_mgr_mc_dataset_check_resize");
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    const orv_uint32_t sizing = u->log_sizing->realm_log_sizing;
    const orv_uint32_t mode = u->log_sizing->realm_clientmode;
    if (req->state == CHECK_START) {
        if (!orv_rm_clientmode_t_is_valid(mode))
            return ORV_E_MC_INVALID_CLIENTMODE;
        if ((st = orv_mgr_ops_get(orv_mgr_id_to_type(u->mgr_id), &u->ops)) != ORV_OK) {
            u->ops = nullptr;
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: dataset_check_resize cannot get mgr_ops for ~M: ~E\n", &u->mgr_id,
                    st);
            return st;
        }
        u->log_index = 0;
        req->state = CHECK_RUNNING;
        issue = true;
    } else if (req->state != CHECK_RUNNING) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: bad request state ~u req ~p type ~u ~S\n", req->state, req,
                req->req_type, req->name);
        orv_panic("mc: bad request state");
    }
    const auto *logs = static_cast<const orv_mgr_dataset_log_t *>(u->ops->ops.dataset_logs);
    for (; u->log_index < u->ops->ops.dataset_log_count; u->log_index++, issue = true) {
        const orv_mgr_dataset_log_t *log = &logs[u->log_index];
        if (issue) {
            orv_uint64_t max = 0;
            memcpy(&max, reinterpret_cast<const char *>(u->log_sizing) + log->sizing_offset, sizeof(max));
            u->current_max = (orv_uint32_t)max;
            memset(&u->check, 0, sizeof(u->check));
            st = orv_mgr_log_check_size(u->mgr_id, log->name, (orv_uint32_t)log->payload_size, u->current_max, req,
                                        nullptr, check_done, &u->check);
            if (st == ORV_E_IN_PROGRESS)
                return st;
            if (st == ORV_OK)
                st = u->check.status;
        }
        if (st == ORV_KERN_LOG_E_TOO_BIG)
            st = log->over_limit;
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: dataset_check_resize ~M failed: ~E\n", &u->mgr_id, st);
            return st;
        }
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "mc: dataset_check_resize ~M found ~u records, with a max of ~u allowed for log_sizing ~u(%s) "
                "clientmode ~u(%s)\n",
                &u->mgr_id, u->check.records, u->current_max, sizing, orv_rm_realm_log_sizing_to_string(sizing), mode,
                orv_rm_clientmode_to_string(mode));
        if (u->check.records > u->current_max) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mc: dataset_check_resize ~M found ~u records, but the max is ~u for log_sizing ~u(%s) "
                    "clientmode ~u(%s): ~E\n",
                    &u->mgr_id, u->check.records, u->current_max, sizing, orv_rm_realm_log_sizing_to_string(sizing),
                    mode, orv_rm_clientmode_to_string(mode), log->over_limit);
            return log->over_limit;
        }
    }
    return ORV_OK;
}

/* ---- offline receive ---- */

} // namespace

orv_status_t orv_mgr_mc_dataset_rcv_check(const char *name, size_t name_size, orv_uint64_t offset,
                                          orv_uint64_t count)
{
    const size_t len = strnlen(name, name_size);
    if (len == 0 || len >= name_size || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        memchr(name, '/', len) != nullptr)
        return ORV_E_INVAL;
    return offset + count > RCV_END_MAX ? ORV_E_INVAL : ORV_OK;
}

orv_status_t orv_mgr_mc_dataset_create_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    auto *a = static_cast<orv_mc_dataset_create_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_create_t *u = orv_mgr_mc_req_dataset_create(req);
    u->mgr_id = a->mgr_id;
    u->value = a->flags;
    u->data = &a->log_sizing_effective;
    return ORV_OK;
}

orv_status_t orv_mgr_mc_dataset_delete_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_delete_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_delete_t *u = orv_mgr_mc_req_dataset_delete(req);
    u->mgr_id = a->mgr_id;
    u->flags = a->flags;
    return ORV_OK;
}

orv_status_t orv_mgr_mc_dataset_create(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CREATE, "orv_mgr_mc_dataset_create");
    return stop_then_type(req);
}

void orv_mgr_mc_dataset_create_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CREATE, "orv_mgr_mc_dataset_create_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_dataset_delete(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_DELETE, "orv_mgr_mc_dataset_delete");
    return stop_then_type(req);
}

void orv_mgr_mc_dataset_delete_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_DELETE, "orv_mgr_mc_dataset_delete_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_dataset_enumerate(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_ENUMERATE, "orv_mgr_mc_dataset_enumerate");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return finish(req, st);
    orv_mgr_mc_req_dataset_enumerate_t *u = orv_mgr_mc_req_dataset_enumerate(req);
    const orv_mgr_id_t *mc = &req->mgr_unit->mgr_id;
    if ((st = orv_mgr_ft_root_dir_get(u->dir_path, sizeof(u->dir_path))) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M dataset_enumerate failed get_parent_dir: ~E\n", mc, st);
        return finish(req, st);
    }
    st = orv_fileio_opendir(u->dir_path, &u->dir, &u->entry);
    if (st != ORV_OK && st != ORV_E_FILEIO_NO_FILE) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M dataset_enumerate failed to open dir %s: ~E\n", mc, u->dir_path,
                st);
        return finish(req, st);
    }
    if (st == ORV_OK && u->dir == nullptr)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M dataset_enumerate got a NULL dir_handle (line %d)\n", mc,
                __LINE__);
    if (st == ORV_OK && u->dir != nullptr) {
        do {
            if ((st = entry_scan(u)) != ORV_OK)
                return finish(req, st); /* the cleanup closes the directory */
        } while (orv_fileio_readdir(u->dir, &u->entry) == ORV_OK);
        void *dir = u->dir;
        if ((st = orv_fileio_closedir(&u->dir, &u->entry)) != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed post-scan fileio_closedir on %s (~p): ~E\n", mc,
                    u->dir_path, dir, st);
        u->dir = nullptr;
    }
    auto *res = static_cast<orv_mc_dataset_enumerate_rpc_res_v1_t *>(u->res);
    res->mgr_ids.size = u->count;
    res->mgr_ids.data = u->ids;
    return finish(req, ORV_OK);
}

void orv_mgr_mc_dataset_enumerate_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_ENUMERATE,
                         "orv_mgr_mc_dataset_enumerate_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_enumerate_t *u = orv_mgr_mc_req_dataset_enumerate(req);
    if (u->ids != nullptr)
        orv_free(u->ids, u->capacity * sizeof(orv_mgr_id_t), ORV_MEM_POOL_ID__ORV_MAIN);
    u->ids = nullptr;
    u->count = u->capacity = 0;
    if (u->dir != nullptr) {
        void *dir = u->dir;
        orv_status_t st = orv_fileio_closedir(&u->dir, &u->entry);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed cleanup fileio_closedir on %s (~p): ~E at ~F\n",
                    &req->mgr_unit->mgr_id, u->dir_path, dir, st, ORV_FILE_LINE);
        u->dir = nullptr;
    }
}

orv_status_t orv_mgr_mc_dataset_check_resize_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_check_resize_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    u->mgr_id = a->mgr_id;
    u->log_sizing = &a->log_sizing_effective;
    u->mem_sizing_in = &a->mem_sizing;
    u->ops = nullptr;
    u->log_index = 0;
    orv_status_t st = log_use_take(u->mem_sizing_in, &u->mem_sizing);
    u->log_started = st == ORV_OK;
    return st;
}

orv_status_t orv_mgr_mc_dataset_check_resize(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE, "orv_mgr_mc_dataset_check_resize");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return finish(req, st);
    req->state = CHECK_START;
    st = check_step(req, ORV_OK, true);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return finish(req, st);
}

void orv_mgr_mc_dataset_check_resize_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE,
                         "orv_mgr_mc_dataset_check_resize_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    if (u->ops != nullptr)
        orv_mgr_ops_release(u->ops);
    u->ops = nullptr;
    if (u->log_started)
        orv_mgr_log_shutdown();
    u->log_started = ORV_FALSE;
}

orv_status_t orv_mgr_mc_dataset_offline_rcv_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_offline_rcv_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_offline_rcv_t *u = orv_mgr_mc_req_dataset_offline_rcv(req);
    u->mem_sizing_in = &a->mem_sizing;
    orv_status_t st = log_use_take(u->mem_sizing_in, &u->mem_sizing);
    u->log_started = st == ORV_OK;
    return st;
}

orv_status_t mc_dataset_offline_rcv(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV, "mc_dataset_offline_rcv");
    const auto *a = static_cast<const orv_mc_dataset_offline_rcv_rpc_args_v1_t *>(req->args);
    orv_mgr_mc_req_dataset_offline_rcv_t *u = orv_mgr_mc_req_dataset_offline_rcv(req);
    /* A realm manager or a sending controller only: any other peer could
     * otherwise write files wherever the manager can. */
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st == ORV_E_MC_REQUESTOR_NOT_RM && orv_mgr_id_to_type(req->requestor.u.mgr_id) == 11)
        st = ORV_OK;
    if (st != ORV_OK)
        return finish(req, st);
    const char *name = reinterpret_cast<const char *>(a->file_name);
    st = orv_mgr_mc_dataset_rcv_check(name, sizeof(a->file_name), a->offset, a->data.size);
    if (st == ORV_OK)
        st = orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, a->mgr_id, u->dir_path, sizeof(u->dir_path));
    if (st == ORV_OK)
        st = orv_fileio_mkpath(u->dir_path, ORV_FALSE);
    if (st == ORV_OK) {
        const int n = snprintf(u->file_path, sizeof(u->file_path), "%s%c%s", u->dir_path, '/', name);
        st = n < 0 || (size_t)n >= sizeof(u->file_path) ? ORV_E_INVAL : ORV_OK;
    }
    if (st == ORV_OK)
        st = orv_fileio_write_data(u->file_path, a->offset, a->data.size, a->data.data);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: mc_dataset_offline_rcv_error ~E at ~F\n", st, ORV_FILE_LINE);
        return finish(req, st);
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: received ~u bytes for ~M in %s at offset ~u\n", a->data.size,
            &a->mgr_id, u->file_path, a->offset);
    return finish(req, ORV_OK);
}

void orv_mgr_mc_dataset_offline_rcv_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV,
                         "orv_mgr_mc_dataset_offline_rcv_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_offline_rcv_t *u = orv_mgr_mc_req_dataset_offline_rcv(req);
    if (u->log_started)
        orv_mgr_log_shutdown();
    u->log_started = ORV_FALSE;
}
