/*
 * The file-manager client's call side (see orv_fm_client_calls_kernel_all.h):
 * the operation table, the downgrade filters and the address fill; and the
 * registration of the call profiles with the instance.
 */
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout_clock.h"
#include "fs/fm/client/orv_fm_client_build.h"
#include "fs/fm/client/orv_fm_client_stub_glue.h"
#include "fs/fm/client/orv_fm_ops_rpc.h"

const orv_fm_client_op_t orv_fm_client_ops[ORV_FM_CLIENT_OP_COUNT] = {
    {"cancel_all_callbacks", 71, 4, ORV_FM_SHAPE_PLAIN, 0, 1, 0, orv_fm_cancel_all_callbacks_conv, sizeof(orv_fm_cancel_all_callbacks_res_t), offsetof(orv_fm_cancel_all_callbacks_args_t, cb_addrs)},
    {"cancel_callback", 13, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 1, orv_fm_cancel_callback_conv, sizeof(orv_fm_cancel_callback_res_t), 0},
    {"cancel_callback_multi", 14, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 2, orv_fm_cancel_callback_multi_conv, sizeof(orv_fm_cancel_callback_multi_res_t), 0},
    {"dir_check", 44, 2, ORV_FM_SHAPE_PLAIN, 0, 0, 6, orv_fm_dir_check_conv, sizeof(orv_fm_dir_check_res_t), 0},
    {"dir_compact", 42, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 7, orv_fm_dir_compact_conv, sizeof(orv_fm_dir_compact_res_t), 0},
    {"dir_create", 82, 6, ORV_FM_SHAPE_R, 1, 0, 8, orv_fm_dir_create_conv, sizeof(orv_fm_dir_create_res_t), 0},
    {"dir_delete", 76, 4, ORV_FM_SHAPE_PLAIN, 1, 0, 11, orv_fm_dir_delete_conv, sizeof(orv_fm_dir_delete_res_t), 0},
    {"dir_update_ent_map_hint", 29, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 14, orv_fm_dir_update_ent_map_hint_conv, sizeof(orv_fm_dir_update_ent_map_hint_res_t), 0},
    {"file_create", 89, 9, ORV_FM_SHAPE_WR, 1, 0, 15, orv_fm_file_create_conv, sizeof(orv_fm_file_create_res_t), 0},
    {"file_create_special", 87, 7, ORV_FM_SHAPE_R, 1, 0, 16, orv_fm_file_create_special_conv, sizeof(orv_fm_file_create_special_res_t), 0},
    {"file_delete", 74, 4, ORV_FM_SHAPE_PLAIN, 1, 0, 17, orv_fm_file_delete_conv, sizeof(orv_fm_file_delete_res_t), 0},
    {"id_identity_translate", 17, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 18, orv_fm_id_identity_translate_conv, sizeof(orv_fm_id_identity_translate_res_t), 0},
    {"lookup", 84, 7, ORV_FM_SHAPE_R, 0, 0, 19, orv_fm_lookup_conv, sizeof(orv_fm_lookup_res_t), 0},
    {"obj_end_write", 43, 3, ORV_FM_SHAPE_PLAIN, 0, 0, 23, orv_fm_obj_end_write_conv, sizeof(orv_fm_obj_end_write_res_t), 0},
    {"obj_get_r_capability", 86, 7, ORV_FM_SHAPE_PLAIN, 0, 1, 24, orv_fm_obj_get_r_capability_conv, sizeof(orv_fm_obj_get_r_capability_res_t), offsetof(orv_fm_obj_get_r_capability_args_t, cb_addrs)},
    {"obj_link", 77, 2, ORV_FM_SHAPE_PLAIN, 1, 0, 25, orv_fm_obj_link_conv, sizeof(orv_fm_obj_link_res_t), 0},
    {"obj_report_io_error", 64, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 27, orv_fm_obj_report_io_error_conv, sizeof(orv_fm_obj_report_io_error_res_t), 0},
    {"obj_report_parity", 66, 2, ORV_FM_SHAPE_PLAIN, 0, 1, 28, orv_fm_obj_report_parity_conv, sizeof(orv_fm_obj_report_parity_res_t), offsetof(orv_fm_obj_report_parity_args_t, net_addrs)},
    {"obj_setattr", 81, 4, ORV_FM_SHAPE_PLAIN, 1, 0, 29, orv_fm_obj_setattr_conv, sizeof(orv_fm_obj_setattr_res_t), 0},
    {"obj_start_write", 88, 6, ORV_FM_SHAPE_PLAIN, 0, 0, 30, orv_fm_obj_start_write_conv, sizeof(orv_fm_obj_start_write_res_t), 0},
    {"obj_update_map_hint", 28, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 31, orv_fm_obj_update_map_hint_conv, sizeof(orv_fm_obj_update_map_hint_res_t), 0},
    {"ogroup_info_get", 18, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 33, orv_fm_ogroup_info_get_conv, sizeof(orv_fm_ogroup_info_get_res_t), 0},
    {"readdir", 60, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 34, orv_fm_readdir_conv, sizeof(orv_fm_readdir_res_t), 0},
    {"rename", 78, 5, ORV_FM_SHAPE_PLAIN, 1, 0, 35, orv_fm_rename_conv, sizeof(orv_fm_rename_res_t), 0},
    {"renew_callback", 56, 2, ORV_FM_SHAPE_PLAIN, 0, 0, 36, orv_fm_renew_callback_conv, sizeof(orv_fm_renew_callback_res_t), 0},
    {"userquota_get", 58, 1, ORV_FM_SHAPE_PLAIN, 0, 0, 39, orv_fm_userquota_get_conv, sizeof(orv_fm_userquota_get_res_t), 0},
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


/* ---- stub cores as the generic layer calls them ---- */

namespace {

using namespace orv_fm_stub_glue;

/* What differs per profile: the stub core and the wire record sizes. */
struct fm_profile_row {
    orv_gen_cli_stub_core_proc_t stub_core;
    size_t rpc_args_size, rpc_res_size;
};

const fm_profile_row fm_profile_rows[ORV_FM_CLIENT_PROFILE_COUNT] = {
    {fm_stub<orv_fm_cancel_all_callbacks_rpc_v1_stub_core>::run, sizeof(orv_fm_cancel_all_callbacks_rpc_args_v1_t), sizeof(orv_fm_cancel_all_callbacks_rpc_res_v1_t)},
    {fm_stub<orv_fm_cancel_all_callbacks_rpc_v2_stub_core>::run, sizeof(orv_fm_cancel_all_callbacks_rpc_args_v2_t), sizeof(orv_fm_cancel_all_callbacks_rpc_res_v2_t)},
    {fm_stub<orv_fm_cancel_all_callbacks_rpc_v3_stub_core>::run, sizeof(orv_fm_cancel_all_callbacks_rpc_args_v3_t), sizeof(orv_fm_cancel_all_callbacks_rpc_res_v3_t)},
    {fm_stub<orv_fm_cancel_all_callbacks_rpc_v4_stub_core>::run, sizeof(orv_fm_cancel_all_callbacks_rpc_args_v4_t), sizeof(orv_fm_cancel_all_callbacks_rpc_res_v4_t)},
    {fm_stub<orv_fm_cancel_callback_rpc_v1_stub_core>::run, sizeof(orv_fm_cancel_callback_rpc_args_v1_t), sizeof(orv_fm_cancel_callback_rpc_res_v1_t)},
    {fm_stub<orv_fm_cancel_callback_multi_rpc_v1_stub_core>::run, sizeof(orv_fm_cancel_callback_multi_rpc_args_v1_t), sizeof(orv_fm_cancel_callback_multi_rpc_res_v1_t)},
    {fm_stub<orv_fm_dir_check_rpc_v1_stub_core>::run, sizeof(orv_fm_dir_check_rpc_args_v1_t), sizeof(orv_fm_dir_check_rpc_res_v1_t)},
    {fm_stub<orv_fm_dir_check_rpc_v2_stub_core>::run, sizeof(orv_fm_dir_check_rpc_args_v2_t), sizeof(orv_fm_dir_check_rpc_res_v2_t)},
    {fm_stub<orv_fm_dir_compact_rpc_v1_stub_core>::run, sizeof(orv_fm_dir_compact_rpc_args_v1_t), sizeof(orv_fm_dir_compact_rpc_res_v1_t)},
    {fm_stub<orv_fm_dir_create_rpc_v1_stub_core>::run, sizeof(orv_fm_dir_create_rpc_args_v1_t), sizeof(orv_fm_dir_create_rpc_res_v1_t)},
    {fm_stub<orv_fm_dir_create_rpc_v2_stub_core>::run, sizeof(orv_fm_dir_create_rpc_args_v2_t), sizeof(orv_fm_dir_create_rpc_res_v2_t)},
    {fm_stub<orv_fm_dir_create_rpc_v3_stub_core>::run, sizeof(orv_fm_dir_create_rpc_args_v3_t), sizeof(orv_fm_dir_create_rpc_res_v3_t)},
    {fm_stub<orv_fm_dir_create_rpc_v4_stub_core>::run, sizeof(orv_fm_dir_create_rpc_args_v4_t), sizeof(orv_fm_dir_create_rpc_res_v4_t)},
    {fm_stub<orv_fm_dir_create_rpc_v5_stub_core>::run, sizeof(orv_fm_dir_create_rpc_args_v5_t), sizeof(orv_fm_dir_create_rpc_res_v5_t)},
    {fm_stub<orv_fm_dir_create_rpc_v6_stub_core>::run, sizeof(orv_fm_dir_create_rpc_args_v6_t), sizeof(orv_fm_dir_create_rpc_res_v6_t)},
    {fm_stub<orv_fm_dir_delete_rpc_v1_stub_core>::run, sizeof(orv_fm_dir_delete_rpc_args_v1_t), sizeof(orv_fm_dir_delete_rpc_res_v1_t)},
    {fm_stub<orv_fm_dir_delete_rpc_v2_stub_core>::run, sizeof(orv_fm_dir_delete_rpc_args_v2_t), sizeof(orv_fm_dir_delete_rpc_res_v2_t)},
    {fm_stub<orv_fm_dir_delete_rpc_v3_stub_core>::run, sizeof(orv_fm_dir_delete_rpc_args_v3_t), sizeof(orv_fm_dir_delete_rpc_res_v3_t)},
    {fm_stub<orv_fm_dir_delete_rpc_v4_stub_core>::run, sizeof(orv_fm_dir_delete_rpc_args_v4_t), sizeof(orv_fm_dir_delete_rpc_res_v4_t)},
    {fm_stub<orv_fm_dir_update_ent_map_hint_rpc_v1_stub_core>::run, sizeof(orv_fm_dir_update_ent_map_hint_rpc_args_v1_t), sizeof(orv_fm_dir_update_ent_map_hint_rpc_res_v1_t)},
    {fm_stub<orv_fm_file_create_rpc_v1_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v1_t), sizeof(orv_fm_file_create_rpc_res_v1_t)},
    {fm_stub<orv_fm_file_create_rpc_v2_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v2_t), sizeof(orv_fm_file_create_rpc_res_v2_t)},
    {fm_stub<orv_fm_file_create_rpc_v3_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v3_t), sizeof(orv_fm_file_create_rpc_res_v3_t)},
    {fm_stub<orv_fm_file_create_rpc_v4_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v4_t), sizeof(orv_fm_file_create_rpc_res_v4_t)},
    {fm_stub<orv_fm_file_create_rpc_v5_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v5_t), sizeof(orv_fm_file_create_rpc_res_v5_t)},
    {fm_stub<orv_fm_file_create_rpc_v6_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v6_t), sizeof(orv_fm_file_create_rpc_res_v6_t)},
    {fm_stub<orv_fm_file_create_rpc_v7_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v7_t), sizeof(orv_fm_file_create_rpc_res_v7_t)},
    {fm_stub<orv_fm_file_create_rpc_v8_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v8_t), sizeof(orv_fm_file_create_rpc_res_v8_t)},
    {fm_stub<orv_fm_file_create_rpc_v9_stub_core>::run, sizeof(orv_fm_file_create_rpc_args_v9_t), sizeof(orv_fm_file_create_rpc_res_v9_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v1_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v1_t), sizeof(orv_fm_file_create_special_rpc_res_v1_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v2_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v2_t), sizeof(orv_fm_file_create_special_rpc_res_v2_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v3_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v3_t), sizeof(orv_fm_file_create_special_rpc_res_v3_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v4_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v4_t), sizeof(orv_fm_file_create_special_rpc_res_v4_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v5_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v5_t), sizeof(orv_fm_file_create_special_rpc_res_v5_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v6_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v6_t), sizeof(orv_fm_file_create_special_rpc_res_v6_t)},
    {fm_stub<orv_fm_file_create_special_rpc_v7_stub_core>::run, sizeof(orv_fm_file_create_special_rpc_args_v7_t), sizeof(orv_fm_file_create_special_rpc_res_v7_t)},
    {fm_stub<orv_fm_file_delete_rpc_v1_stub_core>::run, sizeof(orv_fm_file_delete_rpc_args_v1_t), sizeof(orv_fm_file_delete_rpc_res_v1_t)},
    {fm_stub<orv_fm_file_delete_rpc_v2_stub_core>::run, sizeof(orv_fm_file_delete_rpc_args_v2_t), sizeof(orv_fm_file_delete_rpc_res_v2_t)},
    {fm_stub<orv_fm_file_delete_rpc_v3_stub_core>::run, sizeof(orv_fm_file_delete_rpc_args_v3_t), sizeof(orv_fm_file_delete_rpc_res_v3_t)},
    {fm_stub<orv_fm_file_delete_rpc_v4_stub_core>::run, sizeof(orv_fm_file_delete_rpc_args_v4_t), sizeof(orv_fm_file_delete_rpc_res_v4_t)},
    {fm_stub<orv_fm_id_identity_translate_rpc_v1_stub_core>::run, sizeof(orv_fm_id_identity_translate_rpc_args_v1_t), sizeof(orv_fm_id_identity_translate_rpc_res_v1_t)},
    {fm_stub<orv_fm_lookup_rpc_v1_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v1_t), sizeof(orv_fm_lookup_rpc_res_v1_t)},
    {fm_stub<orv_fm_lookup_rpc_v2_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v2_t), sizeof(orv_fm_lookup_rpc_res_v2_t)},
    {fm_stub<orv_fm_lookup_rpc_v3_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v3_t), sizeof(orv_fm_lookup_rpc_res_v3_t)},
    {fm_stub<orv_fm_lookup_rpc_v4_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v4_t), sizeof(orv_fm_lookup_rpc_res_v4_t)},
    {fm_stub<orv_fm_lookup_rpc_v5_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v5_t), sizeof(orv_fm_lookup_rpc_res_v5_t)},
    {fm_stub<orv_fm_lookup_rpc_v6_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v6_t), sizeof(orv_fm_lookup_rpc_res_v6_t)},
    {fm_stub<orv_fm_lookup_rpc_v7_stub_core>::run, sizeof(orv_fm_lookup_rpc_args_v7_t), sizeof(orv_fm_lookup_rpc_res_v7_t)},
    {fm_stub<orv_fm_obj_end_write_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_end_write_rpc_args_v1_t), sizeof(orv_fm_obj_end_write_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_end_write_rpc_v2_stub_core>::run, sizeof(orv_fm_obj_end_write_rpc_args_v2_t), sizeof(orv_fm_obj_end_write_rpc_res_v2_t)},
    {fm_stub<orv_fm_obj_end_write_rpc_v3_stub_core>::run, sizeof(orv_fm_obj_end_write_rpc_args_v3_t), sizeof(orv_fm_obj_end_write_rpc_res_v3_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v1_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v2_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v2_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v2_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v3_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v3_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v3_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v4_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v4_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v4_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v5_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v5_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v5_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v6_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v6_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v6_t)},
    {fm_stub<orv_fm_obj_get_r_capability_rpc_v7_stub_core>::run, sizeof(orv_fm_obj_get_r_capability_rpc_args_v7_t), sizeof(orv_fm_obj_get_r_capability_rpc_res_v7_t)},
    {fm_stub<orv_fm_obj_link_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_link_rpc_args_v1_t), sizeof(orv_fm_obj_link_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_link_rpc_v2_stub_core>::run, sizeof(orv_fm_obj_link_rpc_args_v2_t), sizeof(orv_fm_obj_link_rpc_res_v2_t)},
    {fm_stub<orv_fm_obj_report_io_error_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_report_io_error_rpc_args_v1_t), sizeof(orv_fm_obj_report_io_error_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_report_parity_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_report_parity_rpc_args_v1_t), sizeof(orv_fm_obj_report_parity_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_report_parity_rpc_v2_stub_core>::run, sizeof(orv_fm_obj_report_parity_rpc_args_v2_t), sizeof(orv_fm_obj_report_parity_rpc_res_v2_t)},
    {fm_stub<orv_fm_obj_setattr_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_setattr_rpc_args_v1_t), sizeof(orv_fm_obj_setattr_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_setattr_rpc_v2_stub_core>::run, sizeof(orv_fm_obj_setattr_rpc_args_v2_t), sizeof(orv_fm_obj_setattr_rpc_res_v2_t)},
    {fm_stub<orv_fm_obj_setattr_rpc_v3_stub_core>::run, sizeof(orv_fm_obj_setattr_rpc_args_v3_t), sizeof(orv_fm_obj_setattr_rpc_res_v3_t)},
    {fm_stub<orv_fm_obj_setattr_rpc_v4_stub_core>::run, sizeof(orv_fm_obj_setattr_rpc_args_v4_t), sizeof(orv_fm_obj_setattr_rpc_res_v4_t)},
    {fm_stub<orv_fm_obj_start_write_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_start_write_rpc_args_v1_t), sizeof(orv_fm_obj_start_write_rpc_res_v1_t)},
    {fm_stub<orv_fm_obj_start_write_rpc_v2_stub_core>::run, sizeof(orv_fm_obj_start_write_rpc_args_v2_t), sizeof(orv_fm_obj_start_write_rpc_res_v2_t)},
    {fm_stub<orv_fm_obj_start_write_rpc_v3_stub_core>::run, sizeof(orv_fm_obj_start_write_rpc_args_v3_t), sizeof(orv_fm_obj_start_write_rpc_res_v3_t)},
    {fm_stub<orv_fm_obj_start_write_rpc_v4_stub_core>::run, sizeof(orv_fm_obj_start_write_rpc_args_v4_t), sizeof(orv_fm_obj_start_write_rpc_res_v4_t)},
    {fm_stub<orv_fm_obj_start_write_rpc_v5_stub_core>::run, sizeof(orv_fm_obj_start_write_rpc_args_v5_t), sizeof(orv_fm_obj_start_write_rpc_res_v5_t)},
    {fm_stub<orv_fm_obj_start_write_rpc_v6_stub_core>::run, sizeof(orv_fm_obj_start_write_rpc_args_v6_t), sizeof(orv_fm_obj_start_write_rpc_res_v6_t)},
    {fm_stub<orv_fm_obj_update_map_hint_rpc_v1_stub_core>::run, sizeof(orv_fm_obj_update_map_hint_rpc_args_v1_t), sizeof(orv_fm_obj_update_map_hint_rpc_res_v1_t)},
    {fm_stub<orv_fm_ogroup_info_get_rpc_v1_stub_core>::run, sizeof(orv_fm_ogroup_info_get_rpc_args_v1_t), sizeof(orv_fm_ogroup_info_get_rpc_res_v1_t)},
    {fm_stub<orv_fm_readdir_rpc_v1_stub_core>::run, sizeof(orv_fm_readdir_rpc_args_v1_t), sizeof(orv_fm_readdir_rpc_res_v1_t)},
    {fm_stub<orv_fm_rename_rpc_v1_stub_core>::run, sizeof(orv_fm_rename_rpc_args_v1_t), sizeof(orv_fm_rename_rpc_res_v1_t)},
    {fm_stub<orv_fm_rename_rpc_v2_stub_core>::run, sizeof(orv_fm_rename_rpc_args_v2_t), sizeof(orv_fm_rename_rpc_res_v2_t)},
    {fm_stub<orv_fm_rename_rpc_v3_stub_core>::run, sizeof(orv_fm_rename_rpc_args_v3_t), sizeof(orv_fm_rename_rpc_res_v3_t)},
    {fm_stub<orv_fm_rename_rpc_v4_stub_core>::run, sizeof(orv_fm_rename_rpc_args_v4_t), sizeof(orv_fm_rename_rpc_res_v4_t)},
    {fm_stub<orv_fm_rename_rpc_v5_stub_core>::run, sizeof(orv_fm_rename_rpc_args_v5_t), sizeof(orv_fm_rename_rpc_res_v5_t)},
    {fm_stub<orv_fm_renew_callback_rpc_v1_stub_core>::run, sizeof(orv_fm_renew_callback_rpc_args_v1_t), sizeof(orv_fm_renew_callback_rpc_res_v1_t)},
    {fm_stub<orv_fm_renew_callback_rpc_v2_stub_core>::run, sizeof(orv_fm_renew_callback_rpc_args_v2_t), sizeof(orv_fm_renew_callback_rpc_res_v2_t)},
    {fm_stub<orv_fm_userquota_get_rpc_v1_stub_core>::run, sizeof(orv_fm_userquota_get_rpc_args_v1_t), sizeof(orv_fm_userquota_get_rpc_res_v1_t)},};

