/*
 * What the freelist front (create, destroy, global list, parameters,
 * statistics) and the generic implementation (item procedures, slab,
 * reclaim) share. Not for use outside the freelist module.
 */
#pragma once

#include "common/orv_freelist.h"

extern orv_bool_t orv_freelist_initted;
extern orv_bool_t orv_freelist_disable;
/* Under the global lock. */
extern orv_freelist_t *orv_freelist_head;
extern orv_freelist_t *orv_freelist_tail;
extern orv_freelist_t *orv_freelist_cursor;
extern orv_bool_t orv_freelist_reclaim_all_running;

/* Global lock held. */
void orv_freelist_global_join(orv_freelist_t *list);
void orv_freelist_global_leave(orv_freelist_t *list);

/* Fills the procedure fields and builds the slab; joins the global list
 * unless caching is off. 5 for a NO_GROW freelist left without slab (with
 * everything built undone). */
orv_status_t orv_generic_freelist_create(orv_freelist_t *list, size_t initial_items);
/* Gives every cached item and the slab back. */
void orv_generic_freelist_destroy(orv_freelist_t *list);
/* Global lock held: adds what the thread caches hold and counted to a copy
 * of the shared statistics. */
void orv_generic_freelist_stats_merge(orv_freelist_t *list, orv_freelist_perf_stats_t *stats);
/* Nobody else uses the freelist any more: takes every thread cache's items
 * and counts back into the shared lists and statistics and frees the
 * caches. */
void orv_generic_freelist_tcache_drain(orv_freelist_t *list);
/* The thread-slot release hook: a thread that ends gives its caches back. */
void orv_generic_freelist_thread_end(int slot);

static inline void *orv_freelist_item_of(const orv_freelist_t *list, orv_freelist_holder_t *h)
{
    return (char *)h - list->offset;
}

static inline orv_freelist_holder_t *orv_freelist_link_of(const orv_freelist_t *list, void *item)
{
    return (orv_freelist_holder_t *)((char *)item + list->offset);
}
