/*
 * The timeout engine: arming, firing, cancelling, and the layer's start
 * and stop. See common/orv_timeout.h for the element invariants.
 *
 * How a timeout travels: armed into the heap or the wheel; when due, a
 * condition timeout is signalled at once by the dispatch thread, a
 * callback timeout is marked HANDED_OFF and its own `sched` entry is
 * queued to the worker pool, whose worker calls
 * orv_timeout_call_timeout_disp. A cancel removes it from wherever it is
 * and, unless told not to, waits until no other thread runs it.
 */
#include "common/orv_timeout.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <bit>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_sched.h"
#include "common/orv_sched_trace.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_timeout_internal.h"
#include "common/orv_trace.h"

#define ORV_TIMEOUT_MAX_SIMUL 32
/* Fine-grained timeouts at least this many seconds ahead are armed from
 * the coarse clock (see orv_timeout_arm). */
#define ORV_TIMEOUT_FINE_COARSE_MIN_SEC 1

orv_mutex_t orv_sys_timeout_mutex;
orv_timeout_t *orv_timeout_fg_list_first_cached;
orv_thread_group_t orv_timeout_threadgroup;

static orv_timer_wheel_t *orv_timeout_timer_wheel;
/* The fine-grained timeouts: a pairing heap ordered by fire time, then
 * by arming order. A tree kept every element in order on every arm and
 * cancel; the heap orders only what it must to know the earliest, so the
 * usual life of a deadline (armed, cancelled before it is due) is a
 * constant-time insert and, for an element armed after the earliest, a
 * constant-time unlink. Its top is orv_timeout_fg_list_first_cached. */
static orv_uint64_t orv_timeout_fg_seq;
static orv_timeout_t *orv_timeout_simul_array[ORV_TIMEOUT_MAX_SIMUL];
static orv_uint32_t orv_timeout_num_simul_timeouts;
static orv_cond_t orv_sys_timeout_cancel_cond;
static orv_uint32_t orv_timeout_cancel_waiting;
static std::atomic<orv_bool_t> orv_timeout_tw_enable{ORV_TRUE};
static orv_mutex_t orv_timeout_shutdown_lock;
/* What the dispatch thread's last pass left it to wait for: a kick is
 * already on its way (set by whoever asked for one, cleared by the pass),
 * and the fire time of the earliest fine-grained timeout the pass saw,
 * by which it wakes at the latest (unknown when the heap was empty). A
 * new earliest timeout due at or after that needs no wake-up: the thread
 * looks at the heap again before then. */
static orv_bool_t orv_timeout_kick_pending;
static orv_bool_t orv_timeout_wake_by_known;
static orv_timespec_t orv_timeout_wake_by;
static orv_shutdown_list_t *orv_timeout_shutdown_list;

static orv_status_t orv_timeout_real_init(void);
static void orv_timeout_real_shutdown(void);

static orv_layer_t orv_timeout_layer = ORV_LAYER_INITIALIZER(
    "orv_timeout_init", "orv_timeout_shutdown", orv_timeout_real_init, orv_timeout_real_shutdown,
    orv_timeout_shutdown_auto);

/* Fire-time order, inline: it runs on every arm, pass and rearm. */
static inline int orv_timeout_time_cmp(const orv_timespec_t *a, const orv_timespec_t *b)
{
    if (a->ts_sec != b->ts_sec)
        return a->ts_sec < b->ts_sec ? -1 : 1;
    return a->ts_nsec < b->ts_nsec ? -1 : a->ts_nsec > b->ts_nsec ? 1 : 0;
}

static orv_bool_t orv_timeout_is_enqueued_lock_held(const orv_timeout_t *tm)
{
    return (tm->status & (ORV_TIMEOUT_IN_FG_LIST | ORV_TIMEOUT_IN_TW)) != 0;
}

/* Running, and not on the calling thread (a procedure cancelling its own
 * timeout must not wait for itself). */
static bool orv_timeout_running_elsewhere(const orv_timeout_t *tm)
{
    if (!(tm->status & ORV_TIMEOUT_RUNNING))
        return false;
    return tm->tm_running == nullptr || tm->tm_running->tm_thread_id != orv_thread_self_id();
}

/* ---- the fine-grained heap and the wheel (engine lock held) ------------- */

static bool orv_timeout_fg_before(const orv_pairing_heap_node_t *a, const orv_pairing_heap_node_t *b)
{
    const auto *x = (const orv_timeout_t *)((const char *)a - offsetof(orv_timeout_t, link.fg.node));
    const auto *y = (const orv_timeout_t *)((const char *)b - offsetof(orv_timeout_t, link.fg.node));
    int c = orv_timeout_time_cmp(&x->fire_time, &y->fire_time);
    return c != 0 ? c < 0 : x->link.fg.seq < y->link.fg.seq;
}

