/*
 * The bind cache's tables and its public operations: gets (with the fast
 * path that needs no request), releases, deprecations, realms and
 * presidents, registration procedures and statistics.
 */
#include "rm/client/orv_rm_client_bindcache.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_random.h"
#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"

// Hands out reference-counted bindings to managers from a set of hash tables guarded by one mutex
// in this global. A get looks for a usable binding by address, or by realm and manager id; if it
// finds none it starts a request, which ends at once for the caller or reports through a
// completion. Realms own manager entries, and managers hang on chains that start at their
// bindings. A release or deprecation drops a reference, and a deprecated binding is closed when
// its last reference goes. Freeing a binding or a manager moves the requests waiting on it to the
// ready queue.
orv_rm_bindcache_global_t orv_rm_bindcache_g;
// Added to the current time when a get passes no deadline. The nanosecond part must stay below one
// second, which the get asserts before it uses the value.
orv_timespec_t orv_rm_bindcache_global_timeout = {120, 0};
orv_timespec_t orv_rm_bindcache_static_rm_bind_timeout = {10, 0};
orv_timespec_t orv_rm_bindcache_realm_fetch_thresh = {1, 0};

// Managers and bindings come from the small list and realms from the large one. An entry has to go
// back to the list it was taken from.
orv_freelist_t *orv_rm_bindcache_desc_small_fl;
orv_freelist_t *orv_rm_bindcache_desc_large_fl;
orv_freelist_t *orv_rm_bindcache_req_fl;

namespace {

// Arithmetic wraps modulo 2^32. The multiplier is odd, so two different sums never give the same
// 32-bit result: 0 gives 1013904223 and 1 gives 1015568748. Collisions can therefore come only
// from the sums fed in or from the table's choice of chain.
constexpr orv_uint32_t lcg(orv_uint32_t v) { return v * 1664525u + 1013904223u; }

/* strncmp over the 50 bytes, inline: names are short and this is on
 * every get. */
orv_bool_t name_eq(const orv_uint8_t *a, const orv_uint8_t *b)
{
    for (orv_uint32_t i = 0; i < ORV_REALM_NAME_LEN; i++) {
        if (a[i] != b[i])
            return ORV_FALSE;
        // Both bytes are equal here, so a zero ends both names at once. Bytes after the terminator
        // are not compared, although the realm hash does read them.
        if (a[i] == 0)
            return ORV_TRUE;
    }
    // All the bytes matched without a terminator, so a name that fills the whole field still
    // compares equal.
    return ORV_TRUE;
}

// Lookup key for a realm's manager table. The class is part of it because one manager id can have
// a separate entry for each class.
struct mgr_key {
    orv_uint64_t id;
    orv_uint32_t cls;
};

// Deprecated entries never match. A busy manager that was deprecated stays in the table until it
// is deleted, and meanwhile a fresh entry with the same id and class can be inserted and found.
orv_status_t mgr_match(void *info, void *item)
{
    auto *k = static_cast<const mgr_key *>(info);
    auto *m = static_cast<const orv_rm_bindcache_mgr_hte_t *>(item);
    return m->mgr_id == k->id && (m->flags & ORV_RM_BC_CLASS_MASK) == k->cls && !(m->flags & ORV_RM_BC_DEPRECATED)
               ? (orv_status_t)ORV_OK
               : (orv_status_t)ORV_E_HASH_NOT_ITEM;
}

} // namespace

/* ---- table hooks ----------------------------------------------------------- */

orv_uint32_t orv_rm_bindcache_realm_hash(const orv_uint8_t *name)
{
    orv_uint32_t sum = 0;
    for (int i = 0; i < 12; i++) {
        orv_uint32_t w;
        // Copied rather than read through a cast pointer, since the name need not be aligned for a
        // 32-bit load.
        memcpy(&w, name + 4 * i, 4);
        sum += w;
    }
    return lcg(sum);
}

// Folds the high half of the id into the low half. Ids 0x0000000200000003 and 0x0000000300000002
// both sum to 5 and share a hash, and mgr_match tells them apart by the full id.
orv_uint32_t orv_rm_bindcache_mgr_hash(orv_uint64_t id) { return lcg((orv_uint32_t)id + (orv_uint32_t)(id >> 32)); }

// The key's flags are left out of the hash. Bindings to one address and hint that differ in class
// share a hash value, and the match procedure separates them.
orv_uint32_t orv_rm_bindcache_binding_hash(const orv_rm_bindcache_key_t *k)
{
    orv_uint32_t sum = orv_net_addr_word_sum_host_order(&k->addr) + orv_net_addr_get_port_host_order(&k->addr);
    return lcg(sum + (orv_uint32_t)k->hint);
}

orv_status_t orv_rm_bindcache_realm_match(void *name, void *item)
{
    return name_eq(static_cast<const orv_uint8_t *>(name), static_cast<orv_rm_bindcache_realm_hte_t *>(item)->name)
               ? (orv_status_t)ORV_OK
               : (orv_status_t)ORV_E_HASH_NOT_ITEM;
}

// A deprecated binding is invisible to lookups although it stays in the table while references
// remain. That lets a replacement with the same key be inserted beside it. The hint must match as
// well, which keeps several parallel bindings to one address distinct.
orv_status_t orv_rm_bindcache_binding_match(void *info, void *item)
{
    auto *key = static_cast<const orv_rm_bindcache_key_t *>(info);
    auto *b = static_cast<const orv_rm_bindcache_binding_hte_t *>(item);
    return !(b->key.flags & ORV_RM_BC_DEPRECATED) &&
                   (b->key.flags & ORV_RM_BC_CLASS_MASK) == (key->flags & ORV_RM_BC_CLASS_MASK) &&
                   b->key.hint == key->hint && orv_rm_bindcache_addr_eq(&b->key.addr, &key->addr)
               ? (orv_status_t)ORV_OK
               : (orv_status_t)ORV_E_HASH_NOT_ITEM;
}

orv_status_t orv_rm_bindcache_req_match(void *index, void *item)
{
    return static_cast<orv_rm_bindcache_req_t *>(item)->index == *static_cast<const orv_uint32_t *>(index)
               ? (orv_status_t)ORV_OK
               : (orv_status_t)ORV_E_HASH_NOT_ITEM;
}

/* ---- helpers ------------------------------------------------------------- */

namespace {

orv_once_t orv_rm_bindcache_mutex_once = ORV_ONCE_INIT;
// Written inside the once procedure, which cannot return a status itself, and read by each caller
// after the once has completed.
orv_status_t orv_rm_bindcache_mutex_status = ORV_OK;

void orv_rm_bindcache_mutex_create(void)
{
    orv_rm_bindcache_mutex_status =
        _orv_mutex_init(&orv_rm_bindcache_g.mutex, "&orv_rm_bindcache_g.mutex", ORV_FALSE, 0, ORV_FILE_LINE);
}

} // namespace

// Reports a failure of the once call first, then the result of the mutex creation. Later callers
// get the stored result again, so a failed creation is not retried.
orv_status_t orv_rm_bindcache_mutex_ready(void)
{
    orv_status_t rc = orv_thread_once(&orv_rm_bindcache_mutex_once, orv_rm_bindcache_mutex_create);
    return rc != ORV_OK ? rc : orv_rm_bindcache_mutex_status;
}

// On true the mutex is held and the caller must unlock it; on false it is not held. The flag is
// tested before locking because the mutex may not exist yet, and again afterwards because a stop
// can run between the test and the lock.
orv_bool_t orv_rm_bindcache_lock_if_up(void)
{
    auto &g = orv_rm_bindcache_g;
    /* Up once means the mutex exists, and it is never destroyed. */
    if (!g.initialized.load())
        return ORV_FALSE;
    orv_mutex_lock(&g.mutex);
    /* The stop clears the flag under the mutex: a true seen here holds
     * until this caller unlocks. */
    if (!g.initialized.load()) {
        orv_mutex_unlock(&g.mutex);
        return ORV_FALSE;
    }
    return ORV_TRUE;
}

