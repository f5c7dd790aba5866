/*
 * The generic cache's twelve memory partitions (ids 1000..1011), each with
 * its mutex, its size limits and its accounting record, in the table
 * orv_gen_cache_partitions (index = id - 1000).
 *
 * Invariants: the table is written only by start and stop; in debug
 * builds the holder fields (gcp_mutex_file/line) are written with
 * gcp_mutex held and name the current holder, the *_last fields the latest
 * one, and the unlock asserts that a holder is recorded (what the fields
 * are for, with a debugger: a release build writes them on no hold, as
 * every get and unlock takes the mutex). Every function asserts that the
 * id (or the partition's id) is in range; the inline lock and unlock in
 * debug builds only.
 */
#pragma once

#include "common/orv_assert.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_opstat_t */
#include "gen_cache/orv_gen_cache_id.h"

/* Objects of the generic cache itself, opaque here. */
typedef struct orv_gen_cache_s orv_gen_cache_t;
typedef struct orv_gen_cache_ent_s orv_gen_cache_ent_t;

/* A partition's statistics record, kept by the generic cache. */
typedef struct orv_gen_cache_lru_stat_s {
    orv_uint64_t bytes_limit;
    orv_uint64_t bytes_cur;
    orv_uint64_t bytes_hiwat;
    orv_uint64_t bytes_size;
    orv_uint64_t bytes_min;
    orv_uint64_t bytes_effective_limit;
    orv_uint64_t bytes_effective_limit_min;
    orv_uint64_t bytes_buckets;
    orv_uint64_t bytes_buckets_hiwat;
    orv_uint64_t bytes_ents_dyn;
    orv_uint64_t bytes_ents_dyn_hiwat;
    orv_uint64_t bytes_ents_slab;
    orv_uint64_t bytes_ents_slab_hiwat;
    orv_uint64_t bytes_steal;
    orv_uint64_t bytes_steal_hiwat;
    orv_uint64_t bytes_consumed_with_unused_slab;
    orv_uint64_t bytes_consumed_with_unused_slab_hiwat;
    orv_uint64_t bytes_slab;
    orv_uint64_t bytes_slab_unused;
    orv_uint64_t bytes_slab_unused_lowat;
    orv_uint64_t ents_cur;
    orv_uint64_t ents_hiwat;
    orv_uint64_t get_ent_events;
    orv_uint64_t get_ent_mem_limit_events;
    orv_uint64_t eviction_events;
    orv_uint64_t evicted_ents;
    orv_uint64_t eviction_insufficient;
    orv_uint64_t reclaim_calls;
    orv_uint64_t reclaim_ents;
    orv_opstat_t reclaim_all_opstat;
    orv_opstat_t evict_background_opstat;
} orv_gen_cache_lru_stat_t;

/* References of a partition's values in the management provider. */
typedef struct orv_gen_cache_magent_lru_stat_s {
    void *bytes_cur;
    void *bytes_limit;
    void *bytes_hiwat;
    void *ents_cur;
    void *ents_hiwat;
    void *eviction_event_occurred;
    void *eviction_event_count;
    void *evicted_ent_count;
} orv_gen_cache_magent_lru_stat_t;

enum : unsigned int {
    ORV_GEN_CACHE_PARTITION_FLAG_MUTEX = 0x01,
    ORV_GEN_CACHE_PARTITION_FLAG_MLOCK = 0x10,
};

