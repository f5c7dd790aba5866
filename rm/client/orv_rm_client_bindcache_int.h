/*
 * The bind cache's own records and module state, shared by its model, its
 * request engine, its fetches and its start. Everything here is guarded by
 * orv_rm_bindcache_g.mutex unless a field says otherwise.
 */
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "rm/client/orv_rm_client_bindcache.h"

typedef struct orv_rm_bindcache_realm_hte_s orv_rm_bindcache_realm_hte_t;
typedef struct orv_rm_bindcache_mgr_hte_s orv_rm_bindcache_mgr_hte_t;
typedef struct orv_rm_bindcache_binding_hte_s orv_rm_bindcache_binding_hte_t;

/* Entry and request flags (beyond the caller's). */
enum : orv_uint32_t {
    ORV_RM_BC_BIND_PRI = 0x2,
    ORV_RM_BC_BIND_SEC = 0x4,
    ORV_RM_BC_CLASS_MASK = 0x101020,
    ORV_RM_BC_BUSY = 0x10000,       /* fetch / bind in progress */
    ORV_RM_BC_DEPRECATED = 0x20000,
    ORV_RM_BC_CLOSED = 0x40000,
    ORV_RM_BC_RPC = 0x80000,
    ORV_RM_BC_IPS = 0x100000,
    ORV_RM_BC_ABANDONED = 0x800000,
    ORV_RM_BC_UNUSABLE = 0x830000,
    ORV_RM_BC_IN_USE = 0x10000000,
    ORV_RM_BC_REQ_PRI_OK = 0x200000,
    ORV_RM_BC_REQ_SEC_OK = 0x400000,
    ORV_RM_BC_REQ_TIMED_OUT = 0x800000,
    ORV_RM_BC_REQ_FINISHED = 0x1000000,
    ORV_RM_BC_REQ_NO_WAITER = 0x2000000,
    ORV_RM_BC_REQ_DELIVERED = 0x4000000,
    ORV_RM_BC_REQ_FETCH_ITEMS = 0x8000000,
    ORV_RM_BC_REALM_FETCHING = 0x10000,
    /* Walk form of a deprecation (the caller unlinks and frees). */
    ORV_RM_BC_DEP_DETACH_ONLY = 4,
    ORV_RM_BC_DEP_WALK = 8,
};

enum : orv_uint32_t {
    ORV_RM_BC_STATE_REALM = 0,
    ORV_RM_BC_STATE_MGR = 1,
    ORV_RM_BC_STATE_BIND = 2,
    ORV_RM_BC_STATE_DONE = 3,
};

enum : orv_uint32_t {
    ORV_RM_BC_REALM_CHAINS = 50,
    ORV_RM_BC_MGR_CHAINS = 200,
    ORV_RM_BC_BINDING_CHAINS = 2000,
    ORV_RM_BC_REQ_CHAINS = 200,
    ORV_RM_BC_REG_KINDS = 32,
};

/* Requests waiting on one piece of work, first in first out. */
typedef struct orv_rm_bindcache_wq_s {
    orv_rm_bindcache_req_t *head;
    orv_rm_bindcache_req_t *tail;
} orv_rm_bindcache_wq_t;

/* A list of at most N items kept in place: the cache's lists have bounds
 * of their own (a manager's addresses, a realm's managers), so they take
 * no memory apart from their record. A push past the bound is refused. */
template <typename T, orv_uint32_t N> struct orv_rm_bindcache_list {
    orv_uint32_t n = 0;
    T items[N];

    static constexpr orv_uint32_t capacity = N;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    T &operator[](size_t i) { return items[i]; }
    const T &operator[](size_t i) const { return items[i]; }
    T *begin() { return items; }
    T *end() { return items + n; }
    const T *begin() const { return items; }
    const T *end() const { return items + n; }
    T *data() { return items; }
    void clear() { n = 0; }
    bool push_back(const T &v)
    {
        if (n == N)
            return false;
        items[n++] = v;
        return true;
    }
    /* The first N of [first, last). */
    void assign(const T *first, const T *last)
    {
        n = 0;
        for (; first != last && push_back(*first); first++) {
        }
    }
};

/* A manager's addresses, a bind's targets: a fetched manager has at most
 * ORV_RM_BINDCACHE_MAX_MGR_ADDRS; a get by address tries the first 16 it
 * is given. */