void orv_rm_bindcache_now(orv_timespec_t *now) { orv_rm_bindcache_g.ops->now(now); }

// Returns -1, 0 or 1. Nanoseconds decide only when the seconds are equal, so both values must be
// normalized.
int orv_rm_bindcache_ts_cmp(const orv_timespec_t *a, const orv_timespec_t *b)
{
    if (a->ts_sec != b->ts_sec)
        return a->ts_sec < b->ts_sec ? -1 : 1;
    if (a->ts_nsec != b->ts_nsec)
        return a->ts_nsec < b->ts_nsec ? -1 : 1;
    return 0;
}

// Both inputs must have nanoseconds below one second; then one carry is enough. For example {1,
// 700000000} plus {0, 500000000} first gives 1200000000 nanoseconds and ends as {2, 200000000}.
orv_timespec_t orv_rm_bindcache_ts_add(const orv_timespec_t *a, const orv_timespec_t *b)
{
    orv_timespec_t r = {a->ts_sec + b->ts_sec, a->ts_nsec + b->ts_nsec};
    if (r.ts_nsec >= 1000000000u) {
        r.ts_sec++;
        r.ts_nsec -= 1000000000u;
    }
    return r;
}

// Compares host and port, plus the scope for IPv6. Two addresses of the same type that is neither
// IPv4 nor IPv6 count as equal whatever they contain, unlike in same_host, which answers false for
// them.
orv_bool_t orv_rm_bindcache_addr_eq(const orv_net_addr_t *a, const orv_net_addr_t *b)
{
    if (a->type != b->type)
        return ORV_FALSE;
    if (a->type == ORV_NET_ADDR_TYPE_IPV4)
        return a->u.ipv4.addr == b->u.ipv4.addr && a->u.ipv4.port == b->u.ipv4.port;
    if (a->type == ORV_NET_ADDR_TYPE_IPV6)
        return memcmp(&a->u.ipv6.addr, &b->u.ipv6.addr, 16) == 0 && a->u.ipv6.scope_id == b->u.ipv6.scope_id &&
               a->u.ipv6.port == b->u.ipv6.port;
    return ORV_TRUE;
}

// Appends at the tail, so requests leave in arrival order. The link lives inside the request, so a
// request can be on one queue at a time and must be off any other before it is pushed.
void orv_rm_bindcache_wq_push(orv_rm_bindcache_wq_t *q, orv_rm_bindcache_req_t *req)
{
    req->wait_next = nullptr;
    req->waiting_on = q;
    if (q->tail != nullptr)
        q->tail->wait_next = req;
    else
        q->head = req;
    q->tail = req;
}

// Returns null on an empty queue. Clearing the tail together with the head matters: a stale tail
// would make the next push link behind a request that has already left.
orv_rm_bindcache_req_t *orv_rm_bindcache_wq_pop(orv_rm_bindcache_wq_t *q)
{
    orv_rm_bindcache_req_t *req = q->head;
    if (req != nullptr) {
        q->head = req->wait_next;
        if (q->head == nullptr)
            q->tail = nullptr;
        req->wait_next = nullptr;
        // A null here marks the request as queued nowhere, which is what the unlink tests.
        req->waiting_on = nullptr;
    }
    return req;
}

// Takes a request out of the middle of whichever queue holds it, and does nothing if it is on
// none. The queue is singly linked, so the predecessor is found by walking from the head.
void orv_rm_bindcache_wq_unlink(orv_rm_bindcache_req_t *req)
{
    orv_rm_bindcache_wq_t *q = req->waiting_on;
    if (q == nullptr)
        return;
    orv_rm_bindcache_req_t *prev = nullptr;
    for (auto *r = q->head; r != nullptr; prev = r, r = r->wait_next) {
        if (r != req)
            continue;
        if (prev != nullptr)
            prev->wait_next = req->wait_next;
        else
            q->head = req->wait_next;
        // Removing the last request moves the tail back to its predecessor. With A then B queued,
        // removing B leaves A as tail; removing a lone A leaves both head and tail null.
        if (q->tail == req)
            q->tail = prev;
        break;
    }
    req->wait_next = nullptr;
    req->waiting_on = nullptr;
}

// Moves each waiter to the global ready queue in order, without running any of them;
// orv_rm_bindcache_run_ready is a separate step. Must not be called on the ready queue itself,
// since each pop would be pushed straight back and the loop would not end.
void orv_rm_bindcache_wq_ready(orv_rm_bindcache_wq_t *q)
{
    while (orv_rm_bindcache_req_t *req = orv_rm_bindcache_wq_pop(q)) {
        req->engine_due = ORV_TRUE;
        orv_rm_bindcache_wq_push(&orv_rm_bindcache_g.ready, req);
    }
}

/* ---- realms -------------------------------------------------------------- */

orv_rm_bindcache_realm_hte_t *orv_rm_bindcache_realm_lookup(const orv_uint8_t *name)
{
    // A null name means the default realm, which is itself null until one has been set, so callers
    // have to test the result either way.
    if (name == nullptr)
        return orv_rm_bindcache_g.def_realm;
    void *r = nullptr;
    orv_hash_query_shared_nolock(orv_rm_bindcache_g.realm_ht, const_cast<orv_uint8_t *>(name),
                                 orv_rm_bindcache_realm_hash(name), &r);
    return static_cast<orv_rm_bindcache_realm_hte_t *>(r);
}

// Needs the mutex and a real name. The entry reaches the realm table only after its own manager
// table exists and its fields are filled, so a failure on the way needs no unlinking. The default
// realm is not changed here.
orv_status_t orv_rm_bindcache_realm_add(const orv_uint8_t *name, const orv_rm_bindcache_static_rms_t *rms,
                                        orv_rm_bindcache_realm_hte_t **out)
{
    auto &g = orv_rm_bindcache_g;
    if (orv_rm_bindcache_realm_lookup(name) != nullptr)
        return ORV_RM_BINDCACHE_E_DUP_REALM;
    auto *r = orv_rm_bindcache_fl_new<orv_rm_bindcache_realm_hte_t>(orv_rm_bindcache_desc_large_fl);
    if (r == nullptr)
        return ORV_RM_BINDCACHE_E_NOMEM;
    // The chain heads are stored inside the realm entry, so the manager table lives and dies with
    // it. Passing orv_rm_bindcache_mgr_free as the clean procedure is what frees the managers when
    // the table is destroyed.
    orv_status_t rc = orv_hash_create_static(ORV_RM_BC_MGR_CHAINS, r->mgr_chains, mgr_match, nullptr,
                                             orv_rm_bindcache_mgr_free, nullptr, sizeof(void *),
                                             offsetof(orv_rm_bindcache_mgr_hte_t, next), ORV_HASH_OPTION_STATIC,
                                             &r->mgr_ht, "&hte->mgr_ht");
    if (rc != ORV_OK) {
        orv_rm_bindcache_fl_delete(orv_rm_bindcache_desc_large_fl, r);
        return ORV_RM_BINDCACHE_E_NOMEM;
    }
    memcpy(r->name, name, ORV_REALM_NAME_LEN);
    if (rms != nullptr)
        r->static_rms = *rms;
    orv_rm_bindcache_now(&r->created);
    orv_hash_insert_nolock(g.realm_ht, orv_rm_bindcache_realm_hash(name), r, 0);
    g.nrealms++;
    if (out != nullptr)
        *out = r;
    return ORV_OK;
}