/* The first trace point of every profile (0x221 + n, the key in the high
 * half). */
constexpr orv_uint32_t FM_TRACE_BASE = 0x221;

/* The piggy-back sub-profile versions by parent version (index 0 unused;
 * 0: none). */
struct fm_piggyback {
    const char *op;
    orv_uint8_t rcap[10], sw[10];
};
const fm_piggyback FM_PIGGYBACKS[] = {
    {"file_create", {0, 1, 1, 2, 2, 3, 6, 6, 7, 7}, {0, 1, 2, 2, 3, 3, 4, 4, 5, 6}},
    {"dir_create", {0, 1, 2, 3, 6, 6, 7}, {}},
    {"file_create_special", {0, 1, 2, 3, 5, 6, 6, 7}, {}},
    {"lookup", {0, 1, 2, 3, 5, 6, 6, 7}, {}},
};

/* The filters that replace the plain argument hook (and its free). */
struct fm_filter {
    const char *op;
    orv_uint32_t vers;
    orv_gen_cli_args_to_rpc_proc_t args_to_rpc;
    orv_gen_cli_rpc_free_proc_t args_free;
};
const fm_filter FM_FILTERS[] = {
    {"obj_get_r_capability", 1, orv_fm_client_obj_get_r_capability_args_to_rpc_v1, nullptr},
    {"obj_get_r_capability", 2, orv_fm_client_obj_get_r_capability_args_to_rpc_v2, nullptr},
    {"obj_get_r_capability", 3, orv_fm_client_obj_get_r_capability_args_to_rpc_v3, nullptr},
    {"obj_get_r_capability", 4, orv_fm_client_obj_get_r_capability_args_to_rpc_v4, nullptr},
    {"obj_get_r_capability", 5, orv_fm_client_obj_get_r_capability_args_to_rpc_v5, nullptr},
    {"obj_get_r_capability", 6, orv_fm_client_obj_get_r_capability_args_to_rpc_v6, nullptr},
    {"obj_start_write", 1, orv_fm_client_obj_start_write_args_to_rpc_v1, nullptr},
    {"obj_start_write", 2, orv_fm_client_obj_start_write_args_to_rpc_v2, nullptr},
    {"obj_start_write", 3, orv_fm_client_obj_start_write_args_to_rpc_v3, nullptr},
    {"obj_start_write", 4, orv_fm_client_obj_start_write_args_to_rpc_v4, nullptr},
    {"obj_end_write", 1, orv_fm_client_obj_end_write_args_to_rpc_v1, orv_fm_client_obj_end_write_args_rpc_v1_free},
    {"obj_end_write", 2, orv_fm_client_obj_end_write_args_to_rpc_v2, orv_fm_client_obj_end_write_args_rpc_v2_free},
    {"cancel_all_callbacks", 2, orv_fm_client_cancel_all_callbacks_args_to_rpc_v2, nullptr},
};

