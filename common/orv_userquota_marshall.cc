/*
 * The hand-written parts of the user-quota codec and memory families: the
 * key's wire form (its identity travels big-endian) and the allocators,
 * which take the key's identity kind and the e-mail byte counts. Every
 * value they make is one record and one block, as the generated families
 * lay it out, so the generated T_dup and T_free serve it.
 */
#include "common/orv_userquota.h"

#include <string.h>

#include "common/orv_codec_extern.h"
#include "common/orv_codec_shape.h"
#include "common/orv_error.h"

orv_status_t orv_userquota_key_t_marshall(const orv_userquota_key_t *in, orv_otw_t *out)
{
    memcpy(out, &in->grp_id, 4);
    memset(out + 44, 0, 4);
    return orv_identity_t_marshall(&in->ident, out + 4);
}

orv_status_t orv_userquota_key_t_unmarshall(const orv_otw_t *in, orv_userquota_key_t *out)
{
    memset(out, 0, sizeof(*out));
    memcpy(&out->grp_id, in, 4);
    return orv_identity_t_unmarshall(in + 4, &out->ident);
}

const orv_codec_desc_t orv_userquota_key_t_codec_desc =
    orv_codec_extern_desc<orv_userquota_key_t, orv_userquota_key_t_marshall, orv_userquota_key_t_unmarshall>(
        "orv_userquota_key_t", sizeof(orv_userquota_key_t_otw_t));

namespace {

void orv_userquota_check_kind(orv_identity_type_t kind)
{
    if (kind > ORV_IDENTITY_TYPE_MAX)
        orv_codec_bad_union("orv_identity_u");
}

/* A new entry or update takes its template's key identity kind and e-mail
 * count; its e-mail bytes follow in the block. */
template <typename T>
void orv_userquota_shape(T *dst, const T *tmpl, orv_uint8_t *block, size_t *used)
{
    dst->key.ident.type = tmpl->key.ident.type;
    dst->email_info.size = tmpl->email_info.size;
    if (tmpl->email_info.size != 0) {
        dst->email_info.data = block + *used;
        *used += tmpl->email_info.size;
    }
}

/* One entry or update (T). The template is a working record taken from
 * memory first. */
template <typename T>
orv_status_t orv_userquota_alloc_one(orv_identity_type_t kind, orv_rpc_arrdim_t email_size, T **the_struct,
                                     orv_status_t (*size_core)(const T *, size_t *))
{
    T *tmpl = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    if (tmpl == nullptr)
        return ORV_E_NOMEM;
    memset((void *)tmpl, 0, sizeof(T));
    orv_status_t st = ORV_E_INVAL;
    if (the_struct != nullptr) {
        orv_userquota_check_kind(kind);
        tmpl->key.ident.type = kind;
        tmpl->email_info.size = email_size;
        st = orv_codec_alloc_shaped(tmpl, the_struct, size_core, orv_userquota_shape<T>);
    }
    orv_free(tmpl, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

/* An array (A) of entries or updates (T) shaped like the templates. */
template <typename A, typename T>
orv_status_t orv_userquota_alloc_arr(orv_rpc_arrdim_t size, const T *data, A **the_struct,
                                     orv_status_t (*size_core)(const A *, size_t *))
{
    if (the_struct == nullptr || (size != 0 && data == nullptr))
        return ORV_E_INVAL;
    for (orv_rpc_arrdim_t i = 0; i < size && size <= ORV_USERQUOTA_INFO_ARR_A_MAX; i++)
        orv_userquota_check_kind(data[i].key.ident.type);
    A tmpl = {size, const_cast<T *>(data)};
    return orv_codec_alloc_shaped(&tmpl, the_struct, size_core,
                                  [](A *dst, const A *t, orv_uint8_t *block, size_t *used) {
                                      orv_codec_shape_elements(dst, t, block, used, orv_userquota_shape<T>);
                                  });
}

} // namespace

orv_status_t orv_userquota_info_t_alloc(orv_identity_type_t key_ident_type, orv_rpc_arrdim_t email_info_size,
                                        orv_userquota_info_t **the_struct)
{
    return orv_userquota_alloc_one(key_ident_type, email_info_size, the_struct, orv_userquota_info_t_get_size_core);
}

orv_status_t orv_userquota_set_one_t_alloc(orv_identity_type_t key_ident_type, orv_rpc_arrdim_t email_info_size,
                                           orv_userquota_set_one_t **the_struct)
{
    return orv_userquota_alloc_one(key_ident_type, email_info_size, the_struct, orv_userquota_set_one_t_get_size_core);
}

orv_status_t orv_userquota_info_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_userquota_info_t *_data,
                                            orv_userquota_info_arr_a **the_struct)
{
    return orv_userquota_alloc_arr(_size, _data, the_struct, orv_userquota_info_arr_a_get_size_core);
}

orv_status_t orv_userquota_set_one_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_userquota_set_one_t *_data,
                                               orv_userquota_set_one_arr_a **the_struct)
{
    return orv_userquota_alloc_arr(_size, _data, the_struct, orv_userquota_set_one_arr_a_get_size_core);
}
