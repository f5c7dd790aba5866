/*
 * The manager-controller service's request template and its table of the
 * nineteen served operations (see the header). The server functions the
 * generated stubs call are one line each: the row of their operation
 * handed to orv_mgr_mc_svr_serve.
 */
#include "mgr/common/orv_mgr_mc_svr.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "mgr/common/orv_mgr_mc_dataset.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rpc/api/orv_rpc_api.h"

namespace {

orv_mgr_mc_reconfig_proc_t reconfig_proc;

/* ---- the set-ups of the operations' own members ---- */

orv_status_t unit_stop_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_unit_stop_rpc_args_v1_t *>(args);
    req->u.unit_stop.mgr_id = a->mgr_id;
    req->rm_db_serial[0] = a->configdb_serial.hi;
    req->rm_db_serial[1] = a->configdb_serial.lo;
    return ORV_OK;
}

orv_status_t backup_enable_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_backup_enable_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_backup_enable_t *u = &req->u.backup_enable;
    u->mgr_id = a->mgr_id;
    u->generation = a->generation;
    u->flags = a->flags;
    u->log_sizing = &a->log_sizing;
    u->mem_sizing = &a->mem_sizing;
    req->rm_db_serial[0] = a->configdb_serial.hi;
    req->rm_db_serial[1] = a->configdb_serial.lo;
    return ORV_OK;
}

/* A row's statistics member and its finish assertion's text. */
#define ORV_MC_STAT(m) offsetof(orv_mc_op_stats_t, m)
#define ORV_MC_TYPE_TEXT(t) "req->req_type == " #t

