/*
 * Storage-manager byte-range locks: conflict test, granted lists, waiting
 * queues with deadlock detection, owner merge and range removal, timers
 * and the delivery of asynchronous grants.
 */
#include "storage/sm/common/orv_sm_range_lock.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_group.h"
#include "debug/orv_debug_data.h"
#include "net/orv_sock_sys.h"
#include "net/orv_sock.h"

// Grants, queues and releases byte-range locks, kept per object in a caller's handle. An object
// has a start-ordered list of granted locks behind a sentinel, and a granted lock heads a
// time-ordered chain of the requests waiting on it; waiting requests are also keyed by owner in
// the handle's block table for the deadlock walk. Acquire inserts an entry or queues it. Release,
// expiry and merging detach waiters and pass them to wake_up, which grants, requeues or ends them.
// The handle's mutex guards this state; timer records have their own mutex, taken after it.
typedef struct orv_sm_range_lock_block_data_s orv_sm_range_lock_block_data_t;

// One lock or request, in one of two roles. Granted: parent is the previous list entry and blocked
// heads its waiters. Waiting: parent is the granted lock it waits on and blocked the next waiter
// in time order. As next serves both roles, a request must leave the block table before it enters
// the list.
struct orv_sm_range_lock_ent_s {
    orv_sm_range_lock_id_t id;
    // Id of the timer that covers this entry, 0 for none. Entries split from one lock share it.
    orv_sm_range_lock_id_t unique_id;
    orv_timespec_t req_time;
    orv_uint8_t lock_type;
    // end is inclusive. Length 0 stands for an open end and stays 0 when the front is trimmed.
    orv_uint64_t start, end, length;
    orv_sm_range_lock_ent_t *blocked;
    orv_sm_range_lock_ent_t *parent;
    orv_sm_range_lock_ent_t *next; /* granted: list; waiting: block-table chain */
    orv_sm_range_lock_release_cb_t release_cb;
    void *rock_rcb1, *rock_rcb2;
    orv_sm_range_lock_desc_t *conflict_desc;
    // Set while the request waits; complete clears it.
    orv_sm_range_lock_block_data_t *block_data;
};

// The locks of one object. It is created by the first acquire and destroyed when it has neither
// granted locks nor counted waiters, or with its handle.
struct orv_sm_range_lock_obj_s {
    // Broadcast when requests leave the block table, for an obj_destroy that waits for blk_locks
    // to reach 0.
    orv_cond_t cond;
    orv_stor_obj_id_t obj_id;
    orv_sm_range_lock_handle_t *handle;
    // The sentinel; real locks start at locks->next. Null once obj_destroy has emptied the object.
    orv_sm_range_lock_ent_t *locks;
    orv_sm_range_lock_obj_t *next;
    // Scratch entry that stands for the range being released, so that a release allocates just
    // when it splits a lock.
    orv_sm_range_lock_ent_t unlock_ent;
    // blk_locks counts the requests in the block table, including one that has ended but whose
    // sleeping caller has not left yet.
    orv_uint16_t man_locks, adv_locks, blk_locks;
};

// What it takes to finish a waiting request. A sleeping caller frees it in acquire; with a closure
// launch_callback does.
struct orv_sm_range_lock_block_data_s {
    orv_sm_range_lock_grant_closure_t grant_closure;
    void *data1, *data2;
    orv_sock_alt_dispatch_data_t *alt_dispatch_data;
    orv_sm_range_lock_ent_t *new_lock;
    orv_sm_range_lock_obj_t *obj;
    orv_sm_range_lock_handle_t *handle; /* the launch step finds obj again through these */
    orv_stor_obj_id_t obj_id;
    orv_cond_t cond;
    // ORV_E_SM_WOULD_BLOCK until complete writes the result.
    orv_status_t status;
    orv_sm_range_lock_id_t returned_id;
    orv_uint32_t timeout, block_timeout;
};

// A running timer, found by unique_id in timeout_table. It names its object by id, since the
// object may be gone when it fires.
typedef struct orv_sm_range_lock_timeout_s {
    orv_sm_range_lock_handle_t *handle;
    orv_stor_obj_id_t obj_id;
    orv_sm_range_lock_id_t unique_id;
    orv_uint32_t refresh_time;
    // Number of entries that share the timer; a split adds one, and the record goes with the last.
    orv_uint32_t ref_count;
    orv_timeout_group_handle_t group_timeout;
    struct orv_sm_range_lock_timeout_s *extranext;
} orv_sm_range_lock_timeout_t;

/* The kernel client core presets it before any range lock exists. */
orv_freelist_params_t orv_sm_range_lock_ent_freelist_params = {128, 0, 2};

namespace {

constexpr orv_uint32_t TIMEOUT_CHAINS = 101;
constexpr orv_uint64_t END_MAX = ~(orv_uint64_t)0;

orv_freelist_t *ent_freelist, *timeout_freelist, *obj_freelist, *block_freelist;
// A reference, so values preset before the module starts are the ones the freelist is created
// with.
orv_freelist_params_t &ent_params = orv_sm_range_lock_ent_freelist_params;
orv_freelist_params_t timeout_params = {50, 10, 2}, obj_params = {1024, 64, 2},
                      block_params = {50, 10, 2};
// Guards timeout_table, its records and timeout_next_id. It may be taken with a handle's mutex
// held, so a handle's mutex must not be taken inside it.
orv_mutex_t timeout_mutex;
orv_sm_range_lock_timeout_t *timeout_table[TIMEOUT_CHAINS];
orv_sm_range_lock_id_t timeout_next_id; /* under timeout_mutex; skips 0 */
orv_timeout_group_t timeout_group;
// Guards the statistics alone and is held for short stretches, also inside a handle's mutex.
orv_mutex_t opstat_lock;
orv_shutdown_list_t *module_sl;

void err(const char *what, orv_status_t rc) { orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "sm_range_lock: %s (~E)\n", what, rc); }

/* ---- entries ---- */

bool is_whole(const orv_sm_range_lock_ent_t *e) { return e->start == 0 && e->length == 0; }

// Start 100 with length 50 gives end 149. Length 0, or a sum that wraps past the top, gives
// END_MAX, while length is kept as passed.
void set_range(orv_sm_range_lock_ent_t *e, orv_uint64_t start, orv_uint64_t length)
{
    e->start = start;
    e->length = length;
    e->end = (length == 0 || start + length - 1 < start) ? END_MAX : start + length - 1;
}

orv_sm_range_lock_ent_t *ent_alloc(void)
{
    auto *e = (orv_sm_range_lock_ent_t *)orv_freelist_get(ent_freelist);
    if (e != nullptr)
        memset(e, 0, sizeof(*e));
    return e;
}

// Goes with each insert into and unlink from the granted list, so both counters are 0 when the
// list is empty, as obj_destroy asserts.
void count(orv_sm_range_lock_obj_t *obj, const orv_sm_range_lock_ent_t *e, int by)
{
    if (e->lock_type & ORV_SM_RANGE_LOCK_TYPE_MANDATORY)
        obj->man_locks = (orv_uint16_t)(obj->man_locks + by);
    else
        obj->adv_locks = (orv_uint16_t)(obj->adv_locks + by);
}

void describe(const orv_sm_range_lock_ent_t *e, orv_sm_range_lock_desc_t *d)
{
    d->start = e->start;
    d->length = e->length;
    d->lock_type = e->lock_type;
    d->lock_id = e->id;
    d->unique_id = e->unique_id;
}

/* ---- timers ---- */

orv_sm_range_lock_timeout_t **timeout_slot(orv_sm_range_lock_id_t id)
{
    // Yields the link that points at the record, or the null link that ends its chain, so one
    // search serves lookup, append and unlink. Needs timeout_mutex.
    orv_sm_range_lock_timeout_t **pp = &timeout_table[(orv_uint32_t)id % TIMEOUT_CHAINS];
    while (*pp != nullptr && (*pp)->unique_id != id)
        pp = &(*pp)->extranext;
    return pp;
}

void fire_proc(void *arg1, void *);

