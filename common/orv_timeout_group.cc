/*
 * Timeout groups; see common/orv_timeout_group.h for the invariants.
 *
 * Members whose storage belongs to the group come from
 * orv_timeout_group_freelist; so do each group's base element (the skip
 * list's head) and its end sentinel.
 */
#include "common/orv_timeout_group.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_aatree.h"
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_random.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"

typedef orv_timeout_group_timeout_t orv_tg_member_t;

orv_freelist_t *orv_timeout_group_freelist;
static size_t orv_timeout_group__fl_initial = 0;
static orv_shutdown_list_t *orv_timeout_group_shutdown_list;

static const orv_timespec_t orv_timeout_group_end_time = {4294967295u, 0};

static orv_status_t orv_timeout_group_real_init(void);
static void orv_timeout_group_real_shutdown(void);

static orv_layer_t orv_timeout_group_layer =
    ORV_LAYER_INITIALIZER("orv_timeout_group_init", "orv_timeout_group_shutdown", orv_timeout_group_real_init,
                          orv_timeout_group_real_shutdown, orv_timeout_group_shutdown_auto);

static orv_tg_member_t *orv_tg_member_of(orv_skiplist_holder_t *holder)
{
    return (orv_tg_member_t *)((char *)holder - offsetof(orv_tg_member_t, sl_holder));
}

static orv_tg_member_t *orv_tg_base(orv_timeout_group_t *g) { return orv_tg_member_of(g->skiplist.base); }

static orv_tg_member_t *orv_tg_first(orv_timeout_group_t *g)
{
    orv_skiplist_holder_t *h;
    orv_skiplist_get_first_elem(&g->skiplist, &h);
    return h == nullptr ? nullptr : orv_tg_member_of(h);
}

static orv_status_t orv_tg_cmp(const void *a, const void *b, int *result)
{
    *result = orv_aatree_orv_timespec_t_compare(&((const orv_tg_member_t *)a)->expire_time,
                                                &((const orv_tg_member_t *)b)->expire_time);
    return ORV_OK;
}

static void orv_tg_member_put(orv_tg_member_t *m)
{
    if (!(m->status & ORV_TIMEOUT_GROUP_CALLER_OWNED))
        orv_freelist_put(orv_timeout_group_freelist, m);
}

/* The skip list's clean procedure at destroy: the base and the sentinel. */
static void orv_tg_holder_clean(orv_skiplist_holder_t *holder) { orv_tg_member_put(orv_tg_member_of(holder)); }

static orv_tg_member_t **orv_tg_chain(orv_timeout_group_t *g, orv_timeout_group_handle_t hand)
{
    return &g->hash[hand & (ORV_TIMEOUT_GROUP_HASH_SIZE - 1)];
}

/* The member with that handle; the sentinel (handle 0) is not one. */
static orv_tg_member_t *orv_tg_find(orv_timeout_group_t *g, orv_timeout_group_handle_t hand)
{
    if (hand == 0)
        return nullptr;
    for (orv_tg_member_t *m = *orv_tg_chain(g, hand); m != nullptr; m = m->next)
        if (m->hand == hand)
            return m;
    return nullptr;
}

/* ---- arming and removing (group lock held) ------------------------------- */

static void orv_timeout_group_proc(orv_timeout_t *tm, void *arg1, void *arg2);

/* The engine timeout follows the first member. Cancelling without waiting
 * is enough: a pass already running waits for the group lock and finds
 * the list as it is now. */
static void orv_tg_reschedule(orv_timeout_group_t *g)
{
    orv_timeout_cancel_noblock(&g->timeout);
    orv_tg_member_t *first = orv_tg_first(g);
    if (first->expire_time.ts_sec != orv_timeout_group_end_time.ts_sec)
        orv_timeout_add_fine_grain(orv_timeout_group_proc, g, nullptr, first->expire_time, orv_timespec_t{0, 0},
                                   ORV_TIMEOUT_FLAG_ABSOLUTE, &g->timeout);
}