const orv_mgr_mc_svr_op_t ops[] = {
    {ORV_MGR_MC_REQ_UNIT_STOP, "unit_stop", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_UNIT_STOP), 11, ORV_MC_STAT(unit_stop), 0,
     unit_stop_setup, orv_mgr_mc_unit_stop, orv_mgr_mc_unit_stop_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_BACKUP_DISABLE, "backup_disable", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_BACKUP_DISABLE), 11,
     ORV_MC_STAT(backup_disable), 0, unit_stop_setup, orv_mgr_mc_backup_disable,
     orv_mgr_mc_backup_disable_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_CONFIG_RELOAD, "config_reload", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_CONFIG_RELOAD), 11,
     ORV_MC_STAT(config_reload), 0, nullptr, orv_mgr_mc_config_reload,
     orv_mgr_mc_config_reload_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DEBUG_DATA_READ, "debug_data_read", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DEBUG_DATA_READ), 0,
     ORV_MC_STAT(debug_data_read), offsetof(orv_mc_debug_data_read_rpc_res_v1_t, data) + sizeof(orv_debug_data_a),
     nullptr, orv_mgr_mc_debug_data_read, orv_mgr_mc_debug_data_read_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DEBUG_DATA_WRITE, "debug_data_write", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DEBUG_DATA_WRITE), 0,
     ORV_MC_STAT(debug_data_write), 0, nullptr, orv_mgr_mc_debug_data_write, nullptr},
    {ORV_MGR_MC_REQ_DEBUG_DATA_LIST, "debug_data_list", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DEBUG_DATA_LIST), 0,
     ORV_MC_STAT(debug_data_list), offsetof(orv_mc_debug_data_list_rpc_res_v1_t, data) + sizeof(orv_debug_data_a),
     nullptr, orv_mgr_mc_debug_data_list, orv_mgr_mc_debug_data_list_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_SYSTEM_STOP, "system_stop", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_SYSTEM_STOP), 0,
     ORV_MC_STAT(system_stop), 0, nullptr, orv_mgr_mc_system_stop, orv_mgr_mc_system_stop_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DATASET_ENUMERATE, "dataset_enumerate", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DATASET_ENUMERATE), 11,
     ORV_MC_STAT(dataset_enumerate),
     offsetof(orv_mc_dataset_enumerate_rpc_res_v1_t, mgr_ids) + sizeof(orv_mgr_id_arr_a), nullptr,
     orv_mgr_mc_dataset_enumerate, orv_mgr_mc_dataset_enumerate_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DEBUG, "debug", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DEBUG), 11, ORV_MC_STAT(debug),
     offsetof(orv_mc_debug_rpc_res_v1_t, values) + sizeof(orv_mgr_id_arr_a), nullptr, orv_mgr_mc_debug,
     orv_mgr_mc_debug_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_QUERY, "query", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_QUERY), 0, ORV_MC_STAT(query),
     sizeof(orv_mc_query_rpc_res_v1_t), nullptr, orv_mgr_mc_query, orv_mgr_mc_query_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_UNIT_QUERY, "unit_query", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_UNIT_QUERY), 0, ORV_MC_STAT(unit_query),
     0, nullptr, orv_mgr_mc_unit_query, orv_mgr_mc_unit_query_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_METALOG_READ, "metalog_read", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_METALOG_READ), 0,
     ORV_MC_STAT(metalog_read), sizeof(orv_mc_metalog_read_rpc_res_v1_t), nullptr, orv_mgr_mc_metalog_read,
     orv_mgr_mc_metalog_read_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_BACKUP_ENABLE, "backup_enable", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_BACKUP_ENABLE), 11,
     ORV_MC_STAT(backup_enable), 0, backup_enable_setup, orv_mgr_mc_backup_enable,
     orv_mgr_mc_backup_enable_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DATASET_CREATE, "dataset_create", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DATASET_CREATE), 11,
     ORV_MC_STAT(dataset_create), 0, orv_mgr_mc_dataset_create_setup, orv_mgr_mc_dataset_create,
     orv_mgr_mc_dataset_create_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE, "dataset_check_resize",
     ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE), 11, ORV_MC_STAT(dataset_check_resize), 0,
     orv_mgr_mc_dataset_check_resize_setup, orv_mgr_mc_dataset_check_resize,
     orv_mgr_mc_dataset_check_resize_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND, "dataset_offline_send",
     ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND), 11, ORV_MC_STAT(dataset_offline_send), 0,
     orv_mgr_mc_dataset_offline_send_setup, mc_dataset_offline_send,
     orv_mgr_mc_dataset_offline_send_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV, "dataset_offline_rcv", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV),
     11, ORV_MC_STAT(dataset_offline_rcv), 0, orv_mgr_mc_dataset_offline_rcv_setup, mc_dataset_offline_rcv,
     orv_mgr_mc_dataset_offline_rcv_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_UNIT_START, "unit_start", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_UNIT_START), 11,
     ORV_MC_STAT(unit_start), 0, orv_mgr_mc_unit_start_setup, orv_mgr_mc_unit_start,
     orv_mgr_mc_unit_start_rpc_v1_svr_done_cleanup},
    {ORV_MGR_MC_REQ_DATASET_DELETE, "dataset_delete", ORV_MC_TYPE_TEXT(ORV_MGR_MC_REQ_DATASET_DELETE), 11,
     ORV_MC_STAT(dataset_delete), 0, orv_mgr_mc_dataset_delete_setup, orv_mgr_mc_dataset_delete,
     orv_mgr_mc_dataset_delete_rpc_v1_svr_done_cleanup},
};
#undef ORV_MC_STAT
#undef ORV_MC_TYPE_TEXT

const orv_mgr_mc_svr_op_t *op_row(orv_mgr_mc_req_type_t type)
{
    for (const orv_mgr_mc_svr_op_t &op : ops)
        if (op.type == type)
            return &op;
    return nullptr;
}

orv_status_t *res_status(void *res) { return static_cast<orv_status_t *>(res); }

/* Ends the operation of a request that will not run: its cleanup, the
 * request returned, the operation ended on the unit as failed. */
void drop_bound(const orv_mgr_mc_svr_op_t *op, orv_mgr_mc_req_t *req)
{
    orv_mgr_unit_t *unit = req->mgr_unit;
    req->mgr_unit = nullptr;
    orv_timer_cc64_t timer = req->op_timer;
    orv_opstat_t *stats = req->op_stats;
    if (op->cleanup != nullptr)
        op->cleanup(req);
    orv_mgr_mc_request_release(&req);
    orv_mgr_rpc_stop(&unit, stats, &timer, nullptr, ORV_FALSE, ORV_FILE_LINE);
}