// Starts a timer of secs seconds for obj with one reference and hands back its id. On failure
// nothing stays registered and id_out is untouched.
orv_status_t timeout_add(orv_sm_range_lock_obj_t *obj, orv_uint32_t secs, orv_sm_range_lock_id_t *id_out)
{
    auto *t = (orv_sm_range_lock_timeout_t *)orv_freelist_get(timeout_freelist);
    if (t == nullptr) {
        err("could not get new timeout structure", ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    orv_mutex_lock(&timeout_mutex);
    // 0 means no timer, so a counter that wraps goes on at 1.
    if (++timeout_next_id == 0)
        timeout_next_id = 1;
    t->handle = obj->handle;
    t->obj_id = obj->obj_id;
    t->unique_id = timeout_next_id;
    t->refresh_time = secs;
    t->ref_count = 1;
    t->extranext = nullptr;
    /* The group is given the timer's id, not the record: a firing finds
     * the record through the table or not at all. */
    orv_status_t rc = orv_timeout_group_add((void *)(uintptr_t)t->unique_id, nullptr, orv_timespec_t{secs, 0}, 0,
                                            nullptr, &timeout_group, &t->group_timeout);
    // The record is not in the table yet, so returning it to the freelist is the whole undo.
    if (rc != ORV_OK) {
        orv_mutex_unlock(&timeout_mutex);
        err("Could not add timeout", rc);
        orv_freelist_put(timeout_freelist, t);
        return rc;
    }
    *timeout_slot(t->unique_id) = t;
    *id_out = t->unique_id;
    orv_mutex_unlock(&timeout_mutex);
    return ORV_OK;
}

// For the second entry that a split creates with the same timer id.
void timeout_inc_ref(orv_sm_range_lock_id_t id)
{
    if (id == 0)
        return;
    orv_mutex_lock(&timeout_mutex);
    orv_sm_range_lock_timeout_t *t = *timeout_slot(id);
    if (t != nullptr)
        t->ref_count++;
    orv_mutex_unlock(&timeout_mutex);
    /* A record that already fired is gone; its entries are being killed. */
}

// Gives up one entry's share of a timer. Id 0 is ignored, and so is an id whose record is gone: a
// firing takes the record out before it turns to the entries.
void timeout_drop(orv_sm_range_lock_id_t id)
{
    if (id == 0)
        return;
    orv_mutex_lock(&timeout_mutex);
    orv_sm_range_lock_timeout_t **pp = timeout_slot(id);
    orv_sm_range_lock_timeout_t *t = *pp;
    if (t != nullptr && --t->ref_count == 0) {
        orv_status_t rc = orv_timeout_group_remove(t->group_timeout, &timeout_group);
        if (rc != ORV_OK && rc != ORV_E_NOT_FOUND)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "sm_range_lock: Could not remove item from timeout group! (~E)\n", rc);
        *pp = t->extranext;
        orv_freelist_put(timeout_freelist, t);
    }
    orv_mutex_unlock(&timeout_mutex);
}

/* ---- objects ---- */

orv_uint32_t obj_hash(const orv_stor_obj_id_t *id)
{
    // dev_id is left out, so the same ids on two devices share a chain and same_obj tells them
    // apart. For obj_id 0x100020003 and grp_id 0, the terms 0x30000, 1 and 2 give 0x30003.
    return (orv_uint32_t)(id->obj_id << 16) ^ (orv_uint32_t)(id->obj_id >> 32) ^ id->grp_id ^
           (orv_uint32_t)((id->obj_id >> 16) & 0xffff);
}

bool same_obj(const orv_stor_obj_id_t *a, const orv_stor_obj_id_t *b)
{
    return a->dev_id == b->dev_id && a->obj_id == b->obj_id && a->grp_id == b->grp_id;
}

orv_sm_range_lock_obj_t **obj_slot(orv_sm_range_lock_handle_t *h, const orv_stor_obj_id_t *id)
{
    // Ends on the link itself, as timeout_slot does, so a caller can append or unlink through it.
    orv_sm_range_lock_obj_t **pp = &h->lock_table[obj_hash(id) % ORV_SM_RANGE_LOCK_OBJ_CHAINS];
    while (*pp != nullptr && !same_obj(&(*pp)->obj_id, id))
        pp = &(*pp)->next;
    return pp;
}

/* With the handle's mutex held. */
orv_status_t obj_find(orv_sm_range_lock_handle_t *h, const orv_stor_obj_id_t *id, bool create,
                      orv_sm_range_lock_obj_t **out)
{
    orv_sm_range_lock_obj_t **pp = obj_slot(h, id);
    if (*pp != nullptr) {
        *out = *pp;
        return ORV_OK;
    }
    if (!create)
        return ORV_E_NOT_FOUND;
    auto *obj = (orv_sm_range_lock_obj_t *)orv_freelist_get(obj_freelist);
    if (obj == nullptr) {
        err("Could not allocate object", ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    // The sentinel holds nothing and allows everything, so requests do not conflict with it. It
    // gives real entries a non-null parent, which list_unlink relies on.
    orv_sm_range_lock_ent_t *s = ent_alloc();
    if (s == nullptr) {
        err("Could not allocate fake lock", ORV_E_NOMEM);
        orv_freelist_put(obj_freelist, obj);
        return ORV_E_NOMEM;
    }
    s->lock_type = ORV_SM_RANGE_LOCK_TYPE_ALLOWED;
    orv_gettime_mono(&s->req_time);
    // The fields are set one by one, since clearing the whole item would wipe the cond that
    // obj_item_init prepared.
    obj->obj_id = *id;
    obj->handle = h;
    obj->locks = s;
    obj->next = nullptr;
    memset(&obj->unlock_ent, 0, sizeof(obj->unlock_ent));
    obj->man_locks = obj->adv_locks = obj->blk_locks = 0;
    *pp = obj;
    *out = obj;
    return ORV_OK;
}

/* ---- block table ---- */

orv_sm_range_lock_ent_t **block_chain(orv_sm_range_lock_handle_t *h, orv_sm_range_lock_id_t id)
{
    // Folds both halves of the id, because ids made in acquire keep nanoseconds in the upper half
    // and seconds in the lower.
    return &h->block_table[(orv_uint32_t)(id ^ (id >> 32)) % ORV_SM_RANGE_LOCK_BLOCK_CHAINS];
}

void block_insert(orv_sm_range_lock_handle_t *h, orv_sm_range_lock_ent_t *r)
{
    orv_sm_range_lock_ent_t **pp = block_chain(h, r->id);
    r->next = *pp;
    *pp = r;
}

// Does nothing when r is not in the table.
void block_remove(orv_sm_range_lock_handle_t *h, orv_sm_range_lock_ent_t *r)
{
    for (orv_sm_range_lock_ent_t **pp = block_chain(h, r->id); *pp != nullptr; pp = &(*pp)->next)
        if (*pp == r) {
            *pp = r->next;
            r->next = nullptr;
            return;
        }
}

/* A request of this owner that waits on a lock. One ended while its
 * caller slept (no parent) stays keyed until the caller leaves, but waits
 * for nothing. */
orv_sm_range_lock_ent_t *block_find(orv_sm_range_lock_handle_t *h, orv_sm_range_lock_id_t id)
{
    for (orv_sm_range_lock_ent_t *e = *block_chain(h, id); e != nullptr; e = e->next)
        if (e->id == id && e->parent != nullptr)
            return e;
    return nullptr;
}

/* ---- conflicts ---- */

bool time_before(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec != b.ts_sec ? a.ts_sec < b.ts_sec : a.ts_nsec < b.ts_nsec;
}

// Entries conflict when their ranges overlap and one holds a mode the other does not allow. Held
// bits are shifted down by four to line up with the allowed ones: two locks of type 0x71 give 7 &
// 6, which is 6 and a conflict, while two of type 0x17 give 1 & 0.
bool conflicts(const orv_sm_range_lock_ent_t *e, const orv_sm_range_lock_ent_t *n)
{
    if (e->id == n->id) {
        // A merging request is not stopped by its owner's locks, as remove_range cuts them out of
        // its range before the insert.
        if (n->lock_type & ORV_SM_RANGE_LOCK_TYPE_MERGE)
            return false;
        // An owner's whole-object lock and its range locks do not get in each other's way;
        // remove_range keeps them apart too.
        if (is_whole(e) != is_whole(n))
            return false;
    }
    if (e->end < n->start || n->end < e->start)
        return false;
    orv_uint8_t e_held = (e->lock_type & ORV_SM_RANGE_LOCK_TYPE_HELD) >> 4;
    orv_uint8_t n_held = (n->lock_type & ORV_SM_RANGE_LOCK_TYPE_HELD) >> 4;
    return (e_held & ~n->lock_type & ORV_SM_RANGE_LOCK_TYPE_ALLOWED) != 0 ||
           (n_held & ~e->lock_type & ORV_SM_RANGE_LOCK_TYPE_ALLOWED) != 0;
}

orv_status_t check_conflict(orv_sm_range_lock_obj_t *obj, const orv_sm_range_lock_ent_t *n,
                            orv_sm_range_lock_ent_t **ins)
{
    *ins = obj->locks;
    // Tests n against the granted locks and against older requests waiting on them, so a newcomer
    // does not overtake an older request it conflicts with. Either way ins is the granted lock, as
    // that is where n has to queue. Without a conflict ins is the last lock that starts before n,
    // or the sentinel.
    for (orv_sm_range_lock_ent_t *g = obj->locks; g != nullptr; g = g->next) {
        if (g != obj->locks && g->start < n->start)
            *ins = g;
        bool hit = conflicts(g, n);
        // Chains are in time order, so the first request that is not older than n ends the search.
        for (orv_sm_range_lock_ent_t *w = g->blocked; !hit && w != nullptr && time_before(w->req_time, n->req_time);
             w = w->blocked)
            hit = conflicts(w, n);
        if (hit) {
            *ins = g;
            return ORV_E_SM_LOCK_IN_USE;
        }
    }
    return ORV_OK;
}

void list_insert_after(orv_sm_range_lock_ent_t *at, orv_sm_range_lock_ent_t *e)
{
    e->parent = at;
    e->next = at->next;
    if (at->next != nullptr)
        at->next->parent = e;
    at->next = e;
}

// Leaves e->blocked alone, so the caller has to move or wake the waiters itself.
void list_unlink(orv_sm_range_lock_ent_t *e)
{
    e->parent->next = e->next;
    if (e->next != nullptr)
        e->next->parent = e->parent;
    e->parent = e->next = nullptr;
}

/* ---- queueing ---- */

orv_status_t queue_behind(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *r, orv_sm_range_lock_ent_t *g)
{
    // Queues r on the granted lock g, or refuses before anything is linked, in which case r still
    // belongs to the caller.
    orv_timer_cc64_t timer;
    orv_mutex_lock(&opstat_lock);
    orv_opstat_begin_op(&timer, &orv_sm_range_lock_opstats.num_blocks_traversed);
    orv_mutex_unlock(&opstat_lock);
    orv_sm_range_lock_handle_t *h = obj->handle;
    /* Deadlock: follow owners waiting for owners; a cycle back to r's
     * owner is refused. The walk is bounded by the waiting requests. */
    orv_status_t rc = ORV_OK;
    orv_sm_range_lock_ent_t *holder = g;
    for (orv_uint32_t steps = 0;; steps++) {
        // Say A holds 0-9 and waits on B's 10-19. When B asks for 0-9, the walk goes from A's lock
        // over A's request to B's lock, whose owner is the one asking. A conflict with the owner's
        // own lock is refused at the first step.
        if (holder->id == r->id) {
            rc = ORV_E_SM_LOCK_DEADLOCK;
            break;
        }
        orv_sm_range_lock_ent_t *w = block_find(h, holder->id);
        // A holder that waits for nothing ends the chain without a cycle. The step limit stops a
        // walk that circles among other owners.
        if (w == nullptr || steps > 1000000)
            break;
        holder = w->parent;
    }
    orv_mutex_lock(&opstat_lock);
    if (rc != ORV_OK) {
        orv_opstat_end_op(&timer, &orv_sm_range_lock_opstats.num_blocks_traversed, ORV_FALSE);
        orv_mutex_unlock(&opstat_lock);
        return rc;
    }
    orv_mutex_unlock(&opstat_lock);
    r->parent = g;
    // Kept in time order, which check_conflict needs to stop early and wake_up to serve the oldest
    // first. A request that is queued again keeps its req_time and so its rank.
    orv_sm_range_lock_ent_t **pp = &g->blocked;
    while (*pp != nullptr && time_before((*pp)->req_time, r->req_time))
        pp = &(*pp)->blocked;
    r->blocked = *pp;
    *pp = r;
    block_insert(h, r);
    obj->blk_locks++;
    orv_mutex_lock(&opstat_lock);
    orv_opstat_end_op(&timer, &orv_sm_range_lock_opstats.num_blocks_traversed, ORV_TRUE);
    orv_mutex_unlock(&opstat_lock);
    return ORV_OK;
}

// Compares addresses, since requests of one owner share both the id and the chain.
bool in_block_table(orv_sm_range_lock_handle_t *h, const orv_sm_range_lock_ent_t *r)
{
    for (orv_sm_range_lock_ent_t *e = *block_chain(h, r->id); e != nullptr; e = e->next)
        if (e == r)
            return true;
    return false;
}

/* Takes a waiting request out of its parent's chain; the requests behind
 * it stay there. */
void unchain(orv_sm_range_lock_ent_t *r)
{
    orv_sm_range_lock_ent_t *g = r->parent;
    if (g != nullptr) {
        for (orv_sm_range_lock_ent_t **pp = &g->blocked; *pp != nullptr; pp = &(*pp)->blocked)
            if (*pp == r) {
                *pp = r->blocked;
                break;
            }
        r->blocked = nullptr;
        r->parent = nullptr;
    }
}

/* Takes a waiting request out of its parent's chain and, when it is still
 * keyed, out of the block table and the count; safe to repeat. */
void unqueue(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *r)
{
    unchain(r);
    if (in_block_table(obj->handle, r)) {
        block_remove(obj->handle, r);
        obj->blk_locks--;
        // An obj_destroy may be waiting for the count to reach 0.
        orv_cond_broadcast(&obj->cond);
    }
}

/* Takes every request of a chain out of the block table and the count
 * before a wake-up re-examines them. */
void unkey_chain(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *chain)
{
    for (; chain != nullptr; chain = chain->blocked)
        if (in_block_table(obj->handle, chain)) {
            block_remove(obj->handle, chain);
            obj->blk_locks--;
        }
    orv_cond_broadcast(&obj->cond);
}

/* Moves e's waiting requests onto n, merged by request time; each leaves
 * the block table until a wake-up queues it again. */
void move_waiters(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *e, orv_sm_range_lock_ent_t *n)
{
    // e is about to shrink or go, so its waiters may become free. They gather on n until the
    // caller has settled the list and runs wake_up on n.
    orv_sm_range_lock_ent_t *src = e->blocked;
    e->blocked = nullptr;
    while (src != nullptr) {
        orv_sm_range_lock_ent_t *w = src;
        src = w->blocked;
        // Has to come before the wake-up, where a grant reuses next for the granted list.
        block_remove(obj->handle, w);
        obj->blk_locks--;
        w->parent = n;
        orv_sm_range_lock_ent_t **pp = &n->blocked;
        while (*pp != nullptr && !time_before(w->req_time, (*pp)->req_time))
            pp = &(*pp)->blocked;
        w->blocked = *pp;
        *pp = w;
    }
}

void release_callback(orv_sm_range_lock_ent_t *e)
{
    // Runs with the handle's mutex held and passes a local copy of the lock's data.
    if (e->release_cb != nullptr) {
        orv_sm_range_lock_desc_t d;
        describe(e, &d);
        e->release_cb(&d, e->rock_rcb1, e->rock_rcb2);
    }
}

/* Removes a granted lock: timer reference, release callback, unlink,
 * uncount. The caller frees it. */
void remove_granted(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *e)
{
    timeout_drop(e->unique_id);
    release_callback(e);
    list_unlink(e);
    count(obj, e, -1);
}

/* Owner merge and range removal of n's range for n's owner: 0 when
 * something was split, trimmed or removed, 8 when nothing overlapped. */
orv_status_t remove_range(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *n)
{
    // n is the scratch entry of a release or a merging request that is not in the list yet.
    // Waiters of the locks it cuts gather on it, so it has to start with none. A whole-object n
    // removes whole-object locks and a ranged n cuts ranged ones.
    ORV_ASSERT(n->blocked == nullptr);
    bool touched = false;
    orv_sm_range_lock_ent_t *e = obj->locks->next;
    // First pass: the owner's locks that start before n are cut at n->start, and the tail is left
    // to the second pass. Releasing 40-59 from 0-99 gives 0-39 and a tail of 40-99 here, which is
    // then trimmed to 60-99.
    for (; e != nullptr && e->start < n->start; e = e->next) {
        if (e->id != n->id || is_whole(e) || e->end < n->start)
            continue;
        orv_sm_range_lock_ent_t *t = ent_alloc();
        if (t == nullptr)
            return ORV_E_NOMEM;
        t->id = e->id;
        t->lock_type = e->lock_type;
        t->req_time = e->req_time;
        t->unique_id = e->unique_id;
        t->release_cb = e->release_cb;
        t->rock_rcb1 = e->rock_rcb1;
        t->rock_rcb2 = e->rock_rcb2;
        t->start = n->start;
        t->end = e->end;
        // An open end passes to the tail, while the head gets a real length below.
        t->length = e->length == 0 ? 0 : e->end - n->start + 1;
        // Cannot wrap: e starts before n, so n->start is at least 1.
        e->end = n->start - 1;
        e->length = n->start - e->start;
        /* t belongs after every lock starting below n->start. */
        orv_sm_range_lock_ent_t *at = e;
        while (at->next != nullptr && at->next->start < n->start)
            at = at->next;
        list_insert_after(at, t);
        count(obj, t, 1);
        move_waiters(obj, e, n);
        // The tail is one more entry on the same timer, so dropping one part leaves the timer
        // running for the other.
        timeout_inc_ref(t->unique_id);
        touched = true;
    }
    // The first pass may have added entries, so the first lock at or after n->start is looked up
    // again.
    for (e = obj->locks->next; e != nullptr && e->start < n->start; e = e->next) {
    }
    while (e != nullptr && e->start <= n->end) {
        orv_sm_range_lock_ent_t *next = e->next;
        if (e->id != n->id) {
            e = next;
            continue;
        }
        // e reaches past n, so it loses its front and keeps the rest. n->end is below e->end, so
        // adding 1 cannot wrap.
        if (e->end > n->end && !is_whole(e)) {
            e->start = n->end + 1;
            if (e->length != 0)
                e->length = e->end - e->start + 1;
            move_waiters(obj, e, n);
            // Read before list_unlink clears it. With its larger start e may belong behind later
            // locks, and the list has to stay in start order.
            orv_sm_range_lock_ent_t *at = e->parent;
            list_unlink(e);
            while (at->next != nullptr && at->next->start < e->start)
                at = at->next;
            list_insert_after(at, e);
            return ORV_OK;
        }
        if (is_whole(e) == is_whole(n)) {
            // The waiters go first, since the entry is freed just below.
            move_waiters(obj, e, n);
            remove_granted(obj, e);
            orv_freelist_put(ent_freelist, e);
            touched = true;
        }
        e = next;
    }
    return touched ? ORV_OK : ORV_E_NOT_FOUND;
}

/* ---- completion ---- */

void launch_callback(void *arg1, void *);

// Ends the wait of w with result s. With a closure, a failed w is freed here and b passes to
// launch_callback. Otherwise both stay with the sleeping caller, which takes its result from b.
void complete(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *w, orv_status_t s)
{
    (void)obj;
    orv_sm_range_lock_block_data_t *b = w->block_data;
    w->block_data = nullptr;
    b->status = s;
    if (s != ORV_OK) {
        timeout_drop(w->unique_id);
        // Cleared so that the cleanup in acquire does not give up the same reference again.
        w->unique_id = 0;
    }
    if (b->grant_closure != nullptr) {
        orv_sock_alt_dispatch_data_t *alt = b->alt_dispatch_data;
        b->alt_dispatch_data = nullptr;
        if (s != ORV_OK)
            orv_freelist_put(ent_freelist, w);
        // Dispatched rather than called, because launch_callback takes the handle's mutex, which
        // is held here.
        orv_sock_sys_alt_dispatch_go(alt, launch_callback, b, nullptr);
    } else {
        orv_cond_signal(&b->cond);
    }
}

// Puts e before locks with an equal start. It searches afresh because remove_range may have
// changed the list since check_conflict.
orv_sm_range_lock_ent_t *start_order_point(orv_sm_range_lock_obj_t *obj, const orv_sm_range_lock_ent_t *e)
{
    orv_sm_range_lock_ent_t *at = obj->locks;
    while (at->next != nullptr && at->next->start < e->start)
        at = at->next;
    return at;
}

/* Re-examines the requests that waited on x, oldest first; they are out
 * of the block table and uncounted. */
void wake_up(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_ent_t *x)
{
    // The chain comes off x first, as a request that still conflicts may be queued on x again
    // during the loop.
    orv_sm_range_lock_ent_t *chain = x->blocked;
    x->blocked = nullptr;
    while (chain != nullptr) {
        orv_sm_range_lock_ent_t *w = chain;
        chain = w->blocked;
        w->blocked = nullptr;
        w->parent = nullptr;
        orv_sm_range_lock_ent_t *ins = nullptr;
        if (check_conflict(obj, w, &ins) != ORV_OK) {
            // Still blocked, perhaps by another lock than before. The deadlock walk runs again,
            // since the new wait can close a cycle.
            orv_status_t rc = queue_behind(obj, w, ins);
            if (rc != ORV_OK) {
                /* A caller asleep on it is counted until it has left. */
                if (w->block_data->grant_closure == nullptr) {
                    // With no parent it is passed over by block_find, so it counts without taking
                    // part in deadlock walks. The caller's unqueue in acquire takes it out.
                    block_insert(obj->handle, w);
                    obj->blk_locks++;
                }
                complete(obj, w, rc);
            }
            continue;
        }
        // Waiters of the owner's locks that are cut here gather on w, and the nested wake_up below
        // examines them.
        if (w->lock_type & ORV_SM_RANGE_LOCK_TYPE_MERGE)
            (void)remove_range(obj, w);
        list_insert_after(start_order_point(obj, w), w);
        count(obj, w, 1);
        // w stays usable after this: a sleeping caller cannot go on, nor launch_callback touch the
        // lock, until the mutex is released.
        complete(obj, w, ORV_OK);
        wake_up(obj, w);
    }
}

/* Kills every entry of obj carrying timer id (its record is gone). */
void kill_timer_entries(orv_sm_range_lock_obj_t *obj, orv_sm_range_lock_id_t id)
{
    for (orv_sm_range_lock_ent_t *g = obj->locks->next; g != nullptr;) {
        orv_sm_range_lock_ent_t *gnext = g->next;
        for (orv_sm_range_lock_ent_t *w = g->blocked; w != nullptr;) {
            if (w->unique_id != id) {
                w = w->blocked;
                continue;
            }
            orv_log(ORV_LOG_DEBUG, 0, "YESSS... Found the correct blocked lock to remove ~lx \n", (unsigned long)w->id);
            orv_sm_range_lock_ent_t holder;
            memset(&holder, 0, sizeof(holder));
            // Requests behind w may have been held up by w alone, so they are cut off with it and
            // examined again through a temporary holder. A shared request behind an expired
            // exclusive one can then join a shared lock that is already granted.
            holder.blocked = w->blocked;
            w->blocked = nullptr;
            /* A caller asleep on it stays counted until it has retaken
             * the mutex and left: the object must outlive it. */
            if (w->block_data->grant_closure != nullptr)
                unqueue(obj, w);
            else
                unchain(w);
            unkey_chain(obj, holder.blocked);
            // The timer's record is gone, so complete must have no reference to drop.
            w->unique_id = 0;
            wake_up(obj, &holder);
            complete(obj, w, ORV_E_SM_LOCK_EXPIRED);
            w = g->blocked; /* the chain changed */
        }
        if (g->unique_id == id) {
            // remove_granted is not used, as there is no timer reference left to give up.
            release_callback(g);
            g->unique_id = 0;
            // Unlinked before wake_up, or its waiters would conflict with it again, and freed
            // after it, as wake_up reads its chain.
            list_unlink(g);
            count(obj, g, -1);
            unkey_chain(obj, g->blocked);
            wake_up(obj, g);
            orv_freelist_put(ent_freelist, g);
            gnext = obj->locks->next; /* the list may have changed */
        }
        g = gnext;
    }
}

void fire_proc(void *arg1, void *)
{
    orv_sm_range_lock_timeout_fire((orv_sm_range_lock_id_t)(uintptr_t)arg1);
}

// Compares pointers without reading e, which may be gone by now.
bool granted_on(orv_sm_range_lock_obj_t *obj, const orv_sm_range_lock_ent_t *e)
{
    for (orv_sm_range_lock_ent_t *g = obj->locks->next; g != nullptr; g = g->next)
        if (g == e)
            return true;
    return false;
}

// Last step of an asynchronous request, started by complete. It copies what it needs out of b,
// because b goes back to the freelist before the closure runs.
void launch_callback(void *arg1, void *)
{
    auto *b = (orv_sm_range_lock_block_data_t *)arg1;
    orv_sm_range_lock_grant_closure_t closure = b->grant_closure;
    void *d1 = b->data1, *d2 = b->data2;
    orv_status_t s = b->status;
    orv_sm_range_lock_id_t id = b->returned_id;
    orv_uint32_t timeout = b->timeout, block_timeout = b->block_timeout;
    orv_sm_range_lock_handle_t *h = b->handle;
    orv_stor_obj_id_t obj_id = b->obj_id;
    orv_sm_range_lock_ent_t *e = b->new_lock;
    orv_freelist_put(block_freelist, b);
    orv_sm_range_lock_id_t uid = 0;
    if (s == ORV_OK) {
        /* The lock may have been released (and its object destroyed)
         * since the grant: touch it only when it is still granted. */
        orv_mutex_lock(&h->mutex);
        orv_sm_range_lock_obj_t *obj = nullptr;
        if (obj_find(h, &obj_id, false, &obj) == ORV_OK && granted_on(obj, e)) {
            if (e->unique_id != 0) {
                // With different periods the timer that ran during the wait is replaced by a fresh
                // one for the hold, or by none when timeout is 0. With equal periods it is
                // renewed, so the hold still gets its full time from here.
                if (block_timeout != timeout) {
                    timeout_drop(e->unique_id);
                    e->unique_id = 0;
                    if (timeout != 0)
                        s = timeout_add(obj, timeout, &e->unique_id);
                } else if (orv_sm_range_lock_refresh(e->unique_id) != ORV_OK) {
                    s = ORV_E_SM_LOCK_EXPIRED;
                }
            }
            uid = e->unique_id;
        }
        orv_mutex_unlock(&h->mutex);
    }
    // Called without the handle's mutex, so the closure can call back into this module for the
    // same handle.
    closure(d1, d2, id, s == ORV_OK ? uid : 0, s);
}

/* Tears an object down: waiting requests end with 4008, granted locks
 * are released; waits for synchronous waiters to leave. Handle mutex held. */
void obj_destroy(orv_sm_range_lock_obj_t *obj)
{
    // The object has to be out of the table already: the wait below lets go of the mutex, and a
    // lookup in that time must not find it.
    orv_sm_range_lock_ent_t *s = obj->locks;
    while (s->next != nullptr) {
        orv_sm_range_lock_ent_t *g = s->next;
        while (g->blocked != nullptr) {
            orv_sm_range_lock_ent_t *w = g->blocked;
            g->blocked = w->blocked;
            w->blocked = nullptr;
            w->parent = nullptr; /* g is about to go */
            // A request with a closure has no caller to wait for and leaves the count now. A
            // sleeping caller stays counted until it has left acquire's wait.
            if (w->block_data->grant_closure != nullptr && in_block_table(obj->handle, w)) {
                block_remove(obj->handle, w);
                obj->blk_locks--;
            }
            complete(obj, w, ORV_E_SM_LOCK_NOT_MANAGED);
        }
        remove_granted(obj, g);
        orv_freelist_put(ent_freelist, g);
    }
    orv_freelist_put(ent_freelist, s);
    // Tells the cleanup in acquire that this object is already being destroyed.
    obj->locks = nullptr;
    ORV_ASSERT(obj->adv_locks == 0 && obj->man_locks == 0);
    // Sleeping callers take themselves out through unqueue, which broadcasts cond. Until then the
    // object must not go back to the freelist, as they still use it.
    while (obj->blk_locks != 0) {
        if (orv_sm_range_lock_destroy_waits_hook != nullptr)
            orv_sm_range_lock_destroy_waits_hook();
        orv_cond_wait(&obj->cond, &obj->handle->mutex);
    }
    orv_freelist_put(obj_freelist, obj);
}

void obj_remove_and_destroy(orv_sm_range_lock_handle_t *h, orv_sm_range_lock_obj_t *obj)
{
    orv_sm_range_lock_obj_t **pp = obj_slot(h, &obj->obj_id);
    ORV_ASSERT(*pp == obj);
    *pp = obj->next;
    obj_destroy(obj);
}

/* ---- freelist items with conditions ---- */

orv_status_t obj_item_init(void *item, void *)
{
    // obj_find relies on cond being ready in the items it takes and does not set it up itself.
    return _orv_cond_init(&((orv_sm_range_lock_obj_t *)item)->cond, "&obj->cond", ORV_FILE_LINE);
}
void obj_item_clean(void *item, void *)
{
    _orv_cond_destroy(&((orv_sm_range_lock_obj_t *)item)->cond, "&obj->cond", ORV_FILE_LINE);
}
orv_status_t block_item_init(void *item, void *)
{
    orv_status_t rc = _orv_cond_init(&((orv_sm_range_lock_block_data_t *)item)->cond, "&b->cond", ORV_FILE_LINE);
    if (rc != ORV_OK)
        err("Error initing lock end cond var", rc);
    return rc;
}
void block_item_clean(void *item, void *)
{
    _orv_cond_destroy(&((orv_sm_range_lock_block_data_t *)item)->cond, "&b->cond", ORV_FILE_LINE);
}

} // namespace

orv_sm_range_lock_opstats_t orv_sm_range_lock_opstats;
// Called in acquire between waking up and reading the result, with the handle's mutex released.
void (*orv_sm_range_lock_woken_hook)(void);
// Called with the handle's mutex held, each time obj_destroy is about to wait.
void (*orv_sm_range_lock_destroy_waits_hook)(void);

/* ---- timers, public ---- */

orv_status_t orv_sm_range_lock_refresh(orv_sm_range_lock_id_t unique_id)
{
    orv_mutex_lock(&timeout_mutex);
    // Renews with the period stored in the record. Id 0, and a timer that has fired or been
    // dropped, give ORV_E_NOT_FOUND.
    orv_sm_range_lock_timeout_t *t = unique_id == 0 ? nullptr : *timeout_slot(unique_id);
    orv_status_t rc = ORV_E_NOT_FOUND;
    if (t != nullptr)
        rc = orv_timeout_group_renew(t->group_timeout, orv_timespec_t{t->refresh_time, 0}, 0, &timeout_group);
    orv_mutex_unlock(&timeout_mutex);
    return rc;
}

void orv_sm_range_lock_timeout_fire(orv_sm_range_lock_id_t unique_id)
{
    // Taking the record out of the table under timeout_mutex decides who does the work; a second
    // firing, or one that comes after the last timeout_drop, finds nothing.
    orv_mutex_lock(&timeout_mutex);
    orv_sm_range_lock_timeout_t **pp = timeout_slot(unique_id);
    orv_sm_range_lock_timeout_t *t = *pp;
    if (t == nullptr) {
        orv_mutex_unlock(&timeout_mutex);
        return; /* its locks were released meanwhile */
    }
    *pp = t->extranext;
    orv_sm_range_lock_handle_t *h = t->handle;
    orv_stor_obj_id_t obj_id = t->obj_id;
    (void)orv_timeout_group_remove(t->group_timeout, &timeout_group); /* when fired by hand */
    orv_freelist_put(timeout_freelist, t);
    // Released before the handle's mutex is taken. Other paths take timeout_mutex while they hold
    // the handle's, and the opposite order here could deadlock with them.
    orv_mutex_unlock(&timeout_mutex);

    /* The object is looked up again: the record named it, it holds no
     * pointer to it. */
    orv_mutex_lock(&h->mutex);
    orv_sm_range_lock_obj_t *obj = nullptr;
    if (obj_find(h, &obj_id, false, &obj) == ORV_OK) {
        kill_timer_entries(obj, unique_id);
        // When a sleeping caller is still counted the object stays, and that caller's cleanup in
        // acquire destroys it if it is empty by then.
        if (obj->locks->next == nullptr && obj->blk_locks == 0)
            obj_remove_and_destroy(h, obj);
    }
    orv_mutex_unlock(&h->mutex);
}

orv_uint32_t orv_sm_range_lock_timer_records(const orv_sm_range_lock_handle_t *handle)
{
    // A null handle counts the records of all handles.
    orv_uint32_t n = 0;
    orv_mutex_lock(&timeout_mutex);
    for (orv_uint32_t i = 0; i < TIMEOUT_CHAINS; i++)
        for (const orv_sm_range_lock_timeout_t *t = timeout_table[i]; t != nullptr; t = t->extranext)
            if (handle == nullptr || t->handle == handle)
                n++;
    orv_mutex_unlock(&timeout_mutex);
    return n;
}

/* ---- handles ---- */

orv_status_t orv_sm_range_lock_handle_create(orv_sm_range_lock_handle_t *handle)
{
    // Comes before the mutex is set up, since clearing afterwards would wipe it.
    memset(handle, 0, sizeof(*handle));
    orv_status_t rc = orv_mutex_init(&handle->mutex);
    if (rc != ORV_OK)
        err("Could not initilize handle mutex", rc);
    return rc;
}

void orv_sm_range_lock_handle_destroy(orv_sm_range_lock_handle_t *handle)
{
    // Waiting requests end with ORV_E_SM_LOCK_NOT_MANAGED. obj_destroy can let go of the mutex
    // while sleeping callers leave, so the chain's head is read again on each turn.
    orv_mutex_lock(&handle->mutex);
    for (orv_uint32_t i = 0; i < ORV_SM_RANGE_LOCK_OBJ_CHAINS; i++)
        while (handle->lock_table[i] != nullptr)
            obj_remove_and_destroy(handle, handle->lock_table[i]);
    orv_mutex_unlock(&handle->mutex);
    orv_mutex_destroy(&handle->mutex);
}

void orv_sm_range_lock_handle_destroy_auto(void *handle)
{
    orv_sm_range_lock_handle_destroy((orv_sm_range_lock_handle_t *)handle);
}

/* ---- acquire ---- */

orv_status_t orv_sm_range_lock_acquire_extended(
    orv_sm_range_lock_handle_t *handle, const orv_stor_obj_id_t *obj_id, orv_uint8_t options, orv_uint64_t start,
    orv_uint64_t length, orv_uint8_t lock_type, orv_sm_range_lock_id_t lock_id, orv_uint32_t block_timeout,
    orv_uint32_t timeout, orv_sm_range_lock_grant_closure_t grant_closure, void *data1, void *data2,
    orv_sm_range_lock_release_cb_t release_cb, void *rock_rcb1, void *rock_rcb2,
    orv_sm_range_lock_id_t *returned_id, orv_sm_range_lock_id_t *unique_id, orv_sm_range_lock_desc_t *conflict_desc)
{
    // At least one held bit has to be set.
    ORV_ASSERT((lock_type & 0x70) != 0x00);
    // The option selects the mode: with it a closure is required, without it a passed closure is
    // ignored and the caller sleeps.
    if ((options & ORV_SM_RANGE_LOCK_OPT_CLOSURE) && grant_closure == nullptr) {
        *returned_id = *unique_id = 0;
        return ORV_E_INVAL;
    }
    if (!(options & ORV_SM_RANGE_LOCK_OPT_CLOSURE))
        grant_closure = nullptr;
    orv_timer_cc64_t timer;
    orv_mutex_lock(&opstat_lock);
    orv_opstat_begin_op(&timer, &orv_sm_range_lock_opstats.lock_acquire);
    orv_mutex_unlock(&opstat_lock);
    orv_status_t rc;
    // Set when e stays behind in the list or in a queue, where cleanup must not free it.
    bool kept = false;
    orv_sm_range_lock_block_data_t *b = nullptr;
    orv_sm_range_lock_obj_t *obj = nullptr;
    orv_sm_range_lock_ent_t *e = nullptr, *ins = nullptr;

    orv_mutex_lock(&handle->mutex);
    // Creates the object even for a probe; cleanup destroys it again if it is left empty.
    rc = obj_find(handle, obj_id, true, &obj);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "sm_range_lock: %s (~E)\n", "Could not get object to lock", rc);
        goto cleanup;
    }
    e = ent_alloc();
    if (e == nullptr) {
        err("Could not allocate new lock", ORV_E_NOMEM);
        rc = ORV_E_NOMEM;
        goto cleanup;
    }
    orv_gettime_mono(&e->req_time);
    set_range(e, start, length);
    // The merge option travels in lock_type, where conflicts and wake_up look for it, so it still
    // applies when the request is granted after a wait.
    e->lock_type = (orv_uint8_t)(lock_type | (options & ORV_SM_RANGE_LOCK_OPT_OWNER_MERGE));
    // Without an owner id one is made from the monotonic clock: 5 seconds and 7 nanoseconds give
    // 0x0000000700000005.
    e->id = lock_id != 0 ? lock_id
                         : ((orv_uint64_t)e->req_time.ts_nsec << 32) | (orv_uint64_t)e->req_time.ts_sec;
    e->release_cb = release_cb;
    e->rock_rcb1 = rock_rcb1;
    e->rock_rcb2 = rock_rcb2;
    e->conflict_desc = conflict_desc;
    *returned_id = e->id;

    rc = check_conflict(obj, e, &ins);
    // A forced request that holds 1 and allows 7, whatever its remaining bits, is granted in spite
    // of a conflict.
    if (rc == ORV_OK ||
        ((options & ORV_SM_RANGE_LOCK_OPT_FORCE_SHARED) && (e->lock_type & 0x77) == 0x17)) {
        // A probe passes through cleanup on success too, so e is freed and both ids come back as
        // 0.
        if (options & ORV_SM_RANGE_LOCK_OPT_PROBE) {
            rc = ORV_OK;
            goto cleanup;
        }
        if (options & ORV_SM_RANGE_LOCK_OPT_OWNER_MERGE) {
            // Done before the insert, or e would be found as a lock of its own owner and be cut as
            // well. ORV_E_NOT_FOUND just means there was nothing to merge.
            rc = remove_range(obj, e);
            if (rc != ORV_OK && rc != ORV_E_NOT_FOUND) {
                err("Unexpected error removing conflicts", rc);
                goto cleanup;
            }
        }
        /* Its place in start order, also when forced past a conflict. */
        list_insert_after(start_order_point(obj, e), e);
        count(obj, e, 1);
        if (timeout != 0) {
            rc = timeout_add(obj, timeout, &e->unique_id);
            if (rc != ORV_OK) {
                err("Could not add new lock to timeout", rc);
                list_unlink(e);
                count(obj, e, -1);
                e->unique_id = 0;
                goto cleanup;
            }
        }
        *unique_id = e->unique_id;
        // Examines the waiters that merging moved onto e, now that e is in the list and counts as
        // a possible conflict.
        wake_up(obj, e);
        if (grant_closure != nullptr) {
            // An immediate grant runs the closure here, before acquire returns and with the
            // handle's mutex held. The caller still gets ORV_E_SM_LOCK_PENDING and zero ids, as it
            // would for a queued request.
            grant_closure(data1, data2, e->id, e->unique_id, ORV_OK);
            *returned_id = *unique_id = 0;
            rc = ORV_E_SM_LOCK_PENDING;
        } else {
            rc = ORV_OK;
        }
        kept = true;
        goto done;
    }

    /* Conflict path. */
    if (conflict_desc != nullptr)
        describe(ins, conflict_desc);
    if (options & ORV_SM_RANGE_LOCK_OPT_PROBE) {
        rc = (options & ORV_SM_RANGE_LOCK_OPT_NO_WAIT) ? ORV_E_SM_LOCK_IN_USE : ORV_E_SM_WOULD_BLOCK;
        goto cleanup;
    }
    // A caller with a closure does not sleep, so no-wait does not keep its request from being
    // queued.
    if (grant_closure == nullptr && (options & ORV_SM_RANGE_LOCK_OPT_NO_WAIT)) {
        rc = ORV_E_SM_LOCK_IN_USE;
        goto cleanup;
    }
    b = (orv_sm_range_lock_block_data_t *)orv_freelist_get(block_freelist);
    if (b == nullptr) {
        rc = ORV_E_NOMEM;
        goto cleanup;
    }
    if (block_timeout != 0) {
        rc = timeout_add(obj, block_timeout, unique_id);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "sm_range_lock: Could not add new lock to timeout (~E)\n", rc);
            goto cleanup;
        }
        // Stored in e so that cleanup drops the timer if a later step fails.
        e->unique_id = *unique_id;
    }
    // Marks the request as unfinished for the wait loop below. The fields are set singly because b
    // carries a cond that has to survive reuse.
    b->status = ORV_E_SM_WOULD_BLOCK;
    b->grant_closure = grant_closure;
    b->data1 = data1;
    b->data2 = data2;
    b->alt_dispatch_data = nullptr;
    b->new_lock = e;
    b->returned_id = e->id;
    b->timeout = timeout;
    b->block_timeout = block_timeout;
    b->obj = obj;
    b->handle = handle;
    b->obj_id = *obj_id;
    e->block_data = b;
    // On failure e has not been linked anywhere, so cleanup can free it directly.
    rc = queue_behind(obj, e, ins);
    if (rc != ORV_OK) {
        if (rc != ORV_E_SM_LOCK_DEADLOCK)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "sm_range_lock: Unexpected error adding new lock to blocked list ~E\n", rc);
        goto cleanup;
    }
    if (timeout != 0) {
        /* The hold timer rides with the request from now on; the block
         * timer, which would find nothing to abandon, goes (its record
         * would name the handle after the handle is gone). */
        orv_sm_range_lock_id_t hold = 0;
        rc = timeout_add(obj, timeout, &hold);
        if (rc != ORV_OK) {
            err("Could not add new lock to timeout", rc);
            // e is linked by now, so it has to leave the chain and the block table before cleanup
            // frees it.
            unqueue(obj, e);
            goto cleanup;
        }
        timeout_drop(e->unique_id);
        *unique_id = e->unique_id = hold;
    }
    if (grant_closure != nullptr) {
        // Allocated now, while a failure can still be returned, so that complete needs no memory
        // later. The held mutex keeps a grant from coming in between.
        rc = orv_sock_sys_alt_dispatch_alloc(&b->alt_dispatch_data);
        if (rc != ORV_OK) {
            err("Could not allocate alt dispatch data", rc);
            unqueue(obj, e);
            goto cleanup;
        }
        *returned_id = *unique_id = 0;
        rc = ORV_E_SM_LOCK_PENDING;
        kept = true;
        goto done;
    }
    // The wait releases the handle's mutex. The loop goes back to sleep after a wake-up that
    // brought no result.
    while (b->status == ORV_E_SM_WOULD_BLOCK)
        orv_cond_wait(&b->cond, &handle->mutex);
    if (orv_sm_range_lock_woken_hook != nullptr) {
        /* As when the woken waiter loses the race for the mutex. */
        orv_mutex_unlock(&handle->mutex);
        orv_sm_range_lock_woken_hook();
        orv_mutex_lock(&handle->mutex);
    }
    rc = b->status;
    // On a grant the entry belongs to the granted list and just b is freed.
    if (rc == ORV_OK) {
        orv_freelist_put(block_freelist, b);
        *unique_id = e->unique_id;
        kept = true;
        goto done;
    }
    if (rc != ORV_E_SM_LOCK_EXPIRED && rc != ORV_E_SM_LOCK_NOT_MANAGED)
        err("Unexpected error after waiting for lock", rc);
    // Takes this caller out of the count and wakes an obj_destroy that waits for it. The mutex
    // stays held through cleanup, so obj can still be read there.
    unqueue(obj, e);
    goto cleanup;

