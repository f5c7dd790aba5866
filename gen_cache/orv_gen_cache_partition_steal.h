/*
 * Partition steal objects: memory that is not a cache entry (allocations,
 * freelist items) charged to one or two generic-cache partitions, split by
 * fixed weights, so that the caches shrink to make room for it. Charges
 * move in grains: small changes within the grain already charged do not
 * touch the partitions.
 *
 * Every operation on an object runs under its gcps_lock; an update takes
 * each partition's mutex in turn after it (object first, then one
 * partition at a time).
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "gen_cache/orv_gen_cache_id.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_freelist_s orv_freelist_t;
typedef struct orv_gen_cache_partition_s orv_gen_cache_partition_t;
typedef struct orv_gen_cache_sizing_s orv_gen_cache_sizing_t;

/* The object's statistics dataset (128 bytes); the first five values are
 * copied in from the object when it is read. */
typedef struct orv_gen_cache_partition_steal_stat_s {
    orv_uint64_t current_desired;
    orv_uint64_t hiwat_desired;
    orv_uint64_t current_real;
    orv_uint64_t hiwat_real;
    orv_uint64_t granularity;
    orv_uint64_t update_steal;
    orv_uint64_t update_partition;
    orv_uint64_t freelist_get_calls;
    orv_uint64_t freelist_get_ops;
    orv_uint64_t freelist_put_calls;
    orv_uint64_t freelist_put_ops;
    orv_uint64_t malloc_calls;
    orv_uint64_t malloc_ops;
    orv_uint64_t malloc_fail;
    orv_uint64_t free_calls;
    orv_uint64_t free_ops;
} orv_gen_cache_partition_steal_stat_t;

typedef enum orv_gen_cache_partition_steal_mode_e {
    ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE = 1,          /* the whole amount, whatever the room */
    ORV_GEN_CACHE_PARTITION_STEAL_MODE_MAX_POSSIBLE = 2,   /* as much as the partitions give */
    ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING = 3, /* the whole amount or nothing */
} orv_gen_cache_partition_steal_mode_t;

typedef struct orv_gen_cache_partition_steal_s {
    char name[128];
    orv_mutex_t gcps_lock;
    orv_bool_t lock_initted;
    orv_uint32_t gcps_num_partitions;
    orv_gen_cache_partition_t *gcps_partition[2];
    orv_uint64_t weight_total;
    orv_uint64_t weight[2];
    orv_uint64_t draw_target[2];
    orv_uint64_t gcps_draw_cur[2];
    orv_bool_t gcps_finalized;
    orv_uint64_t gcps_current_desired;
    orv_uint64_t hiwat_desired;
    orv_uint64_t gcps_current_real;
    orv_uint64_t hiwat_real;
    orv_uint64_t granularity;
    char stats_name[128];
    orv_gen_cache_partition_steal_stat_t stats;
    orv_bool_t registered;
} orv_gen_cache_partition_steal_t;

/* ---- set-up and teardown ---- */

/* Any failure destroys the object again; a dataset that cannot be
 * registered leaves it unregistered. Granularity 0 means 1. */
orv_status_t orv_gen_cache_partition_steal_init(orv_gen_cache_partition_steal_t *gcps, const char *name,
                                                orv_uint64_t granularity, orv_shutdown_list_t *sl);
orv_status_t orv_gen_cache_partition_steal_init_mgr_id(orv_gen_cache_partition_steal_t *gcps, const char *name,
                                                       orv_uint64_t mgr_id, orv_uint64_t granularity,
                                                       orv_shutdown_list_t *sl);
/* At most two partitions, each once, before the configuration is final. */
void orv_gen_cache_partition_steal_add_partition(orv_gen_cache_partition_steal_t *gcps,
                                                 orv_gen_cache_partition_id_t id, orv_uint64_t weight);
void orv_gen_cache_partition_steal_finalize_config(orv_gen_cache_partition_steal_t *gcps);
/* Partitions 1002 and 1004 with the record's weights (NULL: 1 and 1). */
void orv_gen_cache_partition_steal_from_obj_caches(orv_gen_cache_partition_steal_t *gcps,
                                                   const orv_gen_cache_sizing_t *sizing);
/* The object must hold nothing. */
void orv_gen_cache_partition_steal_destroy(orv_gen_cache_partition_steal_t *gcps);
void orv_gen_cache_partition_steal_destroy_auto(void *gcps);

/* ---- charging and returning ---- */

/* The bytes granted: draw in mode 1, draw or 0 in mode 3, at most draw in
 * mode 2. */