enum : orv_uint32_t { ORV_RM_BC_MAX_ADDRS = 16 };
typedef orv_rm_bindcache_list<orv_net_addr_t, ORV_RM_BC_MAX_ADDRS> orv_rm_bindcache_addrs_t;

/* A realm manager as configured or as a member of the replication set:
 * at most two addresses. */
typedef struct orv_rm_bindcache_static_rm_s {
    orv_uint64_t mgr_id;
    orv_rm_bindcache_list<orv_net_addr_t, 2> addrs;
} orv_rm_bindcache_static_rm_t;

/* A realm's managers: those configured, or the members of its replication
 * set. */
typedef orv_rm_bindcache_list<orv_rm_bindcache_static_rm_t, ORV_RM_BINDCACHE_MAX_MEMBERS> orv_rm_bindcache_static_rms_t;

/* A host of a realm's manager: one a binding reached, or one of the
 * manager's fetched addresses then. */
typedef struct orv_rm_bindcache_known_host_s {
    orv_uint64_t mgr_id;
    orv_net_addr_t addr;
} orv_rm_bindcache_known_host_t;
enum : orv_uint32_t { ORV_RM_BC_KNOWN_HOSTS = 32 };

struct orv_rm_bindcache_realm_hte_s {
    orv_rm_bindcache_realm_hte_t *next; /* realm table's link */
    orv_realm_name_a name;
    orv_uint32_t flags;
    orv_uint64_t president;
    orv_rm_bindcache_static_rms_t static_rms;
    orv_hash_table_t mgr_ht; /* "&hte->mgr_ht", on mgr_chains */
    orv_hash_hdr_t mgr_chains[ORV_RM_BC_MGR_CHAINS];
    orv_timespec_t created;
    orv_timespec_t resolved; /* static list resolved from host names; zero when given as addresses */
    orv_rm_bindcache_wq_t waiters;
    orv_rm_bindcache_timer_t spacing_timer; /* delays a fetch that comes too soon */
    orv_rm_bindcache_req_t *spacing_req;    /* the request it starts */
    /* Its managers' hosts as their bindings were made, kept when the
     * bindings and the managers' entries go (a connection lost): a
     * manager's callback while its connections are made again comes
     * from one of them (orv_rm_client_bindcache_mgr_holds_host). */
    orv_rm_bindcache_list<orv_rm_bindcache_known_host_t, ORV_RM_BC_KNOWN_HOSTS> known_hosts;
    orv_uint32_t known_hosts_next; /* the one a new host replaces when full */
};

struct orv_rm_bindcache_mgr_hte_s {
    orv_rm_bindcache_mgr_hte_t *next; /* manager table's link */
    orv_uint64_t mgr_id;
    orv_uint32_t flags;
    orv_rm_bindcache_binding_hte_t *pri;
    orv_rm_bindcache_binding_hte_t *sec;
    orv_rm_bindcache_addrs_t addrs;
    orv_rm_bindcache_mgr_hte_t *next_pri; /* sharing chains headed by the binding */
    orv_rm_bindcache_mgr_hte_t *next_sec;
    orv_rm_bindcache_wq_t waiters;
    orv_rm_bindcache_realm_hte_t *realm; /* null: a get by address's private entry */
    orv_uint32_t gen;
};

typedef struct orv_rm_bindcache_key_s {
    orv_uint32_t flags;
    orv_net_addr_t addr;
    orv_int32_t hint;
} orv_rm_bindcache_key_t;

struct orv_rm_bindcache_binding_hte_s {
    orv_rm_bindcache_binding_hte_t *next; /* binding table's link */
    orv_rpc_binding_t *handle;
    orv_rm_bindcache_data_slot_t data;                   /* RPC bindings only */
    orv_rm_bindcache_key_t key;                          /* key.flags are the binding's flags */
    orv_int32_t refcnt;
    orv_rm_bindcache_mgr_hte_t *first_mgr;
    orv_uint64_t kinds;
    orv_timespec_t last_use;
    orv_uint32_t creator;
    orv_rm_bindcache_wq_t waiters;
};

/* One bind to a configured realm-manager address during a realm fetch. */
typedef struct orv_rm_bindcache_fetch_item_s {
    orv_net_addr_list_t addr;
    orv_rpc_binding_t *binding;
    orv_uint32_t flags; /* 1 bound, 2 asked */
} orv_rm_bindcache_fetch_item_t;

/* A realm fetch binds to each address of the realm's managers (at most
 * two each). */
enum : orv_uint32_t { ORV_RM_BC_RF_MAX_ITEMS = 2 * ORV_RM_BINDCACHE_MAX_MEMBERS };