cleanup:
    if (e != nullptr) {
        timeout_drop(e->unique_id);
        orv_freelist_put(ent_freelist, e);
    }
    if (b != nullptr)
        orv_freelist_put(block_freelist, b);
    *returned_id = *unique_id = 0;
    // Destroys the object when this call leaves it empty. A null locks or
    // ORV_E_SM_LOCK_NOT_MANAGED means obj_destroy is already at work on it, so it must not be
    // entered a second time.
    if (obj != nullptr && obj->locks != nullptr && obj->locks->next == nullptr && obj->blk_locks == 0 &&
        rc != ORV_E_SM_LOCK_NOT_MANAGED)
        obj_remove_and_destroy(handle, obj);
done:
    orv_mutex_unlock(&handle->mutex);
    orv_mutex_lock(&opstat_lock);
    // Counts as a success when the call itself returns with the lock; a probe and a pending
    // request do not.
    orv_opstat_end_op(&timer, &orv_sm_range_lock_opstats.lock_acquire, rc == ORV_OK && kept);
    orv_mutex_unlock(&opstat_lock);
    return rc;
}

/* ---- release ---- */

orv_status_t orv_sm_range_lock_release(orv_sm_range_lock_handle_t *handle, const orv_stor_obj_id_t *obj_id,
                                       orv_uint64_t start, orv_uint64_t length, orv_sm_range_lock_id_t lock_id)
{
    // 0 is the sentinel's id and does not name an owner.
    if (lock_id == 0)
        return ORV_E_INVAL;
    orv_mutex_lock(&handle->mutex);
    orv_sm_range_lock_obj_t *obj = nullptr;
    orv_status_t rc = obj_find(handle, obj_id, false, &obj);
    if (rc != ORV_OK) {
        orv_mutex_unlock(&handle->mutex);
        // Tells an unknown object apart from ORV_E_NOT_FOUND, which here means that the owner had
        // nothing to release in the range.
        return rc == ORV_E_NOT_FOUND ? ORV_E_SM_OBJECT_NOT_FOUND : rc;
    }
    orv_sm_range_lock_ent_t *n = &obj->unlock_ent;
    memset(n, 0, sizeof(*n));
    n->id = lock_id;
    set_range(n, start, length);
    // Splitting and removing locks gathers their waiters on n, and wake_up then grants those whose
    // way has become free.
    rc = remove_range(obj, n);
    if (rc == ORV_OK) {
        wake_up(obj, n);
        if (obj->locks->next == nullptr && obj->blk_locks == 0)
            obj_remove_and_destroy(handle, obj);
    } else if (rc != ORV_E_NOT_FOUND) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "sm_range_lock: Unxepected error deleting locks ~E\n", rc);
    }
    orv_mutex_unlock(&handle->mutex);
    return rc;
}

