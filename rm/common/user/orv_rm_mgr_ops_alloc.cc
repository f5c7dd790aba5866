#include "rm/common/user/orv_rm_mgr_ops_alloc.h"

#include "common/orv_codec_shape.h"

namespace {

void check_identity_kind(orv_identity_type_t kind)
{
    if (kind > ORV_IDENTITY_TYPE_MAX)
        orv_codec_bad_union("orv_identity_u");
}

/* The kinds of a template array's keys; past the maximum the sizing
 * refuses the array before any element is read. */
template <typename E>
void check_identity_kinds(orv_rpc_arrdim_t size, const E *data, orv_rpc_arrdim_t max)
{
    for (orv_rpc_arrdim_t i = 0; i < size && size <= max && data != nullptr; i++)
        check_identity_kind(data[i].key.ident.type);
}

/* The shapes lay out the e-mail bytes; the kinds live in the elements. */
template <typename A>
void copy_identity_kinds(A &dst, const A &tmpl)
{
    for (orv_rpc_arrdim_t i = 0; i < dst.size; i++)
        dst.data[i].key.ident.type = tmpl.data[i].key.ident.type;
}

} // namespace

orv_status_t orv_rm_volume_create_rpc_args_v1_t_alloc(orv_identity_type_t owner_type, orv_identity_type_t group_type,
                                                      orv_rpc_arrdim_t acl_size,
                                                      orv_agg_type_t volume_default_layout_type,
                                                      orv_rm_volume_create_rpc_args_v1_t **the_struct)
{
    typedef orv_rm_volume_create_rpc_args_v1_t T;
    if (the_struct == nullptr)
        return ORV_E_INVAL;
    if (owner_type > ORV_IDENTITY_TYPE_MAX || group_type > ORV_IDENTITY_TYPE_MAX)
        orv_codec_bad_union("orv_identity_u");
    if (!orv_agg_layout_hdr_t_type_valid(volume_default_layout_type))
        orv_codec_bad_union("orv_agg_layout_hdr_u");
    T tmpl;
    memset((void *)&tmpl, 0, sizeof(tmpl));
    tmpl.owner.type = owner_type;
    tmpl.group.type = group_type;
    tmpl.acl.size = acl_size;
    tmpl.volume_default_layout.type = volume_default_layout_type;
    return orv_codec_alloc_shaped(&tmpl, the_struct, orv_rm_volume_create_rpc_args_v1_t_get_size_core,
                                  [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                      dst->owner.type = t->owner.type;
                                      dst->group.type = t->group.type;
                                      (void)orv_rm_volume_create_rpc_args_v1_t_shape(dst, t, block, used);
                                  });
}

orv_status_t orv_rm_userquota_get_rpc_res_v1_t_alloc(orv_identity_type_t info_key_ident_type,
                                                     orv_rpc_arrdim_t info_email_info_size,
                                                     orv_rm_userquota_get_rpc_res_v1_t **the_struct)
{
    typedef orv_rm_userquota_get_rpc_res_v1_t T;
    if (the_struct == nullptr)
        return ORV_E_INVAL;
    check_identity_kind(info_key_ident_type);
    T tmpl;
    memset((void *)&tmpl, 0, sizeof(tmpl));
    tmpl.info.key.ident.type = info_key_ident_type;
    tmpl.info.email_info.size = info_email_info_size;
    return orv_codec_alloc_shaped(&tmpl, the_struct, orv_rm_userquota_get_rpc_res_v1_t_get_size_core,
                                  [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                      dst->info.key.ident.type = t->info.key.ident.type;
                                      (void)orv_rm_userquota_get_rpc_res_v1_t_shape(dst, t, block, used);
                                  });
}

orv_status_t orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_alloc(
    orv_rpc_arrdim_t infos_size, const orv_userquota_info_t *infos_data, orv_identity_type_t cursor_ident_type,
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t **the_struct)
{
    typedef orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t T;
    if (the_struct == nullptr || (infos_size != 0 && infos_data == nullptr))
        return ORV_E_INVAL;
    check_identity_kind(cursor_ident_type);
    check_identity_kinds(infos_size, infos_data, ORV_USERQUOTA_INFO_ARR_A_MAX);
    T tmpl;
    memset((void *)&tmpl, 0, sizeof(tmpl));
    tmpl.infos = {infos_size, const_cast<orv_userquota_info_t *>(infos_data)};
    tmpl.cursor.ident.type = cursor_ident_type;
    return orv_codec_alloc_shaped(&tmpl, the_struct, orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_get_size_core,
                                  [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                      dst->cursor.ident.type = t->cursor.ident.type;
                                      (void)orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_shape(dst, t, block,
                                                                                                     used);
                                      copy_identity_kinds(dst->infos, t->infos);
                                  });
}

orv_status_t orv_rm_userquota_set_rpc_args_v1_t_alloc(orv_rpc_arrdim_t sets_size,
                                                      const orv_userquota_set_one_t *sets_data,
                                                      orv_rm_userquota_set_rpc_args_v1_t **the_struct)
{
    typedef orv_rm_userquota_set_rpc_args_v1_t T;
    if (the_struct == nullptr || (sets_size != 0 && sets_data == nullptr))
        return ORV_E_INVAL;
    check_identity_kinds(sets_size, sets_data, ORV_USERQUOTA_SET_ONE_ARR_A_MAX);
    T tmpl;
    memset((void *)&tmpl, 0, sizeof(tmpl));
    tmpl.sets = {sets_size, const_cast<orv_userquota_set_one_t *>(sets_data)};
    return orv_codec_alloc_shaped(&tmpl, the_struct, orv_rm_userquota_set_rpc_args_v1_t_get_size_core,
                                  [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                      (void)orv_rm_userquota_set_rpc_args_v1_t_shape(dst, t, block, used);
                                      copy_identity_kinds(dst->sets, t->sets);
                                  });
}