/* The start-write request's client time: the 8 bytes after its flags. */
constexpr orv_uint64_t FM_START_WRITE_CLIENT_TIME = offsetof(orv_fm_obj_start_write_rpc_args_v1_t, client_time);

} // namespace

void orv_fm_client_profile_fill(orv_gen_cli_call_profile_t *p, const orv_fm_client_op_t &op, orv_uint32_t v,
                                orv_gen_cli_stub_core_proc_t stub_core, size_t rpc_args_size, size_t rpc_res_size)
{
    orv_gen_cli_call_profile_start(p, op.name, orv_gen_cli_call_index_t{op.opset, op.key, v},
                                   orv_gen_cli_call_bindcache_get_by_mgrid, orv_gen_cli_call_bindcache_release_normal,
                                   orv_gen_cli_call_bindcache_deprecate_release_normal, FM_TRACE_BASE);
    p->rebind_on_network_failure = op.no_retries ? 0 : 1;
    p->has_request_context = op.token;
    const orv_fm_conv_hooks_t &h = op.conv[v];
    p->args_to_rpc = h.args_to_rpc;
    p->rpc_to_res = h.rpc_to_res;
    p->args_rpc_free = h.args_rpc_free;
    p->res_rpc_free = h.res_rpc_free;
    p->stub_core = stub_core;
    p->rpc_args_size = (orv_int32_t)rpc_args_size;
    p->rpc_res_size = (orv_int32_t)rpc_res_size;
    p->res_size = (orv_int32_t)op.res_size;
    if (op.addr) {
        p->addr_fill_proc = orv_fm_client_fill_addr_proc;
        p->addr_field_offset = op.addr_offset;
    }
    p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
    p->target_offset = 0; /* target_mgr */
    p->res_version_offset = 0;
    p->res_status_offset = sizeof(orv_uint32_t);
    p->rpc_res_status_offset = 0;
    /* Each operation remembers its own server-supported version. */
    p->version_table_slot = 4ull * op.slot;
    p->downgrade_counter = &orv_fm_client_simple_call_stats.calls[op.slot].downgrades;
    if (op.opset == 1 && strcmp(op.name, "obj_start_write") == 0) {
        p->clockskew_stamp = 1;
        p->clockskew_stamp_offset = FM_START_WRITE_CLIENT_TIME;
    }
}

