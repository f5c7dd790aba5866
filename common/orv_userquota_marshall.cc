/*
 * The hand-written parts of the user-quota codec and memory families: the
 * key's wire form (its identity travels big-endian) and the allocators,
 * which take the key's identity kind and the e-mail byte counts. Every
 * value they make is one record and one block, as the generated families
 * lay it out, so the generated T_dup and T_free serve it.
 */
#include "common/orv_userquota.h"

#include <string.h>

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

const orv_codec_desc_t orv_userquota_key_t_codec_desc = {
    .name = "orv_userquota_key_t",
    .mem_size = sizeof(orv_userquota_key_t),
    .otw_size = sizeof(orv_userquota_key_t_otw_t),
    .marshall = orv_codec_v_marshall_st<orv_userquota_key_t, orv_userquota_key_t_marshall>,
    .unmarshall = orv_codec_v_unmarshall_st<orv_userquota_key_t, orv_userquota_key_t_unmarshall>,
    .marshall_internal = nullptr,
    .unmarshall_internal = nullptr,
    .get_size = nullptr,
    .get_size_core = nullptr,
    .get_size_otw_internal = nullptr,
    .cmp_full = nullptr,
    .log = nullptr,
    .dup_noalloc = orv_codec_v_dup_fixed<orv_userquota_key_t>,
};

namespace {

void orv_userquota_check_kind(orv_identity_type_t kind)
{
    if (kind > ORV_IDENTITY_TYPE_MAX)
        orv_codec_bad_union("orv_identity_u");
}

/* One entry or update (T): its record, allocated when *the_struct is NULL,
 * and the block of its e-mail bytes. The shape is measured on a working
 * record taken from memory first. */
template <typename T>
orv_status_t orv_userquota_alloc_one(orv_identity_type_t kind, orv_rpc_arrdim_t email_size, T **the_struct,
                                     orv_status_t (*size_core)(const T *, size_t *))
{
    T *shape = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    if (shape == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = ORV_OK;
    size_t core = 0;
    T *rec = nullptr;
    bool own = false;
    void *block = nullptr;
    memset(shape, 0, sizeof(T));
    if (the_struct == nullptr) {
        st = ORV_E_INVAL;
        goto out;
    }
    orv_userquota_check_kind(kind);
    shape->key.ident.type = kind;
    shape->email_info.size = email_size;
    if ((st = size_core(shape, &core)) != ORV_OK)
        goto out;
    rec = *the_struct;
    own = rec == nullptr;
    if (own && (rec = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
        st = ORV_E_NOMEM;
        goto out;
    }
    if (core != 0 && (block = orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
        if (own)
            orv_free(rec, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
        st = ORV_E_NOMEM;
        goto out;
    }
    if (block != nullptr)
        memset(block, 0, core);
    *rec = *shape;
    rec->email_info.data = (orv_uint8_t *)block;
    *the_struct = rec;
out:
    orv_free(shape, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

/* An array (A) of entries or updates (T) shaped like the template: the
 * element records, then each element's e-mail bytes, in one block. */
template <typename A, typename T>
orv_status_t orv_userquota_alloc_arr(orv_rpc_arrdim_t size, const T *templ, A **the_struct,
                                     orv_status_t (*size_core)(const A *, size_t *))
{
    if (the_struct == nullptr || (size != 0 && templ == nullptr))
        return ORV_E_INVAL;
    A shape = {size, const_cast<T *>(templ)};
    size_t core = 0;
    orv_status_t st = size_core(&shape, &core);
    if (st != ORV_OK)
        return st;
    for (orv_rpc_arrdim_t i = 0; i < size; i++)
        orv_userquota_check_kind(templ[i].key.ident.type);
    A *rec = *the_struct;
    bool own = rec == nullptr;
    if (own && (rec = (A *)orv_malloc(sizeof(A), ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
        return ORV_E_NOMEM;
    orv_uint8_t *block = nullptr;
    if (core != 0 && (block = (orv_uint8_t *)orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
        if (own)
            orv_free(rec, sizeof(A), ORV_MEM_POOL_ID__ORV_MAIN);
        return ORV_E_NOMEM;
    }
    if (block != nullptr)
        memset(block, 0, core);
    T *data = orv_codec_records<T>(block, size);
    size_t used = orv_codec_records_end(block, data, size);
    for (orv_rpc_arrdim_t i = 0; i < size; i++) {
        data[i].key.ident.type = templ[i].key.ident.type;
        data[i].email_info.size = templ[i].email_info.size;
        data[i].email_info.data = templ[i].email_info.size != 0 ? block + used : nullptr;
        used += templ[i].email_info.size;
    }
    rec->size = size;
    rec->data = data;
    *the_struct = rec;
    return ORV_OK;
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
