/*
 * The manager-controller client's call profiles, the conversions between
 * the caller's records and the wire records, and the call wrappers of the
 * nineteen operations.
 */
#include <cstring>

#include "gen_cli/orv_gen_cli_stub_glue.h"
#include "mgr/mc/client/orv_mc_client.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"

namespace {

template <typename T> T *in(void *p) { return static_cast<T *>(p); }

/* Every reply begins with the controller's status. */
void status_to_res(const void *rpc_res, void *res)
{
    auto *r = static_cast<orv_mc_status_res_t *>(res);
    r->vers = 0;
    r->status = static_cast<const orv_mc_unit_stop_rpc_res_v1_t *>(rpc_res)->status;
}

} // namespace

/* ---- requests: as they travel, but unit_start's address list ---- */

#define MC_ARGS_AS_IS(op)                                                                        \
    orv_status_t orv_mc_##op##_args_to_rpc_v1(void *args, void *rpc_args)                        \
    {                                                                                            \
        memcpy(rpc_args, args, sizeof(orv_mc_##op##_rpc_args_v1_t));                             \
        return ORV_OK;                                                                           \
    }                                                                                            \
    void orv_mc_##op##_args_rpc_v1_free(void *) {}
MC_ARGS_AS_IS(backup_disable)
MC_ARGS_AS_IS(backup_enable)
MC_ARGS_AS_IS(config_reload)
MC_ARGS_AS_IS(dataset_check_resize)
MC_ARGS_AS_IS(dataset_create)
MC_ARGS_AS_IS(dataset_delete)
MC_ARGS_AS_IS(dataset_enumerate)
MC_ARGS_AS_IS(dataset_offline_rcv)
MC_ARGS_AS_IS(dataset_offline_send)
MC_ARGS_AS_IS(debug)
MC_ARGS_AS_IS(debug_data_list)
MC_ARGS_AS_IS(debug_data_read)
MC_ARGS_AS_IS(debug_data_write)
MC_ARGS_AS_IS(metalog_read)
MC_ARGS_AS_IS(query)
MC_ARGS_AS_IS(system_stop)
MC_ARGS_AS_IS(unit_query)
MC_ARGS_AS_IS(unit_stop)
#undef MC_ARGS_AS_IS

orv_status_t orv_mc_unit_start_args_to_rpc_v1(void *args, void *rpc_args)
{
    const auto *a = in<orv_mc_unit_start_args_t>(args);
    auto *r = in<orv_mc_unit_start_rpc_args_v1_t>(rpc_args);
    r->mc_id = a->mc_id;
    r->mgr_id = a->mgr_id;
    r->flags = a->flags;
    r->backup_mgr_id = a->backup_mgr_id;
    r->generation = a->generation;
    r->check_generation = a->check_generation;
    r->value64 = a->value64;
    r->log_sizing = a->log_sizing;
    r->mem_sizing = a->mem_sizing;
    r->configdb_serial = a->configdb_serial;
    /* No list: an empty array, a unit without a backup. */
    memset(&r->backup_addrs, 0, sizeof(r->backup_addrs));
    orv_status_t rc = orv_net_addr_list_to_array_noalloc(a->backup_addrs, &r->backup_addrs);
    if (rc != ORV_OK)
        memset(&r->backup_addrs, 0, sizeof(r->backup_addrs));
    return rc;
}

void orv_mc_unit_start_args_rpc_v1_free(void *rpc_args)
{
    auto *r = in<orv_mc_unit_start_rpc_args_v1_t>(rpc_args);
    orv_net_addr_a_free(&r->backup_addrs);
    memset(&r->backup_addrs, 0, sizeof(r->backup_addrs));
}

/* ---- replies: the status alone ---- */

#define MC_STATUS_ONLY(op)                                                                       \
    orv_status_t orv_mc_##op##_rpc_v1_to_res(void *rpc_res, void *res)                           \
    {                                                                                            \
        status_to_res(rpc_res, res);                                                             \
        return ORV_OK;                                                                           \
    }                                                                                            \
    void orv_mc_##op##_res_rpc_v1_free(void *) {}
MC_STATUS_ONLY(backup_disable)
MC_STATUS_ONLY(backup_enable)
MC_STATUS_ONLY(config_reload)
MC_STATUS_ONLY(dataset_check_resize)
MC_STATUS_ONLY(dataset_create)
MC_STATUS_ONLY(dataset_delete)
MC_STATUS_ONLY(dataset_offline_rcv)
MC_STATUS_ONLY(dataset_offline_send)
MC_STATUS_ONLY(debug_data_write)
MC_STATUS_ONLY(system_stop)
MC_STATUS_ONLY(unit_stop)
#undef MC_STATUS_ONLY

/* ---- replies with data: duplicated into the result, which owns it ---- */

#define MC_REPLY_FREE(op)                                                                        \
    void orv_mc_##op##_res_rpc_v1_free(void *rpc_res)                                            \
    {                                                                                            \
        orv_mc_##op##_rpc_res_v1_t_free(in<orv_mc_##op##_rpc_res_v1_t>(rpc_res));                \
    }
MC_REPLY_FREE(dataset_enumerate)
MC_REPLY_FREE(debug)
MC_REPLY_FREE(debug_data_list)
MC_REPLY_FREE(debug_data_read)
MC_REPLY_FREE(metalog_read)
MC_REPLY_FREE(query)
MC_REPLY_FREE(unit_query)
MC_REPLY_FREE(unit_start)
#undef MC_REPLY_FREE

orv_status_t orv_mc_dataset_enumerate_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_dataset_enumerate_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_dataset_enumerate_res_t>(res);
    status_to_res(r, out);
    return orv_mgr_id_arr_a_dup_simple(&r->mgr_ids, &out->mgr_ids);
}

orv_status_t orv_mc_debug_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_debug_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_debug_res_t>(res);
    status_to_res(r, out);
    return orv_mgr_id_arr_a_dup_simple(&r->values, &out->mgr_ids);
}

