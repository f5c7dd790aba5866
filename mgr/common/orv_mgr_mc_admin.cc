/*
 * The manager controller's backup, configuration and debug operations
 * (mgr/common/orv_mgr_mc_svr.h): backup_enable with its 2-second retries
 * for up to 10 s, backup_disable, config_reload, debug, and the debug
 * datasets' list, read and write.
 *
 * A node's debug datasets and its configuration reload are changed or
 * read only for a manager or a caller holding special role bit 0 (the
 * rule of system_stop), answering 8600 otherwise.
 */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_timeout_clock.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_sock.h"

namespace {

constexpr orv_timespec_sec_t BACKUP_RETRY_SECS = 2;
constexpr orv_timespec_sec_t BACKUP_RETRY_LIMIT_SECS = 10;

orv_mutex_t orv_mgr_mc_debug_lock;

orv_timespec_t now() { orv_timespec_t t; orv_timeout_gettime(&t); return t; }

orv_mgr_mc_req_backup_enable_t *be(orv_mgr_mc_req_t *req) { return &req->u.backup_enable; }

void backup_attempt(orv_mgr_mc_req_t *req);
void backup_attempt_queued(void *arg1, void *) { backup_attempt(static_cast<orv_mgr_mc_req_t *>(arg1)); }

void backup_retry_fired(orv_timeout_t *tm, void *arg1, void *)
{
    orv_timeout_cancel_noblock(tm);
    orv_timeout_elem_uninit(tm);
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg1);
    orv_sock_alt_dispatch_noalloc(&be(req)->dispatch, backup_attempt_queued, req, nullptr);
}

void backup_create_done(orv_mgr_unit_result_t *result, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_BACKUP_ENABLE, "orv_mgr_mc_backup_enable");
    orv_mgr_mc_req_backup_enable_t *u = be(req);
    const orv_status_t st = result->status;
    if (st == ORV_E_MGR_UNIT_STOPPING) {
        u->retry_time = now();
        u->retry_time.ts_sec += BACKUP_RETRY_SECS;
        if (u->retry_time.ts_sec <= u->start_time.ts_sec + BACKUP_RETRY_LIMIT_SECS) {
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M delaying ~u seconds before re-attempting backup_enable for ~M\n",
                    &req->mgr_unit->mgr_id, (orv_uint32_t)BACKUP_RETRY_SECS, &u->mgr_id);
            orv_timeout_elem_init(&u->retry_timer);
            orv_timeout_add_fine_grain(backup_retry_fired, req, nullptr, u->retry_time, orv_timespec_t{0, 0},
                                       ORV_TIMEOUT_FLAG_ABSOLUTE, &u->retry_timer);
            return;
        }
    }
    if (st == ORV_OK) {
        if (result->mgr_unit == nullptr)
            orv_assert_failed("create_res->mgr_unit != ((void *)0)", nullptr, ORV_FILE_LINE);
        u->unit = result->mgr_unit;
        result->mgr_unit = nullptr;
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M completed backup_enable for ~M: ~E\n", &req->mgr_unit->mgr_id,
            &u->mgr_id, st);
    orv_mgr_mc_svr_done(&req, st);
}

void backup_attempt(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_backup_enable_t *u = be(req);
    memset(&u->create_res, 0, sizeof(u->create_res));
    orv_status_t st = orv_mgr_unit_may_create_mgr(u->mgr_id, u->flags | ORV_MGR_UNIT_CREATE_BACKUP, u->log_sizing,
                                                  u->mem_sizing, u->generation, 0, 0, nullptr, req, 0,
                                                  backup_create_done, &u->create_res);
    if (st == ORV_E_IN_PROGRESS)
        return;
    if (st != ORV_OK)
        u->create_res.status = st;
    backup_create_done(&u->create_res, req, 0);
}

void backup_stop_done(orv_status_t *status, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_BACKUP_DISABLE, "orv_mgr_mc_backup_disable");
    if (*status == ORV_OK)
        orv_mgr_unit_release_p(&req->u.backup_disable.unit);
    orv_mgr_mc_svr_done(&req, *status);
}