/* ---- printing ---- */

orv_status_t orv_sm_range_lock_print_locks(orv_sm_range_lock_handle_t *handle, const orv_stor_obj_id_t *obj_id)
{
    orv_mutex_lock(&handle->mutex);
    orv_sm_range_lock_obj_t *obj = nullptr;
    if (obj_find(handle, obj_id, false, &obj) != ORV_OK) {
        orv_mutex_unlock(&handle->mutex);
        orv_printf("No locks for object ~I\n", obj_id);
        return ORV_OK;
    }
    orv_printf("Locks on obj ~I:\n", obj_id);
    // Starts at the sentinel, so the first HOLDER line shows id 0.
    for (orv_sm_range_lock_ent_t *g = obj->locks; g != nullptr; g = g->next) {
        orv_printf("HOLDER ID: 0x~lx\t uniq: 0x~lx\t type: 0x~x start:0x~lx end: 0x~lx\n", (unsigned long)g->id,
                   (unsigned long)g->unique_id, (unsigned)g->lock_type, (unsigned long)g->start,
                   (unsigned long)g->end);
        for (orv_sm_range_lock_ent_t *w = g->blocked; w != nullptr; w = w->blocked)
            orv_printf("\tBLOCKED ID: 0x~lx\t uniq: 0x~lx\t type: 0x~x start:0x~lx end: 0x~lx\n",
                       (unsigned long)w->id, (unsigned long)w->unique_id, (unsigned)w->lock_type,
                       (unsigned long)w->start, (unsigned long)w->end);
    }
    orv_printf("\n");
    orv_mutex_unlock(&handle->mutex);
    return ORV_OK;
}

