/*
 * Start, stop and locking of the generic cache's memory partitions. The
 * records live in C-heap blocks (they exist before the pooled allocator's
 * entry points are set), optionally on their own cache lines.
 */
#include "gen_cache/orv_gen_cache_partitions.h"

#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

// Keeps one heap-allocated record per partition in a fixed table, indexed by the id minus the
// first id; a null slot means that no record exists. Start-up fills the slots in id order, lookups
// and lock calls go through them, and shutdown empties them. No lock guards the table itself, so
// start-up has to finish before the first lookup and shutdown has to follow the last one.
orv_gen_cache_partition_t *orv_gen_cache_partitions[ORV_GEN_CACHE_PARTITION_COUNT];

// These settings are read while a partition record is created, so a change after start-up does not
// reach existing records.
orv_bool_t orv_gen_cache_common_align = ORV_FALSE;
orv_bool_t orv_gen_cache_mlock_base = ORV_FALSE;
orv_uint64_t orv_gen_cache_mem_limit_for_default_partition = 524288;
orv_uint64_t orv_gen_cache_mem_min_for_default_partition = 1;

static constexpr size_t orv_gen_cache_record_max = 0x7fff0000;

// The argument is evaluated twice, so pass a plain variable. Ids 1000 to 1011 pass.
#define ORV_GEN_CACHE_ASSERT_ID(partition_id)                                  \
    do {                                                                       \
        ORV_ASSERT(partition_id >= 1000);                                      \
        ORV_ASSERT(partition_id < (1000 + 12));                                \
    } while (0)
#define ORV_GEN_CACHE_ASSERT_PARTITION(partition)                              \
    do {                                                                       \
        ORV_ASSERT(partition->gcp_id >= 1000);                                 \
        ORV_ASSERT(partition->gcp_id < (1000 + 12));                           \
    } while (0)

// Gives a zeroed record and, separately, the raw block and its full size, which the caller must
// keep for freeing and unlocking. On failure the output parameters are left untouched.
orv_status_t orv_gen_cache_record_alloc(size_t size, void **record_p, void **base_alloc_p, size_t *base_size_p)
{
    size_t alignment = orv_gen_cache_common_align ? orv_mem_cache_alignment_get() : 0;
    // The spare bytes leave room to move the record up to a boundary. With an alignment of 64 and
    // a block at 0x1010, the record starts at 0x1040: 48 of the 64 spare bytes are skipped and the
    // full size still fits.
    size_t base_size = size + alignment;
    if (base_size > orv_gen_cache_record_max)
        return ORV_E_NOMEM;
    void *base = calloc(1, base_size);
    if (base == nullptr)
        return ORV_E_NOMEM;
    *record_p = orv_mem_get_next_aligned(base, alignment);
    *base_alloc_p = base;
    *base_size_p = base_size;
    return ORV_OK;
}

// Undoes only the steps whose flags are set, so it also serves a record whose creation stopped
// halfway.
static void orv_gen_cache_partition_free(orv_gen_cache_partition_t *partition)
{
    if (partition->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_MUTEX)
        _orv_mutex_destroy(&partition->gcp_mutex, "&partition->gcp_mutex", ORV_FILE_LINE);
    if (partition->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_MLOCK)
        orv_mem_unlock(partition->gcp_base_alloc, partition->gcp_base_size);
    partition->gcp_id = 0;
    // The record may start past the beginning of its block, so the raw pointer goes to free, not
    // the record's address. The record lies inside that block, so its fields must be read before
    // this.
    free(partition->gcp_base_alloc);
}

void orv_gen_cache_partition_destroy_partition(orv_gen_cache_partition_t *partition)
{
    ORV_ASSERT(partition->gcp_id != 0);
    ORV_GEN_CACHE_ASSERT_PARTITION(partition);
    size_t idx = partition->gcp_id - ORV_GEN_CACHE_PARTITION_FIRST;
    ORV_ASSERT(orv_gen_cache_partitions[idx] == partition);
    // Emptied before the memory goes, so that the table never points to a freed record.
    orv_gen_cache_partitions[idx] = nullptr;
    orv_gen_cache_partition_free(partition);
}