static orv_timeout_t *orv_timeout_fg_elem(orv_pairing_heap_node_t *n)
{
    return n == nullptr ? nullptr : (orv_timeout_t *)((char *)n - offsetof(orv_timeout_t, link.fg.node));
}

static orv_pairing_heap_node_t *orv_timeout_fg_top(void)
{
    orv_timeout_t *first = orv_timeout_fg_list_first_cached;
    return first == nullptr ? nullptr : &first->link.fg.node;
}

/* True when the element became the earliest (an equal fire time armed
 * earlier stays ahead of it). */
static orv_bool_t orv_timeout_insert_in_fg_list_core(orv_timeout_t *tm)
{
    tm->link.fg.seq = orv_timeout_fg_seq++;
    orv_timeout_fg_list_first_cached =
        orv_timeout_fg_elem(orv_pairing_heap::insert(orv_timeout_fg_top(), &tm->link.fg.node, orv_timeout_fg_before));
    tm->status |= ORV_TIMEOUT_IN_FG_LIST;
    return orv_timeout_fg_list_first_cached == tm;
}

/* True when the dispatch thread must be kicked: the element became the
 * earliest, is due before the thread looks at the heap again, and no
 * kick is on its way yet. The caller kicks. */
static orv_bool_t orv_timeout_insert_in_fg_list(orv_timeout_t *tm)
{
    if (!orv_timeout_insert_in_fg_list_core(tm) || orv_timeout_kick_pending)
        return ORV_FALSE;
    if (orv_timeout_wake_by_known && orv_timeout_time_cmp(&tm->fire_time, &orv_timeout_wake_by) >= 0)
        return ORV_FALSE;
    orv_timeout_kick_pending = ORV_TRUE;
    return ORV_TRUE;
}

static void orv_timeout_remove_from_fg_list(orv_timeout_t *tm)
{
    orv_timeout_fg_list_first_cached =
        orv_timeout_fg_elem(orv_pairing_heap::remove(orv_timeout_fg_top(), &tm->link.fg.node, orv_timeout_fg_before));
    tm->status &= ~ORV_TIMEOUT_IN_FG_LIST;
}

/* The caller sets IN_TW (with the rest of the status, in one store). The
 * link may still hold the heap's node from an earlier fine-grained arming:
 * the bucket reference is cleared for the insert, which sets the rest. */
static inline void orv_timeout_place_in_tw(orv_timeout_t *tm, orv_timespec_sec_t sec)
{
    tm->link.twe.cur_list = nullptr;
    tm->link.twe.timeout_time_sec = sec;
    orv_timer_wheel_insert(orv_timeout_timer_wheel, &tm->link.twe);
}

static void orv_timeout_insert_in_tw(orv_timeout_t *tm, orv_timespec_sec_t sec)
{
    orv_timeout_place_in_tw(tm, sec);
    tm->status |= ORV_TIMEOUT_IN_TW;
}

/* Takes the element out of the heap, the wheel and the batch; returns its
 * status without IN_FG_LIST and IN_TW, for the caller to store. */
static inline orv_timeout_status_t orv_timeout_dequeue(orv_timeout_t *tm)
{
    orv_timeout_status_t status = tm->status;
    if (status & ORV_TIMEOUT_IN_TW)
        (void)orv_timer_wheel_remove(orv_timeout_timer_wheel, &tm->link.twe);
    else if (status & ORV_TIMEOUT_IN_FG_LIST)
        orv_timeout_remove_from_fg_list(tm);
    /* Only a wheel step fills the batch, and it empties it again before
     * it lets the lock go: normally there is nothing to look at. */
    for (orv_uint32_t i = 0; i < orv_timeout_num_simul_timeouts; i++) {
        if (orv_timeout_simul_array[i] == tm)
            orv_timeout_simul_array[i] = nullptr;
    }
    return status & ~(orv_timeout_status_t)(ORV_TIMEOUT_IN_TW | ORV_TIMEOUT_IN_FG_LIST);
}

/* ---- firing (engine lock held) ------------------------------------------ */

static void orv_timeout_hand_off(orv_timeout_t *tm)
{
    tm->status |= ORV_TIMEOUT_HANDED_OFF;
    orv_sched_timeout_enq(&tm->sched);
}