orv_gen_cli_call_profile_t orv_fm_call_profiles[ORV_FM_CLIENT_PROFILE_COUNT];

orv_gen_cli_call_profile_t *orv_fm_client_profile(const orv_fm_client_op_t *op, orv_uint32_t vers)
{
    if (op == nullptr || vers == 0 || vers > op->newest)
        return nullptr;
    size_t base = 0;
    for (const auto &o : orv_fm_client_ops) {
        if (&o == op)
            return &orv_fm_call_profiles[base + vers - 1];
        base += o.newest;
    }
    return nullptr;
}

orv_status_t orv_fm_client_add_profiles(void)
{
    size_t i = 0;
    for (const auto &op : orv_fm_client_ops)
        for (orv_uint32_t v = 1; v <= op.newest; v++, i++)
            orv_fm_client_profile_fill(&orv_fm_call_profiles[i], op, v, fm_profile_rows[i].stub_core,
                                       fm_profile_rows[i].rpc_args_size, fm_profile_rows[i].rpc_res_size);
    for (const fm_filter &f : FM_FILTERS) {
        orv_gen_cli_call_profile_t *p = orv_fm_client_profile(orv_fm_client_op_by_name(f.op), f.vers);
        p->args_to_rpc = f.args_to_rpc;
        if (f.args_free != nullptr)
            p->args_rpc_free = f.args_free;
    }
    const orv_fm_client_op_t *grc = orv_fm_client_op_by_name("obj_get_r_capability");
    const orv_fm_client_op_t *sw = orv_fm_client_op_by_name("obj_start_write");
    for (const fm_piggyback &pb : FM_PIGGYBACKS) {
        const orv_fm_client_op_t *op = orv_fm_client_op_by_name(pb.op);
        for (orv_uint32_t v = 1; v <= op->newest; v++) {
            orv_gen_cli_call_profile_t *p = orv_fm_client_profile(op, v);
            p->piggyback_get_r_cap = orv_fm_client_profile(grc, pb.rcap[v]);
            p->piggyback_start_write = orv_fm_client_profile(sw, pb.sw[v]);
        }
    }
    for (auto &p : orv_fm_call_profiles) {
        orv_status_t st = orv_gen_cli_call_profile_add(&orv_fm_gen_cli, &p);
        if (st != ORV_OK)
            return st;
    }
    return orv_fm_client_add_build_profiles();
}

