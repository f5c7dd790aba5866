/*
 * Statistics datasets, management values, debug operations and options
 * of the generic cache. Records are read and zeroed under the partition
 * mutex (the dataset's lock); registrations never fail a cache.
 */
#include "gen_cache/orv_gen_cache_stats.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "gen_cache/orv_gen_cache_internal.h"
#include "gen_cache/orv_gen_cache_lock.h"

// Publishes the generic cache's counters through two channels and carries out its debug requests.
// A debug dataset exposes the stats record embedded in a cache or partition: a read first copies
// live fields into the record, then copies the record out. The magent channel pushes single values
// through function pointers that stay null until a provider library is hooked in; value references
// left null by a failed registration turn later updates into no-ops. Provider set-up runs in the
// order register, add values, complete, and a failed completion tears the provider down again. The
// debug operations walk a cache's bucket chains under the partition lock and drop the reference
// they took on the cache afterwards.
static constexpr orv_mem_pool_id_t STATS_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

/* The record layouts tools read. */
static_assert(sizeof(orv_opstat_t) == 56);
// The offsets add up: six 56-byte opstats starting at 32 end at 32 + 6 * 56 = 368, where
// num_lookups begins. orv_gen_cache_stat_t_zero depends on this order, because it clears from
// num_lookups to the end of the record in one memset.
static_assert(sizeof(orv_gen_cache_stat_t) == 456);
static_assert(offsetof(orv_gen_cache_stat_t, cache_id) == 24);
static_assert(offsetof(orv_gen_cache_stat_t, partition_id) == 28);
static_assert(offsetof(orv_gen_cache_stat_t, load_io) == 32);
static_assert(offsetof(orv_gen_cache_stat_t, store_io) == 88);
static_assert(offsetof(orv_gen_cache_stat_t, insert_io) == 144);
static_assert(offsetof(orv_gen_cache_stat_t, reload_io) == 200);
static_assert(offsetof(orv_gen_cache_stat_t, lookup_internal) == 256);
static_assert(offsetof(orv_gen_cache_stat_t, lock_stall) == 312);
static_assert(offsetof(orv_gen_cache_stat_t, num_lookups) == 368);
static_assert(offsetof(orv_gen_cache_stat_t, num_store_loading) == 408);
static_assert(offsetof(orv_gen_cache_stat_t, lock_fastpath) == 416);
static_assert(offsetof(orv_gen_cache_stat_t, reclaimable_ents) == 440);
static_assert(offsetof(orv_gen_cache_stat_t, reclaimable_mem) == 448);
// Twenty 8-byte byte counts fill the space up to ents_cur at 160, and the two opstats close the
// record: 232 + 56 = 288 and 288 + 56 = 344. The zero routine clears a run of counters that ends
// at reclaim_all_opstat, so a counter placed after the opstats would escape it.
static_assert(sizeof(orv_gen_cache_lru_stat_t) == 344);
static_assert(offsetof(orv_gen_cache_lru_stat_t, ents_cur) == 160);
static_assert(offsetof(orv_gen_cache_lru_stat_t, reclaim_ents) == 224);
static_assert(offsetof(orv_gen_cache_lru_stat_t, reclaim_all_opstat) == 232);
static_assert(offsetof(orv_gen_cache_lru_stat_t, evict_background_opstat) == 288);
static_assert(sizeof(orv_gen_cache_partition_steal_stat_t) == 128);

orv_gen_cache_auto_opts_t orv_gen_cache_auto_opts = {0, 1};

/* ---- management values ---- */

orv_status_t (*orv_gen_cache_mgmt_prov_lib_init_proc)(const char *, void **) = nullptr;
// A null hook switches its step off. Callers test the pointer before the call, except
// orv_gen_cache_provider_register, which leaves the test of the init hook to its own callers.
orv_status_t (*orv_gen_cache_mgmt_prov_lib_add_value_proc)(void *, const char *, int, int, int, const char *, int,
                                                           void **) = nullptr;
orv_status_t (*orv_gen_cache_mgmt_prov_add_value_complete_proc)(void *) = nullptr;
void (*orv_gen_cache_mgmt_prov_set_value_uint64_proc)(void *, orv_uint64_t) = nullptr;
void (*orv_gen_cache_mgmt_prov_opstat_end_op_proc)(orv_timer_cc64_t *, orv_opstat_t *, orv_bool_t,
                                                  orv_gen_cache_magent_opstat_t *) = nullptr;
void (*orv_gen_cache_mgmt_prov_lib_shutdown_proc)(void *) = nullptr;
// Kept without a trailing slash, since orv_gen_cache_provider_register puts the separators in.
const char *orv_gen_cache_provider_path = "/local/sw/gen_cache";

// A null ref is normal here: it is what a value holds before registration, after a failed one and
// after its provider is shut down. The update is then dropped silently, so callers need no check
// of their own.
void orv_gen_cache_mgmt_set(void *ref, orv_uint64_t value)
{
    if (ref != nullptr && orv_gen_cache_mgmt_prov_set_value_uint64_proc != nullptr)
        orv_gen_cache_mgmt_prov_set_value_uint64_proc(ref, value);
}

