/*
 * The conversion hooks of the capability, write and create operations (see
 * orv_fm_client_conv.h). One template per operation serves every version:
 * a field is sent or written when the version's wire record has it, so a
 * version's table row is the template instantiated on its wire types.
 */
#include "fs/fm/client/orv_fm_client_conv.h"

#include <string.h>

#include "common/orv_error.h"

orv_fm_client_sm_attr_ops_t orv_fm_client_sm_attr_ops = {nullptr, nullptr};

namespace {

/* ---- shared rules ---- */

/* The list as an array in the version's address format; no list gives an
 * empty array. A failure leaves the array freed and cleared. */
orv_status_t addrs_to_array(const orv_net_addr_list_t *list, orv_net_addr_v1_a *dst)
{
    memset(dst, 0, sizeof(*dst));
    if (list == nullptr)
        return ORV_OK;
    orv_status_t st = orv_net_addr_list_to_array_v1_noalloc(list, dst);
    if (st != ORV_OK) {
        orv_net_addr_v1_a_free(dst);
        memset(dst, 0, sizeof(*dst));
    }
    return st;
}

orv_status_t addrs_to_array(const orv_net_addr_list_t *list, orv_net_addr_a *dst)
{
    memset(dst, 0, sizeof(*dst));
    if (list == nullptr)
        return ORV_OK;
    orv_status_t st = orv_net_addr_list_to_array_noalloc(list, dst);
    if (st != ORV_OK) {
        orv_net_addr_a_free(dst);
        memset(dst, 0, sizeof(*dst));
    }
    return st;
}

void addrs_free(orv_net_addr_v1_a *a)
{
    orv_net_addr_v1_a_free(a);
    memset(a, 0, sizeof(*a));
}

void addrs_free(orv_net_addr_a *a)
{
    orv_net_addr_a_free(a);
    memset(a, 0, sizeof(*a));
}

void spec_to_wire(const orv_stor_attr_spec_t *spec, orv_stor_attr_spec_t *out)
{
    if (spec != nullptr)
        memcpy(out, spec, sizeof(*out));
    else
        memset(out, 0, sizeof(*out));
}

orv_status_t attr_set_to_wire(const orv_sm_attr_set_t *set, orv_stor_attr_set_v1_t *out)
{
    memset(out, 0, sizeof(*out));
    if (set == nullptr)
        return ORV_OK;
    if (orv_fm_client_sm_attr_ops.to_stor == nullptr)
        return ORV_E_NOT_SUPPORTED;
    return orv_fm_client_sm_attr_ops.to_stor(set, out);
}

orv_status_t attr_set_from_wire(const orv_stor_attr_set_v1_t *in, orv_sm_attr_set_t *set)
{
    if (set == nullptr)
        return ORV_OK; /* the caller wants no attributes */
    if (orv_fm_client_sm_attr_ops.from_stor == nullptr)
        return ORV_E_NOT_SUPPORTED;
    return orv_fm_client_sm_attr_ops.from_stor(in, set);
}

/* The status rule: the zero word, the status, the reply serial. */
template <class R, class W> void status_to_res(const W &w, R &r)
{
    r.zero = 0;
    r.status = w.status;
    r.reply_serial = w.reply_serial;
}

template <class W> void no_free(void *) {}

template <class W, void (*Free)(W *)> void wire_res_free(void *w) { Free(static_cast<W *>(w)); }

/* ---- the map capability of get-read-capability and start-write ---- */

void map_cap_clear_owned(orv_sm_map_cap_t *cap)
{
    memset(&cap->map, 0, sizeof(cap->map));
    memset(&cap->secs, 0, sizeof(cap->secs));
}

void map_cap_free(orv_sm_map_cap_t *cap)
{
    orv_sm_sec_a_free(&cap->secs);
    orv_agg_full_map_t_free(&cap->map);
    map_cap_clear_owned(cap);
}

/* Plain fields first, then the attribute set, the capability array and
 * the full map; a failure leaves the result owning nothing. */
template <class W, class R> orv_status_t cap_res(const W &w, R &r, orv_status_t (*res_free)(R *))
{
    r.map_cap = w.map_cap;
    map_cap_clear_owned(&r.map_cap);
    orv_status_t st = attr_set_from_wire(&w.attrs, r.attrs);
    if (st == ORV_OK && (st = orv_sm_sec_a_dup_simple(&w.map_cap.secs, &r.map_cap.secs)) != ORV_OK)
        map_cap_clear_owned(&r.map_cap);
    if (st == ORV_OK && (st = orv_agg_full_map_t_dup_simple(&w.map_cap.map, &r.map_cap.map)) != ORV_OK)
        memset(&r.map_cap.map, 0, sizeof(r.map_cap.map));
    if (st != ORV_OK)
        res_free(&r);
    return st;
}

/* ---- get-read-capability ---- */

template <class W> orv_status_t grc_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_get_r_capability_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    orv_status_t st = addrs_to_array(a.cb_addrs, &w.cb_addrs);
    if (st != ORV_OK) {
        memset(&w, 0, sizeof(w));
        return st;
    }
    w.target_mgr = a.target_mgr;
    w.flags = a.flags;
    w.obj_id = a.obj_id;
    w.map_hint = a.map_hint;
    w.desired_cb_type = a.desired_cb_type;
    w.max_break_version = a.max_break_version;
    w.cb_client_handle = a.cb_client_handle;
    w.callback_id = a.callback_id;
    spec_to_wire(a.attr_spec, &w.attr_spec);
    return ORV_OK;
}

