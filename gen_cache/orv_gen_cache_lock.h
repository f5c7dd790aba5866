/*
 * The generic cache's sixteen cache slots (cache ids 100..115), each with
 * the lock that guards its cache's reference count and the pointer to the
 * cache object; started and stopped with the memory module, together with
 * the partitions.
 *
 * Invariants: the slot table is written only by start and stop; the holder
 * fields are written with gcs_mutex held. An unknown cache id panics.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "gen_cache/orv_gen_cache_id.h"
#include "gen_cache/orv_gen_cache_partitions.h"

typedef struct orv_gen_cache_slot_s {
    void *gcs_base_alloc;
    size_t gcs_base_size;
    orv_mutex_t gcs_mutex;
    const char *gcs_lock_file;
    unsigned int gcs_lock_line;
    const char *gcs_lock_file_last;
    unsigned int gcs_lock_line_last;
    orv_gen_cache_t *gcs_cache;
    orv_bool_t gcs_mlock;
} orv_gen_cache_slot_t;

extern orv_gen_cache_slot_t *orv_gen_cache_slots[ORV_GEN_CACHE_ID_COUNT];

/* Partitions, then the 16 slots: 0, 5, or the first failure's status
 * (everything created is undone). */
orv_status_t orv_gen_cache_lock_init(void);
/* The 16 slots, then the partitions. */
void orv_gen_cache_lock_shutdown(void);
void orv_gen_cache_slot_destroy(size_t idx);

/* cache_id - 100; panics with "gen_cache: bad cache_id" outside 100..115. */
size_t orv_gen_cache_refcnt_map_id(orv_gen_cache_id_t cache_id);
void _orv_gen_cache_refcnt_lock(orv_gen_cache_id_t cache_id, const char *file, int line);
void _orv_gen_cache_refcnt_unlock(orv_gen_cache_id_t cache_id, const char *file, int line);
#define orv_gen_cache_refcnt_lock(id) _orv_gen_cache_refcnt_lock((id), ORV_FILE_LINE)
#define orv_gen_cache_refcnt_unlock(id) _orv_gen_cache_refcnt_unlock((id), ORV_FILE_LINE)
void orv_gen_cache_set_by_id(orv_gen_cache_id_t cache_id, orv_gen_cache_t *cache);
orv_gen_cache_t *orv_gen_cache_get_by_id(orv_gen_cache_id_t cache_id);
