/* Extent lists: insert merges with the neighbours, remove trims or splits,
 * find_free looks at most at three extents. */
#include "common/orv_extent.h"

#include <stddef.h>
#include <stdint.h>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"

namespace {

orv_shutdown_list_t *orv_extent_shutdown_list;
orv_freelist_t *orv_extent_freelist;
orv_uint32_t orv_extent_first_size; /* n of the first initialisation */

orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    size_t n = orv_extent_first_size;
    if (orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_extent_t), n + 10, n, ORV_MEM_POOL_ID__ORV_MAIN,
                            nullptr, nullptr, nullptr, offsetof(orv_extent_t, e_node), &orv_extent_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_freelist(sl, nullptr, &orv_extent_freelist)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_warn("extent", ORV_FILE_LINE, "orv_extent_freelist", orv_extent_freelist,
                                                 sl);
    return ORV_OK;
}

orv_status_t orv_extent_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_extent_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = real_init_steps(orv_extent_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_extent_shutdown_list, 0);
        orv_extent_shutdown_list = nullptr;
    }
    return rc;
}

void orv_extent_real_shutdown(void)
{
    orv_shutdown_list_run(orv_extent_shutdown_list, 0);
    orv_extent_shutdown_list = nullptr;
}

void orv_extent_shutdown_auto(void *);
orv_layer_t extent_layer = ORV_LAYER_INITIALIZER("orv_extent_init", "orv_extent_shutdown", orv_extent_real_init,
                                                 orv_extent_real_shutdown, orv_extent_shutdown_auto);
void orv_extent_shutdown_auto(void *) { orv_layer_shutdown(&extent_layer); }

/* The first initialisation sizes the freelist; later ones only count. */
void remember_size(orv_uint32_t n)
{
    if (!orv_layer_is_initted(&extent_layer))
        orv_extent_first_size = n;
}

orv_extent_t *containing(const orv_extent_list_t *list, orv_uint64_t v)
{
    return (orv_extent_t *)orv_aatree_match(&list->el_tree, orv_extent_point_compare, &v);
}

orv_extent_t *new_extent(orv_uint64_t min, orv_uint64_t max)
{
    orv_extent_t *e = (orv_extent_t *)orv_freelist_get(orv_extent_freelist);
    if (e == nullptr)
        return nullptr;
    *e = {};
    e->e_range = {min, max};
    return e;
}

void drop(orv_extent_list_t *list, orv_extent_t *e)
{
    orv_aatree_del(&list->el_tree, e);
    orv_freelist_put(orv_extent_freelist, e);
}

}  // namespace

orv_status_t orv_extent_init(orv_uint32_t n)
{
    remember_size(n);
    return orv_layer_init(&extent_layer);
}

orv_status_t orv_extent_init_on_shutdown_list(orv_uint32_t n, orv_shutdown_list_t *sl)
{
    remember_size(n);
    return orv_layer_init_on_shutdown_list(&extent_layer, sl);
}

orv_bool_t orv_extent_check_initted(void) { return orv_layer_check_initted(&extent_layer); }

orv_status_t orv_extent_shutdown(void)
{
    orv_layer_shutdown(&extent_layer);
    return ORV_OK;
}

int orv_extent_compare(const void *key1, const void *key2)
{
    const orv_extent_range_t *a = (const orv_extent_range_t *)key1, *b = (const orv_extent_range_t *)key2;
    if (a->er_max < b->er_min)
        return -1;
    if (b->er_max < a->er_min)
        return 1;
    if (a->er_min != b->er_min)
        return a->er_min < b->er_min ? -1 : 1;
    if (a->er_max != b->er_max)
        return a->er_max < b->er_max ? -1 : 1;
    return 0;
}

int orv_extent_point_compare(const void *value, const void *extent)
{
    orv_uint64_t v = *(const orv_uint64_t *)value;
    const orv_extent_t *e = (const orv_extent_t *)extent;
    if (v < e->e_range.er_min)
        return -1;
    return v > e->e_range.er_max ? 1 : 0;
}