/* The fetches' out-arguments and the realm fetch's binds, apart so that a
 * request on the stack (the fast path's evaluation) stays small. */
typedef struct orv_rm_bindcache_fetch_out_s {
    orv_rm_bindcache_repset_t repset;
    orv_rm_bindcache_mgr_addrs_t af_res;
    orv_rm_bindcache_list<orv_rm_bindcache_fetch_item_t, ORV_RM_BC_RF_MAX_ITEMS> rf_items;
} orv_rm_bindcache_fetch_out_t;

struct orv_rm_bindcache_req_s {
    /* The request table's link (requests with a deadline); first, as the
     * table's link offset 0 says. */
    orv_rm_bindcache_req_t *ht_next;
    orv_uint32_t state;
    orv_status_t status;
    orv_rm_bindcache_res_t *res;
    orv_completion_t completion;
    orv_uint32_t flags;
    orv_uint64_t mgr_id;
    orv_uint64_t *caller_mgr_id;
    orv_int32_t hint;
    orv_cond_t cond;
    orv_rm_bindcache_realm_hte_t *realm;
    orv_realm_name_a realm_name;
    orv_bool_t has_realm_name;
    orv_rm_bindcache_mgr_hte_t *mgr;
    orv_uint32_t gen;
    orv_rm_bindcache_binding_hte_t *binding;
    orv_rm_bindcache_key_t key;
    orv_rm_bindcache_req_t *wait_next;
    orv_rm_bindcache_wq_t *waiting_on; /* the wait queue it is linked on, or null */
    orv_rm_bindcache_addrs_t target;
    orv_rm_bindcache_timer_t timer;
    orv_bool_t has_deadline;
    orv_bool_t in_req_ht;
    orv_timespec_t deadline;
    orv_rm_bindcache_addrs_t binding_addrs;
    orv_uint32_t index;
    orv_sock_alt_dispatch_data_t dispatch;
    orv_bool_t engine_due; /* on the ready queue or handed to a thread: the engine runs it next */
    orv_rm_bindcache_req_t *fl_next; /* in-flight list */
    orv_rm_bindcache_req_t *fl_prev;
    orv_bool_t by_addr;
    /* realm fetch */
    orv_uint32_t rf_state;
    orv_uint32_t rf_retries;
    orv_uint32_t rf_tag;
    orv_uint32_t rf_outstanding;
    orv_bool_t rf_asking;
    orv_bool_t rf_pending; /* on the pending realm-fetch list */
    orv_status_t rf_last_status;
    /* address fetch */
    orv_uint32_t af_arg_flags;
    orv_bool_t af_out; /* handed to the fetch, whose reply is written into out */
    orv_rm_bindcache_fetch_out_t *out; /* main pool; null in the fast path's probe */
};

typedef struct orv_rm_bindcache_reg_s {
    struct orv_rm_bindcache_reg_s *next;
    orv_rm_bindcache_reg_proc_t proc;
} orv_rm_bindcache_reg_t;

/* Module state. */
typedef struct orv_rm_bindcache_global_s {
    const orv_rm_bindcache_ops_t *ops;
    /* From the start to the stop's last look at the tables; read without
     * the mutex by orv_rm_bindcache_lock_if_up. */
    std::atomic<orv_bool_t> initialized;
    /* Made by the first start (orv_rm_bindcache_mutex_ready) and never
     * destroyed, like a layer's module lock: a caller that saw the cache
     * up may take it after the cache stopped, and finds the flag down. */
    orv_mutex_t mutex;
    orv_cond_t empty_cond;
    orv_shutdown_list_t *sl; /* undoes the start */
    orv_hash_table_t *realm_ht;
    orv_hash_table_t *binding_ht;
    orv_hash_table_t *req_ht;
    orv_rm_bindcache_realm_hte_t *def_realm;
    orv_rm_bindcache_reg_t *reg_procs[ORV_RM_BC_REG_KINDS];
    orv_uint32_t nbindings_per_target;
    orv_rm_bindcache_wq_t ready;
    orv_rm_bindcache_req_t *in_flight; /* head of the in-flight list */
    orv_uint32_t reqs_in_flight;
    orv_uint32_t next_req_index;
    orv_uint32_t next_mgr_gen;
    orv_uint32_t realm_bind_uniq;
    orv_uint32_t nrealms;
    orv_uint32_t tot_bindings;
    orv_uint32_t tot_deprecated;
    orv_uint32_t tot_sticky;
    orv_uint64_t gets;
    orv_uint64_t releases;
    orv_uint64_t deprecations;
    orv_uint64_t swept;
    orv_bool_t in_shutdown;
    std::atomic<orv_bool_t> shutdown_timed_out;
    orv_bool_t any_leaks;
    orv_timespec_t last_realm_fetch;
    /* Work handed to the dispatch or the ops that will come back (the
     * shutdown waits for it). */
    std::atomic<orv_uint32_t> items_out;
    /* Of those, results queued for their callers and not yet delivered: a
     * successful one holds a binding the stop must not free under it. */
    std::atomic<orv_uint32_t> deliveries_out;
    /* Items taken from the four freelists and not yet given back. */
    std::atomic<orv_uint32_t> fl_items;
} orv_rm_bindcache_global_t;

