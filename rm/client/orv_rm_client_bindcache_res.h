/*
 * What a bind-cache get hands its caller: the result record, and the
 * per-binding data record that clients keep state in for as long as the
 * binding lives (the generic client layer keeps its server-version table
 * there). The record is the caller's; the binding and its data are the
 * bind cache's, reached through the record until it is released.
 */
#pragma once

#include <atomic>

#include "common/orv_completion.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_rpc_binding_s orv_rpc_binding_t;

/* Realm names: 50 bytes, the first a tag (5 = ASCII). */
enum : orv_uint32_t { ORV_REALM_NAME_LEN = 50, ORV_REALM_NAME_TAG_ASCII = 5 };

/* Words of a binding data record's client area (zero-filled at creation). */
enum : orv_uint32_t { ORV_RM_BINDCACHE_BINDING_DATA_WORDS = 128 };

typedef struct orv_freelist_s orv_freelist_t;

typedef struct orv_rm_bindcache_binding_data_s {
    orv_spinlock_t crit; /* guards area */
    orv_uint32_t flags;
    orv_uint32_t area[ORV_RM_BINDCACHE_BINDING_DATA_WORDS];
} orv_rm_bindcache_binding_data_t;

/* The bind cache's freelist of these while the cache runs (else null). */
extern orv_freelist_t *orv_rm_bindcache_binding_data_fl;

/* Where a binding keeps its data record: the record, made on first
 * demand, and the freelist it comes from. The bind cache's own bindings
 * name its freelist (they all go before it does); a binding outside the
 * cache (a stand-in's) names none, and its record is its own memory from
 * the main pool, free to outlive the cache. */
typedef struct orv_rm_bindcache_data_slot_s {
    std::atomic<orv_rm_bindcache_binding_data_t *> rec{nullptr};
    orv_freelist_t *pool = nullptr;
} orv_rm_bindcache_data_slot_t;

enum : orv_status_t {
    ORV_RM_BINDCACHE_E_NO_DATA_SLOT = 12020,
};

typedef struct orv_rm_bindcache_res_s {
    orv_status_t status;
    orv_uint64_t mgr_id;
    union {
        orv_rpc_binding_t *binding; /* an RPC binding */
        orv_uint32_t session_id;     /* a storage-transport session */
    };
    /* The binding's data slot (RPC bindings only, else null). */
    orv_rm_bindcache_data_slot_t *data_slot;
    /* Called as (result, d1, d2) once an asynchronous get ends. */
    orv_completion_t completion;
    void *binding_entry; /* null: the record holds no binding */
    orv_sock_alt_dispatch_data_t dispatch;
} orv_rm_bindcache_res_t;

/* The binding's data record, made zero-filled on first demand (5 when out
 * of memory); 12020 and null when the result has no data slot. Concurrent
 * first demands agree on one record. */
orv_status_t orv_rm_bindcache_binding_data_from_res(orv_rm_bindcache_res_t *res,
                                                    orv_rm_bindcache_binding_data_t **data_out);
/* Frees the record in a data slot (the slot's owner, when the binding
 * goes), back to the slot's freelist or to the main pool. */
void orv_rm_bindcache_binding_data_free(orv_rm_bindcache_data_slot_t *slot);