orv_uint64_t orv_gen_cache_partition_steal(orv_gen_cache_partition_steal_t *gcps, orv_uint64_t draw,
                                           orv_gen_cache_partition_steal_mode_t mode);
orv_uint64_t orv_gen_cache_partition_steal_for_malloc(orv_gen_cache_partition_steal_t *gcps, orv_uint64_t draw,
                                                      orv_uint64_t count, orv_gen_cache_partition_steal_mode_t mode);
/* draw must not exceed what the users hold. */
void orv_gen_cache_partition_return(orv_gen_cache_partition_steal_t *gcps, orv_uint64_t draw);
void orv_gen_cache_partition_steal_return_for_free(orv_gen_cache_partition_steal_t *gcps, orv_uint64_t draw,
                                                   orv_uint64_t count);
void orv_gen_cache_partition_steal_return_all(orv_gen_cache_partition_steal_t *gcps);

void *_orv_gen_cache_partition_steal_malloc(orv_gen_cache_partition_steal_t *gcps, size_t size,
                                            orv_bool_t must_succeed, const char *file, int line);
void *_orv_gen_cache_partition_steal_malloc_zero(orv_gen_cache_partition_steal_t *gcps, size_t size,
                                                 orv_bool_t must_succeed, const char *file, int line);
void _orv_gen_cache_partition_steal_free(orv_gen_cache_partition_steal_t *gcps, void *block, size_t size,
                                         const char *file, int line);
void *_orv_gen_cache_partition_steal_freelist_get(orv_gen_cache_partition_steal_t *gcps, orv_freelist_t *fl,
                                                  orv_bool_t must_succeed, orv_uint32_t flags, const char *file,
                                                  int line);
/* The bytes an item charges: its real size. */
orv_uint64_t orv_gen_cache_partition_steal_freelist_charge(orv_freelist_t *fl, void *item);
orv_status_t _orv_gen_cache_partition_steal_freelist_put(orv_gen_cache_partition_steal_t *gcps, orv_freelist_t *fl,
                                                         void *item, const char *file, int line);
void orv_gen_cache_partition_steal_freelist_items_freed(orv_gen_cache_partition_steal_t *gcps, orv_uint64_t bytes,
                                                        orv_uint64_t count);
void orv_gen_cache_partition_steal_malloc_failed(orv_gen_cache_partition_steal_t *gcps);

#define orv_gen_cache_partition_steal_malloc(g, size, must) \
    _orv_gen_cache_partition_steal_malloc((g), (size), (must), ORV_FILE_LINE)
#define orv_gen_cache_partition_steal_malloc_zero(g, size, must) \
    _orv_gen_cache_partition_steal_malloc_zero((g), (size), (must), ORV_FILE_LINE)
#define orv_gen_cache_partition_steal_free(g, block, size) \
    _orv_gen_cache_partition_steal_free((g), (block), (size), ORV_FILE_LINE)
#define orv_gen_cache_partition_steal_freelist_get(g, fl, must, flags) \
    _orv_gen_cache_partition_steal_freelist_get((g), (fl), (must), (flags), ORV_FILE_LINE)
#define orv_gen_cache_partition_steal_freelist_put(g, fl, item) \
    _orv_gen_cache_partition_steal_freelist_put((g), (fl), (item), ORV_FILE_LINE)

/* ---- the draw and slab charges (also for tests) ---- */

/* Grains needed for x bytes (rounded up). */
orv_uint64_t orv_gen_cache_partition_steal_grains(const orv_gen_cache_partition_steal_t *gcps, orv_uint64_t x);
/* Sets the targets for amount and gives what mode can have of it. */
orv_uint64_t orv_gen_cache_partition_steal_compute_draw(orv_gen_cache_partition_steal_t *gcps,
                                                        orv_gen_cache_partition_steal_mode_t mode,
                                                        orv_uint64_t amount);
/* A freelist's slab split between partitions a and b by the weights. */
void orv_gen_cache_partition_steal_charge_slab(orv_freelist_t *fl, orv_uint64_t flags, orv_gen_cache_partition_id_t a,
                                               orv_uint64_t weight_a, orv_gen_cache_partition_id_t b,
                                               orv_uint64_t weight_b);

/* The statistics records' printers (orv_gen_cache_partition_steal_stat_t_log,
 * orv_gen_cache_lru_stat_t_log, orv_gen_cache_stat_t_log) are generated:
 * gen_cache/orv_gen_cache_stats_wire.h. */
