/*
 * The bind cache: the client's directory of the realm's managers. Every
 * manager call asks it for a referenced binding to one manager, named by
 * manager id (top byte = manager kind) or by addresses. It keeps per realm
 * the configured realm managers, the president and a table of managers,
 * and one table of bindings keyed by address; what the tables cannot
 * answer becomes a request that the engine steps through a realm fetch,
 * an address fetch and a bind.
 *
 * Invariants (under orv_rm_bindcache_mutex, which guards every table,
 * entry, request and counter):
 * - a binding is usable when none of BINDING, DEPRECATED, ABANDONED is set;
 * - a binding is closed and freed once deprecated and unreferenced;
 * - every request ends exactly once: completion, deadline or shutdown;
 * - completions are never called under the mutex: they go through the
 *   platform's dispatch (the ops below).
 *
 * The platform side (clock, dispatch, timers, RPC binds, the replication
 * set query and the address fetch) is reached through orv_rm_bindcache_ops_t
 * so that tests drive time and peers themselves.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client_bindcache_res.h"

typedef struct orv_rpc_sys_s orv_rpc_sys_t;

/* ---- statuses ----------------------------------------------------------- */
enum : orv_status_t {
    ORV_RM_BINDCACHE_E_NOT_INIT = 2,
    ORV_RM_BINDCACHE_E_NOMEM = 5,
    ORV_RM_BINDCACHE_E_IN_PROGRESS = 55,
    ORV_RM_BINDCACHE_E_NOT_UP_TO_DATE = 572,
    ORV_RM_BINDCACHE_E_NODE_NOT_READY = 526,
    ORV_RM_BINDCACHE_E_TIMEOUT = 2025,
    ORV_RM_BINDCACHE_E_ALREADY_REGISTERED = 2029,
    ORV_RM_BINDCACHE_E_BAD_MGR_ID = 11005,
    ORV_RM_BINDCACHE_E_DUP_REALM = 12000,
    ORV_RM_BINDCACHE_E_EMPTY_ADDRS = 12002,
    ORV_RM_BINDCACHE_E_PROC_TWICE = 12003,
    ORV_RM_BINDCACHE_E_NO_PRESIDENT = 12008,
    ORV_RM_BINDCACHE_E_NO_RMS = 12010,
    ORV_RM_BINDCACHE_E_NO_PROC = 12011,
    ORV_RM_BINDCACHE_E_NO_RES = 12012,
    ORV_RM_BINDCACHE_E_INTERNAL = 12013,
    ORV_RM_BINDCACHE_E_NO_OPAQUE = 12014,
    ORV_RM_BINDCACHE_E_BAD_REALM_NAME = 12015,
    ORV_RM_BINDCACHE_E_NO_ADDRS = 12017,
    ORV_RM_BINDCACHE_E_PRI_SEC = 12018,
    ORV_RM_BINDCACHE_E_SHUTTING_DOWN = 12030,
};

/* ---- caller flags of a get ---------------------------------------------- */
enum : orv_uint32_t {
    ORV_RM_BINDCACHE_F_NO_ARG1 = 0x1,
    ORV_RM_BINDCACHE_F_PRI = 0x2,
    ORV_RM_BINDCACHE_F_SEC = 0x4,
    ORV_RM_BINDCACHE_F_SPECIFIC = 0x8,
    ORV_RM_BINDCACHE_F_LARGE_WINDOW = 0x20,
    ORV_RM_BINDCACHE_F_CALL_NO_REBIND = 0x40,
    ORV_RM_BINDCACHE_F_CALL_NO_RETRY = 0x80,
    ORV_RM_BINDCACHE_F_CALL_NO_BIND_XLATE = 0x100,
    ORV_RM_BINDCACHE_F_CALL_NO_XLATE = 0x200,
    ORV_RM_BINDCACHE_F_ARG4 = 0x400,
    ORV_RM_BINDCACHE_F_ARG8 = 0x800,
    ORV_RM_BINDCACHE_F_STICKY = 0x1000,
    ORV_RM_BINDCACHE_F_PRESIDENT = 0x2000,
    ORV_RM_BINDCACHE_F_BY_ADDR = 0x4000,
    ORV_RM_BINDCACHE_F_DEPRECATE_PREV = 0x8000,
    ORV_RM_BINDCACHE_F_RESTRICTED = 0x20000000,
};

typedef orv_uint8_t orv_realm_name_a[ORV_REALM_NAME_LEN];

/* Manager kinds (top byte of a manager id) the cache routes on. */
enum : orv_uint32_t { ORV_MGR_KIND_RM = 1, ORV_MGR_KIND_OSD = 6 };
constexpr orv_uint32_t orv_rm_bindcache_mgr_kind(orv_uint64_t mgr_id) { return (orv_uint32_t)(mgr_id >> 56); }