namespace {

/* Steps common to both call forms: the client up, a result, the result's
 * words set, the version range chosen (a down-rev call counted) and its
 * two profiles. 0, or the wrapper's refusal. */
orv_status_t fm_call_prepare(const orv_fm_client_op_t *op, orv_uint32_t vers_min, orv_uint32_t vers_max, void *res,
                             orv_uint32_t *lo_out, orv_uint32_t *hi_out, orv_gen_cli_call_profile_t **pmin,
                             orv_gen_cli_call_profile_t **pmax)
{
    if (orv_fm_client_is_initted.load(std::memory_order_acquire) == 0)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_FM_CLIENT_E_NO_RES;
    orv_uint32_t *words = static_cast<orv_uint32_t *>(res);
    words[0] = 0;
    words[1] = ORV_FM_CLIENT_E_IN_PROGRESS;
    orv_uint32_t lo = vers_min != 0 ? vers_min : 1;
    orv_uint32_t hi = vers_max != 0 ? vers_max : op->newest;
    /* The range as resolved, also when it is refused (the packed record
     * keeps it). */
    *lo_out = lo;
    *hi_out = hi;
    if (lo > hi || lo > op->newest)
        return ORV_FM_CLIENT_E_BAD_VERSION;
    if (hi < op->newest)
        orv_fm_client_count_downrev_call(op->slot);
    else
        *hi_out = hi = op->newest;
    *pmin = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, op->opset, op->key, lo);
    *pmax = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, op->opset, op->key, hi);
    return ORV_OK;
}

} // namespace