void orv_rm_bindcache_realm_free(void *arg, void *)
{
    auto *r = static_cast<orv_rm_bindcache_realm_hte_t *>(arg);
    // An armed timer refers to memory about to be freed, so it is cancelled first. The decrement
    // takes back the outstanding item counted for it.
    if (r->spacing_timer.armed) {
        orv_rm_bindcache_g.ops->timer_cancel(&r->spacing_timer);
        orv_rm_bindcache_g.items_out--;
    }
    // The clean procedure does not take managers off their binding chains. Bindings still pointing
    // at this realm's managers would be left with dangling chain heads, so the managers must be
    // detached before this.
    orv_hash_destroy(&r->mgr_ht); /* its clean procedure frees the entries */
    orv_rm_bindcache_fl_delete(orv_rm_bindcache_desc_large_fl, r);
}

/* ---- managers ------------------------------------------------------------ */

orv_rm_bindcache_mgr_hte_t *orv_rm_bindcache_mgr_lookup(orv_rm_bindcache_realm_hte_t *realm, orv_uint64_t mgr_id,
                                                        orv_uint32_t flags)
{
    mgr_key k = {mgr_id, flags & ORV_RM_BC_CLASS_MASK};
    void *m = nullptr;
    orv_hash_query_shared_nolock(&realm->mgr_ht, &k, orv_rm_bindcache_mgr_hash(mgr_id), &m);
    return static_cast<orv_rm_bindcache_mgr_hte_t *>(m);
}

// With a null realm the manager is put in no table and only its creator's pointer leads to it;
// gets by address use this form. The new entry starts without bindings, and a null address list
// leaves its own list as allocated.
orv_status_t orv_rm_bindcache_new_mgr_hte(orv_rm_bindcache_realm_hte_t *realm, orv_uint64_t mgr_id,
                                          orv_uint32_t flags, const orv_rm_bindcache_addrs_t *addrs,
                                          orv_rm_bindcache_mgr_hte_t **out)
{
    auto *m = orv_rm_bindcache_fl_new<orv_rm_bindcache_mgr_hte_t>(orv_rm_bindcache_desc_small_fl);
    if (m == nullptr)
        return ORV_RM_BINDCACHE_E_NOMEM;
    m->mgr_id = mgr_id;
    m->flags = flags | ORV_RM_BC_IN_USE;
    // Each entry gets a fresh generation number, so an entry can be told from an earlier one that
    // had the same id or even the same memory.
    m->gen = ++orv_rm_bindcache_g.next_mgr_gen;
    m->realm = realm;
    if (addrs != nullptr)
        m->addrs = *addrs;
    if (realm != nullptr)
        orv_hash_insert_nolock(&realm->mgr_ht, orv_rm_bindcache_mgr_hash(mgr_id), m, 0);
    *out = m;
    return ORV_OK;
}

// Also serves as the realm table's clean procedure, so it leaves unlinking to the caller. Waiters
// move to the ready queue first because their queue head is part of the memory being freed.
void orv_rm_bindcache_mgr_free(void *arg, void *)
{
    auto *m = static_cast<orv_rm_bindcache_mgr_hte_t *>(arg);
    orv_rm_bindcache_wq_ready(&m->waiters);
    orv_rm_bindcache_fl_delete(orv_rm_bindcache_desc_small_fl, m);
}

namespace {

// Walks with a pointer to the link itself, so removing the first manager needs no special case. A
// manager that is not on the chain leaves it unchanged. The secondary argument must match the
// binding's kind, as it selects which link is followed.
void chain_remove(orv_rm_bindcache_binding_hte_t *b, orv_rm_bindcache_mgr_hte_t *m, orv_bool_t secondary)
{
    for (auto **pp = &b->first_mgr; *pp != nullptr; pp = secondary ? &(*pp)->next_sec : &(*pp)->next_pri) {
        if (*pp == m) {
            *pp = secondary ? m->next_sec : m->next_pri;
            return;
        }
    }
}

/* Addresses of one host: the port is not compared. */
bool same_host(const orv_net_addr_t *a, const orv_net_addr_t *b)
{
    if (a->type != b->type)
        return false;
    if (a->type == ORV_NET_ADDR_TYPE_IPV4)
        return a->u.ipv4.addr == b->u.ipv4.addr;
    if (a->type == ORV_NET_ADDR_TYPE_IPV6)
        return memcmp(&a->u.ipv6.addr, &b->u.ipv6.addr, 16) == 0 && a->u.ipv6.scope_id == b->u.ipv6.scope_id;
    return false;
}

/* A host of the realm's manager, kept (the oldest one given up for it
 * once the list is full). */
void remember_host(orv_rm_bindcache_realm_hte_t *realm, orv_uint64_t mgr_id, const orv_net_addr_t *addr)
{
    // The list is shared by the realm's managers, so an entry counts as a duplicate only when both
    // the id and the host agree. Ports are ignored, so one host with several ports takes one slot.
    for (const orv_rm_bindcache_known_host_t &k : realm->known_hosts)
        if (k.mgr_id == mgr_id && same_host(&k.addr, addr))
            return;
    const orv_rm_bindcache_known_host_t k = {mgr_id, *addr};
    // The list grows until push_back refuses. From then on each new host overwrites the slot at
    // known_hosts_next, which steps forward and wraps to 0 after the last slot.
    if (!realm->known_hosts.push_back(k)) {
        realm->known_hosts.data()[realm->known_hosts_next] = k;
        realm->known_hosts_next = (realm->known_hosts_next + 1) % ORV_RM_BC_KNOWN_HOSTS;
    }
}

} // namespace

// Pushes the manager on the front of the binding's chain. It must not already be attached in the
// same slot: overwriting pri or sec would leave it linked on the old binding's chain as well. A
// manager can hold one primary and one secondary binding at once, since each chain uses its own
// link.
void orv_rm_bindcache_mgr_attach(orv_rm_bindcache_mgr_hte_t *mgr, orv_rm_bindcache_binding_hte_t *b,
                                 orv_bool_t secondary)
{
    /* The hosts the manager calls back from outlive its bindings. */
    if (mgr->realm != nullptr) {
        remember_host(mgr->realm, mgr->mgr_id, &b->key.addr);
        for (const orv_net_addr_t &a : mgr->addrs)
            remember_host(mgr->realm, mgr->mgr_id, &a);
    }
    /* One binding heads one chain: the chain its own flags say. */
    if (secondary) {
        mgr->sec = b;
        mgr->next_sec = b->first_mgr;
    } else {
        mgr->pri = b;
        mgr->next_pri = b->first_mgr;
    }
    b->first_mgr = mgr;
}

// Takes the manager off both chains, and the bindings themselves stay. Safe to repeat, because a
// null slot is skipped.
void orv_rm_bindcache_mgr_detach(orv_rm_bindcache_mgr_hte_t *mgr)
{
    if (mgr->pri != nullptr)
        chain_remove(mgr->pri, mgr, ORV_FALSE);
    if (mgr->sec != nullptr)
        chain_remove(mgr->sec, mgr, ORV_TRUE);
    mgr->pri = mgr->sec = nullptr;
}

// Detaches, unlinks and frees the manager, so the pointer is dead afterwards. Its waiters end up
// on the ready queue and the caller has to see that the queue is run.
void orv_rm_bindcache_mgr_delete(orv_rm_bindcache_mgr_hte_t *mgr)
{
    orv_rm_bindcache_mgr_detach(mgr);
    auto *realm = mgr->realm;
    if (realm != nullptr) {
        orv_hash_delete_nolock(&realm->mgr_ht, orv_rm_bindcache_mgr_hash(mgr->mgr_id), mgr, 0);
        // Losing any manager of the RM kind forgets the realm's president, whichever one it was.
        // The next president get then skips the direct lookup and goes through the state
        // evaluation.
        if (orv_rm_bindcache_mgr_kind(mgr->mgr_id) == ORV_MGR_KIND_RM)
            realm->president = 0;
    }
    orv_rm_bindcache_mgr_free(mgr, nullptr);
}

