/*
 * The file-manager client's call side (see orv_fm_client_calls_kernel_all.h):
 * the operation table, the downgrade filters and the address fill; and the
 * registration of the call profiles with the instance.
 */
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"

#include <string.h>

#include "common/orv_error.h"

const orv_fm_client_op_t orv_fm_client_ops[ORV_FM_CLIENT_OP_COUNT] = {
    {"cancel_all_callbacks", 71, 4, ORV_FM_SHAPE_PLAIN, 0, 1, 0, orv_fm_cancel_all_callbacks_conv},
    {"cancel_callback", 13, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 1, orv_fm_cancel_callback_conv},
    {"cancel_callback_multi", 14, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 2, orv_fm_cancel_callback_multi_conv},
    {"dir_check", 44, 2, ORV_FM_SHAPE_PLAIN, 0, 0, 6, orv_fm_dir_check_conv},
    {"dir_compact", 42, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 7, orv_fm_dir_compact_conv},
    {"dir_create", 82, 6, ORV_FM_SHAPE_R, 1, 0, 8, orv_fm_dir_create_conv},
    {"dir_delete", 76, 4, ORV_FM_SHAPE_PLAIN, 1, 0, 11, orv_fm_dir_delete_conv},
    {"dir_update_ent_map_hint", 29, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 14, orv_fm_dir_update_ent_map_hint_conv},
    {"file_create", 89, 9, ORV_FM_SHAPE_WR, 1, 0, 15, orv_fm_file_create_conv},
    {"file_create_special", 87, 7, ORV_FM_SHAPE_R, 1, 0, 16, orv_fm_file_create_special_conv},
    {"file_delete", 74, 4, ORV_FM_SHAPE_PLAIN, 1, 0, 17, orv_fm_file_delete_conv},
    {"id_identity_translate", 17, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 18, orv_fm_id_identity_translate_conv},
    {"lookup", 84, 7, ORV_FM_SHAPE_R, 0, 0, 19, orv_fm_lookup_conv},
    {"obj_end_write", 43, 3, ORV_FM_SHAPE_PLAIN, 0, 0, 23, orv_fm_obj_end_write_conv},
    {"obj_get_r_capability", 86, 7, ORV_FM_SHAPE_PLAIN, 0, 1, 24, orv_fm_obj_get_r_capability_conv},
    {"obj_link", 77, 2, ORV_FM_SHAPE_PLAIN, 1, 0, 25, orv_fm_obj_link_conv},
    {"obj_report_io_error", 64, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 27, orv_fm_obj_report_io_error_conv},
    {"obj_report_parity", 66, 2, ORV_FM_SHAPE_PLAIN, 0, 1, 28, orv_fm_obj_report_parity_conv},
    {"obj_setattr", 81, 4, ORV_FM_SHAPE_PLAIN, 1, 0, 29, orv_fm_obj_setattr_conv},
    {"obj_start_write", 88, 6, ORV_FM_SHAPE_PLAIN, 0, 0, 30, orv_fm_obj_start_write_conv},
    {"obj_update_map_hint", 28, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 31, orv_fm_obj_update_map_hint_conv},
    {"ogroup_info_get", 18, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 33, orv_fm_ogroup_info_get_conv},
    {"readdir", 60, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 34, orv_fm_readdir_conv},
    {"rename", 78, 5, ORV_FM_SHAPE_PLAIN, 1, 0, 35, orv_fm_rename_conv},
    {"renew_callback", 56, 2, ORV_FM_SHAPE_PLAIN, 0, 0, 36, orv_fm_renew_callback_conv},
    {"userquota_get", 58, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 39, orv_fm_userquota_get_conv},
};

const orv_fm_client_op_t *orv_fm_client_op_by_name(const char *name)
{
    for (const auto &op : orv_fm_client_ops)
        if (strcmp(op.name, name) == 0)
            return &op;
    return nullptr;
}

