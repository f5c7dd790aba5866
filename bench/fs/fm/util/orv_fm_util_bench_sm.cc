/*
 * Fills the setattr and get_caps slots of a caller's call table with local functions that succeed
 * at once; the table's other slots stay as they were.
 */
#include "bench/fs/fm/util/orv_fm_util_bench_sm.h"

#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

namespace {

orv_status_t sm_setattr(orv_sec_creds_t *, orv_uint32_t, orv_sm_setattr_args_t *, orv_sm_setattr_res_t *)
{
    return ORV_OK;
}
orv_status_t sm_get_caps(orv_sec_creds_t *, orv_uint32_t, orv_sm_get_caps_args_t *a, orv_sm_get_caps_res_t *r)
{
    r->cap.map.map_hdr.obj_id = a->obj_id;
    return ORV_OK;
}

} // namespace

void orv_fm_util_bench_sm_answers(orv_fm_util_obj_write_calls_t *calls)
{
    calls->sm_setattr = sm_setattr;
    calls->sm_get_caps = sm_get_caps;
}