// A busy manager is still in use by work in progress, so it is only marked. Lookups stop finding
// it at once, while its memory and its table entry stay.
void orv_rm_bindcache_mgr_delete_or_deprecate(orv_rm_bindcache_mgr_hte_t *mgr)
{
    if (mgr->flags & ORV_RM_BC_BUSY)
        mgr->flags |= ORV_RM_BC_DEPRECATED;
    else
        orv_rm_bindcache_mgr_delete(mgr);
}

/* ---- bindings ------------------------------------------------------------ */

orv_rm_bindcache_binding_hte_t *orv_rm_bindcache_binding_lookup(const orv_rm_bindcache_key_t *key)
{
    void *b = nullptr;
    orv_hash_query_shared_nolock(orv_rm_bindcache_g.binding_ht, const_cast<orv_rm_bindcache_key_t *>(key),
                                 orv_rm_bindcache_binding_hash(key), &b);
    return static_cast<orv_rm_bindcache_binding_hte_t *>(b);
}

void orv_rm_bindcache_binding_insert(orv_rm_bindcache_binding_hte_t *b)
{
    orv_hash_insert_nolock(orv_rm_bindcache_g.binding_ht, orv_rm_bindcache_binding_hash(&b->key), b, 0);
}

// Removes this exact entry by pointer, so a newer binding with an equal key is left alone. The
// key's address and hint must not have changed since the insert, or the hash would lead to the
// wrong chain.
void orv_rm_bindcache_binding_unlink(orv_rm_bindcache_binding_hte_t *b)
{
    orv_hash_delete_nolock(orv_rm_bindcache_g.binding_ht, orv_rm_bindcache_binding_hash(&b->key), b, 0);
}

// Needs the binding unlinked and its manager chain empty. The sticky count drops here only if the
// flag is still set; a deprecation clears the flag and counts it off itself, so it is never
// counted twice.
void orv_rm_bindcache_binding_free(void *arg, void *)
{
    auto &g = orv_rm_bindcache_g;
    auto *b = static_cast<orv_rm_bindcache_binding_hte_t *>(arg);
    orv_rm_bindcache_wq_ready(&b->waiters);
    orv_rm_bindcache_binding_data_free(&b->data);
    if (b->key.flags & ORV_RM_BINDCACHE_F_STICKY)
        g.tot_sticky--;
    g.tot_bindings--;
    orv_rm_bindcache_fl_delete(orv_rm_bindcache_desc_small_fl, b);
    // The broadcast tells a stop waiting for the tables to drain that the last binding has gone.
    if (g.in_shutdown && g.tot_bindings == 0)
        orv_cond_broadcast(&g.empty_cond);
}

namespace {

/* Detaches every manager on the binding's chain and deletes them. */
void detach_mgrs(orv_rm_bindcache_binding_hte_t *b)
{
    // All managers on a chain are linked through the same field, chosen by the binding's own
    // flags, so this is decided once for the whole loop.
    orv_bool_t secondary = (b->key.flags & ORV_RM_BC_BIND_SEC) != 0;
    while (auto *m = b->first_mgr) {
        // The manager is popped and its slot cleared before it is deleted. Otherwise the delete
        // would search this chain for it again through pri or sec. Its other slot is left for the
        // delete to handle.
        b->first_mgr = secondary ? m->next_sec : m->next_pri;
        if (secondary)
            m->sec = nullptr;
        else
            m->pri = nullptr;
        orv_rm_bindcache_mgr_delete_or_deprecate(m);
    }
}

/* 27 in the walk form: the walk unlinks the entry and its clean
 * procedure frees it. */
orv_status_t binding_close(orv_rm_bindcache_binding_hte_t *b, orv_bool_t walk)
{
    auto &g = orv_rm_bindcache_g;
    ORV_RM_BC_TRACE(CLOSE, nullptr, 0, (uintptr_t)b);
    b->key.flags |= ORV_RM_BC_CLOSED;
    // Pairs with the increment made when the binding was deprecated.
    g.tot_deprecated--;
    // The handle is not released here while the binding is busy or abandoned. For IPS bindings the
    // handle is a session number stored in the pointer, so it goes to a different release call and
    // must never be dereferenced.
    if (b->handle != nullptr && !(b->key.flags & (ORV_RM_BC_BUSY | ORV_RM_BC_ABANDONED))) {
        if (b->key.flags & ORV_RM_BC_IPS)
            (void)orv_rm_bindcache_ips_binding_release((orv_uint32_t)(uintptr_t)b->handle); /* ends on its own */
        else
            g.ops->release(b->handle);
    }
    b->handle = nullptr;
    detach_mgrs(b);
    // Unlinking here would change the table under the running walk, so the return value asks the
    // walk to do it.
    if (walk)
        return ORV_E_HASH_DELETE;
    orv_rm_bindcache_binding_unlink(b);
    orv_rm_bindcache_binding_free(b, nullptr);
    return ORV_OK;
}

} // namespace

// Drops a binding without counting it as deprecated and without releasing its handle, so a handle
// that is still open has to be dealt with by the caller. References are not checked.
void orv_rm_bindcache_binding_discard(orv_rm_bindcache_binding_hte_t *b)
{
    orv_rm_bindcache_binding_unlink(b);
    detach_mgrs(b);
    orv_rm_bindcache_binding_free(b, nullptr);
}

// Makes the binding unfindable and closes it once nobody refers to it. With two references the
// call marks it, drops its managers and leaves it in the table; the first release takes the count
// to 1 and the second to 0, which closes it. After this call the caller must not touch the binding
// unless it still holds a reference.
orv_status_t orv_rm_bindcache_binding_deprecate(orv_rm_bindcache_binding_hte_t *b, orv_uint32_t dep_flags)
{
    auto &g = orv_rm_bindcache_g;
    ORV_RM_BC_TRACE(DEPRECATE, nullptr, 0, (uintptr_t)b);
    if (!(b->key.flags & ORV_RM_BC_DEPRECATED)) {
        // With the detach-only flag the managers go but the binding stays live and can still be
        // found by address. A binding that was already deprecated continues to the closing step
        // even then.
        if (!(dep_flags & ORV_RM_BC_DEP_DETACH_ONLY)) {
            b->key.flags |= ORV_RM_BC_DEPRECATED;
            g.tot_deprecated++;
        }
    }
    detach_mgrs(b);
    if (!(b->key.flags & ORV_RM_BC_DEPRECATED))
        return ORV_OK;
    if (b->key.flags & ORV_RM_BINDCACHE_F_STICKY) {
        // Clearing the flag together with the count keeps orv_rm_bindcache_binding_free from
        // subtracting the same binding a second time.
        b->key.flags &= ~ORV_RM_BINDCACHE_F_STICKY;
        g.tot_sticky--;
    }
    // During a stop the remaining references are logged, dropped by force and recorded as a leak,
    // so that the binding can be closed and the table can empty.
    if (g.in_shutdown && b->refcnt > 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_rm_bindcache: unexpectedly referenced binding (flags=0x%x addr=~N ref_count=%u) walking table "
                "during shutdown\n",
                b->key.flags, &b->key.addr, (unsigned)b->refcnt);
        b->refcnt = 0;
        g.any_leaks = ORV_TRUE;
    }
    if (b->refcnt == 0 && !(b->key.flags & ORV_RM_BC_CLOSED))
        return binding_close(b, (dep_flags & ORV_RM_BC_DEP_WALK) != 0);
    return ORV_OK;
}