/* ---- the module ---- */

namespace {

void zero_opstats(void *data, size_t size) { memset(data, 0, size); }
void marshall_opstats(void *in, void *out)
{
    orv_sm_range_lock_opstats_t_marshall((const orv_sm_range_lock_opstats_t *)in, (orv_otw_t *)out);
}

// Uses timeout_mutex and timeout_freelist, so it has to run before either is destroyed.
void timeout_table_clear(void *)
{
    orv_mutex_lock(&timeout_mutex);
    for (orv_uint32_t i = 0; i < TIMEOUT_CHAINS; i++)
        while (timeout_table[i] != nullptr) {
            orv_sm_range_lock_timeout_t *t = timeout_table[i];
            timeout_table[i] = t->extranext;
            orv_freelist_put(timeout_freelist, t);
        }
    orv_mutex_unlock(&timeout_mutex);
}

void deregister_opstats(void *)
{
    orv_status_t rc = orv_debug_data_deregister("orv_sm_range_lock_opstats");
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "sm_range_lock: cannot de-register debug dataset for orv_sm_range_lock_opstats: ~E\n", rc);
}

/* A step's failure logs its message and stops the start. */
orv_status_t range_lock_step(orv_status_t rc, const char *msg)
{
    // msg serves as the format and has to contain one ~E for rc.
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, msg, rc);
    return rc;
}

