/*
 * The snapshot map of the object utilities: a process-wide cache of the
 * realm's snapshots and, per snapshot, which object group of a live volume
 * became which group inside it (with the volume's record loaded on
 * demand). The map is reloaded as a whole from the realm manager once it
 * is five seconds old (or stamped in the future) and when a lookup
 * misses. Records handed out by lookups are reference counted and outlive
 * a reload until their holders put them.
 *
 * All map state is guarded by the snapshot lock; the realm-manager calls
 * of a load are made with it held.
 */
#pragma once

#include "common/orv_volume_marshall.h"
#include "fs/fm/util/orv_fm_util_obj_util.h"
#include "rm/client/orv_rm_client.h"

enum : orv_status_t {
    ORV_E_FM_UTIL_GROUP_NOT_IN_SNAPMAP = 2707,
    ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN = 2725,
};
inline constexpr orv_status_t ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT = 11051;

typedef struct orv_fm_util_snapshot_grp_s orv_fm_util_snapshot_grp_t;

typedef struct orv_fm_util_snapshot_s {
    orv_int32_t refcount;
    struct orv_fm_util_snapshot_s *next;
    orv_snapshot_info_t info;
    orv_fm_util_snapshot_grp_t *grps;
} orv_fm_util_snapshot_t;

/* Holding a group record holds a reference on its snapshot. */
struct orv_fm_util_snapshot_grp_s {
    orv_snapshot_map_t map;
    orv_fm_util_snapshot_t *snapshot;
    orv_volume_info_t volume;
    orv_uint32_t volume_loaded;
    orv_fm_util_snapshot_grp_t *next;
};

orv_status_t orv_fm_util_obj_util_snapmap_load(orv_sec_creds_t *creds, orv_timespec_t *deadline, int locked);
orv_status_t orv_fm_util_obj_util_snapmap_refresh(orv_sec_creds_t *creds, orv_timespec_t *deadline);
orv_status_t orv_fm_util_snapshot_find_by_name(const orv_uint8_t *name, orv_sec_creds_t *creds,
                                               orv_fm_util_snapshot_t **snap_out);
orv_status_t orv_fm_util_snapshot_find_grp(const orv_stor_obj_id_t *obj_id, orv_sec_creds_t *creds,
                                           orv_timespec_t *deadline, orv_fm_util_snapshot_grp_t **grp_out);
orv_status_t orv_fm_util_snapshot_is_snap_grp(const orv_stor_obj_id_t *live_id, orv_uint32_t snap_grp_id,
                                              orv_sec_creds_t *creds, int *out);
orv_status_t orv_fm_util_snapshot_translate_obj_id(orv_sec_creds_t *creds, const orv_stor_obj_id_t *live_id,
                                                   const orv_sm_obj_map_hint_t *hint,
                                                   const orv_snapshot_id_t *snapshot_id, orv_stor_obj_id_t *id_out,
                                                   orv_sm_obj_map_hint_t *hint_out);
/* The group's volume record, fetched once; locked says whether the caller
 * holds the snapshot lock (else the load takes it: holders of one
 * snapshot share its groups). */
orv_status_t orv_fm_util_snapshot_grp_load_volume(orv_fm_util_snapshot_grp_t *grp, orv_sec_creds_t *creds,
                                                  orv_timespec_t *deadline, int locked);
/* The realm manager's record of one snapshot with its group map (through
 * the replaceable calls below); 11051 when it is gone. */
orv_status_t orv_fm_util_snapmap_snapshot_get(orv_snapshot_id_t id, orv_timespec_t *deadline,
                                              orv_rm_snapshot_get_res_t *res);
/* Drops one reference on the record in *link (freed at 0, *link then
 * becomes its next). */
void orv_fm_util_snapshot_put(orv_fm_util_snapshot_t **link, int locked);
void orv_fm_util_snapshot_grp_put(orv_fm_util_snapshot_grp_t **grp);
/* Drops the list's references (the caller holds the lock). */
void orv_fm_util_snapshot_list_put(orv_fm_util_snapshot_t **head);
orv_status_t orv_fm_util_obj_util_snapmap_clear(void);

/* The object module's start: the map cleared, its lock and its clear on
 * sl. */
orv_status_t orv_fm_util_obj_util_snapmap_start(orv_shutdown_list_t *sl);

/* ---- the realm-manager calls and the clock, replaceable by tests ---- */
typedef struct orv_fm_util_snapmap_calls_s {
    orv_status_t (*snapshot_list)(orv_timespec_t *deadline, orv_rm_snapshot_list_per_chunk_fast_res_t *res);
    orv_status_t (*snapshot_get)(orv_timespec_t *deadline, orv_snapshot_id_t id, orv_rm_snapshot_get_res_t *res);
    /* A full copy of the volume's record into out. */
    orv_status_t (*volume_get)(orv_timespec_t *deadline, orv_uint32_t vol_id, orv_volume_info_t *out);
    void (*now)(orv_timespec_t *now);
} orv_fm_util_snapmap_calls_t;
/* Null restores the library's own. */
void orv_fm_util_snapmap_set_calls(const orv_fm_util_snapmap_calls_t *calls);