/* True when the dispatch thread must be kicked. */
static orv_bool_t orv_timeout_call_timeout(orv_timeout_t *tm, const orv_timespec_t *cur_time)
{
    if (tm->status & ORV_TIMEOUT_COND)
        return orv_timeout_call_timeout_disp(tm, cur_time, ORV_TRUE);
    /* Its entry still waits in the pool's queue from an earlier firing:
     * it runs once from there; queueing it twice would corrupt the queue. */
    if (tm->status & ORV_TIMEOUT_HANDED_OFF)
        return ORV_FALSE;
    /* Re-armed by its own procedure, which still runs: a second worker
     * would run it beside the first, and the first one's end would clear
     * the running bit under the second, so a blocking cancel could return
     * while a procedure still runs. It goes to the pool when the run ends. */
    if (tm->status & ORV_TIMEOUT_RUNNING) {
        tm->status |= ORV_TIMEOUT_REFIRE;
        return ORV_FALSE;
    }
    orv_timeout_hand_off(tm);
    return ORV_FALSE;
}

static void orv_timeout_tw_proc(orv_timer_wheel_t *, const orv_timespec_t *cur_time, void *twe_list)
{
    orv_bool_t kick = ORV_FALSE;
    orv_timeout_num_simul_timeouts = 0;
    for (auto *tm = (orv_timeout_t *)twe_list; tm != nullptr;) {
        auto *next = (orv_timeout_t *)tm->link.twe.list_elem.next;
        ORV_ASSERT(!(tm->status&0x0010));
        tm->link.twe.cur_list = nullptr;
        tm->link.twe.list_elem.next = tm->link.twe.list_elem.prev = nullptr;
        tm->status &= ~ORV_TIMEOUT_IN_TW;
        if (orv_timeout_time_cmp(&tm->fire_time, cur_time) > 0 ||
            orv_timeout_num_simul_timeouts == ORV_TIMEOUT_MAX_SIMUL) {
            orv_timeout_insert_in_tw(tm, cur_time->ts_sec);
        } else {
            orv_timeout_simul_array[orv_timeout_num_simul_timeouts++] = tm;
            if (orv_timeout_num_simul_timeouts == ORV_TIMEOUT_MAX_SIMUL)
                kick = ORV_TRUE;
        }
        tm = next;
    }
    for (orv_uint32_t i = 0; i < orv_timeout_num_simul_timeouts; i++) {
        if (orv_timeout_simul_array[i] != nullptr && orv_timeout_call_timeout(orv_timeout_simul_array[i], cur_time))
            kick = ORV_TRUE;
    }
    orv_timeout_num_simul_timeouts = 0;
    if (kick) {
        orv_mutex_unlock(&orv_sys_timeout_mutex);
        orv_sys_timeout_proc_kick();
        orv_mutex_lock(&orv_sys_timeout_mutex);
    }
}

void orv_timeout_run_no_gettime(const orv_timespec_t *cur_tm)
{
    /* The due elements leave the heap before any fires, so a periodic
     * condition timeout re-armed at or before cur_tm waits for the next
     * pass instead of firing in a loop. The chain runs through the link,
     * which the heap no longer uses; nothing here releases the lock. */
    orv_timeout_t *chain = nullptr, **tail = &chain;
    orv_timeout_t *tm;
    while ((tm = orv_timeout_fg_list_first_cached) != nullptr &&
           orv_timeout_time_cmp(&tm->fire_time, cur_tm) <= 0) {
        orv_timeout_remove_from_fg_list(tm);
        tm->link.twe.list_elem.next = nullptr;
        *tail = tm;
        tail = (orv_timeout_t **)&tm->link.twe.list_elem.next;
    }
    while (chain != nullptr) {
        tm = chain;
        chain = (orv_timeout_t *)tm->link.twe.list_elem.next;
        tm->link.twe.list_elem.next = nullptr;
        (void)orv_timeout_call_timeout(tm, cur_tm);
    }
    orv_timer_wheel_run_no_gettime(orv_timeout_timer_wheel, cur_tm);
    /* The thread sleeps from here until the earliest is due at the latest,
     * and never longer than its platform's longest sleep: with the heap
     * empty, a new timeout due after that needs no kick either (a caller
     * arming one per request into an empty heap would otherwise wake the
     * thread for nothing each time). */
    orv_timeout_kick_pending = ORV_FALSE;
    orv_timeout_t *first = orv_timeout_fg_list_first_cached;
    orv_timeout_wake_by_known = first != nullptr || orv_sys_timeout_max_sleep_ms != 0;
    if (orv_sys_timeout_max_sleep_ms != 0) {
        orv_timeout_wake_by = *cur_tm;
        orv_timespec_t longest = {(orv_timespec_sec_t)(orv_sys_timeout_max_sleep_ms / 1000),
                                  (orv_timespec_nsec_t)(orv_sys_timeout_max_sleep_ms % 1000) * 1000000};
        orv_timespec_add_held(&orv_timeout_wake_by, &longest);
        if (first != nullptr && orv_timeout_time_cmp(&first->fire_time, &orv_timeout_wake_by) < 0)
            orv_timeout_wake_by = first->fire_time;
    } else if (first != nullptr) {
        orv_timeout_wake_by = first->fire_time;
    }
}

