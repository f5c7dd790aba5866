/* Object writes, write capabilities and removal of the object utilities. */
#include "fs/fm/util/orv_fm_util_obj_write.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"
#include "storage/sm/common/orv_sm_error.h"
#include "storage/sm/common/orv_sm_map_hint.h"

namespace {

/* The write capability request's constants, sent as the protocol gives them. */
constexpr orv_uint8_t CAP_KEY_TYPE = 4;
constexpr orv_uint16_t CAP_VALUE1 = 0x55;
constexpr orv_uint32_t CAP_ACTIONS = 0xFE400000u;
constexpr orv_uint16_t CAP_OPTIONS = 0x100;
constexpr orv_timespec_sec_t CAP_LIFETIME_SECS = 3600;
constexpr orv_uint32_t SAM_WRITE_FLAGS = 2;

/* ---- the library's own outside calls ---- */

orv_status_t lib_sm_setattr(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_setattr_args_t *a,
                            orv_sm_setattr_res_t *r)
{
    orv_status_t st = _orv_sm_setattr(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, a, nullptr, nullptr,
                                      nullptr, r);
    return st != ORV_OK ? st : r->status;
}
orv_status_t lib_sm_get_caps(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_get_caps_args_t *a,
                             orv_sm_get_caps_res_t *r)
{
    orv_status_t st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, a, nullptr,
                                       nullptr, nullptr, r);
    return st != ORV_OK ? st : r->status;
}
orv_status_t lib_sm_remove(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_remove_args_t *a,
                           orv_sm_remove_res_t *r)
{
    orv_status_t st = _orv_sm_remove(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, a, nullptr, nullptr,
                                     nullptr, r);
    return st != ORV_OK ? st : r->status;
}
orv_status_t lib_sm_admin(orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_admin_args_t *a,
                          orv_sm_admin_res_t *r)
{
    orv_status_t st = _orv_sm_admin(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, a, nullptr, nullptr,
                                    nullptr, r);
    return st != ORV_OK ? st : r->status;
}
orv_status_t lib_fm_setattr(orv_sec_creds_t *creds, orv_fm_obj_setattr_args_t *a, orv_fm_obj_setattr_res_t *r)
{
    orv_status_t st =
        _orv_fm_obj_setattr(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, orv_completion_t{}, r);
    return st != ORV_OK ? st : r->status;
}
orv_status_t lib_sam_write(orv_sam_write_args_t *a, orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg,
                           orv_sam_write_res_t *r)
{
    orv_status_t st = _orv_sam_write(SAM_WRITE_FLAGS, nullptr, a, sec, sg, nullptr, nullptr, nullptr, 0, r, nullptr, 0);
    return st != ORV_OK ? st : (orv_status_t)r->status;
}
void lib_delay(const orv_timespec_t *ts) { orv_sys_ts_delay(ts, ORV_FALSE); }

constexpr orv_fm_util_obj_write_calls_t obj_write_lib_calls = {
    lib_sm_setattr, lib_sm_get_caps, lib_sm_remove, lib_sm_admin, lib_fm_setattr, lib_sam_write, lib_delay};
const orv_fm_util_obj_write_calls_t *obj_write_calls = &obj_write_lib_calls;

/* Manager-identity credentials naming storage manager sm, released at the
 * end of the scope. */
struct sm_creds {
    orv_sec_creds_t *creds = nullptr;
    orv_uint32_t flags = 0;
    orv_status_t make(orv_uint64_t sm) { return orv_fm_util_obj_util_gen_sec_creds_and_flags(sm, &creds, &flags); }
    ~sm_creds()
    {
        if (creds != nullptr)
            orv_sec_release_creds(creds);
    }
};

bool retryable(orv_status_t st)
{
    if (st < 4000 || st > 4999)
        return false;
    orv_bool_t transient = ORV_FALSE;
    orv_sm_error_analyze(st, &transient, nullptr);
    return transient != ORV_FALSE;
}

} // namespace

void orv_fm_util_obj_write_set_calls(const orv_fm_util_obj_write_calls_t *c)
{
    obj_write_calls = c != nullptr ? c : &obj_write_lib_calls;
}
const orv_fm_util_obj_write_calls_t *orv_fm_util_obj_write_calls(void) { return obj_write_calls; }