namespace {

/* ---- downgrade filters ---- */

template <class W, orv_uint32_t V, orv_uint32_t Clear> orv_status_t grc_filter(void *args, void *rpc)
{
    orv_status_t st = orv_fm_obj_get_r_capability_conv[V].args_to_rpc(args, rpc);
    if (st == ORV_OK)
        static_cast<W *>(rpc)->flags &= ~Clear;
    return st;
}

template <orv_uint32_t V, orv_uint32_t Clear> orv_status_t sw_filter(void *args, void *rpc)
{
    orv_status_t st = orv_fm_obj_start_write_conv[V].args_to_rpc(args, rpc);
    if (st == ORV_OK)
        static_cast<orv_fm_obj_start_write_rpc_args_v1_t *>(rpc)->flags &= ~Clear;
    return st;
}

/* Version 1 knows neither 0x20 nor, with 0x10 set, 0x10 and 0x01. */
template <bool V1> void ew_clear(orv_fm_obj_end_write_element_args_t *e)
{
    orv_uint32_t &f = e->new_attrs.flags;
    f &= ~0x20u;
    if (V1 && (f & 0x10u) != 0)
        f &= ~0x11u;
}

template <orv_uint32_t V> orv_status_t ew_filter(void *args, void *rpc)
{
    constexpr bool v1 = V == 1;
    orv_status_t st = orv_fm_obj_end_write_conv[V].args_to_rpc(args, rpc);
    if (st != ORV_OK)
        return st;
    auto *w = static_cast<orv_fm_obj_end_write_rpc_args_v1_t *>(rpc);
    if (w->end_write_type == 1) {
        ew_clear<v1>(&w->elem);
        memset(&w->elems, 0, sizeof(w->elems)); /* not sent; nothing shared to free */
        return ORV_OK;
    }
    /* The elements are the caller's: the filtered ones are a copy. */
    const orv_fm_obj_end_write_element_args_a shared = w->elems;
    memset(&w->elems, 0, sizeof(w->elems));
    st = orv_fm_obj_end_write_element_args_a_dup_simple(&shared, &w->elems);
    if (st != ORV_OK) {
        memset(w, 0, sizeof(*w));
        return st;
    }
    ew_clear<v1>(&w->elem);
    for (orv_rpc_arrdim_t i = 0; i < w->elems.size; i++)
        ew_clear<v1>(&w->elems.data[i]);
    return ORV_OK;
}

void ew_filter_free(void *rpc)
{
    auto *w = static_cast<orv_fm_obj_end_write_rpc_args_v1_t *>(rpc);
    orv_fm_obj_end_write_element_args_a_free(&w->elems);
    memset(&w->elems, 0, sizeof(w->elems));
}

} // namespace

orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v1(void *a, void *r)
{
    return grc_filter<orv_fm_obj_get_r_capability_rpc_args_v1_t, 1, 0x1e0>(a, r);
}
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v2(void *a, void *r)
{
    return grc_filter<orv_fm_obj_get_r_capability_rpc_args_v2_t, 2, 0x1e0>(a, r);
}
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v3(void *a, void *r)
{
    return grc_filter<orv_fm_obj_get_r_capability_rpc_args_v3_t, 3, 0x1c0>(a, r);
}
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v4(void *a, void *r)
{
    return grc_filter<orv_fm_obj_get_r_capability_rpc_args_v4_t, 4, 0x180>(a, r);
}
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v5(void *a, void *r)
{
    return grc_filter<orv_fm_obj_get_r_capability_rpc_args_v5_t, 5, 0x100>(a, r);
}
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v6(void *a, void *r)
{
    return grc_filter<orv_fm_obj_get_r_capability_rpc_args_v6_t, 6, 0x100>(a, r);
}
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v1(void *a, void *r) { return sw_filter<1, 0x30>(a, r); }
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v2(void *a, void *r) { return sw_filter<2, 0x30>(a, r); }
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v3(void *a, void *r) { return sw_filter<3, 0x30>(a, r); }
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v4(void *a, void *r) { return sw_filter<4, 0x20>(a, r); }
orv_status_t orv_fm_client_obj_end_write_args_to_rpc_v1(void *a, void *r) { return ew_filter<1>(a, r); }
orv_status_t orv_fm_client_obj_end_write_args_to_rpc_v2(void *a, void *r) { return ew_filter<2>(a, r); }
void orv_fm_client_obj_end_write_args_rpc_v1_free(void *r) { ew_filter_free(r); }
void orv_fm_client_obj_end_write_args_rpc_v2_free(void *r) { ew_filter_free(r); }

orv_status_t orv_fm_client_cancel_all_callbacks_args_to_rpc_v2(void *a, void *r)
{
    orv_status_t st = orv_fm_cancel_all_callbacks_conv[2].args_to_rpc(a, r);
    if (st == ORV_OK)
        static_cast<orv_fm_cancel_all_callbacks_rpc_args_v2_t *>(r)->flags &= ~0x2u;
    return st;
}

/* ---- address fill ---- */

orv_status_t orv_fm_client_fill_addr_proc(orv_gen_cli_t *, const orv_gen_cli_call_profile_t *prof, void *args,
                                          void *slot)
{
    auto *list = static_cast<const orv_net_addr_list_t **>(slot);
    bool listening = orv_fm_client_cb_listener_is_active();
    if (prof->index.call_index == ORV_FM_KEY_OBJ_GET_R_CAPABILITY && !listening &&
        static_cast<const orv_fm_obj_get_r_capability_args_t *>(args)->desired_cb_type == 0)
        return ORV_OK;
    if (*list != nullptr)
        return ORV_OK;
    if (!listening)
        return ORV_FM_CLIENT_E_NO_LISTENER;
    orv_net_addr_list_t *published = nullptr;
    if (orv_fm_client_is_initted.load(std::memory_order_acquire) != 0)
        orv_fm_client_cb_assign_addrs(&published);
    *list = published;
    return ORV_OK;
}

orv_status_t orv_fm_client_add_profiles(void) { return ORV_OK; }