typedef struct orv_gen_cache_partition_s {
    orv_gen_cache_partition_id_t gcp_id; /* 0 once destroyed */
    unsigned int gcp_flags;
    void *gcp_base_alloc;
    size_t gcp_base_size;
    orv_mutex_t gcp_mutex;
    const char *gcp_mutex_file;
    unsigned int gcp_mutex_line;
    const char *gcp_mutex_file_last;
    unsigned int gcp_mutex_line_last;
    orv_uint64_t gcp_size;
    orv_uint64_t gcp_min;
    orv_uint64_t gcp_effective;
    orv_uint64_t gcp_effective_min;
    orv_uint64_t gcp_consumed_last;
    orv_uint64_t gcp_consumed_hiwat;
    orv_uint64_t gcp_consumed_ents_dyn;
    orv_uint64_t gcp_consumed_ents_dyn_hiwat;
    orv_uint64_t gcp_consumed_ents_slab;
    orv_uint64_t gcp_consumed_ents_slab_hiwat;
    orv_uint64_t gcp_consumed_buckets;
    orv_uint64_t gcp_consumed_buckets_hiwat;
    orv_uint64_t gcp_consumed_steal;
    orv_uint64_t gcp_consumed_steal_hiwat;
    orv_uint64_t gcp_consumed_slab_charged;
    orv_uint64_t gcp_consumed_slab_charged_hiwat;
    orv_uint64_t gcp_consumed_with_unused_slab;
    orv_uint64_t gcp_consumed_with_unused_slab_hiwat;
    orv_uint64_t gcp_slab;
    orv_uint64_t gcp_slab_unused;
    orv_uint64_t gcp_slab_unused_lowat;
    orv_uint64_t gcp_ents_cur;
    orv_uint64_t gcp_ents_hiwat;
    /* The worker pool's dispatch-queue entry for the partition's background
     * work; owned by the generic cache. */
    void *gcp_alt_dispatch_data;
    orv_gen_cache_ent_t *gcp_lru_head;
    orv_gen_cache_ent_t *gcp_lru_tail;
    orv_gen_cache_ent_t *gcp_reclaim_head;
    orv_gen_cache_ent_t *gcp_reclaim_tail;
    orv_gen_cache_t *gcp_cache_head;
    orv_gen_cache_t *gcp_cache_tail;
    char gcp_lru_stats_name[128];
    orv_gen_cache_lru_stat_t gcp_lru_stats;
    orv_gen_cache_magent_lru_stat_t gcp_magent_lru_stats;
    void *gcp_magent_prov;
    orv_uint32_t gcp_entry_scrub_count;
} orv_gen_cache_partition_t;

extern orv_gen_cache_partition_t *orv_gen_cache_partitions[ORV_GEN_CACHE_PARTITION_COUNT];

/* Settings (no options in user space). */
extern orv_bool_t orv_gen_cache_common_align;
extern orv_bool_t orv_gen_cache_mlock_base;
extern orv_uint64_t orv_gen_cache_mem_limit_for_default_partition; /* 524288 */
extern orv_uint64_t orv_gen_cache_mem_min_for_default_partition;   /* 1 */

/* Creates the 12 partitions: 0, 5, or the failing step's status (the
 * partitions created so far are destroyed again). */
orv_status_t orv_gen_cache_partition_init(void);
void orv_gen_cache_partition_shutdown(void);
void orv_gen_cache_partition_destroy_partition(orv_gen_cache_partition_t *partition);

orv_gen_cache_partition_t *orv_gen_cache_partition_get_by_id(orv_gen_cache_partition_id_t partition_id);
orv_mutex_t *orv_gen_cache_partition_mutex(orv_gen_cache_partition_id_t partition_id);
void _orv_gen_cache_partition_lock_by_id(orv_gen_cache_partition_id_t partition_id, const char *file, int line);
/* Inline: every get and release of an entry takes the mutex once. */
static inline void _orv_gen_cache_partition_lock_by_partition(orv_gen_cache_partition_t *partition, const char *file,
                                                              int line)
{
#ifndef NDEBUG
    ORV_ASSERT(partition->gcp_id >= 1000);
    ORV_ASSERT(partition->gcp_id < (1000 + 12));
#endif
    _orv_mutex_lock(&partition->gcp_mutex, file, line);
#ifndef NDEBUG
    partition->gcp_mutex_file = file;
    partition->gcp_mutex_line = (unsigned int)line;
#endif
}
#define orv_gen_cache_partition_lock_by_id(id) _orv_gen_cache_partition_lock_by_id((id), ORV_FILE_LINE)
#define orv_gen_cache_partition_lock_by_partition(p) _orv_gen_cache_partition_lock_by_partition((p), ORV_FILE_LINE)
/* Asserts that a holder is recorded (debug builds). */
void orv_gen_cache_partition_unlock_by_id(orv_gen_cache_partition_id_t partition_id);
static inline void orv_gen_cache_partition_unlock_by_partition(orv_gen_cache_partition_t *partition)
{
#ifndef NDEBUG
    ORV_ASSERT(partition->gcp_id >= 1000);
    ORV_ASSERT(partition->gcp_id < (1000 + 12));
    ORV_ASSERT(partition->gcp_mutex_file != ((void *)0));
    ORV_ASSERT(partition->gcp_mutex_line > 0);
    partition->gcp_mutex_file_last = partition->gcp_mutex_file;
    partition->gcp_mutex_line_last = partition->gcp_mutex_line;
    partition->gcp_mutex_file = nullptr;
    partition->gcp_mutex_line = 0;
#endif
    orv_mutex_unlock(&partition->gcp_mutex);
}

/* A zeroed block from the C heap holding a record of `size` bytes, aligned
 * to the cache line when orv_gen_cache_common_align is set; the record's
 * address, or null with 5. Shared by the slot and partition records. */
orv_status_t orv_gen_cache_record_alloc(size_t size, void **record_p, void **base_alloc_p, size_t *base_size_p);