template <class W> void grc_args_free(void *rpc) { addrs_free(&static_cast<W *>(rpc)->cb_addrs); }

template <class W> orv_status_t grc_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_get_r_capability_res_t *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.callback_id = w.callback_id;
    r.callback_type = w.callback_type;
    r.cb_client_handle = w.cb_client_handle;
    r.cb_expiration_time = w.cb_expiration_time;
    r.perm_word1 = w.perm_word1;
    r.perm_word2 = w.perm_word2;
    return cap_res(w, r, orv_fm_obj_get_r_capability_res_free);
}

template <class WA, class WR, void (*ResFree)(WR *)>
constexpr orv_fm_conv_hooks_t grc_hooks = {grc_args_to_rpc<WA>, grc_rpc_to_res<WR>, grc_args_free<WA>,
                                           wire_res_free<WR, ResFree>};

/* ---- start-write ---- */

template <class W> orv_status_t sw_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_start_write_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    w.target_mgr = a.target_mgr;
    w.obj_id = a.obj_id;
    w.map_hint = a.map_hint;
    w.offset = a.offset;
    w.length = a.length;
    w.flags = a.flags;
    w.client_time = a.client_time;
    w.max_exp_time = a.max_exp_time;
    w.callback_id = a.callback_id;
    spec_to_wire(a.attr_spec, &w.attr_spec);
    return ORV_OK;
}

template <class W> orv_status_t sw_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_start_write_res_t *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.flags = w.flags;
    r.write_id = w.write_id;
    r.write_exp_time = w.write_exp_time;
    r.offset = w.offset;
    r.length = w.length;
    r.new_callback_type = w.new_callback_type;
    r.delta_cap_used = w.delta_cap_used;
    r.ident_perms = w.ident_perms;
    return cap_res(w, r, orv_fm_obj_start_write_res_free);
}

template <class WA, class WR, void (*ResFree)(WR *)>
constexpr orv_fm_conv_hooks_t sw_hooks = {sw_args_to_rpc<WA>, sw_rpc_to_res<WR>, no_free<WA>,
                                          wire_res_free<WR, ResFree>};

/* ---- end-write ---- */

template <class W> orv_status_t ew_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_end_write_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    w.target_mgr = a.target_mgr;
    w.end_write_type = a.end_write_type;
    w.elem = a.elem;
    w.elems = a.elems;
    return ORV_OK;
}

