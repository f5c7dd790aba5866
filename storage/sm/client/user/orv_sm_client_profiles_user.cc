/*
 * The programs' registration of the storage-manager call profiles: all 37
 * versions of set 3 from one table (orv_sm_client_profile_rows,
 * generated), in alphabetical order of the operation and ascending
 * version. Create, create_group and clone_group are never sent again
 * after a failure: a half-done create is the caller's to clean up.
 */
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

namespace {

void fill(const orv_sm_client_profile_row_t &row)
{
    orv_gen_cli_call_profile_t *p = row.prof;
    orv_sm_client_profile_start(p, row.name, row.call_index, row.vers);
    p->rebind_on_network_failure = row.retries;
    p->new_binding_on_mgr_unavailable = row.retries;
    p->args_to_rpc = row.args_to_rpc;
    p->rpc_to_res = row.rpc_to_res;
    p->args_rpc_free = row.args_rpc_free;
    p->res_rpc_free = row.res_rpc_free;
    p->stub_core = row.stub_core;
    p->rpc_args_size = (orv_int32_t)row.rpc_args_size;
    p->rpc_res_size = (orv_int32_t)row.rpc_res_size;
    p->res_size = (orv_int32_t)row.res_size;
}

} // namespace

void orv_sm_client_add_profiles(void)
{
    orv_sm_client_fill_report_profiles();
    for (const orv_sm_client_profile_row_t &row : orv_sm_client_profile_rows) {
        if (row.fill)
            fill(row);
        /* Each operation remembers its own server-supported version. */
        row.prof->version_table_slot = 4ull * row.prof->index.call_index;
        (void)orv_gen_cli_call_profile_add(&orv_sm_gen_cli, row.prof);
    }
}