/* The start answered with the unit: admission, then the implementation. */
void bound(const orv_mgr_mc_svr_op_t *op, orv_mgr_mc_req_t *req)
{
    req->mgr_unit = req->start_res.mgr_unit;
    req->start_res.mgr_unit = nullptr;
    if (req->mgr_unit == nullptr)
        orv_assert_failed("req->mgr_unit != ((void *)0)", nullptr, ORV_FILE_LINE);
    orv_status_t st = orv_mgr_mc_request_admit(req);
    if (st == ORV_OK) {
        (void)op->impl(req); /* it finishes the request itself */
        return;
    }
    *res_status(req->res) = st;
    orv_mgr_mc_svr_reply(req);
    drop_bound(op, req);
}

void started(orv_mgr_unit_result_t *result, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    const orv_mgr_mc_svr_op_t *op = op_row(req->req_type);
    ORV_ASSERT(op != nullptr);
    if (result->status != ORV_OK) {
        *res_status(req->res) = result->status;
        orv_mgr_mc_svr_done(&req, result->status);
        return;
    }
    bound(op, req);
}

} // namespace

const orv_mgr_mc_svr_op_t *orv_mgr_mc_svr_op_of(orv_mgr_mc_req_type_t type) { return op_row(type); }

orv_status_t orv_mgr_mc_req_create_for_rpc(orv_rpc_request_t *rpc_req, const char *name, orv_mgr_mc_req_t **req_out)
{
    *req_out = nullptr;
    if (!__atomic_load_n(&orv_mgr_unit_is_initted, __ATOMIC_ACQUIRE))
        return ORV_E_NOT_INITTED;
    orv_mgr_mc_req_t *req = nullptr;
    orv_status_t st = orv_mgr_mc_request_get(&req);
    if (st != ORV_OK) {
        orv_mgr_mc_request_put(req);
        return st;
    }
    req->rpc_req = rpc_req;
    req->name = name;
    if ((st = orv_rpc_request_get_identity(rpc_req, &req->requestor)) != ORV_OK) {
        orv_mgr_mc_request_put(req);
        return st;
    }
    req->final_status = ORV_E_MGR_EVAL_IN_PROGRESS;
    req->req_type = 0;
    req->req_version = 0;
    *req_out = req;
    return ORV_OK;
}

orv_status_t orv_mgr_mc_requestor_check(const orv_mgr_mc_req_t *req)
{
    if (req->requestor.type != ORV_IDENTITY_TYPE_MGR_ID)
        return ORV_E_MC_REQUESTOR_NOT_MGR;
    if (orv_mgr_id_to_type(req->requestor.u.mgr_id) != 1)
        return ORV_E_MC_REQUESTOR_NOT_RM;
    return ORV_OK;
}

orv_status_t orv_mgr_mc_requestor_check_admin(orv_mgr_mc_req_t *req)
{
    if (req->requestor.type == ORV_IDENTITY_TYPE_MGR_ID)
        return ORV_OK;
    orv_id_roles_res_t roles = {};
    orv_status_t st = req->rpc_req != nullptr
                          ? orv_id_requestor_has_special_roles(0, ORV_ID_ROLE_ADMIN, req->rpc_req, &roles)
                          : ORV_E_MC_PERMISSION_DENIED;
    if (st != ORV_OK)
        return st;
    return (roles.roles & ORV_ID_ROLE_ADMIN) != 0 ? ORV_OK : ORV_E_MC_PERMISSION_DENIED;
}

void orv_mgr_mc_gate(const orv_mgr_mc_req_t *req, orv_mgr_mc_req_type_t type, const char *fn, const char *file,
                     int line)
{
    char text[160];
    if (req->req_type != type) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "mc: req type ~u gated to %s() (%s:%d)\n", req->req_type, fn, file, line);
        snprintf(text, sizeof(text), "mc: bad req type gated to %s()", fn);
        _orv_panic(file, line, text);
    }
    if (req->req_version != ORV_MGR_MC_REQ_VERSION) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "mc: req version %u gated to %s() (%s:%d)\n", req->req_version, fn, file,
                line);
        snprintf(text, sizeof(text), "mc: bad req version gated to %s()", fn);
        _orv_panic(file, line, text);
    }
}