static orv_status_t _orv_timeout_group_add(orv_timeout_group_t *g, orv_tg_member_t *m, orv_timespec_t timeout_time,
                                           orv_timeout_group_flags_t flags)
{
    if (!orv_layer_is_initted(&orv_timeout_group_layer))
        return ORV_E_NOT_INITTED;
    m->expire_time = timeout_time;
    if (!(flags & ORV_TIMEOUT_GROUP_FLAG_ABSOLUTE)) {
        orv_timeout_gettime(&m->expire_time);
        orv_timespec_add_held(&m->expire_time, &timeout_time);
        /* Held before the end sentinel too: a member after it would never
         * be reached by destroy's walk, and never cleaned. */
        if (orv_aatree_orv_timespec_t_compare(&m->expire_time, &orv_timeout_group_end_time) >= 0)
            m->expire_time = orv_timespec_t{orv_timeout_group_end_time.ts_sec - 1, ORV_TIMESPEC_LAST_NSEC};
    }
    if (flags & ORV_TIMEOUT_GROUP_FLAG_PERIODIC) {
        m->interval_time = timeout_time;
        m->status |= ORV_TIMEOUT_GROUP_PERIODIC;
    }
    orv_thread_ctxid_get(&m->ctxid);
    m->sl_holder.level = m->sl_holder_levels;
    orv_tg_member_t *first = orv_tg_first(g);
    orv_status_t st;
    if (first == nullptr || orv_aatree_orv_timespec_t_compare(&first->expire_time, &m->expire_time) < 0)
        st = orv_skiplist_insert_end(&g->skiplist, m, &m->sl_holder);
    else
        st = orv_skiplist_insert_begin(&g->skiplist, m, &m->sl_holder);
    if (st == ORV_OK && orv_tg_first(g) == m)
        orv_tg_reschedule(g);
    return st;
}

static void _orv_timeout_group_remove(orv_timeout_group_t *g, orv_tg_member_t *m)
{
    orv_skiplist_remove(&g->skiplist, &m->sl_holder);
    orv_tg_member_t **pp = orv_tg_chain(g, m->hand);
    while (*pp != nullptr && *pp != m)
        pp = &(*pp)->next;
    if (*pp == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "timeout_group: error removing timeout from hash: ~E\n",
                (orv_status_t)ORV_E_NOT_FOUND);
        orv_panic("timeout_group: internal remove got error removing timeout from hash\n");
    }
    *pp = m->next;
    m->next = nullptr;
    orv_tg_member_put(m);
}

/* Takes a member from the caller or the freelist, gives it the next
 * handle and puts it on its hash chain. */
static orv_tg_member_t *orv_tg_member_take(orv_timeout_group_t *g, orv_tg_member_t *timeout, void *arg1, void *arg2)
{
    orv_tg_member_t *m = timeout;
    if (m == nullptr) {
        m = (orv_tg_member_t *)orv_freelist_get(orv_timeout_group_freelist);
        if (m == nullptr)
            return nullptr;
    }
    memset(m, 0, sizeof(*m));
    m->status = timeout != nullptr ? (orv_uint32_t)ORV_TIMEOUT_GROUP_CALLER_OWNED : 0u;
    m->arg1 = arg1;
    m->arg2 = arg2;
    m->hand = g->cur_hand++;
    orv_tg_member_t **chain = orv_tg_chain(g, m->hand);
    m->next = *chain;
    *chain = m;
    return m;
}

/* ---- the group's engine timeout --------------------------------------------- */

static void orv_timeout_group_proc(orv_timeout_t *, void *arg1, void *)
{
    auto *g = (orv_timeout_group_t *)arg1;
    orv_mutex_lock(&g->mutex);
    while (!(orv_tg_base(g)->status & ORV_TIMEOUT_GROUP_DESTROYED)) {
        orv_tg_member_t *m = orv_tg_first(g);
        orv_timespec_t due;
        orv_timeout_gettime(&due);
        /* Held: a wrapped sum left every member not yet due, and the
         * group's timeout, re-armed at the first's passed expiry, came
         * back at once for ever. The end sentinel (handle 0) is never
         * due, however far the tolerance reaches. */
        orv_timespec_add_held(&due, &g->tolerance);
        if (m->hand == 0 || orv_aatree_orv_timespec_t_compare(&m->expire_time, &due) > 0) {
            orv_tg_reschedule(g);
            break;
        }
        void *a1 = m->arg1, *a2 = m->arg2;
        orv_thread_ctxid_t ctxid = m->ctxid;
        if (!(m->status & ORV_TIMEOUT_GROUP_PERIODIC)) {
            _orv_timeout_group_remove(g, m);
        } else {
            orv_skiplist_remove(&g->skiplist, &m->sl_holder);
            orv_status_t st = _orv_timeout_group_add(g, m, m->interval_time, ORV_TIMEOUT_GROUP_FLAG_PERIODIC);
            if (st != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "timeout_group: error rescheduling periodic timeout: ~E\n", st);
        }
        orv_thread_ctxid_set(ctxid);
        orv_mutex_unlock(&g->mutex);
        g->timeout_func(a1, a2);
        orv_mutex_lock(&g->mutex);
    }
    orv_mutex_unlock(&g->mutex);
}

/* ---- the interface ------------------------------------------------------------- */

