/* GETATTR and SETATTR on an object's components (orv_sm_comp_cmd.h). */
#include "utils/sm/orv_sm_comp_cmd.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_time.h"
#include "rpc/sec/orv_sec_cap_key.h"
#include "obsd/common/orv_obsd_res.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "utils/obsd/orv_obsd_util.h"

namespace {

/* Runs the command set up in w on comp with cap; res starts with the
 * device's status word. */
orv_status_t run(orv_obsd_command_t *w, const orv_stor_obj_id_t *comp, const orv_sm_sec_t *cap, void *res)
{
    orv_obsd_key_holder_t_otw_t key;
    orv_status_t st = orv_obsd_key_holder_t_marshall(&cap->u.obsd.key_holder, key);
    if (st != ORV_OK)
        return st;
    orv_obsd_util_clear_attempt(w);
    w->obj_id = {comp->dev_id, comp->grp_id, comp->obj_id};
    w->cap_otw = cap->u.obsd.cap.data;
    w->cap_otw_length = cap->u.obsd.cap.size;
    w->key = key;
    w->res = res;
    w->callback = nullptr; /* synchronous */
    w->callback_arg1 = w->callback_arg2 = nullptr;
    st = _orv_obsd_command(w);
    ORV_ASSERT(st != ORV_E_IN_PROGRESS);
    w->key = nullptr;
    if (st == ORV_OK)
        st = *static_cast<orv_status_t *>(res);
    return st;
}

} // namespace

void orv_sm_comp_attr_spec(orv_bool_t fs_pages, orv_sm_attr_spec_t *spec)
{
    memset(spec, 0, sizeof(*spec));
    spec->type = 3; /* an object */
    orv_stor_attr_spec_obj_t &o = spec->u.obj;
    o.common_max_vers = o.shadow_max_vers = o.sm_map_max_vers = o.fs_obj_max_vers = 1;
    o.common = o.shadow = o.sm_map = o.fs_obj = 0xFFFFFFFFu;
    if (fs_pages) {
        o.fs_dev_max_vers = o.fs_dir_max_vers = o.fs_ace_max_vers = o.fs_parent_info_max_vers = 1;
        o.fs_dev = o.fs_dir = o.fs_ace = o.fs_parent_info = 0xFFFFFFFFu;
    }
}

orv_status_t orv_sm_comp_getattr(orv_obsd_command_t *w, const orv_stor_obj_id_t *comp, const orv_sm_sec_t *cap,
                                 const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *attrs)
{
    orv_sm_attr_set_free(attrs);
    orv_obsd_getattr_res_t res;
    memset(&res, 0, sizeof(res));
    res.attributes = attrs;
    w->cdb.action_code = ORV_OBSD_GETATTR;
    memset(&w->cdb.args, 0, sizeof(w->cdb.args));
    w->cdb.args.getattr.obj_id = {comp->dev_id, comp->grp_id, comp->obj_id};
    w->cdb.args.getattr.get_attributes = spec;
    return run(w, comp, cap, &res);
}

orv_status_t orv_sm_comp_setattr(orv_obsd_command_t *w, const orv_stor_obj_id_t *comp, const orv_sm_sec_t *cap,
                                 const orv_sm_attr_set_t *set_attrs)
{
    orv_obsd_setattr_res_t res;
    memset(&res, 0, sizeof(res));
    w->cdb.action_code = ORV_OBSD_SETATTR;
    memset(&w->cdb.args, 0, sizeof(w->cdb.args));
    w->cdb.args.setattr.obj_id = {comp->dev_id, comp->grp_id, comp->obj_id};
    w->cdb.args.setattr.set_attributes = set_attrs;
    return run(w, comp, cap, &res);
}

void orv_sm_comp_caps_args(const orv_stor_obj_id_t *obj, orv_uint32_t actions, orv_uint32_t secs,
                           orv_uint64_t length, orv_sm_get_caps_args_t *a)
{
    memset(a, 0, sizeof(*a));
    a->target_mgr = obj->dev_id;
    a->obj_id = *obj;
    orv_sm_cap_spec_t &t = a->cap_spec;
    t.obj_id = *obj;
    t.key_type = (orv_uint8_t)orv_sec_cap_key_type(1);
    t.action_mask = actions;
    orv_gettime_mono(&t.expiration_time);
    t.expiration_time.ts_sec += secs;
    t.offset = 0;
    t.length = length;
    a->share_mode = 1; /* the switch after the template */
}

orv_status_t orv_sm_comp_release_caps(orv_sec_creds_t *creds, orv_uint32_t sec_flags, const orv_stor_obj_id_t *obj,
                                      orv_uint64_t handle)
{
    orv_sm_release_caps_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = obj->dev_id;
    a.obj_id = *obj;
    a.cap_id.type = 1; /* by handle */
    a.cap_id.u.handle = handle;
    a.options = 0x200;
    orv_sm_release_caps_res_t res;
    memset(&res, 0, sizeof(res));
    orv_status_t st = _orv_sm_release_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, &a, nullptr,
                                           nullptr, nullptr, &res);
    return st == ORV_OK ? res.status : st;
}
