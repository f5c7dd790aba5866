/*
 * Aborting commands: one command (its queued unit taken out of the
 * transmit scheduler, the device asked to abort it too when the session
 * supports that and the command was written, completed with the failure
 * code, its timer fired and its tag released, so that its last reference
 * retires it), every
 * command of a session, or every command of every session.
 *
 * A command is aborted once: the aborted bit is set atomically, and only
 * the first abort completes it.
 *
 * Locks: session before command; a caller may hold the session already.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"

/* With sidref: session and command locked, the unit taken out of its
 * queue; without: the command alone. 0, or the lock status. */
orv_status_t orv_ips_cmd_abort(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t code);
/* Every command of sidref's session (null: of every session), in
 * batches; commands gone meanwhile are skipped. 0 or the listing status. */
orv_status_t orv_ips_cmd_abort_all_cmds_on_session(orv_ips_idref_t *sidref, orv_status_t code);
orv_status_t orv_ips_cmd_abort_all_cmds_on_sessions(orv_status_t code);