orv_status_t _orv_fm_client_call(const orv_fm_client_op_t *op, const char *file, int line, orv_uint32_t flags,
                                 const char *realm_name, orv_uint32_t vers_min, orv_uint32_t vers_max, orv_sec_creds_t *creds,
                                 orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
                                 orv_timespec_t *deadline, void *args, void *start_write_args, void *get_r_cap_args,
                                 orv_completion_t completion, void *res, void *start_write_res, void *get_r_cap_res)
{
    orv_uint32_t lo, hi;
    orv_gen_cli_call_profile_t *pmin, *pmax;
    orv_status_t st = fm_call_prepare(op, vers_min, vers_max, res, &lo, &hi, &pmin, &pmax);
    if (st != ORV_OK)
        return st;
    orv_uint64_t *token = op->token ? reinterpret_cast<orv_uint64_t *>(retry_token_p) : nullptr;
    /* The call may run under other context ids (the RPC layer's); the
     * caller gets its own back. */
    orv_thread_ctxid_t caller_ctxid;
    orv_thread_ctxid_get(&caller_ctxid);
    st = orv_gen_cli_call(&orv_fm_gen_cli, pmin, pmax, file, line, flags, realm_name, creds, sec_flags, token,
                          deadline, args, start_write_args, get_r_cap_args, completion, res, start_write_res,
                          get_r_cap_res);
    orv_thread_ctxid_set(caller_ctxid);
    return st;
}

orv_status_t _orv_fm_client_call_packed(const orv_fm_client_op_t *op, orv_gen_cli_packed_call_t *pc)
{
    pc->op = nullptr;
    orv_status_t st = fm_call_prepare(op, pc->vers_min, pc->vers_max, pc->res, &pc->vers_lowest, &pc->vers_highest,
                                      &pc->profile_min, &pc->profile_max);
    if (st != ORV_OK)
        return st;
    pc->gen_cli = &orv_fm_gen_cli;
    if (!op->token)
        pc->request_ctx = nullptr;
    st = orv_gen_cli_call_setup_packed(pc);
    if (st != ORV_OK || pc->op == nullptr)
        return st;
    orv_thread_ctxid_t caller_ctxid;
    orv_thread_ctxid_get(&caller_ctxid);
    st = orv_gen_cli_call_run(pc->op);
    orv_thread_ctxid_set(caller_ctxid);
    return st;
}
