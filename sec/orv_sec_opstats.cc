/*
 * Security operation statistics: codecs, log lines and the module. The
 * counter table drives the codec and the log, so their order cannot drift
 * from the record's.
 */
#include "sec/orv_sec_opstats.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_mem.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"

// Encodes, decodes and logs the credential-call counters by walking one table of names, formats
// and field offsets, and handles the single timed statistic by handing it to the orv_opstat_t
// functions. Marshall and unmarshall use the row index as the slot number, so reordering or
// inserting rows changes the encoded layout. A row's name must equal the name inside its format,
// because the log pads by the length of the first while printing the second. The layer functions
// at the end keep only start and stop bookkeeping.
const orv_sec_opstats_counter_t orv_sec_opstats_creds_calls_counters[ORV_SEC_OPSTATS_CREDS_CALLS_COUNT] = {
    {"op__set_creds", "%sop__set_creds%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__set_creds)},
    {"op__detach_creds", "%sop__detach_creds%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__detach_creds)},
    {"op__get_creds", "%sop__get_creds%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__get_creds)},
    {"op__ucreds__matchfunc", "%sop__ucreds__matchfunc%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__ucreds__matchfunc)},
    {"op__ucreds__mem_reclaim", "%sop__ucreds__mem_reclaim%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__ucreds__mem_reclaim)},
    {"op__prot_nokrb__send_caller_cli", "%sop__prot_nokrb__send_caller_cli%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli)},
    {"op__prot_nokrb__send_caller_cli__bogus_rpc_version_state", "%sop__prot_nokrb__send_caller_cli__bogus_rpc_version_state%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__bogus_rpc_version_state)},
    {"op__prot_nokrb__send_caller_cli__rpc_v2_to_v1", "%sop__prot_nokrb__send_caller_cli__rpc_v2_to_v1%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__rpc_v2_to_v1)},
    {"op__prot_nokrb__send_caller_cli__rpc_v2_to_v1_failed", "%sop__prot_nokrb__send_caller_cli__rpc_v2_to_v1_failed%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__rpc_v2_to_v1_failed)},
    {"op__prot_nokrb__send_caller_cli__trying_rpc_v1_to_v2", "%sop__prot_nokrb__send_caller_cli__trying_rpc_v1_to_v2%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__trying_rpc_v1_to_v2)},
    {"op__prot_nokrb__send_caller_cli__sent_rpc_v1_sync", "%sop__prot_nokrb__send_caller_cli__sent_rpc_v1_sync%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__sent_rpc_v1_sync)},
    {"op__prot_nokrb__send_caller_cli__sent_rpc_v1_async", "%sop__prot_nokrb__send_caller_cli__sent_rpc_v1_async%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__sent_rpc_v1_async)},
    {"op__prot_nokrb__send_caller_cli__sent_rpc_v2_sync", "%sop__prot_nokrb__send_caller_cli__sent_rpc_v2_sync%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__sent_rpc_v2_sync)},
    {"op__prot_nokrb__send_caller_cli__sent_rpc_v2_async", "%sop__prot_nokrb__send_caller_cli__sent_rpc_v2_async%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_cli__sent_rpc_v2_async)},
    {"op__prot_nokrb__send_caller_svr__rpc_v1", "%sop__prot_nokrb__send_caller_svr__rpc_v1%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_svr__rpc_v1)},
    {"op__prot_nokrb__send_caller_svr__rpc_v2", "%sop__prot_nokrb__send_caller_svr__rpc_v2%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nokrb__send_caller_svr__rpc_v2)},
    {"op__prot_nfs__unix_send_uid_cli", "%sop__prot_nfs__unix_send_uid_cli%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli)},
    {"op__prot_nfs__unix_send_uid_cli__bogus_rpc_version_state", "%sop__prot_nfs__unix_send_uid_cli__bogus_rpc_version_state%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__bogus_rpc_version_state)},
    {"op__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1", "%sop__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1)},
    {"op__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1_failed", "%sop__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1_failed%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__rpc_v2_to_v1_failed)},
    {"op__prot_nfs__unix_send_uid_cli__trying_rpc_v1_to_v2", "%sop__prot_nfs__unix_send_uid_cli__trying_rpc_v1_to_v2%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__trying_rpc_v1_to_v2)},
    {"op__prot_nfs__unix_send_uid_cli__sent_rpc_v1_sync", "%sop__prot_nfs__unix_send_uid_cli__sent_rpc_v1_sync%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__sent_rpc_v1_sync)},
    {"op__prot_nfs__unix_send_uid_cli__sent_rpc_v1_async", "%sop__prot_nfs__unix_send_uid_cli__sent_rpc_v1_async%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__sent_rpc_v1_async)},
    {"op__prot_nfs__unix_send_uid_cli__sent_rpc_v2_sync", "%sop__prot_nfs__unix_send_uid_cli__sent_rpc_v2_sync%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__sent_rpc_v2_sync)},
    {"op__prot_nfs__unix_send_uid_cli__sent_rpc_v2_async", "%sop__prot_nfs__unix_send_uid_cli__sent_rpc_v2_async%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_cli__sent_rpc_v2_async)},
    {"op__prot_nfs__unix_send_uid_svr__rpc_v1", "%sop__prot_nfs__unix_send_uid_svr__rpc_v1%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_svr__rpc_v1)},
    {"op__prot_nfs__unix_send_uid_svr__rpc_v2", "%sop__prot_nfs__unix_send_uid_svr__rpc_v2%*s ~lu\n", offsetof(orv_sec_opstats_creds_calls_t, op__prot_nfs__unix_send_uid_svr__rpc_v2)},
};

/* Every value starts this many columns after the prefix, less one space. */
static constexpr int ORV_SEC_OPSTATS_NAME_COLUMN = 57;

// Turns a table row into a pointer to its counter. The index is not checked, so callers stay below
// ORV_SEC_OPSTATS_CREDS_CALLS_COUNT, and each field named in the table must be a 64-bit integer
// for the cast to hold.
static orv_uint64_t *orv_sec_opstats_field(orv_sec_opstats_creds_calls_t *data, int i)
{
    return (orv_uint64_t *)((orv_uint8_t *)data + orv_sec_opstats_creds_calls_counters[i].offset);
}

// The caller supplies eight bytes of output per counter; counter i fills bytes 8i to 8i+7, so
// counter 2 goes to bytes 16 to 23.
void orv_sec_opstats_creds_calls_t_marshall(const orv_sec_opstats_creds_calls_t *in, orv_uint8_t *out)
{
    for (int i = 0; i < ORV_SEC_OPSTATS_CREDS_CALLS_COUNT; i++) {
        // The cast drops const only to share the field helper; the record is just read here.
        orv_uint64_t v = *orv_sec_opstats_field((orv_sec_opstats_creds_calls_t *)in, i);
        // Low byte first whatever the host's byte order: 300 (0x12C) is written as 2C 01 followed
        // by six zero bytes.
        for (int b = 0; b < 8; b++)
            out[8 * i + b] = (orv_uint8_t)(v >> (8 * b));
    }
}

// Inverse of the marshaller. It overwrites the counters rather than adding to them, and reads
// eight bytes per counter with no length check, so the input must be complete.
void orv_sec_opstats_creds_calls_t_unmarshall(const orv_uint8_t *in, orv_sec_opstats_creds_calls_t *out)
{
    for (int i = 0; i < ORV_SEC_OPSTATS_CREDS_CALLS_COUNT; i++) {
        orv_uint64_t v = 0;
        // Each byte is widened to 64 bits before the shift, since a shift by 32 or more would be
        // undefined on a plain int. The bytes 2C 01 give 44 + 256 = 300.
        for (int b = 0; b < 8; b++)
            v |= (orv_uint64_t)in[8 * i + b] << (8 * b);
        *orv_sec_opstats_field(out, i) = v;
    }
}

// Writes one line per counter in table order, zero counters included.
void orv_sec_opstats_creds_calls_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                       const orv_sec_opstats_creds_calls_t *data)
{
    for (int i = 0; i < ORV_SEC_OPSTATS_CREDS_CALLS_COUNT; i++) {
        const orv_sec_opstats_counter_t *c = &orv_sec_opstats_creds_calls_counters[i];
        // The arguments must follow the order in the table's formats: prefix, pad width, pad
        // string, value. The 13-character op__set_creds gets a width of 44, and the longest names,
        // at 56 characters, get 1. A longer name would push its value out of the column.
        orv_log(priority, flags, c->format, prefix, ORV_SEC_OPSTATS_NAME_COLUMN - (int)strlen(c->name), " ",
                *orv_sec_opstats_field((orv_sec_opstats_creds_calls_t *)data, i));
    }
}

// The record holds one statistic here, encoded at the very start of out, so the encoding is
// exactly that of orv_opstat_t.
void orv_sec_timed_opstats_t_marshall(const orv_sec_timed_opstats_t *in, orv_uint8_t *out)
{
    orv_opstat_t_marshall(&in->op__ucreds__lookup, out);
}

void orv_sec_timed_opstats_t_unmarshall(const orv_uint8_t *in, orv_sec_timed_opstats_t *out)
{
    orv_opstat_t_unmarshall(in, &out->op__ucreds__lookup);
}

// Builds a longer prefix that ends in the statistic's name, then lets the orv_opstat_t logger
// print the values under it.
void orv_sec_timed_opstats_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                 const orv_sec_timed_opstats_t *data)
{
    // The 20 extra bytes are 18 for op__ucreds__lookup, one for the space and one for the
    // terminating zero. A 2-character prefix therefore needs 22 bytes. Renaming the statistic
    // means changing this number.
    size_t len = strlen(prefix) + 20;
    char *prefix2 = (char *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (prefix2 == nullptr) {
        // Without the buffer the statistic is not printed at all; this error line is the only
        // trace.
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_timed_opstats_t_log: cannot allocate %d bytes (%s:%d)\n", (int)len,
                __FILE__, __LINE__);
        return;
    }
    orv_status_t status = orv_sprintf(prefix2, len, "%sop__ucreds__lookup%*s", prefix, 1, " ");
    if (status != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_timed_opstats_t_log: cannot gen prefix2 len2=%d (%s:%d): ~E\n",
                (int)len, __FILE__, __LINE__, status);
        // If formatting fails, the contents of prefix2 are not used; the values are still logged
        // under a fixed marker, so the numbers are not lost.
        orv_opstat_t_log(priority, flags, "[sprintf failure]", &data->op__ucreds__lookup);
    } else {
        orv_opstat_t_log(priority, flags, prefix2, &data->op__ucreds__lookup);
    }
    // Both branches above reach this release, which passes the same size and pool as the
    // allocation.
    orv_free(prefix2, len, ORV_MEM_POOL_ID__ORV_MAIN);
}

// There is nothing to set up, because the counters live in records that callers pass in; starting
// the module changes only the layer's own state.
static orv_status_t orv_sec_opstats_real_init(void) { return ORV_OK; }
static void orv_sec_opstats_real_shutdown(void) {}

// Ties the empty callbacks, the automatic shutdown and the lock creator to one static layer
// object, which the wrappers below share.
static orv_layer_t orv_sec_opstats_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_sec_opstats_init", "orv_sec_opstats_shutdown", orv_sec_opstats_real_init,
                               orv_sec_opstats_real_shutdown, orv_sec_opstats_shutdown_auto,
                               orv_sec_opstats_module_lock__init_once_proc);

// The layer object holds a pointer to this function, and this function creates the lock of that
// same object.
void orv_sec_opstats_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_sec_opstats_layer); }

orv_status_t orv_sec_opstats_init(void) { return orv_layer_init(&orv_sec_opstats_layer); }

void orv_sec_opstats_shutdown(void) { orv_layer_shutdown(&orv_sec_opstats_layer); }

orv_bool_t orv_sec_opstats_check_initted(void) { return orv_layer_check_initted(&orv_sec_opstats_layer); }

// Takes the place of a plain init when the stop should come from a shutdown list; such a start
// should not also be paired with a direct call to orv_sec_opstats_shutdown.
orv_status_t orv_sec_opstats_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sec_opstats_layer, sl);
}

// The argument exists only to fit the callback signature. The call is an ordinary stop, so it
// gives back one start.
void orv_sec_opstats_shutdown_auto(void *) { orv_sec_opstats_shutdown(); }