static orv_status_t orv_gen_cache_partition_create(orv_gen_cache_partition_id_t partition_id)
{
    size_t idx = partition_id - ORV_GEN_CACHE_PARTITION_FIRST;
    void *record, *base_alloc;
    size_t base_size;
    orv_status_t status = orv_gen_cache_record_alloc(sizeof(orv_gen_cache_partition_t), &record, &base_alloc,
                                                     &base_size);
    if (status != ORV_OK)
        return status;
    auto *partition = (orv_gen_cache_partition_t *)record;
    // Here 1 stands for no alignment, not 0 as in the allocation, because the check below divides
    // by it.
    size_t alignment = orv_gen_cache_common_align ? orv_mem_cache_alignment_get() : 1;
    ORV_ASSERT(orv_gen_cache_partitions[idx] == ((void *)0));
    // Stored before the remaining steps, so that after a later failure the shutdown finds this
    // half-built record and frees it; the error returns below therefore free nothing.
    orv_gen_cache_partitions[idx] = partition;
    ORV_ASSERT((((orv_vmoffset_t)partition) % alignment) == 0);
    ORV_ASSERT((((orv_vmoffset_t)partition) + sizeof(*partition)) <=
               (((orv_vmoffset_t)base_alloc) + ((orv_vmoffset_t)base_size)));

    partition->gcp_id = partition_id;
    // Each flag is set only once its step has succeeded.
    partition->gcp_flags = 0;
    partition->gcp_base_alloc = base_alloc;
    partition->gcp_base_size = base_size;
    // A failed memory lock is not an error: the flag stays clear, creation goes on and the later
    // unlock is skipped.
    if (orv_gen_cache_mlock_base && orv_mem_lock(base_alloc, base_size) == ORV_OK)
        partition->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_MLOCK;

    /* Every get and release takes it for a short hold: the platform's
     * hand-off kind where it has one (no condition waits on it, see
     * orv_gen_cache_partition_wait). */
    status = _orv_mutex_init(&partition->gcp_mutex, "&partition->gcp_mutex", ORV_FALSE,
                             1 | ORV_SYS_MUTEX_FLAG_HANDOFF, ORV_FILE_LINE);
    if (status != ORV_OK)
        return status;
    partition->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_MUTEX;

    status = orv_sprintf(partition->gcp_lru_stats_name, sizeof(partition->gcp_lru_stats_name),
                         "gen_cache_stats.partition.%s", orv_gen_cache_partition_id_to_string(partition_id));
    if (status != ORV_OK)
        return status;

    partition->gcp_mutex_file = nullptr;
    partition->gcp_mutex_line = 0;
    partition->gcp_mutex_file_last = __FILE__;
    partition->gcp_mutex_line_last = __LINE__;

    if (partition_id == ORV_GEN_CACHE_PARTITION_DEFAULT) {
        partition->gcp_size = orv_gen_cache_mem_limit_for_default_partition;
        partition->gcp_min = orv_gen_cache_mem_min_for_default_partition;
    } else {
        partition->gcp_size = 1;
        partition->gcp_min = 1;
    }
    partition->gcp_effective = partition->gcp_size;
    partition->gcp_effective_min = partition->gcp_size;

    // Clears the whole run of fields from gcp_consumed_last through gcp_ents_hiwat, so it depends
    // on their order in the struct. A field moved into that run loses any value set above.
    memset(&partition->gcp_consumed_last, 0,
           offsetof(orv_gen_cache_partition_t, gcp_ents_hiwat) + sizeof(partition->gcp_ents_hiwat) -
               offsetof(orv_gen_cache_partition_t, gcp_consumed_last));
    partition->gcp_lru_head = partition->gcp_lru_tail = nullptr;
    partition->gcp_reclaim_head = partition->gcp_reclaim_tail = nullptr;
    partition->gcp_cache_head = partition->gcp_cache_tail = nullptr;

    partition->gcp_entry_scrub_count = partition_id == ORV_GEN_CACHE_PARTITION_FM_DIR ? 500 : 1500;
    return ORV_OK;
}

orv_status_t orv_gen_cache_partition_init(void)
{
    for (orv_gen_cache_partition_id_t id = ORV_GEN_CACHE_PARTITION_FIRST;
         id < ORV_GEN_CACHE_PARTITION_FIRST + ORV_GEN_CACHE_PARTITION_COUNT; id++) {
        orv_status_t status = orv_gen_cache_partition_create(id);
        if (status != ORV_OK) {
            // Also removes the partition that just failed, if it had reached its slot, so a failed
            // start leaves the table empty.
            orv_gen_cache_partition_shutdown();
            return status;
        }
    }
    return ORV_OK;
}

void orv_gen_cache_partition_shutdown(void)
{
    // Skipping null slots lets this run after a partial start, or a second time with no effect.
    for (auto *partition : orv_gen_cache_partitions)
        if (partition != nullptr)
            orv_gen_cache_partition_destroy_partition(partition);
}

// Gives null for a valid id whose partition does not exist.
orv_gen_cache_partition_t *orv_gen_cache_partition_get_by_id(orv_gen_cache_partition_id_t partition_id)
{
    ORV_GEN_CACHE_ASSERT_ID(partition_id);
    return orv_gen_cache_partitions[partition_id - ORV_GEN_CACHE_PARTITION_FIRST];
}

orv_mutex_t *orv_gen_cache_partition_mutex(orv_gen_cache_partition_id_t partition_id)
{
    // The partition must exist, since the looked-up pointer is used unchecked.
    return &orv_gen_cache_partition_get_by_id(partition_id)->gcp_mutex;
}

void _orv_gen_cache_partition_lock_by_id(orv_gen_cache_partition_id_t partition_id, const char *file, int line)
{
    _orv_gen_cache_partition_lock_by_partition(orv_gen_cache_partition_get_by_id(partition_id), file, line);
}

void orv_gen_cache_partition_unlock_by_id(orv_gen_cache_partition_id_t partition_id)
{
    orv_gen_cache_partition_unlock_by_partition(orv_gen_cache_partition_get_by_id(partition_id));
}