// prov only acts as a gate and is not handed on; the reference alone identifies the value to the
// hook.
void orv_gen_cache_mgmt_prov_set_value_uint64(void *prov, void *ref, orv_uint64_t value)
{
    if (prov != nullptr)
        orv_gen_cache_mgmt_set(ref, value);
}

// The counter is bumped with a plain increment, so callers have to serialise on the lock under
// which the dataset is read and zeroed, or counts get lost. The exported count is the value after
// the increment: a counter at 41 becomes 42 and 42 is pushed, while occurred is set to 1 each
// time.
void orv_gen_cache_stats_count_event(orv_gen_cache_t *cache, orv_uint64_t *counter, void *occurred, void *count)
{
    if (!orv_gen_cache_has_stats(cache))
        return;
    (*counter)++;
    orv_gen_cache_mgmt_prov_set_value_uint64(cache->magent_prov, occurred, 1);
    orv_gen_cache_mgmt_prov_set_value_uint64(cache->magent_prov, count, *counter);
}

// A non-null op->opstat means that a timing is still open. With both a magent hook and magent
// references, the hook gets the opstat as well and takes the place of orv_opstat_end_op, so one
// operation is not ended twice.
void orv_gen_cache_op_handle_end_timing(orv_gen_cache_op_handle_t *op, orv_bool_t success)
{
    if (op->opstat == nullptr)
        return;
    if (orv_gen_cache_mgmt_prov_opstat_end_op_proc != nullptr && op->magent != nullptr)
        orv_gen_cache_mgmt_prov_opstat_end_op_proc(&op->timer, op->opstat, success, op->magent);
    else
        orv_opstat_end_op(&op->timer, op->opstat, success);
    // Marks the timing as closed, which makes a second call on the same handle return at once
    // instead of counting the operation again.
    op->opstat = nullptr;
}

// Clears *ref_p before anything can fail, so each early return leaves a reference that
// orv_gen_cache_mgmt_set ignores. Failure is logged and not returned; callers carry on with the
// remaining values.
void orv_gen_cache_add_prov_value_uint64(void *prov, const char *name, void **ref_p)
{
    *ref_p = nullptr;
    if (prov == nullptr || orv_gen_cache_mgmt_prov_lib_add_value_proc == nullptr)
        return;
    orv_status_t rc = orv_gen_cache_mgmt_prov_lib_add_value_proc(prov, name, 0, 1, 0, "", 0, ref_p);
    if (rc != ORV_OK) {
        // The hook was given ref_p itself and may have written to it before failing, hence the
        // second reset.
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: can't register magent value %s: ~E\n", name, rc);
        *ref_p = nullptr;
        return;
    }
    // Gives the new value a defined start of 0 until the first real update.
    orv_gen_cache_mgmt_set(*ref_p, 0);
}

void orv_gen_cache_add_prov_value_uint64_prefix(void *prov, const char *prefix, const char *name, void **ref_p)
{
    *ref_p = nullptr;
    if (prov == nullptr || orv_gen_cache_mgmt_prov_lib_add_value_proc == nullptr)
        return;
    // The 2 covers the slash and the terminating NUL: "load_io" and "occurred" need 7 + 8 + 2 = 17
    // bytes for "load_io/occurred".
    size_t size = strlen(prefix) + strlen(name) + 2;
    auto *buf = (char *)orv_malloc(size, STATS_POOL);
    if (buf == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: can't allocate magent value name buffer for %s/%s\n",
                prefix, name);
        return;
    }
    orv_status_t rc = orv_sprintf(buf, size, "%s/%s", prefix, name);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: can't construct magent value name for %s/%s: ~E\n", prefix,
                name, rc);
    else
        orv_gen_cache_add_prov_value_uint64(prov, buf, ref_p);
    // The joined name lives only until the registration call has returned, so a hooked library
    // must not keep the pointer. The free takes the same size and pool as the allocation.
    orv_free(buf, size, STATS_POOL);
}

// Registers three values below the opstat's name, such as "store_io/count". They succeed or fail
// independently, so a partly filled refs is possible.
void orv_gen_cache_add_prov_opstat(void *prov, const char *name, orv_gen_cache_magent_opstat_t *refs)
{
    orv_gen_cache_add_prov_value_uint64_prefix(prov, name, "occurred", &refs->occurred);
    orv_gen_cache_add_prov_value_uint64_prefix(prov, name, "count", &refs->count);
    orv_gen_cache_add_prov_value_uint64_prefix(prov, name, "lifetime", &refs->lifetime);
}

void orv_gen_cache_mgmt_prov_lib_shutdown(void *prov)
{
    if (prov != nullptr && orv_gen_cache_mgmt_prov_lib_shutdown_proc != nullptr)
        orv_gen_cache_mgmt_prov_lib_shutdown_proc(prov);
}

