/*
 * Manager recovery requests: a manager's finding that a volume or an
 * object group needs a file-system recovery check becomes a realm-manager
 * fsrc_mark call, made on the socket dispatch threads and retried every
 * second while the realm is in a passing state and the unit lives.
 * Requests for the same target (same flags, same last_fsrc_ended) are
 * coalesced while a call runs and for the configured stale time after it
 * completed ("mgr-recovery-rec-stale-time"); a request with a larger
 * last_fsrc_ended supersedes the older one. Requests without a
 * last_fsrc_ended are never coalesced.
 *
 * Locks: orv_mgr_recovery_lock guards the records, lists, hashes, counts
 * and the sweep; the statistics have their own spinlock.
 */
#pragma once

#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "gen_cli/orv_gen_cli_chunk.h"
#include "mgr/common/orv_mgr_stats_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_rm_fsrc_mark_args_s orv_rm_fsrc_mark_args_t;
typedef struct orv_rm_fsrc_mark_res_s orv_rm_fsrc_mark_res_t;

enum : orv_uint16_t {
    ORV_MGR_RECOVERY_F_LAST_FSRC = 0x08,   /* added to the call when last_fsrc_ended is given */
    ORV_MGR_RECOVERY_F_RECOMMENDED = 0x10, /* else the check is mandated */
};

/* Record flags (ic_flags). */
enum : orv_uint32_t {
    ORV_MGR_RECOVERY_REC_RUNNING = 0x01,
    ORV_MGR_RECOVERY_REC_IN_GRP_HASH = 0x02,
    ORV_MGR_RECOVERY_REC_IN_VOL_HASH = 0x04,
    ORV_MGR_RECOVERY_REC_COMPLETED = 0x08,
    ORV_MGR_RECOVERY_REC_NEW = 0x10,
    ORV_MGR_RECOVERY_REC_SUPERSEDED = 0x20,
};

orv_status_t orv_mgr_recovery_init(void);
void orv_mgr_recovery_shutdown(void);
orv_status_t orv_mgr_recovery_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_mgr_recovery_initted(void);

/* Asks for a recovery check of the volume (0: none) or the group (null or
 * all zero: none); returns at once, failures are logged. The unit must be
 * referenced by the caller. */
void orv_mgr_recovery_required(const char *file, int line, orv_uint16_t flags, orv_mgr_unit_t *unit,
                               orv_uint32_t vol_id, const orv_stor_obj_id_grp_only_t *grp,
                               orv_uint64_t last_fsrc_ended);

/* A copy of the statistics (the record count filled in). */
void orv_mgr_recovery_stats_get(orv_mgr_recovery_stats_t *out);

/* The realm-manager call (tests replace it): the status of the call; 55
 * and then done(res, cb_arg, nullptr) once. */
typedef orv_status_t (*orv_mgr_recovery_fsrc_mark_proc_t)(orv_mgr_unit_t *unit, orv_timespec_t *deadline,
                                                          orv_rm_fsrc_mark_args_t *args, void *cb_arg,
                                                          orv_gen_cli_chunk_cb_t done, orv_rm_fsrc_mark_res_t *res);
extern orv_mgr_recovery_fsrc_mark_proc_t orv_mgr_recovery_fsrc_mark_proc;