/* A periodic timeout goes back in; true when a kick is needed. The phase
 * is kept (previous fire time plus the interval), except that a
 * fine-grained timeout that fell behind by more than its interval is due
 * now rather than once for every missed interval, back to back. */
static orv_bool_t orv_timeout_rearm(orv_timeout_t *tm, const orv_timespec_t *cur_time)
{
    orv_timespec_add_held(&tm->fire_time, &tm->interval);
    if (tm->status & ORV_TIMEOUT_FINE_GRAIN) {
        if (orv_timeout_time_cmp(&tm->fire_time, cur_time) < 0)
            tm->fire_time = *cur_time;
        return orv_timeout_insert_in_fg_list(tm);
    }
    orv_timespec_sec_t sec = tm->fire_time.ts_sec;
    if (cur_time->ts_sec > sec)
        sec = cur_time->ts_sec;
    orv_timeout_insert_in_tw(tm, sec);
    return ORV_FALSE;
}

orv_bool_t orv_timeout_call_timeout_disp(orv_timeout_t *tm, const orv_timespec_t *cur_time, orv_bool_t lock_held)
{
    orv_bool_t kick = ORV_FALSE;
    if (!lock_held)
        orv_mutex_lock(&orv_sys_timeout_mutex);
    tm->status &= ~ORV_TIMEOUT_HANDED_OFF;
    if (!(tm->status & ORV_TIMEOUT_CANCELLED)) {
        orv_timeout_running_context_t ctx = {orv_thread_self_id(), ORV_TRUE};
        tm->status |= ORV_TIMEOUT_RUNNING;
        tm->tm_running = &ctx;
        if (tm->status & ORV_TIMEOUT_COND) {
            if (tm->sched.event.timeout.arg1 != nullptr)
                orv_cond_signal((orv_cond_t *)tm->sched.event.timeout.arg1);
            if (tm->sched.event.timeout.arg2 != nullptr)
                orv_cond_broadcast((orv_cond_t *)tm->sched.event.timeout.arg2);
        } else {
            orv_timeout_proc_t proc = tm->sched.event.timeout.func;
            void *arg1 = tm->sched.event.timeout.arg1;
            void *arg2 = tm->sched.event.timeout.arg2;
            orv_timespec_t fire_time = tm->fire_time;
            orv_uint32_t flags = tm->sched.flags;
            orv_mutex_unlock(&orv_sys_timeout_mutex);
            _orv_sched_trace_timeout_dispatch(__LINE__, 6, 4, 0, (const void *)proc, tm, (uintptr_t)arg1,
                                              (uintptr_t)arg2, flags, &fire_time, 0);
            proc(tm, arg1, arg2);
            _orv_sched_trace_timeout_dispatch(__LINE__, 6, 5, 0, (const void *)proc, tm, (uintptr_t)arg1,
                                              (uintptr_t)arg2, flags, &fire_time, 0);
            orv_mutex_lock(&orv_sys_timeout_mutex);
        }
        if (ctx.tm_initialized) {
            tm->status &= ~ORV_TIMEOUT_RUNNING;
            if (tm->tm_running == &ctx)
                tm->tm_running = nullptr;
            if (tm->status & ORV_TIMEOUT_REFIRE) {
                tm->status &= ~ORV_TIMEOUT_REFIRE;
                if (!(tm->status & ORV_TIMEOUT_CANCELLED))
                    orv_timeout_hand_off(tm);
            } else if ((tm->status & (ORV_TIMEOUT_PERIODIC | ORV_TIMEOUT_CANCELLED)) == ORV_TIMEOUT_PERIODIC &&
                       !orv_timeout_is_enqueued_lock_held(tm)) {
                kick = orv_timeout_rearm(tm, cur_time);
            }
        }
    }
    if (orv_timeout_cancel_waiting > 0)
        orv_cond_broadcast(&orv_sys_timeout_cancel_cond);
    if (!lock_held)
        orv_mutex_unlock(&orv_sys_timeout_mutex);
    return kick;
}

/* ---- elements -------------------------------------------------------------- */

void _orv_timeout_elem_init(orv_timeout_t *tm, const char *, int)
{
    ORV_ASSERT(orv_layer_is_initted(&orv_timeout_layer));
    memset(tm, 0, sizeof(*tm));
}