/* A provider at "<provider path>/<kind>/<name>/", or null (logged). */
static void *orv_gen_cache_provider_register(const char *kind, const char *name, const char *what)
{
    // The 4 stands for three slashes and the NUL. With the default path (19 characters), kind
    // "cache" and a name of 3 characters this gives 19 + 5 + 3 + 4 = 31 bytes. The init hook is
    // called further down without a null test, so callers must have checked it.
    size_t size = strlen(orv_gen_cache_provider_path) + strlen(kind) + strlen(name) + 4;
    auto *path = (char *)orv_malloc(size, STATS_POOL);
    if (path == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: failed to allocate magent provider pathname buffer for %s %s\n",
                what, name);
        return nullptr;
    }
    void *prov = nullptr;
    orv_status_t rc = orv_sprintf(path, size, "%s/%s/%s/", orv_gen_cache_provider_path, kind, name);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: failed to construct magent provider path for %s %s: ~E\n",
                what, name, rc);
    else if ((rc = orv_gen_cache_mgmt_prov_lib_init_proc(path, &prov)) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: failed to register magent provider %s for %s %s: ~E\n",
                path, what, name, rc);
        // Discards whatever the hook may have stored before it failed, so that callers can rely on
        // null as the only sign of failure.
        prov = nullptr;
    }
    orv_free(path, size, STATS_POOL);
    return prov;
}

// Does nothing for a cache without the stats flag or when no provider library is hooked in. A
// provider that cannot be registered leaves cache->magent_prov as it was, and the cache runs on
// without exported values.
void orv_gen_cache_provider_init_cache(orv_gen_cache_t *cache)
{
    if (!(cache->flags & ORV_GEN_CACHE_FLAG_STATS) || orv_gen_cache_mgmt_prov_lib_init_proc == nullptr)
        return;
    void *prov = orv_gen_cache_provider_register("cache", cache->name, "cache");
    if (prov == nullptr)
        return;
    // Stored while the value set is still open; orv_gen_cache_provider_complete_cache closes it
    // later and needs this pointer to find the provider.
    cache->magent_prov = prov;
    // The results of the single registrations are not looked at. One that fails leaves a null
    // reference, which costs that value only and not the whole provider.
    orv_gen_cache_magent_stat_t *m = &cache->magent_stats;
    orv_gen_cache_add_prov_opstat(prov, "load_io", &m->load_io);
    orv_gen_cache_add_prov_opstat(prov, "store_io", &m->store_io);
    orv_gen_cache_add_prov_opstat(prov, "insert_io", &m->insert_io);
    orv_gen_cache_add_prov_opstat(prov, "reload_io", &m->reload_io);
    orv_gen_cache_add_prov_value_uint64(prov, "lookup/occurred", &m->lookup_occurred);
    orv_gen_cache_add_prov_value_uint64(prov, "lookup/count", &m->lookup_count);
    orv_gen_cache_add_prov_value_uint64(prov, "get/occurred", &m->get_occurred);
    orv_gen_cache_add_prov_value_uint64(prov, "get/count", &m->get_count);
    orv_gen_cache_add_prov_value_uint64(prov, "miss/occurred", &m->miss_occurred);
    orv_gen_cache_add_prov_value_uint64(prov, "miss/count", &m->miss_count);
}

// Accepts a cache without a provider. The references belong to the provider that has just gone, so
// they are cleared along with the pointer; later updates through them then do nothing.
void orv_gen_cache_provider_shutdown_cache(orv_gen_cache_t *cache)
{
    orv_gen_cache_mgmt_prov_lib_shutdown(cache->magent_prov);
    cache->magent_prov = nullptr;
    memset(&cache->magent_stats, 0, sizeof(cache->magent_stats));
}

// Ends the registration phase opened by orv_gen_cache_provider_init_cache. If the hook refuses,
// the whole provider is dropped and the cache stays usable without it, which is why nothing is
// returned.
void orv_gen_cache_provider_complete_cache(orv_gen_cache_t *cache)
{
    if (cache->magent_prov == nullptr || orv_gen_cache_mgmt_prov_add_value_complete_proc == nullptr)
        return;
    orv_status_t rc = orv_gen_cache_mgmt_prov_add_value_complete_proc(cache->magent_prov);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: orv_mgmt_prov_add_value_complete for cache %s failed: ~E\n",
                cache->name, rc);
        orv_gen_cache_provider_shutdown_cache(cache);
    }
}

/* ---- the cache dataset ---- */

orv_gen_cache_t *orv_gen_cache_of_stats(void *stats)
{
    // Steps back from the embedded member to the cache around it. This is valid only for a pointer
    // to the stats field inside a real cache, never for a copy of the record; the dataset is
    // registered with exactly that address.
    return (orv_gen_cache_t *)((char *)stats - offsetof(orv_gen_cache_t, stats));
}

