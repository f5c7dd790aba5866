/*
 * What the generic cache exports: the statistics datasets of caches and
 * partitions with their marshal and zero procedures, the optional
 * management-provider hooks, the debug operations the debug service
 * calls, and the module's options.
 */
#pragma once

#include "gen_cache/orv_gen_cache.h"
#include "gen_cache/orv_gen_cache_plru.h"

/* ---- datasets ---- */
/* The cache of a statistics record (the dataset's data). */
orv_gen_cache_t *orv_gen_cache_of_stats(void *stats);
/* Refreshes the snapshot fields and copies the record to out. */
void orv_gen_cache_stat_t_marshall_wrapper(orv_gen_cache_t *cache, orv_gen_cache_stat_t *out);
void orv_gen_cache_stat_t_zero(orv_gen_cache_t *cache, size_t size);
void orv_gen_cache_stat_t_marshall(const orv_gen_cache_stat_t *in, orv_gen_cache_stat_t *out);
void orv_gen_cache_stat_t_unmarshall(const orv_gen_cache_stat_t *in, orv_gen_cache_stat_t *out);
void orv_gen_cache_lru_stat_t_marshall(const orv_gen_cache_lru_stat_t *in, orv_gen_cache_lru_stat_t *out);
void orv_gen_cache_lru_stat_t_unmarshall(const orv_gen_cache_lru_stat_t *in, orv_gen_cache_lru_stat_t *out);
void orv_gen_cache_lru_stat_t_marshall_wrapper_plru(orv_gen_cache_partition_t *p, orv_gen_cache_lru_stat_t *out);
void orv_gen_cache_lru_stat_t_zero_plru(orv_gen_cache_partition_t *p, size_t size);
void orv_gen_cache_partition_steal_stat_t_marshall(const orv_gen_cache_partition_steal_stat_t *in,
                                                   orv_gen_cache_partition_steal_stat_t *out);
void orv_gen_cache_partition_steal_stat_t_unmarshall(const orv_gen_cache_partition_steal_stat_t *in,
                                                     orv_gen_cache_partition_steal_stat_t *out);

/* ---- management hooks (null unless a management library installs them) ---- */
extern orv_status_t (*orv_gen_cache_mgmt_prov_lib_init_proc)(const char *path, void **prov_p);
extern orv_status_t (*orv_gen_cache_mgmt_prov_lib_add_value_proc)(void *prov, const char *name, int a, int b, int c,
                                                                  const char *empty, int d, void **ref_p);
extern orv_status_t (*orv_gen_cache_mgmt_prov_add_value_complete_proc)(void *prov);
extern void (*orv_gen_cache_mgmt_prov_set_value_uint64_proc)(void *ref, orv_uint64_t value);
extern void (*orv_gen_cache_mgmt_prov_opstat_end_op_proc)(orv_timer_cc64_t *timer, orv_opstat_t *opstat,
                                                         orv_bool_t success, orv_gen_cache_magent_opstat_t *refs);
extern void (*orv_gen_cache_mgmt_prov_lib_shutdown_proc)(void *prov);
extern const char *orv_gen_cache_provider_path;

void orv_gen_cache_add_prov_value_uint64(void *prov, const char *name, void **ref_p);
void orv_gen_cache_add_prov_value_uint64_prefix(void *prov, const char *prefix, const char *name, void **ref_p);
void orv_gen_cache_add_prov_opstat(void *prov, const char *name, orv_gen_cache_magent_opstat_t *refs);
void orv_gen_cache_mgmt_prov_set_value_uint64(void *prov, void *ref, orv_uint64_t value);
void orv_gen_cache_mgmt_prov_lib_shutdown(void *prov);

/* ---- debug operations ---- */
typedef struct orv_gen_cache_bucket_lengths_s {
    size_t nbytes;          /* buckets x 4 */
    orv_uint32_t *lengths;  /* the caller frees it (main pool, nbytes) */
} orv_gen_cache_bucket_lengths_t;

/* 100..115 one cache, 1 every cache: 0, 13119, 13123, 2 or 8. */
orv_status_t orv_gen_cache_debug_deprecate(orv_gen_cache_id_t cache_id);
orv_status_t orv_gen_cache_debug_get_bucket_lengths(const char *name, orv_gen_cache_bucket_lengths_t *out);
/* 0, 1 without print_entry, 8 for an unknown id. */
orv_status_t orv_gen_cache_dump_contents_by_id(orv_gen_cache_id_t cache_id);

extern orv_status_t (*orv_debug_gen_cache_deprecate_proc)(orv_gen_cache_id_t cache_id);
extern orv_status_t (*orv_debug_gen_cache_get_bucket_lengths_proc)(const char *name,
                                                                   orv_gen_cache_bucket_lengths_t *out);
extern orv_status_t (*orv_debug_gen_cache_dump_contents_by_id_proc)(orv_gen_cache_id_t cache_id);
