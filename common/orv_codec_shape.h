/*
 * Allocation of a variable-size value in the one-block layout of the
 * generated families, from a template value that gives its shape (array
 * counts, discriminants). The allocators whose shape arguments differ
 * from the generated ones (identity group lists, manager records with
 * addresses, quota entries) build a template and come here, so every
 * value they make is freed and duplicated by the generated functions.
 *
 * Invariant: the shape procedure places out-of-line data exactly as the
 * type's T_get_size_core counts it (asserted).
 */
#pragma once

#include <string.h>

#include <type_traits>

#include "common/orv_assert.h"
#include "common/orv_codec.h"
#include "common/orv_error.h"

/* The record (allocated when *the_struct is NULL) zeroed, one zeroed block
 * of T_get_size_core(templ) bytes, and shape(rec, templ, block, &used) to
 * point the record into the block. 7 for a NULL the_struct, the sizing
 * status (2030, 2031), or 5 with nothing left allocated. */
template <typename T, typename Shape>
orv_status_t orv_codec_alloc_shaped(const T *templ, T **the_struct, orv_status_t (*size_core)(const T *, size_t *),
                                    Shape &&shape)
{
    if (the_struct == nullptr)
        return ORV_E_INVAL;
    size_t core = 0;
    orv_status_t st = size_core(templ, &core);
    if (st != ORV_OK)
        return st;
    T *rec = *the_struct;
    bool own = rec == nullptr;
    if (own && (rec = (T *)orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
        return ORV_E_NOMEM;
    orv_uint8_t *block = nullptr;
    if (core != 0 && (block = (orv_uint8_t *)orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
        if (own)
            orv_free(rec, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
        return ORV_E_NOMEM;
    }
    if (block != nullptr)
        memset(block, 0, core);
    memset((void *)rec, 0, sizeof(T));
    size_t used = 0;
    shape(rec, templ, block, &used);
    ORV_ASSERT(used == core);
    *the_struct = rec;
    return ORV_OK;
}

/* Places the element records of the counted array arr (as many as templ
 * has) at block + *used, then shapes each element from its template with
 * elem(dst, templ, block, used). */
template <typename A, typename Elem>
void orv_codec_shape_elements(A *arr, const A *templ, orv_uint8_t *block, size_t *used, Elem &&elem)
{
    using E = std::remove_pointer_t<decltype(arr->data)>;
    arr->size = templ->size;
    arr->data = nullptr;
    if (templ->size == 0)
        return;
    arr->data = orv_codec_records<E>(block + *used, templ->size);
    *used = (size_t)((orv_uint8_t *)(arr->data + templ->size) - block);
    /* A template of counts only has no elements (its data is NULL): no
     * element address is formed from it then. */
    for (orv_rpc_arrdim_t i = 0; i < templ->size; i++)
        elem(&arr->data[i], templ->data != nullptr ? &templ->data[i] : nullptr, block, used);
}