// Copies the fields whose live value is kept in the cache itself. The opstats and event counters
// are not touched, as they accumulate directly in the record. Runs under the dataset's lock when
// reached through a read or a zero.
static void orv_gen_cache_stats_refresh(orv_gen_cache_t *cache)
{
    orv_gen_cache_stat_t *st = &cache->stats;
    st->ent_size_avg_dyn = cache->ent_size_avg_dyn;
    st->ent_size_alloc = cache->ent_size_alloc;
    st->nbuckets = cache->nbuckets;
    st->cache_id = cache->cache_id;
    st->partition_id = cache->partition_id;
    st->reclaimable_ents = cache->reclaimable_ents;
    st->reclaimable_mem = cache->reclaimable_mem;
}

// Plain struct copies in both directions, so readers see the in-memory layout unchanged. That
// makes the asserted offsets a contract with the tools.
void orv_gen_cache_stat_t_marshall(const orv_gen_cache_stat_t *in, orv_gen_cache_stat_t *out) { *out = *in; }
void orv_gen_cache_stat_t_unmarshall(const orv_gen_cache_stat_t *in, orv_gen_cache_stat_t *out) { *out = *in; }

void orv_gen_cache_stat_t_marshall_wrapper(orv_gen_cache_t *cache, orv_gen_cache_stat_t *out)
{
    orv_gen_cache_stats_refresh(cache);
    orv_gen_cache_stat_t_marshall(&cache->stats, out);
}

// Resets what has accumulated and keeps the identity fields such as cache_id, which lie before the
// opstats. A size other than that of the full record trips the assertion.
void orv_gen_cache_stat_t_zero(orv_gen_cache_t *cache, size_t size)
{
    orv_gen_cache_stat_t *st = &cache->stats;
    GC_ASSERT(size == sizeof(*st));
    orv_gen_cache_stats_refresh(cache);
    // Opstats go through their own reset routine, leaving it to that module what an empty one
    // looks like.
    for (orv_opstat_t *o : {&st->load_io, &st->store_io, &st->insert_io, &st->reload_io, &st->lookup_internal,
                            &st->lock_stall})
        orv_opstat_reset(o);
    // Clears 456 - 368 = 88 bytes in one go. The range includes reclaimable_ents and
    // reclaimable_mem, but their live values stay in the cache and the next read copies them back
    // in.
    memset(&st->num_lookups, 0, sizeof(*st) - offsetof(orv_gen_cache_stat_t, num_lookups));
}

// Adapter between the dataset's untyped callback and the typed routine; in is the address of
// cache->stats given at registration, from which the cache is recovered.
static void orv_gen_cache_stats_marshall_proc(void *in, void *out)
{
    orv_gen_cache_stat_t_marshall_wrapper(orv_gen_cache_of_stats(in), (orv_gen_cache_stat_t *)out);
}

static void orv_gen_cache_stats_zero_proc(void *data, size_t size)
{
    orv_gen_cache_stat_t_zero(orv_gen_cache_of_stats(data), size);
}

/* A fixed-size statistics dataset read and zeroed under mutex. */
static orv_status_t orv_gen_cache_dataset_register(const char *name, void *data, orv_rpc_arrdim_t size,
                                                   orv_mutex_t *mutex, void (*marshall_proc)(void *, void *),
                                                   void (*zero_proc)(void *, size_t))
{
    // Only copying out and zeroing get a procedure; the second marshalling slot stays null.
    orv_debug_data_marshalling_proc_t marshall, none;
    marshall.void_proc = marshall_proc;
    none.void_proc = nullptr;
    return _orv_debug_data_fixed_register(name, data, size, size, mutex, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE,
                                          marshall, none, zero_proc, nullptr);
}

// Needs stats_name and cache_partition to be set already. The mutex registered is that of the
// cache's partition, so reads and zeroes exclude threads that hold it. A failure is logged and
// also returned, leaving the decision to the caller.
orv_status_t orv_gen_cache_stats_register(orv_gen_cache_t *cache)
{
    orv_status_t rc = orv_gen_cache_dataset_register(cache->stats_name, &cache->stats, sizeof(orv_gen_cache_stat_t),
                                                     &cache->cache_partition->gcp_mutex,
                                                     orv_gen_cache_stats_marshall_proc, orv_gen_cache_stats_zero_proc);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: could not register %s as debug dataset: ~E\n",
                cache->stats_name, rc);
    return rc;
}

// A null stats_name means there is nothing to undo, which also makes a repeated call harmless.
void orv_gen_cache_stats_deregister(orv_gen_cache_t *cache)
{
    if (cache->stats_name == nullptr)
        return;
    orv_status_t rc = orv_debug_data_deregister(cache->stats_name);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: cannot deregister stats \"%s\": ~E at ~F\n", cache->stats_name,
                rc);
    // Freed only after deregistration, which looks the dataset up by this name. The cache owns the
    // string; it has to come from STATS_POOL with stats_name_size as its exact allocation size.
    orv_free(cache->stats_name, cache->stats_name_size, STATS_POOL);
    cache->stats_name = nullptr;
}

