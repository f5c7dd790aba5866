/*
 * NOP and PING commands of an initiator. A NOP that asks for an answer
 * waits on the connection's NOP queue for the next NOP IN, so NOPs end in
 * the order they were queued; a NOP without an answer ends once written.
 * A PING carries data that the device echoes in its PING RSP.
 *
 * Both follow the issuing pattern: 7509 with a callback function (the
 * callback reports the end), else the caller waits for the status.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"

/* Flags of orv_ips_cmd_ping_on_sidref. */
enum : orv_uint32_t {
    ORV_IPS_PING_RESPONSE_NEEDED = 0x1,
    ORV_IPS_PING_SHORT_EXPIRY = 0x2, /* records an expiry 15 s ahead */
};

/* A NOP OUT on session sid; response: a NOP IN is wanted. A callback
 * function without response is refused with 7. Without response: 0 once
 * queued. identity is not used. */
orv_status_t orv_ips_cmd_nop(orv_ips_session_id_t sid, const void *identity, orv_bool_t response,
                             const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag);

/* A PING CMD on sidref's session (referenced, locked or not) with inbuf
 * as data; the answer's data goes to outbuf (or back to inbuf) and its
 * length to *bytes_returned. */
orv_status_t orv_ips_cmd_ping_on_sidref(orv_ips_idref_t *sidref, const orv_ips_buffer_t *inbuf, orv_uint32_t flags,
                                        const void *identity, const orv_ips_callback_t *ucb,
                                        orv_ips_buffer_t *outbuf, orv_uint32_t *bytes_returned,
                                        orv_ips_tag_t *cmd_tag);
/* The same by session id, with flag 0x1 = response_needed. */
orv_status_t orv_ips_cmd_ping(orv_ips_session_id_t sid, const orv_ips_buffer_t *inbuf, orv_bool_t response_needed,
                              const void *identity, const orv_ips_callback_t *ucb, orv_ips_buffer_t *outbuf,
                              orv_uint32_t *bytes_returned, orv_ips_tag_t *cmd_tag);