template <class W> orv_status_t ew_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_end_write_res_t *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.elem_status = w.elem_status;
    r.elem_delta_cap_used = w.elem_delta_cap_used;
    memset(&r.elem_results, 0, sizeof(r.elem_results));
    memset(&r.res_flags, 0, sizeof(r.res_flags));
    orv_status_t st = orv_fm_obj_end_write_element_res_a_dup_simple(&w.elem_results, &r.elem_results);
    if (st != ORV_OK) {
        memset(&r.elem_results, 0, sizeof(r.elem_results));
        return st;
    }
    if constexpr (requires { w.res_flags; }) {
        r.elem_res_flags = w.elem_res_flags;
        if ((st = orv_fm_obj_end_write_res_flags_a_dup_simple(&w.res_flags, &r.res_flags)) != ORV_OK) {
            memset(&r.res_flags, 0, sizeof(r.res_flags));
            orv_fm_obj_end_write_res_free(&r);
        }
    }
    return st;
}

template <class WA, class WR, void (*ResFree)(WR *)>
constexpr orv_fm_conv_hooks_t ew_hooks = {ew_args_to_rpc<WA>, ew_rpc_to_res<WR>, no_free<WA>,
                                          wire_res_free<WR, ResFree>};

/* ---- creates ---- */

template <class A, class W> orv_status_t create_args_to_rpc(void *args, void *rpc)
{
    const A &a = *static_cast<const A *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    orv_status_t st = attr_set_to_wire(a.attr_set, &w.attr_set);
    if (st != ORV_OK)
        return st;
    w.target_mgr = a.target_mgr;
    w.dir_id = a.dir_id;
    w.dir_map_hint = a.dir_map_hint;
    static_assert(sizeof(w.name) == sizeof(a.name));
    memcpy(&w.name, &a.name, sizeof(w.name)); /* one block copy */
    w.dir_callback_id = a.dir_callback_id;
    w.aces = a.aces;
    if constexpr (requires { w.file_special; })
        memcpy(&w.file_special, &a.file_special, sizeof(w.file_special));
    if constexpr (requires { w.val1; })
        w.val1 = a.val1;
    return ORV_OK;
}

template <class R, class W> orv_status_t create_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    R &r = *static_cast<R *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.obj_id = w.obj_id;
    r.obj_map_hint = w.obj_map_hint;
    r.dir_ent_offset = w.dir_ent_offset;
    r.dir_mod_time = w.dir_mod_time;
    r.val1 = w.val1;
    if constexpr (requires { w.dir_ent_info; })
        r.dir_ent_info = w.dir_ent_info;
    return ORV_OK;
}

template <class A, class R, class WA, class WR>
constexpr orv_fm_conv_hooks_t create_hooks = {create_args_to_rpc<A, WA>, create_rpc_to_res<R, WR>, no_free<WA>,
                                              no_free<WR>};

} // namespace

orv_status_t orv_fm_obj_get_r_capability_res_free(orv_fm_obj_get_r_capability_res_t *res)
{
    map_cap_free(&res->map_cap);
    return ORV_OK;
}

orv_status_t orv_fm_obj_start_write_res_free(orv_fm_obj_start_write_res_t *res)
{
    map_cap_free(&res->map_cap);
    return ORV_OK;
}

orv_status_t orv_fm_obj_end_write_res_free(orv_fm_obj_end_write_res_t *res)
{
    orv_fm_obj_end_write_element_res_a_free(&res->elem_results);
    orv_fm_obj_end_write_res_flags_a_free(&res->res_flags);
    memset(&res->elem_results, 0, sizeof(res->elem_results));
    memset(&res->res_flags, 0, sizeof(res->res_flags));
    return ORV_OK;
}

const orv_fm_conv_hooks_t orv_fm_obj_get_r_capability_conv[8] = {
    {},
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v1_t, orv_fm_obj_get_r_capability_rpc_res_v1_t,
              orv_fm_obj_get_r_capability_rpc_res_v1_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v2_t, orv_fm_obj_get_r_capability_rpc_res_v2_t,
              orv_fm_obj_get_r_capability_rpc_res_v2_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v3_t, orv_fm_obj_get_r_capability_rpc_res_v3_t,
              orv_fm_obj_get_r_capability_rpc_res_v3_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v4_t, orv_fm_obj_get_r_capability_rpc_res_v4_t,
              orv_fm_obj_get_r_capability_rpc_res_v4_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v5_t, orv_fm_obj_get_r_capability_rpc_res_v5_t,
              orv_fm_obj_get_r_capability_rpc_res_v5_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v6_t, orv_fm_obj_get_r_capability_rpc_res_v6_t,
              orv_fm_obj_get_r_capability_rpc_res_v6_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v7_t, orv_fm_obj_get_r_capability_rpc_res_v7_t,
              orv_fm_obj_get_r_capability_rpc_res_v7_t_free>,
};