orv_status_t orv_fm_util_obj_util_obj_write(orv_fm_util_obj_t *obj, orv_uint32_t flags, orv_stor_obj_id_t *id_out,
                                            orv_sm_obj_map_hint_t *hint_out)
{
    ORV_ASSERT(obj->attr_set.type == 3);
    if (hint_out != nullptr)
        memset(hint_out, 0, sizeof(*hint_out));
    ORV_ASSERT(obj->attr_set.u.obj.common_vers != 0);
    orv_sm_attr_set_t copy;
    memset(&copy, 0, sizeof(copy));
    orv_status_t st = orv_sm_attr_set_copy(&obj->attr_set, &copy);
    if (st != ORV_OK)
        return st;
    orv_sm_attr_set_obj_t &c = copy.u.obj;
    if (c.fs_obj_vers == 0) {
        if ((st = orv_sm_attr_obj_fs_obj_v1_get(&c.fs_obj.v1)) != ORV_OK) {
            orv_sm_attr_set_free(&copy);
            return st;
        }
        c.fs_obj_vers = 1;
    }
    const orv_stor_obj_id_t id = c.common.v1->info_id;
    if (obj->acl != nullptr && obj->acl->n_used >= 1) {
        orv_fs_acl_generation_t &gen = c.fs_obj.v1->acl_generation;
        gen = gen == 0 ? 1 : gen + 1;
        if (gen == 0)
            gen = 1;
    }
    sm_creds sc;
    if ((st = sc.make(id.dev_id)) != ORV_OK) {
        orv_sm_attr_set_free(&copy);
        return st;
    }
    const bool read_back = (flags & ORV_FM_UTIL_WRITE_READ_BACK) != 0 && (flags & ORV_FM_UTIL_WRITE_NO_READ_BACK) == 0;
    orv_sm_attr_set_t answer;
    memset(&answer, 0, sizeof(answer));
    answer.type = 3;
    for (unsigned n = 1;; n++) {
        orv_sm_setattr_args_t a;
        memset(&a, 0, sizeof(a));
        a.target_mgr = id.dev_id;
        a.obj_id = id;
        a.set_attributes = &copy;
        if (read_back)
            a.get_attributes = &orv_fm_util_obj_util_attr_spec;
        orv_sm_setattr_res_t r;
        memset(&r, 0, sizeof(r));
        r.attributes = read_back ? &answer : nullptr;
        st = obj_write_calls->sm_setattr(sc.creds, sc.flags, &a, &r);
        r.attributes = nullptr;
        if (st == ORV_OK) {
            if (id_out != nullptr)
                *id_out = id;
            if (read_back && (st = orv_fm_util_obj_util_take_attrs(&id, obj, &answer)) != ORV_OK)
                orv_printf("orv_fm_util_obj_util_obj_write: failed parsing attributes writing ~I: ~E at %s:%d\n", &id,
                           st, ORV_FILE_LINE);
            break;
        }
        if (retryable(st) && n < ORV_FM_UTIL_SETATTR_TRIES) {
            orv_printf("orv_fm_util_obj_util_obj_write: orv_sam_setattr failed (try ~u/~u), will delay and retry: ~E\n",
                       n, ORV_FM_UTIL_SETATTR_TRIES, st);
            orv_sm_attr_set_free(&answer);
            answer.type = 3;
            const orv_timespec_t pause = {(orv_timespec_sec_t)ORV_FM_UTIL_SETATTR_DELAY_SECS, 0};
            obj_write_calls->delay(&pause);
            continue;
        }
        orv_printf("orv_fm_util_obj_util_obj_write: orv_sam_setattr failed (try ~u/~u): ~E\n", n,
                   ORV_FM_UTIL_SETATTR_TRIES, st);
        break;
    }
    orv_sm_attr_set_free(&copy);
    orv_sm_attr_set_free(&answer);
    return st;
}

orv_status_t orv_fm_util_obj_get_write_caps(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                            orv_sec_creds_t *creds, orv_uint64_t value_a, orv_uint64_t value_b,
                                            orv_fm_util_map_ccaps_t *map_ccaps, orv_uint8_t flag)
{
    orv_fm_util_map_ccaps_t rcap;
    memset(&rcap, 0, sizeof(rcap));
    orv_timespec_t create_time{};
    orv_uint64_t sec_version = 0;
    orv_status_t st = orv_fm_util_obj_get_r_cap(obj_id, hint, creds, &rcap, nullptr, &create_time, &sec_version,
                                                nullptr, nullptr, nullptr);
    sm_creds sc;
    if (st == ORV_OK && (st = sc.make(obj_id->dev_id)) == ORV_OK) {
        orv_sm_get_caps_args_t a;
        memset(&a, 0, sizeof(a));
        a.target_mgr = obj_id->dev_id;
        a.obj_id = *obj_id;
        if (hint != nullptr)
            a.map_hint = *hint;
        orv_sm_cap_spec_t &s = a.cap_spec;
        s.obj_id = *obj_id;
        s.obj_create_time = create_time;
        s.key_type = CAP_KEY_TYPE;
        s.value1 = CAP_VALUE1;
        s.value2 = 0;
        s.action_mask = CAP_ACTIONS;
        s.value3 = 0;
        orv_gettime_mono(&s.expiration_time);
        s.expiration_time.ts_sec += CAP_LIFETIME_SECS;
        if (s.expiration_time.ts_nsec >= 1000000000) {
            s.expiration_time.ts_sec += 1;
            s.expiration_time.ts_nsec -= 1000000000;
        }
        s.offset = value_a;
        s.length = value_b;
        a.share_mode = flag;
        a.param1 = 0;
        a.options = CAP_OPTIONS;
        orv_sm_get_caps_res_t r;
        memset(&r, 0, sizeof(r));
        if ((st = obj_write_calls->sm_get_caps(sc.creds, sc.flags, &a, &r)) == ORV_OK) {
            *map_ccaps = r.cap;
            memset(&r.cap, 0, sizeof(r.cap));
        }
        orv_sm_get_caps_res_free(&r);
    }
    orv_fm_util_obj_release_caps(obj_id, hint, &rcap, nullptr);
    return st;
}

