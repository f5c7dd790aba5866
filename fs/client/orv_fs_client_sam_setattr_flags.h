/*
 * The pending setattr flags of a file orvnode (its u.file.pending_flags,
 * guarded by the attribute lock): which of its length, capacity and times
 * must still be written to storage, which are on their way, and the
 * delta-capacity computation's two marks. An operation takes a change only
 * when it is pending and not in flight, and keeps the changes it carries
 * in local flags of its own.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

typedef orv_uint32_t orv_fs_client_setattr_flags_t;
enum : orv_fs_client_setattr_flags_t {
    ORV_FS_CLIENT_SETATTR_LENGTH = 0x1,
    ORV_FS_CLIENT_SETATTR_CAPACITY = 0x2,
    ORV_FS_CLIENT_SETATTR_TIMES = 0x4, /* modification and change times */
    ORV_FS_CLIENT_SETATTR_CHANGES = 0x7,
    ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT = 4, /* a change in flight: change << 4 */
    ORV_FS_CLIENT_SETATTR_INFLIGHT = 0x70,
    /* a length of this client's writes pending or on its way */
    ORV_FS_CLIENT_SETATTR_LENGTH_HELD = ORV_FS_CLIENT_SETATTR_LENGTH
                                        | ORV_FS_CLIENT_SETATTR_LENGTH << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT,
    ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING = 0x100,
    ORV_FS_CLIENT_SETATTR_DELTA_CAP_FOLLOW_UP = 0x200,
};
/* The caller holds the attribute lock. */
void _orv_fs_client_sam_setattr_flags_set_flag(orv_fs_client_cache_orvnode_t *node, orv_uint32_t bits,
                                               const char *file, int line);
void _orv_fs_client_sam_setattr_flags_unset_flag(orv_fs_client_cache_orvnode_t *node, orv_uint32_t bits,
                                                 const char *file, int line);
void _orv_fs_client_sam_setattr_flags_pending_to_inflight(orv_fs_client_cache_orvnode_t *node,
                                                          orv_uint32_t change, orv_uint32_t *local_flags,
                                                          const char *file, int line);
/* These take the attribute lock themselves. */
void _orv_fs_client_sam_setattr_flags_inflight_to_pending(orv_fs_client_cache_orvnode_t *node,
                                                          orv_uint32_t inflight, orv_uint32_t *local_flags,
                                                          const char *file, int line);
void _orv_fs_client_sam_setattr_flags_undo_inflight(orv_fs_client_cache_orvnode_t *node, orv_uint32_t *local_flags,
                                                    const char *file, int line);
#define orv_fs_client_sam_setattr_flags_set_flag(n, b) _orv_fs_client_sam_setattr_flags_set_flag((n), (b), ORV_FILE_LINE)
#define orv_fs_client_sam_setattr_flags_unset_flag(n, b) \
    _orv_fs_client_sam_setattr_flags_unset_flag((n), (b), ORV_FILE_LINE)
#define orv_fs_client_sam_setattr_flags_pending_to_inflight(n, c, l) \
    _orv_fs_client_sam_setattr_flags_pending_to_inflight((n), (c), (l), ORV_FILE_LINE)
#define orv_fs_client_sam_setattr_flags_inflight_to_pending(n, i, l) \
    _orv_fs_client_sam_setattr_flags_inflight_to_pending((n), (i), (l), ORV_FILE_LINE)
#define orv_fs_client_sam_setattr_flags_undo_inflight(n, l) \
    _orv_fs_client_sam_setattr_flags_undo_inflight((n), (l), ORV_FILE_LINE)
