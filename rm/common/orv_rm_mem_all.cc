/*
 * Lists and freelists of the realm-manager records: one generic form of
 * the eight list operations, instantiated per kind.
 */
#include "rm/common/orv_rm_mem_all.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "rm/common/orv_rm_common.h"

namespace {

/* What distinguishes one kind: its record member, freelist, and either the
 * record's deep copy and release or the array's element-block allocator. */
template <typename E, typename R, typename A> struct orv_rm_kind {
    R E::*member;
    orv_freelist_t **freelist;
    orv_status_t (*dup)(const R *, R **, size_t *); /* deep kinds */
    void (*rec_free)(R *);                          /* deep kinds */
    orv_status_t (*arr_alloc)(orv_rpc_arrdim_t, A **); /* flat kinds; null: a zeroed block, no maximum */
    const char *noalloc_name;
    bool deep() const { return dup != nullptr; }
};

template <typename E, typename R, typename A>
orv_status_t elem_get(const orv_rm_kind<E, R, A> &k, E **cdp)
{
    *cdp = nullptr;
    orv_freelist_t *fl = *k.freelist;
    if (fl == nullptr)
        return ORV_E_NOT_INITTED;
    E *e = (E *)fl->get_proc(fl, 0, ORV_TRUE, 0, ORV_FILE_LINE);
    if (e == nullptr)
        return ORV_E_NOMEM;
    memset((void *)e, 0, sizeof(*e));
    *cdp = e;
    return ORV_OK;
}

template <typename E, typename R, typename A> void elem_free(const orv_rm_kind<E, R, A> &k, E *td)
{
    orv_freelist_t *fl = *k.freelist;
    fl->put_proc(fl, td, 0, 0, ORV_FILE_LINE);
}

template <typename E, typename R, typename A> void list_free(const orv_rm_kind<E, R, A> &k, E *td_list)
{
    /* An empty list frees nothing, even before the kind's freelist is
     * made (a tool that stops before its first call frees its results). */
    if (td_list == nullptr)
        return;
    orv_freelist_t *fl = *k.freelist;
    if (!k.deep()) {
        /* The freelist chains items link to link: point each next at the
         * following element's own next before handing the chain over. */
        for (E *e = td_list; e != nullptr;) {
            E *n = e->next;
            *reinterpret_cast<void **>(&e->next) = n != nullptr ? static_cast<void *>(&n->next) : nullptr;
            e = n;
        }
        fl->put_list_proc(fl, td_list, ORV_FILE_LINE);
        return;
    }
    fl->lock_proc(fl);
    for (E *e = td_list, *next; e != nullptr; e = next) {
        next = e->next;
        k.rec_free(&(e->*k.member));
        fl->put_proc(fl, e, 1, 0, ORV_FILE_LINE);
    }
    fl->unlock_proc(fl);
}

template <typename E, typename R, typename A>
orv_status_t list_get(const orv_rm_kind<E, R, A> &k, orv_uint32_t nelems, E **cdp)
{
    *cdp = nullptr;
    if (nelems == 0)
        return ORV_OK;
    orv_freelist_t *fl = *k.freelist;
    if (fl == nullptr)
        return ORV_E_NOT_INITTED;
    /* One lock acquisition for the whole chain. */
    fl->lock_proc(fl);
    E *first = nullptr, *last = nullptr;
    for (orv_uint32_t i = 0; i < nelems; i++) {
        E *e = (E *)fl->get_proc(fl, 1, ORV_TRUE, 0, ORV_FILE_LINE);
        if (e == nullptr) {
            fl->unlock_proc(fl);
            list_free(k, first);
            return ORV_E_NOMEM;
        }
        memset((void *)e, 0, sizeof(*e));
        if (last == nullptr)
            first = e;
        else
            last->next = e;
        last = e;
    }
    fl->unlock_proc(fl);
    *cdp = first;
    return ORV_OK;
}

template <typename E> orv_uint32_t list_count(const E *list)
{
    orv_uint32_t n = 0;
    for (; list != nullptr; list = list->next)
        n++;
    return n;
}

template <typename E, typename R, typename A>
orv_status_t array_to_list(const orv_rm_kind<E, R, A> &k, const A *src, E **dst)
{
    *dst = nullptr;
    if (!orv_rm_common_is_initted)
        return ORV_E_NOT_INITTED;
    E **link = dst;
    for (orv_rpc_arrdim_t i = 0; i < src->size; i++) {
        E *e;
        orv_status_t rc = elem_get(k, &e);
        if (rc == ORV_OK) {
            *link = e;
            R *rec = &(e->*k.member);
            if (k.deep())
                rc = k.dup(&src->data[i], &rec, nullptr);
            else
                memcpy((void *)rec, &src->data[i], sizeof(R));
            if (rc == ORV_OK) {
                link = &e->next;
                continue;
            }
            /* A failed copy holds no block: give the bare element back. */
            *link = nullptr;
            elem_free(k, e);
        }
        /* Undo element by element: everything taken goes back. */
        E *list = *dst;
        *dst = nullptr;
        while (list != nullptr) {
            E *next = list->next;
            if (k.deep())
                k.rec_free(&(list->*k.member));
            elem_free(k, list);
            list = next;
        }
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

template <typename E, typename R, typename A>
orv_status_t list_to_array_noalloc(const orv_rm_kind<E, R, A> &k, const E *src, A *dst)
{
    if (!orv_rm_common_is_initted)
        return ORV_E_NOT_INITTED;
    if (k.deep()) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "rm:tmpl: Cannot implement %s because of nested varlen components\n",
                k.noalloc_name);
        return ORV_E_NOMEM;
    }
    orv_uint32_t n = list_count(src);
    if (n == 0) {
        dst->size = 0;
        dst->data = nullptr;
        return ORV_OK;
    }
    if (k.arr_alloc != nullptr) {
        A *a = dst;
        if (k.arr_alloc(n, &a) != ORV_OK)
            return ORV_E_NOMEM;
    } else {
        dst->data = (R *)orv_malloc_zero((size_t)n * sizeof(R), ORV_MEM_POOL_ID__ORV_MAIN);
        if (dst->data == nullptr)
            return ORV_E_NOMEM;
        dst->size = n;
    }
    R *out = dst->data;
    for (const E *e = src; e != nullptr; e = e->next)
        memcpy((void *)out++, &(e->*k.member), sizeof(R));
    return ORV_OK;
}

template <typename E, typename R, typename A>
orv_status_t list_to_array(const orv_rm_kind<E, R, A> &k, const E *src, A **dst)
{
    *dst = nullptr;
    if (!orv_rm_common_is_initted)
        return ORV_E_NOT_INITTED;
    A *a = (A *)orv_malloc_zero(sizeof(A), ORV_MEM_POOL_ID__ORV_MAIN);
    if (a == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = list_to_array_noalloc(k, src, a);
    if (rc != ORV_OK) {
        orv_free(a, sizeof(A), ORV_MEM_POOL_ID__ORV_MAIN);
        return rc;
    }
    *dst = a;
    return ORV_OK;
}

} // namespace

/* ---- the kinds */

#define ORV_RM_FREELIST_(kind, max, initial)       \
    orv_freelist_t *kind##_freelist = nullptr;     \
    orv_freelist_params_t kind##_freelist_params = {max, initial, 2};
ORV_RM_FREELIST_(orv_rm_configdb, 64, 64)
ORV_RM_FREELIST_(orv_snapshot_map, 32, 8)
ORV_RM_FREELIST_(orv_snapshot_info, 32, 8)
ORV_RM_FREELIST_(orv_rm_brick_info, 32, 8)
ORV_RM_FREELIST_(orv_brickset_info, 32, 8)
ORV_RM_FREELIST_(orv_volume_info, 32, 8)
ORV_RM_FREELIST_(orv_volume_id, 32, 8)
ORV_RM_FREELIST_(orv_shelf_info, 32, 8)
ORV_RM_FREELIST_(orv_rm_vsm_info, 32, 8)
ORV_RM_FREELIST_(orv_rm_statd_mon, 32, 8)
ORV_RM_FREELIST_(orv_rm_mount_info, 32, 8)
ORV_RM_FREELIST_(orv_rm_snapshot_create_volume_res, 32, 8)
ORV_RM_FREELIST_(orv_rm_ogroup_info, 128, 8)
ORV_RM_FREELIST_(orv_userquota_info, 32, 0)
ORV_RM_FREELIST_(orv_zombie_info, 0, 0)
ORV_RM_FREELIST_(orv_rm_addr_alias_range, 32, 0)
#undef ORV_RM_FREELIST_

/* The eight entry points of a kind over its description k. */
#define ORV_RM_LIST_DEFINE_(kind, arr_t, k)                                                                       \
    orv_status_t kind##_list_elem_get(kind##_list_t **cdp) { return elem_get(k, cdp); }                         \
    void kind##_list_elem_free(kind##_list_t *td) { elem_free(k, td); }                                         \
    orv_status_t kind##_list_get(orv_uint32_t nelems, kind##_list_t **cdp) { return list_get(k, nelems, cdp); } \
    void kind##_list_free(kind##_list_t *td_list) { list_free(k, td_list); }                                    \
    orv_uint32_t kind##_list_count(const kind##_list_t *list) { return list_count(list); }                     \
    orv_status_t kind##_array_to_list(const arr_t *src, kind##_list_t **dst) { return array_to_list(k, src, dst); } \
    orv_status_t kind##_list_to_array_noalloc(const kind##_list_t *src, arr_t *dst)                             \
    {                                                                                                           \
        return list_to_array_noalloc(k, src, dst);                                                              \
    }                                                                                                           \
    orv_status_t kind##_list_to_array(const kind##_list_t *src, arr_t **dst) { return list_to_array(k, src, dst); }

#define ORV_RM_FLAT_(kind, rec_t, member, arr_t, alloc)                                                    \
    static const orv_rm_kind<kind##_list_t, rec_t, arr_t> kind##_kind = {                                 \
        &kind##_list_t::member, &kind##_freelist, nullptr, nullptr, alloc, #kind "_list_to_array_noalloc"}; \
    ORV_RM_LIST_DEFINE_(kind, arr_t, kind##_kind)
#define ORV_RM_DEEP_(kind, rec_t, member, arr_t)                                                               \
    static const orv_rm_kind<kind##_list_t, rec_t, arr_t> kind##_kind = {                                     \
        &kind##_list_t::member, &kind##_freelist, rec_t##_dup, rec_t##_free, nullptr,                         \
        #kind "_list_to_array_noalloc"};                                                                      \
    ORV_RM_LIST_DEFINE_(kind, arr_t, kind##_kind)

ORV_RM_FLAT_(orv_brickset_info, orv_brickset_info_t, info, orv_brickset_info_arr_a, orv_brickset_info_arr_a_alloc)
ORV_RM_FLAT_(orv_rm_addr_alias_range, orv_rm_addr_alias_range_t, info, orv_rm_addr_alias_range_arr_a, nullptr)
ORV_RM_DEEP_(orv_rm_brick_info, orv_rm_brick_info_t, info, orv_rm_brick_info_arr_a)
ORV_RM_FLAT_(orv_rm_configdb, orv_rm_configdb_entry_t, entry, orv_rm_configdb_arr_a, orv_rm_configdb_arr_a_alloc)
ORV_RM_DEEP_(orv_rm_mount_info, orv_rm_mount_info_t, info, orv_rm_mount_info_arr_a)
ORV_RM_FLAT_(orv_rm_ogroup_info, orv_rm_ogroup_info_t, info, orv_rm_ogroup_info_arr_a, orv_rm_ogroup_info_arr_a_alloc)
ORV_RM_FLAT_(orv_rm_snapshot_create_volume_res, orv_rm_snapshot_create_volume_res_t, res,
             orv_rm_snapshot_create_volume_res_arr_a, orv_rm_snapshot_create_volume_res_arr_a_alloc)
ORV_RM_DEEP_(orv_rm_statd_mon, orv_rm_cli_status_info_t, info, orv_rm_statd_mon_arr_a)
ORV_RM_DEEP_(orv_rm_vsm_info, orv_rm_vsm_info_t, info, orv_rm_vsm_info_arr_a)
ORV_RM_FLAT_(orv_shelf_info, orv_shelf_info_t, shelf, orv_shelf_info_arr_a, orv_shelf_info_arr_a_alloc)
ORV_RM_FLAT_(orv_snapshot_info, orv_snapshot_info_t, info, orv_snapshot_info_arr_a, orv_snapshot_info_arr_a_alloc)
ORV_RM_FLAT_(orv_snapshot_map, orv_snapshot_map_t, map, orv_snapshot_map_arr_a, orv_snapshot_map_arr_a_alloc)
ORV_RM_DEEP_(orv_userquota_info, orv_userquota_info_t, info, orv_userquota_info_arr_a)
ORV_RM_FLAT_(orv_volume_id, orv_volume_id_t, id, orv_volume_id_arr_a, orv_volume_id_arr_a_alloc)
ORV_RM_DEEP_(orv_volume_info, orv_volume_info_t, vol, orv_volume_info_arr_a)
ORV_RM_FLAT_(orv_zombie_info, orv_zombie_info_t, info, orv_zombie_info_a, orv_zombie_info_a_alloc)
#undef ORV_RM_FLAT_
#undef ORV_RM_DEEP_
#undef ORV_RM_LIST_DEFINE_

/* ---- the freelists */

orv_status_t orv_rm_mem_init(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_debug_data_init_on_shutdown_list(sl);
    if (rc != ORV_OK)
        return rc;
    struct kind_freelist {
        size_t item_size;
        const orv_freelist_params_t *params;
        size_t link_offset; /* of next: the freelist chains through it */
        const char *name;   /* "&" and the freelist's name */
        orv_freelist_t **flp;
    };
#define F_(kind)                                                                                   \
    {sizeof(kind##_list_t), &kind##_freelist_params, offsetof(kind##_list_t, next), "&" #kind "_freelist", \
     &kind##_freelist}
    const kind_freelist freelists[] = {
        F_(orv_rm_configdb),    F_(orv_snapshot_map), F_(orv_snapshot_info), F_(orv_rm_brick_info),
        F_(orv_brickset_info),  F_(orv_volume_info),  F_(orv_volume_id),     F_(orv_shelf_info),
        F_(orv_rm_vsm_info),    F_(orv_rm_statd_mon), F_(orv_rm_mount_info), F_(orv_rm_snapshot_create_volume_res),
        F_(orv_rm_ogroup_info), F_(orv_userquota_info), F_(orv_zombie_info), F_(orv_rm_addr_alias_range),
    };
#undef F_
    for (const kind_freelist &f : freelists) {
        const orv_freelist_params_t *p = f.params;
        rc = _orv_freelist_create(p->flags, f.item_size, p->max_items, p->initial_items, ORV_MEM_POOL_ID__ORV_MAIN,
                                  nullptr, nullptr, nullptr, f.link_offset, ORV_FILE_LINE, f.name,
                                  f.flp);
        if (rc != ORV_OK || *f.flp == nullptr) {
            *f.flp = nullptr;
            return ORV_E_NOMEM;
        }
        rc = orv_shutdown_freelist(sl, nullptr, f.flp);
        if (rc != ORV_OK)
            return rc;
        _orv_debug_data_freelist_stats_register_warn("rm_mem", ORV_FILE_LINE, f.name + 1, *f.flp, sl);
    }
    return ORV_OK;
}