extern orv_rm_bindcache_global_t orv_rm_bindcache_g;

/* The cache's records come from these (sized for their largest item). */
extern orv_freelist_t *orv_rm_bindcache_desc_small_fl; /* manager and binding entries */
extern orv_freelist_t *orv_rm_bindcache_desc_large_fl; /* realm entries */
extern orv_freelist_t *orv_rm_bindcache_req_fl;
/* binding data records: see orv_rm_client_bindcache_res.h */

/* A record of T from fl, value-initialised (null when exhausted). */
template <typename T> T *orv_rm_bindcache_fl_new(orv_freelist_t *fl)
{
    void *p = orv_freelist_get(fl);
    if (p == nullptr)
        return nullptr;
    orv_rm_bindcache_g.fl_items++;
    return new (p) T{};
}
template <typename T> void orv_rm_bindcache_fl_delete(orv_freelist_t *fl, T *item)
{
    item->~T();
    orv_freelist_put(fl, item);
    orv_rm_bindcache_g.fl_items--;
}

/* A record of T from the main pool, made from args (null when memory is
 * out), and its end. */
template <typename T, typename... A> T *orv_rm_bindcache_new(A &&...args)
{
    void *p = orv_malloc(sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
    return p != nullptr ? new (p) T{std::forward<A>(args)...} : nullptr;
}
template <typename T> void orv_rm_bindcache_delete(T *item)
{
    if (item == nullptr)
        return;
    item->~T();
    orv_free(item, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);
}

/* Tunables. */
extern orv_timespec_t orv_rm_bindcache_global_timeout;
extern orv_timespec_t orv_rm_bindcache_static_rm_bind_timeout;
extern orv_timespec_t orv_rm_bindcache_realm_fetch_thresh;
extern orv_bool_t orv_rm_bindcache_realm_enable;
extern orv_bool_t orv_rm_bindcache_warn_about_lingering_registration_procs;

/* Takes the mutex when the cache is started: false, with nothing held,
 * before the first start and after a stop (a public call then answers 2). */
orv_bool_t orv_rm_bindcache_lock_if_up(void);
/* Makes the module's mutex on the first call; its creation status. */
orv_status_t orv_rm_bindcache_mutex_ready(void);

/* ---- helpers (mutex held) ------------------------------------------------ */
void orv_rm_bindcache_now(orv_timespec_t *now);
int orv_rm_bindcache_ts_cmp(const orv_timespec_t *a, const orv_timespec_t *b);
orv_timespec_t orv_rm_bindcache_ts_add(const orv_timespec_t *a, const orv_timespec_t *b);
orv_bool_t orv_rm_bindcache_addr_eq(const orv_net_addr_t *a, const orv_net_addr_t *b);

void orv_rm_bindcache_wq_push(orv_rm_bindcache_wq_t *q, orv_rm_bindcache_req_t *req);
orv_rm_bindcache_req_t *orv_rm_bindcache_wq_pop(orv_rm_bindcache_wq_t *q);
/* Moves every waiter of q to the ready queue. */
void orv_rm_bindcache_wq_ready(orv_rm_bindcache_wq_t *q);
/* Takes the request off the wait queue it is linked on, if any. */
void orv_rm_bindcache_wq_unlink(orv_rm_bindcache_req_t *req);

orv_rm_bindcache_realm_hte_t *orv_rm_bindcache_realm_lookup(const orv_uint8_t *name);
/* rms null: a realm without managers. */
orv_status_t orv_rm_bindcache_realm_add(const orv_uint8_t *name, const orv_rm_bindcache_static_rms_t *rms,
                                        orv_rm_bindcache_realm_hte_t **out);
orv_rm_bindcache_mgr_hte_t *orv_rm_bindcache_mgr_lookup(orv_rm_bindcache_realm_hte_t *realm, orv_uint64_t mgr_id,
                                                        orv_uint32_t flags);
orv_status_t orv_rm_bindcache_new_mgr_hte(orv_rm_bindcache_realm_hte_t *realm, orv_uint64_t mgr_id,
                                          orv_uint32_t flags, const orv_rm_bindcache_addrs_t *addrs,
                                          orv_rm_bindcache_mgr_hte_t **out);
/* Detaches the entry from its bindings, unlinks it and frees it (a realm
 * manager's also forgets the realm's president). */
void orv_rm_bindcache_mgr_delete(orv_rm_bindcache_mgr_hte_t *mgr);
/* Deleted when idle, else only marked deprecated. */
void orv_rm_bindcache_mgr_delete_or_deprecate(orv_rm_bindcache_mgr_hte_t *mgr);
void orv_rm_bindcache_mgr_attach(orv_rm_bindcache_mgr_hte_t *mgr, orv_rm_bindcache_binding_hte_t *b,
                                 orv_bool_t secondary);

orv_rm_bindcache_binding_hte_t *orv_rm_bindcache_binding_lookup(const orv_rm_bindcache_key_t *key);
/* Table hooks (the tables' clean procedures free what a walk removed). */
orv_uint32_t orv_rm_bindcache_realm_hash(const orv_uint8_t *name);
orv_uint32_t orv_rm_bindcache_mgr_hash(orv_uint64_t mgr_id);
orv_uint32_t orv_rm_bindcache_binding_hash(const orv_rm_bindcache_key_t *key);
orv_status_t orv_rm_bindcache_realm_match(void *name, void *item);
orv_status_t orv_rm_bindcache_binding_match(void *key, void *item);
orv_status_t orv_rm_bindcache_req_match(void *index, void *item);
void orv_rm_bindcache_realm_free(void *realm, void *);
void orv_rm_bindcache_mgr_free(void *mgr, void *);
void orv_rm_bindcache_binding_free(void *binding, void *);
/* Detaches a manager from its bindings' sharing chains. */
void orv_rm_bindcache_mgr_detach(orv_rm_bindcache_mgr_hte_t *mgr);
void orv_rm_bindcache_binding_insert(orv_rm_bindcache_binding_hte_t *b);
void orv_rm_bindcache_binding_unlink(orv_rm_bindcache_binding_hte_t *b);
/* Unlinks and frees a binding entry that never became usable. */
void orv_rm_bindcache_binding_discard(orv_rm_bindcache_binding_hte_t *b);
orv_status_t orv_rm_bindcache_binding_deprecate(orv_rm_bindcache_binding_hte_t *b, orv_uint32_t dep_flags);
/* Runs the kind's registration procedures once per binding, then takes a
 * reference; the use time is now (read here when null). */
orv_status_t orv_rm_bindcache_register_and_ref(orv_rm_bindcache_binding_hte_t *b, orv_uint64_t mgr_id,
                                               const orv_timespec_t *now = nullptr);
void orv_rm_bindcache_fill_res(orv_rm_bindcache_res_t *res, orv_rm_bindcache_binding_hte_t *b, orv_uint64_t mgr_id);
constexpr orv_bool_t orv_rm_bindcache_usable(const orv_rm_bindcache_binding_hte_t *b)
{
    return (b->key.flags & ORV_RM_BC_UNUSABLE) == 0;
}
constexpr orv_uint32_t orv_rm_bindcache_transport_bit(orv_uint64_t mgr_id)
{
    return orv_rm_bindcache_mgr_kind(mgr_id) == ORV_MGR_KIND_OSD ? ORV_RM_BC_IPS : ORV_RM_BC_RPC;
}
constexpr orv_uint32_t orv_rm_bindcache_dispatch_flags(orv_uint64_t mgr_id)
{
    return orv_rm_bindcache_mgr_kind(mgr_id) == ORV_MGR_KIND_RM ? 5 : 1;
}

/* ---- engine (mutex held unless said) ------------------------------------- */
orv_status_t orv_rm_bindcache_evaluate_state(orv_rm_bindcache_req_t *req);
/* The manager's own usable binding for these evaluation flags (hint 0
 * only), or null. */
orv_rm_bindcache_binding_hte_t *orv_rm_bindcache_mgr_binding(const orv_rm_bindcache_mgr_hte_t *m, orv_uint32_t flags,
                                                             orv_int32_t hint);
void orv_rm_bindcache_bind_engine(orv_rm_bindcache_req_t *req);
void orv_rm_bindcache_bind_engine_wrapper(void *req);
/* Queues the ready queue's requests on the dispatch. */
void orv_rm_bindcache_run_ready(void);
void orv_rm_bindcache_req_complete(orv_rm_bindcache_req_t *req);
void orv_rm_bindcache_req_set_timeout(orv_rm_bindcache_req_t *req, const orv_timespec_t *deadline);
orv_status_t orv_rm_bindcache_req_new(orv_rm_bindcache_req_t **out);
/* A request with a deadline, by index (the request table). */
orv_rm_bindcache_req_t *orv_rm_bindcache_req_find(orv_uint32_t index);
/* Any request in flight, by index. */
orv_rm_bindcache_req_t *orv_rm_bindcache_req_in_flight(orv_uint32_t index);
void orv_rm_bindcache_nuke_mgr_hte_after_failed_bind(orv_rm_bindcache_req_t *req);
/* Sleeps on the request until it is finished; returns its status. */
orv_status_t orv_rm_bindcache_req_wait(orv_rm_bindcache_req_t *req);
orv_status_t orv_rm_bindcache_dispatch(orv_sock_alt_dispatch_data_t *el, orv_rm_bindcache_work_t fn, void *arg,
                                       orv_uint32_t flags);

/* ---- fetches -------------------------------------------------------------- */
/* 0: the engine may go on; 55: waiting for callbacks. */
orv_status_t orv_rm_bindcache_realm_fetch_engine(orv_rm_bindcache_req_t *req, orv_status_t status);
void orv_rm_bindcache_realm_fetch_end(orv_rm_bindcache_req_t *req);
/* Releases the bindings of the realm fetch's binds and forgets them; binds
 * still out find no pending request and release their own. */
void orv_rm_bindcache_realm_fetch_drop(orv_rm_bindcache_req_t *req);
void orv_rm_bindcache_get_mgr_addrs(void *req);

/* ---- sweeping ------------------------------------------------------------- */
/* May queue a sweep (enough bindings, not too soon, none running). */
void orv_rm_bindcache_maybe_start_sweep(void);
/* Arms the periodic sweep and president-refresh timer; cancels it. */
void orv_rm_bindcache_sweep_start(void);
void orv_rm_bindcache_sweep_stop(void);
/* Deprecates every binding (the walk closes and frees unreferenced ones). */
orv_status_t orv_rm_bindcache_hash_deprecate_all(void);

/* ---- storage-transport bindings ------------------------------------------ */
/* Starts the storage transport on sl and parses the two login key sets. */
orv_status_t orv_rm_bindcache_ips_init(orv_shutdown_list_t *sl);
void orv_rm_bindcache_ips_shutdown_auto(void *ignored);
/* Starts the request's login (mutex held); always 55: the bind ends
 * through orv_rm_bindcache_binding_complete, perhaps before the return. */
orv_status_t orv_rm_bindcache_start_fetch_ips_binding(orv_rm_bindcache_req_t *req, const orv_net_addr_list_t *addrs);
/* Logs the session out, asynchronously (55) or with the failure. */
orv_status_t orv_rm_bindcache_ips_binding_release(orv_uint32_t sid);
/* A storage-transport bind's end: the binding becomes usable on success,
 * goes on failure; the request completes through the engine. */
void orv_rm_bindcache_binding_complete(orv_rm_bindcache_req_t *req, orv_status_t status);

/* ---- debug data ----------------------------------------------------------- */
/* The statistics dataset, removed by the shutdown list. */
orv_status_t orv_rm_bindcache_debug_register(orv_shutdown_list_t *sl);

/* ---- configuration ------------------------------------------------------- */
orv_status_t orv_rm_bindcache_read_config(const orv_rm_bindcache_config_t *cfg);
/* The record the next start reads (the option block's pointer). */
void orv_rm_bindcache_set_auto_config(const orv_rm_bindcache_config_t *cfg);
/* The platform's own record when none was handed over: user space reads
 * the realm-manager client configuration file; the module has none. */
orv_status_t orv_rm_bindcache_sys_read_config(orv_rm_bindcache_config_t *cfg);
extern char orv_rm_bindcache_config_dir[4096];
extern char orv_rm_bindcache_config_name[255];
extern char orv_rm_bindcache_direct_rmaddr[255];
