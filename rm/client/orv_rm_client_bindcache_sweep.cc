/*
 * Sweeping idle bindings and refreshing the default realm's president.
 * A periodic timer forgets the president (so that one realm fetch per
 * period renews the replication set) and may start a sweep; the sweeper
 * runs on the dispatch in slices, giving the mutex up between its passes
 * and every 512 deprecations so that gets are not held up.
 */
#include <string.h>

#include "common/orv_log.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"

orv_uint32_t orv_rm_bindcache_max_bindings = 500;
orv_uint32_t orv_rm_bindcache_min_bindings = 50;
orv_uint32_t orv_rm_bindcache_max_idle_sec = 600;
orv_uint32_t orv_rm_bindcache_sweep_interval_sec = 120;
orv_uint32_t orv_rm_bindcache_min_sweep_interval = 5;
orv_bool_t orv_rm_bindcache_allow_repset_refresh = ORV_TRUE;

namespace {

auto &sweep_g = orv_rm_bindcache_g;

enum : orv_uint32_t { KEYS = 250, SLICE_STEPS = 512 };

struct sweep_state {
    orv_bool_t running;
    orv_timespec_t last_start;
    orv_timespec_t lower;
    orv_timespec_t now;
    orv_uint32_t collected;
    orv_uint32_t pos;
    orv_uint32_t kind;
    orv_rm_bindcache_key_t keys[KEYS];
    orv_uint32_t histogram[10];
    orv_sock_alt_dispatch_data_t dispatch;
};
sweep_state sw;

orv_rm_bindcache_timer_t sweep_tm;
orv_bool_t refresh_in_progress;
orv_rm_bindcache_res_t refresher_res;
orv_uint64_t refresher_mgr_id;
orv_sock_alt_dispatch_data_t refresher_dispatch;

orv_timespec_t minus(const orv_timespec_t &t, orv_uint32_t sec)
{
    return {t.ts_sec > sec ? t.ts_sec - sec : 0, t.ts_nsec};
}

orv_uint64_t ns(const orv_timespec_t &t) { return (orv_uint64_t)t.ts_sec * 1000000000ull + t.ts_nsec; }

orv_bool_t sweepable(const orv_rm_bindcache_binding_hte_t *b)
{
    return orv_rm_bindcache_usable(b) && b->refcnt == 0 && !(b->key.flags & ORV_RM_BINDCACHE_F_STICKY);
}

struct collect_walk {
    orv_bool_t histogram;
    orv_uint64_t interval;
    orv_uint32_t steps;
};

orv_status_t collect_one(void *item, void *rock)
{
    auto *b = static_cast<orv_rm_bindcache_binding_hte_t *>(item);
    auto *w = static_cast<collect_walk *>(rock);
    w->steps++;
    if (!sweepable(b))
        return ORV_OK;
    if (orv_rm_bindcache_ts_cmp(&b->last_use, &sw.lower) < 0) {
        orv_bool_t known = ORV_FALSE;
        for (orv_uint32_t i = 0; i < sw.collected && !known; i++)
            known = memcmp(&sw.keys[i], &b->key, sizeof(b->key)) == 0;
        if (!known && sw.collected < KEYS)
            sw.keys[sw.collected++] = b->key;
    } else if (w->histogram && w->interval != 0) {
        orv_uint64_t bucket = (ns(b->last_use) - ns(sw.lower)) * 10 / w->interval;
        sw.histogram[bucket > 9 ? 9 : bucket]++;
    }
    return ORV_OK;
}

/* One walk of the binding table collecting idle keys; returns the
 * entries visited. */
orv_uint32_t collect(orv_bool_t histogram, orv_uint64_t interval)
{
    collect_walk w = {histogram, interval, 0};
    orv_hash_walk_table_nolock(sweep_g.binding_ht, collect_one, &w, 0);
    return w.steps;
}

void requeue(orv_uint32_t kind);

void sweeper(void *)
{
    if (sweep_g.shutdown_timed_out) {
        sweep_g.items_out--;
        return;
    }
    orv_mutex_lock(&sweep_g.mutex);
    sweep_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
    if (sweep_g.in_shutdown) {
        sw.running = ORV_FALSE;
        orv_mutex_unlock(&sweep_g.mutex);
        return;
    }
    orv_uint32_t steps = 0;
    if (sw.kind == 0) {
        orv_rm_bindcache_now(&sw.now);
        ORV_RM_BC_TRACE(SWEEP, nullptr, ns(sw.now), 0);
        sw.lower = minus(sw.now, orv_rm_bindcache_max_idle_sec);
        sw.collected = 0;
        orv_bool_t hist =
            sweep_g.tot_bindings > orv_rm_bindcache_max_bindings + sweep_g.tot_deprecated + sweep_g.tot_sticky;
        if (hist)
            memset(sw.histogram, 0, sizeof(sw.histogram));
        steps += collect(hist, (orv_uint64_t)orv_rm_bindcache_max_idle_sec * 1000000000ull);
        sw.kind = 1;
        if (steps > SLICE_STEPS)
            return requeue(1);
    }
    if (sw.kind == 1) {
        orv_uint32_t live = sweep_g.tot_bindings - sweep_g.tot_sticky - sweep_g.tot_deprecated;
        if (live < sw.collected) {
            sw.collected = live;
        } else if (live - sw.collected > orv_rm_bindcache_max_bindings) {
            /* Too many still: anything unused for the last fifth of the
             * idle time goes as well. */
            sw.lower = minus(sw.now, orv_rm_bindcache_max_idle_sec / 5);
            steps += collect(ORV_FALSE, 0);
        }
        sw.kind = 2;
        sw.pos = 0;
        if (steps > SLICE_STEPS)
            return requeue(2);
    }
    for (; sw.pos < sw.collected; sw.pos++) {
        auto *b = orv_rm_bindcache_binding_lookup(&sw.keys[sw.pos]);
        if (b == nullptr || !sweepable(b) || orv_rm_bindcache_ts_cmp(&b->last_use, &sw.lower) >= 0)
            continue;
        sweep_g.swept++;
        ORV_RM_BC_TRACE(SWEEP_DEP, nullptr, 0, (uintptr_t)b);
        orv_rm_bindcache_binding_deprecate(b, 0);
        if (++steps > SLICE_STEPS) {
            sw.pos++;
            return requeue(3);
        }
    }
    sw.collected = 0;
    sw.kind = 0;
    sw.running = ORV_FALSE;
    orv_rm_bindcache_run_ready();
    orv_mutex_unlock(&sweep_g.mutex);
}

/* Continues in a new slice; the mutex is given up meanwhile. */
void requeue(orv_uint32_t kind)
{
    sw.kind = kind;
    sweep_g.items_out++;
    if (orv_rm_bindcache_dispatch(&sw.dispatch, sweeper, nullptr, 1) != ORV_OK) {
        sweep_g.items_out--;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "bindcache: sweep failed: ~E\n", ORV_RM_BINDCACHE_E_NOMEM);
        sw.running = ORV_FALSE;
        sw.kind = 0;
    }
    orv_mutex_unlock(&sweep_g.mutex);
}