void reload_done(orv_status_t status, void *arg1, void *)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg1);
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_CONFIG_RELOAD, "orv_mgr_mc_config_reload");
    orv_mgr_mc_svr_done(&req, status);
}

/* Finishes a request whose caller may not administer the node; false when
 * it may. */
bool refused(orv_mgr_mc_req_t *req)
{
    orv_status_t st = orv_mgr_mc_requestor_check_admin(req);
    if (st == ORV_OK)
        return false;
    orv_mgr_mc_svr_done(&req, st);
    return true;
}

/* A dataset name off the wire, which need not hold its terminating NUL. */
void dataset_name(const orv_debug_data_name_a name, char (&out)[sizeof(orv_debug_data_name_a) + 1])
{
    memcpy(out, name, sizeof(orv_debug_data_name_a));
    out[sizeof(orv_debug_data_name_a)] = '\0';
}

/* The produced bytes: the request owns them, the reply points at them. */
void out_data_keep(orv_mgr_mc_req_debug_data_t *u, void *data, size_t len, orv_debug_data_a *reply)
{
    u->out_data = data;
    u->out_data_len = data != nullptr ? (orv_uint32_t)len : 0;
    reply->size = u->out_data_len;
    reply->data = static_cast<orv_uint8_t *>(u->out_data);
}

void out_data_free(orv_mgr_mc_req_debug_data_t *u, const char *len_positive, const char *len_zero)
{
    if (u->out_data != nullptr) {
        if (!(u->out_data_len > 0))
            orv_assert_failed(len_positive, nullptr, ORV_FILE_LINE);
        orv_free(u->out_data, u->out_data_len, ORV_MEM_POOL_ID__ORV_MAIN);
        u->out_data = nullptr;
        u->out_data_len = 0;
    } else if (u->out_data_len != 0) {
        orv_assert_failed(len_zero, nullptr, ORV_FILE_LINE);
    }
}

} // namespace

orv_status_t orv_mgr_mc_debug_init(orv_shutdown_list_t *sl)
{
    return orv_mutex_init_on_shutdown_list(&orv_mgr_mc_debug_lock, sl);
}

orv_status_t orv_mgr_mc_backup_enable(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_BACKUP_ENABLE, "orv_mgr_mc_backup_enable");
    orv_mgr_mc_req_backup_enable_t *u = be(req);
    orv_status_t st = u->flags > 0xFFFF ? ORV_E_MGR_BACKUP_BAD_FLAGS : orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK) {
        orv_mgr_mc_svr_done(&req, st);
        return st;
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: ~M attempting backup_enable for ~M\n", &req->mgr_unit->mgr_id,
            &u->mgr_id);
    u->start_time = now();
    backup_attempt(req);
    return ORV_E_IN_PROGRESS;
}

void orv_mgr_mc_backup_enable_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_BACKUP_ENABLE, "orv_mgr_mc_backup_enable_rpc_v1_svr_done_cleanup");
    /* The backup lives on in RUN without the controller's reference. */
    if (be(req)->unit != nullptr)
        orv_mgr_unit_release_p(&be(req)->unit);
}

orv_status_t orv_mgr_mc_backup_disable(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_BACKUP_DISABLE, "orv_mgr_mc_backup_disable");
    orv_mgr_mc_req_backup_disable_t *u = &req->u.backup_disable;
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st == ORV_OK)
        st = orv_mgr_unit_get(u->mgr_id, &u->unit);
    if (st == ORV_OK && (u->unit->flags & ORV_MGR_UNIT_F_BACKUP) == 0) {
        orv_mgr_unit_release_p(&u->unit);
        st = ORV_E_MGR_VSM_IS_PRIMARY; /* primaries are stopped by unit_stop */
    }
    if (st != ORV_OK) {
        orv_mgr_mc_svr_done(&req, st);
        return st;
    }
    st = orv_mgr_unit_stop(u->unit, req, 0, backup_stop_done, &u->stop_status);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    u->stop_status = st;
    backup_stop_done(&u->stop_status, req, 0);
    return st;
}