void _orv_timeout_elem_uninit(orv_timeout_t *tm, const char *, int)
{
    orv_mutex_lock(&orv_sys_timeout_mutex);
    ORV_ASSERT(!orv_timeout_is_enqueued_lock_held(tm));
    if ((tm->status & ORV_TIMEOUT_RUNNING) && tm->tm_running != nullptr)
        tm->tm_running->tm_initialized = ORV_FALSE;
    memset(&tm->link, 0, sizeof(tm->link));
    tm->status = (tm->status & (ORV_TIMEOUT_RUNNING | ORV_TIMEOUT_HANDED_OFF)) | ORV_TIMEOUT_CANCELLED;
    orv_mutex_unlock(&orv_sys_timeout_mutex);
}

void orv_timeout_elem_uninit_auto(void *tm_arg) { orv_timeout_elem_uninit((orv_timeout_t *)tm_arg); }

orv_bool_t orv_timeout_is_enqueued(orv_timeout_t *tm)
{
    orv_mutex_lock(&orv_sys_timeout_mutex);
    orv_bool_t queued = orv_timeout_is_enqueued_lock_held(tm);
    orv_mutex_unlock(&orv_sys_timeout_mutex);
    return queued;
}

void orv_timeout_elem_debug_sanity(orv_timeout_t *tm)
{
    orv_mutex_lock(&orv_sys_timeout_mutex);
    if (tm->status & 0x0040) {
        ORV_ASSERT(tm->status&0x0010);
        ORV_ASSERT(!(tm->status&0x0080));
    }
    if (tm->status & 0x0080) {
        ORV_ASSERT(!(tm->status&0x0010));
        ORV_ASSERT(!(tm->status&0x0040));
        ORV_ASSERT(tm->link.twe.cur_list);
    }
    orv_mutex_unlock(&orv_sys_timeout_mutex);
}

void _orv_timeout_sanity_check(const char *file, int line)
{
    orv_mutex_lock(&orv_sys_timeout_mutex);
    _orv_timer_wheel_list_sanity(orv_timeout_timer_wheel, file, line);
    orv_mutex_unlock(&orv_sys_timeout_mutex);
}

/* ---- arming ------------------------------------------------------------------ */

/* a + b for valid times (first was asserted, clocks give valid ones), in
 * registers: the arming path's sum through orv_timespec_add went through
 * memory, field by field, and read back whole. A sum past the clock's last
 * instant is held there (as orv_timespec_add_held): a relative "never"
 * wrapped to a time already gone and fired at once. */
static inline orv_timespec_t orv_timeout_sum(orv_timespec_t a, orv_timespec_t b)
{
    orv_timespec_nsec_t nsec = a.ts_nsec + b.ts_nsec;
    orv_timespec_sec_t carry = nsec >= 1000000000 ? 1 : 0;
    orv_uint64_t sec = (orv_uint64_t)a.ts_sec + b.ts_sec + carry;
    if (__builtin_expect(sec > ORV_TIMESPEC_LAST_SEC, 0))
        return orv_timespec_t{ORV_TIMESPEC_LAST_SEC, ORV_TIMESPEC_LAST_NSEC};
    return orv_timespec_t{(orv_timespec_sec_t)sec, carry ? nsec - 1000000000 : nsec};
}

static inline void orv_timeout_store_whole(orv_timespec_t *dst, orv_timespec_t v)
{
    orv_uint64_t whole = std::bit_cast<orv_uint64_t>(v);
    memcpy(dst, &whole, sizeof(whole));
}

/* Inlined into each entry point: the timespecs stay in registers and the
 * kind and grain fold to constants. */