orv_status_t fm_util_obj_util_obj_remove(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint)
{
    sm_creds sc;
    orv_status_t st = sc.make(obj_id->dev_id);
    if (st != ORV_OK)
        return st;
    orv_sm_remove_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = obj_id->dev_id;
    a.obj_id = *obj_id;
    if (hint != nullptr)
        a.map_hint = *hint;
    orv_sm_remove_res_t r;
    memset(&r, 0, sizeof(r));
    if ((st = obj_write_calls->sm_remove(sc.creds, sc.flags, &a, &r)) != ORV_OK)
        orv_printf("fm_util_obj_util_obj_remove: orv_sm_remove failed: ~E\n", st);
    return st;
}

orv_status_t orv_fm_util_obj_fm_setattr(orv_mgr_id_t fm_id, orv_sec_creds_t *creds, const orv_stor_obj_id_t *obj_id,
                                        const orv_sm_obj_map_hint_t *hint, orv_uint64_t value,
                                        const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *request,
                                        orv_sm_attr_set_t *set_out)
{
    orv_fm_obj_setattr_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = fm_id;
    a.obj_id = *obj_id;
    if (hint != nullptr)
        a.map_hint = *hint;
    a.attr_set = set;
    a.callback_id = value;
    a.attr_spec = request;
    orv_fm_obj_setattr_res_t r;
    memset(&r, 0, sizeof(r));
    r.attr_set = set_out;
    orv_status_t st = obj_write_calls->fm_setattr(creds, &a, &r);
    if (st == ORV_OK)
        ORV_ASSERT(r.attr_set == set_out);
    r.attr_set = nullptr;
    return st;
}

orv_status_t orv_fm_util_obj_fm_setattr_obj(orv_fm_util_obj_t *obj, orv_sec_creds_t *creds,
                                            const orv_sm_attr_set_t *set)
{
    const orv_sm_attr_set_obj_t &s = obj->attr_set.u.obj;
    ORV_ASSERT(s.common_vers != 0 && s.fs_obj_vers != 0);
    const orv_stor_obj_id_t id = s.common.v1->info_id;
    return orv_fm_util_obj_fm_setattr(s.fs_obj.v1->mgr_id, creds, &id, nullptr, 0, set, &orv_fm_util_obj_util_attr_spec,
                                      &obj->attr_set);
}

orv_status_t orv_fm_util_obj_get_sm_map_hint(const orv_fm_util_obj_t *obj, orv_sec_creds_t *creds,
                                             orv_sm_obj_map_hint_t *hint_out)
{
    memset(hint_out, 0, sizeof(*hint_out));
    orv_sm_admin_args_t a;
    memset(&a, 0, sizeof(a));
    orv_status_t st = orv_sm_map_hint_decoded_from_attrset(&obj->attr_set, &a.cmd.u.map_hint_info.decoded);
    if (st != ORV_OK)
        return st;
    ORV_ASSERT(obj->attr_set.u.obj.common_vers != 0);
    a.target_mgr = obj->attr_set.u.obj.common.v1->info_id.dev_id;
    a.cmd.type = ORV_FM_UTIL_ADMIN_MAP_HINT_ENCODE;
    a.cmd.u.map_hint_info.value32 = 1;
    orv_sm_admin_res_t r;
    memset(&r, 0, sizeof(r));
    if ((st = obj_write_calls->sm_admin(creds, 0, &a, &r)) == ORV_OK) {
        if (r.response.type == ORV_FM_UTIL_ADMIN_MAP_HINT_ENCODE)
            *hint_out = r.response.u.map_hint_info.map_hint;
        else
            st = ORV_E_INVAL;
    }
    orv_sm_admin_res_free(&r);
    return st;
}

orv_status_t orv_fm_util_obj_sm_map_hint_matches(const orv_fm_util_obj_t *obj, orv_sec_creds_t *creds,
                                                 const orv_sm_obj_map_hint_t *hint, int *out)
{
    *out = 0;
    orv_sm_obj_map_hint_t encoded;
    orv_status_t st = orv_fm_util_obj_get_sm_map_hint(obj, creds, &encoded);
    if (st == ORV_OK)
        *out = orv_sm_map_hint_is_equal(&encoded, hint) ? 1 : 0;
    return st;
}

orv_status_t orv_fm_util_obj_fetch_sm_map_hint(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                               orv_sec_creds_t *creds, orv_sm_obj_map_hint_t *hint_out)
{
    memset(hint_out, 0, sizeof(*hint_out));
    orv_fm_util_obj_t *obj = nullptr;
    orv_status_t st = orv_fm_util_obj_fetch(obj_id, hint, creds, nullptr, 0, nullptr, nullptr, &obj);
    if (st != ORV_OK)
        return st;
    st = orv_fm_util_obj_get_sm_map_hint(obj, creds, hint_out);
    orv_fm_util_obj_put(obj);
    return st;
}
