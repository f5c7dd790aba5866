/*
 * An end write the file manager answers "invalid write id" (14030) for an
 * element that carried a length: the manager forgot the write when it
 * restarted, or it ended that write already and its reply was lost with a
 * connection (an end write carries no retry token) and a restart since
 * forgot that too. Either way the bytes are on storage and only the length
 * is missing, so the write is opened again (a start write over the
 * capability's range, under the callback the node holds if it is still
 * valid, else under none: no new callback is taken, whose break work could
 * deprecate this very capability and wait for it; nor is it refused while
 * a setattr is in flight: a truncation's own deprecation ends the writes)
 * and ended with the same
 * attributes; the second end is as harmless as the first after a lost
 * reply. A manager that restarts again before that end forgets the new
 * write too: it is opened once more, a few times at most. Only when that
 * fails does the element keep 14030, which
 * latches EIO for the file's next sync (orv_fs_client_cap_end_write_failed).
 *
 * The fetch engine runs it (its states 16, 17 and 23) for a single end
 * write, for each such element of a batch, one after another, and for the
 * end write of a write capability renewed in place (the old write ended
 * before a new start write), as often as the capability is renewed.
 */
#pragma once

#include "fs/client/orv_fs_client_cap_fetch.h"

/* An end write's answer (a single one's element status, a batch's call
 * status) once each element the manager forgot whose end carried no
 * length counts as ended: that end brought no length to lose. A single
 * one's 14030 for no length is 0; a batch's such elements answer 0, and
 * the call its first element still failing, or 0. */
orv_status_t orv_fs_client_cap_reopen_lengthless_ended(orv_fs_client_cap_state_t *st, orv_status_t status);
/* After an end write answered status (a single one's element status, a
 * batch's call status): arms the state for its first element to open
 * again, once per end write; false when there is none. */
orv_bool_t orv_fs_client_cap_reopen_first(orv_fs_client_cap_state_t *st, orv_status_t status);
/* The armed element's start write; done as for the call engines (55). */
orv_status_t orv_fs_client_cap_reopen_start(orv_fs_client_cap_state_t *st, orv_fs_client_fm_done_proc_t done);
/* Its end write under the new write id, after the start write answered 0. */
orv_status_t orv_fs_client_cap_reopen_end(orv_fs_client_cap_state_t *st, orv_fs_client_fm_done_proc_t done);
/* The element's outcome (0: its length reached the manager; else it keeps
 * 14030); then arms the next element of a batch, or disarms and answers
 * false. A reopened write the manager forgot too (14030 again: it
 * restarted once more between that start and end) stays armed, up to a
 * few times. */
orv_bool_t orv_fs_client_cap_reopen_done(orv_fs_client_cap_state_t *st, orv_status_t status);
/* What the end write answers once its elements were opened again: a
 * single one's outcome; a batch's first failing element's status, or 0. */
orv_status_t orv_fs_client_cap_reopen_outcome(orv_fs_client_cap_state_t *st);
/* Once an end write's answer is taken: the next end write of the same
 * fetch (a renewal again) may open its write again. */
void orv_fs_client_cap_reopen_reset(orv_fs_client_cap_state_t *st);
/* Frees what a re-open left in the state. */
void orv_fs_client_cap_reopen_free(orv_fs_client_cap_state_t *st);