typedef struct orv_rm_bindcache_stats_s {
    orv_uint32_t realms;
    orv_uint32_t bindings;
    orv_uint32_t deprecated;
    orv_uint32_t sticky;
    orv_uint64_t gets;
    orv_uint64_t releases;
    orv_uint64_t deprecations;
    orv_uint64_t swept;
} orv_rm_bindcache_stats_t;

/* ---- platform seams ------------------------------------------------------- */

typedef struct orv_rm_bindcache_req_s orv_rm_bindcache_req_t;

/* Completion of a bind started by ops.bind: (binding or null, arg, value,
 * status). */
typedef void (*orv_rm_bindcache_bind_cb_t)(orv_rpc_binding_t *binding, void *arg, orv_uint64_t value,
                                           orv_status_t status);

/* One member of a replication set. */
typedef struct orv_rm_bindcache_member_s {
    orv_uint64_t mgr_id;
    orv_uint32_t naddrs;
    orv_net_addr_t addrs[2];
} orv_rm_bindcache_member_t;

enum : orv_uint32_t { ORV_RM_BINDCACHE_MAX_MEMBERS = 16, ORV_RM_BINDCACHE_MAX_MGR_ADDRS = 8 };

/* Out-arguments of the replication-set query. */
typedef struct orv_rm_bindcache_repset_s {
    orv_status_t status;
    orv_uint32_t nmembers;
    orv_rm_bindcache_member_t members[ORV_RM_BINDCACHE_MAX_MEMBERS];
    orv_uint64_t president;
} orv_rm_bindcache_repset_t;

/* Result of the manager-address fetch (the realm manager's reply). */
typedef struct orv_rm_bindcache_mgr_addrs_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint32_t naddrs;
    orv_net_addr_t addrs[ORV_RM_BINDCACHE_MAX_MGR_ADDRS];
    orv_uint32_t flags; /* from version 2: bit 0 = restricted */
} orv_rm_bindcache_mgr_addrs_t;

typedef void (*orv_rm_bindcache_work_t)(void *arg);
/* A timer carries one word by value, so that a procedure already running
 * when its timer's owner goes touches nothing of the owner's. */
typedef void (*orv_rm_bindcache_timer_proc_t)(orv_uint64_t word);

/* A one-shot timer the ops arm: the platform's element (stand-ins use only
 * its address) and whether the cache armed it. */
typedef struct orv_rm_bindcache_timer_s {
    orv_timeout_t tm;
    orv_bool_t armed;
} orv_rm_bindcache_timer_t;

typedef struct orv_rm_bindcache_ops_s {
    void (*now)(orv_timespec_t *now);
    /* Runs fn(arg) later on another thread (never on the caller's stack). */
    orv_status_t (*dispatch)(orv_sock_alt_dispatch_data_t *el, orv_rm_bindcache_work_t fn, void *arg,
                             orv_uint32_t flags);
    /* Arms tm to call proc(word) at the absolute time when. */
    void (*timer_arm)(orv_rm_bindcache_timer_t *tm, const orv_timespec_t *when, orv_rm_bindcache_timer_proc_t proc,
                      orv_uint64_t word);
    /* Afterwards proc will not start (it may still be running) and the
     * element's memory may go. */
    void (*timer_cancel)(orv_rm_bindcache_timer_t *tm);
    /* RPC bind to the first reachable address of the list within timeout
     * (a span; null: none): 0 with the binding, 55 when cb comes later,
     * else the failure. */
    orv_status_t (*bind)(const orv_net_addr_list_t *addrs, orv_uint32_t bind_flags, const orv_timespec_t *timeout,
                         orv_rm_bindcache_bind_cb_t cb, void *arg, orv_uint64_t value, orv_rpc_binding_t **out);
    void (*release)(orv_rpc_binding_t *binding);
    orv_status_t (*peeraddr)(orv_rpc_binding_t *binding, orv_net_addr_t *out);
    /* Replication-set query on a realm-manager binding: 55 and then
     * orv_rm_bindcache_realm_got_repset(req, status), or the status. */
    orv_status_t (*get_repset)(orv_rpc_binding_t *binding, const orv_timespec_t *deadline, orv_rm_bindcache_req_t *req,
                               orv_rm_bindcache_repset_t *out);
    /* Address fetch at the president: 55 and then
     * orv_rm_bindcache_mgr_got_addrs(req), or the status. */
    orv_status_t (*get_mgr_addrs)(orv_uint32_t call_flags, const orv_uint8_t *realm_name,
                                  const orv_timespec_t *deadline, orv_uint64_t mgr_id, orv_uint32_t arg_flags,
                                  orv_rm_bindcache_req_t *req, orv_rm_bindcache_mgr_addrs_t *out);
    /* The RPC subsystem bind makes its bindings on: the one the operation
     * sets are registered over (null for stand-ins without real RPC). */
    orv_rpc_sys_t *rpc_sys;
} orv_rm_bindcache_ops_t;