void refresher_got_pres(orv_rm_bindcache_res_t *res, void *, void *)
{
    if (res->status == ORV_OK)
        orv_rm_client_bindcache_release(res);
    orv_mutex_lock(&sweep_g.mutex);
    refresh_in_progress = ORV_FALSE;
    orv_mutex_unlock(&sweep_g.mutex);
}

void refresher(void *)
{
    if (sweep_g.shutdown_timed_out) {
        sweep_g.items_out--;
        return;
    }
    orv_mutex_lock(&sweep_g.mutex);
    if (sweep_g.in_shutdown) {
        sweep_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
        refresh_in_progress = ORV_FALSE;
        orv_mutex_unlock(&sweep_g.mutex);
        return;
    }
    orv_mutex_unlock(&sweep_g.mutex);
    /* Still counted out until the get is made: the stop waits for it (a
     * get made once the stop began fails at once), so the refresh never
     * lands in a later start of the cache, whose own refresher would
     * share its result record and whose count it would take from. */
    orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(refresher_got_pres, nullptr, nullptr);
    memset(static_cast<void *>(&refresher_res), 0, sizeof(refresher_res));
    orv_status_t rc = orv_rm_client_bindcache_get_president_rm(0, nullptr, &refresher_mgr_id, nullptr, &c,
                                                              &refresher_res);
    if (rc == ORV_OK) {
        refresher_res.status = ORV_OK;
        refresher_got_pres(&refresher_res, nullptr, nullptr);
    } else if (rc != ORV_RM_BINDCACHE_E_IN_PROGRESS) {
        orv_mutex_lock(&sweep_g.mutex);
        refresh_in_progress = ORV_FALSE;
        orv_mutex_unlock(&sweep_g.mutex);
    }
    sweep_g.items_out--;
}

void arm_sweep_timer(void);

/* Set under the mutex by the stop before it cancels the timer: a firing
 * that runs meanwhile arms it no more. */
orv_bool_t sweep_stopping;