orv_status_t orv_timeout_group_create(orv_timeout_group_proc_t timeout_func, orv_timeout_group_proc_t clean_func,
                                      void *rock1, void *rock2, orv_timespec_t tolerance, orv_timeout_group_t *hand)
{
    if (!orv_layer_is_initted(&orv_timeout_group_layer))
        return ORV_E_NOT_INITTED;
    memset(hand, 0, sizeof(*hand));
    orv_timeout_elem_init(&hand->timeout);
    auto *base = (orv_tg_member_t *)orv_freelist_get(orv_timeout_group_freelist);
    if (base == nullptr)
        return ORV_E_NOMEM;
    memset(base, 0, sizeof(*base));
    base->arg1 = rock1;
    base->arg2 = rock2;
    base->sl_holder.level = base->sl_holder_levels;
    orv_status_t st = orv_skiplist_create(&hand->skiplist, ORV_TIMEOUT_GROUP_LEVELS, &base->sl_holder, orv_tg_cmp,
                                          orv_tg_cmp, orv_tg_holder_clean, 0);
    if (st != ORV_OK) {
        orv_freelist_put(orv_timeout_group_freelist, base);
        return st;
    }
    hand->timeout_func = timeout_func;
    hand->clean_func = clean_func;
    hand->tolerance = tolerance;
    hand->cur_hand = 0;
    st = _orv_mutex_init(&hand->mutex, "&hand->mutex", ORV_FALSE, 0, ORV_FILE_LINE);
    if (st == ORV_OK) {
        orv_mutex_lock(&hand->mutex);
        orv_tg_member_t *end = orv_tg_member_take(hand, nullptr, nullptr, nullptr);
        st = end == nullptr ? ORV_E_NOMEM
                            : _orv_timeout_group_add(hand, end, orv_timeout_group_end_time, ORV_TIMEOUT_GROUP_FLAG_ABSOLUTE);
        orv_mutex_unlock(&hand->mutex);
        if (st != ORV_OK)
            _orv_mutex_destroy(&hand->mutex, "&hand->mutex", ORV_FILE_LINE);
    }
    if (st != ORV_OK) {
        /* The sentinel, if it got in, goes back with the base. */
        orv_skiplist_destroy(&hand->skiplist);
        orv_timeout_elem_uninit(&hand->timeout);
    }
    return st;
}

orv_status_t orv_timeout_group_add(void *arg1, void *arg2, orv_timespec_t timeout_time,
                                   orv_timeout_group_flags_t flags, orv_timeout_group_timeout_t *timeout,
                                   orv_timeout_group_t *hand, orv_timeout_group_handle_t *to_hand)
{
    if (!orv_layer_is_initted(&orv_timeout_group_layer))
        return ORV_E_NOT_INITTED;
    if ((flags & ORV_TIMEOUT_GROUP_FLAG_ABSOLUTE) && (flags & ORV_TIMEOUT_GROUP_FLAG_PERIODIC))
        return ORV_E_INVAL;
    if (timeout_time.ts_nsec >= 1000000000)
        return ORV_E_BAD_TIMESPEC;
    orv_mutex_lock(&hand->mutex);
    orv_tg_member_t *m = orv_tg_member_take(hand, timeout, arg1, arg2);
    orv_status_t st = m == nullptr ? ORV_E_NOMEM : _orv_timeout_group_add(hand, m, timeout_time, flags);
    if (m != nullptr && st != ORV_OK) {
        /* Not in the list: only the hash chain holds it. */
        orv_tg_member_t **pp = orv_tg_chain(hand, m->hand);
        while (*pp != m)
            pp = &(*pp)->next;
        *pp = m->next;
        orv_tg_member_put(m);
    } else if (m != nullptr && to_hand != nullptr) {
        *to_hand = m->hand;
    }
    orv_mutex_unlock(&hand->mutex);
    return st;
}

orv_status_t orv_timeout_group_renew(orv_timeout_group_handle_t to_hand, orv_timespec_t timeout_time,
                                     orv_timeout_group_flags_t flags, orv_timeout_group_t *hand)
{
    if (!orv_layer_is_initted(&orv_timeout_group_layer))
        return ORV_E_NOT_INITTED;
    if (timeout_time.ts_nsec >= 1000000000)
        return ORV_E_BAD_TIMESPEC;
    orv_mutex_lock(&hand->mutex);
    orv_tg_member_t *m = orv_tg_find(hand, to_hand);
    orv_status_t st = ORV_E_NOT_FOUND;
    if (m != nullptr) {
        orv_skiplist_remove(&hand->skiplist, &m->sl_holder);
        m->status &= ~ORV_TIMEOUT_GROUP_PERIODIC;
        st = _orv_timeout_group_add(hand, m, timeout_time, flags);
        if (st != ORV_OK)
            _orv_timeout_group_remove(hand, m);
    }
    orv_mutex_unlock(&hand->mutex);
    return st;
}