/* Registration procedure run once per binding and manager kind, as
 * proc(the ops' RPC subsystem, binding): a generated operation set's
 * registration is one as it stands. */
typedef orv_status_t (*orv_rm_bindcache_reg_proc_t)(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);

/* ---- configuration record (native order; never leaves the machine) ---- */

enum : orv_uint32_t { ORV_RM_BINDCACHE_CFG_REALMS = 2, ORV_RM_BINDCACHE_CFG_RMS = 5, ORV_RM_BINDCACHE_CFG_ADDRS = 2 };

typedef struct orv_rm_bindcache_rm_cfg_s {
    orv_uint64_t mgr_id;
    orv_uint32_t naddrs;
    orv_uint32_t pad;
    orv_net_addr_t addrs[ORV_RM_BINDCACHE_CFG_ADDRS];
} orv_rm_bindcache_rm_cfg_t;
static_assert(sizeof(orv_net_addr_t) == 32);
static_assert(sizeof(orv_rm_bindcache_rm_cfg_t) == 80);

typedef struct orv_rm_bindcache_realm_cfg_s {
    orv_realm_name_a name;
    orv_uint8_t pad[2];
    orv_uint32_t nrms;
    orv_rm_bindcache_rm_cfg_t rms[ORV_RM_BINDCACHE_CFG_RMS];
} orv_rm_bindcache_realm_cfg_t;
static_assert(sizeof(orv_rm_bindcache_realm_cfg_t) == 456);
static_assert(offsetof(orv_rm_bindcache_realm_cfg_t, rms) == 56);

typedef struct orv_rm_bindcache_config_s {
    orv_realm_name_a default_realm;
    orv_uint8_t pad[2];
    orv_uint32_t nrealms;
    orv_rm_bindcache_realm_cfg_t realms[ORV_RM_BINDCACHE_CFG_REALMS];
} orv_rm_bindcache_config_t;
static_assert(sizeof(orv_rm_bindcache_config_t) == 968);
static_assert(offsetof(orv_rm_bindcache_config_t, realms) == 56);

/* ---- start and stop ------------------------------------------------------ */

/* Hands over the configuration record; read at once when started. Null
 * withdraws the waiting one. */
orv_status_t orv_rm_client_bindcache_preinit(const orv_rm_bindcache_config_t *cfg);
/* Starts the cache over ops (kept; must outlive the cache), taking a copy
 * of the waiting configuration record; 12013 without one. A stop leaves
 * that copy waiting again unless another record was handed over since. */
orv_status_t orv_rm_client_bindcache_init(const orv_rm_bindcache_ops_t *ops);
/* Drains requests (12030 after the wait) and bindings, then frees all. */
void orv_rm_client_bindcache_shutdown(void);

/* Gets a referenced binding. Without a completion (null or unset) waits
 * and returns the outcome; with one returns 55 and fires it once as
 * (res) later, or returns a failure without firing. No deadline: 120 s;
 * 0 s 0 ns: none. */
/* ---- gets, releases, deprecations ---------------------------------------- */

orv_status_t orv_rm_bindcache_get_wrapper(orv_uint32_t flags, const orv_uint8_t *realm_name,
                                          const orv_net_addr_list_t *addrs, orv_uint64_t *mgr_id,
                                          const orv_timespec_t *deadline, const orv_completion_t *completion,
                                          orv_rm_bindcache_res_t *prev,
                                          orv_rm_bindcache_res_t *res);
orv_status_t orv_rm_client_bindcache_get_president_rm(orv_uint32_t flags, const orv_uint8_t *realm_name,
                                                      orv_uint64_t *mgr_id, const orv_timespec_t *deadline,
                                                      const orv_completion_t *completion,
                                                      orv_rm_bindcache_res_t *res);
orv_status_t orv_rm_client_bindcache_release(orv_rm_bindcache_res_t *res);
/* Flags: 1 forget the realm's president, 2 also release. */
orv_status_t orv_rm_bindcache_deprecate_wrapper(orv_rm_bindcache_res_t *res, const orv_uint8_t *realm_name,
                                                orv_uint32_t flags);
orv_status_t orv_rm_client_bindcache_president_deprecate_release(orv_rm_bindcache_res_t *res,
                                                                 const orv_uint8_t *realm_name);
orv_status_t orv_rm_client_bindcache_deprecate_mgr_id(const orv_uint8_t *realm_name, orv_uint64_t mgr_id);

