/*
 * Fixed transport sessions: instead of binding each command to its device
 * through the bind cache, a program that drives object storage devices
 * directly opens one session (or a table of them) to one address and
 * sends every command over it. User-space programs only. The sessions
 * offer "none" for both authentications and an empty header-digest key,
 * so opening one logs a warning.
 *
 * The state is a plain module variable set by the one program that drives
 * the devices, before commands run.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "ips/orv_ips_types.h"

typedef struct orv_obsd_static_conn_table_s {
    orv_uint32_t count;
    orv_ips_session_id_t *sids;
} orv_obsd_static_conn_table_t;

extern orv_obsd_static_conn_table_t *orv_obsd_static_conn_table_p;

void orv_obsd_set_static_ips_session(orv_bool_t on);
orv_bool_t orv_obsd_is_using_static_ips_session(void);
/* The fixed session's id (0 when none is open). */
orv_ips_session_id_t orv_obsd_static_ips_sid(void);

/* Logs in to addr and sets the header digest; the login's or the call's
 * failure is printed and returned. Needs the transport started. */
orv_status_t orv_obsd_open_static_ips_session_internal(const orv_net_addr_t *addr, orv_ips_session_id_t *sid);
/* Opens the fixed session and turns its use on. */
orv_status_t orv_obsd_open_static_ips_session(const orv_net_addr_t *addr, orv_ips_session_id_t *sid);
/* Logs it out (a failure is printed) and forgets address and id. */
void orv_obsd_close_static_ips_session(void);

/* nsessions sessions to addr in a new table (an old one is deleted first). */
orv_status_t orv_obsd_create_static_session_table(const orv_net_addr_t *addr, orv_uint32_t nsessions);
orv_status_t orv_obsd_alloc_static_session_table(orv_obsd_static_conn_table_t **tbl, orv_uint32_t nsessions);
/* Logs every session out (one the device already closed is noted and
 * passed over); another failure keeps the table and is returned. */
orv_status_t orv_obsd_destroy_static_session_table(void);
/* Frees the table without logging out; always 0. */
orv_status_t orv_obsd_delete_static_session_table(orv_obsd_static_conn_table_t **tbl);