/* ---- the partition dataset ---- */

static orv_gen_cache_partition_t *orv_gen_cache_partition_of_stats(void *stats)
{
    // Same step back as for a cache, here from gcp_lru_stats to its partition, with the same
    // condition that the pointer is to the embedded record.
    return (orv_gen_cache_partition_t *)((char *)stats - offsetof(orv_gen_cache_partition_t, gcp_lru_stats));
}

// Rebuilds the byte and entry figures from the partition's own accounting; the event counters that
// follow them in the record are left alone. bytes_limit and bytes_size both receive gcp_size,
// while bytes_cur is computed on the spot.
static void orv_gen_cache_lru_stats_refresh(orv_gen_cache_partition_t *p)
{
    orv_gen_cache_lru_stat_t *s = &p->gcp_lru_stats;
    s->bytes_limit = p->gcp_size;
    s->bytes_cur = orv_gen_cache_partition_consumed_current(p);
    s->bytes_hiwat = p->gcp_consumed_hiwat;
    s->bytes_size = p->gcp_size;
    s->bytes_min = p->gcp_min;
    s->bytes_effective_limit = p->gcp_effective;
    s->bytes_effective_limit_min = p->gcp_effective_min;
    s->bytes_buckets = p->gcp_consumed_buckets;
    s->bytes_buckets_hiwat = p->gcp_consumed_buckets_hiwat;
    s->bytes_ents_dyn = p->gcp_consumed_ents_dyn;
    s->bytes_ents_dyn_hiwat = p->gcp_consumed_ents_dyn_hiwat;
    s->bytes_ents_slab = p->gcp_consumed_ents_slab;
    s->bytes_ents_slab_hiwat = p->gcp_consumed_ents_slab_hiwat;
    s->bytes_steal = p->gcp_consumed_steal;
    s->bytes_steal_hiwat = p->gcp_consumed_steal_hiwat;
    s->bytes_consumed_with_unused_slab = p->gcp_consumed_with_unused_slab;
    s->bytes_consumed_with_unused_slab_hiwat = p->gcp_consumed_with_unused_slab_hiwat;
    s->bytes_slab = p->gcp_slab;
    s->bytes_slab_unused = p->gcp_slab_unused;
    s->bytes_slab_unused_lowat = p->gcp_slab_unused_lowat;
    s->ents_cur = p->gcp_ents_cur;
    s->ents_hiwat = p->gcp_ents_hiwat;
}

void orv_gen_cache_lru_stat_t_marshall(const orv_gen_cache_lru_stat_t *in, orv_gen_cache_lru_stat_t *out)
{
    *out = *in;
}
void orv_gen_cache_lru_stat_t_unmarshall(const orv_gen_cache_lru_stat_t *in, orv_gen_cache_lru_stat_t *out)
{
    *out = *in;
}
void orv_gen_cache_partition_steal_stat_t_marshall(const orv_gen_cache_partition_steal_stat_t *in,
                                                   orv_gen_cache_partition_steal_stat_t *out)
{
    *out = *in;
}
void orv_gen_cache_partition_steal_stat_t_unmarshall(const orv_gen_cache_partition_steal_stat_t *in,
                                                     orv_gen_cache_partition_steal_stat_t *out)
{
    *out = *in;
}

// Refreshing first matters because the record's gauges are otherwise as old as the last read or
// zero.
void orv_gen_cache_lru_stat_t_marshall_wrapper_plru(orv_gen_cache_partition_t *p, orv_gen_cache_lru_stat_t *out)
{
    orv_gen_cache_lru_stats_refresh(p);
    orv_gen_cache_lru_stat_t_marshall(&p->gcp_lru_stats, out);
}

// Starts a new measuring period without touching live consumption. High-water marks fall to the
// current level and not to 0, since a peak cannot lie below present use; low-water marks rise to
// it. With 300 bytes in use and a peak of 900 the new peak is 300; with 40 unused slab bytes and a
// low of 5 the new low is 40.
void orv_gen_cache_lru_stat_t_zero_plru(orv_gen_cache_partition_t *p, size_t size)
{
    GC_ASSERT(size == sizeof(orv_gen_cache_lru_stat_t));
    orv_gen_cache_bytecount_t c = orv_gen_cache_partition_consumed_current(p);
    p->gcp_consumed_hiwat = c;
    p->gcp_consumed_ents_dyn_hiwat = p->gcp_consumed_ents_dyn;
    p->gcp_consumed_ents_slab_hiwat = p->gcp_consumed_ents_slab;
    p->gcp_consumed_buckets_hiwat = p->gcp_consumed_buckets;
    p->gcp_consumed_steal_hiwat = p->gcp_consumed_steal;
    p->gcp_consumed_slab_charged_hiwat = p->gcp_consumed_slab_charged;
    p->gcp_consumed_with_unused_slab_hiwat = p->gcp_consumed_with_unused_slab;
    p->gcp_ents_hiwat = p->gcp_ents_cur;
    p->gcp_slab_unused_lowat = p->gcp_slab_unused;
    p->gcp_effective_min = p->gcp_effective;
    orv_gen_cache_lru_stat_t *s = &p->gcp_lru_stats;
    // Clears the counters from get_ent_events up to the first opstat, so a field added between
    // these two is zeroed without further change. The gauges before them are spared.
    memset(&s->get_ent_events, 0, offsetof(orv_gen_cache_lru_stat_t, reclaim_all_opstat) -
                                      offsetof(orv_gen_cache_lru_stat_t, get_ent_events));
    orv_opstat_reset(&s->reclaim_all_opstat);
    orv_opstat_reset(&s->evict_background_opstat);
    // Has to come after the marks are lowered, so that the record shows the new ones straight
    // away.
    orv_gen_cache_lru_stats_refresh(p);
}