[[gnu::always_inline]] static inline void orv_timeout_arm(void *proc_or_cond, void *arg1, void *arg2,
                                                          orv_timespec_t first, orv_timespec_t interval,
                                                          orv_timeout_flags_t flags, orv_timeout_t *tm,
                                                          orv_timeout_status_t kind, orv_bool_t fine_grain)
{
    ORV_ASSERT(((&first)->ts_nsec < 1000000000));
    if (!fine_grain && !orv_timeout_tw_enable.load(std::memory_order_relaxed))
        fine_grain = ORV_TRUE;
    orv_timespec_t fire_time = first;
    if (!(flags & ORV_TIMEOUT_FLAG_ABSOLUTE)) {
        orv_timespec_t now;
        /* A one-second timeout needs no more than the tick's resolution,
         * and the exact clock is most of the cost of arming one. A
         * fine-grained one a second or more ahead takes the coarse clock
         * plus a tick: never early, late by at most a tick (under 1% of
         * its delay, well inside the dispatch thread's own latency). */
        if (!fine_grain)
            now = orv_timeout_gettime_coarse();
        else if (first.ts_sec >= ORV_TIMEOUT_FINE_COARSE_MIN_SEC)
            now = orv_timeout_gettime_coarse_ceil();
        else
            orv_timeout_gettime(&now);
        fire_time = orv_timeout_sum(now, first);
    }
    orv_thread_ctxid_t ctxid = 0;
    if (kind != ORV_TIMEOUT_COND)
        orv_thread_ctxid_get(&ctxid);

    orv_bool_t kick = ORV_FALSE;
    orv_mutex_lock(&orv_sys_timeout_mutex);
    ORV_ASSERT(!orv_timeout_is_enqueued_lock_held(tm));
    /* Whole-value stores: field by field, the compiler split both values
     * into halves and packed them again into one vector store. */
    orv_timeout_store_whole(&tm->fire_time, fire_time);
    orv_timeout_store_whole(&tm->interval, interval);
    /* A wheel timeout's IN_TW goes in with the rest: one store. */
    tm->status = (tm->status & (ORV_TIMEOUT_RUNNING | ORV_TIMEOUT_HANDED_OFF)) | kind |
                 ((flags & ORV_TIMEOUT_FLAG_PERIODIC) ? (orv_timeout_status_t)ORV_TIMEOUT_PERIODIC : 0u) |
                 (fine_grain ? (orv_timeout_status_t)ORV_TIMEOUT_FINE_GRAIN : (orv_timeout_status_t)ORV_TIMEOUT_IN_TW);
    /* The entry's link is left alone: it may still sit in the pool's queue. */
    if (kind == ORV_TIMEOUT_COND) {
        tm->sched.event.timeout.func = nullptr;
    } else {
        tm->sched.event.timeout.func = (orv_timeout_proc_t)proc_or_cond;
        tm->sched.ctxid = ctxid;
    }
    tm->sched.event.timeout.arg1 = kind == ORV_TIMEOUT_COND ? proc_or_cond : arg1;
    tm->sched.event.timeout.arg2 = arg2;
    if (fine_grain)
        kick = orv_timeout_insert_in_fg_list(tm);
    else
        orv_timeout_place_in_tw(tm, fire_time.ts_sec);
    orv_mutex_unlock(&orv_sys_timeout_mutex);
    if (kick)
        orv_sys_timeout_proc_kick();
}

static void orv_timeout_check_interval(orv_timespec_t interval, orv_timeout_flags_t flags)
{
    if (flags & ORV_TIMEOUT_FLAG_PERIODIC) {
        ORV_ASSERT(((&interval)->ts_nsec < 1000000000));
        ORV_ASSERT((((&interval)->ts_sec != 0) || ((&interval)->ts_nsec != 0)));
    }
}

void orv_timeout_add(orv_timeout_proc_t proc, void *arg1, void *arg2, orv_timespec_t first, orv_timespec_t interval,
                     orv_timeout_flags_t flags, orv_timeout_t *tm)
{
    orv_timeout_check_interval(interval, flags);
    orv_timeout_arm((void *)proc, arg1, arg2, first, interval, flags, tm, 0, ORV_FALSE);
}

void orv_timeout_add_fine_grain(orv_timeout_proc_t proc, void *arg1, void *arg2, orv_timespec_t first,
                                orv_timespec_t interval, orv_timeout_flags_t flags, orv_timeout_t *tm)
{
    orv_timeout_check_interval(interval, flags);
    orv_timeout_arm((void *)proc, arg1, arg2, first, interval, flags, tm, 0, ORV_TRUE);
}

void orv_timeout_cond(orv_cond_t *signal_cond, orv_cond_t *broadcast_cond, orv_timespec_t first,
                      orv_timespec_t interval, orv_timeout_flags_t flags, orv_timeout_t *tm)
{
    orv_timeout_arm(signal_cond, nullptr, broadcast_cond, first, interval, flags, tm, ORV_TIMEOUT_COND, ORV_FALSE);
}

void orv_timeout_cond_fine_grain(orv_cond_t *signal_cond, orv_cond_t *broadcast_cond, orv_timespec_t first,
                                 orv_timespec_t interval, orv_timeout_flags_t flags, orv_timeout_t *tm)
{
    orv_timeout_arm(signal_cond, nullptr, broadcast_cond, first, interval, flags, tm, ORV_TIMEOUT_COND, ORV_TRUE);
}

/* ---- control ------------------------------------------------------------------- */

/* Engine lock held; releases it. */
[[gnu::noinline]] static void orv_timeout_cancel_locked(orv_timeout_t *tm, orv_bool_t noblock)
{
    tm->status = (orv_timeout_dequeue(tm) & ~ORV_TIMEOUT_REFIRE) | ORV_TIMEOUT_CANCELLED;
    if ((tm->status & ORV_TIMEOUT_HANDED_OFF) && orv_sched_timeout_del(&tm->sched))
        tm->status &= ~ORV_TIMEOUT_HANDED_OFF;
    /* Still handed off: a worker has taken the entry and will see the
     * cancellation as soon as it gets the engine lock. */
    for (;;) {
        bool wait = (tm->status & ORV_TIMEOUT_HANDED_OFF) || (!noblock && orv_timeout_running_elsewhere(tm));
        if (!wait)
            break;
        orv_timeout_cancel_waiting++;
        orv_cond_wait(&orv_sys_timeout_cancel_cond, &orv_sys_timeout_mutex);
        orv_timeout_cancel_waiting--;
    }
    orv_mutex_unlock(&orv_sys_timeout_mutex);
}

