/*
 * The storage-manager client's report profiles (report_io_error and
 * report_parity in versions 1 and 2), which both builds register, and
 * their conversions between the caller's records and the wire records.
 */
#include <cstring>

#include "gen_cli/orv_gen_cli_stub_glue.h"
#include "net/orv_net_addr_offrev.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"

// Converts the caller's report records to wire records and replies back to results, and describes
// each version of the two calls to the generic client in a profile.
// orv_sm_client_fill_report_profiles walks a local table: orv_sm_client_profile_start sets the
// values common to the set, then the loop adds the row's hooks, stub and sizes. The hooks take
// void pointers, so the compiler cannot check that a row pairs a conversion with the stub and
// sizes of the same operation and version. The profiles are globals filled in place, so they must
// be filled before they are registered.
orv_gen_cli_call_profile_t orv_sm_call_profile_report_io_error_v1, orv_sm_call_profile_report_io_error_v2,
    orv_sm_call_profile_report_parity_v1, orv_sm_call_profile_report_parity_v2;

/* ---- conversions ------------------------------------------------------------- */

orv_status_t orv_sm_report_io_error_args_to_rpc_v2(void *args, void *rpc_args)
{
    // The caller's record is a typedef of this very wire record, so a byte copy converts it
    // completely. If the two types ever part, this must become a copy by field.
    memcpy(rpc_args, args, sizeof(orv_sm_report_io_error_rpc_args_v2_t));
    return ORV_OK;
}

orv_status_t orv_sm_report_parity_args_to_rpc_v2(void *args, void *rpc_args)
{
    // The address travels in its newer form here, so unlike the version 1 conversion this one has
    // no step that can fail.
    memcpy(rpc_args, args, sizeof(orv_sm_report_parity_rpc_args_v2_t));
    return ORV_OK;
}

orv_status_t orv_sm_report_io_error_args_to_rpc_v1(void *args, void *rpc_args)
{
    const auto *a = static_cast<const orv_sm_report_io_error_args_t *>(args);
    auto *r = static_cast<orv_sm_report_io_error_rpc_args_v1_t *>(rpc_args);
    // The version 1 record is a separate type, so fields are matched by name and not by position.
    // A field added to the caller's record reaches a version 1 peer only if it also gets a line
    // here.
    r->target_mgr = a->target_mgr;
    r->obj_id = a->obj_id;
    r->map_version = a->map_version;
    r->cap_id = a->cap_id;
    r->stor_op = a->stor_op;
    r->op_offset = a->op_offset;
    r->op_length = a->op_length;
    r->cap_spec_action_mask = a->cap_spec_action_mask;
    r->cap_spec_offset = a->cap_spec_offset;
    r->cap_spec_length = a->cap_spec_length;
    r->failure = a->failure;
    r->options = a->options;
    return ORV_OK;
}

orv_status_t orv_sm_report_parity_args_to_rpc_v1(void *args, void *rpc_args)
{
    const auto *a = static_cast<const orv_sm_report_parity_args_t *>(args);
    auto *r = static_cast<orv_sm_report_parity_rpc_args_v1_t *>(rpc_args);
    r->target_mgr = a->target_mgr;
    r->obj_id = a->obj_id;
    r->map_hint = a->map_hint;
    r->range_start = a->range_start;
    r->range_end = a->range_end;
    r->value32 = a->value32;
    r->value64_1 = a->value64_1;
    // The address is the one field whose form differs between the versions, and its conversion can
    // fail.
    orv_status_t rc = orv_net_addr_t_to_v1_t(&a->addr, &r->addr);
    if (rc != ORV_OK) {
        // On this path value64_2, comps and options have not been written either, so the record is
        // incomplete and the returned status has to stop the call.
        memset(&r->addr, 0, sizeof(r->addr));
        return rc;
    }
    r->value64_2 = a->value64_2;
    r->comps = a->comps;
    r->options = a->options;
    return ORV_OK;
}

namespace {

/* Every reply is the storage manager's status alone. */
orv_status_t status_to_res(void *rpc_res, void *res)
{
    auto *r = static_cast<orv_sm_report_res_t *>(res);
    r->vers = 0;
    // All four reply types are read through the version 1 I/O error record. This holds only while
    // each of them begins with its status, which rpc_res_status_offset 0 in the profiles also
    // assumes. ORV_OK below means that the conversion worked; the operation's own failure travels
    // in r->status.
    r->status = static_cast<const orv_sm_report_io_error_rpc_res_v1_t *>(rpc_res)->status;
    return ORV_OK;
}

/* No converted record owns memory. */
void no_free(void *) {}

} // namespace

// Each version keeps its own hook name for the profile table. A reply that gains a field beyond
// the status needs a body of its own here.
orv_status_t orv_sm_report_io_error_rpc_v1_to_res(void *rpc_res, void *res) { return status_to_res(rpc_res, res); }
orv_status_t orv_sm_report_io_error_rpc_v2_to_res(void *rpc_res, void *res) { return status_to_res(rpc_res, res); }
orv_status_t orv_sm_report_parity_rpc_v1_to_res(void *rpc_res, void *res) { return status_to_res(rpc_res, res); }
orv_status_t orv_sm_report_parity_rpc_v2_to_res(void *rpc_res, void *res) { return status_to_res(rpc_res, res); }
// The conversions above allocate nothing, so these hooks are empty. If one of them starts to
// allocate, its matching free hook must release that memory.
void orv_sm_report_io_error_args_rpc_v1_free(void *rec) { no_free(rec); }
void orv_sm_report_io_error_res_rpc_v1_free(void *rec) { no_free(rec); }
void orv_sm_report_io_error_args_rpc_v2_free(void *rec) { no_free(rec); }
void orv_sm_report_io_error_res_rpc_v2_free(void *rec) { no_free(rec); }
void orv_sm_report_parity_args_rpc_v1_free(void *rec) { no_free(rec); }
void orv_sm_report_parity_res_rpc_v1_free(void *rec) { no_free(rec); }
void orv_sm_report_parity_args_rpc_v2_free(void *rec) { no_free(rec); }
void orv_sm_report_parity_res_rpc_v2_free(void *rec) { no_free(rec); }