static void orv_gen_cache_lru_stats_marshall_proc(void *in, void *out)
{
    orv_gen_cache_lru_stat_t_marshall_wrapper_plru(orv_gen_cache_partition_of_stats(in),
                                                   (orv_gen_cache_lru_stat_t *)out);
}

static void orv_gen_cache_lru_stats_zero_proc(void *data, size_t size)
{
    orv_gen_cache_lru_stat_t_zero_plru(orv_gen_cache_partition_of_stats(data), size);
}

// Sets up the two channels independently: a dataset that cannot be registered does not keep the
// magent provider from being tried.
void orv_gen_cache_plru_export_stats_lru(orv_gen_cache_partition_t *p)
{
    orv_status_t rc = orv_gen_cache_dataset_register(p->gcp_lru_stats_name, &p->gcp_lru_stats,
                                                     sizeof(orv_gen_cache_lru_stat_t), &p->gcp_mutex,
                                                     orv_gen_cache_lru_stats_marshall_proc,
                                                     orv_gen_cache_lru_stats_zero_proc);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: could not register plru stats \"%s\" as debug dataset: ~E\n",
                p->gcp_lru_stats_name, rc);
    else
        p->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_STATS;

    // From here on a missing or failing provider just ends the function; the dataset registered
    // above stays in place.
    if (orv_gen_cache_mgmt_prov_lib_init_proc == nullptr)
        return;
    const char *name = orv_gen_cache_partition_id_to_string(p->gcp_id);
    void *prov = orv_gen_cache_provider_register("partition", name, "partition");
    if (prov == nullptr)
        return;
    // Until completion succeeds the provider is known only to this function through the local
    // prov, as gcp_magent_prov is not set yet.
    orv_gen_cache_magent_lru_stat_t *m = &p->gcp_magent_lru_stats;
    orv_gen_cache_add_prov_value_uint64(prov, "bytes/cur", &m->bytes_cur);
    orv_gen_cache_add_prov_value_uint64(prov, "bytes/limit", &m->bytes_limit);
    orv_gen_cache_add_prov_value_uint64(prov, "bytes/hiwat", &m->bytes_hiwat);
    orv_gen_cache_add_prov_value_uint64(prov, "ents/cur", &m->ents_cur);
    orv_gen_cache_add_prov_value_uint64(prov, "ents/hiwat", &m->ents_hiwat);
    orv_gen_cache_add_prov_value_uint64(prov, "eviction_event/occurred", &m->eviction_event_occurred);
    orv_gen_cache_add_prov_value_uint64(prov, "eviction_event/count", &m->eviction_event_count);
    orv_gen_cache_add_prov_value_uint64(prov, "evicted_ent/count", &m->evicted_ent_count);
    if (orv_gen_cache_mgmt_prov_add_value_complete_proc != nullptr &&
        (rc = orv_gen_cache_mgmt_prov_add_value_complete_proc(prov)) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "gen_cache: orv_gen_cache_mgmt_prov_add_value_complete for partition ~u(%s) failed: ~E\n", p->gcp_id,
                name, rc);
        // The references filled in above die with the provider, so they are wiped too.
        // gcp_magent_prov was never set, which leaves nothing for the unexport to shut down.
        orv_gen_cache_mgmt_prov_lib_shutdown(prov);
        memset(m, 0, sizeof(*m));
        return;
    }
    // The provider becomes visible only now, under the lock, so a thread holding the partition
    // lock finds either no provider or a completed one.
    orv_gen_cache_partition_lock_by_partition(p);
    p->gcp_magent_prov = prov;
    // Registration left these values at 0, but the partition may already have memory charged to
    // it, so they are brought up to the present figures before the lock is dropped.
    orv_gen_cache_mgmt_set(m->bytes_cur, orv_gen_cache_partition_consumed_current(p));
    orv_gen_cache_mgmt_set(m->bytes_limit, p->gcp_size);
    orv_gen_cache_mgmt_set(m->bytes_hiwat, p->gcp_consumed_hiwat);
    orv_gen_cache_partition_unlock_by_partition(p);
}