orv_status_t make_freelist(size_t size, const orv_freelist_params_t &p, orv_freelist_init_proc_t init,
                           orv_freelist_clean_proc_t clean, const char *name, orv_freelist_t **flp,
                           const char *create_msg, const char *auto_msg)
{
    orv_status_t rc = _orv_freelist_create(p.flags, size, p.max_items, p.initial_items, ORV_MEM_POOL_ID__ORV_MAIN,
                                           init, clean, nullptr, 0, ORV_FILE_LINE, name, flp);
    if (rc != ORV_OK) {
        // The caller gets ORV_E_NOMEM whatever status the creation returned; the log line keeps
        // the real one.
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, create_msg, rc);
        return ORV_E_NOMEM;
    }
    rc = range_lock_step(orv_shutdown_freelist(module_sl, nullptr, flp), auto_msg);
    // name begins with an ampersand, which name + 1 skips. The outcome of registering the
    // statistics does not change rc.
    if (rc == ORV_OK)
        _orv_debug_data_freelist_stats_register_warn("orvfs: sm_range_lock", ORV_FILE_LINE, name + 1, *flp,
                                                     module_sl);
    return rc;
}

void timeout_group_destroy(void *) { orv_timeout_group_destroy(&timeout_group); }
void timeout_mutex_destroy(void *) { orv_mutex_destroy(&timeout_mutex); }
void opstat_lock_destroy(void *) { orv_mutex_destroy(&opstat_lock); }