void sweep_to(orv_uint64_t)
{
    if (sweep_g.shutdown_timed_out)
        return;
    orv_mutex_lock(&sweep_g.mutex);
    sweep_tm.armed = ORV_FALSE;
    if (!sweep_g.in_shutdown && !sweep_stopping) {
        if (orv_rm_bindcache_allow_repset_refresh && sweep_g.def_realm != nullptr) {
            sweep_g.def_realm->president = 0;
            /* Marked here, not by the refresher: a firing before it runs
             * must not queue its one dispatch element a second time. */
            if (!refresh_in_progress) {
                refresh_in_progress = ORV_TRUE;
                sweep_g.items_out++;
                if (orv_rm_bindcache_dispatch(&refresher_dispatch, refresher, nullptr, 5) != ORV_OK) {
                    sweep_g.items_out--;
                    refresh_in_progress = ORV_FALSE;
                }
            }
        }
        orv_rm_bindcache_maybe_start_sweep();
        arm_sweep_timer();
    }
    orv_mutex_unlock(&sweep_g.mutex);
}

void arm_sweep_timer(void)
{
    orv_timespec_t now;
    orv_rm_bindcache_now(&now);
    orv_timespec_t period = {orv_rm_bindcache_sweep_interval_sec, 0};
    orv_timespec_t when = orv_rm_bindcache_ts_add(&now, &period);
    sweep_tm.armed = ORV_TRUE;
    sweep_g.ops->timer_arm(&sweep_tm, &when, sweep_to, 0);
}

} // namespace

void orv_rm_bindcache_maybe_start_sweep(void)
{
    if (sw.running || sweep_g.in_shutdown)
        return;
    if (sweep_g.tot_bindings < orv_rm_bindcache_min_bindings + sweep_g.tot_deprecated + sweep_g.tot_sticky)
        return;
    orv_timespec_t now;
    orv_rm_bindcache_now(&now);
    orv_timespec_t gap = {orv_rm_bindcache_min_sweep_interval, 0};
    orv_timespec_t next = orv_rm_bindcache_ts_add(&sw.last_start, &gap);
    if ((sw.last_start.ts_sec != 0 || sw.last_start.ts_nsec != 0) && orv_rm_bindcache_ts_cmp(&now, &next) < 0)
        return;
    sw.kind = 0;
    sweep_g.items_out++;
    if (orv_rm_bindcache_dispatch(&sw.dispatch, sweeper, nullptr, 1) != ORV_OK) {
        sweep_g.items_out--;
        return;
    }
    sw.last_start = now;
    sw.running = ORV_TRUE;
}

void orv_rm_bindcache_sweep_start(void)
{
    /* The cache is up already (gets and registrations take the mutex), and
     * the sweeper, the refresher and the timer read this state under it. */
    orv_mutex_lock(&sweep_g.mutex);
    sw = sweep_state{};
    refresh_in_progress = ORV_FALSE;
    sweep_stopping = ORV_FALSE;
    arm_sweep_timer();
    orv_mutex_unlock(&sweep_g.mutex);
}

void orv_rm_bindcache_sweep_stop(void)
{
    orv_mutex_lock(&sweep_g.mutex);
    sweep_stopping = ORV_TRUE;
    orv_bool_t armed = sweep_tm.armed;
    sweep_tm.armed = ORV_FALSE;
    orv_mutex_unlock(&sweep_g.mutex);
    /* Without the mutex: a firing in progress may be waiting for it. */
    if (armed)
        sweep_g.ops->timer_cancel(&sweep_tm);
}

void orv_rm_bindcache_set_internal_params(orv_uint32_t max_bindings, orv_uint32_t min_bindings,
                                          orv_uint32_t max_idle_sec, orv_uint32_t sweep_interval_sec,
                                          orv_uint32_t min_sweep_interval_sec)
{
    /* Stopped, the tunables are nobody else's: set without the mutex. */
    orv_bool_t locked = orv_rm_bindcache_lock_if_up();
    orv_rm_bindcache_max_bindings = max_bindings;
    orv_rm_bindcache_min_bindings = min_bindings;
    orv_rm_bindcache_max_idle_sec = max_idle_sec;
    orv_rm_bindcache_sweep_interval_sec = sweep_interval_sec;
    orv_rm_bindcache_min_sweep_interval = min_sweep_interval_sec;
    if (locked)
        orv_mutex_unlock(&sweep_g.mutex);
}

namespace {

orv_status_t hash_deprecate(void *item, void *)
{
    return orv_rm_bindcache_binding_deprecate(static_cast<orv_rm_bindcache_binding_hte_t *>(item),
                                              ORV_RM_BC_DEP_WALK);
}

} // namespace

orv_status_t orv_rm_bindcache_hash_deprecate_all(void)
{
    return orv_hash_walk_table_nolock(sweep_g.binding_ht, hash_deprecate, nullptr, 0);
}

orv_status_t orv_rm_bindcache_deprecate_all(void)
{
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    orv_status_t rc = orv_rm_bindcache_hash_deprecate_all();
    orv_rm_bindcache_run_ready();
    orv_mutex_unlock(&sweep_g.mutex);
    return rc;
}
