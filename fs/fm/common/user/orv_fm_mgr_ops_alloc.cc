/*
 * Builds an empty realm-root request whose variable parts already have their room. A scratch
 * record on the heap describes the wanted shape: the layout kind, two identity kinds and the
 * number of ACEs. The shared codec helper measures that template, allocates and calls back to lay
 * out the result. The template is freed before returning, whether or not the helper succeeded.
 */
#include "fs/fm/common/user/orv_fm_mgr_ops_alloc.h"

#include "common/orv_codec_shape.h"

orv_status_t orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(orv_agg_type_t layout_type,
                                                              orv_identity_type_t identity1_type,
                                                              orv_identity_type_t identity2_type,
                                                              orv_rpc_arrdim_t aces_size,
                                                              orv_fm_dir_create_realm_root_rpc_args_v1_t **the_struct)
{
    typedef orv_fm_dir_create_realm_root_rpc_args_v1_t T;
    T *tmpl = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    if (tmpl == nullptr)
        return ORV_E_NOMEM;
    if (the_struct == nullptr) {
        orv_free(tmpl, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
        return ORV_E_INVAL;
    }
    // The kinds are checked before the template is filled, because the size and the layout of the
    // block are worked out from them.
    if (!orv_agg_layout_hdr_t_type_valid(layout_type))
        orv_codec_bad_union("orv_agg_layout_hdr_u");
    if (identity1_type > ORV_IDENTITY_TYPE_MAX || identity2_type > ORV_IDENTITY_TYPE_MAX)
        orv_codec_bad_union("orv_identity_u");
    memset((void *)tmpl, 0, sizeof(T));
    tmpl->layout.type = layout_type;
    tmpl->identity1.type = identity1_type;
    tmpl->identity2.type = identity2_type;
    // Just the count is set; the template's entry pointer stays null, since the template gives a
    // shape and no contents.
    tmpl->aces.size = aces_size;
    orv_status_t st = orv_codec_alloc_shaped(tmpl, the_struct, orv_fm_dir_create_realm_root_rpc_args_v1_t_get_size_core,
                                             [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                                 // The kinds are set in the result before the shape
                                                 // function runs on it with the same template.
                                                 dst->layout.type = t->layout.type;
                                                 dst->identity1.type = t->identity1.type;
                                                 dst->identity2.type = t->identity2.type;
                                                 (void)orv_fm_dir_create_realm_root_rpc_args_v1_t_shape(dst, t, block,
                                                                                                        used);
                                             });
    orv_free(tmpl, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}
