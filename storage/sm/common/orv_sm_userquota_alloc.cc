/*
 * The storage manager's quota-change allocators: a template record holds
 * the shape, orv_codec_alloc_shaped lays it out in the generated families'
 * one-block layout, so their T_dup and T_free serve what these make.
 */
#include "storage/sm/common/orv_sm_userquota_alloc.h"

#include <string.h>

#include "common/orv_codec_shape.h"
#include "common/orv_error.h"

namespace {

constexpr orv_identity_type_t ORV_SM_IDENTITY_TYPE_MAX = 8;
constexpr orv_identity_type_t ORV_SM_IDENTITY_TYPE_UNSET = 0xFFFFFFFFu;

void orv_sm_userquota_check_kind(orv_identity_type_t kind, bool unset_ok)
{
    if (kind > ORV_SM_IDENTITY_TYPE_MAX && !(unset_ok && kind == ORV_SM_IDENTITY_TYPE_UNSET))
        orv_codec_bad_union("orv_identity_u");
}

/* The change takes its template's identity kind; the generated shape of
 * the embedded change places its e-mail bytes at the block's current end. */
void orv_sm_userquota_shape(orv_sm_userquota_set_one_t *dst, const orv_sm_userquota_set_one_t *tmpl,
                            orv_uint8_t *block, size_t *used)
{
    dst->set_one.key.ident.type = tmpl->set_one.key.ident.type;
    (void)orv_userquota_set_one_t_shape(&dst->set_one, &tmpl->set_one, block, used);
}

} // namespace

orv_status_t orv_sm_userquota_set_one_t_alloc(orv_identity_type_t key_ident_type, orv_rpc_arrdim_t email_info_size,
                                              orv_sm_userquota_set_one_t **the_struct)
{
    using T = orv_sm_userquota_set_one_t;
    T *tmpl = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    if (tmpl == nullptr)
        return ORV_E_NOMEM;
    memset((void *)tmpl, 0, sizeof(T));
    orv_status_t st = ORV_E_INVAL;
    if (the_struct != nullptr) {
        orv_sm_userquota_check_kind(key_ident_type, false);
        tmpl->set_one.key.ident.type = key_ident_type;
        tmpl->set_one.email_info.size = email_info_size;
        st = orv_codec_alloc_shaped(tmpl, the_struct, orv_sm_userquota_set_one_t_get_size_core,
                                    orv_sm_userquota_shape);
    }
    orv_free(tmpl, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

orv_status_t orv_sm_userquota_set_one_a_alloc(orv_rpc_arrdim_t _size, const orv_sm_userquota_set_one_t *_data,
                                              orv_sm_userquota_set_one_a **the_struct)
{
    using A = orv_sm_userquota_set_one_a;
    if (the_struct == nullptr || (_size != 0 && _data == nullptr))
        return ORV_E_INVAL;
    for (orv_rpc_arrdim_t i = 0; i < _size && _size <= ORV_SM_USERQUOTA_SET_ONE_A_MAX; i++)
        orv_sm_userquota_check_kind(_data[i].set_one.key.ident.type, true);
    A tmpl = {_size, const_cast<orv_sm_userquota_set_one_t *>(_data)};
    return orv_codec_alloc_shaped(&tmpl, the_struct, orv_sm_userquota_set_one_a_get_size_core,
                                  [](A *dst, const A *t, orv_uint8_t *block, size_t *used) {
                                      orv_codec_shape_elements(dst, t, block, used, orv_sm_userquota_shape);
                                  });
}
