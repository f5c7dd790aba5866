/*
 * The manager reply cache: the RPC layer's reply cache made persistent and
 * bounded for one manager unit. Every reply entered is kept in the RPC
 * reply cache (so a retried request is answered from it) and written, in
 * segments of one record each, to the unit's manager log
 * "reply_cache_log"; opening the cache replays that log into the RPC
 * reply cache, so a request answered before a restart is not executed
 * again. Entries, log items and memory are bounded; the oldest entries not
 * in use are evicted. The log's user-data word counts replay attempts in a
 * row: a fourth resets the log.
 *
 * Locks: every list and counter of a cache is guarded by the RPC lock,
 * which is released around every call into the manager log. Callers of
 * the functions below hold no RPC lock.
 */
#pragma once

#include <stddef.h>

#include "common/orv_mgr_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "mgr/common/orv_mgr_log.h"
#include "mgr/common/orv_mgr_reply_cache_wire.h"
#include "mgr/common/orv_mgr_stats_wire.h"
#include "rpc/rts/orv_rpc_reply_cache.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;

enum : orv_status_t {
    ORV_E_MGR_REPLY_CACHE_DAMAGED = 6046,
    ORV_E_MGR_REPLY_CACHE_BACKUP_ENABLED = 6058,
};

inline constexpr const char *ORV_MGR_REPLY_CACHE_LOG_NAME = "reply_cache_log";
inline constexpr orv_uint32_t ORV_MGR_REPLY_CACHE_LOG_VERSION = 2;
/* The header's room at the start of every payload; segment bytes follow. */
inline constexpr orv_uint32_t ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE = 48;
/* A first segment holds at least the RPC reply header. */
inline constexpr orv_uint32_t ORV_MGR_REPLY_CACHE_RPC_HDR_SIZE = 44;
/* Replay attempts in a row before the log is reset. */
inline constexpr orv_uint32_t ORV_MGR_REPLY_CACHE_MAX_REPLAYS = 3;

/* A log item: the id of one record holding one segment of a reply. */
typedef struct orv_mgr_reply_cache_logrec_s {
    orv_uint64_t record_id; /* 0: none */
    struct orv_mgr_reply_cache_logrec_s *next;
} orv_mgr_reply_cache_logrec_t;

/* An entry; rpc_hte.rpc_opcode 0 marks it dead (its records to be removed). */
typedef struct orv_mgr_reply_cache_hte_s {
    orv_mgr_reply_cache_logrec_t *logrec_handles;
    orv_rpc_reply_cache_hte_t rpc_hte;
    struct orv_mgr_reply_cache_hte_s *prev; /* pending list or lru; next also the free list */
    struct orv_mgr_reply_cache_hte_s *next;
} orv_mgr_reply_cache_hte_t;

typedef struct orv_mgr_reply_cache_list_s {
    orv_mgr_reply_cache_hte_t *first;
    orv_mgr_reply_cache_hte_t *last;
} orv_mgr_reply_cache_list_t;

typedef struct orv_mgr_reply_cache_s {
    orv_mgr_id_t mgr_id;
    orv_rpc_reply_cache_t rpc_cache;
    orv_mgr_log_hndl_t *log_hndl;
    const char *name;
    orv_uint64_t mem_limit, mem_current, mem_hiwat;
    orv_uint64_t items_max, items_current, items_hiwat;
    orv_mgr_reply_cache_hte_t *entries;
    orv_mgr_reply_cache_hte_t *free_entries;
    orv_uint64_t log_payload_size;
    orv_uint64_t logitems_max, logitems_current, logitems_hiwat;
    orv_mgr_reply_cache_logrec_t *logitems;
    orv_mgr_reply_cache_logrec_t *free_logitems;
    orv_uint64_t free_logitem_count;
    orv_mgr_reply_cache_logrec_t *remove_list;
    orv_mgr_reply_cache_list_t pending;
    orv_mgr_reply_cache_list_t lru;
    orv_uint32_t write_errors_logged;
    orv_uint32_t remove_errors_logged;
    char stats_name[128];
    orv_mgr_reply_cache_stats_t stats;
    /* The unit whose lists run the teardown (kept for the backup check). */
    orv_mgr_unit_t *unit;
} orv_mgr_reply_cache_t;