orv_status_t orv_mc_debug_data_read_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_debug_data_read_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_debug_data_read_res_t>(res);
    status_to_res(r, out);
    return orv_debug_data_a_dup_simple(&r->data, &out->data);
}

orv_status_t orv_mc_debug_data_list_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_debug_data_list_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_debug_data_list_res_t>(res);
    status_to_res(r, out);
    return orv_debug_data_a_dup_simple(&r->data, &out->data);
}

orv_status_t orv_mc_metalog_read_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_metalog_read_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_metalog_read_res_t>(res);
    status_to_res(r, out);
    out->read_res = r->read_res;
    return orv_metalog_record_batch_a_dup_simple(&r->records, &out->records);
}

orv_status_t orv_mc_query_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_query_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_query_res_t>(res);
    status_to_res(r, out);
    out->mc_start_time = r->mc_start_time;
    out->configdb_serial = r->configdb_serial;
    orv_status_t rc = orv_mgr_state_arr_a_dup_simple(&r->active, &out->active);
    if (rc != ORV_OK)
        return rc;
    rc = orv_mgr_state_arr_a_dup_simple(&r->backup, &out->backup);
    if (rc != ORV_OK) {
        orv_mgr_state_arr_a_free(&out->active);
        memset(&out->active, 0, sizeof(out->active));
    }
    return rc;
}

orv_status_t orv_mc_unit_query_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_unit_query_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_unit_query_res_t>(res);
    status_to_res(r, out);
    return orv_mgr_state_t_dup_simple(&r->state, &out->state);
}

