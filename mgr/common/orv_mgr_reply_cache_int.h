/*
 * Inside the manager reply cache: the operation record of its engines,
 * the list and item helpers shared by open, insert and flush, and the
 * trace writers. Everything here is used under the RPC lock unless it
 * says otherwise.
 */
#pragma once

#include "mgr/common/orv_mgr_reply_cache.h"
#include "net/orv_sock_types.h"

typedef struct orv_mgr_reply_cache_oprock_s {
    orv_uint32_t state;
    orv_mgr_unit_t *unit;
    orv_mgr_reply_cache_t *cache;
    orv_mgr_reply_cache_done_t done;
    void *arg1;
    void *arg2;
    orv_mgr_log_open_result_t open_result;
    orv_mgr_log_write_result_t write_result;
    /* insert */
    orv_mgr_reply_cache_hte_t *hte;
    orv_mgr_reply_cache_hte_t *spare;
    orv_mgr_reply_cache_logrec_t *items;
    orv_uint64_t item_count;
    orv_mgr_reply_cache_logrec_t *reclaimed;
    orv_uint64_t reclaimed_count;
    orv_mgr_reply_cache_log_hdr_t hdr;
    orv_uint8_t hdr_otw[ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE];
    orv_uint64_t segs_written;
    orv_uint64_t segs_needed;
    orv_uint64_t bytes_written;
    orv_uint64_t seg_size;
    orv_uint64_t reply_size;
    orv_mgr_reply_cache_logrec_t *chain;
    orv_mgr_reply_cache_logrec_t *current;
    orv_bool_t chain_counted;
    orv_status_t last_status;
    /* open */
    orv_uint32_t attempt;
    orv_bool_t replay;
    orv_bool_t recreate_tried;
    orv_bool_t answered_in_progress;
    /* backup enable */
    orv_mgr_reply_cache_backup_t *backup;
    orv_sock_alt_dispatch_data_t dispatch;
} orv_mgr_reply_cache_oprock_t;

/* Open engine states. */
enum : orv_uint32_t {
    ORV_MGR_RC_OPEN_LOG = 100,
    ORV_MGR_RC_OPEN_COUNT = 101,
    ORV_MGR_RC_OPEN_STORE = 102,
    ORV_MGR_RC_OPEN_REPLAY = 103,
    ORV_MGR_RC_OPEN_CLEAR = 104,
    ORV_MGR_RC_OPEN_DONE = 105,
    ORV_MGR_RC_OPEN_CLOSE = 106,
    ORV_MGR_RC_OPEN_RESET = 107,
    ORV_MGR_RC_BACKUP_OPEN = 200,
    ORV_MGR_RC_INSERT_REMOVE = 300,
    ORV_MGR_RC_INSERT_WRITE = 301,
    ORV_MGR_RC_INSERT_DONE = 302,
    /* Landing points where a completion resumes the engine. */
    ORV_MGR_RC_OPEN_LOG_WAIT = 1100,
    ORV_MGR_RC_BACKUP_OPEN_WAIT = 1200,
    ORV_MGR_RC_INSERT_WRITE_WAIT = 1301,
};

/* Trace kinds (the event of code 0x33000000 | kind). */
enum : orv_uint32_t {
    ORV_MGR_RC_TR_CLEAN = 6,
    ORV_MGR_RC_TR_NOCLEAN = 7,
    ORV_MGR_RC_TR_REMOVE = 8,
    ORV_MGR_RC_TR_REMOVE_PARTIAL = 9,
    ORV_MGR_RC_TR_ERR = 11,
    ORV_MGR_RC_TR_LAST_HTE_REF = 13,
    ORV_MGR_RC_TR_SEGMENT_INSERTED = 15,
    ORV_MGR_RC_TR_FAILED_REPLACE = 16,
    ORV_MGR_RC_TR_INSERT_FAIL = 17,
    ORV_MGR_RC_TR_FAIL_LH_ALLOC = 18,
    ORV_MGR_RC_TR_ERRMAP = 20,
};

void orv_mgr_reply_cache_trace_hte(orv_uint32_t kind, int line, const orv_mgr_reply_cache_hte_t *hte);
void orv_mgr_reply_cache_trace_val(orv_uint32_t kind, int line, orv_uint64_t val, orv_status_t rc);
void orv_mgr_reply_cache_trace_errmap(int line, orv_status_t rc1, orv_status_t rc);

orv_mgr_reply_cache_oprock_t *orv_mgr_reply_cache_oprock_get(void);
void orv_mgr_reply_cache_oprock_put(orv_mgr_reply_cache_oprock_t *op);

/* Lists (RPC lock held). */
void orv_mgr_reply_cache_list_append(orv_mgr_reply_cache_list_t *l, orv_mgr_reply_cache_hte_t *e);
void orv_mgr_reply_cache_list_unlink(orv_mgr_reply_cache_list_t *l, orv_mgr_reply_cache_hte_t *e);
void orv_mgr_reply_cache_entry_free(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_hte_t *e);
void orv_mgr_reply_cache_item_put(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *it);
orv_mgr_reply_cache_logrec_t *orv_mgr_reply_cache_item_get(orv_mgr_reply_cache_t *c);
/* Items of a chain back on the free list, record ids cleared. */
void orv_mgr_reply_cache_items_put(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain);
/* Detaches an entry's items (lowering logitems_current) and returns them. */
orv_mgr_reply_cache_logrec_t *orv_mgr_reply_cache_entry_take_items(orv_mgr_reply_cache_t *c,
                                                                    orv_mgr_reply_cache_hte_t *e);
/* Puts a chain of items on the remove list. */
void orv_mgr_reply_cache_queue_remove(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain);
/* Removes an entry from both caches (its refcount must equal drop_refs);
 * its items go to the remove list when queue is asked or it is dead,
 * else back to the free list with their records kept. */
void orv_mgr_reply_cache_entry_remove(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_hte_t *e, orv_bool_t queue,
                                      orv_int16_t drop_refs);
/* Removes the records of a chain from the log with the RPC lock released
 * around each (held on entry and on return), clearing the ids; a failure
 * counts as a removal of queued records, or after_write of the records a
 * failed insert wrote. The items stay the caller's. */
void orv_mgr_reply_cache_remove_ids(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain,
                                    orv_bool_t after_write);
/* Removes the records of a chain from the log with the RPC lock released
 * (held on entry and on return), then gives the items back. */
void orv_mgr_reply_cache_remove_records(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain);
/* Takes over the remove list and removes its records. */
void orv_mgr_reply_cache_drain_remove_list(orv_mgr_reply_cache_t *c);
void orv_mgr_reply_cache_count_mem(orv_mgr_reply_cache_t *c, orv_int64_t delta);