void orv_gen_cache_plru_unexport_stats_lru(orv_gen_cache_partition_t *p)
{
    // The flag is set only when dataset registration succeeded, so a name that was never
    // registered is not deregistered. Clearing it afterwards lets the function be called again.
    if (p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_STATS) {
        orv_status_t rc = orv_debug_data_deregister(p->gcp_lru_stats_name);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: cannot de-register plru stats \"%s\" for partition ~u(%s): ~E\n",
                    p->gcp_lru_stats_name, p->gcp_id, orv_gen_cache_partition_id_to_string(p->gcp_id), rc);
        p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_STATS;
    }
    void *prov = p->gcp_magent_prov;
    orv_gen_cache_partition_lock_by_partition(p);
    // The pointer and references are taken away under the lock before the provider is shut down.
    // In the other order, a thread holding the lock could still push a value into a provider that
    // no longer exists. The shutdown itself runs outside the lock and accepts null.
    p->gcp_magent_prov = nullptr;
    memset(&p->gcp_magent_lru_stats, 0, sizeof(p->gcp_magent_lru_stats));
    orv_gen_cache_partition_unlock_by_partition(p);
    orv_gen_cache_mgmt_prov_lib_shutdown(prov);
}

/* ---- debug operations ---- */

orv_status_t (*orv_debug_gen_cache_deprecate_proc)(orv_gen_cache_id_t) = nullptr;
// These pointers are set only between install and remove, so whoever calls through them has to
// test for null first.
orv_status_t (*orv_debug_gen_cache_get_bucket_lengths_proc)(const char *, orv_gen_cache_bucket_lengths_t *) = nullptr;
orv_status_t (*orv_debug_gen_cache_dump_contents_by_id_proc)(orv_gen_cache_id_t) = nullptr;

void orv_gen_cache_debug_hooks_install(void)
{
    orv_debug_gen_cache_deprecate_proc = orv_gen_cache_debug_deprecate;
    orv_debug_gen_cache_get_bucket_lengths_proc = orv_gen_cache_debug_get_bucket_lengths;
    orv_debug_gen_cache_dump_contents_by_id_proc = orv_gen_cache_dump_contents_by_id;
}

void orv_gen_cache_debug_hooks_remove(void *)
{
    orv_debug_gen_cache_deprecate_proc = nullptr;
    orv_debug_gen_cache_get_bucket_lengths_proc = nullptr;
    orv_debug_gen_cache_dump_contents_by_id_proc = nullptr;
}

// Ejects the idle entries of one cache. The result is ORV_GEN_CACHE_ERR_DEBUG_OP if the cache has
// not opted in through its flag, ORV_OK if it is not usable (nothing is touched) or everything
// went, and ORV_GEN_CACHE_ERR_DEPRECATE_ALL if entries were left behind. The caller must hold a
// reference on the cache.
static orv_status_t orv_gen_cache_deprecate_one(orv_gen_cache_t *cache)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    orv_status_t rc = ORV_OK;
    if (!(cache->flags & ORV_GEN_CACHE_FLAG_DEPRECATE)) {
        rc = ORV_GEN_CACHE_ERR_DEBUG_OP;
    } else if (cache->flags & ORV_GEN_CACHE_FLAG_USABLE) {
        for (orv_uint32_t b = 0; b < cache->nbuckets; b++) {
            orv_gen_cache_ent_t *next;
            for (orv_gen_cache_ent_t *ent = cache->buckets[b]; ent != nullptr; ent = next) {
                // Read before the entry is ejected, because afterwards ent and its link can no
                // longer be relied on.
                next = ent->bucket_next;
                // An entry in use, in the middle of I/O or with a failed I/O status is skipped,
                // and the walk goes on. In a chain of three where one has refcnt 2 and the others
                // are idle, two are ejected and the result is ORV_GEN_CACHE_ERR_DEPRECATE_ALL.
                if (!(ent->flags & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING)) &&
                    ent->refcnt == 0 && ent->io_status == ORV_OK) {
                    orv_gen_cache_ent_invalidate_lock_held(ent);
                    orv_gen_cache_ent_scrub_eject(ent);
                } else {
                    rc = ORV_GEN_CACHE_ERR_DEPRECATE_ALL;
                }
            }
        }
    }
    orv_gen_cache_partition_unlock_by_partition(p);
    return rc;
}