orv_status_t orv_mc_unit_start_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *r = in<orv_mc_unit_start_rpc_res_v1_t>(rpc_res);
    auto *out = in<orv_mc_unit_start_res_t>(res);
    status_to_res(r, out);
    out->addrs = nullptr;
    orv_status_t rc = orv_net_addr_array_to_list(&r->addrs, &out->addrs);
    if (rc != ORV_OK) {
        orv_net_addr_list_free(out->addrs);
        out->addrs = nullptr;
        return rc;
    }
    rc = orv_mgr_state_t_dup_simple(&r->state, &out->state);
    if (rc != ORV_OK) {
        orv_net_addr_list_free(out->addrs);
        out->addrs = nullptr;
    }
    return rc;
}

/* ---- the caller's release of a result's data ---- */

void orv_mc_dataset_enumerate_res_free(orv_mc_dataset_enumerate_res_t *res)
{
    orv_mgr_id_arr_a_free(&res->mgr_ids);
    memset(&res->mgr_ids, 0, sizeof(res->mgr_ids));
}
void orv_mc_debug_res_free(orv_mc_debug_res_t *res) { orv_mc_dataset_enumerate_res_free(res); }
void orv_mc_debug_data_read_res_free(orv_mc_debug_data_read_res_t *res)
{
    orv_debug_data_a_free(&res->data);
    memset(&res->data, 0, sizeof(res->data));
}
void orv_mc_debug_data_list_res_free(orv_mc_debug_data_list_res_t *res) { orv_mc_debug_data_read_res_free(res); }
void orv_mc_metalog_read_res_free(orv_mc_metalog_read_res_t *res)
{
    orv_metalog_record_batch_a_free(&res->records);
    memset(&res->records, 0, sizeof(res->records));
}
void orv_mc_query_res_free(orv_mc_query_res_t *res)
{
    orv_mgr_state_arr_a_free(&res->active);
    orv_mgr_state_arr_a_free(&res->backup);
    memset(&res->active, 0, sizeof(res->active));
    memset(&res->backup, 0, sizeof(res->backup));
}
void orv_mc_unit_query_res_free(orv_mc_unit_query_res_t *res)
{
    orv_mgr_state_t_free(&res->state);
    memset(&res->state, 0, sizeof(res->state));
}
void orv_mc_unit_start_res_free(orv_mc_unit_start_res_t *res)
{
    orv_net_addr_list_free(res->addrs);
    res->addrs = nullptr;
    orv_mgr_state_t_free(&res->state);
    memset(&res->state, 0, sizeof(res->state));
}

/* ---- profiles and wrappers ---- */

