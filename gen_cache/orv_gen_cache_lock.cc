/* Start, stop and locking of the generic cache's slots (see the header). */
#include "gen_cache/orv_gen_cache_lock.h"

#include <stdlib.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"

// Builds one heap record per cache id at start, then serves the lock, unlock and pointer calls by
// indexing the table with the id less the first id. Start brings up the partitions before the
// slots and unwinds both on failure; shutdown takes them down in the opposite order. Between the
// two the table entries do not change, so lookups read them without a lock. Users must be done
// before shutdown, which frees the records with their mutexes.
orv_gen_cache_slot_t *orv_gen_cache_slots[ORV_GEN_CACHE_ID_COUNT];

// Clears the table entry before the record goes and skips a null entry, so a partly built table or
// a second call for the same slot is handled.
void orv_gen_cache_slot_destroy(size_t idx)
{
    orv_gen_cache_slot_t *gcs = orv_gen_cache_slots[idx];
    if (gcs == nullptr)
        return;
    orv_gen_cache_slots[idx] = nullptr;
    if (gcs->gcs_mlock)
        orv_mem_unlock(gcs->gcs_base_alloc, gcs->gcs_base_size);
    _orv_mutex_destroy(&gcs->gcs_mutex, "&gcs->gcs_mutex", ORV_FILE_LINE);
    // What is freed is the recorded base, not the record's own pointer; the base is read from the
    // record, so this step comes last.
    free(gcs->gcs_base_alloc);
}

static void orv_gen_cache_slots_destroy(void)
{
    for (size_t idx = 0; idx < ORV_GEN_CACHE_ID_COUNT; idx++)
        orv_gen_cache_slot_destroy(idx);
}

orv_status_t orv_gen_cache_lock_init(void)
{
    orv_status_t status = orv_gen_cache_partition_init();
    if (status != ORV_OK)
        return status;
    for (size_t idx = 0; idx < ORV_GEN_CACHE_ID_COUNT; idx++) {
        void *record, *base_alloc;
        size_t base_size;
        status = orv_gen_cache_record_alloc(sizeof(orv_gen_cache_slot_t), &record, &base_alloc, &base_size);
        if (status == ORV_OK) {
            auto *gcs = (orv_gen_cache_slot_t *)record;
            gcs->gcs_base_alloc = base_alloc;
            gcs->gcs_base_size = base_size;
            if (orv_gen_cache_mlock_base && orv_mem_lock(base_alloc, base_size) == ORV_OK)
                gcs->gcs_mlock = ORV_TRUE;
            status = _orv_mutex_init(&gcs->gcs_mutex, "&gcs->gcs_mutex", ORV_FALSE, 0, ORV_FILE_LINE);
            if (status == ORV_OK) {
                gcs->gcs_lock_file = gcs->gcs_lock_file_last = nullptr;
                gcs->gcs_lock_line = gcs->gcs_lock_line_last = 0;
                gcs->gcs_cache = nullptr;
                orv_gen_cache_slots[idx] = gcs;
                continue;
            }
            if (gcs->gcs_mlock)
                orv_mem_unlock(base_alloc, base_size);
            free(base_alloc);
        }
        // Slots below idx are complete and those above it are null, so destroying the whole table
        // undoes just what was built: a failure at idx 3 removes slots 0 to 2.
        orv_gen_cache_slots[idx] = nullptr;
        orv_gen_cache_slots_destroy();
        orv_gen_cache_partition_shutdown();
        return status;
    }
    return ORV_OK;
}

void orv_gen_cache_lock_shutdown(void)
{
    orv_gen_cache_slots_destroy();
    orv_gen_cache_partition_shutdown();
}

size_t orv_gen_cache_refcnt_map_id(orv_gen_cache_id_t cache_id)
{
    if (cache_id < ORV_GEN_CACHE_ID_FIRST || cache_id >= ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT)
        _orv_panic(ORV_FILE_LINE, "gen_cache: bad cache_id");
    return cache_id - ORV_GEN_CACHE_ID_FIRST;
}

void _orv_gen_cache_refcnt_lock(orv_gen_cache_id_t cache_id, const char *file, int line)
{
    orv_gen_cache_slot_t *gcs = orv_gen_cache_slots[orv_gen_cache_refcnt_map_id(cache_id)];
    _orv_mutex_lock(&gcs->gcs_mutex, file, line);
    // Written after the mutex is taken, so a waiting thread cannot overwrite the holder's place.
    gcs->gcs_lock_file = file;
    gcs->gcs_lock_line = (unsigned int)line;
}

void _orv_gen_cache_refcnt_unlock(orv_gen_cache_id_t cache_id, const char *file, int line)
{
    orv_gen_cache_slot_t *gcs = orv_gen_cache_slots[orv_gen_cache_refcnt_map_id(cache_id)];
    // The holder's place moves to the last-holder fields before the unlock, because the next
    // holder may write them right after it.
    gcs->gcs_lock_file_last = gcs->gcs_lock_file;
    gcs->gcs_lock_line_last = gcs->gcs_lock_line;
    gcs->gcs_lock_file = nullptr;
    gcs->gcs_lock_line = 0;
    _orv_mutex_unlock(&gcs->gcs_mutex, file, line);
}

void orv_gen_cache_set_by_id(orv_gen_cache_id_t cache_id, orv_gen_cache_t *cache)
{
    orv_gen_cache_slots[orv_gen_cache_refcnt_map_id(cache_id)]->gcs_cache = cache;
}

orv_gen_cache_t *orv_gen_cache_get_by_id(orv_gen_cache_id_t cache_id)
{
    return orv_gen_cache_slots[orv_gen_cache_refcnt_map_id(cache_id)]->gcs_cache;
}
