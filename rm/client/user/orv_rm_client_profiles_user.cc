/*
 * The programs' registration of the realm-manager call profiles: all 116
 * versions of both sets from one table (orv_rm_client_profile_rows,
 * generated), in alphabetical order of the operation and ascending
 * version, and the thirteen chunked-list profiles.
 */
#include "rm/client/user/orv_rm_client_calls_user_all.h"

namespace {

void fill(const orv_rm_client_profile_row_t &row)
{
    orv_gen_cli_call_profile_t *p = row.prof;
    orv_rm_client_profile_start(p, row.name, {row.opset, row.call_index, row.vers}, row.trace_base);
    p->args_to_rpc = row.args_to_rpc;
    p->rpc_to_res = row.rpc_to_res;
    p->args_rpc_free = row.args_rpc_free;
    p->res_rpc_free = row.res_rpc_free;
    p->stub_core = row.stub_core;
    p->rpc_args_size = (orv_int32_t)row.rpc_args_size;
    p->rpc_res_size = (orv_int32_t)row.rpc_res_size;
    p->res_size = (orv_int32_t)row.res_size;
    p->res_status_offset = row.res_status_offset;
    p->rpc_res_status_offset = row.rpc_res_status_offset;
}

} // namespace

void orv_rm_client_add_profiles(void)
{
    /* Set 0's shared profiles come filled with their two changes: no new
     * binding for an address fetch answered with 11028, and the old
     * snapshot lists answered as one final chunk. */
    orv_rm_client_fill_rm_profiles();
    for (const orv_rm_client_profile_row_t &row : orv_rm_client_profile_rows) {
        if (row.fill)
            fill(row);
        /* Each operation remembers its own server-supported version. */
        row.prof->version_table_slot = 4ull * row.ordinal;
        (void)orv_gen_cli_call_profile_add(&orv_rm_gen_cli, row.prof);
    }
    orv_rm_realm_state_get_default_min_vers = 2;
}

void orv_rm_client_chunk_add_profiles(void)
{
    for (orv_gen_cli_chunk_profile_t *p : orv_rm_client_chunk_profiles)
        orv_gen_cli_chunk_call_profile_add(&orv_rm_gen_cli, p);
}