void orv_mgr_mc_backup_disable_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_BACKUP_DISABLE, "orv_mgr_mc_backup_disable_rpc_v1_svr_done_cleanup");
    if (req->u.backup_disable.unit != nullptr)
        orv_mgr_unit_release_p(&req->u.backup_disable.unit);
}

orv_status_t orv_mgr_mc_config_reload(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_CONFIG_RELOAD, "orv_mgr_mc_config_reload");
    if (refused(req))
        return ORV_E_MC_PERMISSION_DENIED;
    const auto *a = static_cast<const orv_mc_config_reload_rpc_args_v1_t *>(req->args);
    orv_status_t st = orv_mgr_mc_config_reload_all(req->mgr_unit, a->configdb_serial.hi, a->configdb_serial.lo, req,
                                                   nullptr, reload_done);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

void orv_mgr_mc_config_reload_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_CONFIG_RELOAD, "orv_mgr_mc_config_reload_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_debug(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG, "orv_mgr_mc_debug_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_svr_done(&req, ORV_E_NOT_SUPPORTED);
    return ORV_E_NOT_SUPPORTED;
}

void orv_mgr_mc_debug_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG, "orv_mgr_mc_debug_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_debug_data_list(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG_DATA_LIST, "orv_mgr_mc_debug_data_list");
    if (refused(req))
        return ORV_E_MC_PERMISSION_DENIED;
    orv_mgr_mc_req_debug_data_t *u = &req->u.debug_data_list;
    char *text = nullptr;
    size_t len = 0;
    orv_status_t st = orv_debug_data_list(&text, &len);
    if (st == ORV_OK)
        out_data_keep(u, text, len, &static_cast<orv_mc_debug_data_list_rpc_res_v1_t *>(u->res)->data);
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

void orv_mgr_mc_debug_data_list_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG_DATA_LIST, "orv_mgr_mc_debug_data_list_rpc_v1_svr_done_cleanup");
    out_data_free(&req->u.debug_data_list, "req->u.debug_data_list.out_data_len > 0",
                  "req->u.debug_data_list.out_data_len == 0");
}

orv_status_t orv_mgr_mc_debug_data_read(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG_DATA_READ, "orv_mgr_mc_debug_data_read");
    const auto *a = static_cast<const orv_mc_debug_data_read_rpc_args_v1_t *>(req->args);
    orv_mgr_mc_req_debug_data_t *u = &req->u.debug_data_read;
    orv_status_t st = a->flags > 1 ? ORV_E_INVAL : orv_mgr_mc_requestor_check_admin(req);
    if (st == ORV_OK) {
        char name[sizeof(orv_debug_data_name_a) + 1];
        dataset_name(a->name, name);
        void *data = nullptr;
        orv_rpc_arrdim_t len = 0;
        st = orv_debug_data_read(a->flags & 1, name, &data, &len);
        if (st == ORV_OK)
            out_data_keep(u, data, len, &static_cast<orv_mc_debug_data_read_rpc_res_v1_t *>(u->res)->data);
    }
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

void orv_mgr_mc_debug_data_read_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG_DATA_READ, "orv_mgr_mc_debug_data_read_rpc_v1_svr_done_cleanup");
    out_data_free(&req->u.debug_data_read, "req->u.debug_data_read.out_data_len > 0",
                  "req->u.debug_data_read.out_data_len == 0");
}

orv_status_t orv_mgr_mc_debug_data_write(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DEBUG_DATA_WRITE, "orv_mgr_mc_debug_data_write");
    if (refused(req))
        return ORV_E_MC_PERMISSION_DENIED;
    const auto *a = static_cast<const orv_mc_debug_data_write_rpc_args_v1_t *>(req->args);
    char name[sizeof(orv_debug_data_name_a) + 1];
    dataset_name(a->name, name);
    orv_status_t st = orv_debug_data_write(name, a->data.data, a->data.size);
    orv_mgr_mc_svr_done(&req, st);
    return st;
}