void orv_mgr_mc_svr_reply(orv_mgr_mc_req_t *req)
{
    orv_rpc_request_t *rpc_req = req->rpc_req;
    req->rpc_req = nullptr;
    req->args = nullptr;
    if (rpc_req != nullptr)
        (void)orv_rpc_send_reply(rpc_req, ORV_OK);
}

void orv_mgr_mc_svr_serve(const orv_mgr_mc_svr_op_t *op, orv_rpc_request_t *rpc_req, void *args, void *res)
{
    if (op->res_clear != 0)
        memset(res, 0, op->res_clear);
    *res_status(res) = ORV_E_MC_INTERNAL;
    orv_mgr_mc_req_t *req = nullptr;
    orv_status_t st = orv_mgr_mc_req_create_for_rpc(rpc_req, op->name, &req);
    if (st != ORV_OK) {
        *res_status(res) = st;
        (void)orv_rpc_send_reply(rpc_req, ORV_OK);
        return;
    }
    if (req == nullptr)
        orv_assert_failed("req != ((void *)0)", nullptr, ORV_FILE_LINE);
    /* The common set-up, then the operation's own members. */
    req->op_stats = reinterpret_cast<orv_opstat_t *>(reinterpret_cast<char *>(&orv_mgr_mc_op_stats) + op->stats_offset);
    req->req_type = op->type;
    req->req_version = ORV_MGR_MC_REQ_VERSION;
    req->op_proc = op->impl;
    req->args = args;
    req->res = res;
    *res_status(res) = ORV_E_MC_EVAL_IN_PROGRESS;
    void **part = reinterpret_cast<void **>(&req->u);
    part[0] = args;
    part[1] = res;
    if (op->setup != nullptr && (st = op->setup(rpc_req, args, res, req)) != ORV_OK) {
        *res_status(res) = st;
        orv_mgr_mc_svr_reply(req);
        orv_mgr_mc_request_release(&req);
        return;
    }
    const orv_mgr_id_t target = *static_cast<const orv_mgr_id_t *>(args); /* every request begins with it */
    st = orv_mgr_rpc_start(ORV_FILE_LINE, 0, target, op->start_type, req->op_stats, &req->op_timer, req,
                           (orv_uint64_t)(uintptr_t)res, started, &req->start_res);
    if (st == ORV_OK)
        st = req->start_res.status;
    if (st == ORV_E_IN_PROGRESS)
        return; /* queued behind the unit's creation */
    if (st != ORV_OK) {
        *res_status(res) = st;
        orv_mgr_mc_svr_done(&req, st);
        return;
    }
    bound(op, req);
}

void orv_mgr_mc_svr_done(orv_mgr_mc_req_t **reqp, orv_status_t status)
{
    orv_mgr_mc_req_t *req = *reqp;
    *reqp = nullptr;
    const orv_mgr_mc_svr_op_t *op = op_row(req->req_type);
    if (op == nullptr)
        orv_assert_failed("req->req_type is a served operation", nullptr, ORV_FILE_LINE);
    if (req->req_version != ORV_MGR_MC_REQ_VERSION)
        orv_assert_failed("req->req_version == 1", nullptr, ORV_FILE_LINE);
    orv_timer_cc64_t timer = req->op_timer;
    const orv_status_t s = orv_mgr_mc_fixup_status(status);
    if (req->res != nullptr)
        *res_status(req->res) = s;
    req->final_status = s;
    const orv_bool_t ok = s == ORV_OK;
    /* Recorded before the reply: a caller holding it may ask for the
     * serial at once. */
    if (ok && (req->rm_db_serial[0] != 0 || req->rm_db_serial[1] != 0))
        orv_mgr_unit_set_last_cmd_serial(req->rm_db_serial[0], req->rm_db_serial[1]);
    orv_mgr_mc_svr_reply(req);
    req->res = nullptr;
    if (op->cleanup != nullptr)
        op->cleanup(req);
    orv_mgr_unit_t *unit = req->mgr_unit;
    req->mgr_unit = nullptr;
    orv_opstat_t *stats = req->op_stats;
    orv_mgr_mc_request_release(&req);
    if (unit != nullptr)
        orv_mgr_rpc_stop(&unit, stats, &timer, nullptr, ok, ORV_FILE_LINE);
}

orv_status_t orv_mgr_mc_svr_register(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return orv_rpc_opset_mc_svr_registration(sys, binding);
}