/* ---- profiles ------------------------------------------------------------------ */

void orv_sm_client_profile_start(orv_gen_cli_call_profile_t *p, const char *name, orv_uint32_t call_index,
                                 orv_uint32_t vers)
{
    orv_gen_cli_call_profile_start(p, name, {ORV_RPC_OPSET_SM, call_index, vers},
                                   orv_gen_cli_call_bindcache_get_by_mgrid, orv_gen_cli_call_bindcache_release_normal,
                                   orv_gen_cli_call_bindcache_deprecate_release_normal, 0x600);
    p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
    // These are byte offsets into the caller's records: target_mgr must stay first in the
    // arguments, and the result must start with a 32-bit vers at 0 and the status at 4. Moving
    // either field would make the generic client use the wrong word.
    p->target_offset = 0;
    p->res_version_offset = 0;
    p->res_status_offset = 4;
    p->rpc_res_status_offset = 0;
    p->res_carries_binding_data = 1;
    // Only the base is set here; version_table_slot depends on the operation and is set later by
    // the code that fills or registers the profile.
    p->version_table_base = 0;
}

namespace {

// One table row. The order of the last three fields matters, because SM_GLUE supplies stub,
// args_size and rpc_res_size as three consecutive initializers.
struct profile_def {
    orv_gen_cli_call_profile_t *prof;
    const char *name;
    orv_uint32_t index, vers;
    orv_gen_cli_args_to_rpc_proc_t a2r;
    orv_gen_cli_rpc_to_res_proc_t r2res;
    orv_gen_cli_rpc_free_proc_t afree, rfree;
    orv_gen_cli_stub_core_proc_t stub;
    orv_int32_t args_size, rpc_res_size;
};

// Builds the names from operation and version: SM_GLUE(report_parity, 2) gives the glue around
// orv_sm_report_parity_rpc_v2_stub_core, then the sizes of orv_sm_report_parity_rpc_args_v2_t and
// orv_sm_report_parity_rpc_res_v2_t. Taking all three from one pair of arguments keeps the sizes
// in step with the stub.
#define SM_GLUE(op, v)                                                                                         \
    orv_gen_cli_stub_glue<orv_sm_##op##_rpc_args_v##v##_t, orv_sm_##op##_rpc_res_v##v##_t,                     \
                          orv_sm_##op##_rpc_v##v##_stub_core>,                                                 \
        (orv_int32_t)sizeof(orv_sm_##op##_rpc_args_v##v##_t), (orv_int32_t)sizeof(orv_sm_##op##_rpc_res_v##v##_t)

} // namespace

// Only fills the profiles; adding them to orv_sm_gen_cli is the caller's step. The version slot
// comes to 0 for report_io_error (90) and 4 for report_parity (91), shared by both versions of an
// operation. The programs' registration then replaces it with four times the call index, 360 and
// 364.
void orv_sm_client_fill_report_profiles(void)
{
    const profile_def defs[] = {
        {&orv_sm_call_profile_report_io_error_v1, "report_io_error", ORV_SM_OP_REPORT_IO_ERROR, 1,
         orv_sm_report_io_error_args_to_rpc_v1, orv_sm_report_io_error_rpc_v1_to_res,
         orv_sm_report_io_error_args_rpc_v1_free, orv_sm_report_io_error_res_rpc_v1_free, SM_GLUE(report_io_error, 1)},
        {&orv_sm_call_profile_report_io_error_v2, "report_io_error", ORV_SM_OP_REPORT_IO_ERROR, 2,
         orv_sm_report_io_error_args_to_rpc_v2, orv_sm_report_io_error_rpc_v2_to_res,
         orv_sm_report_io_error_args_rpc_v2_free, orv_sm_report_io_error_res_rpc_v2_free, SM_GLUE(report_io_error, 2)},
        {&orv_sm_call_profile_report_parity_v1, "report_parity", ORV_SM_OP_REPORT_PARITY, 1,
         orv_sm_report_parity_args_to_rpc_v1, orv_sm_report_parity_rpc_v1_to_res,
         orv_sm_report_parity_args_rpc_v1_free, orv_sm_report_parity_res_rpc_v1_free, SM_GLUE(report_parity, 1)},
        {&orv_sm_call_profile_report_parity_v2, "report_parity", ORV_SM_OP_REPORT_PARITY, 2,
         orv_sm_report_parity_args_to_rpc_v2, orv_sm_report_parity_rpc_v2_to_res,
         orv_sm_report_parity_args_rpc_v2_free, orv_sm_report_parity_res_rpc_v2_free, SM_GLUE(report_parity, 2)},
    };
    for (const auto &d : defs) {
        orv_gen_cli_call_profile_t *p = d.prof;
        orv_sm_client_profile_start(p, d.name, d.index, d.vers);
        p->args_to_rpc = d.a2r;
        p->rpc_to_res = d.r2res;
        p->args_rpc_free = d.afree;
        p->res_rpc_free = d.rfree;
        p->stub_core = d.stub;
        p->rpc_args_size = d.args_size;
        p->rpc_res_size = d.rpc_res_size;
        p->res_size = sizeof(orv_sm_report_res_t);
        /* One version word per operation in the binding's data. */
        p->version_table_slot = 4 * (d.index - ORV_SM_OP_REPORT_IO_ERROR);
    }
}
