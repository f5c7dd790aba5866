#include "rm/common/user/orv_rm_mgr_ops_alloc.h"

#include "common/orv_codec_shape.h"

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