orv_status_t orv_rm_client_set_registration_proc(orv_uint16_t kind, orv_rm_bindcache_reg_proc_t proc);
orv_status_t orv_rm_client_deregister_registration_proc(orv_uint16_t kind, orv_rm_bindcache_reg_proc_t proc);

orv_status_t orv_rm_client_bindcache_get_default_realm_name(orv_uint8_t *name_out);
orv_status_t orv_rm_client_bindcache_set_default_realm_name(void *ignored, const orv_uint8_t *name);
orv_status_t orv_rm_client_bindcache_set_president(const orv_uint8_t *realm_name, orv_uint64_t mgr_id);
orv_status_t orv_rm_client_bindcache_get_president(const orv_uint8_t *realm_name, orv_uint64_t *mgr_id_out);
void orv_rm_client_bindcache_rm_is_not_president(const orv_uint8_t *realm_name, orv_uint64_t mgr_id);
/* Whether host (its address; the port is not compared) is one the cache
 * holds for mgr_id in the realm (null: the default realm): among the
 * manager's fetched addresses or its bindings' peers, now or when any of
 * its bindings was made (the realm keeps the last 32 such). Neither binds nor
 * waits. 0 held; 8 not held, or no such realm or manager; the not-started
 * status before the start. */
orv_status_t orv_rm_client_bindcache_mgr_holds_host(const orv_uint8_t *realm_name, orv_uint64_t mgr_id,
                                                    const orv_net_addr_t *host);
/* The realm's configured realm managers (ids only; up to max). */
orv_status_t orv_rm_client_bindcache_lookup_static_rms(const orv_uint8_t *realm_name, orv_uint64_t *ids,
                                                       orv_uint32_t max, orv_uint32_t *n_out);
/* The same with each manager's addresses (at most max, in list order). */
orv_status_t orv_rm_client_bindcache_lookup_static_rm_cfgs(const orv_uint8_t *realm_name, orv_rm_bindcache_rm_cfg_t *rms,
                                                           orv_uint32_t max, orv_uint32_t *n_out);
void orv_rm_client_bindcache_get_stats(orv_rm_bindcache_stats_t *stats);
orv_status_t orv_rm_bindcache_extract_addr(const orv_rm_bindcache_res_t *res, orv_net_addr_t *addr_out);
void orv_rm_bindcache_set_multi_binding(orv_uint32_t n);
/* The sweeper's limits: live bindings it aims at, below which it does
 * not run, idle seconds before a binding goes, the period of the sweep
 * and president-refresh timer, and the least seconds between sweeps. */
void orv_rm_bindcache_set_internal_params(orv_uint32_t max_bindings, orv_uint32_t min_bindings,
                                          orv_uint32_t max_idle_sec, orv_uint32_t sweep_interval_sec,
                                          orv_uint32_t min_sweep_interval_sec);
orv_status_t orv_rm_bindcache_deprecate_all(void);
/* Realms whose configured realm managers were resolved from host names at
 * or before stale (any, when null) forget them and their president; the
 * resolver's settings are read again. */
void orv_rm_client_bindcache_discard_stale_dns_resolutions(const orv_timespec_t *stale);
/* The user-space configuration reader marks a realm whose managers it
 * resolved from host names (12010 for an unknown realm). */
orv_status_t orv_rm_client_bindcache_set_resolution_time(const orv_uint8_t *realm_name, const orv_timespec_t *when);
/* 0 runs the cache with one empty realm "no_realm" and no sweep timer (read
 * at start). */
extern orv_bool_t orv_rm_bindcache_realm_enable;
/* In-flight requests (tests and shutdown). */
orv_uint32_t orv_rm_bindcache_reqs_in_flight(void);

/* ---- storage-transport sessions ------------------------------------------ */

/* Off by default: a session whose device chose no initiator
 * authentication or no header digest, or whose digest key is empty, is
 * kept (and logged). On: such a session is logged out and the get fails
 * with 7500 (option "bindcache-ips-require-auth"). */
extern orv_bool_t orv_rm_bindcache_ips_require_auth;
enum : orv_uint32_t { ORV_RM_BINDCACHE_IPS_KEY_MAX = 64 };
/* The header-digest key of new sessions (empty by default); 7 when longer
 * than ORV_RM_BINDCACHE_IPS_KEY_MAX. */
orv_status_t orv_rm_bindcache_ips_set_digest_key(const orv_uint8_t *key, orv_uint32_t len);

/* ---- engine callbacks (the ops' asynchronous completions) -------------- */

void orv_rm_bindcache_realm_got_repset(orv_rm_bindcache_req_t *req, orv_status_t status);
void orv_rm_bindcache_mgr_got_addrs(orv_rm_bindcache_req_t *req, orv_status_t status);