const orv_fm_conv_hooks_t orv_fm_obj_start_write_conv[7] = {
    {},
    sw_hooks<orv_fm_obj_start_write_rpc_args_v1_t, orv_fm_obj_start_write_rpc_res_v1_t,
             orv_fm_obj_start_write_rpc_res_v1_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v2_t, orv_fm_obj_start_write_rpc_res_v2_t,
             orv_fm_obj_start_write_rpc_res_v2_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v3_t, orv_fm_obj_start_write_rpc_res_v3_t,
             orv_fm_obj_start_write_rpc_res_v3_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v4_t, orv_fm_obj_start_write_rpc_res_v4_t,
             orv_fm_obj_start_write_rpc_res_v4_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v5_t, orv_fm_obj_start_write_rpc_res_v5_t,
             orv_fm_obj_start_write_rpc_res_v5_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v6_t, orv_fm_obj_start_write_rpc_res_v6_t,
             orv_fm_obj_start_write_rpc_res_v6_t_free>,
};

const orv_fm_conv_hooks_t orv_fm_obj_end_write_conv[4] = {
    {},
    ew_hooks<orv_fm_obj_end_write_rpc_args_v1_t, orv_fm_obj_end_write_rpc_res_v1_t,
             orv_fm_obj_end_write_rpc_res_v1_t_free>,
    ew_hooks<orv_fm_obj_end_write_rpc_args_v2_t, orv_fm_obj_end_write_rpc_res_v2_t,
             orv_fm_obj_end_write_rpc_res_v2_t_free>,
    ew_hooks<orv_fm_obj_end_write_rpc_args_v3_t, orv_fm_obj_end_write_rpc_res_v3_t,
             orv_fm_obj_end_write_rpc_res_v3_t_free>,
};

const orv_fm_conv_hooks_t orv_fm_file_create_conv[10] = {
    {},
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v1_t, orv_fm_file_create_rpc_res_v1_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v2_t, orv_fm_file_create_rpc_res_v2_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v3_t, orv_fm_file_create_rpc_res_v3_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v4_t, orv_fm_file_create_rpc_res_v4_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v5_t, orv_fm_file_create_rpc_res_v5_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v6_t, orv_fm_file_create_rpc_res_v6_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v7_t, orv_fm_file_create_rpc_res_v7_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v8_t, orv_fm_file_create_rpc_res_v8_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v9_t, orv_fm_file_create_rpc_res_v9_t>,
};

const orv_fm_conv_hooks_t orv_fm_dir_create_conv[7] = {
    {},
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v1_t, orv_fm_dir_create_rpc_res_v1_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v2_t, orv_fm_dir_create_rpc_res_v2_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v3_t, orv_fm_dir_create_rpc_res_v3_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v4_t, orv_fm_dir_create_rpc_res_v4_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v5_t, orv_fm_dir_create_rpc_res_v5_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v6_t, orv_fm_dir_create_rpc_res_v6_t>,
};

const orv_fm_conv_hooks_t orv_fm_file_create_special_conv[8] = {
    {},
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v1_t, orv_fm_file_create_special_rpc_res_v1_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v2_t, orv_fm_file_create_special_rpc_res_v2_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v3_t, orv_fm_file_create_special_rpc_res_v3_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v4_t, orv_fm_file_create_special_rpc_res_v4_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v5_t, orv_fm_file_create_special_rpc_res_v5_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v6_t, orv_fm_file_create_special_rpc_res_v6_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v7_t, orv_fm_file_create_special_rpc_res_v7_t>,
};