// Runs the registration procedures for the manager's kind the first time this binding serves that
// kind, then takes the reference. On failure no reference is taken and the caller must not hand
// the binding out.
orv_status_t orv_rm_bindcache_register_and_ref(orv_rm_bindcache_binding_hte_t *b, orv_uint64_t mgr_id,
                                               const orv_timespec_t *now)
{
    auto &g = orv_rm_bindcache_g;
    if (b->key.flags & ORV_RM_BC_RPC) {
        if (b->key.addr.type == ORV_NET_ADDR_TYPE_IPV4 && orv_net_swap16(b->key.addr.u.ipv4.port) == 3260)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "bindcache: tried to hand out RPC binding on IPS port (see bug 38635).  Continuing anyway:  ~S\n", 0u);
        orv_uint32_t kind = orv_rm_bindcache_mgr_kind(mgr_id);
        // One bit per kind records that the procedures have run on this handle. A procedure added
        // later does not reach bindings whose bit is already set.
        orv_uint64_t bit = 1ull << (kind % 64);
        if (!(b->kinds & bit)) {
            if (kind < ORV_RM_BC_REG_KINDS)
                for (auto *r = g.reg_procs[kind]; r != nullptr; r = r->next) {
                    orv_status_t rc = r->proc(g.ops->rpc_sys, b->handle);
                    // Returning early leaves the bit clear, so the next get runs the whole list
                    // again. Procedures that succeeded the first time may then report that they
                    // are already registered, which is why that status is accepted.
                    if (rc != ORV_OK && rc != ORV_RM_BINDCACHE_E_ALREADY_REGISTERED)
                        return rc;
                }
            b->kinds |= bit;
        }
    }
    if (now != nullptr)
        b->last_use = *now;
    else
        orv_rm_bindcache_now(&b->last_use);
    b->refcnt++;
    return ORV_OK;
}

// Fills the caller's result but takes no reference; orv_rm_bindcache_register_and_ref must have
// done so. IPS results carry a session number and no data slot, others carry the handle and a
// pointer into the binding itself, valid as long as the reference is held.
void orv_rm_bindcache_fill_res(orv_rm_bindcache_res_t *res, orv_rm_bindcache_binding_hte_t *b, orv_uint64_t mgr_id)
{
    res->status = ORV_OK;
    res->mgr_id = mgr_id;
    if (b->key.flags & ORV_RM_BC_IPS) {
        res->session_id = (orv_uint32_t)(uintptr_t)b->handle;
        res->data_slot = nullptr;
    } else {
        res->binding = b->handle;
        res->data_slot = &b->data;
    }
    // This pointer is what releases and deprecations work from, and they set it to null when they
    // give the reference up.
    res->binding_entry = b;
}

/* ---- gets ---------------------------------------------------------------- */

namespace {

// The initialized flag alone is not enough: it can still be true while a stop is in progress, when
// no new work may begin. Call with the mutex held.
orv_bool_t usable_up(void)
{
    return orv_rm_bindcache_g.initialized && !orv_rm_bindcache_g.in_shutdown;
}

orv_status_t check_flags(orv_uint32_t flags, orv_uint64_t mgr_id)
{
    // An id of zero is accepted only when the manager is found some other way, through the
    // president or an address.
    if (!(flags & (ORV_RM_BINDCACHE_F_PRESIDENT | ORV_RM_BINDCACHE_F_BY_ADDR)) && mgr_id == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: a bindcache_get requested mgr_id ~M at ~S\n", &mgr_id, 0u);
        return ORV_RM_BINDCACHE_E_BAD_MGR_ID;
    }
    if (flags & ORV_RM_BINDCACHE_F_SPECIFIC) {
        // A specific get must name exactly one of primary and secondary. Neither or both is
        // refused, because the flags could not say which binding to return.
        orv_uint32_t slot = flags & (ORV_RM_BINDCACHE_F_PRI | ORV_RM_BINDCACHE_F_SEC);
        if (slot == 0 || slot == (ORV_RM_BINDCACHE_F_PRI | ORV_RM_BINDCACHE_F_SEC))
            return ORV_RM_BINDCACHE_E_PRI_SEC;
    }
    return ORV_OK;
}

/* A get served from the tables: registered, referenced, returned (the
 * mutex held on entry, released here). */
orv_status_t fast_path(orv_rm_bindcache_binding_hte_t *b, orv_uint64_t id, orv_uint64_t *mgr_id,
                       orv_rm_bindcache_res_t *res, const orv_timespec_t *now)
{
    ORV_RM_BC_TRACE(FAST_PATH, nullptr, id, (uintptr_t)b);
    orv_status_t rc = orv_rm_bindcache_register_and_ref(b, id, now);
    // The caller's id is written only on success, so after a failure it still holds what was asked
    // for. The result is filled before the unlock, while the binding cannot change.
    if (rc == ORV_OK) {
        orv_rm_bindcache_fill_res(res, b, id);
        if (mgr_id != nullptr)
            *mgr_id = id;
    }
    orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
    return rc;
}

/* Starts a request and either returns 55 or waits for its outcome. */
orv_status_t start_request(orv_rm_bindcache_req_t *req, orv_uint32_t flags, const orv_completion_t *completion,
                           const orv_timespec_t *deadline, orv_uint64_t *caller_mgr_id, orv_rm_bindcache_res_t *res)
{
    // Kept in a local because the asynchronous branch does not read the request again once the
    // engine has had it.
    orv_bool_t async = orv_completion_is_set(completion);
    req->flags |= flags;
    if (async) {
        req->flags |= ORV_RM_BC_REQ_NO_WAITER;
        req->completion = *completion;
    }
    req->res = res;
    req->caller_mgr_id = caller_mgr_id;
    // An explicit deadline of {0, 0} sets no timeout at all. It differs from passing no deadline,
    // which the get turns into the default.
    if (deadline->ts_sec != 0 || deadline->ts_nsec != 0)
        orv_rm_bindcache_req_set_timeout(req, deadline);
    // The result, the completion and the timeout are all in place before this, since the engine
    // may use them straight away.
    orv_rm_bindcache_bind_engine(req);
    if (async) {
        orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
        return ORV_RM_BINDCACHE_E_IN_PROGRESS;
    }
    return orv_rm_bindcache_req_wait(req); /* releases the mutex */
}

} // namespace