#define MC_PROFILE(op, index)                                                                                 \
    orv_gen_cli_call_profile_t orv_mc_call_profile_##op##_v1;                                                 \
    namespace {                                                                                               \
    const mc_profile_def op##_def = {                                                                         \
        &orv_mc_call_profile_##op##_v1, #op, index, orv_mc_##op##_args_to_rpc_v1, orv_mc_##op##_rpc_v1_to_res, \
        orv_mc_##op##_args_rpc_v1_free, orv_mc_##op##_res_rpc_v1_free,                                        \
        orv_gen_cli_stub_glue<orv_mc_##op##_rpc_args_v1_t, orv_mc_##op##_rpc_res_v1_t,                        \
                              orv_mc_##op##_rpc_v1_stub_core, true>,                                          \
        (orv_int32_t)sizeof(orv_mc_##op##_rpc_args_v1_t), (orv_int32_t)sizeof(orv_mc_##op##_rpc_res_v1_t),    \
        (orv_int32_t)sizeof(orv_mc_##op##_res_t)};                                                            \
    }                                                                                                         \
    orv_status_t _orv_mc_##op(ORV_MC_CALL_PARAMS(orv_mc_##op##_args_t, orv_mc_##op##_res_t))                  \
    {                                                                                                         \
        return mc_call(&orv_mc_call_profile_##op##_v1, file, line, flags, realm_name, caller_ctx, caller_value, \
                       deadline, args, cb_arg, cb_arg2, callback, res);                                       \
    }

namespace {

struct mc_profile_def {
    orv_gen_cli_call_profile_t *prof;
    const char *name;
    orv_uint32_t index;
    orv_gen_cli_args_to_rpc_proc_t a2r;
    orv_gen_cli_rpc_to_res_proc_t r2res;
    orv_gen_cli_rpc_free_proc_t afree, rfree;
    orv_gen_cli_stub_core_proc_t stub;
    orv_int32_t rpc_args_size, rpc_res_size, res_size;
};

template <typename R>
orv_status_t mc_call(orv_gen_cli_call_profile_t *prof, const char *file, int line, orv_uint32_t flags,
                     const char *realm_name, void *caller_ctx, orv_uint32_t caller_value, orv_timespec_t *deadline,
                     void *args, void *cb_arg, void *cb_arg2, orv_gen_cli_chunk_cb_t callback, R *res)
{
    if (!orv_mc_client_is_initted)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_MC_CLIENT_E_NO_RES;
    auto *head = reinterpret_cast<orv_mc_status_res_t *>(res);
    head->status = ORV_MC_CLIENT_E_RES_UNINITIALIZED;
    head->vers = 0;
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    return orv_gen_cli_call(&orv_mc_gen_cli, prof, prof, file, line, flags | ORV_MC_CLIENT_CALL_FLAGS, realm_name,
                            caller_ctx, caller_value, nullptr, deadline, args, nullptr, nullptr, c, res, nullptr,
                            nullptr);
}

} // namespace

MC_PROFILE(backup_disable, 6)
MC_PROFILE(backup_enable, 31)
MC_PROFILE(config_reload, 14)
MC_PROFILE(dataset_check_resize, 33)
MC_PROFILE(dataset_create, 32)
MC_PROFILE(dataset_delete, 37)
MC_PROFILE(dataset_enumerate, 23)
MC_PROFILE(dataset_offline_rcv, 35)
MC_PROFILE(dataset_offline_send, 34)
MC_PROFILE(debug, 26)
MC_PROFILE(debug_data_list, 18)
MC_PROFILE(debug_data_read, 16)
MC_PROFILE(debug_data_write, 17)
MC_PROFILE(metalog_read, 30)
MC_PROFILE(query, 28)
MC_PROFILE(system_stop, 19)
MC_PROFILE(unit_query, 29)
MC_PROFILE(unit_start, 36)
MC_PROFILE(unit_stop, 2)
#undef MC_PROFILE

void orv_mc_client_add_profiles(void)
{
    /* In alphabetical order of the operations. */
    const mc_profile_def *defs[] = {
        &backup_disable_def,  &backup_enable_def,   &config_reload_def,       &dataset_check_resize_def,
        &dataset_create_def,  &dataset_delete_def,  &dataset_enumerate_def,   &dataset_offline_rcv_def,
        &dataset_offline_send_def, &debug_def,      &debug_data_list_def,     &debug_data_read_def,
        &debug_data_write_def, &metalog_read_def,   &query_def,               &system_stop_def,
        &unit_query_def,      &unit_start_def,      &unit_stop_def,
    };
    for (const mc_profile_def *d : defs) {
        orv_gen_cli_call_profile_t *p = d->prof;
        orv_gen_cli_call_profile_start(p, d->name, {ORV_RPC_OPSET_MC, d->index, 1},
                                       orv_gen_cli_call_bindcache_get_by_mgrid,
                                       orv_gen_cli_call_bindcache_release_normal,
                                       orv_gen_cli_call_bindcache_deprecate_release_normal, 0x800);
        p->args_to_rpc = d->a2r;
        p->rpc_to_res = d->r2res;
        p->args_rpc_free = d->afree;
        p->res_rpc_free = d->rfree;
        p->stub_core = d->stub;
        p->rpc_args_size = d->rpc_args_size;
        p->rpc_res_size = d->rpc_res_size;
        p->res_size = d->res_size;
        p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
        p->target_offset = 0; /* mc_id leads every request */
        p->res_version_offset = 0;
        p->res_status_offset = 4;
        p->rpc_res_status_offset = 0;
        (void)orv_gen_cli_call_profile_add(&orv_mc_gen_cli, p);
    }
}