orv_status_t orv_extent_list_init(orv_extent_list_t *list, orv_shutdown_list_t *sl)
{
    orv_aatree_init_real(&list->el_tree, offsetof(orv_extent_t, e_node), offsetof(orv_extent_t, e_range),
                         orv_extent_compare);
    if (sl == nullptr)
        return ORV_OK;
    return orv_shutdown_proc(sl, nullptr, orv_extent_list_destroy, list);
}

orv_status_t orv_extent_list_insert(orv_extent_list_t *list, orv_uint64_t v)
{
    if (containing(list, v) != nullptr)
        return ORV_E_EXISTS;
    orv_extent_t *left = v > 0 ? containing(list, v - 1) : nullptr;
    orv_extent_t *right = v != UINT64_MAX ? containing(list, v + 1) : nullptr;
    if (left != nullptr && right != nullptr) {
        orv_uint64_t max = right->e_range.er_max;
        drop(list, right);
        left->e_range.er_max = max;
    } else if (left != nullptr) {
        left->e_range.er_max = v;
    } else if (right != nullptr) {
        right->e_range.er_min = v;
    } else {
        orv_extent_t *e = new_extent(v, v);
        if (e == nullptr)
            return ORV_E_NOMEM;
        orv_aatree_ins(&list->el_tree, e);
    }
    return ORV_OK;
}

orv_status_t orv_extent_list_remove(orv_extent_list_t *list, orv_uint64_t v)
{
    orv_extent_t *e = containing(list, v);
    if (e == nullptr)
        return ORV_E_NOT_FOUND;
    orv_extent_range_t *r = &e->e_range;
    if (v == r->er_min && v == r->er_max) {
        drop(list, e);
    } else if (v == r->er_min) {
        r->er_min++;
    } else if (v == r->er_max) {
        r->er_max--;
    } else {
        orv_extent_t *tail = new_extent(v + 1, r->er_max);
        if (tail == nullptr)
            return ORV_E_NOMEM;
        /* The old extent shrinks first so the tree never holds an overlap. */
        r->er_max = v - 1;
        orv_aatree_ins(&list->el_tree, tail);
    }
    return ORV_OK;
}

orv_status_t orv_extent_list_find_free(const orv_extent_list_t *list, orv_uint64_t min, orv_uint64_t max,
                                       orv_uint64_t hint, orv_uint64_t *value)
{
    *value = 0;
    if (max < min)
        return ORV_E_NOT_FOUND;
    bool hint_in = min <= hint && hint <= max;
    if (orv_aatree_is_empty(&list->el_tree)) {
        *value = hint_in ? hint : min;
        return ORV_OK;
    }
    if (const orv_extent_t *e = containing(list, min)) {
        if (e->e_range.er_max >= max)
            return ORV_E_NOT_FOUND;
        *value = e->e_range.er_max + 1;
        return ORV_OK;
    }
    if (const orv_extent_t *e = containing(list, max)) {
        *value = e->e_range.er_min - 1;
        return ORV_OK;
    }
    if (hint_in) {
        const orv_extent_t *e = containing(list, hint);
        if (e == nullptr) {
            *value = hint;
            return ORV_OK;
        }
        if (e->e_range.er_min > min) {
            *value = e->e_range.er_min - 1;
            return ORV_OK;
        }
        if (e->e_range.er_max < max) {
            *value = e->e_range.er_max + 1;
            return ORV_OK;
        }
    }
    *value = min;
    return ORV_OK;
}

void orv_extent_list_clear(orv_extent_list_t *list)
{
    while (orv_extent_t *e = (orv_extent_t *)orv_aatree_first(&list->el_tree))
        drop(list, e);
}

void orv_extent_list_destroy(void *list) { orv_extent_list_clear((orv_extent_list_t *)list); }

void orv_extent_list_check(const orv_extent_list_t *list)
{
    const orv_extent_t *e_prev = nullptr;
    for (const orv_extent_t *e_next = (const orv_extent_t *)orv_aatree_first(&list->el_tree); e_next != nullptr;
         e_next = (const orv_extent_t *)orv_aatree_next(&list->el_tree, e_next)) {
        ORV_ASSERT(e_next->e_range.er_min <= e_next->e_range.er_max);
        if (e_prev != nullptr)
            ORV_ASSERT((e_prev->e_range.er_max+1) < e_next->e_range.er_min);
        e_prev = e_next;
    }
}