// Order of work: give up the previous result if asked, check the flags, then try the address
// tables or the realm's manager, and start a request only when those yield nothing. Each way out
// releases the mutex, either here or in the helper it returns through. A caller with a completion
// can still be answered directly from the tables, in which case the status is not the in-progress
// one.
orv_status_t orv_rm_bindcache_get_wrapper(orv_uint32_t flags, const orv_uint8_t *realm_name,
                                          const orv_net_addr_list_t *addrs, orv_uint64_t *mgr_id,
                                          const orv_timespec_t *deadline, const orv_completion_t *completion,
                                          orv_rm_bindcache_res_t *prev, orv_rm_bindcache_res_t *res)
{
    auto &g = orv_rm_bindcache_g;
    ORV_ASSERT(orv_rm_bindcache_global_timeout.ts_nsec < 1000000000);
    if (!g.initialized.load())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    /* Read before the mutex: the use time of a binding the get finds. */
    orv_timespec_t now;
    orv_rm_bindcache_now(&now);
    orv_timespec_t dl;
    if (deadline == nullptr) {
        // A current time of {1000, 900000000} with the default of {120, 0} gives a deadline of
        // {1120, 900000000}.
        dl = orv_rm_bindcache_ts_add(&now, &orv_rm_bindcache_global_timeout);
    } else {
        ORV_ASSERT(deadline->ts_nsec < 1000000000);
        dl = *deadline;
    }
    // A null pointer reads as id 0, which check_flags lets through only for president and address
    // gets.
    orv_uint64_t id = mgr_id != nullptr ? *mgr_id : 0;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    if (!usable_up()) {
        orv_mutex_unlock(&g.mutex);
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    }
    g.gets++;
    // Done before the search so that the binding the caller is unhappy with cannot be found again:
    // lookups skip deprecated bindings and its managers are detached. The reference is given up
    // even if the flag check below then fails.
    if ((flags & ORV_RM_BINDCACHE_F_DEPRECATE_PREV) && prev != nullptr && prev->binding_entry != nullptr) {
        auto *pb = static_cast<orv_rm_bindcache_binding_hte_t *>(prev->binding_entry);
        prev->binding_entry = nullptr;
        g.deprecations++;
        pb->refcnt--;
        orv_status_t rc = orv_rm_bindcache_binding_deprecate(pb, 0);
        if (rc != ORV_OK) {
            orv_mutex_unlock(&g.mutex);
            return rc;
        }
    }
    // Picks one of the parallel bindings at random, so 4 bindings per target give a hint from 0 to
    // 3. A setting of 0 is tested first because the modulo would divide by zero.
    orv_int32_t hint = g.nbindings_per_target != 0 ? (orv_int32_t)(orv_random() % g.nbindings_per_target) : 0;
    orv_status_t rc = check_flags(flags, id);
    if (rc != ORV_OK) {
        orv_mutex_unlock(&g.mutex);
        return rc;
    }
    // A pessimistic status and null pointers replace whatever the caller's structure held, so an
    // early failure cannot be mistaken for a binding.
    res->status = ORV_RM_BINDCACHE_E_INTERNAL;
    res->binding = nullptr;
    res->binding_entry = nullptr;
    res->data_slot = nullptr;

    if (flags & ORV_RM_BINDCACHE_F_BY_ADDR) {
        if (addrs == nullptr) {
            orv_mutex_unlock(&g.mutex);
            return ORV_RM_BINDCACHE_E_NO_ADDRS;
        }
        orv_rm_bindcache_key_t key{};
        key.flags = (flags & ORV_RM_BC_CLASS_MASK) | orv_rm_bindcache_transport_bit(id);
        key.hint = hint;
        // Addresses are tried in list order with the same class and hint, and the first usable
        // binding wins. If its registration fails, that status is returned and the remaining
        // addresses are not tried.
        for (const auto *a = addrs; a != nullptr; a = a->next) {
            key.addr = a->addr;
            auto *b = orv_rm_bindcache_binding_lookup(&key);
            if (b != nullptr && (flags & ORV_RM_BINDCACHE_F_RESTRICTED) && orv_rm_bindcache_usable(b) &&
                !(b->key.flags & ORV_RM_BINDCACHE_F_RESTRICTED)) {
                // A restricted get must not be given a binding made without the restriction. The
                // old one is deprecated, so a new request can create a suitable one under the same
                // key, and the search moves on.
                orv_rm_bindcache_binding_deprecate(b, 0);
                continue;
            }
            if (b != nullptr && orv_rm_bindcache_usable(b)) {
                rc = orv_rm_bindcache_register_and_ref(b, id, &now);
                if (rc == ORV_OK)
                    orv_rm_bindcache_fill_res(res, b, id);
                orv_mutex_unlock(&g.mutex);
                return rc;
            }
        }
        orv_rm_bindcache_req_t *req = nullptr;
        rc = orv_rm_bindcache_req_new(&req);
        orv_rm_bindcache_mgr_hte_t *m = nullptr;
        orv_rm_bindcache_addrs_t list;
        for (const auto *a = addrs; a != nullptr; a = a->next)
            list.push_back(a->addr);
        if (rc == ORV_OK)
            rc = orv_rm_bindcache_new_mgr_hte(nullptr, id, flags & ORV_RM_BINDCACHE_F_STICKY, &list, &m);
        if (rc != ORV_OK) {
            // The request exists but its manager does not, so it is finished with the error
            // through the usual completion path rather than being left behind.
            if (req != nullptr) {
                req->state = ORV_RM_BC_STATE_DONE;
                req->status = rc;
                orv_rm_bindcache_req_complete(req);
            }
            orv_mutex_unlock(&g.mutex);
            return rc;
        }
        // The manager belongs to no realm and carries the caller's addresses, so the request
        // starts directly in the bind state. No caller id is passed on, because it was given as
        // input.
        req->by_addr = ORV_TRUE;
        req->mgr = m;
        req->mgr_id = id;
        req->hint = hint;
        req->target = list;
        req->state = ORV_RM_BC_STATE_BIND;
        return start_request(req, flags, completion, &dl, nullptr, res);
    }

    if (realm_name != nullptr && realm_name[0] != ORV_REALM_NAME_TAG_ASCII) {
        orv_mutex_unlock(&g.mutex);
        return ORV_RM_BINDCACHE_E_BAD_REALM_NAME;
    }
    // Both bindings are acceptable by default. A specific get removes the other one: asking for
    // the primary clears the secondary bit, and asking for the secondary clears the primary bit.
    orv_uint32_t eflags = flags | ORV_RM_BC_REQ_PRI_OK | ORV_RM_BC_REQ_SEC_OK;
    if (flags & ORV_RM_BINDCACHE_F_SPECIFIC)
        eflags &= ~((flags & ORV_RM_BINDCACHE_F_PRI) ? ORV_RM_BC_REQ_SEC_OK : ORV_RM_BC_REQ_PRI_OK);
    /* The common case: the manager's own binding, found without a
     * request record. */
    if (auto *realm = orv_rm_bindcache_realm_lookup(realm_name); realm != nullptr && realm->president != 0) {
        orv_uint64_t fid = (flags & ORV_RM_BINDCACHE_F_PRESIDENT) ? realm->president : id;
        auto *m = orv_rm_bindcache_mgr_lookup(realm, fid, eflags);
        auto *b = m != nullptr && !(m->flags & ORV_RM_BC_UNUSABLE) ? orv_rm_bindcache_mgr_binding(m, eflags, hint)
                                                                    : nullptr;
        if (b != nullptr)
            return fast_path(b, fid, mgr_id, res, &now);
    }
    // Evaluated on the stack, so a get that can be answered or refused right away allocates
    // nothing. Its fields are copied to a real request only if work remains.
    orv_rm_bindcache_req_t probe{};
    probe.flags = eflags;
    probe.mgr_id = id;
    probe.hint = hint;
    if (realm_name != nullptr) {
        memcpy(probe.realm_name, realm_name, ORV_REALM_NAME_LEN);
        probe.has_realm_name = ORV_TRUE;
    }
    rc = orv_rm_bindcache_evaluate_state(&probe);
    if (probe.state == ORV_RM_BC_STATE_DONE) {
        if (probe.status == ORV_OK)
            return fast_path(probe.binding, probe.mgr_id, mgr_id, res, &now);
        orv_mutex_unlock(&g.mutex);
        return probe.status;
    }
    // Without a realm there are no realm managers to ask, so a request could not make progress.
    if (probe.realm == nullptr) {
        orv_mutex_unlock(&g.mutex);
        return ORV_RM_BINDCACHE_E_NO_RMS;
    }
    orv_rm_bindcache_req_t *req = nullptr;
    rc = orv_rm_bindcache_req_new(&req);
    if (rc != ORV_OK) {
        orv_mutex_unlock(&g.mutex);
        return rc;
    }
    req->state = probe.state;
    req->realm = probe.realm;
    memcpy(req->realm_name, probe.realm_name, ORV_REALM_NAME_LEN);
    req->has_realm_name = probe.has_realm_name;
    req->mgr_id = probe.mgr_id;
    req->hint = hint;
    req->binding = probe.binding;
    // The key is copied by value beside the pointer, so the request keeps the address and flags it
    // was started with.
    if (probe.binding != nullptr)
        req->key = probe.binding->key;
    req->target = probe.target;
    return start_request(req, eflags, completion, &dl, mgr_id, res);
}