/* The usual cancel, of a deadline waiting on the wheel, neither handed to
 * the pool nor running, with no batch being fired: unlinked and marked in
 * place, in a frame that keeps only the element across the lock call. */
static inline void orv_timeout_cancel_internal(orv_timeout_t *tm, orv_bool_t noblock)
{
    orv_mutex_lock(&orv_sys_timeout_mutex);
    orv_timeout_status_t status = tm->status;
    constexpr orv_timeout_status_t fast_mask =
        ORV_TIMEOUT_IN_TW | ORV_TIMEOUT_IN_FG_LIST | ORV_TIMEOUT_HANDED_OFF | ORV_TIMEOUT_RUNNING;
    if (__builtin_expect((status & fast_mask) == ORV_TIMEOUT_IN_TW && orv_timeout_num_simul_timeouts == 0, 1)) {
        (void)orv_timer_wheel_remove(orv_timeout_timer_wheel, &tm->link.twe);
        tm->status = (status & ~(orv_timeout_status_t)(ORV_TIMEOUT_IN_TW | ORV_TIMEOUT_REFIRE)) | ORV_TIMEOUT_CANCELLED;
        orv_mutex_unlock(&orv_sys_timeout_mutex);
        return;
    }
    orv_timeout_cancel_locked(tm, noblock);
}

void orv_timeout_cancel(orv_timeout_t *tm) { orv_timeout_cancel_internal(tm, ORV_FALSE); }

void orv_timeout_cancel_noblock(orv_timeout_t *tm) { orv_timeout_cancel_internal(tm, ORV_TRUE); }

void orv_timeout_fire_asap(orv_timeout_t *tm)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    orv_bool_t kick = ORV_FALSE;
    orv_mutex_lock(&orv_sys_timeout_mutex);
    if (orv_timeout_is_enqueued_lock_held(tm) && orv_timeout_time_cmp(&tm->fire_time, &now) > 0) {
        if (tm->status & ORV_TIMEOUT_IN_TW) {
            (void)orv_timer_wheel_remove(orv_timeout_timer_wheel, &tm->link.twe);
            tm->status = (tm->status & ~ORV_TIMEOUT_IN_TW) | ORV_TIMEOUT_FINE_GRAIN;
        } else {
            orv_timeout_remove_from_fg_list(tm);
        }
        tm->fire_time = now;
        kick = orv_timeout_insert_in_fg_list(tm);
    }
    orv_mutex_unlock(&orv_sys_timeout_mutex);
    if (kick)
        orv_sys_timeout_proc_kick();
}

orv_timeout_t *orv_timeout_fg_list_first(void)
{
    orv_mutex_lock(&orv_sys_timeout_mutex);
    orv_timeout_t *first = orv_timeout_fg_list_first_cached;
    orv_mutex_unlock(&orv_sys_timeout_mutex);
    return first;
}

void orv_timeout_tw_enable_set(orv_bool_t tw_enable)
{
    orv_timeout_tw_enable.store(tw_enable ? ORV_TRUE : ORV_FALSE, std::memory_order_relaxed);
}

/* ---- start and stop ---------------------------------------------------------------- */

static void orv_timeout_stop_dispatch_thread(void *)
{
    orv_thread_group_want_shutdown(&orv_timeout_threadgroup);
    orv_sys_timeout_proc_kick();
    orv_thread_group_wait_done(&orv_timeout_threadgroup);
}

