/*
 * Partition steal objects: the weighted draw, the grained update of the
 * partitions' charges, and the allocation and freelist forms built on it.
 */
#include "gen_cache/orv_gen_cache_partition_steal.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "gen_cache/orv_gen_cache_partitions.h"
#include "gen_cache/orv_gen_cache_plru.h"

/* A broken rule of the object: logged with its name and place, then an
 * assertion (which the module's build may resume from). */
#define PS_ASSERT(gcps, cond)                                                                                    \
    ((cond) ? (void)0                                                                                            \
            : (orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: failed GC_ASSERT \"%s\" (%s) at ~S / %s:%d\n", #cond, \
                       (gcps)->name, ORV_FILE_LINE),                                                             \
               orv_assert_failed(#cond, (gcps)->name, ORV_FILE_LINE)))

namespace {

// Charges memory used outside the caches to one or two cache partitions, split by weight. The
// steal and return calls, with their malloc and freelist forms, turn a byte count into a new
// absolute amount and hand it to update, which rounds it up to grains, has the draw computed and
// lets recharge move the partitions' charges. The desired amount is what callers hold; the real
// amount is what the partitions are charged, and may be larger by the rounding. An object is
// initialized, given its partitions, finalized, used, emptied and then destroyed. Its own lock is
// taken before a partition's lock.
orv_uint64_t min64(orv_uint64_t a, orv_uint64_t b) { return a < b ? a : b; }
// Subtraction that stops at 0 instead of wrapping, for amounts that may be smaller than what is
// taken from them.
orv_uint64_t sub0(orv_uint64_t a, orv_uint64_t b) { return a > b ? a - b : 0; }

// Finds the object by stepping back from its stats member, so it works only on a record embedded
// in a steal object. The five values are kept outside the record and must be copied in before the
// memcpy.
void marshal_stats(void *in, void *out)
{
    /* The record lives in its object: the five live values come first. */
    auto *stats = static_cast<orv_gen_cache_partition_steal_stat_t *>(in);
    auto *g = reinterpret_cast<orv_gen_cache_partition_steal_t *>(reinterpret_cast<char *>(stats) -
                                                                   offsetof(orv_gen_cache_partition_steal_t, stats));
    stats->current_desired = g->gcps_current_desired;
    stats->hiwat_desired = g->hiwat_desired;
    stats->current_real = g->gcps_current_real;
    stats->hiwat_real = g->hiwat_real;
    stats->granularity = g->granularity;
    memcpy(out, stats, sizeof(*stats));
}

// Common tail of both init forms; expects an object already zeroed and named. Only the mutex and
// the shutdown registration can fail the init.
orv_status_t init_named(orv_gen_cache_partition_steal_t *g, orv_uint64_t granularity, orv_shutdown_list_t *sl)
{
    // A grain of 1 means no rounding, and keeps the divisor in the grain count from being 0.
    g->granularity = granularity != 0 ? granularity : 1;
    orv_status_t rc = _orv_mutex_init(&g->gcps_lock, "&gcps->gcps_lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK) {
        // Both flags are still clear here, so the destroy neither deregisters nor touches the
        // mutex that failed to start.
        orv_gen_cache_partition_steal_destroy(g);
        return rc;
    }
    g->lock_initted = ORV_TRUE;
    // Statistics are optional: if the name does not fit or the registration fails, registered
    // stays false and the object works without them.
    if (orv_sprintf(g->stats_name, sizeof(g->stats_name), "gen_cache_partition_steal.%s", g->name) == ORV_OK) {
        orv_debug_data_marshalling_proc_t marshal;
        marshal.void_proc = marshal_stats;
        orv_debug_data_marshalling_proc_t none;
        none.void_proc = nullptr;
        g->registered = _orv_debug_data_fixed_register(g->stats_name, &g->stats, sizeof(g->stats), sizeof(g->stats),
                                                       &g->gcps_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE, marshal,
                                                       none, orv_debug_data_generic_zeroing_proc,
                                                       nullptr) == ORV_OK;
    }
    if (sl != nullptr && (rc = orv_shutdown_proc(sl, nullptr, orv_gen_cache_partition_steal_destroy_auto, g)) != ORV_OK)
        return rc; /* the registration failed and destroyed the object */
    return ORV_OK;
}

/* Step 4 of the update: each partition's charge follows its target. */
void recharge(orv_gen_cache_partition_steal_t *g)
{
    orv_uint64_t real = 0;
    for (orv_uint32_t i = 0; i < g->gcps_num_partitions; i++) {
        // A partition whose share is unchanged is not locked at all.
        if (g->draw_target[i] != g->gcps_draw_cur[i]) {
            orv_gen_cache_partition_t *p = g->gcps_partition[i];
            orv_gen_cache_partition_lock_by_partition(p);
            g->stats.update_partition++;
            bool grow = g->draw_target[i] > g->gcps_draw_cur[i];
            if (grow) {
                p->gcp_consumed_steal += g->draw_target[i] - g->gcps_draw_cur[i];
            } else {
                orv_uint64_t less = g->gcps_draw_cur[i] - g->draw_target[i];
                PS_ASSERT(g, p->gcp_consumed_steal >= less);
                // The assertion above may resume, so the subtraction is clamped: a charge of 10
                // reduced by 15 becomes 0, not a huge unsigned number.
                p->gcp_consumed_steal = sub0(p->gcp_consumed_steal, less);
            }
            orv_gen_cache_plru_partition_adjusted(p, grow ? ORV_TRUE : ORV_FALSE);
            // The recorded draw changes under the same partition lock as the charge it describes,
            // so the next update computes its difference from what was really charged.
            g->gcps_draw_cur[i] = g->draw_target[i];
            orv_gen_cache_partition_unlock_by_partition(p);
        }
        real += g->gcps_draw_cur[i];
    }
    g->gcps_current_real = real;
}

/* The update, under gcps_lock: by how much the desired amount grew. */
orv_uint64_t update(orv_gen_cache_partition_steal_t *g, orv_gen_cache_partition_steal_mode_t mode, orv_uint64_t amount)
{
    // The amount is the new total, not a difference. Growth and shrinkage both pass through here,
    // and draws before finalize break the rule checked first.
    PS_ASSERT(g, g->gcps_finalized);
    g->stats.update_steal++;
    const orv_uint64_t old_desired = g->gcps_current_desired;
    orv_uint64_t adjusted = amount;
    orv_uint64_t drawn = 0;
    // If the grain count stays the same, the partitions need no change and their locks are
    // avoided. With a grain of 4096, a first steal of 5000 charges 8192; a further 3000 makes
    // 8000, still 2 grains, so only the desired amount moves.
    if (g->granularity >= 2 && orv_gen_cache_partition_steal_grains(g, amount) ==
                                   orv_gen_cache_partition_steal_grains(g, g->gcps_current_real)) {
        drawn = adjusted = g->gcps_current_real;
    } else {
        if (g->granularity >= 2)
            adjusted = orv_gen_cache_partition_steal_grains(g, amount) * g->granularity;
        // Fills draw_target as a side effect; recharge below applies those targets.
        drawn = orv_gen_cache_partition_steal_compute_draw(g, mode, adjusted);
        if (drawn < adjusted) {
            // Refusal comes before recharge, so the charges and both current amounts stay as they
            // were; only the scratch targets and the update counter have changed.
            if (mode == ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING)
                return 0;
            // The first pass left targets that add up to the full request. The second spreads the
            // reduced total by weight; FORCE returns its amount unchanged, so drawn keeps its
            // value.
            if (mode == ORV_GEN_CACHE_PARTITION_STEAL_MODE_MAX_POSSIBLE) {
                /* Targets that add up to what can be had. */
                drawn = orv_gen_cache_partition_steal_compute_draw(g, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE, drawn);
                adjusted = drawn;
            }
        }
        recharge(g);
        PS_ASSERT(g, g->gcps_current_real == drawn);
    }
    // The caller is credited with no more than it asked for. Asking for 5000 with 8192 drawn gives
    // a desired 5000; the other 3192 stay charged for later steals.
    g->gcps_current_desired = min64(amount, drawn);
    if (g->gcps_current_desired > g->hiwat_desired)
        g->hiwat_desired = g->gcps_current_desired;
    if (g->gcps_current_real > g->hiwat_real)
        g->hiwat_real = g->gcps_current_real;
    PS_ASSERT(g, g->granularity < 2 || orv_gen_cache_partition_steal_grains(g, g->gcps_current_desired) ==
                                           orv_gen_cache_partition_steal_grains(g, g->gcps_current_real));
    if (mode == ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE)
        PS_ASSERT(g, g->gcps_current_desired == amount);
    // Gives 0 when the amount shrank, so only a steal sees a nonzero grant.
    return sub0(g->gcps_current_desired, old_desired);
}

// Turns a relative draw into a new total while holding the lock, so concurrent steals cannot both
// start from the same old amount. The counters point into the object's stats, hence their update
// under that lock; they count refused attempts too. Null calls means uncounted, and then ops is
// not used.
orv_uint64_t steal_counted(orv_gen_cache_partition_steal_t *g, orv_uint64_t draw,
                           orv_gen_cache_partition_steal_mode_t mode, orv_uint64_t *calls, orv_uint64_t *ops,
                           orv_uint64_t count)
{
    orv_mutex_lock(&g->gcps_lock);
    if (calls != nullptr) {
        (*calls)++;
        *ops += count;
    }
    orv_uint64_t granted = update(g, mode, g->gcps_current_desired + draw);
    orv_mutex_unlock(&g->gcps_lock);
    return granted;
}

// Shrinks with FORCE, which skips the room test, so a return is not refused for lack of room.
// Returning more than is held breaks the asserted rule; if execution resumes, the total stops at
// 0.
void return_counted(orv_gen_cache_partition_steal_t *g, orv_uint64_t draw, orv_uint64_t *calls, orv_uint64_t *ops,
                    orv_uint64_t count)
{
    orv_mutex_lock(&g->gcps_lock);
    PS_ASSERT(g, draw <= g->gcps_current_desired);
    if (calls != nullptr) {
        (*calls)++;
        *ops += count;
    }
    update(g, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE, sub0(g->gcps_current_desired, draw));
    orv_mutex_unlock(&g->gcps_lock);
}

// With must_succeed the charge is made even beyond the partitions' room; otherwise it is granted
// whole or not at all.
orv_gen_cache_partition_steal_mode_t mode_of(orv_bool_t must_succeed)
{
    return must_succeed ? ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE : ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING;
}

} // namespace

// Number of grains that cover x, rounded up: 5000 with a grain of 4096 shifts to 1 and has a
// remainder, giving 2. The remainder is tested separately because adding the grain less one first
// could wrap for an x near the 64-bit limit.
orv_uint64_t orv_gen_cache_partition_steal_grains(const orv_gen_cache_partition_steal_t *g, orv_uint64_t x)
{
    const orv_uint64_t q = g->granularity;
    if ((q & (q - 1)) == 0) /* the usual grains: no division on the hot path */
        return (x >> __builtin_ctzll(q)) + ((x & (q - 1)) != 0 ? 1 : 0);
    return x / q + (x % q != 0 ? 1 : 0);
}

// Splits amount over the partitions into draw_target and returns how much of it can be had. It
// changes no charge, but overwrites the previous targets, so the caller must hold gcps_lock.
orv_uint64_t orv_gen_cache_partition_steal_compute_draw(orv_gen_cache_partition_steal_t *g,
                                                        orv_gen_cache_partition_steal_mode_t mode,
                                                        orv_uint64_t amount)
{
    PS_ASSERT(g, g->gcps_finalized && g->weight_total != 0);
    orv_uint64_t sum = 0;
    for (orv_uint32_t i = 0; i < g->gcps_num_partitions; i++) {
        /* amount * weight without overflow for any 64-bit amount. */
        g->draw_target[i] =
            (orv_uint64_t)((unsigned __int128)amount * g->weight[i] / g->weight_total);
        sum += g->draw_target[i];
    }
    // Partition 0 takes what the divisions cut off, so the targets add up exactly. For amount 10
    // and weights 1 and 2 the shares are 3 and 6, and partition 0 ends with 4.
    g->draw_target[0] += amount - sum;
    if (mode == ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE)
        return amount;
    orv_uint64_t result = 0;
    for (orv_uint32_t i = 0; i < g->gcps_num_partitions; i++) {
        orv_uint64_t target = g->draw_target[i], cur = g->gcps_draw_cur[i];
        // What a partition already gives counts without a room test; only growth needs room. With
        // a target of 50, 30 already drawn and room for 15, this partition contributes 45.
        result += min64(target, cur);
        if (target > cur) {
            const orv_gen_cache_partition_t *p = g->gcps_partition[i];
            // The partition's minimum is held back from steals. Each step stops at 0: size 100,
            // buckets 10, steals 70 and minimum 30 leave 90, then 20, then 0.
            orv_uint64_t room = sub0(sub0(sub0(p->gcp_size, p->gcp_consumed_buckets), p->gcp_consumed_steal), p->gcp_min);
            result += min64(target - cur, room);
        }
    }
    return result;
}

orv_status_t orv_gen_cache_partition_steal_init(orv_gen_cache_partition_steal_t *g, const char *name,
                                                orv_uint64_t granularity, orv_shutdown_list_t *sl)
{
    // The zeroing clears the registered and lock_initted flags that destroy relies on.
    memset(g, 0, sizeof(*g));
    orv_status_t rc = orv_sprintf(g->name, sizeof(g->name), "%s", name);
    if (rc != ORV_OK)
        return rc;
    return init_named(g, granularity, sl);
}

// Same as the plain init, with the manager id appended to the name, which also goes into the
// statistics name. The id is copied to a local because the format takes its address.
orv_status_t orv_gen_cache_partition_steal_init_mgr_id(orv_gen_cache_partition_steal_t *g, const char *name,
                                                       orv_uint64_t mgr_id, orv_uint64_t granularity,
                                                       orv_shutdown_list_t *sl)
{
    memset(g, 0, sizeof(*g));
    orv_mgr_id_t id = mgr_id;
    orv_status_t rc = orv_sprintf(g->name, sizeof(g->name), "%s~M", name, &id);
    if (rc != ORV_OK)
        return rc;
    return init_named(g, granularity, sl);
}

void orv_gen_cache_partition_steal_add_partition(orv_gen_cache_partition_steal_t *g, orv_gen_cache_partition_id_t id,
                                                 orv_uint64_t weight)
{
    orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(id);
    orv_mutex_lock(&g->gcps_lock);
    PS_ASSERT(g, !g->gcps_finalized);
    PS_ASSERT(g, g->gcps_num_partitions < 2);
    PS_ASSERT(g, g->gcps_num_partitions == 0 || g->gcps_partition[0] != p);
    // Repeats the asserted rules as a real test: if the assertions resume, a late, third or
    // duplicate partition is left out and the arrays of two are not overrun.
    if (!g->gcps_finalized && g->gcps_num_partitions < 2 && (g->gcps_num_partitions == 0 || g->gcps_partition[0] != p)) {
        orv_uint32_t i = g->gcps_num_partitions++;
        g->gcps_partition[i] = p;
        g->weight[i] = weight;
        g->draw_target[i] = g->gcps_draw_cur[i] = 0;
    }
    orv_mutex_unlock(&g->gcps_lock);
}

// Fixes the weight sum, the divisor of each later draw, and closes the object to more partitions.
// One weight may be 0 as long as the sum is not.
void orv_gen_cache_partition_steal_finalize_config(orv_gen_cache_partition_steal_t *g)
{
    orv_mutex_lock(&g->gcps_lock);
    PS_ASSERT(g, g->gcps_num_partitions > 0);
    g->weight_total = 0;
    for (orv_uint32_t i = 0; i < g->gcps_num_partitions; i++)
        g->weight_total += g->weight[i];
    PS_ASSERT(g, g->weight_total > 0);
    g->gcps_finalized = ORV_TRUE;
    orv_mutex_unlock(&g->gcps_lock);
}

// Adds both object cache partitions and finalizes, so no other partition can follow. Without a
// sizing the split is even; proportions 3 and 1 would put three quarters on the first.
void orv_gen_cache_partition_steal_from_obj_caches(orv_gen_cache_partition_steal_t *g,
                                                   const orv_gen_cache_sizing_t *sizing)
{
    orv_gen_cache_partition_steal_add_partition(g, ORV_GEN_CACHE_PARTITION_FM_ATTR,
                                                sizing != nullptr ? sizing->prop_fm_attr : 1);
    orv_gen_cache_partition_steal_add_partition(g, ORV_GEN_CACHE_PARTITION_SM_OBJ,
                                                sizing != nullptr ? sizing->prop_sm_obj : 1);
    orv_gen_cache_partition_steal_finalize_config(g);
}

// All draws must have been returned first. The flags record how far init came, so this also serves
// a failed init, and a repeated call finds nothing left to undo.
void orv_gen_cache_partition_steal_destroy(orv_gen_cache_partition_steal_t *g)
{
    PS_ASSERT(g, g->gcps_current_desired == 0 && g->gcps_current_real == 0);
    // The statistics go before the mutex, because their registration refers to gcps_lock.
    if (g->registered) {
        orv_status_t rc = orv_debug_data_deregister(g->stats_name);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache:partition_steal: cannot deregister stats %s: ~E\n",
                    g->stats_name, rc);
        g->registered = ORV_FALSE;
    }
    if (g->lock_initted) {
        orv_mutex_destroy(&g->gcps_lock);
        g->lock_initted = ORV_FALSE;
    }
}

void orv_gen_cache_partition_steal_destroy_auto(void *g)
{
    orv_gen_cache_partition_steal_destroy(static_cast<orv_gen_cache_partition_steal_t *>(g));
}

// The result is what was granted: the whole draw, 0 when all-or-nothing is refused, or possibly a
// part with MAX_POSSIBLE. Later returns must add up to the granted amount, not to the requested
// one.
orv_uint64_t orv_gen_cache_partition_steal(orv_gen_cache_partition_steal_t *g, orv_uint64_t draw,
                                           orv_gen_cache_partition_steal_mode_t mode)
{
    return steal_counted(g, draw, mode, nullptr, nullptr, 0);
}

orv_uint64_t orv_gen_cache_partition_steal_for_malloc(orv_gen_cache_partition_steal_t *g, orv_uint64_t draw,
                                                      orv_uint64_t count, orv_gen_cache_partition_steal_mode_t mode)
{
    return steal_counted(g, draw, mode, &g->stats.malloc_calls, &g->stats.malloc_ops, count);
}

void orv_gen_cache_partition_return(orv_gen_cache_partition_steal_t *g, orv_uint64_t draw)
{
    return_counted(g, draw, nullptr, nullptr, 0);
}

void orv_gen_cache_partition_steal_return_for_free(orv_gen_cache_partition_steal_t *g, orv_uint64_t draw,
                                                   orv_uint64_t count)
{
    return_counted(g, draw, &g->stats.free_calls, &g->stats.free_ops, count);
}

// Sets the total to 0 whatever is held, which also drops the rounding part and leaves the object
// ready for destroy.
void orv_gen_cache_partition_steal_return_all(orv_gen_cache_partition_steal_t *g)
{
    orv_mutex_lock(&g->gcps_lock);
    update(g, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE, 0);
    PS_ASSERT(g, g->gcps_current_real == 0);
    orv_mutex_unlock(&g->gcps_lock);
}

void orv_gen_cache_partition_steal_malloc_failed(orv_gen_cache_partition_steal_t *g)
{
    orv_mutex_lock(&g->gcps_lock);
    g->stats.malloc_fail++;
    orv_mutex_unlock(&g->gcps_lock);
}

namespace {

// Charges first and allocates second, so a refused charge costs no allocation. The steal's result
// is compared with size, since a refusal comes back as 0.
void *steal_malloc(orv_gen_cache_partition_steal_t *g, size_t size, orv_bool_t must_succeed, bool zero,
                   const char *file, int line)
{
    if (orv_gen_cache_partition_steal_for_malloc(g, size, 1, mode_of(must_succeed)) != size)
        return nullptr; /* mode 3 grants all or nothing */
    void *block = zero ? _orv_malloc_zero(size, ORV_MEM_POOL_ID__ORV_MAIN, file, line)
                       : _orv_malloc_proc(size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (block == nullptr) {
        // The charge is undone when no memory came. Such a call shows up in the malloc, free and
        // failure counters alike.
        orv_gen_cache_partition_steal_return_for_free(g, size, 1);
        orv_gen_cache_partition_steal_malloc_failed(g);
    }
    return block;
}

} // namespace

void *_orv_gen_cache_partition_steal_malloc(orv_gen_cache_partition_steal_t *g, size_t size, orv_bool_t must_succeed,
                                            const char *file, int line)
{
    return steal_malloc(g, size, must_succeed, false, file, line);
}

void *_orv_gen_cache_partition_steal_malloc_zero(orv_gen_cache_partition_steal_t *g, size_t size,
                                                 orv_bool_t must_succeed, const char *file, int line)
{
    return steal_malloc(g, size, must_succeed, true, file, line);
}

// The size must be the one charged at allocation, as the block is not asked for it. Memory is
// released before the charge, so the partitions do not get room back while the block still exists.
void _orv_gen_cache_partition_steal_free(orv_gen_cache_partition_steal_t *g, void *block, size_t size,
                                         const char *file, int line)
{
    _orv_free_proc(block, size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    orv_gen_cache_partition_steal_return_for_free(g, size, 1);
}

orv_uint64_t orv_gen_cache_partition_steal_freelist_charge(orv_freelist_t *fl, void *item)
{
    return orv_freelist_item_size_real(fl, item);
}

// Unlike the malloc form, this takes the item first, because the charge is the size of that
// particular item. An item of size 0 is handed out uncharged and uncounted.
void *_orv_gen_cache_partition_steal_freelist_get(orv_gen_cache_partition_steal_t *g, orv_freelist_t *fl,
                                                  orv_bool_t must_succeed, orv_uint32_t flags, const char *file,
                                                  int line)
{
    void *item = fl->get_proc(fl, flags, ORV_TRUE, 0, file, line);
    if (item == nullptr)
        return nullptr;
    orv_uint64_t size = orv_gen_cache_partition_steal_freelist_charge(fl, item);
    if (size == 0)
        return item;
    if (steal_counted(g, size, mode_of(must_succeed), &g->stats.freelist_get_calls, &g->stats.freelist_get_ops, 1) !=
        size) {
        // With the charge refused the item goes back to its freelist, so the caller sees the same
        // null as on an empty freelist.
        fl->put_proc(fl, item, 0, 0, file, line);
        return nullptr;
    }
    return item;
}

orv_status_t _orv_gen_cache_partition_steal_freelist_put(orv_gen_cache_partition_steal_t *g, orv_freelist_t *fl,
                                                         void *item, const char *file, int line)
{
    // The size is read while the item is still the caller's; after the put it belongs to the
    // freelist.
    orv_uint64_t size = orv_gen_cache_partition_steal_freelist_charge(fl, item);
    fl->put_proc(fl, item, 0, 0, file, line);
    if (size != 0)
        return_counted(g, size, &g->stats.freelist_put_calls, &g->stats.freelist_put_ops, 1);
    return ORV_OK;
}

// Returns the charge of several items in one update; bytes is their total, and count only feeds
// the statistics.
void orv_gen_cache_partition_steal_freelist_items_freed(orv_gen_cache_partition_steal_t *g, orv_uint64_t bytes,
                                                        orv_uint64_t count)
{
    return_counted(g, bytes, &g->stats.freelist_put_calls, &g->stats.freelist_put_ops, count);
}

/* A freelist's slab charged straight to its partitions: partition a gets
 * its weight's share, b the rest. */
void orv_gen_cache_partition_steal_charge_slab(orv_freelist_t *fl, orv_uint64_t flags, orv_gen_cache_partition_id_t a,
                                               orv_uint64_t weight_a, orv_gen_cache_partition_id_t b,
                                               orv_uint64_t weight_b)
{
    // slab_end is the last byte of the slab, hence the 1 added: 0x1000 to 0x1fff is 4096 bytes. An
    // end not above the begin counts as no slab.
    orv_uint64_t size = fl->slab_end > fl->slab_begin ? (orv_uint64_t)(fl->slab_end - fl->slab_begin) + 1 : 0;
    orv_uint64_t share[2] = {size, 0};
    orv_gen_cache_partition_id_t id[2] = {a, b};
    // Without a second, different partition or any weight, a carries the whole slab. The rest goes
    // to b by subtraction, so no byte is lost: 1000 with weights 1 and 2 gives 333 and 667.
    if (b != 0 && b != a && weight_a + weight_b != 0) {
        share[0] = (orv_uint64_t)((unsigned __int128)size * weight_a / (weight_a + weight_b));
        share[1] = size - share[0];
    }
    orv_freelist_slab_charged(fl, (orv_uint32_t)flags);
    orv_uint32_t slot = 0;
    for (int i = 0; i < 2; i++) {
        if (share[i] == 0)
            continue;
        orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(id[i]);
        orv_gen_cache_partition_lock_by_partition(p);
        // The flag chooses the account. A slab booked as a steal lowers the room that compute_draw
        // finds in this partition.
        if (flags & ORV_FREELIST_STATE_SLAB_CHARGED_1)
            p->gcp_slab += share[i];
        else
            p->gcp_consumed_steal += share[i];
        orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
        orv_gen_cache_partition_unlock_by_partition(p);
        // Records who was charged and how much, packed from slot 0: if a's share is 0, b's entry
        // takes the first slot.
        fl->slab_steal_partition[slot] = id[i];
        fl->slab_steal_amount[slot] = share[i];
        slot++;
    }
}

#undef PS_ASSERT