orv_status_t orv_rm_client_bindcache_get_president_rm(orv_uint32_t flags, const orv_uint8_t *realm_name,
                                                      orv_uint64_t *mgr_id, const orv_timespec_t *deadline,
                                                      const orv_completion_t *completion,
                                                      orv_rm_bindcache_res_t *res)
{
    *mgr_id = 0;
    return orv_rm_bindcache_get_wrapper(flags | ORV_RM_BINDCACHE_F_PRESIDENT, realm_name, nullptr, mgr_id, deadline,
                                        completion, nullptr, res);
}

/* ---- releases and deprecations ------------------------------------------- */

namespace {

/* The result's checks, then the mutex (taken on 0). */
orv_status_t res_check_lock(orv_rm_bindcache_res_t *res)
{
    if (!orv_rm_bindcache_g.initialized.load() || orv_rm_bindcache_g.shutdown_timed_out)
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    if (res == nullptr)
        return ORV_RM_BINDCACHE_E_NO_RES;
    if (res->binding_entry == nullptr)
        return ORV_RM_BINDCACHE_E_NO_OPAQUE;
    return orv_rm_bindcache_lock_if_up() ? (orv_status_t)ORV_OK : (orv_status_t)ORV_RM_BINDCACHE_E_NOT_INIT;
}

} // namespace

// Drops the caller's reference and clears the result, so a second release of it returns an error
// instead of lowering the count again. A live binding stays cached at zero references with its
// time of last use; a deprecated one is closed here when the count reaches zero.
orv_status_t orv_rm_client_bindcache_release(orv_rm_bindcache_res_t *res)
{
    auto &g = orv_rm_bindcache_g;
    orv_status_t rc = res_check_lock(res);
    if (rc != ORV_OK)
        return rc;
    orv_timespec_t now;
    orv_rm_bindcache_now(&now);
    auto *b = static_cast<orv_rm_bindcache_binding_hte_t *>(res->binding_entry);
    g.releases++;
    res->binding_entry = nullptr;
    b->refcnt--;
    b->last_use = now;
    if (b->refcnt == 0 && (b->key.flags & ORV_RM_BC_DEPRECATED) && !(b->key.flags & ORV_RM_BC_CLOSED))
        binding_close(b, ORV_FALSE);
    orv_mutex_unlock(&g.mutex);
    return ORV_OK;
}

// Bit 1 of the flags forgets the realm's president and bit 2 gives up the caller's reference.
// Without bit 2 the reference stays, so the binding is only marked and closes at a later release.
orv_status_t orv_rm_bindcache_deprecate_wrapper(orv_rm_bindcache_res_t *res, const orv_uint8_t *realm_name,
                                                orv_uint32_t flags)
{
    auto &g = orv_rm_bindcache_g;
    orv_status_t rc = res_check_lock(res);
    if (rc != ORV_OK)
        return rc;
    auto *b = static_cast<orv_rm_bindcache_binding_hte_t *>(res->binding_entry);
    g.deprecations++;
    if (flags & 1) {
        // An empty name is treated like a null one and selects the default realm.
        auto *realm = orv_rm_bindcache_realm_lookup(realm_name != nullptr && realm_name[0] != 0 ? realm_name : nullptr);
        if (realm != nullptr)
            realm->president = 0;
    }
    if (flags & 2) {
        // Dropped before the deprecation so that a caller holding the last reference gets the
        // binding closed in the same call.
        b->refcnt--;
        res->binding_entry = nullptr;
    }
    rc = orv_rm_bindcache_binding_deprecate(b, 0);
    orv_mutex_unlock(&g.mutex);
    return rc;
}

orv_status_t orv_rm_client_bindcache_president_deprecate_release(orv_rm_bindcache_res_t *res,
                                                                 const orv_uint8_t *realm_name)
{
    // 3 sets both bits: forget the president and drop the reference.
    return orv_rm_bindcache_deprecate_wrapper(res, realm_name, 3);
}

orv_status_t orv_rm_client_bindcache_deprecate_mgr_id(const orv_uint8_t *realm_name, orv_uint64_t mgr_id)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    if (!usable_up()) {
        orv_mutex_unlock(&g.mutex);
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    }
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    if (realm == nullptr) {
        orv_mutex_unlock(&g.mutex);
        return ORV_RM_BINDCACHE_E_NO_RMS;
    }
    // One id may have an entry in each of the two classes, and a lookup finds one class at a time,
    // so both are tried. An id that is in neither is not an error.
    for (orv_uint32_t cls : {0u, (orv_uint32_t)ORV_RM_BINDCACHE_F_LARGE_WINDOW}) {
        auto *m = orv_rm_bindcache_mgr_lookup(realm, mgr_id, cls);
        if (m != nullptr)
            orv_rm_bindcache_mgr_delete_or_deprecate(m);
    }
    // Deleting a manager puts its waiters on the ready queue; they are run now, before the mutex
    // is released, so that they do not stay parked.
    orv_rm_bindcache_run_ready();
    orv_mutex_unlock(&g.mutex);
    return ORV_OK;
}

/* ---- realms and presidents ----------------------------------------------- */

orv_status_t orv_rm_client_bindcache_get_default_realm_name(orv_uint8_t *name_out)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    orv_status_t rc = ORV_RM_BINDCACHE_E_NOT_INIT;
    if (g.def_realm != nullptr) {
        memcpy(name_out, g.def_realm->name, ORV_REALM_NAME_LEN);
        rc = ORV_OK;
    }
    orv_mutex_unlock(&g.mutex);
    return rc;
}

// Only a realm already in the table can become the default. An unknown name leaves the current
// default in place.
orv_status_t orv_rm_client_bindcache_set_default_realm_name(void *, const orv_uint8_t *name)
{
    auto &g = orv_rm_bindcache_g;
    if (name[0] != ORV_REALM_NAME_TAG_ASCII)
        return ORV_RM_BINDCACHE_E_BAD_REALM_NAME;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    auto *realm = orv_rm_bindcache_realm_lookup(name);
    if (realm != nullptr)
        g.def_realm = realm;
    orv_mutex_unlock(&g.mutex);
    return realm != nullptr ? ORV_OK : ORV_RM_BINDCACHE_E_NO_RMS;
}

// The id is stored unchecked and need not have a manager entry. Storing 0 means the president is
// unknown.
orv_status_t orv_rm_client_bindcache_set_president(const orv_uint8_t *realm_name, orv_uint64_t mgr_id)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    if (realm != nullptr)
        realm->president = mgr_id;
    orv_mutex_unlock(&g.mutex);
    return realm != nullptr ? ORV_OK : ORV_RM_BINDCACHE_E_NO_RMS;
}

orv_status_t orv_rm_client_bindcache_get_president(const orv_uint8_t *realm_name, orv_uint64_t *mgr_id_out)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    // An id of 0 with a good status means the realm exists but its president is not known. The
    // output is left untouched if the realm is missing.
    if (realm != nullptr)
        *mgr_id_out = realm->president;
    orv_mutex_unlock(&g.mutex);
    return realm != nullptr ? ORV_OK : ORV_RM_BINDCACHE_E_NO_RMS;
}

namespace {
// Carries the question into the table walk and the answer out. The host pointer is borrowed from
// the caller and used only during the walk.
struct holds_host_walk {
    orv_uint64_t mgr_id;
    const orv_net_addr_t *host;
    bool found;
};

orv_status_t holds_host_one(void *item, void *rock)
{
    auto *m = static_cast<orv_rm_bindcache_mgr_hte_t *>(item);
    auto *w = static_cast<holds_host_walk *>(rock);
    if (m->mgr_id != w->mgr_id || (m->flags & ORV_RM_BC_UNUSABLE))
        return ORV_OK;
    for (const orv_net_addr_t &a : m->addrs)
        w->found = w->found || same_host(&a, w->host);
    // Either slot may be empty. Bindings are checked as well as the address list, because a
    // manager can be bound through an address its list does not contain.
    for (const orv_rm_bindcache_binding_hte_t *b : {m->pri, m->sec})
        w->found = w->found || (b != nullptr && same_host(&b->key.addr, w->host));
    return ORV_OK;
}
} // namespace

