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
#include "common/orv_trace_format.h"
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

/* Trace records, read by the trace post-processor: a common header, then
 * an entry record (a stored reply's key and a byte count) or a value
 * record (a number and a status). Every layout here is a file format. */
enum : orv_uint16_t {
    ORV_RPC_REPLY_CACHE_TRACE_HTE = 1,
    ORV_RPC_REPLY_CACHE_TRACE_VAL = 2,
};
/* Trace-control flags: 1 stores and failures, 2 lookups. */
enum : orv_uint64_t {
    ORV_RPC_REPLY_CACHE_TRACE_STORE = 1,
    ORV_RPC_REPLY_CACHE_TRACE_LOOKUP = 2,
};
/* Event codes (type 51, module 0). */
enum : orv_uint32_t {
    ORV_RPC_REPLY_CACHE_EV_RESEND = 0x33000002,     /* written by the server dispatch */
    ORV_RPC_REPLY_CACHE_EV_IN_PROGRESS = 0x33000003, /* written by the server dispatch */
    ORV_RPC_REPLY_CACHE_EV_STORED = 0x33000004,
    ORV_RPC_REPLY_CACHE_EV_LOOKUP = 0x33000005,
    ORV_RPC_REPLY_CACHE_EV_PARTIAL = 0x3300000a,
    ORV_RPC_REPLY_CACHE_EV_SEGMENT_FAIL = 0x3300000b,
};
static_assert(orv_trace_event_type(ORV_RPC_REPLY_CACHE_EV_STORED) == ORV_TRACE_CODE_RPC_REPLY_CACHE);

typedef struct orv_rpc_reply_cache_tracerec_hdr_s {
    orv_trace_rec_header_t hdr;
    orv_uint16_t type;
    orv_uint16_t pad;
    orv_uint32_t line;
} orv_rpc_reply_cache_tracerec_hdr_t;
static_assert(sizeof(orv_rpc_reply_cache_tracerec_hdr_t) == 32);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hdr_t, type) == 24);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hdr_t, line) == 28);

typedef struct orv_rpc_reply_cache_tracerec_hte_s {
    orv_rpc_reply_cache_tracerec_hdr_t h;
    orv_uint16_t opset;
    orv_uint16_t opcode;
    orv_uint32_t pad;
    orv_uint64_t seqno;
    orv_net_addr_t addr;
    orv_uint16_t uniq;
    orv_uint16_t bytes;
    orv_uint32_t pad2;
} orv_rpc_reply_cache_tracerec_hte_t;
static_assert(sizeof(orv_rpc_reply_cache_tracerec_hte_t) == 88);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hte_t, opset) == 32);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hte_t, opcode) == 34);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hte_t, seqno) == 40);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hte_t, addr) == 48);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hte_t, uniq) == 80);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_hte_t, bytes) == 82);

typedef struct orv_rpc_reply_cache_tracerec_val_s {
    orv_rpc_reply_cache_tracerec_hdr_t h;
    orv_uint64_t val;
    orv_status_t rc;
    orv_uint32_t pad;
} orv_rpc_reply_cache_tracerec_val_t;
static_assert(sizeof(orv_rpc_reply_cache_tracerec_val_t) == 48);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_val_t, val) == 32);
static_assert(offsetof(orv_rpc_reply_cache_tracerec_val_t, rc) == 40);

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

/* Writes an entry record of event_code for the key and byte count given
 * when the cache's trace control is on for flag (1 or 2); line is the
 * writer's source line. The server dispatch uses it for its own events. */
void orv_rpc_reply_cache_trace_hte(orv_uint64_t flag, orv_uint32_t event_code, int line, orv_uint64_t seqno,
                                   const orv_net_addr_t *addr, orv_uint16_t uniq, orv_uint16_t opset,
                                   orv_uint16_t opcode, size_t bytes);

/* The bucket of a key (exposed for tests of the chain handling). The
 * address is hashed as given; the cache itself always hashes with the
 * port and scope cleared (see the .cc). */
orv_uint32_t orv_rpc_reply_cache_hash(orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr,
                                      orv_uint16_t conn_uniq);
