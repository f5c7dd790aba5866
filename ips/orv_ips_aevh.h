/*
 * Asynchronous events: the initiator's handler tables (one keyed by SCSI
 * event, one by protocol event; a handler per event, installing again
 * replaces it, nothing is removed), the call of the handlers for a
 * received ASYNC EVENT, and the target's two unsolicited PDUs (ASYNC
 * EVENT and NOT UNDERSTOOD).
 *
 * Locks: each table its own (taken only around lookups and changes);
 * handlers run in the receive worker's thread with the event's
 * descriptor locked and no table lock held.
 */
#pragma once

#include "common/orv_hash.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef orv_uint32_t orv_ips_event_t;
/* (fun_arg, SCSI event or 0, protocol event or 0, LUN, the event's data). */
typedef void (*orv_ips_aevh_handler_fun_t)(void *fun_arg, orv_ips_event_t scsi_event, orv_ips_event_t iscsi_event,
                                           orv_uint64_t lun, orv_ips_buffer_t *data);

typedef struct orv_ips_aevh_callback_holder_s {
    orv_ips_aevh_handler_fun_t fun;
    void *fun_arg;
    orv_ips_event_t event;
    struct orv_ips_aevh_callback_holder_s *hash_next;
} orv_ips_aevh_callback_holder_t;

typedef struct orv_ips_aevh_ctx_s {
    orv_hash_table_t *scsi_event_hash;
    orv_hash_table_t *protocol_event_hash;
} orv_ips_aevh_ctx_t;

/* Both tables (aevh_table_size chains each), destroyed when sl runs; 5. */
orv_status_t orv_ips_aevh_init(orv_shutdown_list_t *sl);
/* Installs handler(arg) for a non-zero SCSI event and/or protocol event
 * (at least one, asserted); with both the SCSI table first, and its
 * failure leaves the other alone. 5 without memory. */
orv_status_t orv_ips_aevh_set_handler(orv_ips_event_t scsi_event, orv_ips_event_t iscsi_event,
                                      orv_ips_aevh_handler_fun_t handler, void *arg);
/* Calls the handlers matching the received ASYNC EVENT of cmdref
 * (resolved); only an information line when none matches. */
void orv_ips_aevh_call_handler(orv_ips_idref_t *cmdref);

/* Target: an ASYNC EVENT on session sid (7513 unless it is a target
 * session); sdb (or null) stays the caller's. 7509 with a callback
 * function, else the status once written. */
orv_status_t orv_ips_cmd_async_event(orv_ips_session_id_t sid, orv_uint64_t lun, orv_uint8_t iscsi_event,
                                     orv_uint8_t scsi_event, const orv_ips_buffer_t *sdb,
                                     const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag);
/* Target: a NOT UNDERSTOOD quoting bad_header, on the caller's session
 * reference; counted in not_understood_pdus_tx. */
orv_status_t orv_ips_cmd_not_understood(orv_ips_idref_t *sidref, const orv_ips_buffer_t *bad_header,
                                        const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag);