orv_status_t orv_timeout_group_remove(orv_timeout_group_handle_t to_hand, orv_timeout_group_t *hand)
{
    if (!orv_layer_is_initted(&orv_timeout_group_layer))
        return ORV_E_NOT_INITTED;
    orv_mutex_lock(&hand->mutex);
    orv_tg_member_t *m = orv_tg_find(hand, to_hand);
    if (m != nullptr)
        _orv_timeout_group_remove(hand, m);
    orv_mutex_unlock(&hand->mutex);
    return m != nullptr ? ORV_OK : ORV_E_NOT_FOUND;
}

void orv_timeout_group_destroy(orv_timeout_group_t *hand)
{
    orv_mutex_lock(&hand->mutex);
    for (orv_tg_member_t *m; (m = orv_tg_first(hand)) != nullptr && m->hand != 0;) {
        orv_skiplist_remove(&hand->skiplist, &m->sl_holder);
        if (hand->clean_func != nullptr) {
            m->status |= ORV_TIMEOUT_GROUP_CLEANING;
            hand->clean_func(m->arg1, m->arg2);
            m->status &= ~ORV_TIMEOUT_GROUP_CLEANING;
        }
        orv_tg_member_put(m);
    }
    orv_timeout_cancel_noblock(&hand->timeout);
    orv_tg_base(hand)->status |= ORV_TIMEOUT_GROUP_DESTROYED;
    orv_mutex_unlock(&hand->mutex);
    orv_timeout_cancel(&hand->timeout);
    orv_timeout_elem_uninit(&hand->timeout);
    _orv_mutex_destroy(&hand->mutex, "&hand->mutex", ORV_FILE_LINE);
    orv_skiplist_destroy(&hand->skiplist);
}

void orv_timeout_group_destroy_auto(void *hand) { orv_timeout_group_destroy((orv_timeout_group_t *)hand); }

/* ---- start and stop ----------------------------------------------------------------- */

/* A failure to start a needed module is logged with its name. */
static orv_status_t orv_timeout_group_start_on(orv_shutdown_list_t *sl, orv_status_t (*init)(void),
                                               void (*stop)(void), const char *what)
{
    orv_status_t st = orv_layer_start_on(sl, init, stop);
    if (st != ORV_OK && what != nullptr)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "timeout_group: could not initialize the %s module: ~E\n", what, st);
    return st;
}

static orv_status_t orv_timeout_group_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_timeout_group_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_timeout_group_shutdown_list;
    st = orv_timeout_group_start_on(sl, orv_skiplist_init, orv_skiplist_shutdown, nullptr);
    if (st == ORV_OK) {
        st = orv_freelist_create(0, sizeof(orv_tg_member_t), orv_timeout_group__fl_initial,
                                 orv_timeout_group__fl_initial, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr,
                                 offsetof(orv_tg_member_t, next), &orv_timeout_group_freelist);
        if (st != ORV_OK) {
            st = ORV_E_NOMEM;
        } else {
            st = orv_shutdown_freelist(sl, nullptr, &orv_timeout_group_freelist);
            if (st != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "timeout_group: could not initialize auto-shutdown of lock_timeout freelist: ~E\n", st);
        }
    }
    if (st == ORV_OK)
        st = orv_timeout_group_start_on(sl, orv_thread_ctxid_init, orv_thread_ctxid_shutdown, "thread_ctxid");
    if (st == ORV_OK) {
        st = orv_timeout_init_on_shutdown_list(sl);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "timeout_group: could not initialize the timeout module: ~E\n", st);
    }
    if (st == ORV_OK)
        st = orv_timeout_group_start_on(sl, orv_random_init, orv_random_shutdown, "random");
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_timeout_group_shutdown_list = nullptr;
    }
    return st;
}

static void orv_timeout_group_real_shutdown(void)
{
    orv_shutdown_list_run(orv_timeout_group_shutdown_list, 0);
    orv_timeout_group_shutdown_list = nullptr;
}

orv_status_t orv_timeout_group_init(void) { return orv_layer_init(&orv_timeout_group_layer); }

orv_status_t orv_timeout_group_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_timeout_group_layer, sl);
}

void orv_timeout_group_shutdown(void) { orv_layer_shutdown(&orv_timeout_group_layer); }

void orv_timeout_group_shutdown_auto(void *) { orv_timeout_group_shutdown(); }

orv_bool_t orv_timeout_group_check_initted(void) { return orv_layer_check_initted(&orv_timeout_group_layer); }