// A step that creates something puts its undo on the shutdown list straight afterwards, so a later
// failure is undone by running the list. Where a mutex or the timeout group was created but its
// undo could not be registered, it is destroyed by hand.
orv_status_t range_lock_real_init_steps(void)
{
    orv_shutdown_list_t *sl = module_sl;
    orv_status_t rc = orv_debug_data_init_on_shutdown_list(sl);
    if (rc != ORV_OK)
        return rc;
    if ((rc = range_lock_step(orv_sock_init_on_shutdown_list(sl), "sm_range_lock: could not init sock: ~E\n")) !=
        ORV_OK)
        return rc;
    if ((rc = range_lock_step(orv_timeout_group_init_on_shutdown_list(sl),
                              "sm_range_lock: could not init timeout_group: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = range_lock_step(
             orv_timeout_group_create(fire_proc, nullptr, nullptr, nullptr, orv_timespec_t{1, 0}, &timeout_group),
             "sm_range_lock: could not create timeout group: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = range_lock_step(orv_shutdown_proc(sl, nullptr, timeout_group_destroy, nullptr),
                              "sm_range_lock: could not initialize auto-shutdown of timeout group: ~E\n")) != ORV_OK) {
        orv_timeout_group_destroy(&timeout_group);
        return rc;
    }
    if ((rc = make_freelist(sizeof(orv_sm_range_lock_ent_t), ent_params, nullptr, nullptr,
                            "&orv_sm_range_lock_ent_freelist", &ent_freelist,
                            "sm_range_lock: could not create lock_ent freelist: ~E\n",
                            "sm_range_lock: could not initialize auto-shutdown of lock_ent freelist: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = make_freelist(sizeof(orv_sm_range_lock_timeout_t), timeout_params, nullptr, nullptr,
                            "&orv_sm_range_lock_timeout_freelist", &timeout_freelist,
                            "sm_range_lock: could not create lock_timeout freelist: ~E\n",
                            "sm_range_lock: could not initialize auto-shutdown of lock_timeout freelist: ~E\n")) !=
        ORV_OK)
        return rc;
    if ((rc = make_freelist(sizeof(orv_sm_range_lock_obj_t), obj_params, obj_item_init, obj_item_clean,
                            "&orv_sm_range_lock_obj_freelist", &obj_freelist,
                            "sm_range_lock: could not create lock_obj freelist: ~E\n",
                            "sm_range_lock: could not initialize auto-shutdown of lock_obj freelist: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = make_freelist(sizeof(orv_sm_range_lock_block_data_t), block_params, block_item_init, block_item_clean,
                            "&orv_sm_range_lock_block_freelist", &block_freelist,
                            "sm_range_lock: could not create block freelist: ~E\n",
                            "sm_range_lock: could not initialize auto-shutdown of block freelist: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = range_lock_step(orv_timeout_init_on_shutdown_list(sl),
                              "sm_range_lock: could not initialize the timeout subsystem: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = range_lock_step(orv_mutex_init(&timeout_mutex),
                              "sm_range_lock: could not initialize timeout mutex: ~E\n")) != ORV_OK)
        return rc;
    if ((rc = range_lock_step(orv_shutdown_proc(sl, nullptr, timeout_mutex_destroy, nullptr),
                              "sm_range_lock: could not initialize auto-shutdown of timeout mutex: ~E\n")) != ORV_OK) {
        orv_mutex_destroy(&timeout_mutex);
        return rc;
    }
    // timeout_table_clear frees whatever chains it finds, so the table has to be empty before that
    // step is registered.
    memset(timeout_table, 0, sizeof(timeout_table));
    if ((rc = range_lock_step(orv_shutdown_proc(sl, nullptr, timeout_table_clear, nullptr),
                              "sm_range_lock: could not initialize auto-shutdown of lock timeout table: ~E\n")) !=
        ORV_OK)
        return rc;
    if ((rc = orv_mutex_init(&opstat_lock)) != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_proc(sl, nullptr, opstat_lock_destroy, nullptr)) != ORV_OK) {
        orv_mutex_destroy(&opstat_lock);
        return rc;
    }
    memset(&orv_sm_range_lock_opstats, 0, sizeof(orv_sm_range_lock_opstats));
    orv_debug_data_marshalling_proc_t marshall, none;
    marshall.void_proc = marshall_opstats;
    none.void_proc = nullptr;
    // The statistics are optional: when the dataset cannot be registered, a line is logged and the
    // start goes on. Once it is registered, failing to put its removal on the list does stop the
    // start.
    orv_status_t xrc = _orv_debug_data_fixed_register(
        "orv_sm_range_lock_opstats", &orv_sm_range_lock_opstats, sizeof(orv_sm_range_lock_opstats),
        sizeof(orv_sm_range_lock_opstats_t_otw_t), &opstat_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE, marshall, none,
        zero_opstats, nullptr);
    if (xrc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "sm_range_lock: cannot register debug dataset for orv_sm_range_lock_opstats: ~E\n", xrc);
    else if ((rc = orv_shutdown_proc(sl, nullptr, deregister_opstats, nullptr)) != ORV_OK)
        deregister_opstats(nullptr);
    return rc;
}

