/*
 * Allocators of the manager records that hold network addresses. Each
 * builds a template value from its shape arguments and allocates through
 * the shared one-block allocator (common/orv_codec_shape.h); the codecs,
 * sizing, duplication and free are the generated ones.
 */
#include "common/orv_mgr_types.h"

#include "common/orv_codec_shape.h"

namespace {

/* A template address array: count addresses whose discriminants come from
 * tmpl; a discriminant that selects no arm is a programming error. */
orv_status_t orv_mgr_addr_template(orv_rpc_arrdim_t count, const orv_net_addr_t *tmpl, orv_net_addr_a *out)
{
    if (count != 0 && tmpl == nullptr)
        return ORV_E_INVAL;
    for (orv_rpc_arrdim_t i = 0; i < count; i++)
        if (!orv_net_addr_t_type_valid((orv_uint32_t)tmpl[i].type))
            orv_codec_bad_union("orv_net_addr_v2_u");
    *out = {count, const_cast<orv_net_addr_t *>(tmpl)};
    return ORV_OK;
}

/* New addresses take only their template's discriminant. */
void orv_mgr_shape_addrs(orv_net_addr_a *dst, const orv_net_addr_a *tmpl, orv_uint8_t *block, size_t *used)
{
    orv_codec_shape_elements(dst, tmpl, block, used, [](orv_net_addr_t *a, const orv_net_addr_t *t, orv_uint8_t *,
                                                        size_t *) { a->type = t->type; });
}

void orv_mgr_shape_addrs_v1(orv_net_addr_v1_a *dst, const orv_net_addr_v1_a *tmpl, orv_uint8_t *block, size_t *used)
{
    orv_codec_shape_elements(dst, tmpl, block, used, [](orv_net_addr_v1_t *, const orv_net_addr_v1_t *,
                                                        orv_uint8_t *, size_t *) {});
}

void orv_mgr_shape(orv_mgr_id_and_addr_v2_t *dst, const orv_mgr_id_and_addr_v2_t *tmpl, orv_uint8_t *block,
                   size_t *used)
{
    orv_mgr_shape_addrs(&dst->addrs, &tmpl->addrs, block, used);
}

void orv_mgr_shape(orv_mgr_id_and_addr_v1_t *dst, const orv_mgr_id_and_addr_v1_t *tmpl, orv_uint8_t *block,
                   size_t *used)
{
    orv_mgr_shape_addrs_v1(&dst->addrs, &tmpl->addrs, block, used);
}

void orv_mgr_shape(orv_mgr_state_t *dst, const orv_mgr_state_t *tmpl, orv_uint8_t *block, size_t *used)
{
    orv_mgr_shape_addrs(&dst->net_addrs, &tmpl->net_addrs, block, used);
    orv_mgr_shape_addrs(&dst->backup_addrs, &tmpl->backup_addrs, block, used);
}

/* Checks the template elements' address discriminants. */
orv_status_t orv_mgr_check(const orv_mgr_id_and_addr_v2_t *e)
{
    orv_net_addr_a a;
    return orv_mgr_addr_template(e->addrs.size, e->addrs.data, &a);
}

orv_status_t orv_mgr_check(const orv_mgr_id_and_addr_v1_t *) { return ORV_OK; }

orv_status_t orv_mgr_check(const orv_mgr_state_t *e)
{
    orv_net_addr_a a;
    orv_status_t st = orv_mgr_addr_template(e->net_addrs.size, e->net_addrs.data, &a);
    return st != ORV_OK ? st : orv_mgr_addr_template(e->backup_addrs.size, e->backup_addrs.data, &a);
}

template <typename T>
orv_status_t orv_mgr_alloc_one(const T *tmpl, T **the_struct, orv_status_t (*size_core)(const T *, size_t *))
{
    return orv_codec_alloc_shaped(tmpl, the_struct, size_core,
                                  [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                      orv_mgr_shape(dst, t, block, used);
                                  });
}

/* An array (A) of elements shaped like the templates _data. */
template <typename A, typename T>
orv_status_t orv_mgr_alloc_arr(orv_rpc_arrdim_t size, orv_rpc_arrdim_t max, const T *data, A **the_struct,
                               orv_status_t (*size_core)(const A *, size_t *))
{
    if (the_struct == nullptr || (size != 0 && data == nullptr))
        return ORV_E_INVAL;
    A tmpl = {size, const_cast<T *>(data)};
    orv_status_t st;
    /* Above the maximum the sizing refuses the count without looking at
     * the elements. */
    for (orv_rpc_arrdim_t i = 0; i < size && size <= max; i++)
        if ((st = orv_mgr_check(&data[i])) != ORV_OK)
            return st;
    return orv_codec_alloc_shaped(&tmpl, the_struct, size_core,
                                  [](A *dst, const A *t, orv_uint8_t *block, size_t *used) {
                                      orv_codec_shape_elements(dst, t, block, used,
                                                               [](T *e, const T *et, orv_uint8_t *b, size_t *u) {
                                                                   orv_mgr_shape(e, et, b, u);
                                                               });
                                  });
}

} // namespace

