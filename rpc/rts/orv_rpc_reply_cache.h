/*
 * Server reply cache: a process-wide index of sent replies keyed by request
 * identity (sequence number, connection address, uniquifier, set, code),
 * so that a retried request gets the stored reply instead of running again.
 * Entry records belong to the serving code; the cache only links them and
 * owns their reply bytes. Everything is used under the RPC lock.
 */
#pragma once

#include <stddef.h>

#include "common/orv_net_addr_types.h"
#include "common/orv_trace_module.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* the statistics records and their codecs */

inline constexpr orv_uint32_t ORV_RPC_REPLY_CACHE_BUCKETS = 2503;

typedef struct orv_rpc_reply_cache_hte_s {
    orv_uint64_t rpc_seqno;
    orv_net_addr_t conn_addr;
    orv_uint16_t conn_uniq;
    orv_uint16_t rpc_opset;
    orv_uint16_t rpc_opcode;
    orv_int16_t refcount;
    orv_uint8_t *reply_data;
    size_t reply_size;
    size_t allocated_reply_size;
    struct orv_rpc_reply_cache_hte_s *hprev;
    struct orv_rpc_reply_cache_hte_s *hnext;
} orv_rpc_reply_cache_hte_t;

typedef struct orv_rpc_reply_cache_s {
    orv_rpc_reply_cache_stats_t stats;
    char stat_name[128];
} orv_rpc_reply_cache_t;

typedef struct orv_rpc_reply_cache_iov_s {
    const void *base;
    size_t len;
} orv_rpc_reply_cache_iov_t;

extern orv_rpc_reply_cache_global_stats_t reply_cache_global_stats;
extern orv_bool_t orv_rpc_reply_cache_enabled;
extern orv_trace_module_control_t orv_rpc_reply_cache_tmc;

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

orv_status_t orv_rpc_reply_cache_init(void);
orv_status_t orv_rpc_reply_cache_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_status_t orv_rpc_reply_cache_real_init(void);
void orv_rpc_reply_cache_real_shutdown(void);
void orv_rpc_reply_cache_shutdown(void);
void orv_rpc_reply_cache_shutdown_auto(void *ignored);
orv_bool_t orv_rpc_reply_cache_check_initted(void);

/* Zeroes the instance and exports its statistics, removed through sl. */
orv_status_t orv_rpc_reply_cache_instantiate(orv_rpc_reply_cache_t *reply_cache, orv_uint64_t name_uniq,
                                             orv_shutdown_list_t *sl);

void orv_rpc_reply_cache_lookup_and_ref(orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr,
                                        orv_uint16_t conn_uniq, orv_uint16_t rpc_opset, orv_uint16_t rpc_opcode,
                                        orv_rpc_reply_cache_hte_t **entry_out);
orv_status_t orv_rpc_reply_cache_insert(orv_rpc_reply_cache_t *reply_cache, orv_rpc_reply_cache_hte_t *entry,
                                        orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr,
                                        orv_uint16_t conn_uniq, orv_uint16_t rpc_opset, orv_uint16_t rpc_opcode,
                                        const orv_rpc_reply_cache_iov_t *iov, int nelem, orv_int16_t references);
orv_status_t orv_rpc_reply_cache_insert_segment(orv_rpc_reply_cache_t *reply_cache,
                                                orv_rpc_reply_cache_hte_t *entry, orv_uint64_t rpc_seqno,
                                                const orv_net_addr_t *conn_addr, orv_uint16_t conn_uniq,
                                                orv_uint16_t rpc_opset, orv_uint16_t rpc_opcode,
                                                orv_uint16_t seg_offset, orv_uint16_t seg_size,
                                                orv_uint16_t reply_size, const orv_rpc_reply_cache_iov_t *iov);
void orv_rpc_reply_cache_remove(orv_rpc_reply_cache_t *reply_cache, orv_rpc_reply_cache_hte_t *entry,
                                orv_int16_t refs);
void orv_rpc_reply_cache_ref_count(orv_rpc_reply_cache_hte_t *entry, orv_int16_t val);
void orv_rpc_reply_cache_dealloc_reply_data(orv_rpc_reply_cache_hte_t *entry);

/* The bucket of a key (exposed for tests of the chain handling). */
orv_uint32_t orv_rpc_reply_cache_hash(orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr,
                                      orv_uint16_t conn_uniq);