// Tells whether a host belongs to a manager, ignoring the port. An unknown realm and an unmatched
// host give the same not-found status.
orv_status_t orv_rm_client_bindcache_mgr_holds_host(const orv_uint8_t *realm_name, orv_uint64_t mgr_id,
                                                    const orv_net_addr_t *host)
{
    auto &g = orv_rm_bindcache_g;
    if (host == nullptr)
        return ORV_E_NOT_FOUND;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    holds_host_walk w = {mgr_id, host, false};
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    if (realm != nullptr) {
        (void)orv_hash_walk_table_nolock(&realm->mgr_ht, holds_host_one, &w, 0);
        // The remembered hosts still answer for a manager whose entry or bindings have already
        // gone.
        for (const orv_rm_bindcache_known_host_t &k : realm->known_hosts)
            w.found = w.found || (k.mgr_id == mgr_id && same_host(&k.addr, host));
    }
    orv_mutex_unlock(&g.mutex);
    return w.found ? ORV_OK : ORV_E_NOT_FOUND;
}

void orv_rm_client_bindcache_rm_is_not_president(const orv_uint8_t *realm_name, orv_uint64_t mgr_id)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return;
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    // Cleared only if the named manager is still the recorded president. A late report about an
    // old one must not erase a newer president learned in the meantime.
    if (realm != nullptr && realm->president == mgr_id)
        realm->president = 0;
    orv_mutex_unlock(&g.mutex);
}

namespace {

/* Runs each(rm) over the realm's configured realm managers under the
 * cache's mutex. */
template <typename Each> orv_status_t for_static_rms(const orv_uint8_t *realm_name, Each each)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    if (realm == nullptr) {
        orv_mutex_unlock(&g.mutex);
        // Having no default realm yet counts as an empty list, while a realm named by the caller
        // that does not exist is an error.
        return realm_name != nullptr ? ORV_RM_BINDCACHE_E_NO_RMS : ORV_OK;
    }
    for (const auto &rm : realm->static_rms)
        each(rm);
    orv_mutex_unlock(&g.mutex);
    return ORV_OK;
}

} // namespace

orv_status_t orv_rm_client_bindcache_lookup_static_rms(const orv_uint8_t *realm_name, orv_uint64_t *ids,
                                                       orv_uint32_t max, orv_uint32_t *n_out)
{
    *n_out = 0;
    return for_static_rms(realm_name, [&](const orv_rm_bindcache_static_rm_t &rm) {
        // Ids beyond max are dropped without an error. With 5 configured managers and a max of 3,
        // the caller gets 3 ids and a count of 3, so a full array may mean there were more.
        if (*n_out < max)
            ids[(*n_out)++] = rm.mgr_id;
    });
}

orv_status_t orv_rm_client_bindcache_lookup_static_rm_cfgs(const orv_uint8_t *realm_name, orv_rm_bindcache_rm_cfg_t *rms,
                                                           orv_uint32_t max, orv_uint32_t *n_out)
{
    *n_out = 0;
    return for_static_rms(realm_name, [&](const orv_rm_bindcache_static_rm_t &rm) {
        if (*n_out == max)
            return;
        orv_rm_bindcache_rm_cfg_t &c = rms[(*n_out)++];
        // Cleared first, because naddrs serves as the running index just below and must start from
        // 0. Addresses beyond the fixed array are left out.
        memset(&c, 0, sizeof(c));
        c.mgr_id = rm.mgr_id;
        for (const orv_net_addr_t &a : rm.addrs)
            if (c.naddrs < ORV_RM_BINDCACHE_CFG_ADDRS)
                c.addrs[c.naddrs++] = a;
    });
}

/* ---- registration procedures, statistics, odds and ends ------------------ */

orv_status_t orv_rm_client_set_registration_proc(orv_uint16_t kind, orv_rm_bindcache_reg_proc_t proc)
{
    auto &g = orv_rm_bindcache_g;
    orv_uint32_t k = kind % ORV_RM_BC_REG_KINDS;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    /* A stop has already taken the lists down: nothing would free it. */
    if (!usable_up()) {
        orv_mutex_unlock(&g.mutex);
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    }
    // A procedure can be listed once per kind, compared by its pointer. A second registration is
    // refused, so one deregistration is enough to remove it.
    for (auto *r = g.reg_procs[k]; r != nullptr; r = r->next)
        if (r->proc == proc) {
            orv_mutex_unlock(&g.mutex);
            return ORV_RM_BINDCACHE_E_PROC_TWICE;
        }
    // The new entry is linked in front of the list, so the most recently registered procedure runs
    // first. If the allocation fails the list is unchanged.
    auto *r = orv_rm_bindcache_new<orv_rm_bindcache_reg_t>(g.reg_procs[k], proc);
    if (r != nullptr)
        g.reg_procs[k] = r;
    orv_mutex_unlock(&g.mutex);
    return r != nullptr ? ORV_OK : ORV_RM_BINDCACHE_E_NOMEM;
}

orv_status_t orv_rm_client_deregister_registration_proc(orv_uint16_t kind, orv_rm_bindcache_reg_proc_t proc)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    // Following the link rather than the entry lets the first one be removed like the others.
    // Bindings on which the procedure has already run are not touched.
    for (auto **pp = &g.reg_procs[kind % ORV_RM_BC_REG_KINDS]; *pp != nullptr; pp = &(*pp)->next)
        if ((*pp)->proc == proc) {
            auto *r = *pp;
            *pp = r->next;
            orv_rm_bindcache_delete(r);
            orv_mutex_unlock(&g.mutex);
            return ORV_OK;
        }
    orv_mutex_unlock(&g.mutex);
    return ORV_RM_BINDCACHE_E_NO_PROC;
}

void orv_rm_client_bindcache_get_stats(orv_rm_bindcache_stats_t *stats)
{
    auto &g = orv_rm_bindcache_g;
    if (!orv_rm_bindcache_lock_if_up()) {
        *stats = {};
        return;
    }
    *stats = {g.nrealms, g.tot_bindings, g.tot_deprecated, g.tot_sticky, g.gets, g.releases, g.deprecations, g.swept};
    orv_mutex_unlock(&g.mutex);
}

// Takes no mutex: the caller's own reference is what keeps the binding in memory, so the result
// must not be released by another thread during the call.
orv_status_t orv_rm_bindcache_extract_addr(const orv_rm_bindcache_res_t *res, orv_net_addr_t *addr_out)
{
    if (res == nullptr || res->binding_entry == nullptr)
        return ORV_RM_BINDCACHE_E_NO_OPAQUE;
    *addr_out = static_cast<const orv_rm_bindcache_binding_hte_t *>(res->binding_entry)->key.addr;
    return ORV_OK;
}

// Affects the hints that later gets choose; existing bindings stay as they are. Values 0 and 1
// both lead to hint 0.
void orv_rm_bindcache_set_multi_binding(orv_uint32_t n)
{
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "bindcache: set number of bindings for each target to %u\n", n);
    if (!orv_rm_bindcache_lock_if_up())
        return; /* a start begins with one */
    orv_rm_bindcache_g.nbindings_per_target = n;
    orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
}

// The count is a snapshot and can be out of date as soon as the mutex is released. A cache that is
// not up reports 0.
orv_uint32_t orv_rm_bindcache_reqs_in_flight(void)
{
    if (!orv_rm_bindcache_lock_if_up())
        return 0;
    orv_uint32_t n = orv_rm_bindcache_g.reqs_in_flight;
    orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
    return n;
}