static orv_status_t orv_timeout_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_timeout_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_timeout_shutdown_list;
    orv_timeout_kick_pending = ORV_FALSE;
    orv_timeout_wake_by_known = ORV_FALSE;
    st = orv_layer_start_on(sl, orv_sched_trace_init, orv_sched_trace_shutdown);
    if (st == ORV_OK) {
        orv_timeout_fg_list_first_cached = nullptr;
        orv_timeout_fg_seq = 0;
        orv_timeout_num_simul_timeouts = 0;
        orv_timeout_cancel_waiting = 0;
        st = orv_timer_wheel_create(offsetof(orv_timeout_t, link.twe), 1, 64, 2048, 10, 0, orv_timeout_tw_proc,
                                    nullptr, &orv_timeout_timer_wheel);
    }
    if (st == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_timer_wheel_destroy_auto, orv_timeout_timer_wheel);
    if (st == ORV_OK)
        st = orv_mutex_init_on_shutdown_list(&orv_sys_timeout_mutex, sl);
    if (st == ORV_OK)
        st = orv_sys_timeout_kick_init(sl);
    if (st == ORV_OK)
        st = orv_mutex_init_on_shutdown_list(&orv_timeout_shutdown_lock, sl);
    if (st == ORV_OK)
        st = orv_cond_init_on_shutdown_list(&orv_sys_timeout_cancel_cond, sl);
    if (st == ORV_OK)
        st = orv_thread_group_init_on_shutdown_list(&orv_timeout_threadgroup, sl);
    if (st == ORV_OK) {
        st = orv_thread_create("korvfs_dispatch", orv_sys_timeout_proc, nullptr, nullptr);
        if (st == ORV_OK) {
            orv_thread_group_created(&orv_timeout_threadgroup);
            orv_thread_group_wait_running(&orv_timeout_threadgroup);
            st = orv_shutdown_proc(sl, nullptr, orv_timeout_stop_dispatch_thread, nullptr);
        }
    }
    if (st == ORV_OK) {
        st = orv_sched_init_on_shutdown_list(sl);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orvfs: timeout: could not initialize scheduler: ~E\n", st);
    }
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_timeout_shutdown_list = nullptr;
    }
    return st;
}

static void orv_timeout_real_shutdown(void)
{
    orv_shutdown_list_run(orv_timeout_shutdown_list, 0);
    orv_timeout_shutdown_list = nullptr;
}

orv_status_t orv_timeout_init(void) { return orv_layer_init(&orv_timeout_layer); }

orv_status_t orv_timeout_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_timeout_layer, sl);
}

void orv_timeout_shutdown(void) { orv_layer_shutdown(&orv_timeout_layer); }

void orv_timeout_shutdown_auto(void *) { orv_timeout_shutdown(); }

orv_bool_t orv_timeout_check_initted(void) { return orv_layer_check_initted(&orv_timeout_layer); }

/* ---- shutdown lists under a time limit ----------------------------------------------- */

struct orv_timeout_shutdown_limit {
    const char *list_name;
    orv_bool_t panic_flag;
};

static void orv_timeout_shutdown_limit_proc(orv_timeout_t *tm, void *arg1, void *)
{
    auto *limit = (orv_timeout_shutdown_limit *)arg1;
    orv_mutex_lock(&orv_timeout_shutdown_lock);
    if (!(tm->status & ORV_TIMEOUT_CANCELLED)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orvfs: timeout: shutdown_list %s exceeded its max_run_time at ~S\n",
                limit->list_name, nullptr);
        orv_trace_flush_all();
        if (limit->panic_flag)
            orv_panic("orv: shutdown list exceeded max_run_time");
        orv_emergency_exit("orv", "shutdown list exceeded max_run_time", ORV_TRUE);
    }
    orv_mutex_unlock(&orv_timeout_shutdown_lock);
}

void _orv_shutdown_list_run_with_timeout(orv_shutdown_list_t *list, int verbose_flag, orv_bool_t panic_flag,
                                         const orv_timespec_t *max_run_time, const char *list_name,
                                         const char *file, int line)
{
    if (max_run_time == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orvfs: timeout: shutdown list %s (~p / %s:%d) invoked orv_shutdown_list_run_with_timeout() with "
                "NULL timeout at ~S\n",
                list_name, list, file, line, nullptr);
        orv_shutdown_list_run(list, verbose_flag);
        return;
    }
    orv_status_t st = orv_timeout_init();
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orvfs: timeout: shutdown list %s (~p / %s:%d) orv_shutdown_list_run_with_timeout() could not init "
                "timeout module: ~E\n",
                list_name, list, file, line, st);
        orv_trace_flush_all();
        orv_panic("_orv_shutdown_list_run_with_timeout(): timeout module not initialized");
    }
    orv_timeout_shutdown_limit limit = {list_name, panic_flag};
    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    orv_timeout_add(orv_timeout_shutdown_limit_proc, &limit, nullptr, *max_run_time, orv_timespec_t{0, 0}, 0, &tm);
    orv_shutdown_list_run(list, verbose_flag);
    /* Under the limit's lock the cancel must not wait: a procedure that
     * has just started waits for that lock, and would wait forever. It
     * finds the timeout cancelled once it has the lock; the blocking
     * cancel after the release waits for it to return. */
    orv_mutex_lock(&orv_timeout_shutdown_lock);
    orv_timeout_cancel_noblock(&tm);
    orv_mutex_unlock(&orv_timeout_shutdown_lock);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
    orv_timeout_shutdown();
}