void orv_mgr_mc_set_reconfig_proc(orv_mgr_mc_reconfig_proc_t proc) { reconfig_proc = proc; }
orv_mgr_mc_reconfig_proc_t orv_mgr_mc_reconfig_proc(void) { return reconfig_proc; }

/* ---- the server functions of the generated stubs ---- */

namespace {
template <orv_mgr_mc_req_type_t T> void serve(orv_rpc_request_t *request, void *args, void *res)
{
    static const orv_mgr_mc_svr_op_t *const op = op_row(T);
    orv_mgr_mc_svr_serve(op, request, args, res);
}
} // namespace

void orv_mc_unit_start_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_unit_start_rpc_args_v1_t *a,
                                  orv_mc_unit_start_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_UNIT_START>(r, a, s);
}
void orv_mc_unit_stop_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_unit_stop_rpc_args_v1_t *a,
                                 orv_mc_unit_stop_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_UNIT_STOP>(r, a, s);
}
void orv_mc_dataset_create_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_dataset_create_rpc_args_v1_t *a,
                                      orv_mc_dataset_create_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DATASET_CREATE>(r, a, s);
}
void orv_mc_backup_enable_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_backup_enable_rpc_args_v1_t *a,
                                     orv_mc_backup_enable_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_BACKUP_ENABLE>(r, a, s);
}
void orv_mc_dataset_delete_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_dataset_delete_rpc_args_v1_t *a,
                                      orv_mc_dataset_delete_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DATASET_DELETE>(r, a, s);
}
void orv_mc_backup_disable_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_backup_disable_rpc_args_v1_t *a,
                                      orv_mc_backup_disable_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_BACKUP_DISABLE>(r, a, s);
}
void orv_mc_config_reload_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_config_reload_rpc_args_v1_t *a,
                                     orv_mc_config_reload_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_CONFIG_RELOAD>(r, a, s);
}
void orv_mc_query_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_query_rpc_args_v1_t *a, orv_mc_query_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_QUERY>(r, a, s);
}
void orv_mc_debug_data_read_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_debug_data_read_rpc_args_v1_t *a,
                                       orv_mc_debug_data_read_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DEBUG_DATA_READ>(r, a, s);
}
void orv_mc_debug_data_write_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_debug_data_write_rpc_args_v1_t *a,
                                        orv_mc_debug_data_write_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DEBUG_DATA_WRITE>(r, a, s);
}
void orv_mc_debug_data_list_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_debug_data_list_rpc_args_v1_t *a,
                                       orv_mc_debug_data_list_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DEBUG_DATA_LIST>(r, a, s);
}
void orv_mc_system_stop_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_system_stop_rpc_args_v1_t *a,
                                   orv_mc_system_stop_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_SYSTEM_STOP>(r, a, s);
}
void orv_mc_unit_query_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_unit_query_rpc_args_v1_t *a,
                                  orv_mc_unit_query_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_UNIT_QUERY>(r, a, s);
}
void orv_mc_dataset_offline_send_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_dataset_offline_send_rpc_args_v1_t *a,
                                            orv_mc_dataset_offline_send_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND>(r, a, s);
}
void orv_mc_dataset_offline_rcv_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_dataset_offline_rcv_rpc_args_v1_t *a,
                                           orv_mc_dataset_offline_rcv_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV>(r, a, s);
}
void orv_mc_dataset_enumerate_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_dataset_enumerate_rpc_args_v1_t *a,
                                         orv_mc_dataset_enumerate_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DATASET_ENUMERATE>(r, a, s);
}
void orv_mc_dataset_check_resize_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_dataset_check_resize_rpc_args_v1_t *a,
                                            orv_mc_dataset_check_resize_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE>(r, a, s);
}
void orv_mc_debug_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_debug_rpc_args_v1_t *a, orv_mc_debug_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_DEBUG>(r, a, s);
}
void orv_mc_metalog_read_rpc_v1_svr(orv_rpc_request_t *r, orv_mc_metalog_read_rpc_args_v1_t *a,
                                    orv_mc_metalog_read_rpc_res_v1_t *s)
{
    serve<ORV_MGR_MC_REQ_METALOG_READ>(r, a, s);
}
