/*
 * What logsift's network and RPC decoders give the other decoders (the
 * elapsed-time decoder names socket and RPC events through them): the RPC
 * operation names, the RPC and socket elapsed-time event names, the
 * socket event names and the printing of a network address.
 */
#pragma once

#include "utils/trace/orv_logsift.h"

/* Operation sets 0 to 63 may have names. */
#define ORV_LOGSIFT_RPC_OPSETS 64u

/* One operation set: its name, its count of named operations and the
 * names indexed by operation number below limit (none where unnamed). */
typedef struct orv_logsift_rpc_opset_names_s {
    const char *name;
    orv_uint32_t count;
    orv_uint32_t limit;
    const char *const *ops;
} orv_logsift_rpc_opset_names_t;

/* The generated table (tools/orv_gen_rpc_names.py). */
extern const orv_logsift_rpc_opset_names_t orv_logsift_rpc_opsets[ORV_LOGSIFT_RPC_OPSETS];
extern const orv_uint32_t orv_logsift_rpc_opset_count;
extern const orv_uint32_t orv_logsift_rpc_name_count;

/* The operation's name; an unnamed one is reported and gets "unknown rpc:
 * opset <set name>", or "unknown rpc opset!" for a set without names. */
const char *orv_logsift_translate_rpc_string(orv_uint32_t opset, orv_int32_t rpc_id);
/* The same without the report: none when unnamed. */
const char *orv_logsift_rpc_name_lookup(orv_uint32_t opset, orv_int32_t rpc_id);

/* The RPC runtime's event text of events 22-26 and 32-41 (elapsed-time
 * records); otherwise reported, and none. */
const char *orv_logsift_etime_rpc_ecode_to_name(orv_uint32_t event_code);
/* " <word> <address>"; an address of no type prints as the IPv4 wildcard. */
void orv_logsift_print_net_addr(const char *word, const void *addr);

/* The socket layer's event name; "(unknown trace code)" with *known false
 * (reported when print). */
const char *orv_sock_trace_ev_string(orv_uint32_t event_code, orv_bool_t print, orv_bool_t *known);
/* The elapsed-time name of a socket operation (type code 1, module 1);
 * otherwise reported, *known false, and none. */
const char *orv_logsift_etime_sock_ecode_to_name(orv_uint32_t event_code, orv_bool_t *known);