/* What a backup enable opens: the log, its name and sizes. */
typedef struct orv_mgr_reply_cache_backup_s {
    orv_mgr_log_hndl_t *log_hndl;
    const char *name;
    orv_uint64_t log_payload_size;
    orv_uint64_t logitems_max;
} orv_mgr_reply_cache_backup_t;

/* Sizing of the operation freelist: maximum, initial count, flags. */
typedef struct orv_mgr_reply_cache_sizing_s {
    orv_uint32_t max;
    orv_uint32_t initial;
    orv_uint32_t flags;
} orv_mgr_reply_cache_sizing_t;

typedef void (*orv_mgr_reply_cache_done_t)(orv_status_t status, void *arg1, void *arg2);

/* ---- the module ---- */

orv_status_t orv_mgr_reply_cache_init(const orv_mgr_reply_cache_sizing_t *sizing);
void orv_mgr_reply_cache_shutdown(void);
orv_status_t orv_mgr_reply_cache_init_on_shutdown_list(const orv_mgr_reply_cache_sizing_t *sizing,
                                                       orv_shutdown_list_t *sl);
orv_bool_t orv_mgr_reply_cache_initted(void);

/* ---- sizes ---- */

/* The payload of a log record for a record size: max(100, size - 36), so
 * that every record size gives room for a first segment's RPC header. */
orv_uint64_t orv_mgr_reply_cache_payload_size(orv_uint64_t record_size);
/* Records a reply of reply_size bytes takes in a log of that payload. */
orv_uint64_t orv_mgr_reply_cache_segments(orv_uint64_t payload_size, orv_uint64_t reply_size);

/* ---- the cache ---- */

/* Opens and replays the unit's log into a fresh cache record (the unit's
 * type data), registering its teardown on the unit's shutdown list. 0:
 * open and replayed; 55: done(status, arg1, arg2) once, later; 5 no
 * memory; 6046 the log stays damaged after one re-creation; 6058 a
 * backup-enabled unit whose log would need a reset. */
orv_status_t orv_mgr_reply_cache_open(orv_mgr_reply_cache_t *cache, const char *name, orv_mgr_unit_t *unit,
                                      orv_uint64_t mem_limit, orv_uint64_t items_max, orv_uint64_t record_size,
                                      orv_uint64_t logitems_max, orv_mgr_reply_cache_done_t done, void *arg1,
                                      void *arg2);
/* Enters a reply (at most two pieces, as the RPC reply cache takes) and
 * logs it in the background. The caller holds a reference on the unit.
 * Failures are counted, never returned. */
void orv_mgr_reply_cache_insert(orv_mgr_reply_cache_t *cache, orv_mgr_unit_t *unit, orv_uint64_t rpc_seqno,
                                const orv_net_addr_t *conn_addr, orv_uint16_t conn_uniq, orv_uint16_t rpc_opset,
                                orv_uint16_t rpc_opcode, const orv_rpc_reply_cache_iov_t *pieces, int piece_count);
/* Invalidates the entries of one client address (IPv4 or IPv6). */
void orv_mgr_reply_cache_flush_addr(orv_mgr_reply_cache_t *cache, const orv_net_addr_t *addr);
/* The same for the client of a request; a request of an RPC subsystem
 * other than 0 only has dead entries processed. */
void orv_mgr_reply_cache_flush_conn(orv_mgr_reply_cache_t *cache, orv_rpc_request_t *req);
/* Opens the log of a backup unit (the primary's records then arrive). */
orv_status_t orv_mgr_reply_cache_backup_enable(orv_mgr_reply_cache_backup_t *backup, const char *name,
                                               orv_mgr_unit_t *unit, orv_uint64_t record_size,
                                               orv_uint64_t logitems_max, orv_mgr_reply_cache_done_t done,
                                               void *arg1, void *arg2);
orv_status_t orv_mgr_reply_cache_log_create(orv_mgr_id_t mgr_id, orv_uint64_t record_count,
                                            orv_uint64_t record_size);
orv_status_t orv_mgr_reply_cache_log_delete(orv_mgr_id_t mgr_id);

/* The operation records in use (tests). */
orv_uint32_t orv_mgr_reply_cache_ops_in_use(void);
/* The teardown's pause, with the RPC lock released, before it looks at an
 * entry in use again: 500 microseconds and a yield (tests replace it). */
extern void (*orv_mgr_reply_cache_in_use_wait_proc)(void);