orv_status_t range_lock_real_init(void);
void range_lock_real_shutdown(void);
void range_lock_shutdown_auto(void *) { orv_sm_range_lock_shutdown(); }

orv_layer_t range_lock_layer = ORV_LAYER_INITIALIZER("orv_sm_range_lock_init", "orv_sm_range_lock_shutdown",
                                                     range_lock_real_init, range_lock_real_shutdown,
                                                     range_lock_shutdown_auto);

orv_status_t range_lock_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &module_sl);
    if (rc != ORV_OK)
        return rc;
    // The first timer gets id 1, as the counter is raised before use.
    timeout_next_id = 0;
    rc = range_lock_real_init_steps();
    // Undoes the steps that were registered before the failure.
    if (rc != ORV_OK)
        range_lock_real_shutdown();
    return rc;
}

void range_lock_real_shutdown(void)
{
    // module_sl is cleared first, so a second call finds no list to run.
    orv_shutdown_list_t *sl = module_sl;
    module_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
    // Cleared after the list has run, because timeout_table_clear still returns records to
    // timeout_freelist.
    ent_freelist = timeout_freelist = obj_freelist = block_freelist = nullptr;
}

} // namespace

// This and the entry points below just forward to the layer, which is given range_lock_real_init
// and range_lock_real_shutdown for the work itself.
orv_status_t orv_sm_range_lock_init(void) { return orv_layer_init(&range_lock_layer); }
void orv_sm_range_lock_shutdown(void) { orv_layer_shutdown(&range_lock_layer); }
orv_status_t orv_sm_range_lock_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&range_lock_layer, sl);
}
orv_bool_t orv_sm_range_lock_check_initted(void) { return orv_layer_check_initted(&range_lock_layer); }