orv_status_t orv_mgr_id_and_addr_v2_t_alloc(orv_rpc_arrdim_t addrs_size, const orv_net_addr_t *addrs_data,
                                            orv_mgr_id_and_addr_v2_t **the_struct)
{
    orv_mgr_id_and_addr_v2_t tmpl = {};
    orv_status_t st = orv_mgr_addr_template(addrs_size, addrs_data, &tmpl.addrs);
    return st != ORV_OK ? st : orv_mgr_alloc_one(&tmpl, the_struct, orv_mgr_id_and_addr_v2_t_get_size_core);
}

orv_status_t orv_mgr_id_and_addr_v1_t_alloc(orv_rpc_arrdim_t addrs_size, orv_mgr_id_and_addr_v1_t **the_struct)
{
    orv_mgr_id_and_addr_v1_t tmpl = {};
    tmpl.addrs.size = addrs_size;
    return orv_mgr_alloc_one(&tmpl, the_struct, orv_mgr_id_and_addr_v1_t_get_size_core);
}

orv_status_t orv_mgr_state_t_alloc(orv_rpc_arrdim_t net_addrs_size, const orv_net_addr_t *net_addrs_data,
                                   orv_rpc_arrdim_t backup_addrs_size, const orv_net_addr_t *backup_addrs_data,
                                   orv_mgr_state_t **the_struct)
{
    orv_mgr_state_t *tmpl = (orv_mgr_state_t *)orv_malloc(sizeof(*tmpl), ORV_MEM_POOL_ID__ORV_MAIN);
    if (tmpl == nullptr)
        return ORV_E_NOMEM;
    memset(tmpl, 0, sizeof(*tmpl));
    orv_status_t st = orv_mgr_addr_template(net_addrs_size, net_addrs_data, &tmpl->net_addrs);
    if (st == ORV_OK)
        st = orv_mgr_addr_template(backup_addrs_size, backup_addrs_data, &tmpl->backup_addrs);
    if (st == ORV_OK)
        st = orv_mgr_alloc_one(tmpl, the_struct, orv_mgr_state_t_get_size_core);
    orv_free(tmpl, sizeof(*tmpl), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

orv_status_t orv_mgr_state_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_state_t *_data,
                                       orv_mgr_state_arr_a **the_struct)
{
    return orv_mgr_alloc_arr(_size, ORV_MGR_STATE_ARR_A_MAX, _data, the_struct, orv_mgr_state_arr_a_get_size_core);
}

orv_status_t orv_mgr_id_and_addr_arr_v2_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_id_and_addr_v2_t *_data,
                                                orv_mgr_id_and_addr_arr_v2_a **the_struct)
{
    return orv_mgr_alloc_arr(_size, ORV_MGR_ID_AND_ADDR_ARR_V2_A_MAX, _data, the_struct,
                             orv_mgr_id_and_addr_arr_v2_a_get_size_core);
}

orv_status_t orv_mgr_id_and_addr_arr_v1_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_id_and_addr_v1_t *_data,
                                                orv_mgr_id_and_addr_arr_v1_a **the_struct)
{
    return orv_mgr_alloc_arr(_size, ORV_MGR_ID_AND_ADDR_ARR_V1_A_MAX, _data, the_struct,
                             orv_mgr_id_and_addr_arr_v1_a_get_size_core);
}