// An id within the cache range addresses that one cache, id 1 addresses all of them, and anything
// else is not found. For a single cache the result is passed on as it is, including the refusal of
// a cache that has not opted in.
orv_status_t orv_gen_cache_debug_deprecate(orv_gen_cache_id_t cache_id)
{
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    if (cache_id >= ORV_GEN_CACHE_ID_FIRST && cache_id < ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT) {
        orv_gen_cache_t *cache = orv_gen_cache_find_by_id(cache_id);
        if (cache == nullptr)
            return ORV_E_NOT_FOUND;
        orv_status_t rc = orv_gen_cache_deprecate_one(cache);
        // Pairs with the reference taken by orv_gen_cache_find_by_id; it is dropped only after the
        // last use of cache.
        orv_gen_cache_release(cache);
        return rc;
    }
    if (cache_id != 1)
        return ORV_E_NOT_FOUND;
    orv_status_t first = ORV_OK;
    for (orv_gen_cache_id_t id = ORV_GEN_CACHE_ID_FIRST; id < ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT; id++) {
        orv_gen_cache_t *cache = orv_gen_cache_find_by_id(id);
        if (cache == nullptr)
            continue;
        orv_status_t rc = orv_gen_cache_deprecate_one(cache);
        orv_gen_cache_release(cache);
        // Keeps the first real error but still visits the remaining caches. A cache that has not
        // opted in does not count as a failure here: results of OK, DEBUG_OP and DEPRECATE_ALL in
        // turn give DEPRECATE_ALL.
        if (first == ORV_OK && rc != ORV_OK && rc != ORV_GEN_CACHE_ERR_DEBUG_OP)
            first = rc;
    }
    return first;
}

// Counts the entries in each hash bucket of the cache with the given name. Once initialisation has
// been checked, *out is emptied, so later failures leave {0, nullptr}. On success the array passes
// to the caller, who has to free it with the returned byte count and the same pool.
orv_status_t orv_gen_cache_debug_get_bucket_lengths(const char *name, orv_gen_cache_bucket_lengths_t *out)
{
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    *out = {0, nullptr};
    if (name == nullptr)
        return ORV_E_NOT_FOUND;
    orv_gen_cache_t *cache = nullptr;
    // Names are compared by id first, so a reference is taken only for a match; the loop stops as
    // soon as a cache has been found.
    for (orv_gen_cache_id_t id = ORV_GEN_CACHE_ID_FIRST; id < ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT && !cache;
         id++) {
        if (strcmp(orv_gen_cache_id_to_string(id), name) == 0)
            cache = orv_gen_cache_find_by_id(id);
    }
    if (cache == nullptr)
        return ORV_E_NOT_FOUND;
    // This is a size in bytes, and it is also what *out reports: 256 buckets give 1024, so a
    // reader divides by 4 to get the bucket count. The cast makes the multiplication run in
    // size_t.
    size_t nbytes = (size_t)cache->nbuckets * sizeof(orv_uint32_t);
    // Allocated before the partition lock is taken, which keeps the allocator out of the locked
    // section. The memory must be zeroed, since the walk only increments.
    auto *lengths = (orv_uint32_t *)orv_malloc_zero(nbytes, STATS_POOL);
    if (lengths == nullptr) {
        orv_gen_cache_release(cache);
        return ORV_GEN_CACHE_ERR_NOMEM;
    }
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    for (orv_uint32_t b = 0; b < cache->nbuckets; b++)
        for (orv_gen_cache_ent_t *ent = cache->buckets[b]; ent != nullptr; ent = ent->bucket_next)
            lengths[b]++;
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    // The reference goes last, because the unlock just before still reads cache->cache_partition.
    orv_gen_cache_release(cache);
    *out = {nbytes, lengths};
    return ORV_OK;
}

// Prints a cache's entries through the print_entry callback of its ops. Without a callback it logs
// that fact and returns 1, with the reference already dropped.
orv_status_t orv_gen_cache_dump_contents_by_id(orv_gen_cache_id_t cache_id)
{
    if (cache_id < ORV_GEN_CACHE_ID_FIRST || cache_id >= ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT)
        return ORV_E_NOT_FOUND;
    orv_gen_cache_t *cache = orv_gen_cache_find_by_id(cache_id);
    if (cache == nullptr)
        return ORV_E_NOT_FOUND;
    if (cache->ops->print_entry == nullptr) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "gen_cache: dumping cache ~u(%s): dump function undefined\n", cache_id,
                cache->name);
        orv_gen_cache_release(cache);
        return 1;
    }
    // Held over the entire walk, so the logged entry count and the chains belong to the same
    // state. print_entry therefore runs with the partition lock held and gets entries whatever
    // their refcnt or I/O state; it should be quick and must not change the chain.
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "gen_cache: dumping cache ~u(%s): ~u entries found\n", cache_id, cache->name,
            (orv_uint32_t)cache->entries);
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "gen_cache: entries may have refcnt 0; print entry func may not dump them\n");
    for (orv_uint32_t b = 0; b < cache->nbuckets; b++)
        for (orv_gen_cache_ent_t *ent = cache->buckets[b]; ent != nullptr; ent = ent->bucket_next)
            cache->ops->print_entry(ent);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "gen_cache: finished dumping cache table ~u(%s)\n", cache_id, cache->name);
    orv_gen_cache_release(cache);
    return ORV_OK;
}
